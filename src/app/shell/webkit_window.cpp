/*
 * Opens one GTK window around a WebKitGTK view and runs the GTK loop until that window is
 * destroyed. A page request enters at onSchemeRequest, has its body read chunk by chunk, and
 * reaches dispatch, which answers it from the assets on the spot or sends it through the proxy on
 * a pool thread and finishes it back on the GTK thread. Calls on the bound object arrive as script
 * messages and are answered by App. The handlers share one WindowState on runWindow's stack,
 * touched only on the GTK thread. A selftest run also checks the loaded page by script and closes
 * the window with an exit status. openDisplay must have succeeded before a dialog or the window is
 * made.
 */
#include "app/shell/webkit_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/shell/headless_host.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"

namespace lv::shell {

namespace {

// Spelled a second time inside kBridgeScript as handlers.lanvueApp. If the two differ, the bridge
// returns early and the page gets no window.go.main.App.
constexpr const char* kMessageHandler = "lanvueApp";
// A forwarded request holds its thread until the service replies, so a ninth one at the same
// moment waits in the pool's queue.
constexpr int kProxyThreads = 8;
// Runs from just before the page load begins, so it covers the load as well as the script.
constexpr guint kSelftestDeadlineSeconds = 60;

// Gives the page the bound object by name. Every method answers through a
// promise; a failure rejects it with the method's message.
constexpr const char* kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.lanvueApp;
  if (!handler) return;
  const call = (method, args) => handler.postMessage({ method: method, args: args });
  const app = Object.freeze({
    X43e552d3: () => call('X43e552d3', []),
    X6946a209: () => call('X6946a209', []),
    Xcc40b836: (line) => call('Xcc40b836', [String(line)]),
  });
  window.go = window.go || {};
  window.go.main = window.go.main || {};
  window.go.main.App = app;
})();)JS";

// Runs in the page once it has loaded; answers with booleans only, so the
// token never leaves the page through the selftest's output.
constexpr const char* kSelftestScript = R"JS(
  const out = { token: false, proxy: false, guarded: false, bound: false };
  const token = window.OVN_AUTH_TOKEN;
  out.token = typeof token === 'string' && /^[0-9a-f]{64}$/.test(token) && token === expected;
  // XMLHttpRequest, unlike fetch, is not wrapped by the page, so this one
  // goes out without the token.
  const bareStatus = () => new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/v1/shell/selftest');
    xhr.onload = () => resolve(xhr.status);
    xhr.onerror = () => resolve(-1);
    xhr.send('{}');
  });
  try {
    const health = await (await fetch('/api/v1/health', { headers: { 'X-ZQ-Auth': token } })).json();
    const post = await fetch('/api/v1/shell/selftest', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-ZQ-Auth': token }, body: '{}' });
    const posted = post.status === 200 ? await post.json() : null;
    out.proxy = health.code === 0 && posted !== null && posted.code === 0;
    const bare = await bareStatus();
    out.guarded = bare === 401 || bare === 403;
  } catch (e) {
    out.error = String(e);
  }
  try {
    const app = window.go && window.go.main && window.go.main.App;
    out.bound = !!app && (await app.X6946a209()) === officialURL && (await app.Xcc40b836('selftest')) == null;
  } catch (e) {
    out.error = String(e);
  }
  return JSON.stringify(out);
)JS";

// A status outside the table gives null, which WebKit accepts as a response without a reason
// phrase of its own.
const char* reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return nullptr;
  }
}

// Kept apart from WindowState because the maximise and quit callbacks may be held longer than
// runWindow's stack frame. They keep weak pointers to this, and find either nothing or a null
// window once it has closed.
struct WindowHandle {
  GtkWidget* window = nullptr;  // null once destroyed; touched on the GTK thread only
};

