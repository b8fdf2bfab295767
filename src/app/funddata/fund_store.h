// The fund-data folder <quote root>/funddata: every table in it (margin, ETF
// shares, split events, per-industry shares, chip distributions) is a
// table-form RFX1 container under the hashed name of its plain CSV name, in
// the same folder. A plain CSV of the same name is only read when there is no
// container at all, and is deleted once its container has been written.
//
// Also here: the done markers, the codecs of the margin and share tables and
// the two readers of the ETF list.
//
//   margin_market.csv, margin_sector_<pool>.csv   日期,融资余额,融资买入额,融资偿还额
//   etf_share.csv                                 日期,基金代码,基金份额
//
// Dates are YYYYMMDD; amounts and shares are printed with no decimals.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/error.h"
#include "common/file.h"
#include "core/data/quote_layout.h"

namespace lv::funddata {

namespace fs = std::filesystem;

inline constexpr std::string_view kMarginMarketTable = "margin_market.csv";
inline constexpr std::string_view kMarginSectorPrefix = "margin_sector_";
inline constexpr std::string_view kEtfShareTable = "etf_share.csv";
inline constexpr std::string_view kEtfSplitEventsTable = "etf_split_events.csv";
inline constexpr std::string_view kEtfSharePrefix = "etf_share_";
inline constexpr std::string_view kChipSectorPrefix = "chip_sector_";

inline constexpr std::string_view kMarginDoneMarker = ".margin_done";
inline constexpr std::string_view kMarginSectorDoneMarker = ".margin_sector_done";
inline constexpr std::string_view kEtfDoneMarker = ".etf_done";

inline constexpr std::string_view kMarginHeader = "日期,融资余额,融资买入额,融资偿还额";
inline constexpr std::string_view kShareHeader = "日期,基金代码,基金份额";

// <quote root>/funddata, the quote root's layout.
using data::fundDataFolder;
using data::kFundDataFolder;

// ---- names ----

// Whether a pool or industry name may become part of a file name in the
// folder: not empty, no "/" or "\", no "..", no NUL or other control
// character. Names are otherwise used as they are (Chinese text, unescaped).
bool isSafeTableName(std::string_view name);
// <folder>/<prefix><name>.csv; refused (before any path exists) for a name
// that could lead out of the folder.
Result<fs::path> namedTablePath(const fs::path& folder, std::string_view prefix, std::string_view name);

// ---- tables ----

// The container of a table: its folder and the hashed name of its base name.
fs::path fundDataDatPath(const fs::path& plainPath);

// Stores one table as a container (source name = base name without a final
// ".csv"), atomically, then removes the plain CSV of that name if present.
Status writeFundDataEncrypted(const fs::path& plainPath, std::string_view csv);
// The same in two halves: the container written and flushed under a
// temporary name, then put in place (and the plain CSV removed) by
// commitFundData. A pending container dropped uncommitted leaves nothing.
Result<PendingFile> prepareFundDataEncrypted(const fs::path& plainPath, std::string_view csv);
// With `aside`, the container it replaces is moved into that folder (see
// PendingFile::commitSettingOldAside) instead of being removed.
Status commitFundData(const fs::path& plainPath, PendingFile& container, const fs::path& aside = {});

// Records of a table, header first: the container when it exists and can be
// decoded; else the plain CSV (strict: equal field counts, no trimming, a
// byte-order mark kept); no value when neither gives one. A container that
// cannot be decoded is passed over, so the table reads as empty (or as its
// plain copy) and the next successful write replaces it.
Result<std::optional<CsvTable>> readFundDataRecordsIfPresent(const fs::path& plainPath);
// The same, with a missing table an error naming the plain path.
Result<CsvTable> readFundDataRecords(const fs::path& plainPath);
// What the readers that only show a table call (the local data source, the
// ETF net-value route); the same rule as readFundDataRecords.
Result<CsvTable> readFundDataRecordsForDisplay(const fs::path& plainPath);

// ---- done markers ----

// Writes "completed <date>\n". Only the presence of a marker is ever tested.
Status writeDoneMarker(const fs::path& folder, std::string_view marker, std::string_view date);
bool doneMarkerExists(const fs::path& folder, std::string_view marker);

// ---- rows and codecs ----

struct marginStockRow {
  std::string SCode;  // as the source sent it
  double Rzye = 0;    // financing balance, yuan
  double Rzmre = 0;   // financing purchases, yuan
  double Rzche = 0;   // financing repayments, yuan
};

// One day of margin data. A row read from a table carries only the date and
// the three amounts.
struct marginDayRow {
  std::string Date;  // YYYYMMDD
  double Rzye = 0;
  double Rzmre = 0;
  double Rzche = 0;
  long long Count = 0;      // per-stock records published for the day, all pages
  long long PrevCount = 0;  // the same for the previous weekday, 0 when unknown
  std::vector<marginStockRow> Stocks;  // the records that carry a code
};

struct etfShareRow {
  std::string Date;  // YYYYMMDD
  std::string Code;  // six-digit fund code
  double Share = 0;  // units outstanding
};

// A missing table reads as no rows; any other read error is returned. The
// first record is skipped whatever it holds, shorter records too; a field
// that is not a number reads as 0.
Result<std::vector<marginDayRow>> readMarginCSV(const fs::path& plainPath);
Status writeMarginCSV(const fs::path& plainPath, const std::vector<marginDayRow>& rows);
Result<std::vector<etfShareRow>> readShareCSV(const fs::path& plainPath);
Status writeShareCSV(const fs::path& plainPath, const std::vector<etfShareRow>& rows);

// A number of a service reply, from its literal text: "" and anything that
// is not a finite decimal number give 0.
double numOr0(std::string_view text);

// ---- the ETF list (etf/etflist.csv: code, name, file, industry) ----

// The first six bytes of every trimmed first field of six bytes or more,
// after the header; file order, duplicates kept.
Result<std::vector<std::string>> loadEtfListCodes(const fs::path& path);
// Code (as above) -> trimmed fourth field, for records of four fields or
// more; a later record of a code replaces an earlier one.
Result<std::map<std::string, std::string>> etfListIndustry(const fs::path& path);

}  // namespace lv::funddata
