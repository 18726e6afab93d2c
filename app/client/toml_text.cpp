#include "app/client/toml_text.h"

namespace sorvel::cli {

std::string TomlParseFailure::message() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<toml::table, TomlParseFailure> parse_toml_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(TomlParseFailure{std::string(e.description()), e.source().begin.line,
                                            e.source().begin.column});
  }
}

std::expected<toml::table, std::string> parse_toml_text(std::string_view text) {
  auto doc = parse_toml_document(text);
  if (!doc) return std::unexpected(doc.error().message());
  return std::move(*doc);
}

}  // namespace sorvel::cli
