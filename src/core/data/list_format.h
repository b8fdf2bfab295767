// The list files beside the quote files under hqdata (where each lies is
// quote_layout.h's):
//
//   index/indexlist.csv    icode,iname,filename
//   sector/sectorlist.csv  icode,iname,filename
//   etf/etflist.csv        icode,iname,filename,iindustry
//   stock/stocklist.csv    代码,名称,细分行业,流通股(亿),总股本(亿),上市日期
//
// The first three are written here with every field enclosed in double
// quotes, each list whole, in one atomic replace; they are read as strict CSV
// whose rows of fewer than three fields are passed over and whose fields lose
// their surrounding quote characters. The stock list comes from the terminal
// or the importer's template in GBK or UTF-8, in a header form (the columns
// found by the names above) or an older positional form (code, name, -,
// industry, -, total capital).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv::data {

namespace fs = std::filesystem;

inline constexpr std::string_view kListHeader = "icode,iname,filename";
inline constexpr std::string_view kEtfListHeader = "icode,iname,filename,iindustry";

// The stock list's columns in the header form, in the order the importer's
// template and the synthetic market write them.
inline constexpr std::string_view kStockCodeColumn = "代码";
inline constexpr std::string_view kStockNameColumn = "名称";
inline constexpr std::string_view kStockIndustryColumn = "细分行业";
inline constexpr std::string_view kStockFloatColumn = "流通股(亿)";
inline constexpr std::string_view kStockTotalColumn = "总股本(亿)";
inline constexpr std::string_view kStockListDateColumn = "上市日期";
inline constexpr std::string_view kStockListHeader = "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期";

// One row of the index or the sector list.
struct ListEntry {
  std::string Code;
  std::string Name;
  std::string Filename;
};
using IndexFileInfo = ListEntry;
using SectorFileInfo = ListEntry;
struct EtfFileInfo {
  std::string Code;
  std::string Name;
  std::string Filename;
  std::string Industry;
};

// The rows of indexListPath(quoteRoot), sectorListPath(quoteRoot) and
// etfListPath(quoteRoot) in file order. A file that cannot be read is an error;
// one that is not strict CSV, or holds no row after its header, gives no rows.
Result<std::vector<IndexFileInfo>> ReadIndexList(const fs::path& quoteRoot);
Result<std::vector<SectorFileInfo>> ReadSectorList(const fs::path& quoteRoot);
Result<std::vector<EtfFileInfo>> ReadEtfList(const fs::path& quoteRoot);

using ListRow3 = std::array<std::string, 3>;
using ListRow4 = std::array<std::string, 4>;
// The index or sector list (header kListHeader), and the ETF list (kEtfListHeader).
Status writeListCsv(const fs::path& path, const std::vector<ListRow3>& rows);
Status writeListCsv4(const fs::path& path, const std::vector<ListRow4>& rows);

}  // namespace lv::data
