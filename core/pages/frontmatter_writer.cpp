#include "core/pages/frontmatter_writer.h"

#include <optional>

#include <fmt/core.h>

#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

// The writer is only handed valid UTF-8 (yaml_scalar mends anything else first).
char32_t next_char(std::string_view s, std::size_t& i) {
  Utf8Char c = decode_utf8(s, i);
  i += c.size;
  return c.code;
}

// Characters that a plain or single-quoted scalar cannot carry: controls (tab included), DEL,
// C1, the Unicode line and paragraph separators, the byte-order mark. Some readers treat
// U+0085, U+2028 and U+2029 as line breaks, and our own reader refuses raw C1 controls.
bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

bool has_unprintable(std::string_view s, bool allow_lf) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_char(s, i);
    if (c == '\n' && allow_lf) continue;
    if (needs_escape(c)) return true;
  }
  return false;
}

bool all_of(std::string_view s, std::string_view set, std::size_t from = 0) {
  if (s.size() <= from) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (set.find(s[i]) == std::string_view::npos) return false;
  return true;
}

// Texts a plain scalar would resolve to something other than a string under the YAML core
// schema (null, boolean, integer, float), or digits with a leading zero.
bool resolves_to_non_string(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return true;
  if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE")
    return true;
  std::string_view u = t;
  if (u[0] == '+' || u[0] == '-') u.remove_prefix(1);
  if (u.empty()) return false;
  if (all_of(u, "0123456789")) return true;
  if (u.size() > 2 && u[0] == '0') {
    if (u[1] == 'x' && all_of(u, "0123456789abcdefABCDEF", 2)) return true;
    if (u[1] == 'o' && all_of(u, "01234567", 2)) return true;
    if (u[1] == 'b' && all_of(u, "01", 2)) return true;
  }
  if (u == ".inf" || u == ".Inf" || u == ".INF") return true;
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )? with at least one digit before the exponent
  std::size_t i = 0, mant = 0;
  while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++mant;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return false;
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  return i == u.size();
}

