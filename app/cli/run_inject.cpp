/*
 * Resolves secret references and hands the plain values on in one of two ways: as the environment
 * of a spawned program, or spliced into a template that goes to a file or to standard output. For
 * a child, variables are gathered into one ordered list from this process's environment, the
 * environment files and the command-line options, and folding that list into a map lets the later
 * source win. References are resolved before a child is spawned or output is written, so a failed
 * lookup leaves neither. Failures travel back as message strings.
 */
#include "app/cli/run_inject.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/cli/page_commands.h"
#include "app/secret_ref/secret_ref.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

extern char** environ;

namespace sorvel::cli {
namespace fs = std::filesystem;
using secret_ref::kSecretRefPrefix;

namespace {

void run_inject_print_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Takes ASCII letters, digits and underscores in any position, so `1A` passes although a shell
// would not assign it.
bool is_variable_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path, const std::string& shown) {
  auto text = core::read_whole_file(path);
  if (!text) return std::unexpected("cannot read " + shown + ": " + text.error().message);
  if (!core::is_valid_utf8(*text))
    return std::unexpected("cannot read " + shown + ": stream did not contain valid UTF-8");
  return std::move(*text);
}

// The program as the child's own PATH finds it (a name with "/" is used as given).
std::expected<std::string, int> locate(const std::string& program, const std::map<std::string, std::string>& env) {
  if (program.find('/') != std::string::npos) return program;
  auto path = env.find("PATH");
  // The map is the environment built for the child, so a PATH set by an environment file or
  // `--env` steers this search.
  if (path == env.end()) return std::unexpected(ENOENT);
  int last_error = ENOENT;
  std::string_view dirs = path->second;
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry means the current directory: `/bin::/usr/bin` tries `/bin/x`, `./x`,
    // then `/usr/bin/x`.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    // The regular-file test keeps out directories, which would pass the execute check.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // The search goes on past a file that cannot be executed, but remembers it: if nothing later
      // fits, the error is "permission denied" rather than "no such file".
      last_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(last_error);
}

}  // namespace

std::expected<EnvPairs, std::string> parse_env_file(std::string_view text, const std::string& path) {
  EnvPairs pairs;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // A newline at the very end leaves nothing behind, so it does not produce a further empty
    // line.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++number;
    // Trimming would drop the carriage return from `line` anyway; removing it here keeps it out of
    // the error message, which quotes `raw`.
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = core::trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    // Only `export` followed by a space is recognised; with a tab the word stays in the name,
    // which is_variable_name then rejects.
    if (line.starts_with("export ")) line = core::trim_start_unicode(line.substr(7));
    // The first `=` splits, so `A=b=c` gives the value `b=c`.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected(path + ": line " + std::to_string(number) + ": expected KEY=VALUE, got '" +
                             std::string(raw) + "'");
    std::string_view name = core::trim_unicode(line.substr(0, eq));
    if (!is_variable_name(name))
      return std::unexpected(path + ": line " + std::to_string(number) + ": '" + std::string(name) +
                             "' is not a valid variable name");
    std::string_view value = core::trim_unicode(line.substr(eq + 1));
    // One matching outer pair of quotes goes, with no escape handling; the size test stops a lone
    // quote from matching itself at both ends. Trimming came first, so `' two '` keeps its inner
    // spaces.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\'')))
      value = value.substr(1, value.size() - 2);
    pairs.emplace_back(std::string(name), std::string(value));
  }
  return pairs;
}

