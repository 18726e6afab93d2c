#pragma once
// The user's own secret-block templates: the sealed store `templates.json`, one object whose
// `templates` are kept in stored order. The store assigns and checks nothing; a save replaces
// the first template of the same id in place, a delete removes every one of the id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/aead.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kTemplatesFile = "templates.json";

struct TemplateField {
  std::string key;
  std::string label;
  std::string field_type;  // free text to the store
  std::optional<std::string> default_value;
  bool required = false;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const TemplateField&, const TemplateField&) = default;
};

struct SecretTemplate {
  std::string id;
  std::string name;
  std::string icon;
  std::vector<TemplateField> fields;
  std::uint32_t use_count = 0;
  std::string created_at;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const SecretTemplate&, const SecretTemplate&) = default;
};

// Empty when the store is missing, unreadable or does not parse.
std::vector<SecretTemplate> load_templates(const std::filesystem::path& vault_root,
                                           core::ByteView master_key);
core::IoResult<void> save_template(const std::filesystem::path& vault_root,
                                   core::ByteView master_key, const SecretTemplate& t);
core::IoResult<void> delete_template(const std::filesystem::path& vault_root,
                                     core::ByteView master_key, std::string_view id);

}  // namespace sorvel
