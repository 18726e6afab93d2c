#pragma once
// Which window-shell service commands the user interface may call. The application's own
// commands are never looked up here; every service command ("plugin:<service>|<command>") is
// allowed only for the window labelled "main" and only from the pages of the embedded interface.

#include <string>
#include <string_view>
#include <vector>

namespace sorvel::context {

struct Grant {
  std::string command;          // "plugin:dialog|open"
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // empty: any webview of a matching window
  bool local_origin = true;     // only pages served from the embedded interface
};

struct Grants {
  std::vector<Grant> grants;
  std::vector<std::string> opener_allow;  // URL patterns; a trailing "*" stands for any rest
  std::vector<std::string> opener_deny;
};

Grants default_grants();

// Whether the service call may run: the command is granted to a window whose label matches,
// a webview that matches (or any), and a page of matching origin.
bool service_call_allowed(const Grants& g, std::string_view command, std::string_view window_label,
                          std::string_view webview_label, bool local_origin);

// The refusal text of a service call that no grant covers.
std::string refusal_message(std::string_view command);

// Whether the opener may open `url`: it matches an allow pattern and no deny pattern.
bool opener_url_allowed(const Grants& g, std::string_view url);

// Glob match with "*" (any run) and "?" (any one byte).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace sorvel::context
