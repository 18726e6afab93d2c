/*
 * Runs a GTK application whose single main window is a WebKit view, serving the page from a custom
 * URI scheme and carrying calls and events between page and native code. Shell::run starts the
 * GApplication; its activate signal leads to Impl::activate, which runs the setup hook and then
 * builds the window. Page calls arrive in Impl::on_message, pass the envelope check, and go to a
 * built-in service or the dispatch hook, with a Reply carrying the answer back. Events travel the
 * other way through emit_json, which calls _emit of the injected bridge. All of this shares the
 * Impl, whose window and view pointers turn null when the window is destroyed, so posted work
 * tests them before use.
 */
#include "app/shell/shell.h"

#include <libsoup/soup.h>

#include <array>

#include "app/commands/crypto.h"
#include "app/shell/assets.h"
#include "app/shell/drop_notice.h"
#include "app/shell/ipc_envelope.h"
#include "app/shell/navigation_policy.h"
#include "app/shell/service_args.h"
#include "app/shell/shell_impl.h"
#include "app/xdg/open_external.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/random.h"
#include "core/util/secret.h"

namespace sorvel::shell {
namespace {

using nlohmann::json;
constexpr std::string_view kShellLog = "sorvel_lib::shell";

// Carries a std::function through GLib's untyped data pointer. run_posted owns and deletes it,
// which is why post_to_main passes no destroy notifier; adding one would free it twice.
struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> p(static_cast<Posted*>(data));
  p->fn();
  return G_SOURCE_REMOVE;
}

// GLib runs the function at once, inside this call, when the calling thread already owns the main
// context, and queues it otherwise. A caller on the main thread must therefore not count on the
// work happening later, nor hold a lock that fn needs.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, nullptr);
}

// Answers a load from the application's scheme with the asset found for its path, or fails the
// load with a not-found error carrying the lookup's message. A null path is looked up as "/".
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(impl->ctx, path ? path : "/");
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::size_t size = served->body.size();
  // g_bytes_new copies the body. WebKit may read the stream after this function has returned, when
  // served is already gone, so wrapping the buffer without a copy would leave the stream on freed
  // memory.
  GBytes* bytes = g_bytes_new(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, and the response below holds one to the
  // stream, so the local references can be dropped straight away.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  // The header set replaces the response's own, so it carries the type as well.
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  static_cast<Shell::Impl*>(data)->on_message(value, reply);
  // TRUE tells WebKit that the reply will be given through the reply object, which may happen
  // after this handler has returned.
  return TRUE;
}

// The main view keeps showing the application's own page; links to elsewhere open outside.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  // Only these two decision types carry a navigation action, so the cast below relies on this
  // test. FALSE leaves response decisions to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = raw ? raw : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // The first load that build_window starts is let through without asking decide_navigation, since
  // options.entry_url may name a page outside the application's origin. The pass works once:
  // clearing the pending URL sends a later navigation to the same address through the normal
  // rules.
  if (!new_window && !impl->entry_load_pending.empty() && target == impl->entry_load_pending) {
    impl->entry_load_pending.clear();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A new window opened by script is not reported as a clicked link even when a click caused it,
  // so a user gesture counts as well. A window.open from a timer gives false here, one from a
  // click handler gives true.
  const bool followed_link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      (new_window && webkit_navigation_action_is_user_gesture(action));
  switch (decide_navigation(impl->ctx.origin(), target, new_window, followed_link, impl->ctx.grants)) {
    case Navigation::Load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::OpenOutside:
      // The view must drop the navigation even though the link is opened elsewhere; otherwise the
      // target would also replace the application's page. A failed open is only logged, and the
      // page stays as it is.
      webkit_policy_decision_ignore(decision);
      if (auto opened = impl->open_outside(target); !opened)
        log::warn(kShellLog, "[shell] could not open a followed link outside the window: {}",
                  opened.error());
      return TRUE;
    case Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  log::warn(kShellLog,
            "[shell] refused a navigation of the main view away from the application's page");
  return TRUE;
}

// WebKit reports a finished load for each page load, so the hook runs again after a reload and
// must tolerate being called more than once.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  if (event == WEBKIT_LOAD_FINISHED && impl->hooks.on_page_loaded) impl->hooks.on_page_loaded(*impl->self);
}

