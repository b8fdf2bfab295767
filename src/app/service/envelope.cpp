/*
 * Builds the service's replies: JSON envelopes with a code, a message and sometimes data, plain
 * text, and refusals made before a route is reached. The success, error and envelope helpers all
 * end in encodeToReply, which turns the value into text and sets status and content type. If
 * encoding fails, the caller gets the fixed 500 reply in place of the one asked for.
 */
#include "app/service/envelope.h"

#include <utility>

#include "common/log.h"

namespace lv::service {

namespace {

template <class J>
Reply encodeToReply(int status, const J& value) {
  // Encoding can fail on the value's content, so it comes before any part of the reply is built;
  // the requested status is then dropped for 500.
  auto text = encodeReply(value);
  if (!text) {
    logLine("本地服务响应编码失败: " + text.error().message);
    return internalErrorReply();
  }
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kJsonContentType));
  r.body = std::move(*text);
  return r;
}

template <class J>
Reply envelopeWithData(int status, int code, std::string_view message, J data) {
  // Inserted in ascending key order so that both kinds of object agree.
  J env = J::object();
  env["code"] = code;
  env["data"] = std::move(data);
  env["message"] = std::string(message);
  return encodeToReply(status, env);
}

}  // namespace

Reply jsonReply(int status, const json& value) { return encodeToReply(status, value); }
Reply jsonReply(int status, const ordered_json& value) { return encodeToReply(status, value); }

// Leaves the data key out altogether, which a client can tell from data that is null.
Reply envelopeReply(int status, int code, std::string_view message) {
  json env = json::object();
  env["code"] = code;
  env["message"] = std::string(message);
  return encodeToReply(status, env);
}

Reply envelopeReply(int status, int code, std::string_view message, json data) {
  return envelopeWithData(status, code, message, std::move(data));
}

Reply envelopeReply(int status, int code, std::string_view message, ordered_json data) {
  return envelopeWithData(status, code, message, std::move(data));
}

Reply successReply() { return envelopeReply(200, 0, "success"); }
Reply successReply(json data) { return envelopeReply(200, 0, "success", std::move(data)); }
Reply successReply(ordered_json data) { return envelopeReply(200, 0, "success", std::move(data)); }

// The HTTP status doubles as the envelope's code: 503 gives status 503 and "code":503, while
// success pairs status 200 with code 0.
Reply errorReply(int status, std::string_view message) { return envelopeReply(status, status, message); }

// Written by hand: it is the answer when encoding itself has failed.
Reply internalErrorReply() {
  Reply r;
  r.status = 500;
  r.headers.emplace_back("Content-Type", std::string(kJsonContentType));
  r.body = "{\"code\":500,\"message\":";
  // Writes the quotes as well as the escaped text, which is why the literals around it have none.
  appendJsonString(r.body, kInternalErrorMessage);
  r.body += "}\n";
  return r;
}

bool isApiTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    const auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return false;
    const auto slash = target.find_first_of("/?#", scheme + 3);
    if (slash == std::string_view::npos || target[slash] != '/') return false;
    target.remove_prefix(slash);
  }
  return target.starts_with("/api/v1/");
}

// Empty for targets outside the API, which leaves the answer to the caller. A status without a
// message of its own, such as 400, keeps its number and gets the malformed-request text.
std::optional<Reply> apiFrameRefusal(int status, std::string_view target) {
  if (!isApiTarget(target)) return std::nullopt;
  if (status == 500) return internalErrorReply();
  std::string_view message = kMalformedRequestMessage;
  if (status == 403) message = kForeignHostMessage;
  else if (status == 431) message = kHeaderTooLargeMessage;
  else if (status == 503) message = kServiceBusyMessage;
  return errorReply(status, message);
}

Reply textReply(int status, std::string body, std::string_view contentType) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(contentType));
  r.body = std::move(body);
  return r;
}

}  // namespace lv::service
