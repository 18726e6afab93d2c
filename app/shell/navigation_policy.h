#pragma once
// Where the main view may go. It shows the application's own page only: a navigation to any
// other origin is refused, and a link the user followed opens in the system's browser instead
// when the opener's scope allows that address. Frames of the own page may be blank or srcdoc.

#include <string_view>

namespace sorvel::context {
struct Grants;
}

namespace sorvel::shell {

enum class Navigation { Load, Refuse, OpenOutside };

// True for the origin itself and every address below it.
bool is_own_url(std::string_view own_origin, std::string_view url);

// `new_window`: the page asked for a new window; `followed_link`: a link was clicked, or a new
// window was asked for with a user gesture.
Navigation decide_navigation(std::string_view own_origin, std::string_view target, bool new_window,
                             bool followed_link, const context::Grants& grants);

}  // namespace sorvel::shell
