/*
 * Runs the service's request chain on top of HttpServer and gives start-up a way to wait for it.
 * The handler set in start() checks Host, fills the request's path and query with
 * parseRequestTarget, then hands it to serve(), which checks the origin and the token, finds a
 * route and puts the CORS headers on its result. Refusals that HttpServer raises itself come back
 * through the callbacks set in the constructor, so they follow the same origin rule and reply
 * formats. waitForService stands outside the class: it probes the health route over a real
 * connection and accepts an answer that carries the expected version.
 */
#include "app/service/local_service.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "app/service/http_server.h"
#include "common/build_config.h"
#include "common/log.h"
#include "common/strings.h"

namespace lv::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code as a tuple element instead of throwing, so
// probeHealth can end on a failed step with a plain co_return.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kApiPrefix = "/api/v1/";
constexpr std::string_view kHealthPath = "/api/v1/health";

bool isRawUriChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                      // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    // '%' passes unescaped so that an existing escape such as "%20" does not turn into "%2520". A
    // '%' without two hex digits after it therefore still reaches the URL parser and is refused
    // there.
    case ':': case '@': case '/': case '?': case '%':
      return true;
    default:
      return false;
  }
}

// Pages and tools put JSON straight into query strings ('{', '"', '|', raw
// UTF-8). The URL parser is strict, so such bytes are escaped first and
// decode back to themselves.
std::string escapeStrayBytes(std::string_view target) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    // char may be signed, so a UTF-8 byte such as 0xE5 would be negative and c >> 4 would index
    // before the table. As unsigned it gives hex[14] and hex[5], hence "%E5".
    auto c = static_cast<unsigned char>(ch);
    if (isRawUriChar(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// On false `out` is left untouched. On success the path is replaced but query parameters are
// appended, so callers who read the query should pass a Request whose query is still empty.
// `target` may view out.target, since that field is never written here.
bool parseRequestTarget(std::string_view target, Request& out) {
  // An absolute-form target ("http://host/path") is served by its path.
  if (!target.starts_with('/')) {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return false;
    auto slash = target.find('/', scheme + 3);
    auto question = target.find('?', scheme + 3);
    if (slash == std::string_view::npos || (question != std::string_view::npos && question < slash)) {
      std::string rebuilt = "/";
      if (question != std::string_view::npos) rebuilt += target.substr(question);
      return parseRequestTarget(rebuilt, out);
    }
    target.remove_prefix(slash);
  }
  // The parsed URL only views these characters, so the string needs a name and must live until
  // path and query have been copied out.
  const std::string escaped = escapeStrayBytes(target);
  auto url = urls::parse_origin_form(escaped);
  if (!url) return false;
  out.path = url->path();
  // The option decodes '+' as a space, so "q=a+b" yields "a b". Repeated keys stay as separate
  // entries in their original order.
  for (auto param : url->params(urls::encoding_opts(true))) out.query.emplace_back(param.key, param.value);
  return true;
}

namespace {

// The sizes are compared first because CRYPTO_memcmp reads given.size() bytes from both sides. Its
// running time does not depend on where the bytes first differ, so timing does not show how much
// of a guess was right.
bool tokensEqual(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

Reply plainFailure(int status, std::string_view text) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kTextContentType));
  r.body = std::string(text) + "\n";
  return r;
}

// The styles are inline, so showing the page needs no second request to the service.
constexpr std::string_view kNoticePage =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head>\n"
    "<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>岚澈工具软件</title>\n"
    "<style>\n"
    "html,body{margin:0;height:100%;background:#0d1117}\n"
    "body{display:flex;align-items:center;justify-content:center;color:#c9d1d9;"
    "font-family:\"Microsoft YaHei\",sans-serif;font-size:14px;line-height:1.8}\n"
    ".box{box-sizing:border-box;max-width:560px;width:100%;margin:24px;padding:24px 32px;"
    "background:#161b22;border:1px solid #30363d;border-radius:8px}\n"
    "h1{margin:0 0 12px;font-size:20px;color:#e6edf3}\n"
    "p{margin:0;color:#8b949e}\n"
    "p.note{margin-top:14px;font-size:12px}\n"
    "code{color:#79c0ff}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"box\">\n"
    "<h1>本服务仅供桌面客户端调用</h1>\n"
    "<p>本地数据服务已启动，但不对外提供网页界面。</p>\n"
    "<p>请从「岚澈·观潮台」客户端窗口使用全部功能。</p>\n"
    "<p class=\"note\">接口受进程级访问令牌保护，未经客户端发起的请求一律拒绝。</p>\n"
    "</div>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

// Zero and negative values become the default here, whereas 0 in ServiceConfig::port asks for any
// free port. A configured 0 run through this function thus never picks a free port.
Result<std::uint16_t> effectiveServicePort(std::int64_t configured) {
  if (configured < 1) return kDefaultServicePort;
  // Checked while the value is still 64 bits wide: narrowing first would turn 65536 into 0.
  if (configured > 65535)
    return fail(strprintf("本地服务端口无效: %lld（应为 1-65535）", static_cast<long long>(configured)));
  return static_cast<std::uint16_t>(configured);
}

// originAllowed compares these strings exactly, so they carry no trailing slash and must match the
// browser's spelling of the origin.
std::vector<std::string> allowedOriginsFor(std::string_view webViewHost, std::string_view shellScheme,
                                           std::uint16_t servicePort) {
  const std::string host(webViewHost);
  const unsigned port = servicePort;
  return {"http://" + host, "https://" + host, std::string(shellScheme) + "://" + host,
          strprintf("http://127.0.0.1:%u", port), strprintf("http://localhost:%u", port)};
}

Result<std::string> newAuthToken() {
  unsigned char bytes[32];
  // The buffer is usable only when the call returns 1. On failure no token is produced, rather
  // than a predictable one.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("生成本地服务访问令牌失败");
  return hexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Answers API paths that no other route claims, so a page calling one sees a success reply and not
// a 404.
Reply apiEmptyReply() { return successReply(); }

Reply noticePageReply() {
  Reply r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"},
               {"Cache-Control", "no-store, must-revalidate"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::string(kNoticePage);
  return r;
}

// ---------------------------------------------------------------------------
// The service

struct LocalService::Impl {
  explicit Impl(HttpServerOptions options) : server(std::move(options)) {}
  HttpServer server;
};

// `source` is held by reference and must outlive the service. The callbacks and the health route
// capture `this`, so the object has to stay at one address. Nothing listens until start().
LocalService::LocalService(ServiceConfig config, LocalSource& source)
    : config_(std::move(config)), source_(source) {
  // A null clock is replaced here because handleHealth dereferences it without a check.
  if (!config_.clock) config_.clock = &systemClock();
  HttpServerOptions options;
  options.name = "本地服务";
  options.maxHeaderBytes = kMaxRequestHeaderBytes;
  options.maxBodyBytes = config_.maxBodyBytes;
  options.idleTimeout = config_.idleTimeout;
  options.readTimeout = config_.readTimeout;
  options.writeTimeout = config_.writeTimeout;
  options.bodyLimit = [this](const Request& head) { return bodyLimit(head); };
  options.refusal = [this](int status, std::string_view text, const Request& head) {
    return refusal(status, text, head);
  };
  options.onListenerError = config_.onListenerError;
  impl_ = std::make_unique<Impl>(std::move(options));
  // Fresh router: these cannot collide.
  (void)router_.add("GET", kHealthPath, [this](const Request& r) { return handleHealth(r); });
  (void)router_.addSubtree(std::string(kApiPrefix), [](const Request&) { return apiEmptyReply(); });
  (void)router_.addSubtree("/", [](const Request&) { return noticePageReply(); });
}

// Connection threads use the router and the config through `this`, so they must have ended before
// the members are destroyed.
LocalService::~LocalService() { stop(); }

Status LocalService::start() {
  LV_RETURN_IF_ERROR(impl_->server.listen(config_.port));
  // The port is already bound when this handler runs, so port() gives the Host check the real
  // number even when 0 was configured.
  return impl_->server.start([this](Request& request, bool& keepAlive) {
    // Before the origin and the token: a rebound name reaches nothing here.
    if (!hostAllowed(request.header("Host"), port())) {
      keepAlive = false;
      return frameRefusal(403, "403 Forbidden", request);
    }
    // Writes into the same request that serve() then reads; routing and the token rule both depend
    // on the path set here.
    if (!parseRequestTarget(request.target, request)) {
      keepAlive = false;
      return frameRefusal(400, "400 Bad Request", request);
    }
    return serve(request);
  });
}

void LocalService::stop() { impl_->server.stop(); }

std::uint16_t LocalService::port() const { return impl_->server.port(); }

void LocalService::setUpdateQuit(std::function<void()> quit) {
  std::lock_guard lock(quitMu_);
  updateQuit_ = std::move(quit);
}

// Returns a copy, so the caller runs it outside the lock. It is empty until setUpdateQuit has been
// called, so test it first.
std::function<void()> LocalService::updateQuit() const {
  std::lock_guard lock(quitMu_);
  return updateQuit_;
}

Reply LocalService::handleHealth(const Request&) const {
  json data = json::object();
  data["status"] = "running";
  // isOurHealthAnswer compares this field with the expected version, so changing its name or type
  // would make waitForService time out.
  data["version"] = LV_VERSION;
  data["time"] = formatDateTime(config_.clock->now());
  return envelopeReply(200, 0, "ok", std::move(data));
}

namespace {

// The CORS headers go in front of the reply's own.
Reply withCors(Reply reply, std::string_view origin) {
  HeaderList own = std::move(reply.headers);
  reply.headers.clear();
  if (!origin.empty()) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    // The reply names the caller's own origin, so it differs between origins and a cache must not
    // hand one origin's copy to another.
    reply.headers.emplace_back("Vary", "Origin");
  }
  reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  reply.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization, X-ZQ-Auth");
  for (auto& [name, value] : own) reply.setHeader(name, std::move(value));
  return reply;
}

}  // namespace

// An empty origin passes, which lets requests without that header through. serve() later turns
// away those that are not GET or OPTIONS and also lack a token.
bool LocalService::originAllowed(std::string_view origin) const {
  bool allowed = origin.empty();
  for (const auto& o : config_.allowedOrigins) allowed = allowed || o == origin;
  return allowed;
}

Reply LocalService::refusal(int status, std::string_view text, const Request& head) const {
  if (status == 500) return internalErrorReply();
  if (status != 413) return frameRefusal(status, text, head);
  return bodyTooLarge(head);
}

Reply LocalService::frameRefusal(int status, std::string_view text, const Request& head) const {
  auto envelope = apiFrameRefusal(status, head.target);
  if (!envelope) return plainFailure(status, text);
  // A page of an allowed origin may read why, as with every other answer. A
  // foreign Host comes from no page of ours: a rebound name reads nothing.
  const std::string_view origin = head.header("Origin");
  if (status == 403 || !originAllowed(origin)) return std::move(*envelope);
  return withCors(std::move(*envelope), origin);
}

// Works on a copy because `head` is const and its path must be parsed before the router can look
// up a cap. A target that does not parse, or a route cap of 0, falls back to the configured cap.
std::size_t LocalService::bodyLimit(const Request& head) const {
  Request r = head;
  const std::size_t own = parseRequestTarget(r.target, r) ? router_.maxBodyBytes(r.method, r.path) : 0;
  return own > 0 ? own : config_.maxBodyBytes;
}

Reply LocalService::bodyTooLarge(const Request& head) const {
  // The origin check comes first here too.
  const std::string_view origin = head.header("Origin");
  // This refusal carries no CORS headers, so the foreign page cannot read it.
  if (!originAllowed(origin)) return errorReply(403, "跨域请求被拒绝");
  return withCors(errorReply(413, "请求体过大"), origin);
}

BodyCaps LocalService::bodyCaps() const {
  return BodyCaps{[this](const Request& head) { return bodyLimit(head); },
                  [this](const Request& head) { return bodyTooLarge(head); }};
}

// Expects request.path to be filled already: a host that calls this directly must run
// parseRequestTarget first.
Reply LocalService::serve(const Request& request) const {
  const std::string_view origin = request.header("Origin");
  if (!originAllowed(origin)) return errorReply(403, "跨域请求被拒绝");

  // Wrapped in a lambda so that each early return below still passes through withCors, which lets
  // an allowed page read a 401 or 404 too.
  auto inner = [&]() -> Reply {
    // Answered before the token check because a browser's preflight does not carry the token
    // header itself; it asks whether that header may be sent.
    if (request.method == "OPTIONS") {
      Reply r;
      r.status = 204;
      return r;
    }
    const std::string_view token = request.header(kTokenHeader);
    // A page always sends its origin or the token; a bare request that wants
    // a side effect comes from somewhere else.
    if (request.method != "GET" && origin.empty() && token.empty()) return errorReply(403, "副作用接口拒绝无来源请求");

    // GET on the health route is exempt because probeHealth sends no token. An empty configured
    // token turns the check off for all paths.
    const bool needsToken = !config_.authToken.empty() && request.path.starts_with(kApiPrefix) &&
                            !(request.method == "GET" && request.path == kHealthPath);
    if (needsToken && !tokensEqual(token, config_.authToken)) return errorReply(401, "本地服务访问令牌缺失或无效");

    auto handler = router_.match(request.method, request.path);
    if (!handler) return plainFailure(404, "404 Not Found");
    // Exceptions stop here, so a failing handler costs its caller a 500-style reply and does not
    // unwind into the connection's thread.
    try {
      return (*handler)(request);
    } catch (const std::exception& e) {
      logLine(strprintf("本地服务接口异常 [%s %s]: %s", request.method.c_str(), request.path.c_str(), e.what()));
    } catch (...) {
      logLine(strprintf("本地服务接口异常 [%s %s]: 未知异常", request.method.c_str(), request.path.c_str()));
    }
    return internalErrorReply();
  };

  return withCors(inner(), origin);
}

// ---------------------------------------------------------------------------
// Start-up wait

namespace {

// One GET of the health route; the body when it answers in time.
std::optional<std::string> probeHealth(std::uint16_t port, std::chrono::milliseconds timeout) {
  // The context runs on the calling thread, so this call blocks until the probe ends or the time
  // is up.
  asio::io_context ioc{1};
  std::optional<std::string> body;
  auto probe = [&]() -> asio::awaitable<void> {
    beast::tcp_stream stream(ioc);
    // Set once and never renewed, so connecting, writing and reading share this one time-out.
    stream.expires_after(timeout);
    auto [cec] = co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kTuple);
    if (cec) co_return;
    http::request<http::empty_body> req{http::verb::get, kHealthPath, 11};
    // The service checks Host against its own port before anything else, so the probe must name
    // the port it connects to.
    req.set(http::field::host, strprintf("127.0.0.1:%u", static_cast<unsigned>(port)));
    req.keep_alive(false);
    auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
    if (wec) co_return;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Bounds what an unrelated program on this port can make the probe store; a longer body ends
    // as a read error and leaves the result empty.
    parser.body_limit(64 * 1024);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (rec || parser.get().result() != http::status::ok) co_return;
    body = std::move(parser.get().body());
  };
  asio::co_spawn(ioc, probe(), asio::detached);
  // The stream's deadline ends every step; this only bounds the loop itself.
  ioc.run_for(timeout + std::chrono::milliseconds(200));
  return body;
}

// Checks presence and type before each value is read, so foreign JSON gives false and not an
// exception. {"code":0,"data":{"version":"1.2"}} matches "1.2"; a code of "0" or 0.0 does not, as
// neither is an integer.
bool isOurHealthAnswer(const std::string& body, std::string_view version) {
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return false;
  const json& j = *parsed;
  auto code = j.find("code");
  auto data = j.find("data");
  if (code == j.end() || !code->is_number_integer() || code->get<std::int64_t>() != 0) return false;
  if (data == j.end() || !data->is_object()) return false;
  auto v = data->find("version");
  return v != data->end() && v->is_string() && v->get_ref<const std::string&>() == version;
}

}  // namespace

// With the defaults a hung port costs up to 700 ms per probe plus a 20 ms pause, about 36 s over
// 50 attempts, while refused connections return at once and use up the attempts in little more
// than a second. Zero or negative attempts fail without probing.
Status waitForService(std::uint16_t port, std::string_view version, int attempts, std::chrono::milliseconds probeTimeout,
                      std::chrono::milliseconds pause) {
  for (int i = 0; i < attempts; ++i) {
    if (auto body = probeHealth(port, probeTimeout); body && isOurHealthAnswer(*body, version)) return ok();
    std::this_thread::sleep_for(pause);
  }
  return fail("本地服务启动超时");
}

}  // namespace lv::service
