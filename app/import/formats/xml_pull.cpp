#include "app/import/formats/xml_pull.h"

#include <charconv>

#include <fmt/core.h>

#include "core/util/utf8.h"

namespace sorvel {

namespace {

bool is_name_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == ':' || c == '-' || c == '.';
}
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<std::string, std::string> decode_xml_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) {
      out.append(raw.substr(amp));
      break;
    }
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    i = semi + 1;
    if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "amp") out += '&';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.starts_with('#')) {
      std::string_view digits = ref.substr(1);
      int base = 10;
      if (digits.starts_with('x')) {
        digits.remove_prefix(1);
        base = 16;
      }
      std::uint64_t code = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 ||
          (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return std::unexpected(fmt::format("invalid character reference &{};", ref));
      }
      core::append_utf8(out, static_cast<char32_t>(code));
    } else {
      out.append(raw.substr(amp, semi - amp + 1));
    }
  }
  return out;
}

XmlPullReader::XmlPullReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::string XmlPullReader::error(std::string_view what) const {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format("{}:{} {}", line, col, what);
}

std::expected<std::string_view, std::string> XmlPullReader::read_name() {
  std::size_t b = pos_;
  while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
  if (pos_ == b) return std::unexpected(error("expected a name"));
  return text_.substr(b, pos_ - b);
}

std::expected<void, std::string> XmlPullReader::skip_doctype() {
  // Inside "<!DOCTYPE": quoted literals and the bracketed internal subset may hold ">".
  int depth = 0;
  while (pos_ < text_.size()) {
    char c = text_[pos_++];
    if (c == '"' || c == '\'') {
      std::size_t close = text_.find(c, pos_);
      if (close == std::string_view::npos) break;
      pos_ = close + 1;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return {};
    }
  }
  return std::unexpected(error("unterminated document type declaration"));
}

std::expected<bool, std::string> XmlPullReader::markup(XmlEvent& out) {
  std::string_view rest = text_.substr(pos_);
  auto skip_to = [&](std::string_view end, std::string_view what) -> std::expected<void, std::string> {
    std::size_t e = text_.find(end, pos_);
    if (e == std::string_view::npos) return std::unexpected(error(fmt::format("unterminated {}", what)));
    pos_ = e + end.size();
    return {};
  };
  if (rest.starts_with("<?")) {
    if (auto s = skip_to("?>", "processing instruction"); !s) return std::unexpected(s.error());
    return false;
  }
  if (rest.starts_with("<!--")) {
    if (auto s = skip_to("-->", "comment"); !s) return std::unexpected(s.error());
    return false;
  }
  if (rest.starts_with("<![CDATA[")) {
    if (open_.empty()) return std::unexpected(error("character data outside the root element"));
    std::size_t b = pos_ + 9;
    std::size_t e = text_.find("]]>", b);
    if (e == std::string_view::npos) return std::unexpected(error("unterminated CDATA section"));
    out.kind = XmlEvent::Kind::CData;
    out.text.assign(text_.substr(b, e - b));
    pos_ = e + 3;
    return true;
  }
  if (rest.starts_with("<!DOCTYPE")) {
    if (seen_root_) return std::unexpected(error("document type declaration after the root"));
    pos_ += 9;
    if (auto s = skip_doctype(); !s) return std::unexpected(s.error());
    return false;
  }
  if (rest.starts_with("</")) {
    pos_ += 2;
    auto name = read_name();
    if (!name) return std::unexpected(name.error());
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '>') return std::unexpected(error("malformed end tag"));
    ++pos_;
    if (open_.empty() || open_.back() != *name) {
      return std::unexpected(error(fmt::format("unexpected closing tag </{}>, expected </{}>", *name,
                                               open_.empty() ? std::string_view("") : open_.back())));
    }
    open_.pop_back();
    out.kind = XmlEvent::Kind::End;
    out.name = *name;
    return true;
  }
  ++pos_;
  auto name = read_name();
  if (!name) return std::unexpected(name.error());
  if (open_.empty() && seen_root_) return std::unexpected(error("a second root element"));
  // Attributes are read over: names, "=", and quoted values that may hold ">".
  for (;;) {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("unterminated start tag"));
    char c = text_[pos_];
    if (c == '>' || (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>')) break;
    auto attr = read_name();
    if (!attr) return std::unexpected(attr.error());
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '=') return std::unexpected(error("expected '=' after an attribute name"));
    ++pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return std::unexpected(error("expected a quoted attribute value"));
    }
    std::size_t close = text_.find(text_[pos_], pos_ + 1);
    if (close == std::string_view::npos) return std::unexpected(error("unterminated attribute value"));
    if (auto v = decode_xml_text(text_.substr(pos_ + 1, close - pos_ - 1)); !v) {
      return std::unexpected(error(v.error()));
    }
    pos_ = close + 1;
  }
  seen_root_ = true;
  out.name = *name;
  if (text_[pos_] == '/') {
    pos_ += 2;
    out.kind = XmlEvent::Kind::Empty;
    return true;
  }
  ++pos_;
  open_.push_back(*name);
  out.kind = XmlEvent::Kind::Start;
  return true;
}

std::expected<bool, std::string> XmlPullReader::next(XmlEvent& out) {
  for (;;) {
    out.text.clear();
    out.name = {};
    if (pos_ >= text_.size()) {
      if (!open_.empty()) {
        return std::unexpected(error(fmt::format("unexpected end of document inside <{}>", open_.back())));
      }
      if (!seen_root_) return std::unexpected(error("no root element"));
      return false;
    }
    if (text_[pos_] == '<') {
      auto r = markup(out);
      if (!r) return r;
      if (*r) return true;
      continue;  // skipped markup
    }
    std::size_t lt = text_.find('<', pos_);
    if (lt == std::string_view::npos) lt = text_.size();
    std::string_view raw = text_.substr(pos_, lt - pos_);
    if (open_.empty()) {
      if (raw.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        return std::unexpected(error("text outside the root element"));
      }
      pos_ = lt;
      continue;
    }
    auto decoded = decode_xml_text(raw);
    if (!decoded) return std::unexpected(error(decoded.error()));
    pos_ = lt;
    out.kind = XmlEvent::Kind::Text;
    out.text = std::move(*decoded);
    return true;
  }
}

}  // namespace sorvel
