#include "app/git/gitignore.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "core/util/file.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;

namespace {

constexpr std::string_view kStartMarker = "# --- Sorvel managed: do not edit below ---";
constexpr std::string_view kEndMarker = "# --- end Sorvel managed ---";
// After the start marker, up to the editors' lines, which follow one a line, then the end marker.
constexpr std::string_view kBlockBody =
    "# Vault internals are device-local and are never committed or synced. The folder holds\n"
    "# the encrypted master key, local API tokens, the search index, sync state, brute-force\n"
    "# counters, sharing keys and the usage journal.\n"
    "# The whole directory is excluded on purpose: naming individual files has twice\n"
    "# let a new one through.\n"
    ".zuzovidodod/\n"
    "# The drop folder holds files on their way in, and what could not be taken in.\n"
    "# A rejected drop can be a plaintext credential file; it is never history.\n"
    ".inbox/\n"
    "*.tmp\n"
    "# Editors' swap, backup and lock files hold what was typed, secrets included.\n";
// Swap files of one editor (and the name it writes to test a folder), backups, lock and
// autosave files of another, and the file a GIO editor writes a save into before it renames it
// over the page. "#" begins a comment line, hence the backslash.
constexpr std::array<std::string_view, 8> kEditorTemporaries = {
    "*.swp", "*.swo", ".*.sw?", "*~", ".#*", "\\#*#", "4913", ".goutputstream-*"};

const std::string& block_text() {
  static const std::string text = [] {
    std::string t(kStartMarker);
    (t += '\n') += kBlockBody;
    for (std::string_view pattern : kEditorTemporaries) (t += pattern) += '\n';
    return t += kEndMarker;
  }();
  return text;
}

bool editor_temporary_name(std::string_view name) {
  const std::string n(name);
  // The rules have no slash, so git matches them against every name on a path, as here; a
  // leading dot is matched by "*" as git's rules match it.
  return std::any_of(kEditorTemporaries.begin(), kEditorTemporaries.end(), [&](std::string_view p) {
    return ::fnmatch(std::string(p).c_str(), n.c_str(), 0) == 0;
  });
}

}  // namespace

std::string_view gitignore_block() { return block_text(); }

bool is_editor_temporary(std::string_view path) {
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    if (editor_temporary_name(path.substr(from, slash - from))) return true;
    if (slash == std::string_view::npos) return false;
    from = slash + 1;
  }
}

VaultResult<void> ensure_gitignore_block(const fs::path& dir) {
  const fs::path path = dir / ".gitignore";
  // Never read or write through a link: its target's bytes would end up in a committed file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(VaultError::io(core::IoError::from_errno(ELOOP).message));
  auto old = core::read_whole_file(path);
  std::string next;
  if (!old) {
    if (old.error().code != ENOENT) return std::unexpected(VaultError::io(old.error().message));
    next = "# Sorvel vault\n\n" + block_text() + "\n";
  } else {
    if (!core::is_valid_utf8(*old))
      return std::unexpected(VaultError::io("stream did not contain valid UTF-8"));
    const std::string& text = *old;
    std::size_t start = text.find(kStartMarker);
    // The end marker is looked for after the start marker: a stray end marker before the
    // block would otherwise make every run append one more block.
    std::size_t end = start == std::string::npos ? std::string::npos : text.find(kEndMarker, start);
    if (start != std::string::npos && end != std::string::npos) {
      next = text.substr(0, start) + block_text() + text.substr(end + kEndMarker.size());
    } else {
      next = text;
      if (!next.empty() && next.back() != '\n') next += '\n';
      next += "\n" + block_text() + "\n";
    }
    if (next == text) return {};
  }
  // Replaced, not rewritten in place: a link put there meanwhile is replaced, not followed.
  if (auto w = core::atomic_write(path, next); !w) return std::unexpected(VaultError::io(w.error().message));
  return {};
}

}  // namespace sorvel
