#include "core/util/json.h"
#include "core/util/json_scan.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

// Stands in for a value where only whether the text reads matters: an object's keys are kept
// while it is read (MemberList<Skim>), so that a duplicate is still refused, and nothing else.
class Skim {
 public:
  Skim() = default;
  Skim(bool) {}
  Skim(std::nullptr_t) {}
  static Skim object() { return {}; }
  static Skim array() { return {}; }
  template <class T>
  Skim& operator=(T&&) {
    return *this;
  }
  void push_back(Skim&&) {}
};

// Where each key of the object being read stands, so that a repeated key is found at once: a
// look through every member read so far made an object of n members cost n^2 / 2 string
// compares (46 s for 60,000 members). Objects of a few members are still looked through,
// which is cheaper than hashing their keys. `key_at(i)` is the key of member i.
class MemberIndex {
 public:
  template <class KeyAt>
  std::optional<std::size_t> find(std::string_view key, std::size_t count,
                                  const KeyAt& key_at) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < count; ++i)
        if (key_at(i) == key) return i;
      return std::nullopt;
    }
    const std::size_t h = hash(key);
    for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return std::nullopt;
      if (hashes_[slot - 1] == h && key_at(slot - 1) == key) return slot - 1;
    }
  }

  // Member `count - 1` was just added with `key`.
  template <class KeyAt>
  void added(std::string_view key, std::size_t count, const KeyAt& key_at) {
    if (slots_.empty()) {
      if (count < kLookThrough) return;
      for (std::size_t i = 0; i + 1 < count; ++i) hashes_.push_back(hash(key_at(i)));
      hashes_.push_back(hash(key));
      rehash(64);
      return;
    }
    hashes_.push_back(hash(key));
    if (count * 2 > slots_.size()) {
      rehash(slots_.size() * 2);
    } else {
      place(count - 1);
    }
  }

 private:
  static constexpr std::size_t kLookThrough = 16;

  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  void rehash(std::size_t size) {
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t i = 0; i < hashes_.size(); ++i) place(i);
  }
  void place(std::size_t member) {
    std::size_t s = hashes_[member] & mask_;
    while (slots_[s] != 0) s = (s + 1) & mask_;
    slots_[s] = static_cast<std::uint32_t>(member + 1);
  }

  std::vector<std::uint32_t> slots_;  // member + 1, or 0 for a free slot; a power of two long
  std::vector<std::size_t> hashes_;   // of each member's key, in member order
  std::size_t mask_ = 0;
};

// The members of one object while it is read, and the object made of them. `seen` looks a key
// up and remembers where it was found, for `replace_seen` (the last value wins, in the first
// one's place); `add` appends a member whose key was not seen.
template <class Json>
class MemberList;

// std::map objects find their keys themselves, in log n; the spot found is the hint for the
// insertion.
template <>
class MemberList<nlohmann::json> {
 public:
  bool seen(const std::string& key) {
    at_ = map_.lower_bound(key);
    return at_ != map_.end() && at_->first == key;
  }
  void replace_seen(nlohmann::json&& v) { at_->second = std::move(v); }
  void add(std::string&& key, nlohmann::json&& v) {
    map_.emplace_hint(at_, std::move(key), std::move(v));
  }
  nlohmann::json finish() {
    nlohmann::json out = nlohmann::json::object();
    out.get_ref<nlohmann::json::object_t&>() = std::move(map_);
    return out;
  }

 private:
  nlohmann::json::object_t map_;
  nlohmann::json::object_t::iterator at_;
};

// Ordered objects are a vector of members, which ordered_json looks through on every insertion:
// they are gathered here and moved into it once.
template <>
class MemberList<nlohmann::ordered_json> {
 public:
  bool seen(const std::string& key) {
    at_ = index_.find(key, members_.size(), key_at());
    return at_.has_value();
  }
  void replace_seen(nlohmann::ordered_json&& v) { members_[*at_].second = std::move(v); }
  void add(std::string&& key, nlohmann::ordered_json&& v) {
    members_.emplace_back(std::move(key), std::move(v));
    index_.added(members_.back().first, members_.size(), key_at());
  }
  nlohmann::ordered_json finish() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    auto& object = out.get_ref<nlohmann::ordered_json::object_t&>();
    object.reserve(members_.size());
    // The vector's own append: ordered_map's emplace would look for the key again.
    for (auto& [k, v] : members_) object.Container::emplace_back(std::move(k), std::move(v));
    return out;
  }

 private:
  struct KeyAt {
    const std::vector<std::pair<std::string, nlohmann::ordered_json>>* members;
    std::string_view operator()(std::size_t i) const { return (*members)[i].first; }
  };
  KeyAt key_at() const { return {&members_}; }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> members_;
  MemberIndex index_;
  std::optional<std::size_t> at_;
};

template <>
class MemberList<Skim> {
 public:
  bool seen(const std::string& key) { return index_.find(key, keys_.size(), key_at()).has_value(); }
  void replace_seen(Skim&&) {}
  void add(std::string&& key, Skim&&) {
    keys_.push_back(std::move(key));
    index_.added(keys_.back(), keys_.size(), key_at());
  }
  Skim finish() { return {}; }

