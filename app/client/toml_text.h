#pragma once
// Reading a TOML document with a one-line message on failure. toml++ is heavy: include this only
// where TOML is read.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace sorvel::cli {

struct TomlParseFailure {
  std::string description;  // the reader's own words
  std::uint32_t line = 0, column = 0;
  // The description followed by " at line {} column {}".
  std::string message() const;
};

std::expected<toml::table, TomlParseFailure> parse_toml_document(std::string_view text);
// parse_toml_document with the failure as its message.
std::expected<toml::table, std::string> parse_toml_text(std::string_view text);

}  // namespace sorvel::cli
