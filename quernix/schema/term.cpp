/*
 * Builds, reads and prints terms: a five-byte header of field id and type code, then the value
 * bytes. The numeric factories first map a value to an unsigned 64-bit image and append it
 * big-endian, so comparing bytes compares values. JSON terms grow in place instead: JsonTermWriter
 * writes a path into the caller's buffer and closes it with a type code, and the value is appended
 * after that. Term::debug() goes the other way, choosing the inverse mapping by type code.
 */
#include "quernix/schema/term.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "quernix/common/byte_count.h"
#include "quernix/common/float_text.h"
#include "quernix/common/utf8.h"
#include "quernix/common/vint.h"

namespace quernix {

// type_index() is the position in kCodes, so the numbering of the field types and the order of
// these letters have to change together: index 3 gives 'f', Type::F64.
Type value_type(const FieldType& type) {
  static constexpr char kCodes[] = "suifodhbjp";
  return static_cast<Type>(kCodes[type.type_index()]);
}

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Str: return "Str";
    case Type::U64: return "U64";
    case Type::I64: return "I64";
    case Type::F64: return "F64";
    case Type::Bool: return "Bool";
    case Type::Date: return "Date";
    case Type::Facet: return "Facet";
    case Type::Bytes: return "Bytes";
    case Type::Json: return "Json";
    case Type::IpAddr: return "IpAddr";
  }
  return "Unknown";
}

Ipv6Addr ipv4_mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Ipv6Addr out{};
  out[10] = 0xFF;
  out[11] = 0xFF;
  out[12] = a;
  out[13] = b;
  out[14] = c;
  out[15] = d;
  return out;
}

// Flipping the sign bit puts negatives below non-negatives in unsigned order: -1 becomes
// 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000. The same flip undoes itself in u64_to_i64.
std::uint64_t i64_to_u64(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (1ull << 63); }
std::int64_t u64_to_i64(std::uint64_t v) { return static_cast<std::int64_t>(v ^ (1ull << 63)); }
// Non-negative doubles already sort by their bits and need only the top bit set to land above the
// negatives. Negative ones sort backwards, so all their bits are inverted: 1.0 (0x3FF0...) becomes
// 0xBFF0..., and -1.0 (0xBFF0...) becomes 0x400F....
std::uint64_t f64_to_u64(double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits & (1ull << 63)) ? ~bits : bits | (1ull << 63);
}
double u64_to_f64(std::uint64_t v) {
  return std::bit_cast<double>((v & (1ull << 63)) ? v & ~(1ull << 63) : ~v);
}

// Copies whole runs: run_start marks the first character not yet copied, and a separator or
// backslash flushes the run before it. For /a\/b the backslash flushes "a", the escaped slash
// opens the next run, and the result is the single segment "a/b". Only empty text or a missing
// leading slash is rejected.
std::expected<Facet, FacetParseError> Facet::from_text(std::string_view text) {
  if (text.empty() || text[0] != '/') return std::unexpected(FacetParseError{std::string(text)});
  std::string encoded;
  std::size_t run_start = 1;
  bool escaped = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (c == '/') {
      encoded.append(text.substr(run_start, i - run_start));
      encoded.push_back('\0');
      run_start = i + 1;
    } else if (c == '\\') {
      encoded.append(text.substr(run_start, i - run_start));
      run_start = i + 1;
      escaped = true;
    }
  }
  // After a final separator run_start equals text.size(), where substr gives an empty view, so "/"
  // encodes to nothing and "/a/" keeps its last zero byte.
  if (run_start <= text.size()) encoded.append(text.substr(run_start));
  return Facet(std::move(encoded));
}

