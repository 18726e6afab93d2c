#pragma once
// Running peer programs from the end-to-end tests.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sorvel::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// The command's standard output (through the shell). Not named `run`: core/sync/git_test_util.h
// has a `run` of the same parameters that returns the status too, and two inline functions of one
// signature in one test binary would silently become one.
inline std::string stdout_of(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Where `node` is on PATH; empty when it is not.
inline std::string node_path() {
  std::string out = stdout_of("command -v node");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether Debian's python3 can import every module of the comma-separated list.
inline bool python_has(const char* modules) {
  if (!std::filesystem::exists(kPython)) return false;
  std::string cmd = std::string(kPython) + " -c 'import " + modules + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace sorvel::testing
