#pragma once
// The compiled-in record the desktop application starts from: identity, main window, content
// security policy, updater settings, package information, window icon, the embedded interface
// and the grants of the window-shell services. Built once before the event loop, read-only after.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/embedded_assets.h"
#include "app/context/grants.h"

namespace sorvel::context {

// The application's reverse-domain identifier; it names its per-user folders.
inline constexpr std::string_view kAppIdentifier = "net.sorvel.vault";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Sorvel";
  std::string page = "index.html";
  int width = 1200, height = 800;          // initial inner size, logical pixels
  int min_width = 800, min_height = 600;   // no maximum
  bool visible = true, focused = true, resizable = true, decorated = true;
  bool maximized = false, fullscreen = false, always_on_top = false;
  bool zoom_hotkeys = false, incognito = false, drag_drop = true;
};

struct CspDirective {
  std::string name;
  std::string sources;
};

// The hosted web application: update endpoint host, hosted account, sync and share services.
// The one place its address is written; everything else (the interface too) takes it from here.
inline constexpr std::string_view kWebAppOrigin = "https://app.sorvel.net";

struct AppConfig {
  std::string product_name = "Sorvel";
  std::string version = "4.2.0";
  std::string identifier;       // reverse-domain name; names the app's XDG folders
  std::string web_app_origin;   // update endpoint host, hosted account and sync service
  std::string main_site_origin;
  WindowConfig window;
  std::vector<CspDirective> csp;
  std::vector<std::string> csp_keep_as_configured;  // directives the shell must not extend
  std::string updater_endpoint;  // with "{{target}}" and "{{arch}}"
  std::string updater_pubkey;    // Base64 of the two-line minisign public key text
  std::string scheme = "sorvel";  // the shell's own URL scheme of the embedded interface
  std::string host = "localhost";
  std::string ipc_origin = "http://ipc.localhost";
};

struct PackageInfo {
  std::string name = "Sorvel";
  std::string version = "4.2.0";
  std::string authors;
  std::string description = "Cross-platform personal notes vault with encrypted secret storage";
  std::string package_name = "sorvel";
};

struct WindowIcon {
  int width = 32, height = 32;
  std::span<const std::uint8_t> rgba;  // 8-bit RGBA rows from the top
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon;
  EmbeddedAssets assets;
  Grants grants;

  // The origin of the embedded interface ("sorvel://localhost") and its entry URL.
  std::string origin() const { return config.scheme + "://" + config.host; }
  std::string entry_url() const { return origin() + "/" + config.window.page; }
};

// `web_app_origin` names the hosted web application (the compiled-in one unless a test of the
// whole program points at a stand-in; see web_app_origin.h): the policy's connect-src, the
// updater endpoint and the address the window shell hands the interface follow it.
AppContext build_generated_context(const EmbeddedAssets& assets, std::string_view web_app_origin = kWebAppOrigin);

// The Content-Security-Policy header of an HTML page: the configured directives joined by "; ",
// with the global script hashes and the page's own hashes added to "script-src".
std::string csp_header(const AppContext& ctx, std::string_view page_path);

}  // namespace sorvel::context
