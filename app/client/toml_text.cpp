/*
 * Turns the parser's exception into an error value, so callers get one line with the position
 * instead of a throw.
 */
#include "app/client/toml_text.h"

#include <sstream>

namespace sorvel::cli {

std::expected<toml::table, std::string> parse_toml_text(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " at line " << e.source().begin.line << " column " << e.source().begin.column;
    return std::unexpected(msg.str());
  }
}

}  // namespace sorvel::cli
