// Where things lie below the quote root (hqdata): one layout for the importers
// that fill it, the reader, the generators, the fund-data steps, the service
// and the tools, so that none of them spells a folder or a list file again.
//
//   <kind>/daily/<MKT>#<code>.txt    the daily quote files; kind: index, sector, stock, etf
//   index/5min/<MKT>#<code>.txt      the indexes' five-minute files
//   index/indexlist.csv              the list files, each in its kind's folder
//   sector/sectorlist.csv
//   etf/etflist.csv
//   stock/stocklist.csv              the stock list; stocklist.csv at the top is
//                                    read when it is missing
//   sector/pool                      the sector pools, built from the sector list
//   funddata                         the fund-data tables
//
// The market prefix and the file name of a quote file are quote_format.h's,
// the lines of the list files list_format.h's. Every function here takes the
// quote root as given, so an empty one gives the path relative to it.
#pragma once

#include <filesystem>
#include <string_view>

namespace lv::data {

namespace fs = std::filesystem;

// The folders of a kind below its folder, one per bar length: the reader's
// cycle.
inline constexpr std::string_view kDailyCycle = "daily";
inline constexpr std::string_view kFiveMinCycle = "5min";

// <kind>, which holds the kind's quote folders and its list file.
fs::path kindFolder(const fs::path& quoteRoot, std::string_view kind);
// <kind>/<cycle>
fs::path cycleFolder(const fs::path& quoteRoot, std::string_view kind, std::string_view cycle);
// <kind>/daily
fs::path dailyFolder(const fs::path& quoteRoot, std::string_view kind);
// index/5min: five-minute files exist for indexes only.
fs::path fiveMinFolder(const fs::path& quoteRoot);

// <kind>/daily/<MKT>#<code>.txt, the name of tdxQuoteFileName(kind, code).
fs::path tdxDailyPath(const fs::path& quoteRoot, std::string_view kind, std::string_view code);
// index/5min/<MKT>#<code>.txt, by the index rule.
fs::path tdxFiveMinPath(const fs::path& quoteRoot, std::string_view code);
// The part of a file name between the first '#' and the extension: the code
// in the importer's <MKT>#<code>.txt. Empty when the name has no '#'.
std::string_view codeOfName(std::string_view name);
// The Shanghai composite's code, and its daily file index/daily/SH#999999.txt,
// whose dates stand for the market's.
inline constexpr const char* kCompositeCode = "999999";
fs::path compositeDailyPath(const fs::path& quoteRoot);

// The list files.
fs::path indexListPath(const fs::path& quoteRoot);   // index/indexlist.csv
fs::path sectorListPath(const fs::path& quoteRoot);  // sector/sectorlist.csv
fs::path etfListPath(const fs::path& quoteRoot);     // etf/etflist.csv
fs::path stockListPath(const fs::path& quoteRoot);   // stock/stocklist.csv
// stocklist.csv at the top of the quote root, read in its place when
// stockListPath's file does not exist.
fs::path looseStockListPath(const fs::path& quoteRoot);

// sector/pool, where the pools are built (mirrored into the output root for
// the pages).
fs::path poolHomeFolder(const fs::path& quoteRoot);

// funddata. The name alone is also how a fund-data table's path relative to
// the output root leads to it (layout::quoteTableRel).
inline constexpr std::string_view kFundDataFolder = "funddata";
fs::path fundDataFolder(const fs::path& quoteRoot);

}  // namespace lv::data