// Second half of a close, run when the script from on_window_delete has returned. _emit gives the
// number of listeners it called: with 2 the window stays and the page closes it later, while 0, a
// script error or a non-number result closes it here. gtk_widget_destroy sends no delete-event, so
// this does not ask the page again.
void on_close_notice_heard(GObject* source, GAsyncResult* result, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  bool heard = v != nullptr && jsc_value_is_number(v) && jsc_value_to_int32(v) > 0;
  if (v) g_object_unref(v);
  if (error) g_error_free(error);
  // Nobody on the page took the notice, so nobody will close the window later: close it now.
  if (!heard && impl->window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl->window));
}

// A close of the main window is first offered to the page ("close-requested"); a page that
// listens decides, and closes through the window service when it is ready.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  // FALSE lets GTK destroy the window at once. A foreign page has no bridge to hear the notice, so
  // there is nobody to wait for.
  if (impl->view == nullptr || !impl->page_is_ours()) return FALSE;
  const char* js = "window.__SORVEL_IPC__ ? window.__SORVEL_IPC__._emit(\"close-requested\", null) : 0";
  webkit_web_view_evaluate_javascript(impl->view, js, -1, nullptr, nullptr, nullptr, on_close_notice_heard, impl);
  // TRUE keeps the window open for now; the answer comes asynchronously and on_close_notice_heard
  // decides.
  return TRUE;
}

// Files dropped on the page: the page itself only sees opaque file objects, so the shell tells
// it the paths. WebKit's own handling goes on (the page's drop events still fire).
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* impl = static_cast<Shell::Impl*>(user);
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  // The selection holds no URIs when something else is dropped, such as plain text, and the drop
  // is then left to WebKit alone.
  if (uris == nullptr) return;
  std::vector<std::string> list;
  for (gchar** u = uris; *u != nullptr; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  json notice = drop_notice(list, x, y);
  // A drop that yields no paths sends no event, so listeners can rely on at least one path.
  if (!notice["paths"].empty() && impl->page_is_ours()) impl->self->emit("drag-drop", notice);
}

void on_activate(GApplication*, gpointer data) { static_cast<Shell::Impl*>(data)->activate(); }

// The window owns the view, so both go together. Nulling the pointers here is what turns the
// checks in posted closures and in ~Shell into no-ops after the user has closed the window.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  impl->window_destroyed = true;
  impl->window = nullptr;
  impl->view = nullptr;
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  log::warn(kShellLog, "[shell] printing failed: {}", error ? error->message : "unknown error");
}

// The print dialog of the main view's page (the page lays out what it prints with its print
// style sheet). It runs from the main loop, after the call that asked for it has its answer:
// the dialog is modal and keeps its own loop until the user prints or cancels.
gboolean run_print_dialog(gpointer data) {
  // data is a heap-allocated shared_ptr to a cell holding the Impl pointer. The unique_ptr frees
  // that copy on each return path, and the cell holds null if the Shell was destroyed while this
  // callback was waiting.
  std::unique_ptr<std::shared_ptr<Shell::Impl*>> alive(static_cast<std::shared_ptr<Shell::Impl*>*>(data));
  Shell::Impl* impl = **alive;
  if (impl == nullptr || impl->view == nullptr || impl->window == nullptr) return G_SOURCE_REMOVE;
  WebKitPrintOperation* op = webkit_print_operation_new(impl->view);
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
  webkit_print_operation_run_dialog(op, impl->window);
  g_object_unref(op);
  return G_SOURCE_REMOVE;
}

// Gives 32 random bytes as 64 hex digits. The key is made once per Shell, in the constructor, and
// ties IPC calls to the script this process injected.
std::string random_key() {
  std::array<std::uint8_t, 32> raw{};
  SORVEL_INVARIANT(core::fill_random(raw), "assertion failed: random source available");
  return core::hex_encode(std::span<const std::uint8_t>(raw));
}

}  // namespace

