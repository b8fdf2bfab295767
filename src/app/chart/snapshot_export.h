// Saving the images and PDF files the pages export into the folder `export`
// of the data root. An export never replaces an earlier one: a name already
// taken gets _1, _2, … in front of its suffix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv::chart {

namespace fs = std::filesystem;

// Exports of more than this many Base64 characters are refused (48 Mi).
inline constexpr std::size_t kMaxExportDataChars = 50'331'648;
// The export route's body cap: the largest data, which the page sends as a
// JSON text without escapes (Base64 needs none), with room for the name and
// the rest of the object.
inline constexpr std::size_t kMaxExportBodyBytes = kMaxExportDataChars + (1u << 20);

// A file name's length limit in bytes, its suffix included: the longest
// name a Linux file system keeps.
inline constexpr std::size_t kMaxExportNameBytes = 255;
// The refusal of a longer name; %zu is its length.
inline constexpr const char* kExportNameTooLongFormat = "导出文件名过长（%zu字节，最多255字节）";

// A bare file name: not empty, no NUL or other control character, no path
// separator of either kind, no "..".
bool isSafeExportName(std::string_view name);
// Ends in .png, .jpg, .jpeg or .pdf, in any case.
bool hasExportSuffix(std::string_view name);

// "a.png", then "a_1.png", "a_2.png", …: the candidate for attempt n. A
// name near the length limit loses the end of its stem (whole characters)
// to make room for the number, so no numbered candidate is longer than the
// limit.
std::string exportNameCandidate(std::string_view name, int attempt);

// Writes `bytes` to a temporary file in `dir`, then gives it the first free
// candidate name; returns the path written. `dir` must exist.
Result<fs::path> writeExportFile(const fs::path& dir, std::string_view name, std::string_view bytes);

}  // namespace lv::chart
