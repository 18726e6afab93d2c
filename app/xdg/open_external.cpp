#include "app/xdg/open_external.h"

// Opening an address outside the window needs the desktop's program registry (GIO) alone, not the
// window: the command line's sign-in flows use it too.
#include <gio/gio.h>

namespace sorvel::shell {

std::expected<void, std::string> open_in_default_program(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  return {};
}

}  // namespace sorvel::shell
