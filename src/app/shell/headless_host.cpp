/*
 * Puts an HTTP server in front of one handler for the local pages and their API. Every request the
 * server accepts goes through Impl::handle, which checks the Host header, splits the target and
 * turns an exception of the handler into a logged 500. Refusals from the server and from handle
 * share frameRefusal, so API calls get their JSON envelope either way. Body caps have to be set
 * before start, and the destructor stops the server before the state its callbacks use goes away.
 */
#include "app/shell/headless_host.h"

#include <exception>
#include <utility>

#include "app/service/envelope.h"
#include "app/service/http_server.h"
#include "common/log.h"
#include "common/strings.h"

namespace lv::shell {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once and leaves a broken escape as it stands: "%41" gives 4 * 16 + 1 = 65, 'A', while
// "%4" and "%zz" pass through and "%2541" ends as "%41".
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

service::Reply plainReply(int status, std::string_view text) {
  service::Reply r;
  r.status = status;
  r.setHeader("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(text);
  return r;
}

// The pages' API calls go through here too and read every answer as JSON;
// the page files keep their plain text.
service::Reply frameRefusal(int status, std::string_view text, const service::Request& head) {
  if (auto envelope = service::apiFrameRefusal(status, head.target)) return std::move(*envelope);
  return plainReply(status, text);
}

}  // namespace

SplitTarget splitTarget(std::string_view target) {
  // An absolute-form target ("http://host/path") is taken by its path.
  if (!target.starts_with('/')) {
    const auto scheme = target.find("://");
    const auto slash = scheme == std::string_view::npos ? std::string_view::npos : target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Searched before decoding, so an encoded "%3F" stays part of the path. Without a '?', q is npos
  // and substr takes everything.
  const auto q = target.find('?');
  return SplitTarget{percentDecode(target.substr(0, q)), std::string(target)};
}

struct HeadlessHost::Impl {
  // The callbacks keep this pointer, so an Impl must stay at the address where it was made.
  explicit Impl(service::Handler h) : handler(std::move(h)), server(serverOptions(this)) {}

  // The caps are asked through the Impl, since they are set after the server
  // is made but before it serves.
  static service::HttpServerOptions serverOptions(const Impl* self) {
    service::HttpServerOptions o;
    o.name = "页面服务";
    o.bodyLimit = [self, fallback = o.maxBodyBytes](const service::Request& head) {
      return self->caps.limit ? self->caps.limit(head) : fallback;
    };
    o.refusal = [self](int status, std::string_view text, const service::Request& head) {
      if (status == 413 && self->caps.tooLarge) return self->caps.tooLarge(head);
      return frameRefusal(status, text, head);
    };
    o.bindErrorText = [](const service::BindFailure& f) {
      return strprintf("页面服务监听失败 127.0.0.1:%u: %s", static_cast<unsigned>(f.port), f.reason.c_str());
    };
    return o;
  }

  service::Reply handle(service::Request& request) const;

  service::Handler handler;
  service::BodyCaps caps;
  service::HttpServer server;  // last: its threads use the members above
};

service::Reply HeadlessHost::Impl::handle(service::Request& request) const {
  // Comes before the split, so a refusal here is shaped by the target as received; the 500 below
  // sees the origin form.
  if (!service::hostAllowed(request.header("Host"), server.port())) return frameRefusal(403, "403 Forbidden", request);
  SplitTarget t = splitTarget(request.target);
  request.path = std::move(t.path);
  request.target = std::move(t.originForm);
  // The exception's text goes to the log only; the caller gets a fixed line.
  try {
    return handler(request);
  } catch (const std::exception& e) {
    logLine(std::string("页面服务异常: ") + e.what());
  } catch (...) {
    logLine("页面服务异常");
  }
  return frameRefusal(500, "500 Internal Server Error", request);
}

HeadlessHost::HeadlessHost(service::Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

HeadlessHost::~HeadlessHost() { stop(); }

Status HeadlessHost::listen(std::uint16_t port) { return impl_->server.listen(port); }

// Takes no lock, while the server's callbacks read the caps.
void HeadlessHost::limitBodies(service::BodyCaps caps) { impl_->caps = std::move(caps); }

Status HeadlessHost::start() {
  // The raw pointer stays valid because the destructor stops the server before impl_ is released.
  return impl_->server.start([impl = impl_.get()](service::Request& request, bool&) { return impl->handle(request); });
}

void HeadlessHost::stop() { impl_->server.stop(); }

std::uint16_t HeadlessHost::port() const { return impl_->server.port(); }

// Browsers treat the two spellings as different origins, so both are listed.
std::vector<std::string> HeadlessHost::origins() const {
  const unsigned p = impl_->server.port();
  return {strprintf("http://127.0.0.1:%u", p), strprintf("http://localhost:%u", p)};
}

}  // namespace lv::shell