// Both helpers store JSON text, not plain text, because Reply::answer splices it in unquoted. The
// text no is stored with its quotes and becomes {"ok":false,"error":"no"}.
commands::IpcAnswer error_answer(std::string_view text) { return {false, core::dump_compact(json(text))}; }
commands::IpcAnswer value_answer(const json& value) { return {true, core::dump_compact(value)}; }

// Takes its own references to both objects, as the answer may come long after WebKit's signal
// handler has returned. The destructor gives them back.
Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::~Reply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

// Sends the answer at most once and from whichever thread calls it, since the JavaScript value is
// built on the main context. a.json must be valid JSON: an ok answer of 5 becomes
// {"ok":true,"value":5}, which the bridge's invoke parses and resolves to 5.
void Reply::answer(commands::IpcAnswer a) {
  // The atomic exchange lets the first caller through and drops later ones, so a fallback error
  // sent after a real answer does no harm.
  if (done_.exchange(true)) return;
  // a.json is already JSON text, so the envelope is put together without re-parsing it.
  std::string envelope = a.ok ? "{\"ok\":true,\"value\":" + a.json + "}" : "{\"ok\":false,\"error\":" + a.json + "}";
  // The closure can outlive this Reply, so it gets its own pair of references and releases them as
  // its last step. It captures raw pointers, so the release must happen exactly once, in the body.
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
  JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
  post_to_main([reply, context, envelope = std::move(envelope)] {
    JSCValue* v = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

// Builds the script that defines window.__SORVEL_IPC__. Origin, key and hosted origin are inserted
// as JSON strings, so quotes in them cannot break the script. invoke posts a message and unpacks
// the reply envelope, throwing r.error when ok is false. _emit walks a copy of the listeners, so a
// handler may unlisten while it runs, and counts a listener before calling it, so one that throws
// still counts as heard; on_close_notice_heard depends on that count.
std::string Shell::Impl::bridge_script() const {
  // Injected into the top frame of our own page only. The key is held in this closure: page
  // scripts and frames never see it, and the shell refuses every call that lacks it.
  return R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  if (location.origin !== )JS" + core::dump_compact(json(ctx.origin())) + R"JS() return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var h = handlers && handlers.sorvel;
  if (!h) return;
  var post = h.postMessage.bind(h);
  var key = )JS" + core::dump_compact(json(launch_key)) + R"JS(;
  var origin = location.origin;
  var listeners = new Map();
  var next = 1;
  var ipc = {
    invoke: function (cmd, args) {
      var msg = { key: key, origin: origin, cmd: String(cmd), args: args === undefined ? {} : args };
      return post(msg).then(function (text) {
        var r = JSON.parse(text);
        if (r.ok) return r.value;
        throw r.error;
      });
    },
    listen: function (event, handler) {
      var id = next++;
      listeners.set(id, { event: String(event), handler: handler });
      return id;
    },
    unlisten: function (id) { listeners.delete(id); },
    hostedService: )JS" + core::dump_compact(json(ctx.config.web_app_origin)) + R"JS(
  };
  Object.defineProperty(ipc, "_emit", { value: function (event, payload) {
    var heard = 0;
    Array.from(listeners.values()).forEach(function (l) {
      if (l.event !== event) return;
      heard++;
      try { l.handler(payload); } catch (e) { console.error(e); }
    });
    return heard;
  }});
  Object.freeze(ipc);
  Object.defineProperty(window, "__SORVEL_IPC__", { value: ipc, writable: false, configurable: false });
})();)JS";
}

// The option, when set, replaces the default opener entirely, and its error is passed on
// unchanged.
std::expected<void, std::string> Shell::Impl::open_outside(const std::string& url) const {
  if (options.open_external) return options.open_external(url);
  return open_in_default_program(url);
}

// Judges the page the view shows at this moment, so callers must ask right before they act and not
// keep the result: a navigation can change it. No view or no URI yet counts as not ours.
bool Shell::Impl::page_is_ours() const {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_own_url(ctx.origin(), uri);
}

