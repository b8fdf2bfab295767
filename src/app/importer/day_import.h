// Quotes straight from the terminal's data folder (vipdoc), for when its TQ
// interface does not answer: finding the folder, reading day files from the
// first record after a quote file's last date, and appending the new rows to
// the quote files.
//
//   <vipdoc>/<mkt>/lday/<mkt><code>.day    mkt: sh, sz or bj (tdxCatMkt, lower case)
//
// The record layout is in day_format.h.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/importer/quote_file.h"
#include "common/date.h"
#include "common/error.h"

namespace lv::importer {

namespace fs = std::filesystem;

// ---- the data folder ----

// <folder>/sh/lday/sh999999.day or <folder>/vipdoc/sh/lday/sh999999.day exists
// and is not a folder. False for an empty name.
bool fileVipdocValid(const fs::path& folder);
// The folder that directly holds sh/lday: <folder>/vipdoc when that one passes
// fileVipdocValid, else the folder itself when it passes; "" otherwise.
fs::path fileResolveManual(const fs::path& folder);
// The roots a data folder is looked for on, in order, that exist as folders.
// Windows: the drives C:\ to Z:\. Linux: the roots set for the program
// (lv::platform::driveRoots), none by default.
std::vector<fs::path> listDriveRoots();
// A data folder at the top level of the given roots, or "". Folders whose
// names look like a terminal's install folder are tried first (all roots),
// then every top-level folder; unreadable roots are passed over.
fs::path fileAutoFindVipdocIn(const std::vector<fs::path>& roots);
// fileAutoFindVipdocIn(listDriveRoots()).
fs::path fileAutoFindVipdoc();

// <vipdoc>/<mkt>/lday/<mkt><code>.day.
fs::path fileDailyPath(const fs::path& vipdoc, std::string_view kind, std::string_view code);

// ---- reading day files ----

// A price for a quote row: fixed notation with `decimals` decimals ("0.00"
// for 0 with two).
std::string fmtPrice(double value, int decimals = 2);

// What a day file gives for a quote file.
struct DayFileLines {
  QuoteLines lines;  // the rows to write, in record order, keyed by YYYYMMDD
  int refused = 0;   // records in range that no quote file may hold
};

// The quote rows (date, open, high, low, close, volume, amount) of the records
// dated after `afterDate` and not after `allowDate` (YYYYMMDD; "" for either
// means no bound). Dates compare as decimal text, as the quote files do.
// Records dated 0, negative or with fewer than eight digits are skipped.
// Records that tdxRowIsWritable would refuse (a date that is not a real day
// or lies after `today`, an amount that is not a finite number) are counted
// in `refused`. Prices are scaled by the kind: ETFs are stored in thousandths
// and get three decimals, everything else hundredths and two. Only the
// records after `afterDate` are read, with a few more for the search.
// A missing file gives the read error with dayFileMissing true; something
// other than a regular file fails without being waited on; a length that is
// not a whole number of records, or of more than 2^20 records (four thousand
// years of trading days), fails with "日线文件长度异常 <length>" and gives no
// rows at all. The records are read a block at a time.
Result<DayFileLines> fileDayRows(const fs::path& path, std::string_view kind, std::string_view afterDate,
                                 std::string_view allowDate, const Date& today);
// True when `path` names nothing: the failure of fileDayRows was a missing
// day file, not an unreadable or damaged one.
bool dayFileMissing(const fs::path& path);

// ---- one category ----

struct FileImportResult {
  int rows = 0;   // rows appended
  int files = 0;  // quote files that got at least one row
  // In code order: the bare code for a missing day file, "<code>(读文件失败)"
  // for one that could not be read or is damaged, "<code>(写盘失败)" for a
  // quote file that could not be written, tdxSkippedEntry for a day file
  // holding records that no quote file may take (a date that is no calendar
  // day or lies after today); its sound records are written all the same.
  std::vector<std::string> failed;
};

// (codes done, codes in all). Called once per code, with done counting up by
// one each time, never from two threads at once.
using ImportProgress = std::function<void(int done, int total)>;

// Appends the new day-file rows of each code to its quote file
// tdxDailyPath(quoteRoot, kind, code), titled with the code and its name from
// `names` (the code when it has none). Only six-digit codes take part; the
// others are passed over without a trace. Codes are read and written in
// parallel, each into its own file; the counts and the failed list come out
// as a one-thread run in code order would give them. Never fails as a whole.
FileImportResult fileImportOne(const fs::path& quoteRoot, const fs::path& vipdoc, std::string_view kind,
                               const std::vector<std::string>& codes, const std::map<std::string, std::string>& names,
                               std::string_view allowDate, const ImportProgress& progress = {},
                               const Clock& clock = systemClock());

// ---- the allowed date ----

// The latest date an import may write, from the TQ interface's latest trade
// date and the local time now. Before 16:00 a bar of today may still be a
// half-day bar, and quote files are only appended to, so today is refused:
// a latest date equal to today gives yesterday, and no answer at all ("")
// gives yesterday as well. From 16:00 the latest date is allowed as it is,
// and no answer means no limit (""). Any other latest date is allowed as it is.
std::string tdxAllowByTQ(std::string_view latestDate, const LocalTime& now);

}  // namespace lv::importer
