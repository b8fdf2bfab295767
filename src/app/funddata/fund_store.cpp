/*
 * Stores and loads the fund tables. A write turns rows into CSV text, encrypts it, puts the
 * container in place and only then deletes the plain CSV; a read tries the container first, then
 * the plain CSV, and the row codecs pick fields by position. Callers name a table by its plain
 * path throughout, and the container's path is derived from that. Nothing is remembered between
 * calls: the folder is the whole state, so the order of file operations is what protects a table
 * when a step fails.
 */
#include "app/funddata/fund_store.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/funddata/fund_dates.h"
#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "common/system_error_text.h"
#include "core/dataobfuscator/rfx1.h"

namespace lv::funddata {

namespace {

// A decimal number with nothing around it. A number too large for a double
// reads as an infinity of its sign, one too small as a zero; `outOfRange`
// says that happened. No value for a syntax error.
std::optional<double> parseDecimal(std::string_view s, bool& outOfRange) {
  outOfRange = false;
  if (auto v = parseDouble(s)) return v;
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars takes a minus sign itself, so without this check "+-1e999" would pass as a number
  // once its first sign is gone.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  double ignored = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), ignored);
  if (ec != std::errc::result_out_of_range || ptr != body.data() + body.size()) return std::nullopt;

  // Out of range: the decimal exponent of the leading digit tells overflow
  // from underflow.
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    bool expNegative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      expNegative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // The cap keeps a very long exponent from overflowing: at most 1,000,000,000 * 10 + 9 is
    // computed, which a long long holds.
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (expNegative) exponent = -exponent;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  // magnitude is the power of ten that puts the number in the form 0.d... with a non-zero first
  // digit: 2 for "12", 1 for "1", -2 for "0.001".
  long long magnitude = 0;
  if (std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first);
  } else if (dot != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(dot + 1);
    const std::size_t first2 = fraction.find_first_not_of('0');
    magnitude = -static_cast<long long>(first2 == std::string_view::npos ? fraction.size() : first2);
  }
  outOfRange = true;
  // "1e999" has magnitude 1 and exponent 999, and 1000 is above 0, so it overflowed; "1e-999"
  // gives 1 - 999 = -998, so it underflowed.
  const double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

// A stored amount: 0 when it is not a number, an infinity beyond range.
double tableNumber(std::string_view field) {
  // The flag is not looked at, so an overflow keeps its infinity here, whereas numOr0 turns it
  // into 0.
  bool outOfRange = false;
  auto v = parseDecimal(field, outOfRange);
  return v ? *v : 0;
}

Result<CsvTable> parsePlainCsv(const fs::path& path, std::string_view bytes) {
  auto table = parseCsv(bytes);
  if (!table) return std::unexpected(wrap("解析 " + path.string() + " 失败", table.error()));
  return table;
}

Result<CsvTable> readPlainCsv(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string bytes, readFile(path));
  return parsePlainCsv(path, bytes);
}

bool pathPresent(const fs::path& p) {
  std::error_code ec;
  if (fs::exists(p, ec)) return true;
  // Anything but "not there" (a folder we may not read, say) counts as
  // present, so the read that follows reports it instead of passing it over.
  return ec && ec != std::errc::no_such_file_or_directory;
}

}  // namespace

// ---- names ----

