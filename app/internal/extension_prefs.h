#pragma once
// The browser extension's preferences on this device: the sealed store `extension-prefs.json`,
// one record that the interface reads and replaces whole. Stored as given (lists in the
// caller's order, duplicates and all); nothing in the program applies them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/aead.h"
#include "core/util/clock.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kExtensionPrefsFile = "extension-prefs.json";

struct DomainCredentialPref {
  std::string domain;
  std::string preferred_page_path;
  std::string preferred_label;
  std::optional<std::string> match_mode;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const DomainCredentialPref&, const DomainCredentialPref&) = default;
};

struct RecentlyUsedEntry {
  std::string page_path;
  std::string label;
  std::string domain;
  std::string username;
  std::string timestamp;  // never parsed
  static const core::RecordSchema& record_schema();
  friend bool operator==(const RecentlyUsedEntry&, const RecentlyUsedEntry&) = default;
};

struct GeneratorDefaults {
  std::uint32_t length = 0;
  bool uppercase = false;
  bool lowercase = false;
  bool digits = false;
  bool symbols = false;
  bool exclude_ambiguous = false;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const GeneratorDefaults&, const GeneratorDefaults&) = default;
};

// The three lists are required; `generator_defaults` and `updated_at` may be absent or null.
struct ExtensionPrefs {
  std::vector<std::string> excluded_domains;
  std::vector<DomainCredentialPref> domain_preferences;
  std::vector<RecentlyUsedEntry> recently_used;
  std::optional<GeneratorDefaults> generator_defaults;
  std::optional<std::string> updated_at;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const ExtensionPrefs&, const ExtensionPrefs&) = default;
};

// The stored record, or the default one (empty lists, nulls) when the store does not read.
ExtensionPrefs load_extension_prefs(const std::filesystem::path& vault_root,
                                    core::ByteView master_key);
// Replaces the record whole, `updated_at` set to now.
core::IoResult<void> save_extension_prefs(const std::filesystem::path& vault_root,
                                          core::ByteView master_key, ExtensionPrefs prefs,
                                          const core::Clock& clock = core::SystemClock::instance());

}  // namespace sorvel
