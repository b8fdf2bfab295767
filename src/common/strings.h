// Small text helpers shared by every module.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// printf-style formatting into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string_view trimSpace(std::string_view s);       // ASCII white space and Unicode-less trim
std::string_view trimChars(std::string_view s, std::string_view chars);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Whole-text number parsing: the entire (untrimmed) text must be the number.
std::optional<double> parseDouble(std::string_view s);        // accepts NaN/Inf spellings
std::optional<double> parseFiniteDouble(std::string_view s);  // refuses NaN and infinities
std::optional<std::int64_t> parseInt(std::string_view s);

std::string hexLower(std::string_view bytes);
std::optional<std::string> hexDecode(std::string_view hex);

}  // namespace lv
