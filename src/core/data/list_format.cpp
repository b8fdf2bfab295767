/*
 * Reads and writes the index, sector and ETF lists. Reading goes from the file through the CSV
 * parser to cleaned records, whose fields are then moved into the entry structs. Writing builds
 * the whole text in memory and hands it over in one call that replaces the file only when the
 * content differs. The public functions choose the path or header and leave the work to the shared
 * helpers.
 */
#include "core/data/list_format.h"

#include <utility>

#include "common/csv.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"

namespace lv::data {

namespace {

// Records after the header with at least three fields, every field stripped
// of its surrounding quote characters.
Result<std::vector<CsvRecord>> readListRecords(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string text, readFile(path));
  auto table = parseCsv(text);
  if (!table || table->size() < 2) return std::vector<CsvRecord>{};
  std::vector<CsvRecord> records;
  records.reserve(table->size() - 1);
  // Record 0 is taken as the header and skipped without checking its names; the columns are
  // recognised by position alone.
  for (std::size_t i = 1; i < table->size(); ++i) {
    CsvRecord& r = (*table)[i];
    if (r.size() < 3) continue;
    // trimChars returns a view into field itself, so the trimmed text is first copied into a new
    // string and then assigned.
    for (auto& field : r) field = std::string(trimChars(field, "\""));
    records.push_back(std::move(r));
  }
  return records;
}

Result<std::vector<ListEntry>> readThreeColumnList(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(auto records, readListRecords(path));
  std::vector<ListEntry> out;
  out.reserve(records.size());
  // Any fields after the third are dropped. The size check in readListRecords is what makes these
  // three indexes valid.
  for (auto& r : records) out.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2])});
  return out;
}

// N fixes the number of columns at compile time, so each row has the same width; the header passed
// in must name as many columns.
template <std::size_t N>
Status writeQuotedList(const fs::path& path, std::string_view header,
                       const std::vector<std::array<std::string, N>>& rows) {
  std::string text(header);
  text += '\n';
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) text += ',';
      // Three fields a, b and c become "a","b","c", with a line feed after each row, the last one
      // included.
      text.append("\"").append(row[i]).append("\"");
    }
    text += '\n';
  }
  // Imports rebuild the lists every time, nearly always to the same bytes.
  return writeFileAtomicIfChanged(path, text);
}

}  // namespace

Result<std::vector<IndexFileInfo>> ReadIndexList(const fs::path& quoteRoot) {
  return readThreeColumnList(indexListPath(quoteRoot));
}

Result<std::vector<SectorFileInfo>> ReadSectorList(const fs::path& quoteRoot) {
  return readThreeColumnList(sectorListPath(quoteRoot));
}

Result<std::vector<EtfFileInfo>> ReadEtfList(const fs::path& quoteRoot) {
  LV_ASSIGN_OR_RETURN(auto records, readListRecords(etfListPath(quoteRoot)));
  std::vector<EtfFileInfo> out;
  out.reserve(records.size());
  for (auto& r : records) {
    // The industry is optional when reading: a row of three fields is kept with an empty industry.
    std::string industry = r.size() > 3 ? std::move(r[3]) : std::string();
    out.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(industry)});
  }
  return out;
}

Status writeListCsv(const fs::path& path, const std::vector<ListRow3>& rows) {
  return writeQuotedList(path, kListHeader, rows);
}

Status writeListCsv4(const fs::path& path, const std::vector<ListRow4>& rows) {
  return writeQuotedList(path, kEtfListHeader, rows);
}

}  // namespace lv::data
