// The embedded web folder and the asset server in front of it. The server
// answers GETs of embedded files itself; everything else (other methods,
// missing files) is for the reverse proxy to the local service. The token
// and cache middleware sits in front of both.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/service/router.h"

namespace lv::shell {

// One file of the web folder, compiled into the program.
struct EmbeddedFile {
  std::string_view path;  // from the folder's root, with a leading '/': "/js/app.js"
  std::string_view bytes;
  std::string_view contentType;
};

// The files of web/ as the build found them (generated at build time).
std::span<const EmbeddedFile> embeddedWebFiles();

inline constexpr std::string_view kTokenPlaceholder = "__OVN_AUTH_TOKEN__";
inline constexpr std::string_view kMainPageCache = "no-cache, no-store, must-revalidate";
inline constexpr std::string_view kAssetCache = "no-store";
// No site may lay the page side's replies in a frame of its own: the page
// holds the token, and its buttons compute, apply an update or clear data,
// so a site the user visits could have them clicked through a veil. The
// page frames nothing itself.
inline constexpr std::string_view kFrameOptions = "DENY";
inline constexpr std::string_view kFramePolicy = "frame-ancestors 'none'";

// What the asset server made of a request: either a reply, or the request
// goes on to the proxy and the middleware's headers go on the proxy's reply
// where it sets none of its own. Either way the reply forbids framing.
struct AssetAnswer {
  std::optional<service::Reply> reply;
  service::HeaderList passHeaders;
};

class AssetServer {
 public:
  // `files` must outlive the server. The main page with the token in place
  // is built once here: neither the files nor the token change afterwards.
  AssetServer(std::span<const EmbeddedFile> files, std::string token);

  AssetAnswer answer(const service::Request& request) const;

  // answer(), then the fallback when the request passes on.
  service::Reply serve(const service::Request& request, const service::Handler& fallback) const;

  const EmbeddedFile* find(std::string_view path) const;
  const std::string& token() const { return token_; }

 private:
  std::optional<service::Reply> serveFile(const service::Request& request) const;

  std::map<std::string_view, const EmbeddedFile*, std::less<>> files_;
  std::string token_;
  std::optional<std::string> mainPage_;  // index.html with the token; none without either
};

// Puts the middleware's headers on a proxied reply, keeping the reply's own.
service::Reply withPassHeaders(service::Reply reply, const service::HeaderList& headers);

}  // namespace lv::shell
