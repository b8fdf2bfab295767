// The one way the updater talks to its server: HTTPS through libcurl, where
// the TLS layer accepts exactly one leaf certificate, named by the SHA-256 of
// its DER bytes. The usual chain check is replaced, not added to: every host
// the updater reaches must present that same leaf, and names, intermediates
// and dates are not looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace lv::update {

// The head of a reply, known once the first body bytes arrive (or after the
// transfer for an empty body).
struct HttpReplyHead {
  long status = 0;                 // 0 until a reply head has arrived
  std::int64_t contentLength = -1;  // -1 when the server announced none
};

struct HttpFailure {
  std::string message;
  long status = 0;  // the reply's status when its head had arrived, else 0
};

// Receives the body piece by piece; an error stops the transfer and becomes
// the failure's message.
using BodySink = std::function<Status(std::string_view chunk, const HttpReplyHead& head)>;

class PinnedHttpClient {
 public:
  // pinHex: 64 hexadecimal characters. A pin that is not hexadecimal makes
  // every request fail before it connects; one of another length matches no
  // certificate.
  PinnedHttpClient(std::string_view pinHex, std::chrono::milliseconds timeout);

  // GET without following redirects, https:// only, no proxy. The time-out
  // covers the whole request, body included. Safe to call from several
  // tasks at once.
  std::expected<HttpReplyHead, HttpFailure> get(const std::string& url, const BodySink& sink) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::string pin_;       // 32 bytes when valid
  std::string pinError_;  // set when the pin setting is not hexadecimal
  std::chrono::milliseconds timeout_;
};

inline constexpr std::size_t kMaxJsonReply = 1 << 20;  // 1 MiB

// GET the address and decode its body as JSON. The status is not looked at:
// any reply whose body decodes counts. A body above 1 MiB is refused.
Result<json> httpGetJSON(const PinnedHttpClient& client, const std::string& url);

// The texts of a refused handshake, so callers and tests can tell them apart.
inline constexpr std::string_view kPinNoCertificate = "更新服务器未提供证书";
inline constexpr std::string_view kPinUnreadable = "无法读取更新服务器证书";
inline constexpr std::string_view kPinMismatch = "更新服务器证书指纹不匹配，连接可能被劫持";
inline constexpr std::string_view kPinSettingInvalid = "内置证书指纹非法: ";

}  // namespace lv::update
