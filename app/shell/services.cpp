// The shell's own services that the interface calls as "plugin:<service>|<command>".

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/shell/shell_impl.h"
#include "core/util/log.h"

namespace sorvel::shell {
namespace {

using nlohmann::json;
constexpr std::string_view kServicesLog = "sorvel_lib::shell";

// A missing key and a value of another type both give an empty string, so callers treat empty as
// not given.
std::string str_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An optional flag that was left out reads as false.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// What the response handler needs after file_dialog has returned: where to send the answer, and
// whether the page expects a list or one path.
struct DialogData {
  DialogData(ReplyPtr r, bool m) : reply(std::move(r)), multiple(m) {}
  ReplyPtr reply;
  bool multiple;
};

// Takes over the DialogData allocated in file_dialog and drops the reference to the dialog, so it
// must run once per dialog.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogData> d(static_cast<DialogData*>(data));
  // Stays null when the user cancels. After a choice the page gets an array if it asked for
  // multiple files, even for a single one, and otherwise a string.
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (d->multiple) {
      result = json::array();
      // The caller owns both the list and its strings. Each string is freed once the JSON holds a
      // copy, then the list itself.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        result.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    } else {
      char* name = gtk_file_chooser_get_filename(chooser);
      // The name is null when the choice has no local path, and the answer then stays null.
      if (name) result = name;
      g_free(name);
    }
  }
  d->reply->answer(value_answer(result));
  // The chooser belongs to the dialog, so the reference is given up after the names have been
  // read.
  g_object_unref(dialog);
}

// A filter's glob for an extension, in either case: "png" matches "a.png" and "A.PNG".
std::string any_case_glob(const std::string& ext) {
  std::string g = "*.";
  // The unsigned type matters: isalpha, tolower and toupper are undefined for negative values,
  // which the bytes of a UTF-8 letter can be as plain char.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      g += '[';
      g += static_cast<char>(std::tolower(c));
      g += static_cast<char>(std::toupper(c));
      // So "mp3" becomes "*.[mM][pP]3". Characters with a meaning in a glob get a backslash below
      // and match themselves.
      g += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      g += '\\';
      g += static_cast<char>(c);
    } else {
      g += static_cast<char>(c);
    }
  }
  return g;
}

