/*
 * Holds the fixed list of shell services the main window may use and decides whether a service
 * call or a URL to open is permitted. The table is turned once into a Grants record, and the two
 * checks only read that record, so they keep no state of their own. Both refuse by default: what
 * no entry matches is not allowed. Window and webview labels are compared as glob patterns, URLs
 * by a simpler prefix rule.
 */
#include "app/context/grants.h"

#include <algorithm>

namespace sorvel::context {
namespace {

// The service commands granted to the main window, grouped by service.
const char* const kGranted[][2] = {
    {"app", "name"}, {"app", "version"}, {"app", "identifier"}, {"app", "bundle_type"},
    {"app", "supports_multiple_windows"}, {"app", "shell_version"}, {"app", "register_listener"},
    {"app", "remove_listener"},
    {"clipboard", "read_text"}, {"clipboard", "write_text"},
    {"dialog", "message"}, {"dialog", "open"}, {"dialog", "save"},
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    {"image", "new"}, {"image", "from_bytes"}, {"image", "from_path"}, {"image", "rgba"},
    {"image", "size"},
    {"menu", "new"}, {"menu", "create_default"}, {"menu", "append"}, {"menu", "insert"},
    {"menu", "prepend"}, {"menu", "remove"}, {"menu", "remove_at"}, {"menu", "items"},
    {"menu", "get"}, {"menu", "popup"}, {"menu", "text"}, {"menu", "set_text"},
    {"menu", "set_icon"}, {"menu", "set_accelerator"}, {"menu", "is_enabled"},
    {"menu", "set_enabled"}, {"menu", "is_checked"}, {"menu", "set_checked"},
    {"menu", "set_as_app_menu"}, {"menu", "set_as_window_menu"}, {"menu", "set_as_help_menu"},
    {"menu", "set_as_windows_menu"},
    {"opener", "open_url"}, {"opener", "reveal_item_in_dir"},
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"},
    {"path", "join"}, {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    {"process", "exit"}, {"process", "restart"},
    {"resources", "close"},
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_menu"}, {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"}, {"tray", "set_title"}, {"tray", "set_tooltip"},
    {"tray", "set_visible"}, {"tray", "set_icon_with_as_template"},
    {"updater", "check"}, {"updater", "download"}, {"updater", "download_and_install"},
    {"updater", "install"},
    {"webview", "get_all_webviews"}, {"webview", "webview_position"}, {"webview", "webview_size"},
    {"webview", "toggle_devtools"},
    // The window service's queries and toggles ...
    {"window", "activity_name"}, {"window", "scene_identifier"}, {"window", "available_monitors"},
    {"window", "current_monitor"}, {"window", "primary_monitor"}, {"window", "monitor_from_point"},
    {"window", "cursor_position"}, {"window", "is_always_on_top"}, {"window", "is_closable"},
    {"window", "is_decorated"}, {"window", "is_enabled"}, {"window", "is_focused"},
    {"window", "is_fullscreen"}, {"window", "is_maximizable"}, {"window", "is_maximized"},
    {"window", "is_minimizable"}, {"window", "is_minimized"}, {"window", "is_resizable"},
    {"window", "is_visible"}, {"window", "inner_position"}, {"window", "outer_position"},
    {"window", "inner_size"}, {"window", "outer_size"}, {"window", "scale_factor"},
    {"window", "theme"}, {"window", "title"}, {"window", "toggle_maximize"},
    {"window", "internal_toggle_maximize"},
    // ... and the eight further commands.
    {"window", "close"}, {"window", "destroy"}, {"window", "maximize"}, {"window", "minimize"},
    {"window", "set_fullscreen"}, {"window", "set_position"}, {"window", "set_size"},
    {"window", "unmaximize"},
};

// A star counts only as the last character and turns the pattern into a prefix: "tel:*" accepts
// "tel:123". Anywhere else it is an ordinary character, and a pattern without a final star must
// equal the whole URL.
bool pattern_match(std::string_view pattern, std::string_view url) {
  if (!pattern.empty() && pattern.back() == '*') {
    return url.starts_with(pattern.substr(0, pattern.size() - 1));
  }
  return url == pattern;
}

}  // namespace

Grants default_grants() {
  Grants g;
  for (const auto& entry : kGranted) {
    // The pair {"app", "name"} becomes "plugin:app|name", the full name a call is compared with.
    // The empty webview list puts no limit on the webview, and the final true demands a local
    // origin.
    g.grants.push_back(Grant{std::string("plugin:") + entry[0] + "|" + entry[1], {"main"}, {}, true});
  }
  // The deny list stays empty here, so these four prefixes alone decide.
  g.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return g;
}

bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star takes nothing at first; its place and the text position are kept so that it can
      // grow later.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it.
      // With "ma*n" and "maiden" the star grows over i, d and e until n fits. Without a star to
      // fall back on, the match fails.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left at the end may stand for nothing, but any other leftover means the text was too
  // short: "main" does not match "mai".
  return pi == p.size();
}

bool service_call_allowed(const Grants& g, std::string_view command, std::string_view window_label,
                          std::string_view webview_label, bool local_origin) {
  for (const Grant& grant : g.grants) {
    // Commands are compared exactly, without patterns. A grant that fails a later condition does
    // not end the search, as another entry may name the same command.
    if (grant.command != command) continue;
    // The two lists treat empty differently: no window pattern means no window fits, while no
    // webview pattern means every webview does.
    bool window_ok = std::any_of(grant.windows.begin(), grant.windows.end(),
                                 [&](const std::string& p) { return glob_match(p, window_label); });
    bool webview_ok = grant.webviews.empty() ||
                      std::any_of(grant.webviews.begin(), grant.webviews.end(),
                                  [&](const std::string& p) { return glob_match(p, webview_label); });
    if (window_ok && webview_ok && (!grant.local_origin || local_origin)) return true;
  }
  return false;
}

std::string refusal_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool opener_url_allowed(const Grants& g, std::string_view url) {
  auto matches = [&](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return pattern_match(p, url); });
  };
  // Deny wins over allow, and a URL in neither list is refused, for example one that starts with
  // "file:" under the default grants.
  return matches(g.opener_allow) && !matches(g.opener_deny);
}

}  // namespace sorvel::context
