#pragma once
// A small XML pull reader for import files. It never expands or loads entities: the five
// predefined ones and numeric references are decoded, any other named reference stays in the
// text as written, and the document type declaration (with any internal subset) is skipped
// unread. Comments, processing instructions and the XML declaration are skipped; attributes
// are read over and dropped; an end tag must close the element open; a leading UTF-8
// byte-order mark is skipped. Text is reported untrimmed.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

struct XmlEvent {
  enum class Kind { Start, Empty, End, Text, CData };
  Kind kind = Kind::Text;
  std::string_view name;  // element name (Start, Empty, End)
  std::string text;       // decoded text (Text) or raw content (CData)
};

class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view text);
  // True with the next event, false at the end of a well-formed document, or the error text.
  std::expected<bool, std::string> next(XmlEvent& out);

 private:
  std::string error(std::string_view what) const;
  // True with an event, false for markup that was skipped.
  std::expected<bool, std::string> markup(XmlEvent& out);
  std::expected<void, std::string> skip_doctype();
  std::expected<std::string_view, std::string> read_name();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool seen_root_ = false;
};

// Decodes the references of a text: predefined entities, numeric references (0, surrogates
// and code points above U+10FFFF are errors), other named references kept verbatim.
std::expected<std::string, std::string> decode_xml_text(std::string_view raw);

}  // namespace sorvel