// Shows the dialog and returns at once; the reply is answered from on_dialog_response when the
// user is done. Saving ignores "directory" and "multiple", as it yields one file.
void file_dialog(Shell::Impl& impl, bool save, const json& args, const ReplyPtr& reply) {
  bool directory = !save && bool_arg(args, "directory");
  bool multiple = !save && bool_arg(args, "multiple");
  std::string title = str_arg(args, "title");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The files these dialogs handle are the vault's own: recovery keys, exports, attachments. The
  // desktop's list of recently used files would show every later file dialog (any program's)
  // where they lie, so the shell's dialogs record none of them.
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
  // The parent may be null, because dialog commands are handled before the check that the main
  // window still exists.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), impl.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // A dialog opens where its default path points, else in the user's home folder (never in the
  // process's working folder).
  std::string def = str_arg(args, "defaultPath");
  // With an existing folder "/home/me/docs" the dialog opens there. "/home/me/key.txt" gives the
  // folder "/home/me" and the name "key.txt". A relative "sub/key.txt" keeps the home folder and
  // just the name "key.txt".
  std::filesystem::path folder = g_get_home_dir();
  std::string name;
  if (!def.empty()) {
    std::filesystem::path p(def);
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code ec;
    if (p.is_absolute() && std::filesystem::is_directory(p, ec)) folder = p;
    else if (p.is_absolute()) {
      folder = p.parent_path();
      name = p.filename().string();
    } else {
      name = p.filename().string();
    }
  }
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A suggested name applies to saving alone; when opening, the file part of the default path is
    // dropped.
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  if (auto f = args.find("filters"); f != args.end() && !directory) {
    for (const json& spec : *f) {
      GtkFileFilter* filter = gtk_file_filter_new();
      // Indexing a const object does not check that the key exists, so this relies on read_filters
      // having made sure of both keys and their types.
      gtk_file_filter_set_name(filter, spec["name"].get_ref<const std::string&>().c_str());
      for (const json& ext : spec["extensions"]) gtk_file_filter_add_pattern(filter, any_case_glob(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }
  // The data is on the heap because the response comes after this function has returned; the
  // handler frees it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogData(reply, multiple));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Runs when the clipboard's owner has delivered. `data` is the heap copy of the reply pointer made
// by the read_text command and is freed here. Null text, as when the clipboard holds an image, is
// answered as an empty string.
void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ReplyPtr> reply(static_cast<ReplyPtr*>(data));
  (*reply)->answer(value_answer(text ? json(text) : json("")));
}

void open_url(Shell::Impl& impl, const json& args, const ReplyPtr& reply) {
  std::string url = str_arg(args, "url");
  // The scope is checked before anything is launched, by the same function that decides on links
  // followed in the main view.
  if (!context::opener_url_allowed(impl.ctx.grants, url)) {
    return reply->answer(error_answer("Not allowed to open url " + url));
  }
  if (auto opened = impl.open_outside(url); !opened)
    return reply->answer(error_answer("Failed to open " + url + ": " + opened.error()));
  reply->answer(value_answer(nullptr));
}

// Asks the desktop's file manager over D-Bus to show the item, and opens the containing folder if
// that fails. Both D-Bus calls are synchronous, so the calling thread waits, for up to 5000 ms in
// the second one.
void reveal_item(const json& args, const ReplyPtr& reply) {
  std::string path = str_arg(args, "path");
  if (path.empty() || path[0] != '/') return reply->answer(error_answer("reveal needs an absolute path"));
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  bool ok = false;
  if (bus != nullptr) {
    // The "^as" format reads an array of strings up to a null pointer, hence the closing nullptr.
    const gchar* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (r) {
      g_variant_unref(r);
      ok = true;
    }
    g_object_unref(bus);
  }
  // At most one of the two calls has set this error, since the second runs only with a bus. It is
  // dropped because the fallback reports its own.
  if (err) g_error_free(err);
  if (!ok) {
    // Without a file manager service, opening the folder is the next best thing.
    char* dir = g_path_get_dirname(path.c_str());
    GFile* d = g_file_new_for_path(dir);
    char* dir_uri = g_file_get_uri(d);
    GError* e2 = nullptr;
    ok = g_app_info_launch_default_for_uri(dir_uri, nullptr, &e2);
    // The message is copied before the error that owns it is freed.
    std::string msg = e2 ? e2->message : "";
    if (e2) g_error_free(e2);
    g_free(dir_uri);
    g_object_unref(d);
    g_free(dir);
    g_free(uri);
    return reply->answer(ok ? value_answer(nullptr) : error_answer("Failed to reveal " + path + ": " + msg));
  }
  g_free(uri);
  reply->answer(value_answer(nullptr));
}

json window_size(GtkWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  return {{"width", width}, {"height", height}};
}

}  // namespace

// `args` has passed check_service_args: every declared key holds a value of its kind.
void handle_service_call(Shell::Impl& impl, const std::string& command, const json& args, const ReplyPtr& reply) {
  std::string_view cmd = command;
  // The command must start with "plugin:", as remove_prefix does not check. "plugin:window|title"
  // becomes "window|title", a view into `command`.
  cmd.remove_prefix(std::string_view("plugin:").size());
  const context::AppConfig& c = impl.ctx.config;
  GtkWindow* w = impl.window;

  if (cmd == "app|name") return reply->answer(value_answer(c.product_name));
  if (cmd == "app|version") return reply->answer(value_answer(c.version));
  if (cmd == "app|identifier") return reply->answer(value_answer(c.identifier));
  if (cmd == "app|shell_version") return reply->answer(value_answer(c.version));
  if (cmd == "app|supports_multiple_windows") return reply->answer(value_answer(false));
  // True means the updater has taken the call, so nothing below may answer it again.
  if (handle_updater_call(impl, cmd, args, reply)) return;
  // Listeners live in the bridge script; the core emits every event to the page.
  if (cmd == "event|listen" || cmd == "event|unlisten") return reply->answer(value_answer(nullptr));

  if (cmd == "dialog|open") return file_dialog(impl, false, args, reply);
  if (cmd == "dialog|save") return file_dialog(impl, true, args, reply);
  if (cmd == "dialog|message") {
    std::string text = str_arg(args, "message");
    // The message goes in as an argument of "%s"; used as the format itself, a percent sign in it
    // would be read as a conversion.
    GtkWidget* d = gtk_message_dialog_new(w, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    // Runs a nested main loop until the dialog is dismissed, so the page is answered after that,
    // and other events are handled meanwhile.
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return reply->answer(value_answer(nullptr));
  }
  if (cmd == "clipboard|read_text") {
    // The text arrives later, so the callback gets its own heap copy of the reply pointer and
    // frees it.
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, new ReplyPtr(reply));
    return;
  }
  if (cmd == "clipboard|write_text") {
    std::string text = str_arg(args, "text");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    return reply->answer(value_answer(nullptr));
  }
  if (cmd == "opener|open_url") return open_url(impl, args, reply);
  if (cmd == "opener|reveal_item_in_dir") return reveal_item(args, reply);
  if (cmd == "process|exit") {
    // A code that was absent or null has been left out by the argument check and becomes 0 here.
    int code = args.value("code", 0);
    reply->answer(value_answer(nullptr));
    return impl.self->quit(code);
  }
  if (cmd == "process|restart") {
    // Set before quit, so that the flag is already in place when the shutdown begins.
    impl.restart_requested = true;
    reply->answer(value_answer(nullptr));
    return impl.self->quit(0);
  }

  // The commands above work without a window; those below use `w`. Once the window is gone an
  // unknown command gets this answer too.
  if (w == nullptr) return reply->answer(error_answer("the main window is gone"));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  // A window that is not yet realized has no GdkWindow; its state is then 0, which reads as
  // neither minimized nor fullscreen.
  GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  if (cmd == "window|is_maximized") return reply->answer(value_answer(gtk_window_is_maximized(w) != FALSE));
  // The comparison turns the masked bit into a bool, so the page gets true or false and not a
  // number.
  if (cmd == "window|is_minimized") return reply->answer(value_answer((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
  if (cmd == "window|is_fullscreen") return reply->answer(value_answer((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
  if (cmd == "window|is_visible") return reply->answer(value_answer(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE));
  if (cmd == "window|is_focused") return reply->answer(value_answer(gtk_window_is_active(w) != FALSE));
  if (cmd == "window|is_resizable") return reply->answer(value_answer(gtk_window_get_resizable(w) != FALSE));
  // GTK returns null when no title was set, and a null pointer must not be turned into a JSON
  // string.
  if (cmd == "window|title") return reply->answer(value_answer(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (cmd == "window|scale_factor") return reply->answer(value_answer(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
  if (cmd == "window|inner_size" || cmd == "window|outer_size") return reply->answer(value_answer(window_size(w)));
  if (cmd == "window|outer_position" || cmd == "window|inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return reply->answer(value_answer(json{{"x", x}, {"y", y}}));
  }
  if (cmd == "window|maximize") { gtk_window_maximize(w); return reply->answer(value_answer(nullptr)); }
  if (cmd == "window|unmaximize") { gtk_window_unmaximize(w); return reply->answer(value_answer(nullptr)); }
  if (cmd == "window|toggle_maximize" || cmd == "window|internal_toggle_maximize") {
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
    return reply->answer(value_answer(nullptr));
  }
  if (cmd == "window|minimize") { gtk_window_iconify(w); return reply->answer(value_answer(nullptr)); }
  if (cmd == "window|set_fullscreen") {
    bool_arg(args, "fullscreen") ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
    return reply->answer(value_answer(nullptr));
  }
  if (cmd == "window|set_size") {
    // at() throws on a missing key; the argument check has made sure that both are there and fit
    // u32.
    std::uint32_t width = args.at("width"), height = args.at("height");
    if (width == 0 || height == 0) return reply->answer(error_answer("set_size needs a positive width and height"));
    // GTK takes signed sizes, so 4000000000 is cut to 2147483647 before the cast, which would
    // otherwise make it negative.
    gtk_window_resize(w, static_cast<gint>(std::min<std::uint32_t>(width, G_MAXINT)),
                      static_cast<gint>(std::min<std::uint32_t>(height, G_MAXINT)));
    return reply->answer(value_answer(nullptr));
  }
  if (cmd == "window|set_position") {
    gtk_window_move(w, args.at("x").get<int>(), args.at("y").get<int>());
    return reply->answer(value_answer(nullptr));
  }
  if (cmd == "window|close" || cmd == "window|destroy") {
    // Answered first, because destroying the window takes its child widgets with it. Both commands
    // close without a delete-event, so a handler for that signal is not asked.
    reply->answer(value_answer(nullptr));
    gtk_widget_destroy(GTK_WIDGET(w));
    return;
  }
  // Reached by names that no branch knows; check_service_args lets those through with an empty
  // object.
  log::debug(kServicesLog, "[shell] service command not available: {}", command);
  reply->answer(error_answer("Command " + command + " is not available in this build"));
}

}  // namespace sorvel::shell
