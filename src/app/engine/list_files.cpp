/*
 * Makes the folders and list files that a quote root and an output root need, and tests a quote
 * root by reading a few of its files. The index and sector builders share one path: a daily folder
 * is scanned in name order, codes are cut out of the file names, display names are looked up in
 * the built-in catalogue, and the rows are written as CSV. The ETF list starts from the
 * catalogue's codes instead and drops those whose recent turnover is too low. Failures come back
 * as values carrying the message meant for the user, and the multi-step functions stop at the
 * first one. The steps keep no state between calls beyond what lies on disk.
 */
#include "app/engine/list_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>

#include "core/catalog/catalog.h"
#include "common/file.h"
#include "common/system_error_text.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/data/list_format.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "core/layout/served_layout.h"

namespace lv::engine {

namespace {

// These strings serve both as folder names and as message text. checkHQData walks them in this
// order, so with several bad kinds the earliest one is reported.
constexpr const char* kSampleKinds[] = {"index", "sector", "stock"};

// The header line of stock/stocklist.csv in GBK:
// 代码,名称,细分行业,流通股(亿),总股本(亿),上市日期
constexpr char kStockListTemplate[] =
    "\xB4\xFA\xC2\xEB"
    ","
    "\xC3\xFB\xB3\xC6"
    ","
    "\xCF\xB8\xB7\xD6\xD0\xD0\xD2\xB5"
    ","
    "\xC1\xF7\xCD\xA8\xB9\xC9"
    "("
    "\xD2\xDA"
    "),"
    "\xD7\xDC\xB9\xC9\xB1\xBE"
    "("
    "\xD2\xDA"
    "),"
    "\xC9\xCF\xCA\xD0\xC8\xD5\xC6\xDA"
    "\n";

// Below 0.5e8 yuan a day on average an ETF is too thin to chart.
constexpr double kMinEtfTurnover = 0.5;
// 1,048,576 bytes. It bounds the buffer of countSampleRows, which stops at a longer line instead
// of loading it whole.
constexpr std::size_t kSampleLineLimit = 1 << 20;
// Counting stops here to keep the read short. The verdict only asks whether the count is 0, so one
// valid row is enough.
constexpr int kSampleRowsWanted = 3;
constexpr int kSampleFilesWanted = 2;
constexpr std::size_t kMinIndexFiles = 5;

// A symbolic link to a folder has isDir true, because the query follows links. An entry whose type
// cannot be read has isDir false and is treated as a file.
struct DirEntry {
  std::string name;
  bool isDir = false;
};

// The entries of a folder in ascending name order.
Result<std::vector<DirEntry>> readDirSorted(const fs::path& folder) {
  // The error_code overloads keep filesystem errors out of exceptions, so callers see them only in
  // the Result.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("读取目录失败 " + folder.string() + ": " + systemErrorText(ec));
  std::vector<DirEntry> entries;
  // A failing increment sets the iterator to the end, so the loop stops as if finished. Only the
  // check of ec after it tells a broken listing from a complete one.
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    std::error_code typeEc;
    entries.push_back({it->path().filename().string(), it->is_directory(typeEc)});
  }
  if (ec) return fail("读取目录失败 " + folder.string() + ": " + systemErrorText(ec));
  // Directory iteration has no defined order. Sampling and the generated lists depend on this
  // sort, which compares bytes: "SH#..." comes before "SZ#...", and capitals before small letters.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool hasTxtExtension(std::string_view name) { return endsWith(toLower(name), ".txt"); }

// `context` is a printf format that must hold exactly one %s, filled with the full path. The first
// failure ends the work and leaves the folders made before it in place.
Status makeDirList(const fs::path& root, std::span<const fs::path> dirs, const char* context) {
  for (const fs::path& dir : dirs) {
    const fs::path path = root / dir;
    if (auto st = makeDirs(path); !st)
      return std::unexpected(wrap(strprintf(context, path.string().c_str()), st.error()));
  }
  return ok();
}

// The returned views point into `line`, so the caller must keep its bytes alive and unchanged
// while using them.
std::vector<std::string_view> splitBlankRuns(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  // nextQuoteField moves `at` forward on each call, and an empty result ends the split.
  for (std::string_view f = data::nextQuoteField(line, at); !f.empty(); f = data::nextQuoteField(line, at))
    fields.push_back(f);
  return fields;
}

// Counts the valid rows at the top of a file, stopping at `wanted`. No value
// when the file cannot be opened.
std::optional<int> countSampleRows(const fs::path& path, int wanted) {
  // Opened as every file read: a FIFO in a quote file's place cannot be
  // opened, instead of holding the check until a writer comes.
  auto opened = openRegularFile(path);
  if (!opened) return std::nullopt;
  // The descriptor is a bare int, so the loop below leaves by break or by its condition and has no
  // return in it: the close after it must be reached.
  const int fd = *opened;
  int valid = 0;
  std::string buffer;  // the lines not yet looked at
  bool atEnd = false;
  while (valid < wanted) {
    const std::size_t nl = buffer.find('\n');
    // More is read only while the buffer holds no whole line. With the limit tested before each
    // read, the buffer grows to at most the limit plus one 16 KiB chunk.
    if (nl == std::string::npos && !atEnd && buffer.size() <= kSampleLineLimit) {
      char chunk[16 * 1024];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A read interrupted by a signal is tried again. Taken as the end, it would cut the sample
      // short.
      if (n < 0 && errno == EINTR) continue;
      // A read error other than an interruption counts as the end of the file, so rows already
      // found still count.
      if (n <= 0) atEnd = true;
      else buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // Nothing is left at the end of the file. Without this break the loop would go round forever
    // on an empty line.
    if (nl == std::string::npos && buffer.empty()) break;
    // With no line feed left, nl is npos and the view takes the whole buffer, so a last row
    // without its line feed is still looked at.
    const std::string_view line = std::string_view(buffer).substr(0, nl);
    // A line too long for the line buffer ends the reading, as it does for the reader.
    if (line.size() > kSampleLineLimit) break;
    const std::string_view t = trimSpace(line);
    if (!t.empty() && sampleIsValidDataRow(t)) ++valid;
    // `line` and `t` are views into the buffer, so the erase has to come after their last use.
    buffer.erase(0, nl == std::string::npos ? buffer.size() : nl + 1);
  }
  ::close(fd);
  return valid;
}

}  // namespace

// Parents are listed as well as children so that an error names the folder that is really blocked:
// a file lying at index is reported as index, not as index/daily. The ETF folder is not made here
// but in ensureListFiles.
Status ensureHQDataDirs(const fs::path& quoteRoot) {
  // Each kind's folder before the folders in it, the kinds in this order.
  const fs::path here;  // relative to the quote root
  const fs::path dirs[] = {
      data::kindFolder(here, "index"),  data::dailyFolder(here, "index"), data::fiveMinFolder(here),
      data::kindFolder(here, "sector"), data::dailyFolder(here, "sector"),
      data::kindFolder(here, "stock"),  data::dailyFolder(here, "stock"),
      data::cycleFolder(here, "stock", data::kFiveMinCycle),
  };
  return makeDirList(quoteRoot, dirs, "创建行情数据目录失败 %s");
}

Status ensureSourceDirs(const fs::path& outputRoot) {
  // The display copy's folder, then each kind's plain and served folders,
  // the kinds in the order of their names.
  std::vector<fs::path> dirs{layout::displayCopyFolder(fs::path())};
  for (layout::Kind kind : {layout::Kind::index, layout::Kind::market, layout::Kind::sector}) {
    const layout::KindFolders f = layout::kindFolders(fs::path(), kind);
    dirs.push_back(f.plain);
    dirs.push_back(f.served);
  }
  return makeDirList(outputRoot, dirs, "创建报表数据目录失败 %s");
}

// The array ends with a NUL that the size leaves out; counted in, it would be written to the CSV
// file.
std::string_view builtinStockListTemplate() { return {kStockListTemplate, sizeof(kStockListTemplate) - 1}; }

// A list with at least one byte is left alone, whatever it holds. An empty template turns a
// missing list into an error that explains the format, since this list cannot be worked out from
// the quotes.
Status ensureStockListFileFrom(const fs::path& quoteRoot, std::string_view templateBytes) {
  const fs::path path = data::stockListPath(quoteRoot);
  if (listUsable(path)) return ok();
  if (templateBytes.empty()) {
    return fail(strprintf("股票清单缺失且无内置模板：%s\n", path.string().c_str()) +
                "该文件是行业池样本股的归属依据（细分行业列），程序无法从行情K线自动推断。\n"
                "格式（UTF-8或GBK均可）：代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n"
                "示例：000001,平安银行,银行,194.06,194.06,19910403\n"
                "请从通达信导出的股票代码表整理补充细分行业，或联系技术支持获取最新模板。");
  }
  if (auto st = writeFileAtomic(path, templateBytes); !st) return std::unexpected(wrap("股票清单落位失败", st.error()));
  return ok();
}

Status ensureStockListFile(const fs::path& quoteRoot) {
  return ensureStockListFileFrom(quoteRoot, builtinStockListTemplate());
}

bool listUsable(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest value of its type, which is above 0, so the error
  // code has to be tested too.
  return !ec && size > 0;
}

std::string listUnusableCause(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // fs::exists is false both for a missing file and for one whose status cannot be read. The
  // second keeps its own error text, and the fallback supplies one where no code was set.
  if (!fs::exists(st)) return systemErrorText(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  if (!fs::is_regular_file(st)) return "不是普通文件";
  // Asked only once the path is known to be a regular file, because a size is not defined for
  // other kinds such as a FIFO.
  const auto size = fs::file_size(path, ec);
  if (ec) return systemErrorText(ec);
  return size > 0 ? std::string() : "文件为空";
}

Result<std::vector<QuoteFileEntry>> scanQuoteFiles(const fs::path& folder) {
  LV_ASSIGN_OR_RETURN(auto entries, readDirSorted(folder));
  std::vector<QuoteFileEntry> out;
  for (const auto& e : entries) {
    if (e.isDir || !hasTxtExtension(e.name)) continue;
    std::string_view code = e.name;
    // Only the first '#' splits: "SH#000300.txt" gives "000300.txt" here and "000300" after the
    // next step. A name without '#' is kept from its start.
    if (auto hash = code.find('#'); hash != std::string_view::npos) code.remove_prefix(hash + 1);
    // Only a lower-case ".txt" is cut off, so an upper-case one stays in the code.
    if (endsWith(code, ".txt")) code.remove_suffix(4);
    // "#.txt" ends up here with nothing left to serve as a code.
    if (code.empty()) continue;
    out.push_back({std::string(code), e.name});
  }
  return out;
}

// A failed read and an empty one both give 0, so such an index sinks to the end of the list
// instead of stopping the rebuild. Turnover is scaled back to yuan: 5.0 becomes 5e8.
double lastDailyAmount(data::Reader& reader, std::string_view code) {
  auto bars = reader.ReadLastIndexBars(code, code, 1);
  if (!bars || bars->empty()) return 0;
  return bars->back().Turnover * 1e8;
}

// Works in two passes: forwards to find where the usable text ends, then backwards from there to
// collect amounts. Cutting first matters, because a backward search alone would take lines
// standing after an over-long one.
std::optional<double> etfAvgTurnover5(const fs::path& quoteRoot, std::string_view code) {
  // Longer lines end the reading: no quote line comes near this.
  constexpr std::size_t kMaxLine = 64 * 1024;
  constexpr std::size_t kDays = 5;
  auto text = readFile(data::tdxDailyPath(quoteRoot, "etf", code));
  if (!text) return std::nullopt;
  // What counts is what stands before the first over-long line; of that, the
  // last five lines with an amount are read, from the end.
  std::string_view read = *text;
  for (std::size_t at = 0; at < read.size();) {
    std::size_t nl = read.find('\n', at);
    if (nl == std::string_view::npos) nl = read.size();
    // The length leaves out the line feed, so 65,536 bytes still pass and 65,537 end the text just
    // before that line.
    if (nl - at > kMaxLine) {
      read = read.substr(0, at);
      break;
    }
    // After a last line without a line feed this is one past the size, which ends the loop.
    at = nl + 1;
  }
  double amounts[kDays];
  std::size_t found = 0;
  // Each round takes the last line off `read` and fills `amounts` newest first. The empty piece
  // behind a final line feed carries no amount and is passed over.
  while (found < kDays && !read.empty()) {
    const std::size_t nl = read.rfind('\n');
    const std::string_view line = nl == std::string_view::npos ? read : read.substr(nl + 1);
    read = nl == std::string_view::npos ? std::string_view() : read.substr(0, nl);
    // A line without an amount says nothing about the ETF's trading; counted
    // as 0 it would push a busy ETF out of the list.
    if (auto amount = data::quoteLineAmount(trimSpace(line)); amount && *amount >= 0) amounts[found++] = *amount;
  }
  // No value means that nothing is known, which etfListRows keeps apart from a mean of 0. It also
  // avoids a division by zero.
  if (found == 0) return std::nullopt;
  // Summed oldest first, as they stand in the file.
  double sum = 0;
  // `i` is unsigned, so the test comes before the decrement and the body sees found-1 down to 0.
  // The order can change the last bits of a floating-point sum.
  for (std::size_t i = found; i-- > 0;) sum += amounts[i];
  // Amounts of 2e7 and 6e7 sum to 8e7, average 4e7 and come out as 0.4.
  return sum / static_cast<double>(found) / 1e8;
}

Result<std::vector<IdxRow>> buildIndexRows(const fs::path& quoteRoot) {
  auto files = scanQuoteFiles(data::dailyFolder(quoteRoot, "index"));
  // A folder that cannot be read and one without quote files give the same message.
  if (!files || files->empty()) return fail("index/daily 无行情文件");
  data::Reader reader(quoteRoot.string());
  std::vector<IdxRow> rows;
  rows.reserve(files->size());
  for (const auto& f : *files) {
    // The catalogue answers an unknown code with an empty name, and the code then stands in for
    // it.
    const std::string_view name = catalog::builtinIndexName(f.code);
    rows.push_back({f.code, std::string(name.empty() ? std::string_view(f.code) : name), f.fileName,
                    lastDailyAmount(reader, f.code)});
  }
  // The sort must be stable: rows arrive in file name order, and equal amounts have to stay that
  // way.
  std::stable_sort(rows.begin(), rows.end(), [](const IdxRow& a, const IdxRow& b) { return a.amount > b.amount; });
  return rows;
}

// Replaces the list even when a usable one exists, unlike ensureIndexListFile. If no rows can be
// built it returns before writing, and the old list stays.
Status rebuildIndexListByAmount(const fs::path& quoteRoot) {
  LV_ASSIGN_OR_RETURN(auto rows, buildIndexRows(quoteRoot));
  std::vector<data::ListRow3> list;
  list.reserve(rows.size());
  for (auto& r : rows) list.push_back({std::move(r.code), std::move(r.name), std::move(r.file)});
  if (auto st = data::writeListCsv(data::indexListPath(quoteRoot), list); !st) {
    return std::unexpected(wrap("重建指数清单失败", st.error()));
  }
  return ok();
}

std::vector<data::ListRow4> etfListRows(const fs::path& quoteRoot) {
  const auto& codes = catalog::builtinEtfCodes();
  std::vector<std::optional<double>> means(codes.size());
  // `means` has its full size beforehand and each task writes only its own slot, so no lock is
  // needed. The rows are built afterwards in one thread, which keeps them in code order.
  parallelFor(codes.size(), [&](std::size_t i) { means[i] = etfAvgTurnover5(quoteRoot, codes[i]); });
  std::vector<data::ListRow4> list;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The comparison is strict: a mean of 0.45 drops the ETF, while exactly 0.5 keeps it.
    const auto& code = codes[i];
    // An ETF without quotes stays listed: a new one has no history yet.
    if (means[i] && *means[i] < kMinEtfTurnover) continue;
    const std::string_view industry = catalog::builtinEtfIndustry(code);
    list.push_back({code, std::string(catalog::builtinEtfName(code)), data::tdxQuoteFileName("etf", code),
                    industry.empty() ? std::string("其他") : std::string(industry)});
  }
  return list;
}

Status ensureIndexListFile(const fs::path& quoteRoot) {
  const fs::path indexList = data::indexListPath(quoteRoot);
  if (listUsable(indexList)) return ok();
  auto rows = buildIndexRows(quoteRoot);
  if (!rows) return fail("指数清单缺失且无法自动生成（index/daily 无行情文件）");
  std::vector<data::ListRow3> list;
  // The strings are moved out of rows that are not used again. The amount has served for sorting
  // and is not written.
  for (auto& r : *rows) list.push_back({std::move(r.code), std::move(r.name), std::move(r.file)});
  if (auto st = data::writeListCsv(indexList, list); !st) return std::unexpected(wrap("自动生成指数清单失败", st.error()));
  return ok();
}

// No amounts are read for sectors, so the list keeps the scan's file name order.
Status ensureSectorListFile(const fs::path& quoteRoot) {
  const fs::path sectorList = data::sectorListPath(quoteRoot);
  if (listUsable(sectorList)) return ok();
  auto files = scanQuoteFiles(data::dailyFolder(quoteRoot, "sector"));
  if (!files || files->empty()) return fail("行业清单缺失且无法自动生成（sector/daily 无行情文件）");
  std::vector<data::ListRow3> list;
  for (const auto& f : *files) {
    const std::string_view name = catalog::builtinSectorName(f.code);
    list.push_back({f.code, std::string(name.empty() ? std::string_view(f.code) : name), f.fileName});
  }
  if (auto st = data::writeListCsv(sectorList, list); !st) return std::unexpected(wrap("自动生成行业清单失败", st.error()));
  return ok();
}

// The steps run in this order and the first failure returns, so a missing index list that cannot
// be built leaves the other lists untouched.
Status ensureListFiles(const fs::path& quoteRoot, const std::vector<data::ListRow4>* etfRows) {
  LV_RETURN_IF_ERROR(ensureIndexListFile(quoteRoot));
  LV_RETURN_IF_ERROR(ensureSectorListFile(quoteRoot));
  LV_RETURN_IF_ERROR(ensureStockListFile(quoteRoot));

  // ensureHQDataDirs does not make this folder, so it has to exist before the list is written.
  if (auto st = makeDirs(data::etfListPath(quoteRoot).parent_path()); !st) return std::unexpected(wrap("创建 ETF 清单目录失败", st.error()));
  const std::vector<data::ListRow4> list = etfRows ? *etfRows : etfListRows(quoteRoot);
  if (auto st = data::writeListCsv4(data::etfListPath(quoteRoot), list); !st) {
    return std::unexpected(wrap("自动生成 ETF 清单失败", st.error()));
  }
  return ok();
}

// Six fields decide: a date, then five numbers. A seventh, the amount, is not looked at, and a
// heading fails at the date.
bool sampleIsValidDataRow(std::string_view line) {
  const auto fields = splitBlankRuns(line);
  if (fields.size() < 6 || !data::isValidDate(fields[0])) return false;
  for (std::size_t i = 1; i < 6; ++i) {
    if (!parseDouble(fields[i])) return false;
  }
  return true;
}

Status sampleValidateDailyDir(const fs::path& folder, std::string_view kind) {
  const std::string k(kind);
  auto entries = readDirSorted(folder);
  if (!entries) return std::unexpected(wrap(strprintf("读取 %s\\daily 失败", k.c_str()), entries.error()));
  int sampled = 0;
  for (const auto& e : *entries) {
    if (sampled >= kSampleFilesWanted) break;
    if (e.isDir || !hasTxtExtension(e.name)) continue;
    auto valid = countSampleRows(folder / e.name, kSampleRowsWanted);
    // A file that cannot be opened does not use up one of the two samples; the next .txt file
    // takes its place.
    if (!valid) continue;
    ++sampled;
    if (*valid == 0) {
      return fail(strprintf(
          "行情文件格式校验失败: %s\\daily\\%s 未找到有效数据行，请按标准格式保存：日期,开,高,低,收,量,额（日期支持 "
          "YYYY/MM/DD、YYYY-MM-DD、YYYYMMDD；分隔符支持逗号/tab/空格；头部文字行可保留，程序自动跳过）",
          k.c_str(), e.name.c_str()));
    }
  }
  // Reached with 0 when the folder has no .txt file, and also when none of them could be opened.
  if (sampled == 0) return fail(strprintf("行情子目录 %s\\daily 无 .txt 行情文件", k.c_str()));
  return ok();
}

// Goes from coarse to fine, so the message names the outermost problem: root, then each kind's
// folder, its entries and its sample rows, and last the number of index files. Nothing is written.
Status checkHQData(const fs::path& quoteRoot) {
  if (quoteRoot.empty()) return fail("行情数据目录未设置");
  if (!dirExists(quoteRoot)) {
    return fail(
        strprintf("行情数据目录不存在: %s（请将通达信导出的行情数据 index/sector/stock 三个子目录放置到该目录）",
                  quoteRoot.string().c_str()));
  }
  for (const char* kind : kSampleKinds) {
    const fs::path daily = data::dailyFolder(quoteRoot, kind);
    if (!dirExists(daily)) return fail(strprintf("行情数据目录缺少 %s\\daily（请按通达信导出格式放置数据）", kind));
    auto entries = readDirSorted(daily);
    if (!entries || entries->empty()) {
      return fail(strprintf("行情数据子目录 %s\\daily 为空（请放置通达信导出的行情文件）", kind));
    }
    LV_RETURN_IF_ERROR(sampleValidateDailyDir(daily, kind));
  }
  auto indexEntries = readDirSorted(data::dailyFolder(quoteRoot, "index"));
  // Counts directory entries of any type. A failed listing counts as 0 and so ends in the message
  // below.
  const std::size_t count = indexEntries ? indexEntries->size() : 0;
  if (count < kMinIndexFiles) {
    return fail(strprintf("指数行情数据文件数量过少（%d 个），请检查数据完整性", static_cast<int>(count)));
  }
  return ok();
}

}  // namespace lv::engine
