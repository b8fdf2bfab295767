// What the reader accepts from a quote file: the dated data lines. The
// importer's two header lines fail the date test and drop out on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/models.h"

namespace lv::data {

// Longest line a quote file may hold, line feed included; a longer one ends
// the read with an error instead of being cut.
inline constexpr std::size_t kMaxQuoteLine = 1 << 20;

// A finite number, or nullopt: the result of parseFiniteDouble, reached
// without the general parser for the plain decimals that fill quote files.
std::optional<double> parseQuoteNumber(std::string_view s);

// YYYY-MM-DD or YYYY/MM/DD (separators may differ) with four leading digits,
// or eight digits; surrounding white space is ignored. Month and day are not
// checked, so "2024/ab/cd" passes.
bool isValidDate(std::string_view s);

// A valid date as YYYY-MM-DD; any other text comes back trimmed but unchanged.
std::string parseDate(std::string_view s);

// Parses one trimmed line into bar's Date, prices, Volume, Turnover and
// ChangePct; Code and Name are left alone. Fields are split at runs of commas,
// tabs and blanks. previous is the last accepted bar of the file, or null for
// the first. Returns false, leaving bar untouched, for a line that is not a bar:
// fewer than six fields, a bad date or a first price that is not a finite number.
bool parseLine(std::string_view line, const models::MarketData* previous, models::MarketData& bar);

// The seventh field of a trimmed line, the amount in yuan, split as parseLine
// splits; nullopt when the line has no seventh field or it is not a finite
// number. Unlike parseLine it does not look at the other fields.
std::optional<double> quoteLineAmount(std::string_view line);

}  // namespace lv::data
