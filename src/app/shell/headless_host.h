// The shell without a window: the same asset server, middleware and proxy,
// served over HTTP on 127.0.0.1 for tests and machines without a display.
//
// The main page carries the access token, so the host answers only requests
// addressed to itself by name (Host 127.0.0.1:<port> or localhost:<port>): a
// page from some other site that rebinds its name to 127.0.0.1 gets nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/http_server.h"
#include "app/service/local_service.h"
#include "app/service/router.h"
#include "common/error.h"

namespace lv::shell {

// The parts of a request target the shell needs: the percent-decoded path for
// the asset lookup and the origin-form target ("/path?query") for the proxy.
struct SplitTarget {
  std::string path;
  std::string originForm;
};
SplitTarget splitTarget(std::string_view target);

// The Host rule both ports share.
using service::hostAllowed;

class HeadlessHost {
 public:
  // `handler` answers every request that passed the Host check; it runs on
  // the connection's own thread and may block.
  explicit HeadlessHost(service::Handler handler);
  ~HeadlessHost();  // stops
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Binds 127.0.0.1:port (0: a free port) without serving yet, so the port is
  // known before the service is told which origins to accept.
  Status listen(std::uint16_t port);
  // Holds the service's body caps on what this host reads, answering a body
  // over them as the service would; until then every body may have the
  // server's default size. Call before start().
  void limitBodies(service::BodyCaps caps);
  // Serves on background threads; fails when they cannot be made.
  Status start();
  // Closes the listener and every connection and waits for their threads.
  void stop();

  std::uint16_t port() const;
  // The origins of pages this host serves.
  std::vector<std::string> origins() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lv::shell
