/*
 * Performs HTTPS GET requests with libcurl and checks the server's leaf certificate through
 * OpenSSL against a fixed SHA-256. get puts a Transfer on its stack and hands its address to the
 * body callback and, through installPinCheck, to the certificate callback. The callbacks cannot
 * pass a text back through libcurl, so they leave it in the Transfer, and get picks it up once the
 * transfer ends. httpGetJSON builds on get with a sink that collects a body of limited size.
 */
#include "app/update/pinned_http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

#include "common/strings.h"

namespace lv::update {

namespace {

// What one transfer shares with its callbacks.
struct Transfer {
  // pin and sink are borrowed for the length of one get call: the first points into the client,
  // the second at the caller's function.
  const std::string* pin = nullptr;
  const BodySink* sink = nullptr;
  CURL* curl = nullptr;
  HttpReplyHead head;
  bool headKnown = false;
  std::string pinFailure;   // why the handshake was refused
  std::string sinkFailure;  // why the sink stopped the body
};

// Takes the oldest entry from this thread's OpenSSL error queue and clears the rest, so that a
// later failure does not report them.
std::string opensslErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "未知错误";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Replaces OpenSSL's chain verification. Returning 0 aborts the handshake.
int verifyPinnedLeaf(X509_STORE_CTX* store, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  auto refuse = [&](std::string why) {
    t->pinFailure = std::move(why);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  };
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf) return refuse(std::string(kPinNoCertificate));
  // With der null, i2d_X509 allocates the buffer itself, so it is released with OPENSSL_free once
  // hashed. The leaf still belongs to the store and is not freed.
  unsigned char* der = nullptr;
  const int len = i2d_X509(leaf, &der);
  if (len <= 0) return refuse(std::string(kPinUnreadable) + ": " + opensslErrorText());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(len), digest);
  OPENSSL_free(der);
  // All 32 bytes are compared whatever the first difference, so the time
  // taken tells nothing about the pin.
  const bool match =
      t->pin->size() == SHA256_DIGEST_LENGTH && CRYPTO_memcmp(digest, t->pin->data(), SHA256_DIGEST_LENGTH) == 0;
  if (!match) return refuse(std::string(kPinMismatch));
  // The stored result has to agree with the return value, since SSL_get_verify_result reports it
  // later.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// libcurl calls this before the handshake. userp is the Transfer set as CURLOPT_SSL_CTX_DATA, and
// it is passed on as verifyPinnedLeaf's arg.
CURLcode installPinCheck(CURL*, void* sslCtx, void* userp) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslCtx), verifyPinnedLeaf, userp);
  return CURLE_OK;
}

// Runs at each body piece and once more after the transfer; headKnown lets the first reading
// stand. The last call covers replies without a body and failed connections, where the status
// stays 0.
void readHead(Transfer& t) {
  if (t.headKnown) return;
  t.headKnown = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.head.status = status;
  t.head.contentLength = length < 0 ? -1 : static_cast<std::int64_t>(length);
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * n;
  readHead(*t);
  // The sink's message is saved before the abort, because curl_easy_perform returns only a code.
  if (auto st = (*t->sink)(std::string_view(data, len), t->head); !st) {
    t->sinkFailure = st.error().message;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

void globalInit() {
  // Several threads may call get at once; call_once makes the others wait until libcurl is set up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

PinnedHttpClient::PinnedHttpClient(std::string_view pinHex, std::chrono::milliseconds timeout) : timeout_(timeout) {
  // Only the text form is checked here: 62 hexadecimal digits decode to 31 bytes, which are kept
  // and later fail the length test in verifyPinnedLeaf.
  if (auto bytes = hexDecode(pinHex)) {
    pin_ = std::move(*bytes);
  } else {
    pinError_ = std::string(kPinSettingInvalid) + "不是十六进制文本";
  }
}

std::expected<HttpReplyHead, HttpFailure> PinnedHttpClient::get(const std::string& url, const BodySink& sink) const {
  if (!pinError_.empty()) return std::unexpected(HttpFailure{pinError_, 0});
  globalInit();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{"无法创建 HTTP 连接", 0});
  CURL* c = curl.get();

  Transfer t;
  t.pin = &pin_;
  t.sink = &sink;
  t.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Every option matters for safety, so a refused one fails the request
  // instead of leaving a weaker connection.
  bool setOk = true;
  // setOk stays false after the first refused option, whatever later ones return.
  auto set = [&](CURLcode rc) { setOk = setOk && rc == CURLE_OK; };
  set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count())));
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  // The pin check stands in for the chain check: peer verification stays on
  // so that a refused leaf aborts the handshake, host names are not checked,
  // and no session is resumed without a fresh look at the certificate.
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L));
  set(curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  set(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, installPinCheck));
  set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t));
  if (!setOk) return std::unexpected(HttpFailure{"HTTP 客户端不支持证书固定", 0});

  const CURLcode rc = curl_easy_perform(c);
  readHead(t);
  if (rc != CURLE_OK) {
    std::string message;
    // The callbacks' own texts come first, as they name the cause more closely than libcurl's
    // general handshake or write error. errbuf starts zeroed, so an empty one means libcurl wrote
    // no detail.
    if (!t.pinFailure.empty()) {
      message = t.pinFailure;
    } else if (!t.sinkFailure.empty()) {
      message = t.sinkFailure;
    } else if (errbuf[0] != '\0') {
      message = errbuf;
    } else {
      message = curl_easy_strerror(rc);
    }
    return std::unexpected(HttpFailure{std::move(message), t.head.status});
  }
  return t.head;
}

Result<json> httpGetJSON(const PinnedHttpClient& client, const std::string& url) {
  std::string body;
  auto got = client.get(url, [&](std::string_view chunk, const HttpReplyHead&) -> Status {
    // Checked before appending, so body never grows past the limit: with 1048000 bytes held, a
    // 1000-byte chunk would make 1049000, above 1048576, and the transfer stops. Exactly 1048576
    // bytes still pass.
    if (body.size() + chunk.size() > kMaxJsonReply) return fail("响应内容超过 1 MiB");
    body.append(chunk);
    return ok();
  });
  if (!got) return fail(got.error().message);
  return parseJson(body);
}

}  // namespace lv::update
