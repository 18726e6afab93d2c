#pragma once
// What the page hears when files are dropped on the window: the local paths and where the
// drop happened, in logical pixels of the webview.

#include <nlohmann/json.hpp>

#include <span>
#include <string>

namespace sorvel::shell {

// {"paths": [...], "position": {"x": x, "y": y}}. Only local "file:" URIs become paths;
// anything else that was dropped (web links, other schemes) is left out.
nlohmann::json drop_notice(std::span<const std::string> uris, int x, int y);

}  // namespace sorvel::shell
