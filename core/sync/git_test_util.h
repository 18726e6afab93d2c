/*
 * Gives tests a scratch folder that goes away with its object, whole-file reading and writing, and
 * shell commands whose exit status and output come back together. The git helper quotes the
 * folder, enters it and goes through the same command runner.
 */
#pragma once
// Test helpers for the git and sync tests: a scratch folder, files, and the git CLI as the
// independent peer. Header-only so that both test binaries can use it.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sorvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvel-git-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer. On failure path_ stays
    // empty.
    char* made = mkdtemp(tmpl.data());
    path_ = made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // An inner quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline RunResult run(const std::string& command) {
  RunResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  int st = pclose(pipe);
  // A command ended by a signal gives -1, as does a failed popen.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool have_git() { return run("git --version").status == 0; }

// The git CLI inside `dir`, isolated from the user's and the system's configuration.
inline RunResult git_cli(const std::filesystem::path& dir, const std::string& args) {
  return run("cd " + shell_quote(dir.string()) +
             " && export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null"
             " GIT_AUTHOR_NAME=Peer GIT_AUTHOR_EMAIL=peer@example.invalid"
             " GIT_COMMITTER_NAME=Peer GIT_COMMITTER_EMAIL=peer@example.invalid"
             " && git -c user.name=Peer -c user.email=peer@example.invalid -c init.defaultBranch=main "
             "-c core.autocrlf=false " + args);
}

// Trims the end only; leading spaces stay.
inline std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace sorvel::testing
