#include "app/importer/quote_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "common/system_error_text.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"

namespace lv::importer {

namespace {

constexpr std::size_t kDailyColumns = 7;
constexpr std::size_t kFiveMinColumns = 8;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view firstField(std::string_view line) { return line.substr(0, line.find(',')); }

// The lines of a file from its end, as ReadOnlyFile::forEachLineFromEnd hands
// them; a file that cannot be read has none (from where it failed). The last
// lines are what is wanted nearly always, so the first read is small.
void forEachLineBackward(const fs::path& path, const std::function<bool(std::string_view, bool)>& fn) {
  ReadOnlyFile file;
  if (!file.open(path)) return;
  (void)file.forEachLineFromEnd(1024, fn);  // what was read before a failure still counts
}

// A row that was cut short (a crash in the middle of a write) must not count
// as stored: it needs at least the columns of its layout, a date in front and
// numbers in the six price, volume and amount columns at the end.
bool isWholeRow(std::string_view line, std::size_t columns) {
  const auto fields = split(trimSpace(line), ',');
  if (fields.size() < columns || !isYMD(fields.front())) return false;
  for (std::size_t i = fields.size() - 6; i < fields.size(); ++i) {
    if (!parseFiniteDouble(trimSpace(fields[i]))) return false;
  }
  return true;
}

// HHMM of a five-minute time in any of the forms seen in the files and from
// the interface (0935, 093500, 09:35, 09:35:00), so that one time has one key.
// A text that is not such a time is compared as written.
std::string fiveMinTimeKey(std::string_view time) {
  std::string t(trimSpace(time));
  std::string digits;
  for (char c : t) {
    if (c != ':') digits += c;
  }
  if (digits.size() >= 4 && isAllDigits(std::string_view(digits).substr(0, 4))) return digits.substr(0, 4);
  return t;
}

std::string rowKey(const TdxRow& row, bool fiveMin) {
  std::string key = row.empty() ? std::string() : normalizeYMD(row[0]);
  if (!fiveMin) return key;
  key += '_';
  if (row.size() >= 2) key += fiveMinTimeKey(row[1]);
  return key;
}

bool lastByteIsLineFeed(const fs::path& path) {
  ReadOnlyFile file;
  char c = '\n';
  if (file.open(path) && file.size() > 0 && !file.readAt(file.size() - 1, &c, 1)) c = '\n';
  return c == '\n';
}

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// Shortens a file that does not end in a line feed to just after its last
// one, when a dated row stands before that point; true when it did.
Result<bool> cutUnterminatedTail(const fs::path& path) {
  std::optional<std::uint64_t> keep;  // bytes up to and with the last line feed
  bool datedBefore = false;
  std::uint64_t end = 0;
  {
    std::error_code ec;
    end = fs::file_size(path, ec);
    if (ec) return fail("stat " + path.string() + ": " + systemErrorText(ec));
  }
  forEachLineBackward(path, [&](std::string_view line, bool terminated) {
    if (!terminated) {
      keep = end - line.size();  // the tail's first byte
      return false;
    }
    const std::string_view t = trimSpace(line);
    if (t.empty() || !isYMD(firstField(t))) return false;
    datedBefore = true;
    return true;
  });
  if (!keep || !datedBefore) return false;
  std::error_code ec;
  fs::resize_file(path, *keep, ec);
  if (ec) return fail("truncate " + path.string() + ": " + systemErrorText(ec));
  return true;
}

// The stored date of a row's first field when it is one isQuoteDate takes.
std::optional<std::string> quoteDateKey(std::string_view field, const Date& today) {
  const std::string n = normalizeYMD(field);
  const auto d = parseCompactDate(n);
  if (!d || *d > today) return std::nullopt;
  return n;
}

// HHMM, HHMMSS, HH:MM or HH:MM:SS of a real time of day.
bool validFiveMinTime(std::string_view text) {
  const std::string_view t = trimSpace(text);
  std::string digits;
  switch (t.size()) {
    case 4:
    case 6:
      if (!isAllDigits(t)) return false;
      digits = std::string(t);
      break;
    case 5:
    case 8:
      for (std::size_t i = 0; i < t.size(); ++i) {
        if ((i % 3 == 2) != (t[i] == ':')) return false;
        if (t[i] != ':') {
          if (!isDigit(t[i])) return false;
          digits += t[i];
        }
      }
      break;
    default:
      return false;
  }
  auto two = [&](std::size_t at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
  return two(0) < 24 && two(2) < 60 && (digits.size() < 6 || two(4) < 60);
}

bool cleanField(std::string_view field) {
  for (char c : field) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ',') return false;
  }
  return true;
}

}  // namespace

