// Appending to the quote files under hqdata, shared by both importers, and
// reading a file's last stored date. The layout, the market rule and the
// date forms are the reader's too (core/data/quote_layout.h and
// core/data/quote_format.h); files are only
// ever appended to: rows are accepted only after the last stored date
// (daily) or date and time (five-minute).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/date.h"
#include "common/error.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"

namespace lv::importer {

namespace fs = std::filesystem;

using data::isAllDigits;
using data::isQuoteDate;
using data::isYMD;
using data::kDailyHeader;
using data::kFiveMinHeader;
using data::normalizeYMD;
using data::tdxCatMkt;
using data::tdxDailyPath;
using data::tdxEtfMkt;
using data::tdxFiveMinPath;
using data::tdxFormatDate;
using data::tdxIndexMkt;
using data::tdxQuoteFileName;
using data::tdxStockMkt;
using data::tdxTitleLine;

// Trimmed; HHMMSS (six or more characters) cut to HHMM.
std::string tdxFormatTime(std::string_view text);
// The calendar day after a YYYYMMDD date, as YYYYMMDD; "" when it does not parse.
std::string tdxNextDay(std::string_view date);
// Today minus 2 years for "5min", 21 years for "index", 5 years otherwise; YYYYMMDD.
std::string tdxDefaultStartDate(std::string_view kind, const Clock& clock = systemClock());
// A TQ amount (in units of 10,000 yuan) as yuan with two decimals; "0" when it
// does not parse or is 0.
std::string tdxFormatAmount(std::string_view text);

// YYYYMMDD of the last dated row of a daily file, or "" (missing, unreadable
// or undated). A last line without its line feed counts only when it is a
// whole row, so a line cut short by a crash is never taken for the last day.
// Rows whose date fails isQuoteDate are passed over, so the next import
// goes on after the last sound bar.
std::string tdxFileLastDate(const fs::path& path, const Clock& clock = systemClock());
// YYYYMMDD_HHMM of the last row of a five-minute file, or "" (the same rules).
std::string tdxFileLastDateTime(const fs::path& path, const Clock& clock = systemClock());
// Largest last date among the first three .txt files (in name order) of
// <quoteRoot>/index/daily; "" when there are none.
std::string tdxLocalLatestDate(const fs::path& quoteRoot, const Clock& clock = systemClock());

// One row of a quote file: its fields in column order.
using TdxRow = std::vector<std::string>;

// The columns of one instrument as the TQ interface delivers them; element i
// of every column belongs to bar i.
struct TdxQuote {
  std::vector<std::string> Date;
  std::vector<std::string> Time;
  std::vector<std::string> Open;
  std::vector<std::string> High;
  std::vector<std::string> Low;
  std::vector<std::string> Close;
  std::vector<std::string> Volume;
  std::vector<std::string> Amount;
};

// Whether a row may be written to a quote file: the layout's number of
// fields (7 daily, 8 five-minute), none holding a comma or a control
// character, a date passing isQuoteDate, for five-minute rows a time of
// HHMM (colons and seconds allowed), and finite numbers in every other field.
// Both importers' rows pass through here, so text from the terminal can never
// add a line or a column of its own.
bool tdxRowIsWritable(const TdxRow& row, bool fiveMin, const Date& today);

// Rows already in the file's line form, all in one buffer, each with the key
// it is sorted and compared by: YYYYMMDD, or YYYYMMDD_HHMM for five-minute
// rows (short enough to need no allocation of its own). Whoever fills it
// answers for every line being one tdxRowIsWritable would take.
struct QuoteLines {
  struct Line {
    std::string key;
    std::size_t end;  // one past the line's line feed in `text`
  };
  std::string text;  // the lines in the order given, each ended by a line feed
  std::vector<Line> lines;

  // Ends the line appended to `text` since the last call.
  void endLine(std::string_view key) {
    text += '\n';
    lines.push_back({std::string(key), text.size()});
  }
  std::size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
  // Line i without its line feed.
  std::string_view line(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : lines[i - 1].end;
    return std::string_view(text).substr(begin, lines[i].end - 1 - begin);
  }
};

// Appends the lines whose key comes after `lastKey` (the file's last key, as
// tdxFileLastDate or tdxFileLastDateTime give it) and returns how many were
// written. They are sorted by key first; lines with the same key are written
// once, the last of them kept. A new or empty file gets the title and header
// lines first. Nothing to write leaves the file untouched. A write error ends
// the call; lines written before it stay.
Result<int> tdxAppendLines(const fs::path& path, std::string_view titleLine, std::string_view headerLine,
                           const QuoteLines& lines, std::string_view lastKey);

// tdxAppendLines for rows in fields, after the file's own last key. Rows that
// fail tdxRowIsWritable are dropped first and counted into `skipped` (when
// given).
Result<int> tdxAppendRows(const fs::path& path, std::string_view titleLine, std::string_view headerLine,
                          std::vector<TdxRow> rows, bool fiveMin, const Clock& clock = systemClock(),
                          int* skipped = nullptr);
// The daily rows of a TdxQuote into tdxDailyPath(quoteRoot, kind, code).
Result<int> tdxWriteDaily(const fs::path& quoteRoot, std::string_view kind, std::string_view code,
                          std::string_view name, const TdxQuote& quote, const Clock& clock = systemClock(),
                          int* skipped = nullptr);
// The five-minute rows of a TdxQuote into tdxFiveMinPath(quoteRoot, code).
Result<int> tdxWriteFiveMin(const fs::path& quoteRoot, std::string_view code, std::string_view name,
                            const TdxQuote& quote, const Clock& clock = systemClock(), int* skipped = nullptr);

// The failed-list entry of a code whose source held `skipped` bars that
// could not be written: "<code>(跳过无效K线<n>根)".
std::string tdxSkippedEntry(std::string_view code, int skipped);

}  // namespace lv::importer
