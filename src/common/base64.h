// Base64 as the update signatures and the page exports spell it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lv {

// Standard Base64 with padding, nothing else: no white space, no URL-safe
// letters, no missing '=' and no stray bits in the last group. A signature
// has exactly one spelling, so a relaxed decoder would only widen what an
// attacker may send.
std::optional<std::string> decodeBase64Strict(std::string_view text);

}  // namespace lv
