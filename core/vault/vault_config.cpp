#include "core/vault/vault_config.h"

#include <fmt/core.h>

#include <array>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "core/util/json.h"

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

struct Field {
  std::string_view name;
  bool required;
  Member member;
};

#define SORVEL_FIELD(name, required) \
  Field { #name, required, &VaultConfig::name }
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
static_assert(kFields.size() == 53);

std::string with_decimal_point(double d) { return dump_compact(Json(d)); }

// What a value is, in the wording of the type errors.
std::string unexpected_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", with_decimal_point(v.get<double>()));
    case Json::value_t::string:
      return "string " + dump_compact(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_of(v), expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected_of(v), expected);
}

using Err = std::optional<std::string>;

Err read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

template <class Int>
Err read_int(const Json& v, Int& out, std::string_view expected) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return invalid_value(v, expected);
    out = static_cast<Int>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (i >= 0 && static_cast<std::uint64_t>(i) >
                       static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
      return invalid_value(v, expected);
    out = static_cast<Int>(i);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

Err read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

Err read_bool_map(const Json& v, BoolMap& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_boolean()) return invalid_type(*it, "a boolean");
    out[it.key()] = it->get<bool>();
  }
  return std::nullopt;
}

template <class T, class F>
Err read_optional(const Json& v, std::optional<T>& out, F read) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T t{};
  if (auto e = read(v, t)) return e;
  out = std::move(t);
  return std::nullopt;
}

Err read_field(VaultConfig& cfg, const Field& f, const Json& v) {
  struct Visitor {
    VaultConfig& c;
    const Json& v;
    Err operator()(std::string VaultConfig::*m) { return read_text(v, c.*m); }
    Err operator()(std::optional<std::string> VaultConfig::*m) {
      return read_optional(v, c.*m, read_text);
    }
    Err operator()(std::uint32_t VaultConfig::*m) { return read_int(v, c.*m, "u32"); }
    Err operator()(std::uint16_t VaultConfig::*m) { return read_int(v, c.*m, "u16"); }
    Err operator()(std::optional<std::uint32_t> VaultConfig::*m) {
      return read_optional(v, c.*m,
                           [](const Json& j, std::uint32_t& o) { return read_int(j, o, "u32"); });
    }
    Err operator()(std::optional<std::int32_t> VaultConfig::*m) {
      return read_optional(v, c.*m,
                           [](const Json& j, std::int32_t& o) { return read_int(j, o, "i32"); });
    }
    Err operator()(double VaultConfig::*m) {
      if (v.is_number_float())
        c.*m = v.get<double>();
      else if (v.is_number_unsigned())
        c.*m = static_cast<double>(v.get<std::uint64_t>());
      else if (v.is_number_integer())
        c.*m = static_cast<double>(v.get<std::int64_t>());
      else
        return invalid_type(v, "f64");
      return std::nullopt;
    }
    Err operator()(bool VaultConfig::*m) { return read_bool(v, c.*m); }
    Err operator()(std::optional<bool> VaultConfig::*m) {
      return read_optional(v, c.*m, read_bool);
    }
    Err operator()(std::optional<BoolMap> VaultConfig::*m) {
      return read_optional(v, c.*m, read_bool_map);
    }
  };
  return std::visit(Visitor{cfg, v}, f.member);
}

const Field* find_field(std::string_view key) {
  for (const auto& f : kFields)
    if (f.name == key) return &f;
  return nullptr;
}

// The shared rule set over the members of one object, in their order of appearance
// (duplicates included, which a parsed object can no longer show).
template <class Members>
std::expected<VaultConfig, std::string> read_members(const Members& members) {
  VaultConfig cfg;
  std::array<bool, kFields.size()> seen{};
  for (const auto& [key, value] : members) {
    const Field* f = find_field(key);
    if (!f) continue;
    std::size_t idx = static_cast<std::size_t>(f - kFields.data());
    if (seen[idx]) return std::unexpected(fmt::format("duplicate field `{}`", f->name));
    seen[idx] = true;
    if (auto e = read_field(cfg, *f, value)) return std::unexpected(*e);
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].required && !seen[i])
      return std::unexpected(fmt::format("missing field `{}`", kFields[i].name));
  return cfg;
}

std::string top_level_type_error(const Json& v) { return invalid_type(v, "struct VaultConfig"); }

// Walks the members of the top-level object of a text already known to be valid JSON and
// returns them in order, each value parsed on its own.
class MemberScanner {
 public:
  explicit MemberScanner(std::string_view s) : s_(s) {}

  std::expected<std::vector<std::pair<std::string, Json>>, std::string> run() {
    std::vector<std::pair<std::string, Json>> out;
    ws();
    ++i_;  // '{'
    ws();
    if (s_[i_] == '}') return out;
    for (;;) {
      ws();
      std::size_t kb = i_;
      skip_string();
      auto key = parse_json(s_.substr(kb, i_ - kb));
      if (!key) return std::unexpected(key.error().message);
      ws();
      ++i_;  // ':'
      ws();
      std::size_t vb = i_;
      skip_value();
      JsonReadOptions opts;
      opts.allow_duplicate_keys = true;
      opts.saturate_numbers = true;
      auto value = parse_json(s_.substr(vb, i_ - vb), opts);
      if (!value) return std::unexpected(value.error().message);
      out.emplace_back(key->get<std::string>(), std::move(*value));
      ws();
      if (s_[i_++] == '}') return out;
    }
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  void skip_string() {
    ++i_;
    while (s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    ++i_;
  }
  void skip_value() {
    if (s_[i_] == '"') return skip_string();
    if (s_[i_] != '{' && s_[i_] != '[') {
      while (i_ < s_.size() &&
             std::string_view(",}] \t\n\r").find(s_[i_]) == std::string_view::npos)
        ++i_;
      return;
    }
    int depth = 0;
    do {
      char c = s_[i_];
      if (c == '"') {
        skip_string();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i_;
    } while (depth > 0);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::expected<VaultConfig, std::string> VaultConfig::deserialize(std::string_view json_text) {
  JsonReadOptions opts;
  opts.allow_duplicate_keys = true;
  opts.saturate_numbers = true;
  auto whole = parse_json(json_text, opts);
  if (!whole) return std::unexpected(whole.error().message);
  if (!whole->is_object()) return std::unexpected(top_level_type_error(*whole));
  auto members = MemberScanner(json_text).run();
  if (!members) return std::unexpected(members.error());
  return read_members(*members);
}

std::expected<VaultConfig, std::string> VaultConfig::from_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(top_level_type_error(value));
  std::vector<std::pair<std::string, const Json&>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), *it);
  return read_members(members);
}

nlohmann::ordered_json VaultConfig::serialize() const {
  using OJ = nlohmann::ordered_json;
  OJ out = OJ::object();
  for (const auto& f : kFields) {
    OJ v;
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
              v = OJ::object();
              for (const auto& [k, b] : *val) v[k] = b;
            }
          } else if constexpr (requires { val.has_value(); }) {
            if (val)
              v = *val;
            else
              v = nullptr;
          } else {
            v = val;
          }
        },
        f.member);
    out[std::string(f.name)] = std::move(v);
  }
  return out;
}

std::string VaultConfig::to_pretty_json() const { return dump_pretty(serialize()); }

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