bool plain_allowed(std::string_view t, bool is_key) {
  if (t.front() == ' ' || t.back() == ' ') return false;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(t.front()) != std::string_view::npos) return false;
  if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos)
    return false;
  if (t.back() == ':') return false;
  if (is_key && t.size() > 1024) return false;
  return true;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = next_char(s, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      default: break;
    }
    if (needs_escape(c)) {
      out += c <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                       : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

bool block_allowed(std::string_view t) {
  if (has_unprintable(t, true)) return false;
  // A space before a line break (or at the very end) is trailing white space on a line.
  if (t.find(" \n") != std::string_view::npos || t.back() == ' ') return false;
  return t.find_first_not_of('\n') != std::string_view::npos;
}

std::string literal_block(std::string_view t, int indent) {
  std::string out = "|";
  // An indentation indicator keeps a first line that starts with a space (or an empty first
  // line) from moving the detected indentation.
  // The indicator is relative to the parent's indentation, which is always two less here.
  if (t.front() == ' ' || t.front() == '\n') out += '2';
  std::size_t trailing = 0;
  while (trailing < t.size() && t[t.size() - 1 - trailing] == '\n') ++trailing;
  if (trailing == 0) {
    out += '-';
  } else if (trailing > 1) {
    out += '+';
  }
  std::string_view content = t.substr(0, t.size() - trailing);
  std::string pad(static_cast<std::size_t>(indent), ' ');
  std::size_t start = 0;
  while (true) {
    std::size_t nl = content.find('\n', start);
    std::string_view line =
        content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (!line.empty()) out += pad + std::string(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (std::size_t k = 1; k < trailing; ++k) out += '\n';
  return out;
}

struct Writer {
  std::string out;
  // The last value of the YAML text is followed by the line feed that the closing delimiter
  // takes, so a literal block there would lose its final line feed on reading: such a text
  // is written double-quoted instead.
  bool last = false;

  void key(std::string_view k) {
    out += k;
    out += ':';
  }
  void text_value(std::string_view k, std::string_view v, int indent = 2) {
    key(k);
    out += ' ';
    bool block_ok = !(last && !v.empty() && v.back() == '\n');
    out += yaml_scalar(v, false, block_ok, indent);
    out += '\n';
  }
  void raw_value(std::string_view k, std::string_view v) {
    key(k);
    out += ' ';
    out += v;
    out += '\n';
  }
};

// The name of the first text that is not valid UTF-8, if any: such a text would leave a page
// that no reader takes back, and a broken sequence could hide a quote or a line feed.
std::optional<std::string_view> first_invalid_text(const PageMeta& m, std::string_view body) {
  auto bad = [](std::string_view t) { return !is_valid_utf8(t); };
  auto bad_opt = [&](const std::optional<std::string>& t) { return t && bad(*t); };
  if (bad(m.id)) return "id";
  if (bad(m.title)) return "title";
  for (const auto& t : m.tags)
    if (bad(t)) return "tags";
  if (bad(m.folder)) return "folder";
  if (bad_opt(m.agent_ns)) return "agent_ns";
  if (bad_opt(m.memory_type)) return "memory_type";
  if (m.custom_meta)
    for (const auto& [k, v] : *m.custom_meta)
      if (bad(k) || bad(v)) return "custom_meta";
  if (bad_opt(m.written_by_client)) return "written_by_client";
  if (bad_opt(m.written_by_name)) return "written_by_name";
  if (bad_opt(m.memory_kind)) return "memory_kind";
  if (bad_opt(m.superseded_by)) return "superseded_by";
  if (bad(body)) return "body";
  return std::nullopt;
}

}  // namespace

std::string yaml_scalar(std::string_view t, bool is_key, bool may_be_block, int indent) {
  if (!is_valid_utf8(t)) return yaml_scalar(utf8_lossy(t), is_key, may_be_block, indent);
  if (t.find('\n') != std::string_view::npos) {
    if (!is_key && may_be_block && block_allowed(t)) return literal_block(t, indent);
    return double_quoted(t);
  }
  if (has_unprintable(t, false)) return double_quoted(t);
  if (resolves_to_non_string(t)) return single_quoted(t);
  if (!plain_allowed(t, is_key)) {
    if (is_key && t.size() > 1024) return double_quoted(t);
    return single_quoted(t);
  }
  return std::string(t);
}

PageResult<std::string> serialize_frontmatter(const PageMeta& m, std::string_view body) {
  if (auto field = first_invalid_text(m, body))
    return std::unexpected(PageError::invalid_frontmatter(
        fmt::format("YAML serialization failed: {} is not valid UTF-8", *field)));
  // Which key is written last decides where the block-style rule for trailing line feeds
  // applies; the optional keys are checked from the end of the order.
  enum Last { kEncrypted, kAuto, kAgentNs, kMemType, kTtl, kCustom, kWbc, kWbn, kKind, kFrom,
              kUntil, kSuper, kVerified, kReviewed };
  Last last = m.reviewed            ? kReviewed
              : m.verified_on       ? kVerified
              : m.superseded_by     ? kSuper
              : m.valid_until       ? kUntil
              : m.valid_from        ? kFrom
              : m.memory_kind       ? kKind
              : m.written_by_name   ? kWbn
              : m.written_by_client ? kWbc
              : m.custom_meta       ? kCustom
              : m.ttl_hours         ? kTtl
              : m.memory_type       ? kMemType
              : m.agent_ns          ? kAgentNs
              : m.auto_encrypted    ? kAuto
                                    : kEncrypted;
  Writer w;
  w.out.reserve(256 + body.size());
  w.out += "---\n";
  w.text_value("id", m.id);
  w.text_value("title", m.title);
  w.raw_value("created_at", format_rfc3339(m.created_at));
  w.raw_value("updated_at", format_rfc3339(m.updated_at));
  w.raw_value("pinned", m.pinned ? "true" : "false");
  w.raw_value("archived", m.archived ? "true" : "false");
  if (!m.tags.empty()) {
    w.key("tags");
    w.out += '\n';
    for (const auto& t : m.tags) {
      w.out += "- ";
      w.out += yaml_scalar(t, false, true, 2);
      w.out += '\n';
    }
  }
  w.text_value("folder", m.folder);
  w.raw_value("encrypted", m.encrypted ? "true" : "false");
  if (m.auto_encrypted) w.raw_value("auto_encrypted", "true");
  auto opt_text = [&](std::string_view k, const std::optional<std::string>& v, Last which) {
    if (!v) return;
    w.last = last == which;
    w.text_value(k, *v);
    w.last = false;
  };
  opt_text("agent_ns", m.agent_ns, kAgentNs);
  opt_text("memory_type", m.memory_type, kMemType);
  if (m.ttl_hours) w.raw_value("ttl_hours", std::to_string(*m.ttl_hours));
  if (m.custom_meta) {
    w.key("custom_meta");
    if (m.custom_meta->empty()) {
      w.out += " {}\n";
    } else {
      w.out += '\n';
      std::size_t n = 0;
      for (const auto& [k, v] : *m.custom_meta) {
        ++n;
        std::string key = yaml_scalar(k, true, false, 4);
        // Implicit keys are limited to 1024 characters; longer ones take the explicit form.
        if (key.size() > 1024) {
          w.out += "  ? " + key + "\n  : ";
        } else {
          w.out += "  " + key + ": ";
        }
        bool is_last = last == kCustom && n == m.custom_meta->size();
        w.out += yaml_scalar(v, false, !(is_last && !v.empty() && v.back() == '\n'), 4);
        w.out += '\n';
      }
    }
  }
  opt_text("written_by_client", m.written_by_client, kWbc);
  opt_text("written_by_name", m.written_by_name, kWbn);
  opt_text("memory_kind", m.memory_kind, kKind);
  if (m.valid_from) w.raw_value("valid_from", format_rfc3339(*m.valid_from));
  if (m.valid_until) w.raw_value("valid_until", format_rfc3339(*m.valid_until));
  opt_text("superseded_by", m.superseded_by, kSuper);
  if (m.verified_on) w.raw_value("verified_on", format_rfc3339(*m.verified_on));
  if (m.reviewed) w.raw_value("reviewed", *m.reviewed ? "true" : "false");
  w.out += "---\n";
  w.out += body;
  return std::move(w.out);
}

}  // namespace sorvel::core
