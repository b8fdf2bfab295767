#include "app/importer/day_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "app/importer/day_format.h"
#include "common/file.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "platform/platform.h"

namespace lv::importer {

namespace {

// The terminal always ships the Shanghai composite, so its day file marks a
// data folder.
constexpr std::string_view kMarkerMarket = "sh";
constexpr std::string_view kMarkerFile = "sh999999.day";

bool existsAsNonFolder(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool isFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Folders directly under `root`, in name order; nothing when it cannot be read.
std::vector<fs::path> subfoldersByName(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    if (it->is_directory(typeEc)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

// Install folders of the terminal and its white-label builds.
bool looksLikeTerminalFolder(const fs::path& folder) {
  const std::string name = toLower(folder.filename().string());
  return contains(name, "tdx") || contains(name, "通达信") || startsWith(name, "zd_") || contains(name, "new_tdx");
}

// Decimal text of a record's date, without allocating.
struct DateText {
  char buf[16];
  std::size_t size;
  std::string_view view() const { return {buf, size}; }
};

DateText dateText(std::int32_t date) {
  DateText t{};
  auto [ptr, ec] = std::to_chars(t.buf, t.buf + sizeof t.buf, date);
  t.size = ec == std::errc() ? static_cast<std::size_t>(ptr - t.buf) : 0;
  return t;
}

// A stored price (an integer count of 1/scale) in fixed notation with
// `decimals` decimals. Printing the integer's own digits gives exactly what
// fmtPrice gives for the quotient: an int32 over a power of ten is far closer
// to its decimal than half a unit of the last place. It spares the import a
// floating-point conversion for four fields of every row.
static_assert(kDayPriceScale == 100 && kDayPriceDecimals == 2);
static_assert(kDayEtfPriceScale == 1000 && kDayEtfPriceDecimals == 3);

// Appends a price to a row being built at `out` and returns the new end.
char* putScaledPrice(char* out, std::int32_t value, std::uint32_t scale, int decimals) {
  char buf[24];
  char* const end = buf + sizeof buf;
  char* p = end;
  const std::uint32_t magnitude =
      value < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint32_t>(value);
  std::uint32_t whole = magnitude / scale;
  std::uint32_t fraction = magnitude % scale;
  for (int i = 0; i < decimals; ++i) {
    *--p = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  if (decimals > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (value < 0) *--p = '-';
  const auto n = static_cast<std::size_t>(end - p);
  std::memcpy(out, p, n);
  return out + n;
}

// The date of a record as a quote row holds it (YYYY/MM/DD), when it is a
// day a quote file may hold: a real calendar day not after today.
bool writableDay(std::int32_t date, std::int32_t today) {
  if (date < 10000000 || date > 99999999 || date > today) return false;
  return isRealDate(date / 10000, date / 100 % 100, date % 100);
}

// A day file has one record a trading day: some 250 a year.
constexpr std::uint64_t kMaxDayRecords = 1 << 20;

// Reads the records of a day file by index: a block of them is held, and a
// record outside it is fetched on its own. The binary search over the dates
// so touches only a handful of records outside the tail it reads, and the
// records to import are taken one block at a time, so no file, however
// large it claims to be, is taken into memory whole.
class DayFileView {
 public:
  Status open(const fs::path& path) {
    LV_RETURN_IF_ERROR(file_.open(path));
    const std::uint64_t size = file_.size();
    // Far more records than trading days since the exchanges opened is no
    // day file (a sparse or corrupt one): refused before anything is read.
    if (size % kDayRecordSize != 0 || size / kDayRecordSize > kMaxDayRecords)
      return fail(strprintf("日线文件长度异常 %lld", static_cast<long long>(size)));
    count_ = static_cast<std::size_t>(size / kDayRecordSize);
    return ok();
  }

  std::size_t count() const { return count_; }

  // Makes records [from, min(to, count)) readable by loaded(): read into the
  // block unless it holds them already.
  Status readBlock(std::size_t from, std::size_t to) {
    to = std::min(to, count_);
    from = std::min(from, to);
    if (from >= blockFrom_ && to <= blockTo_) return ok();
    block_.resize((to - from) * kDayRecordSize);
    LV_RETURN_IF_ERROR(file_.readAt(from * kDayRecordSize, block_.data(), block_.size()));
    blockFrom_ = from;
    blockTo_ = to;
    return ok();
  }

  // A record of the block read last; i must lie in it.
  DayRecord loaded(std::size_t i) const { return decodeDayRecordAt(block_, i - blockFrom_); }

  Result<DayRecord> at(std::size_t i) {
    if (i >= blockFrom_ && i < blockTo_) return loaded(i);
    char one[kDayRecordSize];
    LV_RETURN_IF_ERROR(file_.readAt(i * kDayRecordSize, one, sizeof one));
    return decodeDayRecord(std::string_view(one, sizeof one));
  }

 private:
  ReadOnlyFile file_;  // a read that falls short means the terminal rewrote the file meanwhile
  std::size_t count_ = 0;
  std::string block_;
  std::size_t blockFrom_ = 0;
  std::size_t blockTo_ = 0;
};

// A new day is usually among the last few records; this many are read in one
// go before the search looks further back.
constexpr std::size_t kTailRecords = 128;
// Records decoded per read when importing: 2 MiB of the file.
constexpr std::size_t kBlockRecords = 1 << 16;

struct CodeOutcome {
  int rows = 0;
  std::string failed;  // empty when the code went through
};

CodeOutcome importCode(const fs::path& quoteRoot, const fs::path& vipdoc, std::string_view kind,
                       const std::string& code, std::string_view name, std::string_view allowDate,
                       const Clock& clock) {
  CodeOutcome out;
  const fs::path quotePath = tdxDailyPath(quoteRoot, kind, code);
  const std::string last = tdxFileLastDate(quotePath, clock);
  const fs::path dayPath = fileDailyPath(vipdoc, kind, code);
  auto day = fileDayRows(dayPath, kind, last, allowDate, clock.today());
  if (!day) {
    out.failed = dayFileMissing(dayPath) ? code : code + "(读文件失败)";
    return out;
  }
  auto written = tdxAppendLines(quotePath, tdxTitleLine(code, name), kDailyHeader, day->lines, last);
  if (!written) {
    out.failed = code + "(写盘失败)";
    return out;
  }
  out.rows = *written;
  if (day->refused > 0) out.failed = tdxSkippedEntry(code, day->refused);
  return out;
}

}  // namespace

bool fileVipdocValid(const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path marker = fs::path(std::string(kMarkerMarket)) / "lday" / std::string(kMarkerFile);
  return existsAsNonFolder(folder / marker) || existsAsNonFolder(folder / "vipdoc" / marker);
}

fs::path fileResolveManual(const fs::path& folder) {
  if (folder.empty() || !fileVipdocValid(folder)) return {};
  if (fileVipdocValid(folder / "vipdoc")) return folder / "vipdoc";
  return folder;
}

std::vector<fs::path> listDriveRoots() {
  std::vector<fs::path> out;
  for (const auto& root : platform::driveRoots()) {
#ifdef _WIN32
    // A: and B: are floppy letters; touching them can stall for seconds.
    const std::string s = toUpper(root.string());
    if (startsWith(s, "A:") || startsWith(s, "B:")) continue;
#endif
    if (isFolder(root)) out.push_back(root);
  }
  return out;
}

fs::path fileAutoFindVipdocIn(const std::vector<fs::path>& roots) {
  std::vector<std::vector<fs::path>> folders;
  folders.reserve(roots.size());
  for (const auto& root : roots) folders.push_back(subfoldersByName(root));

  for (const auto& perRoot : folders) {
    for (const auto& folder : perRoot) {
      if (!looksLikeTerminalFolder(folder)) continue;
      if (fs::path found = fileResolveManual(folder); !found.empty()) return found;
    }
  }
  for (const auto& perRoot : folders) {
    for (const auto& folder : perRoot) {
      if (fs::path found = fileResolveManual(folder); !found.empty()) return found;
    }
  }
  return {};
}

fs::path fileAutoFindVipdoc() { return fileAutoFindVipdocIn(listDriveRoots()); }

fs::path fileDailyPath(const fs::path& vipdoc, std::string_view kind, std::string_view code) {
  const std::string mkt = toLower(tdxCatMkt(kind, code));
  return vipdoc / mkt / "lday" / (mkt + std::string(code) + ".day");
}

std::string fmtPrice(double value, int decimals) { return formatFixed(value, decimals); }

bool dayFileMissing(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  return st.type() == fs::file_type::not_found;
}

Result<DayFileLines> fileDayRows(const fs::path& path, std::string_view kind, std::string_view afterDate,
                                 std::string_view allowDate, const Date& today) {
  DayFileView file;
  LV_RETURN_IF_ERROR(file.open(path));
  const std::size_t count = file.count();

  // Records come in date order, so everything the quote file already holds is
  // one run at the front; only the tail after it is decoded.
  std::size_t first = 0;
  if (!afterDate.empty()) {
    LV_RETURN_IF_ERROR(file.readBlock(count > kTailRecords ? count - kTailRecords : 0, count));
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      LV_ASSIGN_OR_RETURN(DayRecord r, file.at(mid));
      if (dateText(r.date).view() > afterDate) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    first = lo;
  }
  const auto todayNumber = static_cast<std::int32_t>(today.year * 10000 + today.month * 100 + today.day);
  const auto scale = static_cast<std::uint32_t>(dayPriceScale(kind));
  const int decimals = dayPriceDecimals(kind);
  DayFileLines out;
  QuoteLines& lines = out.lines;
  lines.lines.reserve(std::min(count - first, kBlockRecords));
  // Rows are printed straight into the buffer, which has room for the
  // longest: a price takes at most 12 characters, the volume 11, the amount
  // (a float in fixed notation) at most 43.
  constexpr std::size_t kMaxRow = 10 + 4 * 13 + 12 + 44 + 1;
  // The rows of a block that were printed, with their dates. The printing
  // below must not throw (a throwing resize_and_overwrite callback is
  // undefined behaviour), so it only fills room made before it, and each
  // row's key, a string, is made after it.
  struct PrintedRow {
    DateText date;
    std::size_t end;
  };
  std::vector<PrintedRow> printed;
  for (std::size_t from = first; from < count; from += kBlockRecords) {
    const std::size_t to = std::min(count, from + kBlockRecords);
    LV_RETURN_IF_ERROR(file.readBlock(from, to));
    const std::size_t used = lines.text.size();
    const std::size_t need = used + (to - from) * kMaxRow;
    if (need > lines.text.capacity()) lines.text.reserve(std::max(need, 2 * lines.text.capacity()));
    if (printed.size() < to - from) printed.resize(to - from);
    std::size_t rows = 0;
    lines.text.resize_and_overwrite(need, [&](char* text, std::size_t room) noexcept {
      char* w = text + used;
      for (std::size_t i = from; i < to; ++i) {
        const DayRecord r = file.loaded(i);
        if (r.date <= 0) continue;
        const DateText date = dateText(r.date);
        if (date.size < 8) continue;
        if (!allowDate.empty() && date.view() > allowDate) continue;
        // What tdxRowIsWritable would refuse of such a row: a date that is no
        // day or lies ahead, and an amount that is not a number.
        if (!writableDay(r.date, todayNumber) || !std::isfinite(r.amount)) {
          ++out.refused;
          continue;
        }
        const std::string_view d = date.view();
        std::memcpy(w, d.data(), 4);
        w[4] = '/';
        std::memcpy(w + 5, d.data() + 4, 2);
        w[7] = '/';
        std::memcpy(w + 8, d.data() + 6, 2);
        w += 10;
        for (std::int32_t price : {r.open, r.high, r.low, r.close}) {
          *w++ = ',';
          w = putScaledPrice(w, price, scale, decimals);
        }
        *w++ = ',';
        w = std::to_chars(w, text + room, r.volume).ptr;
        *w++ = ',';
        w = std::to_chars(w, text + room, static_cast<double>(r.amount), std::chars_format::fixed, 2).ptr;
        *w++ = '\n';
        printed[rows++] = {date, static_cast<std::size_t>(w - text)};
      }
      return static_cast<std::size_t>(w - text);
    });
    for (std::size_t k = 0; k < rows; ++k)
      lines.lines.push_back({std::string(printed[k].date.view()), printed[k].end});
  }
  return out;
}

FileImportResult fileImportOne(const fs::path& quoteRoot, const fs::path& vipdoc, std::string_view kind,
                               const std::vector<std::string>& codes, const std::map<std::string, std::string>& names,
                               std::string_view allowDate, const ImportProgress& progress, const Clock& clock) {
  std::vector<const std::string*> taken;
  taken.reserve(codes.size());
  for (const auto& code : codes) {
    if (code.size() == 6 && isAllDigits(code)) taken.push_back(&code);
  }
  const int total = static_cast<int>(taken.size());

  // A code listed twice names one file; its occurrences run one after the
  // other on the same worker, so the second sees what the first appended, as
  // in a one-thread run. Different codes never share a file.
  std::vector<std::vector<std::size_t>> units;
  {
    std::unordered_map<std::string_view, std::size_t> unitOf;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      auto [it, inserted] = unitOf.try_emplace(*taken[i], units.size());
      if (inserted) units.emplace_back();
      units[it->second].push_back(i);
    }
  }

  std::vector<CodeOutcome> outcomes(taken.size());
  std::mutex progressMu;
  int done = 0;
  parallelFor(units.size(), [&](std::size_t u) {
    for (std::size_t i : units[u]) {
      const std::string& code = *taken[i];
      auto named = names.find(code);
      const std::string_view name = named == names.end() ? std::string_view(code) : std::string_view(named->second);
      try {
        outcomes[i] = importCode(quoteRoot, vipdoc, kind, code, name, allowDate, clock);
      } catch (const std::exception&) {
        // Out of memory on a file that claims to be huge, say: this code
        // fails as an unreadable one does, and the others go on.
        outcomes[i] = CodeOutcome{0, code + "(读文件失败)"};
      }
      if (progress) {
        // Counting and reporting under one lock keeps the reported counts in
        // order, whichever worker finishes first.
        std::lock_guard lock(progressMu);
        progress(++done, total);
      }
    }
  });

  FileImportResult result;
  for (auto& o : outcomes) {
    if (!o.failed.empty()) result.failed.push_back(std::move(o.failed));
    if (o.rows > 0) {
      result.rows += o.rows;
      ++result.files;
    }
  }
  return result;
}

std::string tdxAllowByTQ(std::string_view latestDate, const LocalTime& now) {
  const std::string today = formatCompact(now.date);
  const std::string yesterday = formatCompact(addDays(now.date, -1));
  if (now.hour >= 16) return std::string(latestDate);
  if (latestDate.empty() || latestDate == today) return yesterday;
  return std::string(latestDate);
}

}  // namespace lv::importer
