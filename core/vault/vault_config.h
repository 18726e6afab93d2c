#pragma once
// The per-vault settings record, kept in `.zuzovidodod/config.json`. 53 keys in a fixed
// declaration order (the order of every JSON text written from it); 11 are required when read.
// One rule set reads both JSON text and an already parsed value: strict types (an integer key
// refuses 14.0, null only where a key is optional), "duplicate field `x`", "missing field `x`"
// in declaration order, unknown keys skipped. Reading fails as a whole.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sorvel::core {

struct RecordSchema;

struct VaultConfig {
  std::string vault_version = "2.0";
  std::optional<std::string> vault_id;
  std::string theme = "dark";
  std::uint32_t editor_font_size = 14;
  std::string editor_font_family = "JetBrains Mono";
  std::uint32_t auto_save_delay_ms = 5000;
  std::uint32_t clipboard_clear_seconds = 30;
  std::uint32_t secret_auto_hide_seconds = 30;
  std::uint32_t auto_lock_minutes = 15;
  std::string biometric_mode = "disabled";
  std::string sync_backend = "local_git";
  std::optional<std::string> sync_remote_url;
  std::uint32_t sync_interval_seconds = 60;
  std::optional<std::string> account_credential;
  std::optional<std::string> last_opened_page_id;
  std::string encrypted_page_display = "lock_overlay";
  double ui_scale = 1.0;
  std::optional<std::map<std::string, bool>> markdown_extensions;
  std::uint32_t attachment_size_limit_mb = 5;
  std::uint32_t trash_retention_days = 30;
  bool attachment_encrypt_default = false;
  std::optional<std::string> recovery_key_saved_path;
  std::optional<std::string> recovery_key_saved_at;
  std::optional<bool> local_api_enabled;
  std::uint16_t local_api_port = 9315;
  std::optional<bool> ssh_agent_enabled;
  std::optional<std::string> local_api_token;
  std::optional<std::string> local_api_notes_token;
  std::optional<std::string> local_api_secrets_token;
  std::optional<std::string> secret_access_mode;
  std::uint32_t access_log_retention_months = 12;
  std::uint32_t secret_read_rate_limit_per_minute = 15;
  std::uint32_t rotation_reminder_days = 180;
  std::uint32_t memory_episodic_retention_days = 0;
  std::uint32_t memory_semantic_retention_days = 0;
  std::uint32_t memory_procedural_retention_days = 0;
  std::string memory_rerank_model = "nomic-embed-text";
  std::string ollama_url = "http://127.0.0.1:11434";
  std::uint32_t key_lock_minutes = 0;
  std::optional<bool> inbox_enabled;
  std::string inbox_default_folder = "inbox";
  std::optional<std::string> help_pages_version;
  bool server_enabled = false;
  std::optional<std::string> master_key_verify;
  std::optional<std::uint32_t> tour_version_seen;
  std::optional<std::uint32_t> setup_version_seen;
  std::optional<std::string> user_email;
  std::optional<std::string> user_tier;
  std::optional<bool> window_maximized;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<std::int32_t> window_x;
  std::optional<std::int32_t> window_y;

  // The default record: the defaults above, every optional key not set.
  static VaultConfig default_config() { return {}; }

  // Exactly one JSON object, white space around it allowed. Syntax errors carry line and column.
  static std::expected<VaultConfig, std::string> deserialize(std::string_view json_text);
  // The same rules on a value the user interface sent.
  static std::expected<VaultConfig, std::string> from_value(const nlohmann::json& value);
  // The field table both read through (core/util/record.h).
  static const RecordSchema& record_schema();

  // All 53 keys in declaration order; unset optionals as null. A non-finite ui_scale is
  // written as the default 1.0, since null would make the whole file unreadable.
  nlohmann::ordered_json serialize() const;
  // The file form: two-space indentation, no final line break.
  std::string to_pretty_json() const;

  friend bool operator==(const VaultConfig&, const VaultConfig&) = default;
};

// "None", or "Some({"name": true, ...})" (for the settings debug lines).
std::string describe_markdown_extensions(const std::optional<std::map<std::string, bool>>& ext);

}  // namespace sorvel::core
