#include "app/shell/drop_notice.h"

#include <glib.h>

namespace sorvel::shell {

nlohmann::json drop_notice(std::span<const std::string> uris, int x, int y) {
  nlohmann::json paths = nlohmann::json::array();
  for (const std::string& uri : uris) {
    // A file URI naming another host is not a local file, so it is not a path here.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    bool local = path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0);
    if (local && g_utf8_validate(path, -1, nullptr)) paths.push_back(std::string(path));
    g_free(path);
    g_free(host);
  }
  return {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
}

}  // namespace sorvel::shell
