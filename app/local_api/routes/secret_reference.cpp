#include "app/local_api/routes/secret_reference.h"

namespace sorvel {

std::string percent_encode_path(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string build_secret_reference(std::string_view page_path,
                                   const std::optional<std::string>& label,
                                   std::string_view field) {
  std::string out = "sorvel://secret/" + percent_encode_path(page_path);
  if (label) out += "?block=" + percent_encode_path(*label);
  out += "#" + percent_encode_path(field);
  return out;
}

}  // namespace sorvel