// Handed to the signal handlers as a raw pointer, so it must stay in place until gtk_main has
// returned. `parts` is borrowed from runWindow's caller under the same condition.
struct WindowState {
  const WindowParts* parts = nullptr;
  std::shared_ptr<WindowHandle> handle = std::make_shared<WindowHandle>();
  WebKitWebView* view = nullptr;
  // Never joined: a request still waiting for the service when the window
  // closes ends with the process instead of holding the close up.
  boost::asio::thread_pool* proxyPool = new boost::asio::thread_pool(kProxyThreads);
  // Set by the first finished or failed load, whichever comes first, so that a later load event
  // cannot run the script a second time.
  bool selftestStarted = false;
  // The script's answer, a failed load, a dead web process and the deadline can each end the
  // selftest; this flag lets only the first of them print and set the status.
  bool selftestFinished = false;
  // GLib source id of the deadline timer; 0 means that no timer is pending.
  guint watchdog = 0;
  // Changed by finishSelftest alone, so an ordinary run ends with 0.
  int exitStatus = 0;
};

// Runs `fn` on the GTK thread.
void onGtkThread(std::function<void()> fn) {
  // The copy must outlive this call, as the GTK thread may run it later; the destroy notify below
  // deletes it after the run.
  auto* heap = new std::function<void()>(std::move(fn));
  // While gtk_main runs, the GTK thread owns the default context: a call from a pool thread is
  // queued for it, and a call made on the GTK thread itself runs before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run per call; anything else would repeat the function on each turn of the loop.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Must run on the GTK thread. It does not drop the caller's reference on `req`; whoever calls it
// does that afterwards.
void finishRequest(WebKitURISchemeRequest* req, service::Reply reply) {
  // Taken before the body is moved out in the next step, which leaves reply.body with no
  // dependable size.
  const auto length = static_cast<gint64>(reply.body.size());
  // The string moves to the heap and GBytes takes it over, so a large body is not copied and lives
  // as long as WebKit is still reading the stream.
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference on the bytes, as the response later does on the stream, so
  // each local one can go as soon as it has been passed on.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), reasonFor(reply.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    // The content type has its own setter. Content-Length is left out of the copied headers
    // because the response already got its length with the stream. Names are compared in lower
    // case since header names ignore case.
    if (toLower(name) == "content-type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    else if (toLower(name) != "content-length") soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, response);
  g_object_unref(response);
}

// The request as the asset server and the proxy see it.
service::Request toRequest(WebKitURISchemeRequest* req) {
  // The body stays empty here; onSchemeRequest reads it separately, since that can take several
  // turns of the loop.
  service::Request request;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  request.method = method && *method ? method : "GET";
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  // A fragment is meant for the page alone and must not end up in the path or the query.
  if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  // lanvue://app/path?query: everything from the first '/' after the host.
  const auto hostStart = uri.find("://");
  const auto slash = hostStart == std::string_view::npos ? std::string_view::npos : uri.find('/', hostStart + 3);
  std::string target = slash == std::string_view::npos ? std::string("/") : std::string(uri.substr(slash));
  if (slash == std::string_view::npos && hostStart != std::string_view::npos) {
    if (auto q = uri.find('?', hostStart + 3); q != std::string_view::npos) target += uri.substr(q);
  }
  SplitTarget t = splitTarget(target);
  request.path = std::move(t.path);
  request.target = std::move(t.originForm);
  // Headers are copied in order, and a name that occurs twice stays two entries.
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    const char* name = nullptr;
    const char* value = nullptr;
    soup_message_headers_iter_init(&it, h);
    while (soup_message_headers_iter_next(&it, &name, &value)) request.headers.emplace_back(name, value);
  }
  return request;
}

// Takes over the reference that onSchemeRequest put on `req`; each of the two ways out drops it
// exactly once, after the answer.
void dispatch(WindowState* state, WebKitURISchemeRequest* req, service::Request request) {
  AssetAnswer answer = state->parts->assets->answer(request);
  if (answer.reply) {
    finishRequest(req, std::move(*answer.reply));
    g_object_unref(req);
    return;
  }
  // The service may take its time (a chart batch, a drive search): the GTK
  // thread must not wait for it.
  boost::asio::post(*state->proxyPool, [proxy = *state->parts->proxy, req, request = std::move(request), pass = std::move(answer.passHeaders)] {
    // This runs on a pool thread and blocks there. The closure carries its own copy of the proxy,
    // the request and the pass headers, so it never reads WindowState, which may be gone by the
    // time a slow service replies.
    service::Reply reply = withPassHeaders(proxy.forward(request), pass);
    // `req` is only carried through the pool thread; WebKit objects are used and released on the
    // GTK thread.
    onGtkThread([req, reply = std::move(reply)]() mutable {
      finishRequest(req, std::move(reply));
      g_object_unref(req);
    });
  });
}

// Reads a request body without blocking the GTK thread, then dispatches.
// A body that outgrows its cap is not read further: the request is answered
// with the service's refusal instead.
struct BodyRead {
  WindowState* state;
  // Carries the reference taken in onSchemeRequest until the request is refused or passed to
  // dispatch.
  WebKitURISchemeRequest* req;
  service::Request request;
  // Owned by this read and released on both ways out of it.
  GInputStream* stream;
  // In bytes; SIZE_MAX stands for no limit.
  std::size_t cap;
};

void readBodyChunk(BodyRead* read);

// Each call ends in one of three ways: the body is complete and goes to dispatch, it is refused as
// too large, or the next chunk is asked for. The first two delete `read`; the third passes it on
// to the next call.
void onBodyChunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  gsize size = 0;
  const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  // An empty chunk is how GIO reports the end of the stream. A read error also ends the reading
  // here.
  if (error || size == 0) {
    if (error) g_error_free(error);
    if (bytes) g_bytes_unref(bytes);
    g_object_unref(read->stream);
    dispatch(read->state, read->req, std::move(read->request));
    delete read;
    return;
  }
  read->request.body.append(chunk, size);
  g_bytes_unref(bytes);
  // Checked after the append, so a body of exactly the cap passes and the buffer exceeds it by one
  // chunk at most. With a cap of 100000 and full chunks, 65536 bytes go on and 131072 are refused.
  if (read->request.body.size() > read->cap) {
    g_object_unref(read->stream);
    // Callable without a check: the cap is SIZE_MAX unless both `limit` and `tooLarge` are set,
    // and no body outgrows that.
    finishRequest(read->req, read->state->parts->bodyCaps.tooLarge(read->request));
    g_object_unref(read->req);
    delete read;
    return;
  }
  readBodyChunk(read);
}

