// The quote files under hqdata, shared by both importers and every direct
// reader of a file's last date:
//
//   <hqdata>/<kind>/daily/<MKT>#<code>.txt    kind: index, sector, stock, etf
//   <hqdata>/index/5min/<MKT>#<code>.txt
//
// UTF-8, one record per line, every line ended by a line feed, fields joined
// by commas and never quoted. Line 1 is the title "<code> <name> 前复权",
// line 2 the column header; data lines follow in ascending date (and time)
// order. Files are only ever appended to: rows are accepted only after the
// last stored date (daily) or date and time (five-minute).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/date.h"
#include "common/error.h"

namespace lv::importer {

namespace fs = std::filesystem;

inline constexpr std::string_view kDailyHeader = "日期,开盘,最高,最低,收盘,成交量,成交额";
inline constexpr std::string_view kFiveMinHeader = "日期,时间,开盘,最高,最低,收盘,成交量,成交额";

// Market prefix of a code: "SH", "SZ" or "BJ".
//  index:  399… SZ, 899… BJ, else SH
//  etf:    first character 5 or 6 SH, else SZ
//  stock:  6 SH; 0 or 3 SZ; 4, 8 and 92… BJ; anything else SZ
// tdxCatMkt picks the rule by kind: "index", "etf", "sector" (always SH), and
// the stock rule for any other kind. The quote files, the day files and the
// TQ codes all take their market from here.
std::string tdxStockMkt(std::string_view code);
std::string tdxIndexMkt(std::string_view code);
std::string tdxEtfMkt(std::string_view code);
std::string tdxCatMkt(std::string_view kind, std::string_view code);

// "<MKT>#<code>.txt" with the market of tdxCatMkt(kind, code).
std::string tdxQuoteFileName(std::string_view kind, std::string_view code);
fs::path tdxDailyPath(const fs::path& quoteRoot, std::string_view kind, std::string_view code);
// Five-minute files exist for indexes only, so they take the index rule.
fs::path tdxFiveMinPath(const fs::path& quoteRoot, std::string_view code);

// Trimmed text; a ten-character text (YYYY-MM-DD, YYYY/MM/DD or any one-character
// separators) becomes YYYYMMDD, anything else stays as trimmed.
std::string normalizeYMD(std::string_view text);
// Every character an ASCII digit (true for ""); callers test the length.
bool isAllDigits(std::string_view text);
// normalizeYMD gives eight digits.
bool isYMD(std::string_view text);
// YYYYMMDD → YYYY/MM/DD; any other text unchanged.
std::string tdxFormatDate(std::string_view text);
// Trimmed; HHMMSS (six or more characters) cut to HHMM.
std::string tdxFormatTime(std::string_view text);
// The calendar day after a YYYYMMDD date, as YYYYMMDD; "" when it does not parse.
std::string tdxNextDay(std::string_view date);
// Today minus 2 years for "5min", 21 years for "index", 5 years otherwise; YYYYMMDD.
std::string tdxDefaultStartDate(std::string_view kind, const Clock& clock = systemClock());
// A TQ amount (in units of 10,000 yuan) as yuan with two decimals; "0" when it
// does not parse or is 0.
std::string tdxFormatAmount(std::string_view text);

// A bar date a quote file may hold: YYYYMMDD, YYYY/MM/DD or YYYY-MM-DD
// (blanks around it aside) naming a real calendar day no later than today.
// One bar dated 99991231 would hold every later day back for good, since
// files only take rows after their last date.
bool isQuoteDate(std::string_view text, const Date& today);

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

// "<code> <name> 前复权"; the code stands in for an empty name.
std::string tdxTitleLine(std::string_view code, std::string_view name);

// Whether a row may be written to a quote file: the layout's number of
// fields (7 daily, 8 five-minute), none holding a comma or a control
// character, a date passing isQuoteDate, for five-minute rows a time of
// HHMM (colons and seconds allowed), and finite numbers in every other field.
// Both importers' rows pass through here, so text from the terminal can never
// add a line or a column of its own.
bool tdxRowIsWritable(const TdxRow& row, bool fiveMin, const Date& today);

// Appends the rows that come after the file's last key and returns how many
// were written. Rows that fail tdxRowIsWritable are dropped first and counted
// into `skipped` (when given). The rest are sorted by date (and time); rows
// with the same key are written once, the last of them kept. A new or empty
// file gets the title and header lines first. Nothing to write leaves the
// file untouched. A write error ends the call; lines written before it stay.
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