 private:
  struct KeyAt {
    const std::vector<std::string>* keys;
    std::string_view operator()(std::size_t i) const { return (*keys)[i]; }
  };
  KeyAt key_at() const { return {&keys_}; }
  std::vector<std::string> keys_;
  MemberIndex index_;
};

// Our own reader rather than nlohmann's parser: that one neither reports duplicate keys nor
// their position, and our formats need both.
template <class Json>
class Reader {
 public:
  Reader(std::string_view text, const JsonReadOptions& opts,
         std::vector<std::string_view>* elements = nullptr)
      : s_(text), opts_(opts), elements_(elements) {}

  std::expected<Json, JsonError> run() {
    if (auto bad = first_invalid_utf8(s_)) return fail_at(*bad, JsonError::Kind::Utf8, "invalid UTF-8");
    Json out;
    skip_ws();
    if (!value(out, 0)) return std::unexpected(*err_);
    skip_ws();
    if (i_ != s_.size()) return fail_at(i_, JsonError::Kind::Syntax, "trailing characters");
    return out;
  }

 private:
  std::unexpected<JsonError> fail_at(std::size_t at, JsonError::Kind kind, std::string_view what) {
    JsonError e{kind, {}, 0, 0};
    line_column(s_, at, e.line, e.column);
    e.message = fmt::format("{} at line {} column {}", what, e.line, e.column);
    err_ = e;
    return std::unexpected(e);
  }
  bool fail(JsonError::Kind kind, std::string_view what) {
    fail_at(i_, kind, what);
    return false;
  }
  bool syntax(std::string_view what) { return fail(JsonError::Kind::Syntax, what); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool value(Json& out, std::size_t depth) {
    if (i_ >= s_.size()) return syntax("EOF while parsing a value");
    char c = s_[i_];
    switch (c) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't': return literal("true", out, Json(true));
      case 'f': return literal("false", out, Json(false));
      case 'n': return literal("null", out, Json(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return syntax("expected value");
    }
  }

  bool literal(std::string_view word, Json& out, Json v) {
    for (char w : word) {
      if (i_ >= s_.size()) return syntax("EOF while parsing a value");
      if (s_[i_] != w) return syntax("expected ident");
      ++i_;
    }
    out = std::move(v);
    return true;
  }

  bool object(Json& out, std::size_t depth) {
    if (depth > opts_.max_depth) return fail(JsonError::Kind::TooDeep, "recursion limit exceeded");
    ++i_;
    MemberList<Json> members;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out = members.finish();
      return true;
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return syntax("EOF while parsing an object");
      if (s_[i_] != '"') return syntax("key must be a string");
      std::size_t key_at = i_;
      std::string key;
      if (!string(key)) return false;
      const bool repeated = members.seen(key);
      if (repeated && !opts_.allow_duplicate_keys) {
        fail_at(key_at, JsonError::Kind::DuplicateKey, fmt::format("duplicate key `{}`", key));
        return false;
      }
      skip_ws();
      if (i_ >= s_.size()) return syntax("EOF while parsing an object");
      if (s_[i_] != ':') return syntax("expected `:`");
      ++i_;
      skip_ws();
      Json v;
      if (!value(v, depth)) return false;
      if (repeated)
        members.replace_seen(std::move(v));
      else
        members.add(std::move(key), std::move(v));
      skip_ws();
      if (i_ >= s_.size()) return syntax("EOF while parsing an object");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') return syntax("trailing comma");
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        out = members.finish();
        return true;
      }
      return syntax("expected `,` or `}`");
    }
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > opts_.max_depth) return fail(JsonError::Kind::TooDeep, "recursion limit exceeded");
    ++i_;
    out = Json::array();
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      skip_ws();
      Json v;
      const std::size_t start = i_;
      if (!value(v, depth)) return false;
      if (depth == 1 && elements_) elements_->push_back(s_.substr(start, i_ - start));
      out.push_back(std::move(v));
      skip_ws();
      if (i_ >= s_.size()) return syntax("EOF while parsing a list");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') return syntax("trailing comma");
        continue;
      }
      if (s_[i_] == ']') return ++i_, true;
      return syntax("expected `,` or `]`");
    }
  }

  bool hex4(std::uint32_t& cp) {
    if (i_ + 4 > s_.size()) return i_ = s_.size(), syntax("EOF while parsing a string");
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_];
      int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return syntax("invalid escape");
      cp = cp << 4 | static_cast<std::uint32_t>(d);
      ++i_;
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      if (i_ >= s_.size()) return syntax("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        // The run of plain characters up to the next quote, escape or control character.
        std::size_t end = i_ + 1;
        while (end < s_.size()) {
          unsigned char d = static_cast<unsigned char>(s_[end]);
          if (d == '"' || d == '\\' || d < 0x20) break;
          ++end;
        }
        out.append(s_.data() + i_, end - i_);
        i_ = end;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return syntax("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return syntax("unexpected end of hex escape");
            i_ += 2;
            std::uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return syntax("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          --i_;
          return syntax("invalid escape");
      }
    }
  }

  bool number(Json& out) {
    std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit()) return syntax("invalid number");
    if (s_[i_] == '0') {
      ++i_;
      if (digit()) return syntax("invalid number");
    } else {
      while (digit()) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit()) return syntax("invalid number");
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return syntax("invalid number");
      while (digit()) ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!is_float) {
      if (*b == '-') {
        std::int64_t v;
        if (std::from_chars(b, e, v).ec == std::errc{}) return out = v, true;
      } else {
        std::uint64_t v;
        if (std::from_chars(b, e, v).ec == std::errc{}) return out = v, true;
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range && opts_.saturate_numbers) {
      bool negative = *b == '-';
      d = beyond_largest(std::string_view(b, static_cast<std::size_t>(e - b)))
              ? std::numeric_limits<double>::max()
              : 0.0;
      out = negative ? -d : d;
      return true;
    }
    if (r.ec != std::errc{} || !std::isfinite(d)) {
      i_ = start;
      return syntax("number out of range");
    }
    out = d;
    return true;
  }

  // Whether a valid number text that no double can hold lies above the largest one (and not
  // below the smallest): its decimal order of magnitude decides, as out-of-range numbers have
  // an order above 300 or below -300.
  static bool beyond_largest(std::string_view t) {
    std::size_t i = t[0] == '-' ? 1 : 0;
    std::size_t int_start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    std::string_view int_part = t.substr(int_start, i - int_start);
    std::string_view frac;
    if (i < t.size() && t[i] == '.') {
      std::size_t f = ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      frac = t.substr(f, i - f);
    }
    std::int64_t order;
    std::size_t lead = int_part.find_first_not_of('0');
    if (lead != std::string_view::npos) {
      order = static_cast<std::int64_t>(int_part.size() - lead) - 1;
    } else {
      std::size_t zeros = frac.find_first_not_of('0');
      order = -static_cast<std::int64_t>(zeros == std::string_view::npos ? 0 : zeros) - 1;
    }
    std::int64_t exp = 0;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
      for (; i < t.size(); ++i)
        exp = std::min<std::int64_t>(exp * 10 + (t[i] - '0'), 1'000'000'000);
    }
    return order + (exp_negative ? -exp : exp) > 0;
  }

  std::string_view s_;
  const JsonReadOptions& opts_;
  std::vector<std::string_view>* elements_;  // the top array's element texts, when asked
  std::size_t i_ = 0;
  std::optional<JsonError> err_;
};