void readBodyChunk(BodyRead* read) {
  // A GIO stream allows one pending operation at a time, so the next read is started only from the
  // callback of the previous one.
  g_input_stream_read_bytes_async(read->stream, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, onBodyChunk, read);
}

void onSchemeRequest(WebKitURISchemeRequest* req, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // The answer usually comes after this handler has returned, when WebKit's own reference can no
  // longer be relied on.
  g_object_ref(req);
  service::Request request = toRequest(req);
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
    const service::BodyCaps& caps = state->parts->bodyCaps;
    // The limit may depend on the request, so it is worked out from the headers and path before
    // the request is moved into BodyRead.
    const std::size_t cap = caps.limit && caps.tooLarge ? caps.limit(request) : SIZE_MAX;
    readBodyChunk(new BodyRead{state, req, std::move(request), body, cap});
    return;
  }
  dispatch(state, req, std::move(request));
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  App& app = *state->parts->app;
  // Borrowed from the value, so it is not released here.
  JSCContext* ctx = jsc_value_get_context(value);
  char* text = jsc_value_to_json(value, 0);
  // Text that does not parse, or has another shape, leaves `method` empty and falls through to the
  // unknown-method error, so the page's promise is still settled.
  auto message = parseJson(text ? text : "");
  g_free(text);
  std::string method;
  std::string firstArg;
  if (message && message->is_object()) {
    if (auto m = message->find("method"); m != message->end() && m->is_string()) method = m->get<std::string>();
    // The checks run left to right and guard the [0] behind them. A first argument that is not a
    // string leaves firstArg empty.
    if (auto a = message->find("args"); a != message->end() && a->is_array() && !a->empty() && (*a)[0].is_string())
      firstArg = (*a)[0].get<std::string>();
  }
  if (method == "X43e552d3") {
    // An error reply rejects the promise in the page with this text; success resolves it with
    // null.
    if (auto st = app.X43e552d3(); !st) {
      webkit_script_message_reply_return_error_message(reply, st.error().message.c_str());
      return TRUE;
    }
    JSCValue* null = jsc_value_new_null(ctx);
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
  } else if (method == "X6946a209") {
    JSCValue* url = jsc_value_new_string(ctx, app.X6946a209().c_str());
    webkit_script_message_reply_return_value(reply, url);
    g_object_unref(url);
  } else if (method == "Xcc40b836") {
    app.Xcc40b836(firstArg);
    JSCValue* undef = jsc_value_new_undefined(ctx);
    webkit_script_message_reply_return_value(reply, undef);
    g_object_unref(undef);
  } else {
    webkit_script_message_reply_return_error_message(reply, "未知方法");
  }
  // TRUE tells WebKit that the message was handled; each branch above has replied already.
  return TRUE;
}

