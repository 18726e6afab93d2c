#include "core/vault/settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/util/file.h"
#include "core/util/file_stamp.h"
#include "core/util/log.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {

namespace {

std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex m;
  return m;
}

bool exists_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The main file's bytes, or why they could not be read. A failure other than a missing file
// (too many open files, an I/O error, not a regular file) says nothing about the content, so
// nothing may be written over or beside the file because of it.
struct MainFile {
  IoResult<std::string> bytes;
  bool unreadable() const { return !bytes && bytes.error().code != ENOENT; }
};

bool holds_record(const std::string& bytes) {
  return is_valid_utf8(bytes) && VaultConfig::deserialize(bytes).has_value();
}

// A program that rewrites the main file in place (an editor: truncate, then write) leaves it
// empty or cut short for a moment. Such a file, changed this recently, may be good a moment
// later: it is neither repaired nor moved aside on one look.
constexpr std::int64_t kSettleNs = 2'000'000'000;
constexpr auto kSettlePoll = std::chrono::milliseconds(20);

bool changed_lately(const FileStamp& stamp) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A modification time ahead of the clock counts as recent.
  return now - stamp.mtime_ns < kSettleNs;
}

// Reads the main file again every 20 ms while it holds no record and was changed lately, until
// it holds one or has been left alone for the settle time (measured here as well, for a
// modification time ahead of the clock). Under the settings lock.
void wait_for_settled_main(const std::filesystem::path& main) {
  std::optional<FileStamp> seen;
  auto seen_since = std::chrono::steady_clock::now();
  for (;;) {
    const auto stamp = file_stamp(main);
    if (!stamp || !changed_lately(*stamp)) return;
    auto bytes = read_whole_file(main);
    if (!bytes || holds_record(*bytes)) return;
    const auto now = std::chrono::steady_clock::now();
    if (seen != stamp) {
      seen = stamp;
      seen_since = now;
    } else if (now - seen_since >= std::chrono::nanoseconds(kSettleNs)) {
      return;
    }
    std::this_thread::sleep_for(kSettlePoll);
  }
}

// The last record read from a main file, kept while that file's stamp is as it was: the agent
// and the API's gate read the settings at every request. Only a record that the main file
// itself held is kept; every write forgets it. Under the settings lock.
struct LastRead {
  std::filesystem::path main;
  FileStamp stamp;
  VaultConfig config;
};
std::optional<LastRead>& last_read() {
  static std::optional<LastRead> last;
  return last;
}

}  // namespace

std::filesystem::path config_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "config.json";
}
std::filesystem::path config_backup_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "config.json.bak";
}
std::filesystem::path config_corrupt_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "config.json.corrupt";
}

VaultConfig read_config(const std::filesystem::path& root) {
  std::lock_guard lock(settings_mutex());
  const auto main = config_path(root);
  const auto backup = config_backup_path(root);
  // Stamped before the read: a file replaced meanwhile is read again next time.
  const auto stamp = file_stamp(main);
  auto& last = last_read();
  if (stamp && last && last->stamp == *stamp && last->main == main) return last->config;
  last.reset();
  MainFile current{read_whole_file(main)};
  if (!current.bytes) {
    log::warn(kSettingsLogTarget, "Failed to read config.json ({}), trying backup",
              current.bytes.error().message);
  } else if (!is_valid_utf8(*current.bytes)) {
    log::warn(kSettingsLogTarget, "Failed to read config.json ({}), trying backup", kNotUtf8);
  } else if (auto cfg = VaultConfig::deserialize(*current.bytes); cfg) {
    log::debug(kSettingsLogTarget, "read_config: markdown_extensions = {}",
               describe_markdown_extensions(cfg->markdown_extensions));
    if (stamp) last = LastRead{main, *stamp, *cfg};
    return std::move(*cfg);
  } else {
    log::warn(kSettingsLogTarget, "config.json is corrupted ({}), trying backup", cfg.error());
  }
  // Bytes that hold no record, written this recently, are perhaps another program's write in
  // progress: putting the older backup over them would lose it.
  const bool settling = current.bytes && stamp && changed_lately(*stamp);
  if (exists_at(backup)) {
    if (auto text = read_utf8_file(backup)) {
      if (auto cfg = VaultConfig::deserialize(*text)) {
        log::warn(kSettingsLogTarget, "Recovered config from config.json.bak");
        // A main file that is there but failed to read may well be good: putting the older
        // backup over it would lose the last change.
        if (!current.unreadable() && !settling) (void)atomic_write(main, *text);
        return std::move(*cfg);
      }
    }
  }
  log::error(kSettingsLogTarget, "Both config.json and backup corrupted \u2014 using defaults");
  return VaultConfig::default_config();
}

namespace {

// write_config once the main file settled.
VaultResult<void> write_settled(const std::filesystem::path& root, const VaultConfig& config) {
  last_read().reset();
  const auto main = config_path(root);
  log::debug(kSettingsLogTarget, "write_config: markdown_extensions = {}",
             describe_markdown_extensions(config.markdown_extensions));
  MainFile current{read_whole_file(main)};
  if (current.unreadable()) return std::unexpected(VaultError::io(current.bytes.error().message));
  const auto aside = config_corrupt_path(root);
  if (current.bytes) {
    // Copying a main file that holds no record over the backup, and the write after that,
    // would destroy the vault's identity and check value without anyone having seen them.
    if (!holds_record(*current.bytes) && !exists_at(aside) &&
        std::rename(main.c_str(), aside.c_str()) == 0) {
      log::warn(kSettingsLogTarget, "Kept the unreadable config.json as config.json.corrupt");
    } else {
      (void)atomic_write(config_backup_path(root), *current.bytes);
    }
  }
  std::string text;
  try {
    text = config.to_pretty_json();
  } catch (const std::exception& e) {
    return std::unexpected(VaultError::json(e.what()));
  }
  if (auto w = atomic_write(main, text); !w)
    return std::unexpected(VaultError::io(w.error().message));
  return {};
}

}  // namespace

VaultResult<void> write_config(const std::filesystem::path& root, const VaultConfig& config) {
  std::lock_guard lock(settings_mutex());
  wait_for_settled_main(config_path(root));
  return write_settled(root, config);
}

VaultResult<VaultConfig> update_config(const std::filesystem::path& root,
                                       const std::function<void(VaultConfig&)>& change) {
  std::lock_guard lock(settings_mutex());
  // From the file as another program left it, not from the backup read while it wrote.
  wait_for_settled_main(config_path(root));
  VaultConfig cfg = read_config(root);
  change(cfg);
  if (auto w = write_settled(root, cfg); !w) return std::unexpected(w.error());
  return cfg;
}

VaultResult<VaultConfig> update_config_checked(
    const std::filesystem::path& root, const std::function<VaultResult<void>(VaultConfig&)>& change) {
  std::lock_guard lock(settings_mutex());
  wait_for_settled_main(config_path(root));
  VaultConfig cfg = read_config(root);
  if (auto c = change(cfg); !c) return std::unexpected(c.error());
  if (auto w = write_settled(root, cfg); !w) return std::unexpected(w.error());
  return cfg;
}

}  // namespace sorvel::core