// Turns one page message into exactly one answer. Order matters: the envelope check comes before
// anything in the message is used, then the grant check, then the argument check, and only then
// does the service run. The reply is shared because a service or command may keep it and answer
// later.
void Shell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  // A value with no JSON form gives null text and is parsed as null; text that fails to parse also
  // becomes a null value, so both cases go through the same envelope check.
  auto parsed = core::parse_json(text ? text : "null");
  g_free(text);
  auto envelope = check_envelope(parsed ? *parsed : json(), launch_key, ctx.origin(), page_is_ours());
  if (!envelope) {
    // Only the reason is logged: the arguments may hold secrets.
    log::warn(kShellLog, "[shell] refused an IPC call: {}", envelope.error());
    reply->answer(error_answer("IPC call refused: it did not come from the application's own page"));
    return;
  }
  std::string name = std::move(envelope->cmd);
  json args = std::move(envelope->args);

  // Names with this prefix belong to services the shell handles itself; all others go to the
  // application's dispatch hook.
  if (name.starts_with("plugin:")) {
    if (!context::service_call_allowed(ctx.grants, name, ctx.config.window.label, ctx.config.window.label,
                                       true)) {
      reply->answer(error_answer(context::refusal_message(name)));
      return;
    }
    auto checked = check_service_args(name, args);
    if (!checked) return reply->answer(error_answer(checked.error()));
    // Nothing may leave this GLib callback by an exception; like the dispatcher, the call
    // gets an answer instead.
    try {
      handle_service_call(*this, name, *checked, reply);
    } catch (const std::exception& e) {
      log::error(kShellLog, "[shell] {} failed unexpectedly: {}", name, e.what());
      reply->answer(error_answer("command " + name + " failed: " + e.what()));
    }
    return;
  }
  commands::IpcCall call;
  // The name is copied, not moved, because the not-found message below still needs it after the
  // call has been handed over.
  call.name = name;
  call.payload = std::move(args);
  call.window_label = ctx.config.window.label;
  call.states = states;
  call.answer = [reply](commands::IpcAnswer a) { reply->answer(std::move(a)); };
  // A missing hook counts as not handled, so the page gets an error and its promise does not hang.
  bool handled = hooks.dispatch && hooks.dispatch(std::move(call));
  if (!handled) reply->answer(error_answer("Command " + name + " not found"));
}

// Creates the web context, the view and the window, in an order that matters: the scheme handler,
// the bridge script and the signal handlers must all be in place before the load at the end, or
// the first page would start without them. The handlers receive this as their data, so the Impl
// must outlive the window.
void Shell::Impl::build_window() {
  const context::WindowConfig& w = ctx.config.window;
  web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, ctx.config.scheme.c_str(), serve_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, ctx.config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ctx.config.scheme.c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::sorvel", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "sorvel", nullptr);
  std::string script = bridge_script();
  // The script carries the launch key: it goes into documents of the application's own origin
  // only, never into a foreign one.
  const std::string own_pages = ctx.origin() + "/*";
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", ucm, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  gtk_window_set_resizable(window, w.resizable);
  gtk_widget_set_size_request(GTK_WIDGET(view), w.min_width, w.min_height);
  // The pixbuf uses the icon's bytes in place, without copying, so ctx.icon must stay unchanged
  // while the window has its icon. Rows are tightly packed RGBA: an icon 32 pixels wide has rows
  // of 128 bytes.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon.width,
                                             ctx.icon.height, ctx.icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::string url = options.entry_url.empty() ? ctx.entry_url() : options.entry_url;
  // Must be set before the load starts, because on_decide_policy compares the first navigation
  // with it.
  entry_load_pending = url;
  webkit_web_view_load_uri(view, url.c_str());
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(window));
}

// Runs on each activation of the application. The first one sets up and builds the window; a later
// one, such as a second start forwarded to a single-instance application, only calls the hook.
// setup runs before build_window, so window and view are still null inside it.
void Shell::Impl::activate() {
  if (activated) {
    if (hooks.on_second_instance) hooks.on_second_instance(*self);
    return;
  }
  activated = true;
  if (hooks.setup) {
    auto r = hooks.setup(*self);
    if (!r) {
      // Quitting cannot carry a reason, so the error is kept here and run() returns it.
      setup_error = r.error();
      g_application_quit(G_APPLICATION(app));
      return;
    }
  }
  build_window();
}

