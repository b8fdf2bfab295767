/*
 * Encodes query strings and runs GET requests through two replaceable slots. With both slots
 * empty, httpGet goes on to httpGetWithReferer and that to curlHttpGet, so a fetcher in the
 * referer slot also serves plain httpGet calls as long as the other slot is empty. In the built-in
 * fetcher, onBody gathers the reply and may stop it early; it leaves the reason in the Transfer,
 * which curlHttpGet turns into the returned error.
 */
#include "app/funddata/fund_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "common/strings.h"

namespace lv::funddata {

// ---- query encoding ----

std::string formEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte has to be unsigned: as a negative char, c >> 4 would index before the table. For 0xE6
  // the two halves are 14 and 6, giving %E6.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string encodeQuery(std::vector<QueryParam> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const QueryParam& a, const QueryParam& b) { return a.key < b.key; });
  std::string out;
  for (const auto& p : params) {
    // Each pair writes at least its "=", so out is empty only before the first one, even when keys
    // and values are empty.
    if (!out.empty()) out += '&';
    out += formEncode(p.key);
    out += '=';
    out += formEncode(p.value);
  }
  return out;
}

std::string requestUrl(std::string_view base, std::vector<QueryParam> params) {
  std::string url(base);
  url += '?';
  url += encodeQuery(std::move(params));
  return url;
}

// ---- the built-in fetcher ----

namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void curlGlobalInit() {
  // Must happen once before any thread makes a handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by curlHttpGet and onBody. The callback can tell libcurl only how many bytes it took, so
// its reason for stopping is kept here.
struct Transfer {
  CURL* curl = nullptr;
  std::size_t maxBytes = 0;
  std::string body;
  long refusedStatus = 0;  // a status other than 200, seen when the body began
  bool tooLarge = false;
};

// libcurl calls this for each piece of the body. Returning fewer bytes than were offered makes it
// abort the transfer with a write error.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // Only the status matters then; the body is not read.
    t->refusedStatus = status;
    return 0;
  }
  // Checked before the append, so the body never grows past maxBytes; a reply of exactly that size
  // is accepted.
  if (t->body.size() + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

Result<std::string> curlHttpGet(const std::string& url, const std::string& referer, const HttpGetLimits& limits) {
  curlGlobalInit();
  std::unique_ptr<CURLU, CurlFree> parsed(curl_url());
  if (!parsed) return fail("curl_url: out of memory");
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    return fail(strprintf("parse %s: %s", url.c_str(), curl_url_strerror(uc)));

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail("curl_easy_init failed");
  // curl adds "Accept: */*" on its own; an empty value takes it out again.
  std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, "Accept:"));
  if (!headers) return fail("curl_slist_append: out of memory");

  Transfer t;
  t.curl = curl.get();
  t.maxBytes = limits.maxBodyBytes;
  char errorText[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  // The handle only borrows the parsed URL, the header list, the Transfer and the error buffer, so
  // all of them must stay alive until the transfer has ended.
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which would not work with several threads
  // fetching at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, kHttpUserAgent.data());  // a literal, so NUL-terminated
  if (!referer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, referer.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

  CURLcode rc = curl_easy_perform(c);
  // A stop by onBody also shows up in rc as a write error, so its own reasons have to be looked at
  // first or the status would be lost.
  if (t.refusedStatus != 0) return fail(strprintf("HTTP %ld", t.refusedStatus));
  if (t.tooLarge) return fail(strprintf("回复超过 %zu 字节，已放弃", limits.maxBodyBytes));
  // libcurl may leave the buffer empty; the general text for the code is used then.
  if (rc != CURLE_OK) return fail(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A reply without a body need not reach onBody, so an empty 404, for example, is caught here.
  if (status != 200) return fail(strprintf("HTTP %ld", status));
  return std::move(t.body);
}

// ---- the slots ----

namespace {

std::mutex g_slotMu;
HttpGetFunc g_get;                      // empty: the built-in one
HttpGetWithRefererFunc g_getWithReferer;  // empty: the built-in one

}  // namespace

Result<std::string> httpGetWithReferer(const std::string& url, const std::string& referer) {
  HttpGetWithRefererFunc f;
  {
    std::lock_guard lock(g_slotMu);
    // The function is copied under the lock and called outside it, so a slow fetch holds up no
    // other caller and a fetcher may itself use the slots without a deadlock.
    f = g_getWithReferer;
  }
  if (f) return f(url, referer);
  return curlHttpGet(url, referer);
}

Result<std::string> httpGet(const std::string& url) {
  HttpGetFunc f;
  {
    std::lock_guard lock(g_slotMu);
    f = g_get;
  }
  if (f) return f(url);
  return httpGetWithReferer(url, "");
}

HttpGetFunc replaceHttpGet(HttpGetFunc fetcher) {
  std::lock_guard lock(g_slotMu);
  // The result is empty when the built-in fetcher was in use, and passing it back restores exactly
  // that.
  return std::exchange(g_get, std::move(fetcher));
}

HttpGetWithRefererFunc replaceHttpGetWithReferer(HttpGetWithRefererFunc fetcher) {
  std::lock_guard lock(g_slotMu);
  return std::exchange(g_getWithReferer, std::move(fetcher));
}

}  // namespace lv::funddata