std::string tdxFormatTime(std::string_view text) {
  const std::string_view t = trimSpace(text);
  // HHMMSS is cut to HHMM; a time with colons is kept whole, since cutting
  // 09:35:00 to four characters would leave 09:3.
  if (t.size() >= 6 && t.find(':') == std::string_view::npos) return std::string(t.substr(0, 4));
  return std::string(t);
}

std::string tdxNextDay(std::string_view date) {
  const auto d = parseCompactDate(date);
  if (!d) return "";
  return formatCompact(addDays(*d, 1));
}

std::string tdxDefaultStartDate(std::string_view kind, const Clock& clock) {
  const int years = kind == "5min" ? 2 : kind == "index" ? 21 : 5;
  return formatCompact(addYears(clock.today(), -years));
}

std::string tdxFormatAmount(std::string_view text) {
  const auto v = parseFiniteDouble(trimSpace(text));
  if (!v || *v == 0) return "0";
  return formatFixed(*v * 10000, 2);
}

std::string tdxFileLastDate(const fs::path& path, const Clock& clock) {
  const Date today = clock.today();
  std::string answer;
  std::string unterminated;  // counts only when no earlier line carries a date
  forEachLineBackward(path, [&](std::string_view line, bool terminated) {
    const std::string_view t = trimSpace(line);
    if (t.empty()) return false;
    if (!terminated && !isWholeRow(t, kDailyColumns)) return false;
    auto key = quoteDateKey(firstField(t), today);
    if (!key) return false;
    if (!terminated) {
      unterminated = std::move(*key);
      return false;
    }
    answer = std::move(*key);
    return true;
  });
  return answer.empty() ? unterminated : answer;
}

std::string tdxFileLastDateTime(const fs::path& path, const Clock& clock) {
  const Date today = clock.today();
  std::string answer;
  std::string unterminated;
  forEachLineBackward(path, [&](std::string_view line, bool terminated) {
    const std::string_view t = trimSpace(line);
    if (t.empty()) return false;
    if (!terminated && !isWholeRow(t, kFiveMinColumns)) return false;
    const auto fields = split(t, ',');
    if (fields.size() < 2) return false;
    auto key = quoteDateKey(fields[0], today);
    if (!key) return false;
    const std::string time = fiveMinTimeKey(fields[1]);
    if (time.size() != 4 || !isAllDigits(time)) return false;
    if (!terminated) {
      unterminated = *key + "_" + time;
      return false;
    }
    answer = *key + "_" + time;
    return true;
  });
  return answer.empty() ? unterminated : answer;
}

std::string tdxLocalLatestDate(const fs::path& quoteRoot, const Clock& clock) {
  std::error_code ec;
  fs::directory_iterator it(data::dailyFolder(quoteRoot, "index"), ec);
  if (ec) return "";
  std::vector<fs::path> files;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    if (!endsWith(toLower(it->path().filename().string()), ".txt")) continue;
    files.push_back(it->path());
  }
  if (ec) return "";
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::string latest;
  for (std::size_t i = 0; i < files.size() && i < 3; ++i) {
    latest = std::max(latest, tdxFileLastDate(files[i], clock));
  }
  return latest;
}

bool tdxRowIsWritable(const TdxRow& row, bool fiveMin, const Date& today) {
  const std::size_t columns = fiveMin ? kFiveMinColumns : kDailyColumns;
  if (row.size() != columns) return false;
  for (const auto& field : row)
    if (!cleanField(field)) return false;
  if (!isQuoteDate(row[0], today)) return false;
  std::size_t firstNumber = 1;
  if (fiveMin) {
    if (!validFiveMinTime(row[1])) return false;
    firstNumber = 2;
  }
  for (std::size_t i = firstNumber; i < row.size(); ++i) {
    if (!data::parseQuoteNumber(trimSpace(row[i]))) return false;
  }
  return true;
}

std::string tdxSkippedEntry(std::string_view code, int skipped) {
  return strprintf("%.*s(跳过无效K线%d根)", static_cast<int>(code.size()), code.data(), skipped);
}

