#include "core/pages/frontmatter.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <charconv>
#include <set>
#include <vector>

#include <fmt/core.h>

#include "core/pages/text.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";
constexpr const char* kTooLong = "trailing input";

// ---- YAML document as a small tree, built from the reader's events ----

struct YNode {
  enum class Kind { Null, Scalar, Seq, Map } kind = Kind::Null;
  std::string text;
  bool plain = false;  // a plain scalar (or an empty node), as opposed to a quoted or block one
  YAML::Mark mark;
  std::vector<std::shared_ptr<const YNode>> kids;  // a map holds key, value, key, value, ...
  std::size_t weight = 1;
};
using NodePtr = std::shared_ptr<const YNode>;

struct ReadError {
  std::string message;
};

std::string at(const std::string& msg, const YAML::Mark& m) {
  if (m.is_null() || m.line < 0) return msg;
  return fmt::format("{} at line {} column {}", msg, m.line + 1, m.column + 1);
}

// The YAML reader decodes the double-quoted escapes \N and \_ into the lone bytes 0x85 and
// 0xA0 instead of U+0085 and U+00A0 (its other escapes come out as UTF-8). The page text is
// valid UTF-8, so a lone byte of either value in a scalar can only have come from them.
std::string mend_escapes(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size();) {
    Utf8Char c = decode_utf8(value, i);
    auto b = static_cast<unsigned char>(value[i]);
    if (!c.valid && c.size == 1 && (b == 0x85 || b == 0xA0)) {
      out += '\xC2';
      out += value[i];
    } else {
      out.append(value.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

// Aliases share the anchored node, so memory stays linear, but every use of an alias is
// counted with the size of what it stands for: expansion beyond the front matter's own limit
// is refused so that no reader of the record can be made to walk an exponential tree.
class TreeBuilder final : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view source) : source_(source) {}
  NodePtr root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto n = std::make_shared<YNode>();
    n->kind = YNode::Kind::Null;
    n->plain = true;
    n->mark = mark;
    n->text = null_text(mark);
    finish(n, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw ReadError{at("unknown anchor", mark)};
    expanded_ += it->second->weight;
    if (expanded_ > kMaxFrontmatterBytes)
      throw ReadError{at(fmt::format("alias expansion exceeds {} bytes", kMaxFrontmatterBytes),
                         mark)};
    attach(it->second);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto n = std::make_shared<YNode>();
    n->kind = YNode::Kind::Scalar;
    n->text = is_valid_utf8(value) ? value : mend_escapes(value);
    n->plain = tag == "?";
    n->mark = mark;
    n->weight = 1 + value.size();
    finish(n, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YNode::Kind::Seq, mark, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YNode::Kind::Map, mark, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  void open(YNode::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    auto n = std::make_shared<YNode>();
    n->kind = kind;
    n->mark = mark;
    stack_.push_back({n, anchor});
  }
  void close() {
    if (stack_.empty()) return;
    auto [n, anchor] = stack_.back();
    stack_.pop_back();
    for (const auto& k : n->kids) n->weight += k->weight;
    finish(n, anchor);
  }
  void finish(const std::shared_ptr<YNode>& n, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = n;
    attach(n);
  }
  void attach(NodePtr n) {
    if (stack_.empty()) {
      root_ = std::move(n);
    } else {
      stack_.back().first->kids.push_back(std::move(n));
    }
  }

  // The reader reports the plain words ~, null, Null and NULL as empty nodes; their text is
  // recovered from the source at the node's position. An empty value is reported at the
  // position of the next token, which may be a key spelled like a null word: a word followed
  // by ":" there is that key, unless the node itself is a key.
  std::string null_text(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source_.size()) return {};
    std::string_view rest = source_.substr(static_cast<std::size_t>(mark.pos));
    bool is_key = !stack_.empty() && stack_.back().first->kind == YNode::Kind::Map &&
                  stack_.back().first->kids.size() % 2 == 0;
    for (std::string_view w : {"~", "null", "Null", "NULL"}) {
      if (!rest.starts_with(w)) continue;
      std::string_view after = rest.substr(w.size());
      if (!after.empty() && std::string_view(" \t\r\n,]}#:").find(after[0]) == std::string_view::npos)
        return {};
      std::size_t k = after.find_first_not_of(" \t");
      bool key_follows = k != std::string_view::npos && after[k] == ':' &&
                         (k + 1 == after.size() || std::string_view(" \t\r\n").find(after[k + 1]) != std::string_view::npos);
      if (key_follows && !is_key) return {};
      return std::string(w);
    }
    return {};
  }

  std::string_view source_;
  std::vector<std::pair<std::shared_ptr<YNode>, YAML::anchor_t>> stack_;
  std::map<YAML::anchor_t, NodePtr> anchors_;
  NodePtr root_;
  std::size_t expanded_ = 0;
};

// ---- the writer's own form, read without the YAML reader ----

// Nearly every front matter is what serialize_frontmatter writes: one "key: value" per line,
// each value plain or single-quoted on its line, and the tags as "- item" lines under
// "tags:". That form is read here into the same tree the YAML reader would build; anything
// else (comments, indentation, other quoting, blocks, flow collections, null words, a carriage
// return or a tab) gives none and goes to the YAML reader, which alone knows the rest of YAML.

bool simple_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

// A plain scalar as the writer makes one, taken as its own text; the null words are left to
// the YAML reader, which reports them as nodes of their own.
bool simple_plain(std::string_view t) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`~ ";
  if (t.empty() || kIndicators.find(t.front()) != std::string_view::npos) return false;
  if (t.back() == ' ' || t.back() == ':') return false;
  if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos)
    return false;
  return t != "null" && t != "Null" && t != "NULL";
}

// One scalar on its own line: plain, or single-quoted with '' for a quote.
std::shared_ptr<YNode> simple_scalar(std::string_view t) {
  auto n = std::make_shared<YNode>();
  n->kind = YNode::Kind::Scalar;
  n->mark = YAML::Mark::null_mark();
  if (!t.empty() && t.front() == '\'') {
    if (t.size() < 2 || t.back() != '\'') return nullptr;
    std::string_view inner = t.substr(1, t.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\'') {
        if (i + 1 >= inner.size() || inner[i + 1] != '\'') return nullptr;
        ++i;
      }
      n->text += inner[i];
    }
  } else {
    if (!simple_plain(t)) return nullptr;
    n->text = std::string(t);
    n->plain = true;
  }
  n->weight = 1 + n->text.size();
  return n;
}

NodePtr read_simple_yaml(std::string_view yaml) {
  // The text after the opening "---" up to the line feed before the closing one.
  if (yaml.empty() || yaml.front() != '\n' || std::ranges::any_of(yaml, [](char c) { return c == '\r' || c == '\t'; }) ||
      !is_valid_utf8(yaml))
    return nullptr;
  // The line and paragraph separators and the byte-order mark, which some readers take for
  // breaks or white space.
  for (std::string_view c : {"\u2028", "\u2029", "\uFEFF"})
    if (yaml.find(c) != std::string_view::npos) return nullptr;
  auto map = std::make_shared<YNode>();
  map->kind = YNode::Kind::Map;
  map->mark = YAML::Mark::null_mark();
  std::shared_ptr<YNode> seq;  // the sequence of the last key, while its items follow
  std::size_t pos = 1;
  while (pos <= yaml.size()) {
    std::size_t nl = yaml.find('\n', pos);
    if (nl == std::string_view::npos) nl = yaml.size();
    std::string_view line = yaml.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with("- ")) {
      if (!seq) return nullptr;
      auto item = simple_scalar(line.substr(2));
      if (!item) return nullptr;
      seq->kids.push_back(std::move(item));
      continue;
    }
    if (seq) {
      if (seq->kids.empty()) return nullptr;  // "key:" without items is a null
      for (const auto& k : seq->kids) seq->weight += k->weight;
      seq = nullptr;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !simple_key(line.substr(0, colon))) return nullptr;
    auto key = simple_scalar(line.substr(0, colon));
    if (!key) return nullptr;
    std::string_view rest = line.substr(colon + 1);
    std::shared_ptr<YNode> value;
    if (rest.empty()) {
      seq = std::make_shared<YNode>();
      seq->kind = YNode::Kind::Seq;
      seq->mark = YAML::Mark::null_mark();
      value = seq;
    } else {
      if (rest.front() != ' ') return nullptr;
      value = simple_scalar(rest.substr(1));
      if (!value) return nullptr;
    }
    map->kids.push_back(std::move(key));
    map->kids.push_back(std::move(value));
  }
  if (seq) {
    if (seq->kids.empty()) return nullptr;
    for (const auto& k : seq->kids) seq->weight += k->weight;
  }
  for (const auto& k : map->kids) map->weight += k->weight;
  return map;
}

// ---- YAML tree to PageMeta ----

bool is_plain_null(const YNode& n) {
  if (n.kind == YNode::Kind::Null) return true;
  if (n.kind != YNode::Kind::Scalar || !n.plain) return false;
  return n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" ||
         n.text == "NULL";
}

std::string frontmatter_describe(const YNode& n) {
  switch (n.kind) {
    case YNode::Kind::Null:
      if (n.text.empty()) return "unit value";
      break;
    case YNode::Kind::Seq: return "sequence";
    case YNode::Kind::Map: return "map";
    case YNode::Kind::Scalar: break;
  }
  return fmt::format("string \"{}\"", n.text);
}

[[noreturn]] void wrong_type(std::string_view key, const YNode& n, std::string_view expected) {
  throw ReadError{
      at(fmt::format("{}: invalid type: {}, expected {}", key, frontmatter_describe(n), expected),
         n.mark)};
}

std::string read_text(std::string_view key, const YNode& n) {
  if (n.kind == YNode::Kind::Null) return n.text;
  if (n.kind != YNode::Kind::Scalar) wrong_type(key, n, "a string");
  return n.text;
}

bool read_bool(std::string_view key, const YNode& n) {
  if (n.kind == YNode::Kind::Scalar && n.plain) {
    const std::string& t = n.text;
    if (t == "true" || t == "True" || t == "TRUE") return true;
    if (t == "false" || t == "False" || t == "FALSE") return false;
  }
  wrong_type(key, n, "a boolean");
}

std::uint64_t read_u64(std::string_view key, const YNode& n) {
  if (n.kind != YNode::Kind::Scalar || !n.plain) wrong_type(key, n, "u64");
  std::string_view t = n.text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  unsigned base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '0') {
    wrong_type(key, n, "u64");
  }
  if (t.empty()) wrong_type(key, n, "u64");
  std::uint64_t v = 0;
  for (char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      wrong_type(key, n, "u64");
    }
    if (d >= base) wrong_type(key, n, "u64");
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base)
      throw ReadError{at(fmt::format("{}: invalid value: integer `{}`, expected u64", key, n.text),
                         n.mark)};
    v = v * base + d;
  }
  return v;
}

UtcTime read_time(std::string_view key, const YNode& n) {
  std::string text = read_text(key, n);
  auto t = parse_page_time(text);
  if (!t) throw ReadError{at(fmt::format("{}: {}", key, t.error()), n.mark)};
  return *t;
}

std::vector<std::string> read_tags(std::string_view key, const YNode& n) {
  if (n.kind == YNode::Kind::Null && n.text.empty()) return {};
  if (n.kind != YNode::Kind::Seq) wrong_type(key, n, "a sequence");
  std::vector<std::string> out;
  out.reserve(n.kids.size());
  for (const auto& item : n.kids) out.push_back(read_text(key, *item));
  return out;
}

CustomMeta read_custom_meta(std::string_view key, const YNode& n) {
  if (n.kind != YNode::Kind::Map) wrong_type(key, n, "a map");
  CustomMeta out;
  for (std::size_t i = 0; i + 1 < n.kids.size(); i += 2)
    out[read_text(key, *n.kids[i])] = read_text(key, *n.kids[i + 1]);
  return out;
}

enum class Field {
  id, title, created_at, updated_at, pinned, archived, tags, folder, encrypted, auto_encrypted,
  agent_ns, memory_type, ttl_hours, custom_meta, written_by_client, written_by_name,
  memory_kind, valid_from, valid_until, superseded_by, verified_on, reviewed, count
};

constexpr std::array<std::string_view, static_cast<std::size_t>(Field::count)> kFieldNames = {
    "id", "title", "created_at", "updated_at", "pinned", "archived", "tags", "folder",
    "encrypted", "auto_encrypted", "agent_ns", "memory_type", "ttl_hours", "custom_meta",
    "written_by_client", "written_by_name", "memory_kind", "valid_from", "valid_until",
    "superseded_by", "verified_on", "reviewed"};

PageMeta read_meta(const NodePtr& root, MetaRecord record) {
  static const YNode kEmptyMap{YNode::Kind::Map, {}, false, YAML::Mark::null_mark(), {}, 1};
  const YNode& map = root ? *root : kEmptyMap;
  if (map.kind != YNode::Kind::Map) {
    throw ReadError{
        at(fmt::format("invalid type: {}, expected struct PageMeta", frontmatter_describe(map)),
           map.mark)};
  }
  PageMeta m;
  std::array<bool, static_cast<std::size_t>(Field::count)> seen{};
  for (std::size_t i = 0; i + 1 < map.kids.size(); i += 2) {
    const YNode& k = *map.kids[i];
    const YNode& v = *map.kids[i + 1];
    if (k.kind != YNode::Kind::Scalar) continue;
    std::size_t idx = 0;
    while (idx < kFieldNames.size() && kFieldNames[idx] != k.text) ++idx;
    if (idx == kFieldNames.size()) continue;
    auto f = static_cast<Field>(idx);
    if (f == Field::auto_encrypted && record == MetaRecord::Core) continue;
    if (seen[idx]) throw ReadError{at(fmt::format("duplicate field `{}`", k.text), k.mark)};
    seen[idx] = true;
    std::string_view key = kFieldNames[idx];
    bool absent = is_plain_null(v);
    switch (f) {
      case Field::id: m.id = read_text(key, v); break;
      case Field::title: m.title = read_text(key, v); break;
      case Field::created_at: m.created_at = read_time(key, v); break;
      case Field::updated_at: m.updated_at = read_time(key, v); break;
      case Field::pinned: m.pinned = read_bool(key, v); break;
      case Field::archived: m.archived = read_bool(key, v); break;
      case Field::tags: m.tags = read_tags(key, v); break;
      case Field::folder: m.folder = read_text(key, v); break;
      case Field::encrypted: m.encrypted = read_bool(key, v); break;
      case Field::auto_encrypted: m.auto_encrypted = read_bool(key, v); break;
      case Field::agent_ns: if (!absent) m.agent_ns = read_text(key, v); break;
      case Field::memory_type: if (!absent) m.memory_type = read_text(key, v); break;
      case Field::ttl_hours: if (!absent) m.ttl_hours = read_u64(key, v); break;
      case Field::custom_meta: if (!absent) m.custom_meta = read_custom_meta(key, v); break;
      case Field::written_by_client: if (!absent) m.written_by_client = read_text(key, v); break;
      case Field::written_by_name: if (!absent) m.written_by_name = read_text(key, v); break;
      case Field::memory_kind: if (!absent) m.memory_kind = read_text(key, v); break;
      case Field::valid_from: if (!absent) m.valid_from = read_time(key, v); break;
      case Field::valid_until: if (!absent) m.valid_until = read_time(key, v); break;
      case Field::superseded_by: if (!absent) m.superseded_by = read_text(key, v); break;
      case Field::verified_on: if (!absent) m.verified_on = read_time(key, v); break;
      case Field::reviewed: if (!absent) m.reviewed = read_bool(key, v); break;
      case Field::count: break;
    }
  }
  for (Field f : {Field::id, Field::title, Field::created_at, Field::updated_at}) {
    if (!seen[static_cast<std::size_t>(f)])
      throw ReadError{at(fmt::format("missing field `{}`", kFieldNames[static_cast<std::size_t>(f)]),
                         map.mark)};
  }
  return m;
}

// The front matter is cut at the line feed of the closing "\n---", which in a page saved with
// CR LF line ends leaves the last line's CR behind. The YAML reader takes CR LF for a break but
// a lone CR for text, so that CR would end the last value ("false\r" is no boolean, "''\r" no
// complete scalar). It belongs to the break the cut took: dropped, the text reads as the same
// page with LF line ends does.
std::string_view without_cut_cr(std::string_view yaml) {
  if (!yaml.empty() && yaml.back() == '\r') yaml.remove_suffix(1);
  return yaml;
}

PageResult<PageMeta> read_yaml(std::string_view yaml, MetaRecord record, bool simple_form) {
  yaml = without_cut_cr(yaml);
  if (simple_form) {
    // A record that fails to read from this tree is read again by the YAML reader, whose
    // messages carry the line and column.
    if (NodePtr tree = read_simple_yaml(yaml)) {
      try {
        return read_meta(tree, record);
      } catch (const ReadError&) {
      }
    }
  }
  try {
    std::istringstream in{std::string(yaml)};
    YAML::Parser parser(in);
    TreeBuilder first(yaml);
    parser.HandleNextDocument(first);
    TreeBuilder second(yaml);
    if (parser.HandleNextDocument(second))
      return std::unexpected(PageError::yaml(
          "deserializing from YAML containing more than one document is not supported"));
    return read_meta(first.root(), record);
  } catch (const ReadError& e) {
    return std::unexpected(PageError::yaml(e.message));
  } catch (const YAML::Exception& e) {
    return std::unexpected(PageError::yaml(at(e.msg, e.mark)));
  } catch (const std::exception& e) {
    return std::unexpected(PageError::yaml(e.what()));
  }
}

// A scalar that YAML's core schema reads as a string: quoted or block, or plain and neither a
// null word, a boolean nor a number.
bool is_yaml_string(const YNode& n) {
  if (n.kind != YNode::Kind::Scalar) return false;
  if (!n.plain) return true;
  const std::string& t = n.text;
  if (is_plain_null(n)) return false;
  for (std::string_view w : {"true", "True", "TRUE", "false", "False", "FALSE", ".inf", ".Inf", ".INF",
                             "-.inf", "+.inf", "-.Inf", "+.Inf", ".nan", ".NaN", ".NAN"}) {
    if (t == w) return false;
  }
  std::string_view digits = t;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0o")) {
    base = digits[1] == 'x' ? 16 : 8;
    digits.remove_prefix(2);
    long long v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    return digits.empty() || ec != std::errc() || end != digits.data() + digits.size();
  }
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  return digits.empty() || ec != std::errc() || end != digits.data() + digits.size();
}

}  // namespace

std::optional<ImportHints> read_import_hints(std::string_view yaml) {
  yaml = without_cut_cr(yaml);
  NodePtr root;
  try {
    std::istringstream in{std::string(yaml)};
    YAML::Parser parser(in);
    TreeBuilder first(yaml);
    parser.HandleNextDocument(first);
    TreeBuilder second(yaml);
    if (parser.HandleNextDocument(second)) return std::nullopt;
    root = first.root();
  } catch (const std::exception&) {
    return std::nullopt;
  } catch (const ReadError&) {
    return std::nullopt;
  }
  if (!root || root->kind != YNode::Kind::Map) return std::nullopt;
  ImportHints out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i + 1 < root->kids.size(); i += 2) {
    const YNode& k = *root->kids[i];
    const YNode& v = *root->kids[i + 1];
    if (k.kind == YNode::Kind::Scalar || k.kind == YNode::Kind::Null) {
      if (!seen.insert(k.text).second) return std::nullopt;
    }
    if (k.kind != YNode::Kind::Scalar) continue;
    if (k.text == "title" && is_yaml_string(v) && !v.text.empty()) {
      out.title = v.text;
    } else if (k.text == "folder" && is_yaml_string(v) && !v.text.empty()) {
      out.folder = v.text;
    } else if (k.text == "tags" && v.kind == YNode::Kind::Seq) {
      out.tags.clear();
      for (const NodePtr& item : v.kids) {
        if (is_yaml_string(*item)) out.tags.push_back(item->text);
      }
    }
  }
  return out;
}

namespace {

// U+0000..U+0008, U+000B, U+000C, U+000E..U+001F, U+007F..U+009F (C1 as two UTF-8 bytes).
bool has_forbidden_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return true;
    if (b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// ---- lenient RFC 3339 ----

struct TimeCursor {
  std::string_view s;
  std::size_t i = 0;
  bool end() const { return i >= s.size(); }
  // Exactly n digits.
  const char* digits(std::size_t n, int& out) {
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (end()) return kTooShort;
      char c = s[i];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + (c - '0');
      ++i;
    }
    return nullptr;
  }
  const char* expect(char c) {
    if (end()) return kTooShort;
    if (s[i] != c) return kInvalid;
    ++i;
    return nullptr;
  }
};

}  // namespace

std::expected<UtcTime, std::string> parse_page_time(std::string_view text) {
  TimeCursor c{text};
  auto fail = [](const char* m) { return std::unexpected(std::string(m)); };
  bool negative = false;
  if (!c.end() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
    negative = c.s[c.i] == '-';
    ++c.i;
  }
  std::int64_t year = 0;
  std::size_t ydigits = 0;
  while (!c.end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
    if (++ydigits > 9) return fail(kOutOfRange);
    year = year * 10 + (c.s[c.i] - '0');
    ++c.i;
  }
  if (ydigits == 0) return fail(c.end() ? kTooShort : kInvalid);
  if (negative) year = -year;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (auto e = c.expect('-')) return fail(e);
  if (auto e = c.digits(2, month)) return fail(e);
  if (auto e = c.expect('-')) return fail(e);
  if (auto e = c.digits(2, day)) return fail(e);
  if (c.end()) return fail(kTooShort);
  if (c.s[c.i] != 'T' && c.s[c.i] != 't' && c.s[c.i] != ' ') return fail(kInvalid);
  ++c.i;
  if (auto e = c.digits(2, hour)) return fail(e);
  if (auto e = c.expect(':')) return fail(e);
  if (auto e = c.digits(2, minute)) return fail(e);
  if (auto e = c.expect(':')) return fail(e);
  if (auto e = c.digits(2, second)) return fail(e);
  std::uint32_t nanos = 0;
  if (!c.end() && c.s[c.i] == '.') {
    ++c.i;
    std::size_t n = 0;
    while (!c.end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.s[c.i] - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return fail(c.end() ? kTooShort : kInvalid);
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  while (!c.end() && c.s[c.i] == ' ') ++c.i;
  if (c.end()) return fail(kTooShort);
  std::int64_t offset = 0;
  char o = c.s[c.i];
  if (o == 'Z' || o == 'z') {
    ++c.i;
  } else if (o == 'U' || o == 'u') {
    if (c.s.size() - c.i < 3) return fail(kTooShort);
    auto lower = [](char ch) { return static_cast<char>(ch | 0x20); };
    if (lower(c.s[c.i + 1]) != 't' || lower(c.s[c.i + 2]) != 'c') return fail(kInvalid);
    c.i += 3;
  } else if (o == '+' || o == '-') {
    ++c.i;
    int oh = 0, om = 0;
    if (auto e = c.digits(2, oh)) return fail(e);
    if (!c.end() && c.s[c.i] == ':') ++c.i;
    if (auto e = c.digits(2, om)) return fail(e);
    if (oh > 23 || om > 59) return fail(kOutOfRange);
    offset = (oh * 3600 + om * 60) * (o == '-' ? -1 : 1);
  } else {
    return fail(kInvalid);
  }
  if (!trim_start_unicode(c.s.substr(c.i)).empty()) return fail(kTooLong);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return fail(kOutOfRange);
  if (year < -262143 || year > 262143) return fail(kOutOfRange);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > max_day) return fail(kImpossible);
  std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return UtcTime{secs, nanos};
}

PageResult<SplitPage> split_frontmatter(std::string_view text, MetaRecord record) {
  return split_frontmatter_with(text, record, true);
}

PageResult<SplitPage> split_frontmatter_with(std::string_view text, MetaRecord record,
                                             bool simple_form) {
  // Editors that save UTF-8 with a byte-order mark put it before the opening "---"; it says
  // nothing about the page, so it reads as absent.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  std::string_view rest = trim_start_unicode(text);
  if (rest.size() < 3 || rest.substr(0, 3) != "---")
    return std::unexpected(PageError::invalid_frontmatter("missing opening ---"));
  rest.remove_prefix(3);
  std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos)
    return std::unexpected(PageError::invalid_frontmatter("missing closing ---"));
  std::string_view yaml = rest.substr(0, close);
  if (!yaml.empty()) {
    if (yaml.size() > kMaxFrontmatterBytes)
      return std::unexpected(PageError::invalid_frontmatter(fmt::format(
          "frontmatter too large ({} bytes, max {})", yaml.size(), kMaxFrontmatterBytes)));
    if (has_forbidden_control(yaml))
      return std::unexpected(
          PageError::invalid_frontmatter("frontmatter contains invalid control characters"));
  }
  std::string_view body = rest.substr(close + 4);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  auto meta = read_yaml(yaml, record, simple_form);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return SplitPage{std::move(*meta), std::string(body)};
}

}  // namespace sorvel::core