std::expected<int, std::string> run_with_secrets(const ApiConnection& api,
                                                 const std::vector<std::string>& env_options,
                                                 const std::vector<fs::path>& env_files,
                                                 const std::vector<std::string>& command) {
  // These names are dropped only from the inherited environment; an environment file or `--env`
  // that sets one still reaches the child.
  static constexpr std::string_view kKeptBack[] = {"SORVEL_API_TOKEN", "SORVEL_API_PORT", "SORVEL_PASSWORD",
                                                   "SORVEL_SERVE_PASSPHRASE"};
  EnvPairs list;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    bool kept_back = false;
    for (auto k : kKeptBack) kept_back = kept_back || name == k;
    if (!kept_back) list.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
  }
  // Order decides precedence: files come after the inherited variables and options after the
  // files, and a later entry replaces an earlier one of the same name.
  for (const auto& file : env_files) {
    auto text = read_utf8_file(file, file.string());
    if (!text) return std::unexpected(text.error());
    auto pairs = parse_env_file(*text, file.string());
    if (!pairs) return std::unexpected(pairs.error());
    for (auto& p : *pairs) list.push_back(std::move(p));
  }
  for (const auto& option : env_options) {
    std::size_t eq = option.find('=');
    if (eq == std::string::npos) return std::unexpected("--env expects NAME=REF, got '" + option + "'");
    list.emplace_back(option.substr(0, eq), option.substr(eq + 1));
  }

  std::size_t refs = 0;
  // Counts the list, not the merged map, as the loop below also resolves references that a later
  // entry overrides. Inherited variables count too.
  for (const auto& [name, value] : list) refs += value.starts_with(kSecretRefPrefix) ? 1 : 0;
  if (refs != 0) {
    // Serve mode asks nobody: its policy file decides. An unanswered status leaves the hint.
    auto status = api_get(api, "/api/status");
    const bool asks = !status || !status->is_object() || status->value("mode", "") != "headless";
    run_inject_print_stderr("sorvel: resolving " + std::to_string(refs) + " secret reference(s)" +
                            (asks ? "; approve in the Sorvel app if asked\n" : "\n"));
  }

  secret_ref::SecretResolver resolver(api);
  std::map<std::string, std::string> env;
  for (auto& [name, value] : list) {
    // The prefix is tested on the value as it stands, so a leading space makes it plain text,
    // while trailing whitespace is trimmed before parsing.
    if (value.starts_with(kSecretRefPrefix)) {
      auto ref = secret_ref::parse_secret_ref(core::trim_unicode(value));
      if (!ref) return std::unexpected(ref.error());
      auto secret = secret_ref::resolve_secret_ref(resolver, *ref);
      if (!secret) return std::unexpected(name + ": " + secret.error());
      value.assign(secret->view());
    }
    // For a repeated name the slot holds the earlier value, perhaps a resolved secret, so its
    // bytes are zeroed before the new one replaces it.
    auto& slot = env[name];
    core::secure_zero(slot.data(), slot.size());
    slot = std::move(value);
  }

  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // `envp` points into the strings of `entries`, which must not change or move until posix_spawn
  // has returned.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const pointers but does not alter the strings. The child sees the
  // command name as typed in argv[0], not the located path.
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Captures by reference and clears both copies of the values, the joined entries and the map; it
  // runs on the failed lookup and after the spawn.
  auto wipe = [&] {
    for (auto& e : entries) core::secure_zero(e.data(), e.size());
    for (auto& [name, value] : env) core::secure_zero(value.data(), value.size());
  };

  // `command` must hold at least the program name. The lookup is done here because posix_spawn
  // itself does not search PATH.
  auto program = locate(command.front(), env);
  if (!program) {
    wipe();
    return std::unexpected("cannot start " + command.front() + ": " + std::strerror(program.error()));
  }
  // This process ignores SIGPIPE; the child starts with the default, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the signal set stored above would have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // The child has its own copy of the environment by now, so clearing this one does not affect it.
  wipe();
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return std::unexpected("cannot start " + command.front() + ": " + std::strerror(rc));
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so only EINTR retries.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::expected<void, std::string> inject_secrets(const ApiConnection& api, const std::string& template_,
                                                const std::optional<fs::path>& out) {
  std::string text;
  if (template_ == "-") {
    std::string error;
    if (!read_all_stdin(text, error)) return std::unexpected("cannot read stdin: " + error);
    // A template that never came must not replace the --out file with nothing.
    if (text.empty()) return std::unexpected(std::string("no template read from standard input"));
  } else {
    auto read = read_utf8_file(template_, template_);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  auto refs = secret_ref::find_secret_refs(text);
  if (!refs) return std::unexpected(refs.error());
  secret_ref::SecretResolver resolver(api);
  core::SecretString output;
  {
    std::string built;
    std::size_t at = 0;
    // Copies the text between references and puts each secret in place of its reference, relying
    // on ascending offsets. With `a=REF;b` and a reference at 2 to 5, it appends `a=`, then the
    // secret, and the tail from 5 adds `;b`.
    for (const auto& found : *refs) {
      built.append(text, at, found.start - at);
      auto secret = secret_ref::resolve_secret_ref(resolver, found.ref);
      if (!secret) {
        // Secrets spliced in earlier are already in the buffer, so its whole capacity is cleared
        // before leaving.
        core::secure_zero(built.data(), built.capacity());
        return std::unexpected(secret.error());
      }
      built.append(secret->view());
      at = found.end;
    }
    built.append(text, at);
    output = core::SecretString::take(built);
  }
  if (out) {
    if (auto w = core::atomic_write(*out, output.view()); !w)
      return std::unexpected("cannot write " + out->string() + ": I/O error: " + w.error().message);
    std::string line = "sorvel: wrote " + out->string() + " (owner-only)\n";
    // The notice goes to standard error, leaving standard output to the filled template alone.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return {};
  }
  // Output is buffered, so an error such as a full disk may show only at the flush; both results
  // are checked.
  if (std::fwrite(output.view().data(), 1, output.size(), stdout) != output.size() || std::fflush(stdout) != 0)
    return std::unexpected(std::string("cannot write output: ") + std::strerror(errno));
  return {};
}

}  // namespace sorvel::cli
