/*
 * Maps a request's method and path to a handler, and gives requests and replies their header and
 * query lookups. Router keeps exact routes and body caps under one "METHOD path" key and subtree
 * prefixes in a map of their own; match tries the exact map before the prefixes. One shared mutex
 * guards the three maps: registration takes it exclusively, lookups share it. Handlers sit behind
 * shared pointers, so a caller runs one after match has released the lock.
 */
#include "app/service/router.h"

#include <mutex>

namespace lv::service {

namespace {

// Folds ASCII letters only, whatever the locale; bytes above 0x7F must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string exactKey(std::string_view method, std::string_view path) {
  std::string key;
  key.reserve(method.size() + 1 + path.size());
  key.append(method).append(" ").append(path);
  return key;
}

}  // namespace

std::string Request::queryValue(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return {};
}

bool Request::hasQuery(std::string_view key) const {
  for (const auto& kv : query)
    if (kv.first == key) return true;
  return false;
}

// The view points into the stored headers, so it lasts only while they stay unchanged.
std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return v;
  return {};
}

void Reply::setHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalsNoCase(k, name)) {
      // Only the first match is changed, and its name keeps the spelling it was stored with.
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string_view Reply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return v;
  return {};
}

Status Router::add(std::string_view method, std::string_view path, Handler handler, std::size_t maxBodyBytes) {
  std::unique_lock lock(mu_);
  auto [it, inserted] = exact_.try_emplace(exactKey(method, path), std::make_shared<const Handler>(std::move(handler)));
  if (!inserted) return fail("路由重复注册: " + it->first);
  // Reached only for a new route, so a refused duplicate leaves the first route's cap as it was.
  if (maxBodyBytes > 0) bodyCaps_.emplace(it->first, maxBodyBytes);
  return ok();
}

std::size_t Router::maxBodyBytes(std::string_view method, std::string_view path) const {
  std::shared_lock lock(mu_);
  auto it = bodyCaps_.find(exactKey(method, path));
  return it == bodyCaps_.end() ? 0 : it->second;
}

Status Router::addSubtree(std::string_view prefix, Handler handler) {
  if (!prefix.ends_with('/')) return fail("子树路由必须以/结尾: " + std::string(prefix));
  std::unique_lock lock(mu_);
  auto [it, inserted] = subtrees_.try_emplace(std::string(prefix), std::make_shared<const Handler>(std::move(handler)));
  if (!inserted) return fail("路由重复注册: " + it->first);
  return ok();
}

std::shared_ptr<const Handler> Router::match(std::string_view method, std::string_view path) const {
  std::shared_lock lock(mu_);
  if (auto it = exact_.find(exactKey(method, path)); it != exact_.end()) return it->second;
  if (method == "HEAD") {
    if (auto it = exact_.find(exactKey("GET", path)); it != exact_.end()) return it->second;
  }
  // Few subtrees exist; the longest matching prefix wins.
  std::shared_ptr<const Handler> best;
  std::size_t bestLength = 0;
  for (const auto& [prefix, handler] : subtrees_) {
    // For "/api/v1/x" both "/" (1) and "/api/v1/" (8) fit, and the second wins.
    if (path.starts_with(prefix) && (!best || prefix.size() > bestLength)) {
      best = handler;
      bestLength = prefix.size();
    }
  }
  return best;
}

}  // namespace lv::service
