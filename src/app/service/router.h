// What a route handler sees and returns, and the method-and-path router.
// Handlers never touch the connection: they get the request as plain values
// and return the whole reply, which the connection writes only once it is
// complete.
#pragma once

#include <map>
#include <memory>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace lv::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent: "GET", "POST", …
  std::string path;    // percent-decoded, never normalised
  std::string target;  // the request target exactly as sent
  // Query parameters in their order, percent-decoded, '+' read as a blank.
  std::vector<std::pair<std::string, std::string>> query;
  HeaderList headers;  // names as sent
  std::string body;

  // First value of a query parameter; empty when absent.
  std::string queryValue(std::string_view key) const;
  bool hasQuery(std::string_view key) const;
  // First value of a header, names compared without case; empty when absent.
  std::string_view header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;

  // Replaces a header of that name (any case) or adds it.
  void setHeader(std::string_view name, std::string value);
  std::string_view header(std::string_view name) const;
};

using Handler = std::function<Reply(const Request&)>;

// Exact routes are looked up by method and literal path; a GET route also
// answers HEAD. Subtree routes take every method and every path that begins
// with their prefix, the longest prefix winning, so a known path asked with
// another method lands in a subtree route instead of a 405. Routes may be
// added while requests are served.
class Router {
 public:
  // Fails on a second route for the same method and path. `maxBodyBytes`
  // above 0 gives the route a request-body cap of its own in place of the
  // server's.
  Status add(std::string_view method, std::string_view path, Handler handler, std::size_t maxBodyBytes = 0);
  // `prefix` ends in '/'; fails on a second route for the same prefix.
  Status addSubtree(std::string_view prefix, Handler handler);

  // The handler for a request, or null when no route matches.
  std::shared_ptr<const Handler> match(std::string_view method, std::string_view path) const;
  // The body cap of the exact route for method and path; 0 when it has none.
  std::size_t maxBodyBytes(std::string_view method, std::string_view path) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> exact_;  // "METHOD path"
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> subtrees_;
  std::map<std::string, std::size_t, std::less<>> bodyCaps_;  // "METHOD path"
};

}  // namespace lv::service