Result<int> tdxAppendLines(const fs::path& path, std::string_view titleLine, std::string_view headerLine,
                           const QuoteLines& in, std::string_view lastKey) {
  const std::size_t n = in.size();
  if (n == 0) return 0;
  // Stable, so that of lines sharing a key the last one given is the last in
  // its run. Imports hand lines over in key order, so the sort is usually
  // skipped.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto byKey = [&](std::size_t a, std::size_t b) { return in.lines[a].key < in.lines[b].key; };
  const bool sorted = std::is_sorted(order.begin(), order.end(), byKey);
  if (!sorted) std::stable_sort(order.begin(), order.end(), byKey);

  std::vector<std::size_t> keep;
  keep.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& key = in.lines[order[i]].key;
    if (i + 1 < n && in.lines[order[i + 1]].key == key) continue;
    if (!(std::string_view(key) > lastKey)) continue;
    keep.push_back(order[i]);
  }
  if (keep.empty()) return 0;
  const int kept = static_cast<int>(keep.size());

  // Usually every line goes, in the order given, and the buffer is written
  // as it stands.
  std::string picked;
  std::string_view text = in.text;
  if (!sorted || keep.size() != n) {
    std::size_t bytes = 0;
    for (std::size_t i : keep) bytes += in.line(i).size() + 1;
    picked.reserve(bytes);
    for (std::size_t i : keep) picked.append(in.line(i)).push_back('\n');
    text = picked;
  }

  if (path.has_parent_path()) LV_RETURN_IF_ERROR(makeDirs(path.parent_path()));
  std::error_code ec;
  const auto size = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
  if (ec || size == 0) {
    // A new file is written whole and renamed into place: a killed import
    // leaves no file rather than half a header or half a first history.
    std::string whole;
    whole.reserve(titleLine.size() + headerLine.size() + 2 + text.size());
    whole.append(titleLine).append("\n").append(headerLine).append("\n").append(text);
    LV_RETURN_IF_ERROR(writeNewFileUnsynced(path, whole));
    return kept;
  }
  if (!lastByteIsLineFeed(path)) {
    // Every line written here ends with a line feed, so a last line without
    // one after dated rows is the cut end of a write that was killed: it
    // goes, and its day, never counted as stored, comes again below. A file
    // whose only row lacks the feed was made by hand: that row is ended.
    LV_ASSIGN_OR_RETURN(bool cut, cutUnterminatedTail(path));
    if (!cut) {
      std::string ended;
      ended.reserve(text.size() + 1);
      ended.append("\n").append(text);
      LV_RETURN_IF_ERROR(appendFile(path, ended));
      return kept;
    }
  }
  LV_RETURN_IF_ERROR(appendFile(path, text));
  return kept;
}

Result<int> tdxAppendRows(const fs::path& path, std::string_view titleLine, std::string_view headerLine,
                          std::vector<TdxRow> rows, bool fiveMin, const Clock& clock, int* skipped) {
  if (skipped) *skipped = 0;
  if (rows.empty()) return 0;

  const Date today = clock.today();
  QuoteLines lines;
  lines.lines.reserve(rows.size());
  int refused = 0;
  for (const auto& row : rows) {
    if (!tdxRowIsWritable(row, fiveMin, today)) {
      ++refused;
      continue;
    }
    for (std::size_t f = 0; f < row.size(); ++f) {
      if (f > 0) lines.text += ',';
      lines.text += row[f];
    }
    lines.endLine(rowKey(row, fiveMin));
  }
  if (skipped) *skipped = refused;
  if (lines.empty()) return 0;
  const std::string lastKey = fiveMin ? tdxFileLastDateTime(path, clock) : tdxFileLastDate(path, clock);
  return tdxAppendLines(path, titleLine, headerLine, lines, lastKey);
}

Result<int> tdxWriteDaily(const fs::path& quoteRoot, std::string_view kind, std::string_view code,
                          std::string_view name, const TdxQuote& quote, const Clock& clock, int* skipped) {
  const std::size_t n = std::min({quote.Date.size(), quote.Open.size(), quote.High.size(), quote.Low.size(),
                                  quote.Close.size(), quote.Volume.size(), quote.Amount.size()});
  std::vector<TdxRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({tdxFormatDate(quote.Date[i]), trimmed(quote.Open[i]), trimmed(quote.High[i]), trimmed(quote.Low[i]),
                    trimmed(quote.Close[i]), trimmed(quote.Volume[i]), tdxFormatAmount(quote.Amount[i])});
  }
  return tdxAppendRows(tdxDailyPath(quoteRoot, kind, code), tdxTitleLine(code, name), kDailyHeader, std::move(rows),
                       false, clock, skipped);
}

Result<int> tdxWriteFiveMin(const fs::path& quoteRoot, std::string_view code, std::string_view name,
                            const TdxQuote& quote, const Clock& clock, int* skipped) {
  const std::size_t n = std::min({quote.Date.size(), quote.Time.size(), quote.Open.size(), quote.High.size(),
                                  quote.Low.size(), quote.Close.size(), quote.Volume.size(), quote.Amount.size()});
  std::vector<TdxRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({tdxFormatDate(quote.Date[i]), tdxFormatTime(quote.Time[i]), trimmed(quote.Open[i]),
                    trimmed(quote.High[i]), trimmed(quote.Low[i]), trimmed(quote.Close[i]), trimmed(quote.Volume[i]),
                    tdxFormatAmount(quote.Amount[i])});
  }
  return tdxAppendRows(tdxFiveMinPath(quoteRoot, code), tdxTitleLine(code, name), kFiveMinHeader, std::move(rows),
                       true, clock, skipped);
}

}  // namespace lv::importer