void closeWindow(WindowState* state) {
  // Destroying the window runs its "destroy" handler at once, which clears this pointer and quits
  // the loop, so a second call does nothing.
  if (state->handle->window) gtk_widget_destroy(state->handle->window);
}

void finishSelftest(WindowState* state, const std::string& line, bool passed) {
  if (state->selftestFinished) return;
  state->selftestFinished = true;
  std::printf("%s\n", line.c_str());
  // Standard output is buffered when it goes to a pipe; the flush gets the line to its reader
  // without waiting for the process to end.
  std::fflush(stdout);
  // Closing the window is what lets gtk_main return, and runWindow then hands this status to its
  // caller.
  state->exitStatus = passed ? 0 : 1;
  closeWindow(state);
}

void onSelftestDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  GError* error = nullptr;
  // On failure the value is null and only `error` is set, so each branch frees just what it was
  // given.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  json out = json::object();
  bool passed = false;
  if (error) {
    out["ok"] = false;
    out["error"] = error->message;
    g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    auto parsed = parseJson(text ? text : "");
    g_free(text);
    g_object_unref(value);
    if (parsed && parsed->is_object()) out = *parsed;
    // A missing check counts as failed. With token, proxy and guarded true but bound false, `ok`
    // is false and the exit status is 1.
    passed = out.value("token", false) && out.value("proxy", false) && out.value("guarded", false) &&
             out.value("bound", false);
    out["ok"] = passed;
  }
  auto line = encodeJson(out);
  // If the result cannot be encoded, a fixed line is printed instead, while the status still
  // follows `passed`.
  finishSelftest(state, line ? *line : std::string("{\"ok\":false}"), passed);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // WebKit reports a load as finished even after it failed; onLoadFailed has set selftestStarted
  // by then, so the script does not run on an error page.
  if (event != WEBKIT_LOAD_FINISHED || !state->parts->selftest || state->selftestStarted) return;
  state->selftestStarted = true;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The dictionary's keys become variables of the script's function body, so they must match the
  // names `expected` and `officialURL` used there. Passing them this way needs no quoting into the
  // script text.
  g_variant_dict_insert(&args, "expected", "s", state->parts->assets->token().c_str());
  g_variant_dict_insert(&args, "officialURL", "s", state->parts->app->X6946a209().c_str());
  webkit_web_view_call_async_javascript_function(view, kSelftestScript, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, onSelftestDone, state);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  logLine(strprintf("页面加载失败 %s: %s", uri, error ? error->message : ""));
  // A failure after the script has started is left for the script's own result or the deadline to
  // report.
  if (state->parts->selftest && !state->selftestStarted) {
    state->selftestStarted = true;
    finishSelftest(state, "{\"error\":\"页面加载失败\",\"ok\":false}", false);
  }
  // FALSE lets WebKit go on with its usual handling and show its error page.
  return FALSE;
}

