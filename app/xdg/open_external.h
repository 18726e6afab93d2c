#pragma once
// The desktop's default program for an address (a web page in the user's browser), as the
// desktop's MIME and URL-scheme associations name it.

#include <expected>
#include <string>

namespace sorvel::shell {

// Opens the address in that program; the desktop's error text when it cannot.
std::expected<void, std::string> open_in_default_program(const std::string& url);

}  // namespace sorvel::shell
