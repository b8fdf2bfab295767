/*
 * Answers GETs for embedded files from memory and hands other requests to a fallback. The
 * constructor indexes the files and prepares the page with the token; answer() then collects the
 * framing and cache headers, tries that prepared page, then a plain file lookup. serve() runs
 * answer() and calls the fallback only when no reply came back, adding the collected headers to
 * what it returns.
 */
#include "app/shell/asset_server.h"

#include <utility>

namespace lv::shell {

namespace {

// Any path ending in "index.html" counts, even "/sub/index.html", and gets the one prepared page.
bool isMainPagePath(std::string_view path) {
  return path.empty() || path == "/" || path.ends_with("index.html");
}

bool isCachedAssetPath(std::string_view path) {
  return path.starts_with("/css/") || path.starts_with("/js/") || path.starts_with("/assets/");
}

}  // namespace

AssetServer::AssetServer(std::span<const EmbeddedFile> files, std::string token) : token_(std::move(token)) {
  // Keys and pointers refer to the caller's array; on a repeated path the first entry stays.
  for (const auto& f : files) files_.emplace(f.path, &f);
  // mainPage_ then stays unset, and answer() serves the raw index.html.
  if (token_.empty()) return;
  if (const EmbeddedFile* index = find("/index.html")) {
    std::string page(index->bytes);
    if (auto at = page.find(kTokenPlaceholder); at != std::string::npos)
      page.replace(at, kTokenPlaceholder.size(), token_);
    mainPage_ = std::move(page);
  }
}

const EmbeddedFile* AssetServer::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

std::optional<service::Reply> AssetServer::serveFile(const service::Request& request) const {
  if (request.method != "GET") return std::nullopt;
  std::string path = request.path.empty() ? "/" : request.path;
  // "/sub/" becomes "/sub/index.html"; "/sub" is looked up as it is.
  if (path.back() == '/') path += "index.html";
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;
  service::Reply reply;
  reply.setHeader("Content-Type", std::string(file->contentType));
  reply.body = std::string(file->bytes);
  return reply;
}

AssetAnswer AssetServer::answer(const service::Request& request) const {
  AssetAnswer out;
  out.passHeaders.emplace_back("X-Frame-Options", std::string(kFrameOptions));
  out.passHeaders.emplace_back("Content-Security-Policy", std::string(kFramePolicy));
  if (request.method == "GET") {
    if (isMainPagePath(request.path)) {
      out.passHeaders.emplace_back("Cache-Control", std::string(kMainPageCache));
      if (mainPage_) {
        service::Reply reply;
        reply.headers = out.passHeaders;
        reply.setHeader("Content-Type", "text/html; charset=utf-8");
        reply.body = *mainPage_;
        out.reply = std::move(reply);
        return out;
      }
    } else if (isCachedAssetPath(request.path)) {
      // Set before the lookup, so a missing "/js/" file still carries it to the proxied reply.
      out.passHeaders.emplace_back("Cache-Control", std::string(kAssetCache));
    }
  }
  if (auto file = serveFile(request)) {
    service::Reply reply = std::move(*file);
    for (const auto& [name, value] : out.passHeaders) reply.setHeader(name, value);
    out.reply = std::move(reply);
    out.passHeaders.clear();
  }
  return out;
}

service::Reply withPassHeaders(service::Reply reply, const service::HeaderList& headers) {
  for (const auto& [name, value] : headers)
    if (reply.header(name).empty()) reply.setHeader(name, value);
  return reply;
}

service::Reply AssetServer::serve(const service::Request& request, const service::Handler& fallback) const {
  AssetAnswer a = answer(request);
  if (a.reply) return std::move(*a.reply);
  return withPassHeaders(fallback(request), a.passHeaders);
}

}  // namespace lv::shell
