// The two GET helpers every request to the market-data services goes
// through, and the query encoding of those requests.
//
// httpGet and httpGetWithReferer call through two process-wide slots, so a
// different fetcher can be put in their place; at start they hold the
// built-in libcurl fetcher. Each call of the built-in fetcher uses a client of
// its own, so the day workers may call at the same time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv::funddata {

// The browser the services see. They refuse or throttle unknown clients.
inline constexpr std::string_view kHttpUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
// For the whole exchange, from connecting to the last byte of the body.
inline constexpr std::chrono::milliseconds kHttpTimeout{20000};
// No reply of these services comes near this; a larger one is refused
// rather than held in memory.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct QueryParam {
  std::string key;
  std::string value;
};

// Form encoding of one key or value: letters, digits and "-_.~" as they are,
// a blank as "+", every other byte as %XX (upper-case hex).
std::string formEncode(std::string_view text);
// key=value pairs joined by "&", in ascending byte order of the keys (pairs
// with the same key keep their order).
std::string encodeQuery(std::vector<QueryParam> params);
// base + "?" + encodeQuery(params).
std::string requestUrl(std::string_view base, std::vector<QueryParam> params);

// Status 200 gives the body; any other status fails with "HTTP <code>"; a
// transport error or time-out is returned as the client reports it.
Result<std::string> httpGet(const std::string& url);
// The same with a Referer header (none when `referer` is empty).
Result<std::string> httpGetWithReferer(const std::string& url, const std::string& referer);

using HttpGetFunc = std::function<Result<std::string>(const std::string& url)>;
using HttpGetWithRefererFunc = std::function<Result<std::string>(const std::string& url, const std::string& referer)>;
// Put another fetcher in a slot; returns the one it replaced. An empty
// function puts the built-in one back. The built-in httpGet calls the
// httpGetWithReferer slot with an empty referer.
HttpGetFunc replaceHttpGet(HttpGetFunc fetcher);
HttpGetWithRefererFunc replaceHttpGetWithReferer(HttpGetWithRefererFunc fetcher);

struct HttpGetLimits {
  std::chrono::milliseconds timeout = kHttpTimeout;
  std::size_t maxBodyBytes = kMaxReplyBytes;
};
// The built-in fetcher. Sends only User-Agent and, when given, Referer
// (besides the Host line HTTP needs); follows redirects within http and https.
Result<std::string> curlHttpGet(const std::string& url, const std::string& referer, const HttpGetLimits& limits = {});

}  // namespace lv::funddata
