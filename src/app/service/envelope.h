// JSON replies and the reply envelope {"code","data","message"}.
//
// The text is encoded before anything else happens, so a value that cannot
// be written (a NaN, say) turns into a 500 envelope instead of a 200 with a
// cut body. Envelopes built from `json` carry their keys in ascending order;
// `ordered_json` data keeps its declared order, and the envelope's own keys
// come in the same ascending order (code, data, message).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/service/router.h"
#include "common/json.h"

namespace lv::service {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kInternalErrorMessage = "服务内部错误";

// `value` as the whole body, followed by a line feed.
Reply jsonReply(int status, const json& value);
Reply jsonReply(int status, const ordered_json& value);

// {"code":code,"message":message}
Reply envelopeReply(int status, int code, std::string_view message);
// {"code":code,"data":data,"message":message}
Reply envelopeReply(int status, int code, std::string_view message, json data);
Reply envelopeReply(int status, int code, std::string_view message, ordered_json data);

// 200, code 0, "success".
Reply successReply();
Reply successReply(json data);
Reply successReply(ordered_json data);

// A refusal whose status and code are the same number (400, 403, 404, 500, …).
Reply errorReply(int status, std::string_view message);
// 500 with the fixed text, for faults the handler did not foresee.
Reply internalErrorReply();

// A body that is not an envelope (downloads).
Reply textReply(int status, std::string body, std::string_view contentType = kTextContentType);

// The messages of the refusals the HTTP frame makes itself, before any route.
inline constexpr std::string_view kMalformedRequestMessage = "请求格式错误";    // 400
inline constexpr std::string_view kForeignHostMessage = "请求的主机名不是本机地址";  // 403
inline constexpr std::string_view kHeaderTooLargeMessage = "请求头过大";       // 431
inline constexpr std::string_view kServiceBusyMessage = "服务繁忙，请稍后重试";  // 503

// A request target (origin or absolute form, as sent) whose path lies under
// /api/v1/.
bool isApiTarget(std::string_view target);
// The frame's own refusal (a request it cannot read or parse, a foreign
// Host, no worker free, a fault of its own) of a target under /api/v1/: the
// envelope with the status as its code and the message above (400 for any
// other status but 500, which says kInternalErrorMessage), since a page
// reads every answer there as JSON. None for any other target, whose plain
// text stays.
std::optional<Reply> apiFrameRefusal(int status, std::string_view target);

}  // namespace lv::service