bool isSafeTableName(std::string_view name) {
  // ".." is refused anywhere in the name, so "x.." fails as well as "../x"; a single dot as in
  // "x.y" is allowed.
  if (name.empty() || contains(name, "..")) return false;
  // The bytes must be unsigned: where char is signed, the UTF-8 bytes of Chinese names would be
  // negative, count as below 0x20 and be refused.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

Result<fs::path> namedTablePath(const fs::path& folder, std::string_view prefix, std::string_view name) {
  if (!isSafeTableName(name)) return fail(strprintf("名称不能用作文件名: %s", std::string(name).c_str()));
  return folder / (std::string(prefix) + std::string(name) + ".csv");
}

// ---- tables ----

fs::path fundDataDatPath(const fs::path& plainPath) {
  return plainPath.parent_path() / obf::ObfuscateDataFileName(plainPath.filename().string());
}

Status writeFundDataEncrypted(const fs::path& plainPath, std::string_view csv) {
  LV_ASSIGN_OR_RETURN(PendingFile container, prepareFundDataEncrypted(plainPath, csv));
  return commitFundData(plainPath, container);
}

Result<PendingFile> prepareFundDataEncrypted(const fs::path& plainPath, std::string_view csv) {
  const std::string base = plainPath.filename().string();
  auto container = obf::SimpleEncryptCSVData(csv, obf::tableSourceName(base));
  if (!container) return std::unexpected(wrap("加密 " + base + " 失败", container.error()));
  return prepareFileAtomic(fundDataDatPath(plainPath), *container);
}

// The container goes into place before the plain CSV is removed; the other way round, a failed
// commit would cost the plain copy. When only the removal fails, an error is returned although the
// new container is already what later reads use.
Status commitFundData(const fs::path& plainPath, PendingFile& container, const fs::path& aside) {
  LV_RETURN_IF_ERROR(aside.empty() ? container.commit() : container.commitSettingOldAside(aside));
  std::error_code ec;
  // remove returning false without an error means the file went away in between, which is as good
  // as removed.
  if (pathPresent(plainPath) && !fs::remove(plainPath, ec) && ec)
    return fail("清理明文 " + plainPath.string() + " 失败: " + systemErrorText(ec));
  return ok();
}

Result<std::optional<CsvTable>> readFundDataRecordsIfPresent(const fs::path& plainPath) {
  // A container that cannot be decoded (cut, overwritten) is passed over for
  // the plain CSV; with none the table is absent, so the next successful
  // write replaces it instead of the table blocking every later run.
  const fs::path dat = fundDataDatPath(plainPath);
  if (pathPresent(dat)) {
    if (auto table = obf::SimpleDecryptDAT(dat)) return std::optional<CsvTable>(std::move(table->records));
  }
  if (!pathPresent(plainPath)) return std::optional<CsvTable>();
  LV_ASSIGN_OR_RETURN(CsvTable records, readPlainCsv(plainPath));
  return std::optional<CsvTable>(std::move(records));
}

Result<CsvTable> readFundDataRecords(const fs::path& plainPath) {
  LV_ASSIGN_OR_RETURN(std::optional<CsvTable> records, readFundDataRecordsIfPresent(plainPath));
  if (!records) return fail("open " + plainPath.string() + ": " + errnoText(ENOENT));
  return std::move(*records);
}

Result<CsvTable> readFundDataRecordsForDisplay(const fs::path& plainPath) { return readFundDataRecords(plainPath); }

// ---- done markers ----

Status writeDoneMarker(const fs::path& folder, std::string_view marker, std::string_view date) {
  return writeFileAtomic(folder / marker, "completed " + std::string(date) + "\n");
}

// A check that fails with an error counts as no marker, the opposite of pathPresent, so the work
// is then taken as not done.
bool doneMarkerExists(const fs::path& folder, std::string_view marker) {
  std::error_code ec;
  return fs::exists(folder / marker, ec);
}

// ---- codecs ----

Result<std::vector<marginDayRow>> readMarginCSV(const fs::path& plainPath) {
  LV_ASSIGN_OR_RETURN(std::optional<CsvTable> records, readFundDataRecordsIfPresent(plainPath));
  std::vector<marginDayRow> rows;
  if (!records) return rows;
  for (std::size_t i = 1; i < records->size(); ++i) {
    const CsvRecord& r = (*records)[i];
    if (r.size() < 4) continue;
    marginDayRow row;
    // A date that normalizeDate8 turns into an empty string does not drop the row; it is kept with
    // an empty Date, so callers have to expect that.
    row.Date = normalizeDate8(r[0]);
    row.Rzye = tableNumber(r[1]);
    row.Rzmre = tableNumber(r[2]);
    row.Rzche = tableNumber(r[3]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The per-stock records and the two counts are not stored, and amounts lose their decimals: 2.5 is
// written as "2". A row read back can therefore differ from the one written.
Status writeMarginCSV(const fs::path& plainPath, const std::vector<marginDayRow>& rows) {
  std::string csv(kMarginHeader);
  csv += '\n';
  for (const auto& r : rows) {
    csv += r.Date;
    // This order has to match kMarginHeader and the field indexes 1 to 3 in readMarginCSV; a
    // change in one alone would swap amounts silently.
    for (double v : {r.Rzye, r.Rzmre, r.Rzche}) {
      csv += ',';
      csv += formatFixed(v, 0);
    }
    csv += '\n';
  }
  return writeFundDataEncrypted(plainPath, csv);
}

Result<std::vector<etfShareRow>> readShareCSV(const fs::path& plainPath) {
  LV_ASSIGN_OR_RETURN(std::optional<CsvTable> records, readFundDataRecordsIfPresent(plainPath));
  std::vector<etfShareRow> rows;
  if (!records) return rows;
  for (std::size_t i = 1; i < records->size(); ++i) {
    const CsvRecord& r = (*records)[i];
    if (r.size() < 3) continue;
    rows.push_back(etfShareRow{normalizeDate8(r[0]), r[1], tableNumber(r[2])});
  }
  return rows;
}

// Fields are joined without quoting, so a Date or Code must hold no comma, quote or line break, or
// the record would read back differently.
Status writeShareCSV(const fs::path& plainPath, const std::vector<etfShareRow>& rows) {
  std::string csv(kShareHeader);
  csv += '\n';
  for (const auto& r : rows) {
    csv += r.Date;
    csv += ',';
    csv += r.Code;
    csv += ',';
    csv += formatFixed(r.Share, 0);
    csv += '\n';
  }
  return writeFundDataEncrypted(plainPath, csv);
}

double numOr0(std::string_view text) {
  bool outOfRange = false;
  auto v = parseDecimal(text, outOfRange);
  // An underflow is caught by the flag as well, so "-1e-999" gives plain 0 and not a negative
  // zero.
  if (!v || outOfRange || !std::isfinite(*v)) return 0;
  return *v;
}

// ---- the ETF list ----

Result<std::vector<std::string>> loadEtfListCodes(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(CsvTable records, readPlainCsv(path));
  std::vector<std::string> codes;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].empty()) continue;
    // Trimming comes before the length test and the cut: " 512880.SH " becomes "512880.SH" and
    // then "512880".
    std::string_view code = trimSpace(records[i][0]);
    if (code.size() >= 6) codes.emplace_back(code.substr(0, 6));
  }
  return codes;
}

Result<std::map<std::string, std::string>> etfListIndustry(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(CsvTable records, readPlainCsv(path));
  std::map<std::string, std::string> industries;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CsvRecord& r = records[i];
    if (r.size() < 4) continue;
    std::string_view code = trimSpace(r[0]);
    if (code.size() >= 6) industries[std::string(code.substr(0, 6))] = std::string(trimSpace(r[3]));
  }
  return industries;
}

}  // namespace lv::funddata
