// JSON text as the service and the generated files write it.
//  - objects built as `json` (std::map) come out with keys in ascending byte
//    order; `ordered_json` records keep their declared order;
//  - `<`, `>`, `&`, U+2028 and U+2029 are escaped so a reply can sit in a page;
//  - numbers print in their shortest exact form ("1", "0.5", "1e-7", "1e+21");
//  - a NaN or an infinity is refused rather than written as something else.
#pragma once

#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>

#include "common/error.h"

namespace lv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact text, no final line feed.
Result<std::string> encodeJson(const json& value);
Result<std::string> encodeJson(const ordered_json& value);
// Indented with `indent` per level ("  "), as for settings files.
Result<std::string> encodeJsonIndented(const json& value, const std::string& indent = "  ");
Result<std::string> encodeJsonIndented(const ordered_json& value, const std::string& indent = "  ");
// A service reply: compact text followed by a line feed.
Result<std::string> encodeReply(const json& value);
Result<std::string> encodeReply(const ordered_json& value);

// The number rule on its own, for code that writes JSON by hand.
std::string jsonNumber(double x);
void appendJsonNumber(std::string& out, double x);
void appendJsonString(std::string& out, std::string_view s);

// Arrays and objects nested deeper than this are refused by the parsers
// below: everything that walks a value recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text; the error ("JSON解析失败: …") names the position.
Result<json> parseJson(std::string_view text);
Result<ordered_json> parseOrderedJson(std::string_view text);
// The same with the decoder's own text as the error, for callers that put
// it behind words of their own.
Result<json> parseJsonPlain(std::string_view text);

}  // namespace lv
