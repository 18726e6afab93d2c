#include "app/context/app_context.h"

#include <algorithm>
#include <array>

namespace sorvel::context {
namespace {

// The window icon: a gold ring on transparent ground, computed at compile time so the pixels
// sit in read-only data like the rest of the context.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      int dx = 2 * x - 31, dy = 2 * y - 31;
      int d2 = dx * dx + dy * dy;  // in half pixels
      std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
      bool ring = d2 <= 30 * 30 && d2 >= 18 * 18;
      bool core = d2 <= 10 * 10;
      if (ring || core) {
        px[i] = 0xf5;
        px[i + 1] = ring ? 0xc5 : 0x93;
        px[i + 2] = ring ? 0x42 : 0x0a;
        px[i + 3] = 0xff;
      }
    }
  }
  return px;
}
constexpr auto kIcon = make_icon();

constexpr std::string_view kIdentifier = kAppIdentifier;
constexpr std::string_view kMainSite = "https://sorvel.net";
// The release key's public half (minisign format, Ed25519). It is the default of the updater's
// key setting; the private half never enters the repository.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDMwNDU5NjY2RjExNTkyMQpSV1FoV1JGdlpsa0VB"
    "L2syT01TZmRnVkFTeWNHbW1kem56QnBlUUVRZ0xqTmtaNXprMEphbUlQawo=";

constexpr std::string_view kEmbedFrameSources =
    "https://youtube.com https://*.youtube.com https://youtube-nocookie.com "
    "https://*.youtube-nocookie.com https://vimeo.com https://*.vimeo.com https://open.spotify.com "
    "https://*.open.spotify.com https://codepen.io https://*.codepen.io https://codesandbox.io "
    "https://*.codesandbox.io https://stackblitz.com https://*.stackblitz.com "
    "https://www.google.com/maps/ https://gist.github.com https://*.gist.github.com";

}  // namespace

AppContext build_generated_context(const EmbeddedAssets& assets, std::string_view web_app_origin) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.identifier = kIdentifier;
  c.web_app_origin = std::string(web_app_origin);
  c.main_site_origin = kMainSite;
  c.csp = {
      {"default-src", "'self'"},
      {"script-src", "'self' 'unsafe-inline' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data:"},
      {"font-src", "'self' data:"},
      {"connect-src", "'self' ipc: " + c.ipc_origin + " " + c.web_app_origin + " " + c.main_site_origin},
      // The preview's own worker; without it workers would fall under child-src, the frames' list.
      {"worker-src", "'self'"},
      // The embed services of the preview; their frames are sandboxed without same-origin.
      {"frame-src", std::string(kEmbedFrameSources)},
      {"child-src", std::string(kEmbedFrameSources)},
  };
  c.csp_keep_as_configured = {"style-src"};
  c.updater_endpoint = c.web_app_origin + "/api/v1/updates/{{target}}/{{arch}}";
  c.updater_pubkey = kUpdaterPubkey;
  ctx.package.authors = "Sorvel";
  ctx.icon.rgba = std::span<const std::uint8_t>(kIcon.data(), kIcon.size());
  ctx.grants = default_grants();
  ctx.assets = assets;
  return ctx;
}

std::string csp_header(const AppContext& ctx, std::string_view page_path) {
  std::string out;
  for (const CspDirective& d : ctx.config.csp) {
    std::string sources = d.sources;
    const auto& keep = ctx.config.csp_keep_as_configured;
    if (d.name == "script-src" && std::find(keep.begin(), keep.end(), d.name) == keep.end()) {
      for (std::string_view h : ctx.assets.global_script_hashes) {
        sources += ' ';
        sources += h;
      }
      for (const PageHash& ph : ctx.assets.page_hashes) {
        if (ph.page == page_path) {
          sources += ' ';
          sources += ph.hash;
        }
      }
    }
    if (!out.empty()) out += "; ";
    out += d.name + " " + sources;
  }
  return out;
}

}  // namespace sorvel::context