// A WebDriver session asks for a browsing context: it gets the window's own
// view, so the tests drive the pages through the same scheme handler, proxy
// and bound object a user's window has.
WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
  return static_cast<WindowState*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "LanvueDesk");
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference to the info.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  logLine("网页进程意外结束");
  // Ends the selftest right away with the real cause; whatever the script's callback reports later
  // is dropped by finishSelftest.
  if (state->parts->selftest) finishSelftest(state, "{\"error\":\"网页进程意外结束\",\"ok\":false}", false);
}

}  // namespace

// Returns false when no display can be opened, where plain gtk_init would end the process. GTK
// takes the options it recognises out of argc and argv.
bool openDisplay(int& argc, char**& argv) { return gtk_init_check(&argc, &argv); }

namespace {

// Connected to "map-event", so it answers only once the dialog is really on screen, and the log
// line is proof that it was shown.
gboolean closeShownDialog(GtkWidget* dialog, GdkEvent*, gpointer) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  logLine(std::string("已显示提示窗口: ") + (text ? text : ""));
  g_free(text);
  // Makes the gtk_dialog_run in showRefusal return, just as a click on the button would.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return FALSE;
}

}  // namespace

// Blocks until the dialog is answered. The text goes through a "%s" format, so percent signs in it
// are shown as they are.
void showRefusal(const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.c_str());
  // Our own word: GTK's stock one follows the system's language, English on
  // a system set up without Chinese.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kWindowTitle).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Started from a desktop, the program has no window of its own to be
  // seen above; the dialog must not open behind the one already running.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const char* close = std::getenv(std::string(kCloseDialogsEnv).c_str());
  // Only the exact value "1" turns this on; unset or anything else waits for the user.
  if (close && std::string_view(close) == "1") g_signal_connect(dialog, "map-event", G_CALLBACK(closeShownDialog), nullptr);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The caller may never run a GTK loop again, so the pending events are worked off here to take
  // the dialog off the screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

ScreenMetrics primaryScreenMetrics() {
  ScreenMetrics m;
  GdkDisplay* display = gdk_display_get_default();
  // Without a display or a monitor the default metrics are returned as they stand.
  if (!display) return m;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some display systems name no primary monitor; the first one then stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return m;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK measures in scaled units; the zoom rule wants device pixels and the
  // DPI that goes with them.
  m.widthPx = geometry.width * scale;
  double resolution = gdk_screen_get_resolution(gdk_screen_get_default());
  // GDK reports a resolution that was never set as -1.
  if (resolution <= 0) resolution = 96;
  // Width and DPI are scaled by the same factor. A monitor reported as 1920 wide at scale 2 and 96
  // DPI gives 3840 px and 192 DPI, for which calcZoomFactor yields 1.47.
  m.dpi = static_cast<int>(std::lround(resolution * scale));
  return m;
}