std::string Facet::to_path_string() const {
  std::string out = "/";
  for (char c : encoded_) {
    if (c == '\0') {
      out.push_back('/');
    } else {
      // Without the escape, from_text would read a slash inside a segment as a separator and a
      // backslash as an escape.
      if (c == '/' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

Term Term::with_capacity(std::size_t value_capacity) {
  Term t;
  t.bytes_.reserve(kHeaderLen + value_capacity);
  return t;
}

Field Term::field() const {
  return (Field{bytes_[0]} << 24) | (Field{bytes_[1]} << 16) | (Field{bytes_[2]} << 8) |
         Field{bytes_[3]};
}

void Term::set_field_and_type(Field field, Type type) {
  if (bytes_.size() < kHeaderLen) bytes_.resize(kHeaderLen);
  bytes_[0] = static_cast<std::uint8_t>(field >> 24);
  bytes_[1] = static_cast<std::uint8_t>(field >> 16);
  bytes_[2] = static_cast<std::uint8_t>(field >> 8);
  bytes_[3] = static_cast<std::uint8_t>(field);
  bytes_[4] = static_cast<std::uint8_t>(type);
}

void Term::append_text(std::string_view s) {
  bytes_.insert(bytes_.end(), reinterpret_cast<const std::uint8_t*>(s.data()),
                reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

// Most significant byte first, since comparing two terms is decided by the earliest byte that
// differs.
void Term::append_u64_be(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

namespace {
Term fixed(Field field, Type type, std::uint64_t image) {
  Term t = Term::with_capacity(8);
  t.set_field_and_type(field, type);
  t.append_u64_be(image);
  return t;
}
}  // namespace

Term Term::from_field_text(Field field, std::string_view text) {
  Term t = Term::with_capacity(text.size());
  t.set_field_and_type(field, Type::Str);
  t.append_text(text);
  return t;
}
Term Term::from_field_u64(Field field, std::uint64_t v) { return fixed(field, Type::U64, v); }
Term Term::from_field_i64(Field field, std::int64_t v) { return fixed(field, Type::I64, i64_to_u64(v)); }
Term Term::from_field_f64(Field field, double v) { return fixed(field, Type::F64, f64_to_u64(v)); }
Term Term::from_field_bool(Field field, bool v) { return fixed(field, Type::Bool, v ? 1 : 0); }
// Cutting toward zero puts -0.5 s and 0.9 s both in second 0. Multiplying back cannot overflow,
// because the result is never larger in magnitude than v.nanos.
std::uint64_t date_term_u64(DateTime v) {
  std::int64_t seconds = v.nanos / 1'000'000'000;  // toward zero
  return i64_to_u64(seconds * 1'000'000'000);
}
Term Term::from_field_date(Field field, DateTime v) { return fixed(field, Type::Date, date_term_u64(v)); }
Term Term::from_facet(Field field, const Facet& facet) {
  Term t = Term::with_capacity(facet.encoded().size());
  t.set_field_and_type(field, Type::Facet);
  t.append_text(facet.encoded());
  return t;
}
Term Term::from_field_bytes(Field field, std::span<const std::uint8_t> bytes) {
  Term t = Term::with_capacity(bytes.size());
  t.set_field_and_type(field, Type::Bytes);
  t.append_bytes(bytes);
  return t;
}
Term Term::from_field_ip_addr(Field field, const Ipv6Addr& addr) {
  Term t = Term::with_capacity(16);
  t.set_field_and_type(field, Type::IpAddr);
  t.append_bytes(addr);
  return t;
}

// The writer keeps a reference to term, so term has to outlive it. The path stays open, ending in
// a separator, until close_path_and_set_type is called.
JsonTermWriter JsonTermWriter::from_field_and_json_path(Field field, std::string_view json_path,
                                                        bool expand_dots_enabled, Term& term) {
  if (!term.is_empty()) panic("assertion failed: self.is_empty()");
  term.set_field_and_type(field, Type::Json);
  JsonTermWriter writer(term, expand_dots_enabled);
  for (const auto& segment : split_json_path(json_path)) writer.push_path_segment(segment);
  return writer;
}

// path_stack_ holds the path length after each push, trailing separator included: "attributes" and
// then "color" make it 0, 11, 17.
void JsonTermWriter::push_path_segment(std::string_view segment) {
  auto& bytes = term_.bytes_mut();
  bytes.resize(Term::kHeaderLen + path_stack_.back());
  // The last kept byte may be the end marker of an earlier close and has to become a separator
  // again. Before the first push that byte is the header's type code, hence the size check.
  if (path_stack_.size() > 1) bytes.back() = kJsonPathSegmentSep;
  std::size_t start = bytes.size();
  term_.append_text(segment);
  if (expand_dots_) {
    for (std::size_t i = start; i < bytes.size(); ++i)
      if (bytes[i] == '.') bytes[i] = kJsonPathSegmentSep;
  }
  bytes.push_back(kJsonPathSegmentSep);
  path_stack_.push_back(bytes.size() - Term::kHeaderLen);
}

// May be repeated on the same path: the resize drops the old type and value, then the trailing
// separator becomes the end marker. At least one segment must have been pushed, or the header's
// type code would be overwritten.
void JsonTermWriter::close_path_and_set_type(Type type) {
  auto& bytes = term_.bytes_mut();
  bytes.resize(Term::kHeaderLen + path_stack_.back());
  bytes.back() = kJsonEndOfPath;
  bytes.push_back(static_cast<std::uint8_t>(type));
}

std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer, std::string_view text) {
  // The one step that writes to the buffer, so it runs only once a type is settled. The returned
  // term is a copy, and the writer can be closed again for another value.
  auto finish = [&](Type type, std::uint64_t image) {
    writer.close_path_and_set_type(type);
    writer.term().append_u64_be(image);
    return std::optional<Term>(writer.term());
  };
  // A date-time outside the 64-bit nanosecond range is not a date here, only text.
  if (auto date = parse_rfc3339(text)) {
    std::int64_t seconds = date->nanos / 1'000'000'000;
    return finish(Type::Date, i64_to_u64(seconds * 1'000'000'000));
  }
  // The order decides where several parsers would accept: "5" is I64, 18446744073709551615 exceeds
  // the signed range and falls to U64, and "1.5", which neither takes, becomes F64.
  if (auto i = parse_i64(text)) return finish(Type::I64, i64_to_u64(*i));
  if (auto u = parse_u64(text)) return finish(Type::U64, *u);
  if (auto f = parse_f64(text)) return finish(Type::F64, f64_to_u64(*f));
  if (text == "true" || text == "false") return finish(Type::Bool, text == "true" ? 1 : 0);
  return std::nullopt;
}

namespace {

std::uint64_t load_u64_be(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

std::string ipv6_text(std::span<const std::uint8_t> b) {
  std::uint16_t seg[8];
  for (int i = 0; i < 8; ++i) seg[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  auto hex = [](std::uint16_t v) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) {
      if (!out.empty() || (v >> shift) != 0 || shift == 0) out += digits[(v >> shift) & 15];
    }
    return out;
  };
  bool mapped = true;
  for (int i = 0; i < 5; ++i) mapped = mapped && seg[i] == 0;
  if (mapped && seg[5] == 0xFFFF) {
    return "::ffff:" + std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
           std::to_string(b[14]) + "." + std::to_string(b[15]);
  }
  // The longest run of zero segments (the first of equal ones) of two or more becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (seg[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && seg[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // With segments 1, six zeros and 2, i goes from 1 to 6 and the loop's ++i lands on 7. The
      // "::" already ends in a colon, so none is added before the 2.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += hex(seg[i]);
  }
  return out;
}

// Appends the type name first, then the value only if its bytes fit the type: a number of the
// wrong length or invalid UTF-8 leaves just the name.
void value_debug(char code, std::span<const std::uint8_t> v, std::string& out) {
  const bool eight = v.size() == 8;
  auto name = [&](std::string_view n) {
    out += "type=";
    out += n;
    out += ", ";
  };
  switch (code) {
    case 's':
      name("Str");
      if (is_valid_utf8(v)) out += debug_quote(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
      return;
    case 'u':
      name("U64");
      if (eight) out += std::to_string(load_u64_be(v));
      return;
    case 'i':
      name("I64");
      if (eight) out += std::to_string(u64_to_i64(load_u64_be(v)));
      return;
    case 'f':
      name("F64");
      if (eight) out += f64_debug_text(u64_to_f64(load_u64_be(v)));
      return;
    case 'o':
      name("Bool");
      if (eight) out += load_u64_be(v) != 0 ? "true" : "false";
      return;
    case 'd':
      name("Date");
      if (eight) out += datetime_debug_text(u64_to_i64(load_u64_be(v)));
      return;
    case 'h':
      name("Facet");
      out += "Facet(" +
             Facet::from_encoded(std::string(v.begin(), v.end())).to_path_string() + ")";
      return;
    case 'b': {
      name("Bytes");
      out += "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v[i]);
      }
      out += "]";
      return;
    }
    case 'j': {
      name("Json");
      const auto end = std::find(v.begin(), v.end(), std::uint8_t{0});
      if (end == v.end()) return;
      out += "path=";
      for (auto it = v.begin(); it != end; ++it) out += *it == 1 ? '.' : static_cast<char>(*it);
      out += ", ";
      auto rest = v.subspan(static_cast<std::size_t>(end - v.begin()) + 1);
      if (rest.empty()) return;
      // rest[0] is the type code that close_path_and_set_type wrote behind the end marker. The
      // nested call gets a shorter span, so the recursion ends.
      value_debug(static_cast<char>(rest[0]), rest.subspan(1), out);
      return;
    }
    case 'p':
      name("IpAddr");
      if (v.size() == 16) out += ipv6_text(v);
      return;
    default: panic("The term has an invalid type code");
  }
}

}  // namespace

std::string Term::debug() const {
  std::string out = "Term(field=" + std::to_string(field()) + ", ";
  value_debug(static_cast<char>(bytes_[4]), value_bytes(), out);
  out += ")";
  return out;
}

}  // namespace quernix
