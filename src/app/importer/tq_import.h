// Quotes through the terminal's TQ interface, one category at a time, and the
// refresh of the stock list file from the same interface.
//
// The stock list file <hqdata>/stock/stocklist.csv, as every writer writes it:
//   GBK, no byte-order mark, lines ended by a line feed;
//   代码,名称,细分行业,流通股(亿),总股本(亿),上市日期
//   one line per stock: six-digit code, name, research industry, float and
//   total shares in 1e8 shares with two decimals, listing date (YYYYMMDD as
//   the terminal gives it).
// A field holding a comma, a quote or a line break is quoted CSV-style, so a
// name can never shift the columns; the list reader reads both forms.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/importer/tq_client.h"
#include "common/date.h"
#include "common/error.h"

namespace lv::importer {

namespace fs = std::filesystem;

inline constexpr std::string_view kStockListHeader = "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期";
inline constexpr std::string_view kDisableTqEnv = "QUANT_TEST_DISABLE_TQ";

struct TdxImportOneResult {
  int rows = 0;   // rows appended
  int files = 0;  // quote files that got at least one row
  // In code order: the bare code for a code the terminal sent no bars for (up
  // to the allowed date), "<code>(写盘失败)" for a quote file that could not
  // be written, tdxSkippedEntry for a code whose bars held fields that do not
  // parse (those bars are never written; the others are).
  std::vector<std::string> failed;
  // A failed fetch ends the category. The counts and entries above hold what
  // was done before it, the codes of the batches that came back before the
  // failure included: those are written as usual first.
  Status status;
};

// Appends the new daily bars of each code to its quote file
// tdxDailyPath(quoteRoot, kind, code), named with `names` (the code when it
// has none). Only six-digit codes take part. Each file is fetched from the
// day after its last date (from tdxDefaultStartDate of the kind when it has
// none); codes whose start lies after `allowDate` are up to date and not
// requested at all. Codes sharing a start date go together, in batches of
// 100, in the order their start first occurred; bars after `allowDate` are
// never written. Each batch is written as soon as it is through, before the
// next one is asked for, so an import killed midway keeps every batch that
// came back. `progress` gets (codes done, codes requested) once each batch
// is written, counted over all groups. When a batch fails, the codes of the
// batches before it are written and counted already, and the category ends
// with the fetch's error.
TdxImportOneResult tdxImportOne(const TqClient& tq, const fs::path& quoteRoot, std::string_view kind,
                                const std::vector<std::string>& codes, const std::map<std::string, std::string>& names,
                                const TdxProgress& progress, std::string_view allowDate,
                                const Clock& clock = systemClock());

using TdxLog = std::function<void(std::string_view line)>;

// Rebuilds <quoteRoot>/stock/stocklist.csv from the terminal: every listed A
// share whose information arrives with an industry and that is not ST. The
// file is replaced (atomically) only when at least 90 % of the listed codes
// made it; otherwise, and on every other failure, the old file stays as it
// was and the error says why. Refused outright when QUANT_TEST_DISABLE_TQ is
// "1". `log` (none: nothing is logged) follows the progress. Returns the
// number of stocks written.
Result<int> refreshStockListFromTQ(const TqClient& tq, const fs::path& quoteRoot, const TdxLog& log = {});

}  // namespace lv::importer
