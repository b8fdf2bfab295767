// The reverse proxy from the shell's asset server to the local service on
// 127.0.0.1. A request keeps its method, path, query, headers and body; only
// the hop-by-hop headers and Host are the proxy's own, and Expect, which the
// host answered when it read the body, goes no further. The service's final
// reply is the answer, never an interim one. The call blocks until the
// service has answered, so hosts run it off their event loops.
#pragma once

#include <cstdint>

#include "app/service/router.h"

namespace lv::shell {

class ReverseProxy {
 public:
  explicit ReverseProxy(std::uint16_t port) : port_(port) {}

  // The service's reply; 502 with an empty body when it cannot be reached
  // or answers with something that is not HTTP.
  service::Reply forward(const service::Request& request) const;

  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
};

// `headers` without those that describe one connection rather than the
// message (Connection, Keep-Alive, Transfer-Encoding, …, the names that the
// Connection header lists) and without Host and Content-Length, which the
// proxy sets itself. Order and case are kept. Linear in the number of headers.
service::HeaderList endToEndHeaders(const service::HeaderList& headers);

}  // namespace lv::shell
