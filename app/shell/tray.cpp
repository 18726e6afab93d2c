/*
 * Writes the window's icon to disk as a PNG and builds a tray icon with a menu through an
 * indicator library opened at run time. The two public functions do not call each other: the path
 * that write_tray_icon returns can be passed to create_tray as its icon, so the file has to be
 * written first. Activating a menu entry leads through on_item_activate to the caller's callback
 * with that entry's id. Failures come back as text, while a library that cannot be loaded is a
 * plain false.
 */
#include "app/shell/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "core/util/log.h"
#include "core/vault/atomic_write.h"

namespace sorvel::shell {
namespace {

constexpr std::string_view kTrayLog = "sorvel_lib::shell";

// The few functions of the indicator library we call; its development headers are not needed.
using AppIndicator = struct _AppIndicator;
using IndicatorNew = AppIndicator* (*)(const gchar* id, const gchar* icon_name, int category);
using IndicatorSetStatus = void (*)(AppIndicator*, int status);
using IndicatorSetMenu = void (*)(AppIndicator*, GtkMenu*);
using IndicatorSetTitle = void (*)(AppIndicator*, const gchar*);
// Both constants mirror enum values of the indicator library, whose headers are not included here.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// Shared by the entries of one menu and never freed, because their signal handlers keep pointing
// at it.
struct TrayState {
  std::function<void(const std::string&)> on_event;
  std::vector<std::string> ids;
};

// The pair carries an index and not a pointer to the id, since ids may still reallocate while
// later entries are being added. on_event has to hold a function, as it is called without a check.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<std::pair<TrayState*, std::size_t>*>(data);
  entry->first->on_event(entry->first->ids[entry->second]);
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_tray_icon(
    const std::filesystem::path& runtime_dir, const std::string& app_id, int width, int height,
    std::span<const std::uint8_t> rgba) {
  // Widening width first makes the product a size_t calculation. A 3 by 2 icon needs exactly 24
  // bytes; a shorter buffer would be read past its end below.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::unexpected(std::string("the window's icon has no image"));
  const std::filesystem::path dir = runtime_dir / app_id;
  // Creates one level only, so runtime_dir must exist. EEXIST is normal from the second start on,
  // and the checks below then decide whether the entry can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  // Another user's folder, or a link to one, would let them swap the image under us.
  struct stat st {};
  // lstat does not follow links, so a link to a folder fails S_ISDIR here, where stat would report
  // the folder behind it.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return std::unexpected(fmt::format("{} is not a folder of this user's own", dir.string()));
  // An existing folder with mode 0755 gives 0055 under this mask and is tightened to 0700; one
  // that is already 0700 is left alone.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot restrict {}: {}", dir.string(), std::strerror(errno)));
  // The pixbuf borrows the pixels without copying or freeing them, so rgba must stay valid until
  // the unref below. Rows are width * 4 bytes apart, with no padding.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                              width * 4, nullptr, nullptr);
  if (image == nullptr) return std::unexpected(std::string("cannot make the tray's image"));
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(image, &png, &size, "png", &error, nullptr);
  g_object_unref(image);
  if (!encoded) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected("cannot encode the tray's image: " + why);
  }
  const std::filesystem::path file = dir / "tray-icon.png";
  auto written = core::atomic_write(file, std::string_view(png, size));
  // The view handed to atomic_write points into this buffer, so it is freed after the write, on
  // success and failure alike.
  g_free(png);
  if (!written)
    return std::unexpected(fmt::format("cannot write {}: {}", file.string(), written.error().message));
  return file;
}

std::expected<bool, std::string> create_tray(const std::string& app_id, const std::string& icon,
                                             const std::string& tooltip,
                                             const std::vector<TrayItem>& items,
                                             std::function<void(const std::string&)> on_event) {
  // The handle is never closed: the function pointers and the indicator's own code are needed for
  // as long as the tray exists.
  void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    log::info(kTrayLog, "[shell] no tray icon: {}", dlerror());
    return false;
  }
  auto indicator_new = reinterpret_cast<IndicatorNew>(dlsym(lib, "app_indicator_new"));
  auto set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(lib, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(lib, "app_indicator_set_menu"));
  auto set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(lib, "app_indicator_set_title"));
  if (!indicator_new || !set_status || !set_menu || !set_title) {
    return std::unexpected(std::string("the tray library lacks app_indicator_new or its setters"));
  }
  // The tray lives as long as the process; so do these.
  auto* state = new TrayState{std::move(on_event), {}};
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return std::unexpected(std::string("cannot create the tray menu"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(items[i].text.c_str());
    if (item == nullptr) return std::unexpected("cannot create the tray menu entry " + items[i].id);
    // Pushed in step with i, so that ids[i] is the id of entry i when its handler looks it up.
    state->ids.push_back(items[i].id);
    gtk_widget_set_sensitive(item, items[i].enabled);
    auto* entry = new std::pair<TrayState*, std::size_t>(state, i);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  AppIndicator* indicator = indicator_new(app_id.c_str(), icon.c_str(), kCategoryApplicationStatus);
  if (indicator == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
  set_title(indicator, tooltip.c_str());
  set_menu(indicator, GTK_MENU(menu));
  // A new indicator starts out passive, that is hidden; activating it last means it appears with
  // its title and menu already set.
  set_status(indicator, kStatusActive);
  return true;
}

}  // namespace sorvel::shell
