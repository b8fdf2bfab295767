// The two data folders (the quote root hqdata and the output root source),
// the list files the quote reader consults, the stock-list template and the
// check a quote root must pass before pools are built from it.
//
// The index list is written with the largest last amount first, the sector
// list in file name order, the ETF list in code order and rebuilt every time;
// their layout is core/data/list_format.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "core/data/reader.h"

namespace lv::engine {

namespace fs = std::filesystem;

// index, index/daily, index/5min, sector, sector/daily, stock, stock/daily, stock/5min,
// in this order.
Status ensureHQDataDirs(const fs::path& quoteRoot);
// factor_config and the plain and encrypted folders of index, market and sector.
Status ensureSourceDirs(const fs::path& outputRoot);

// Writes the index and sector lists when they are missing or empty (an existing
// list is never touched here), the stock list from its template when missing,
// and rebuilds the ETF list: from `etfRows` when given (etfListRows of the
// same quote root, taken before), else from the ETF quote files as they are.
Status ensureListFiles(const fs::path& quoteRoot, const std::vector<data::ListRow4>* etfRows = nullptr);

// The index list, or the sector list, written as ensureListFiles writes it
// when it is missing or empty; one that is usable is never touched.
Status ensureIndexListFile(const fs::path& quoteRoot);
Status ensureSectorListFile(const fs::path& quoteRoot);

// The rows of the ETF list as ensureListFiles rebuilds it from the ETF quote
// files as they are now. Only reads, so it may go before the writing does.
std::vector<data::ListRow4> etfListRows(const fs::path& quoteRoot);
// Writes stock/stocklist.csv from the built-in template when it is missing or empty.
Status ensureStockListFile(const fs::path& quoteRoot);
// Rewrites the index list, largest last daily amount first.
Status rebuildIndexListByAmount(const fs::path& quoteRoot);
// The quote root exists and holds readable daily quotes of every kind.
Status checkHQData(const fs::path& quoteRoot);

// ---- the steps of the above, for tools and tests ----

// The GBK bytes written to stock/stocklist.csv when it is missing.
std::string_view builtinStockListTemplate();
// ensureStockListFile with a given template; an empty one means the build has none.
Status ensureStockListFileFrom(const fs::path& quoteRoot, std::string_view templateBytes);

// The file exists and is longer than 0 bytes.
bool listUsable(const fs::path& path);
// Why a list file is not usable ("文件不存在", "不是普通文件", "文件为空");
// empty when it is.
std::string listUnusableCause(const fs::path& path);

struct QuoteFileEntry {
  std::string code;      // the name after its first '#', without a final ".txt"
  std::string fileName;  // as it lies in the folder
};
// The .txt files of a folder (extension in any case), in name order.
Result<std::vector<QuoteFileEntry>> scanQuoteFiles(const fs::path& folder);

// One candidate row of the index list; amount in yuan.
struct IdxRow {
  std::string code;
  std::string name;
  std::string file;
  double amount = 0;
};
// Amount of the last daily bar of an index, 0 when it has none.
double lastDailyAmount(data::Reader& reader, std::string_view code);
// Mean amount of the last five lines of an ETF's daily quote file that carry
// an amount of 0 or more (fewer when it has fewer), in units of 1e8 yuan; no
// value when the file is missing or no line carries one.
std::optional<double> etfAvgTurnover5(const fs::path& quoteRoot, std::string_view code);
// The rows of index/daily sorted by last amount, largest first; equal amounts
// keep their name order.
Result<std::vector<IdxRow>> buildIndexRows(const fs::path& quoteRoot);

// At least one data row among the first lines of each of the first two .txt
// files of <kind>/daily; `folder` is that daily folder.
Status sampleValidateDailyDir(const fs::path& folder, std::string_view kind);
// Date, then five numbers, separated by commas, tabs or blanks.
bool sampleIsValidDataRow(std::string_view line);

}  // namespace lv::engine
