#pragma once
// Reading a TOML document with a one-line message on failure. toml++ is heavy: include this only
// where TOML is read.

#include <expected>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace sorvel::cli {

// The document, or the reader's description followed by " at line {} column {}".
std::expected<toml::table, std::string> parse_toml_text(std::string_view text);

}  // namespace sorvel::cli
