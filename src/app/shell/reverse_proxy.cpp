#include "app/shell/reverse_proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/log.h"
#include "common/strings.h"

namespace lv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

service::HeaderList endToEndHeaders(const service::HeaderList& headers) {
  static const std::unordered_set<std::string_view> kHop = {
      "connection", "proxy-connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
      "trailer",    "transfer-encoding", "upgrade",  "host",               "content-length",
      // The host has read the whole body before it forwards, so a client's
      // Expect was answered there: passed on, it would have the service send
      // a 100 Continue of its own.
      "expect"};
  // One pass for the names that Connection lists and one for the headers, so
  // a request with thousands of headers costs thousands of steps, not millions.
  std::unordered_set<std::string> listed;
  for (const auto& [name, value] : headers) {
    if (toLower(name) != "connection") continue;
    for (const auto& part : split(value, ',')) listed.insert(toLower(trimSpace(part)));
  }
  service::HeaderList out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    const std::string lower = toLower(name);
    if (kHop.contains(lower) || listed.contains(lower)) continue;
    out.emplace_back(name, value);
  }
  return out;
}

namespace {

service::Reply badGateway() {
  service::Reply r;
  r.status = 502;
  return r;
}

}  // namespace

service::Reply ReverseProxy::forward(const service::Request& request) const {
  try {
    asio::io_context ioc{1};
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.socket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
    if (ec) {
      logLine("反向代理错误: " + ec.message());
      return badGateway();
    }

    http::request<http::string_body> req;
    req.method_string(request.method);
    req.target(request.target.empty() ? std::string_view("/") : std::string_view(request.target));
    req.version(11);
    for (const auto& [name, value] : endToEndHeaders(request.headers)) req.insert(name, value);
    req.set(http::field::host, strprintf("127.0.0.1:%u", static_cast<unsigned>(port_)));
    req.keep_alive(false);
    req.body() = request.body;
    req.prepare_payload();
    http::write(stream, req, ec);
    if (ec) {
      logLine("反向代理错误: " + ec.message());
      return badGateway();
    }

    // An interim reply (100 Continue, 103 Early Hints) is never the answer:
    // the final one follows it on the same connection.
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser;
    do {
      parser.emplace();
      parser->header_limit(1 << 20);
      parser->body_limit(boost::none);
      if (request.method == "HEAD") parser->skip(true);
      http::read(stream, buffer, *parser, ec);
      if (ec) {
        logLine("反向代理错误: " + ec.message());
        return badGateway();
      }
    } while (parser->get().result_int() / 100 == 1);
    auto res = parser->release();
    service::Reply reply;
    reply.status = static_cast<int>(res.result_int());
    service::HeaderList got;
    for (const auto& field : res) got.emplace_back(std::string(field.name_string()), std::string(field.value()));
    reply.headers = endToEndHeaders(got);
    reply.body = std::move(res.body());
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return reply;
  } catch (const std::exception& e) {
    logLine(std::string("反向代理错误: ") + e.what());
    return badGateway();
  }
}

}  // namespace lv::shell