template <class Json>
std::string dump(const Json& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
  line = 1;
  column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

std::expected<nlohmann::json, JsonError> parse_json(std::string_view text, JsonReadOptions opts) {
  return Reader<nlohmann::json>(text, opts).run();
}

std::expected<nlohmann::ordered_json, JsonError> parse_ordered_json(std::string_view text,
                                                                    JsonReadOptions opts) {
  return Reader<nlohmann::ordered_json>(text, opts).run();
}

bool json_array_elements(std::string_view text, std::vector<std::string_view>& elements,
                         JsonReadOptions opts) {
  elements.clear();
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '[') return false;
  return Reader<Skim>(text, opts, &elements).run().has_value();
}

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The end of a compact string's text starting at its opening quote, or npos when the writer
// would write it otherwise: it escapes only the quote, the backslash and control characters,
// those with a short form by it and the others as \u00xx in lower case.
std::size_t compact_string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '"') return i + 1;
    if (t[i] != '\\') continue;
    if (++i >= t.size()) break;
    const char e = t[i];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't')
      continue;
    if (e != 'u' || i + 4 >= t.size() || t[i + 1] != '0' || t[i + 2] != '0' || t[i + 3] > '1' ||
        !is_lower_hex(t[i + 3]) || !is_lower_hex(t[i + 4]))
      return std::string_view::npos;
    const int cp = (t[i + 3] - '0') * 16 + (t[i + 4] <= '9' ? t[i + 4] - '0' : t[i + 4] - 'a' + 10);
    if (cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t')
      return std::string_view::npos;
    i += 4;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_compact_form(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = compact_string_end(t, i);
      if (i == std::string_view::npos) return false;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
      // A float is written in its shortest form, which the text may not be in; "-0" reads as
      // 0; an integer beyond 64 bits reads as a float.
      if (end < t.size() && (t[end] == '.' || t[end] == 'e' || t[end] == 'E')) return false;
      const char* b = t.data() + i;
      const char* e = t.data() + end;
      std::int64_t negative;
      std::uint64_t positive;
      const bool fits = c == '-' ? std::from_chars(b, e, negative).ec == std::errc{}
                                 : std::from_chars(b, e, positive).ec == std::errc{};
      if (!fits || t.substr(i, end - i) == "-0") return false;
      i = end;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
    ++i;
  }
  return true;
}

std::string dump_compact(const nlohmann::json& v) { return dump(v, -1); }
std::string dump_compact(const nlohmann::ordered_json& v) { return dump(v, -1); }
std::string dump_pretty(const nlohmann::json& v) { return dump(v, 2); }
std::string dump_pretty(const nlohmann::ordered_json& v) { return dump(v, 2); }

}  // namespace sorvel::core