// Blocks until the window is gone, then returns the exit status. `parts` and what it points to
// must stay alive for the whole call.
Result<int> runWindow(const WindowOptions& options, const WindowParts& parts) {
  // The handlers use these three without checking them again.
  if (!parts.assets || !parts.proxy || !parts.app) return fail("窗口缺少页面服务");
  WindowState state;
  state.parts = &parts;

  WebKitWebContext* context = webkit_web_context_get_default();
  if (!context) return fail("无法创建网页视图");
  // Must be registered before the first load, or WebKit would not know the scheme of the home
  // address.
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), onSchemeRequest, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of the scheme then count as a secure context, as https pages do, so browser features
  // limited to such contexts work in them.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (parts.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &state);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "with reply" form makes postMessage return a promise in the page, which kBridgeScript
  // passes on to its callers.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(onScriptMessage), &state);
  // Injected at document start so that window.go exists before the page's own scripts look for it,
  // and in the top frame only, so embedded frames do not get the bound object.
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) {
    g_object_unref(content);
    return fail("无法创建窗口");
  }
  state.handle->window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GtkCssProvider* css = gtk_css_provider_new();
  // Colours the window itself, which can be seen before the view has painted anything.
  const std::string rule = strprintf("window { background-color: rgb(%d,%d,%d); }", options.red, options.green,
                                     options.blue);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Only a view made as controlled by automation may be handed to a session.
  GtkWidget* viewWidget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                  "is-controlled-by-automation", parts.automation ? TRUE : FALSE,
                                                  nullptr));
  // The view holds its own reference to the content manager from here on.
  g_object_unref(content);
  if (!viewWidget) {
    gtk_widget_destroy(window);
    return fail("无法创建网页视图");
  }
  state.view = WEBKIT_WEB_VIEW(viewWidget);
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_hardware_acceleration_policy(
      settings, options.gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A driven window writes the page's console to its standard streams (errors
  // to standard error), where the driving test finds errors that happened
  // before it could look.
  if (parts.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // GdkRGBA channels run from 0 to 1, so a byte value of 51 becomes 0.2.
  const GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0, options.alpha / 255.0};
  webkit_web_view_set_background_color(state.view, &background);
  webkit_web_view_set_zoom_level(state.view, options.zoom);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(onLoadChanged), &state);
  g_signal_connect(state.view, "load-failed", G_CALLBACK(onLoadFailed), &state);
  g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &state);
  if (parts.automation) {
    // Ending the session closes its browsing context, and with it the program.
    g_signal_connect(state.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       closeWindow(static_cast<WindowState*>(data));
                     }),
                     &state);
  }
  // The container takes over the new view, which is then destroyed along with the window.
  gtk_container_add(GTK_CONTAINER(window), viewWidget);

  // Every way of closing ends here, be it the user, the quit callback or closeWindow. Clearing the
  // pointer first is what makes later maximise and quit calls harmless no-ops.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<WindowHandle*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   state.handle.get());
  gtk_widget_show_all(window);

  auto ctx = std::make_shared<ShellContext>();
  std::weak_ptr<WindowHandle> weak = state.handle;
  // May be called from any thread, as the work is moved to the GTK thread. The window is looked up
  // there and not at the time of the call, since it can close in between.
  ctx->maximise = [weak] {
    onGtkThread([weak] {
      if (auto h = weak.lock(); h && h->window) gtk_window_maximize(GTK_WINDOW(h->window));
    });
  };
  ctx->quit = [weak] {
    onGtkThread([weak] {
      if (auto h = weak.lock(); h && h->window) gtk_widget_destroy(h->window);
    });
  };
  // Comes after the window exists and before the page is loaded, so what the callback sets up is
  // in place when the page makes its first call.
  if (parts.onStartup) parts.onStartup(ctx);

  if (parts.selftest) {
    state.watchdog = g_timeout_add_seconds(
        kSelftestDeadlineSeconds,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<WindowState*>(data);
          // Returning G_SOURCE_REMOVE drops the source; clearing the id keeps the cleanup after
          // gtk_main from removing it a second time.
          s->watchdog = 0;
          finishSelftest(s, "{\"error\":\"自检超时\",\"ok\":false}", false);
          return G_SOURCE_REMOVE;
        },
        &state);
  }

  // The closing slash gives the first request the path "/".
  const std::string home = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  webkit_web_view_load_uri(state.view, home.c_str());
  gtk_main();

  // A selftest that ended before its deadline leaves the timer pending with a pointer to `state`,
  // which is about to go out of scope.
  if (state.watchdog) g_source_remove(state.watchdog);
  return state.exitStatus;
}

}  // namespace lv::shell
