// UTF-8 checks and the GBK conversions the terminal's files need.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace lv {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isValidUtf8(std::string_view s);
// Removes one leading UTF-8 byte-order mark, if present.
std::string_view stripBom(std::string_view s);

// GBK (CP936/GB18030 superset for decoding) to UTF-8 and back.
Result<std::string> gbkToUtf8(std::string_view gbk);
Result<std::string> utf8ToGbk(std::string_view utf8);

}  // namespace lv
