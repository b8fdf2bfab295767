/*
 * Turns a stocklist.csv into stock records that carry the name of their quote file. The bytes go
 * through steps whose order matters: strip the mark, convert to UTF-8 if needed, parse, drop '#'
 * rows, then read by column name or by fixed position. The first row left decides which reader
 * runs, and neither reader returns it as a stock. ST stocks are filtered last, and the rest get a
 * file name from their code.
 */
#include "core/factor/stock_list.h"

#include <filesystem>
#include <map>

#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/data/list_format.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"

namespace lv::factor {

namespace fs = std::filesystem;

namespace {

// Shared by a failed parse and both row-count checks, so the message does not tell these cases
// apart.
const std::string kEmptyListMessage = "读取stocklist.csv失败或数据为空";

// Text that is no finite number, such as "abc", becomes 0, so a 0 in a record can also mean that
// the figure was unreadable.
double capitalOf(std::string_view text) {
  auto v = parseFiniteDouble(text);
  return v ? *v : 0;
}

// One known heading anywhere in the row is enough; blanks around it do not matter.
bool isHeaderForm(const CsvRecord& first) {
  for (const auto& f : first) {
    auto t = trimSpace(f);
    if (t == data::kStockCodeColumn || t == data::kStockNameColumn || t == data::kStockIndustryColumn) return true;
  }
  return false;
}

// Needs at least one row: front() is read and size() - 1 would wrap round on an empty table. The
// caller has already checked for two.
std::vector<models::StockListRecord> readHeaderForm(const CsvTable& records) {
  // A column name written twice names its last column, as the terminal's
  // exports sometimes repeat a heading.
  std::map<std::string, std::size_t, std::less<>> column;
  for (std::size_t i = 0; i < records.front().size(); ++i) column[std::string(trimSpace(records.front()[i]))] = i;

  // The columns are looked up once; a heading that is missing reads as "".
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // kNone is the largest size_t, so the bounds test in value() turns it down just like an index
  // past the end of a short record.
  auto at = [&](std::string_view name) {
    auto it = column.find(name);
    return it == column.end() ? kNone : it->second;
  };
  const std::size_t code = at(data::kStockCodeColumn), name = at(data::kStockNameColumn),
                    industry = at(data::kStockIndustryColumn), floating = at(data::kStockFloatColumn),
                    total = at(data::kStockTotalColumn), listed = at(data::kStockListDateColumn);

  std::vector<models::StockListRecord> out;
  out.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& rec = records[r];
    if (rec.size() < 3) continue;
    auto value = [&](std::size_t i) { return i < rec.size() ? trimSpace(rec[i]) : std::string_view(); };
    models::StockListRecord& s = out.emplace_back();
    s.Scode = value(code);
    s.Sname = value(name);
    s.Business = value(industry);
    s.FloatCapital = capitalOf(value(floating));
    s.WholeCapital = capitalOf(value(total));
    s.ListDate = value(listed);
  }
  return out;
}

// Goes by position alone: fields 0, 1, 3 and 5. Float capital and list date have no place in this
// form and keep their defaults.
std::vector<models::StockListRecord> readPositionalForm(const CsvTable& records) {
  auto field = [](const CsvRecord& rec, std::size_t i) { return std::string(trimChars(rec[i], "\"")); };
  std::vector<models::StockListRecord> out;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& rec = records[r];
    // Field 3 is read without a bounds check, so a record needs four fields; the capital in the
    // sixth is optional.
    if (rec.size() < 4) continue;
    models::StockListRecord s;
    s.Scode = field(rec, 0);
    s.Sname = field(rec, 1);
    s.Business = field(rec, 3);
    if (rec.size() >= 6) s.WholeCapital = capitalOf(field(rec, 5));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

Result<std::vector<models::StockListRecord>> loadNewStockList(const std::string& quoteRoot) {
  fs::path path = data::stockListPath(quoteRoot);
  std::error_code ec;
  // With an error code, exists() reports a failed check as false instead of throwing, so an
  // unreadable path counts as missing.
  if (!fs::exists(path, ec)) {
    path = data::looseStockListPath(quoteRoot);
    if (!fs::exists(path, ec)) return fail("stocklist.csv not found in " + quoteRoot);
  }
  auto bytes = readFile(path);
  if (!bytes) return std::unexpected(wrap("打开stocklist.csv失败", bytes.error()));

  // A mark left in place would stick to the first heading and hide that column from the lookup by
  // name.
  std::string text(stripBom(*bytes));
  // Older terminals write the list in GBK. Only bytes that are not UTF-8 send
  // it to the converter: a UTF-8 list that happens to hold U+FFFD is still
  // UTF-8, and decoding it as GBK would garble every name.
  if (!isValidUtf8(text)) {
    auto converted = gbkToUtf8(text);
    if (!converted) return std::unexpected(wrap("GBK解码stocklist.csv失败", converted.error()));
    text = std::move(*converted);
    progress("[编码转换] stocklist.csv 从GBK转换为UTF-8");
  }

  auto parsed = parseCsv(text, CsvReadOptions{.variableFieldCount = true});
  if (!parsed || parsed->size() < 2) return fail(kEmptyListMessage);
  CsvTable records;
  records.reserve(parsed->size());
  for (auto& rec : *parsed) {
    // Dropped before the form is chosen, so a note above the headings is not taken for the header
    // row.
    if (!rec.empty() && trimSpace(rec.front()).starts_with("#")) continue;
    records.push_back(std::move(rec));
  }
  // Counted again because dropped rows may leave the header alone: a note plus a header passes the
  // first check with 2 and stops here with 1.
  if (records.size() < 2) return fail(kEmptyListMessage);

  auto stocks = isHeaderForm(records.front()) ? readHeaderForm(records) : readPositionalForm(records);
  std::vector<models::StockListRecord> out;
  out.reserve(stocks.size());
  for (auto& s : stocks) {
    if (IsSTStock(s.Sname)) continue;
    s.FileName = generateStockFilename(s.Scode);
    out.push_back(std::move(s));
  }
  // A list holding nothing but ST stocks still succeeds, with a count of 0.
  progress(strprintf("[stocklist] 加载股票列表成功，共 %zu 只（已过滤ST股）", out.size()));
  return out;
}

Result<std::vector<models::StockListRecord>> LoadStockList(const std::string& quoteRoot) {
  return loadNewStockList(quoteRoot);
}

bool IsSTStock(std::string_view name) {
  // "ST" in either case, anywhere in the name.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // Writing i + 1 < size() keeps an empty name from wrapping round. Bytes of Chinese characters in
  // UTF-8 are 0x80 or above, so they cannot match by chance.
  for (std::size_t i = 0; i + 1 < name.size(); ++i)
    if (upper(name[i]) == 'S' && upper(name[i + 1]) == 'T') return true;
  return false;
}

std::string generateStockFilename(std::string_view code) { return data::tdxQuoteFileName("stock", code); }

// Swaps one byte for one, so the length stays the same, but different names can meet: "a b" and
// "a/b" both give "a_b".
std::string sanitizeFileName(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    switch (c) {
      case ' ': case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace lv::factor