Shell::Shell(context::AppContext ctx, std::shared_ptr<StateRegistry> states, ShellHooks hooks,
             ShellOptions options)
    : impl_(std::make_unique<Impl>()) {
  // The Impl points back at this object, and hooks are called through that pointer, so the Shell
  // must stay at the address where it was constructed.
  impl_->self = this;
  impl_->ctx = std::move(ctx);
  impl_->states = std::move(states);
  impl_->hooks = std::move(hooks);
  impl_->options = std::move(options);
  impl_->launch_key = random_key();
  // The print command reaches this window through its managed state; it runs on the main loop,
  // where the shell lives and ends, so the pointer it holds is cleared before the shell goes.
  auto alive = std::make_shared<Impl*>(impl_.get());
  impl_->print_alive = alive;
  auto print = std::make_shared<commands::PrintService>();
  print->print = [alive](std::string_view label) -> std::expected<void, std::string> {
    Impl* impl = *alive;
    if (impl == nullptr || impl->view == nullptr) return std::unexpected(std::string("the window is gone"));
    if (label != impl->ctx.config.window.label) return std::unexpected("no window " + std::string(label));
    // g_idle_add always queues, while post_to_main could run in place on the main thread and hold
    // up the caller until the dialog closes. Success therefore means that the dialog was
    // requested, not that anything was printed. The queued copy keeps the cell alive on its own.
    g_idle_add(run_print_dialog, new std::shared_ptr<Impl*>(alive));
    return {};
  };
  if (impl_->states) impl_->states->manage(std::move(print), "sorvel_lib::shell::PrintService");
}

Shell::~Shell() {
  // Cleared first, so a print request still held by the state registry or waiting in the main loop
  // finds null. Destroying the window next runs on_window_destroy, which writes to the Impl and so
  // needs it intact.
  if (impl_->print_alive) *impl_->print_alive = nullptr;
  if (impl_->window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl_->window));
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
  if (impl_->app != nullptr) g_object_unref(impl_->app);
  core::secure_zero(impl_->launch_key.data(), impl_->launch_key.size());
}

// Blocks until the application ends. A setup error is looked at first, then GLib's own status.
// g_application_quit takes no status, so the caller's one travels in exit_status: after quit(3)
// GLib reports 0 and run returns 3.
std::expected<int, std::string> Shell::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display ? display : "(DISPLAY not set)"));
  }
  std::string id = impl_->options.app_id.empty() ? impl_->ctx.config.identifier : impl_->options.app_id;
  // A non-unique application does not look for a running instance, so each start gets its own
  // window.
  GApplicationFlags flags = impl_->options.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  impl_->app = gtk_application_new(id.c_str(), flags);
  g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  if (!impl_->setup_error.empty()) return std::unexpected(impl_->setup_error);
  if (status != 0) return std::unexpected("the window shell ended with status " + std::to_string(status));
  return impl_->exit_status;
}

void Shell::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

void Shell::emit(std::string_view event, const json& payload) {
  // A payload written as raw JSON keeps the key order its writer gave it.
  emit_json(event, commands::raw_json_text(payload).value_or(core::dump_compact(payload)));
}

