/*
 * Maps the settings record to JSON and back from one table, kFields, whose rows pair a key's
 * reader with a pointer to the member it belongs to. For reading, schema() copies the readers into
 * a RecordSchema, which the generic record reader works from; for writing, serialize() walks the
 * same rows and follows each member pointer. Key names, order and required flags therefore live in
 * one place. The table is constant, so conversions share no state that changes.
 */
#include "core/vault/vault_config.h"

#include <array>
#include <cmath>
#include <variant>

#include "core/util/json.h"
#include "core/util/record.h"

namespace sorvel::core {

namespace {

using Json = nlohmann::json;
using BoolMap = std::map<std::string, bool>;
using Member = std::variant<std::string VaultConfig::*, std::optional<std::string> VaultConfig::*,
                            std::uint32_t VaultConfig::*, std::uint16_t VaultConfig::*,
                            std::optional<std::uint32_t> VaultConfig::*,
                            std::optional<std::int32_t> VaultConfig::*, double VaultConfig::*,
                            bool VaultConfig::*, std::optional<bool> VaultConfig::*,
                            std::optional<BoolMap> VaultConfig::*>;

// The member's type has to be one of the alternatives of Member, so a setting of a new type needs
// an entry there and a branch in serialize() that suits it.
struct Field {
  RecordField read;
  Member member;
};

// Key text, reader and member pointer come from one name and cannot drift apart:
// `SORVEL_FIELD(theme, true)` gives the key "theme", a Required reader and &VaultConfig::theme.
// Renaming a member thus renames its key, and files already written no longer supply it.
#define SORVEL_FIELD(name, required)                                                      \
  Field {                                                                                 \
    field<&VaultConfig::name>(#name, required ? Presence::Required : Presence::Optional), \
        &VaultConfig::name                                                                \
  }
// Rows stand in the order in which the keys are written. `false` lets a key be absent, which
// leaves the member's default; null is a separate matter and needs a std::optional member.
const std::array kFields = {
    SORVEL_FIELD(vault_version, true),
    SORVEL_FIELD(vault_id, false),
    SORVEL_FIELD(theme, true),
    SORVEL_FIELD(editor_font_size, true),
    SORVEL_FIELD(editor_font_family, true),
    SORVEL_FIELD(auto_save_delay_ms, true),
    SORVEL_FIELD(clipboard_clear_seconds, true),
    SORVEL_FIELD(secret_auto_hide_seconds, true),
    SORVEL_FIELD(auto_lock_minutes, true),
    SORVEL_FIELD(biometric_mode, true),
    SORVEL_FIELD(sync_backend, true),
    SORVEL_FIELD(sync_remote_url, false),
    SORVEL_FIELD(sync_interval_seconds, true),
    SORVEL_FIELD(account_credential, false),
    SORVEL_FIELD(last_opened_page_id, false),
    SORVEL_FIELD(encrypted_page_display, false),
    SORVEL_FIELD(ui_scale, false),
    SORVEL_FIELD(markdown_extensions, false),
    SORVEL_FIELD(attachment_size_limit_mb, false),
    SORVEL_FIELD(trash_retention_days, false),
    SORVEL_FIELD(attachment_encrypt_default, false),
    SORVEL_FIELD(recovery_key_saved_path, false),
    SORVEL_FIELD(recovery_key_saved_at, false),
    SORVEL_FIELD(local_api_enabled, false),
    SORVEL_FIELD(local_api_port, false),
    SORVEL_FIELD(ssh_agent_enabled, false),
    SORVEL_FIELD(local_api_token, false),
    SORVEL_FIELD(local_api_notes_token, false),
    SORVEL_FIELD(local_api_secrets_token, false),
    SORVEL_FIELD(secret_access_mode, false),
    SORVEL_FIELD(access_log_retention_months, false),
    SORVEL_FIELD(secret_read_rate_limit_per_minute, false),
    SORVEL_FIELD(rotation_reminder_days, false),
    SORVEL_FIELD(memory_episodic_retention_days, false),
    SORVEL_FIELD(memory_semantic_retention_days, false),
    SORVEL_FIELD(memory_procedural_retention_days, false),
    SORVEL_FIELD(memory_rerank_model, false),
    SORVEL_FIELD(ollama_url, false),
    SORVEL_FIELD(key_lock_minutes, false),
    SORVEL_FIELD(inbox_enabled, false),
    SORVEL_FIELD(inbox_default_folder, false),
    SORVEL_FIELD(help_pages_version, false),
    SORVEL_FIELD(server_enabled, false),
    SORVEL_FIELD(master_key_verify, false),
    SORVEL_FIELD(tour_version_seen, false),
    SORVEL_FIELD(setup_version_seen, false),
    SORVEL_FIELD(user_email, false),
    SORVEL_FIELD(user_tier, false),
    SORVEL_FIELD(window_maximized, false),
    SORVEL_FIELD(window_width, false),
    SORVEL_FIELD(window_height, false),
    SORVEL_FIELD(window_x, false),
    SORVEL_FIELD(window_y, false),
};
#undef SORVEL_FIELD
// Counts rows, not struct members: a new member is read and written only once it has a row here,
// and this number then goes up with it.
static_assert(kFields.size() == 53);

// Built on the first call and kept for the life of the process, so the reference stays valid;
// initialisation of a local static is thread-safe.
const RecordSchema& schema() {
  static const RecordSchema s = [] {
    RecordSchema out{"struct VaultConfig", {}, false};
    for (const auto& f : kFields) out.fields.push_back(f.read);
    return out;
  }();
  return s;
}

}  // namespace

const RecordSchema& VaultConfig::record_schema() { return schema(); }

// The leniency does not reach the record's own keys: `{"math": true, "math": false}` inside
// markdown_extensions reads as false, but a second "theme" is refused as a duplicate field.
std::expected<VaultConfig, std::string> VaultConfig::deserialize(std::string_view json_text) {
  // Inside values a repeated key keeps the last and a number past a double's range saturates,
  // so neither makes the whole file unreadable.
  return read_json_text<VaultConfig>(json_text, {.allow_duplicate_keys = true, .saturate_numbers = true});
}

// A parsed object holds each key once, so the duplicate check has nothing to find on this path.
std::expected<VaultConfig, std::string> VaultConfig::from_value(const nlohmann::json& value) {
  return read_json_value<VaultConfig>(value);
}

nlohmann::ordered_json VaultConfig::serialize() const {
  using OJ = nlohmann::ordered_json;
  OJ out = OJ::object();
  for (const auto& f : kFields) {
    OJ v;
    // The lambda is compiled once per pointer type in Member, and `if constexpr` keeps just the
    // branch that fits that type.
    std::visit(
        [&](auto m) {
          using T = std::remove_cvref_t<decltype(this->*m)>;
          const T& val = this->*m;
          if constexpr (std::is_same_v<T, double>) {
            v = std::isfinite(val) ? val : VaultConfig{}.ui_scale;
          } else if constexpr (std::is_same_v<T, std::optional<BoolMap>>) {
            if (!val)
              v = nullptr;
            else {
              // Made an object before the loop, so that an empty map is written as {} and stays
              // distinct from null, the unset state.
              v = OJ::object();
              for (const auto& [k, b] : *val) v[k] = b;
            }
          } else if constexpr (requires { val.has_value(); }) {
            // Catches the remaining optionals. The map has its own branch above because it has
            // has_value() too.
            if (val)
              v = *val;
            else
              v = nullptr;
          } else {
            v = val;
          }
        },
        f.member);
    out[std::string(f.read.name)] = std::move(v);
  }
  return out;
}

std::string VaultConfig::to_pretty_json() const { return dump_pretty(serialize()); }

// Names pass through the JSON writer, so a quote inside one is escaped. An empty map gives
// "Some({})", unlike "None" for an unset one.
std::string describe_markdown_extensions(const std::optional<std::map<std::string, bool>>& ext) {
  if (!ext) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [k, v] : *ext) {
    if (!first) out += ", ";
    first = false;
    out += dump_compact(Json(k)) + ": " + (v ? "true" : "false");
  }
  return out + "})";
}

}  // namespace sorvel::core