// payload_json is pasted into the script as it stands, so it must be valid JSON. The event
// drag-drop with payload {"x":1} ends as _emit("drag-drop",{"x":1}). The event is dropped, without
// an error, if no view or a foreign page is there when the closure runs.
void Shell::emit_json(std::string_view event, const std::string& payload_json) {
  std::string js = "window.__SORVEL_IPC__&&window.__SORVEL_IPC__._emit(" + core::dump_compact(json(event)) +
                   "," + payload_json + ")";
  Impl* impl = impl_.get();
  post_to_main([impl, js = std::move(js)] {
    // Whatever a foreign document defines under the bridge's name never hears an event.
    if (impl->view == nullptr || !impl->page_is_ours()) return;
    webkit_web_view_evaluate_javascript(impl->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// gtk_window_close raises delete-event, so the page is asked first through on_window_delete, just
// as when the user closes the window.
void Shell::request_close_main() {
  Impl* impl = impl_.get();
  post_to_main([impl] {
    if (impl->window) gtk_window_close(impl->window);
  });
}

void Shell::close_main_then_quit(int status) {
  Impl* impl = impl_.get();
  post_to_main([impl, status] {
    // Stored before the close, so run() finds it however the application then ends. The close
    // still passes through on_window_delete, where a listening page decides when the window goes.
    impl->exit_status = status;
    // Closing the last window ends the application.
    if (impl->window && gtk_widget_get_realized(GTK_WIDGET(impl->window))) gtk_window_close(impl->window);
    else if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

void Shell::show_main() {
  Impl* impl = impl_.get();
  post_to_main([impl] {
    if (impl->window) gtk_widget_show(GTK_WIDGET(impl->window));
  });
}

void Shell::unminimize_main() {
  Impl* impl = impl_.get();
  post_to_main([impl] {
    if (impl->window) gtk_window_deiconify(impl->window);
  });
}

void Shell::focus_main() {
  Impl* impl = impl_.get();
  post_to_main([impl] {
    // Presenting a hidden window would show it; focus only what is already visible.
    if (impl->window && gtk_widget_get_visible(GTK_WIDGET(impl->window))) {
      gtk_window_present_with_time(impl->window, GDK_CURRENT_TIME);
    }
  });
}

// Ends the main loop without a delete-event, so the page is not asked.
void Shell::quit(int status) {
  Impl* impl = impl_.get();
  post_to_main([impl, status] {
    impl->exit_status = status;
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

namespace {
// Carries the callback through WebKit's untyped data pointer; on_eval_done takes ownership and
// frees it.
struct EvalData {
  std::function<void(bool, std::string)> done;
};
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalData> d(static_cast<EvalData*>(data));
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (v == nullptr) {
    d->done(false, err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return;
  }
  // undefined has no JSON form, so a script that returns nothing reports success with the text
  // null.
  char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
  d->done(true, text ? text : "null");
  g_free(text);
  g_object_unref(v);
}
}  // namespace

// Runs the script as the body of an async function, so it needs a return to give a result, and a
// returned promise is awaited. The script return 1+1 ends in done(true, "2"); a thrown error ends
// in done(false, message). done is called on the main context.
void Shell::evaluate(std::string script, std::function<void(bool, std::string)> done) {
  Impl* impl = impl_.get();
  post_to_main([impl, script = std::move(script), done = std::move(done)]() mutable {
    if (impl->view == nullptr) return done(false, "no main window");
    webkit_web_view_call_async_javascript_function(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, new EvalData{std::move(done)});
  });
}

// This and the two methods below touch GTK widgets directly and do not go through post_to_main, so
// they must be called on the main thread.
bool Shell::main_window_visible() const {
  return impl_->window != nullptr && gtk_widget_get_visible(GTK_WIDGET(impl_->window));
}

// Measures the view, not the window, so title bar and borders are left out. After the window is
// gone the result is 0 by 0.
std::pair<int, int> Shell::main_window_size() const {
  if (impl_->view == nullptr) return {0, 0};
  return {gtk_widget_get_allocated_width(GTK_WIDGET(impl_->view)),
          gtk_widget_get_allocated_height(GTK_WIDGET(impl_->view))};
}

void Shell::resize_main(int width, int height) {
  if (impl_->window) gtk_window_resize(impl_->window, width, height);
}

// These three return references into the Impl, valid only while the Shell lives. The key's buffer
// is zeroed in the destructor, so code that needs it longer must copy it.
const context::AppContext& Shell::context() const { return impl_->ctx; }
const std::shared_ptr<StateRegistry>& Shell::states() const { return impl_->states; }
const std::string& Shell::launch_key() const { return impl_->launch_key; }

}  // namespace sorvel::shell
