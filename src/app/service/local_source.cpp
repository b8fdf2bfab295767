#include "app/service/local_source.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "app/funddata/fund_store.h"
#include "common/file.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/dataobfuscator/rfx1_format.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"

namespace lv::service {

namespace {

const std::string& sep() {
  static const std::string s(1, fs::path::preferred_separator);
  return s;
}

// Tables come from the generators and from hand-placed or hand-edited files
// alike, and a page would rather show a table with one odd cell than none:
// rows of differing length are kept and a stray quote is read as text, in
// plain files and containers alike. The writers' own readers stay strict.
constexpr CsvReadOptions kPageTableCsv{.variableFieldCount = true, .lazyQuotes = true};

Result<CsvTable> parsePlainTable(std::string_view bytes) { return parseCsv(stripBom(bytes), kPageTableCsv); }

Result<CsvTable> decryptDAT(std::string_view bytes) {
  LV_ASSIGN_OR_RETURN(obf::DecodedTable table, obf::DecryptDATBytes(bytes, nullptr, kPageTableCsv));
  return std::move(table.records);
}

}  // namespace

LocalPaths buildLocalPaths(const fs::path& root) {
  LocalPaths p;
  p.Root = root;
  p.Source = layout::outputRootOf(root);
  p.Config = layout::configDirFor(p.Source);
  p.MetaFile = root / "metadata.json";
  return p;
}

std::vector<fs::path> LocalPaths::displayConfigFiles() const {
  return {Config / layout::kDisplayConfigFile, Config / layout::kPlainDisplayConfigFile};
}

Status LocalPaths::loadDisplayConfig(const JsonDecoder& decode) const {
  return loadJSONFileByPaths(displayConfigFiles(), decode);
}

Result<ordered_json> LocalPaths::loadDisplayConfig() const { return loadJSONFileByPaths(displayConfigFiles()); }

Status loadJSONFileByPaths(const std::vector<fs::path>& paths, const JsonDecoder& decode) {
  std::optional<Error> lastReadError;
  for (const auto& path : paths) {
    auto bytes = readFile(path);
    if (!bytes) {
      lastReadError = bytes.error();
      continue;
    }
    std::string text;
    if (bytes->size() >= obf::rfx1::kMagicSize && std::string_view(*bytes).starts_with(obf::rfx1::kMagic)) {
      auto plain = obf::SimpleDecryptJSONConfig(*bytes);
      if (!plain) continue;
      text = std::move(*plain);
    } else {
      text = std::string(stripBom(*bytes));
    }
    if (decode(text)) return ok();
  }
  if (lastReadError) return std::unexpected(wrap("读取配置文件失败", *lastReadError));
  return fail("读取配置文件失败: 配置文件格式无法解析");
}

Result<ordered_json> loadJSONFileByPaths(const std::vector<fs::path>& paths) {
  ordered_json out;
  LV_RETURN_IF_ERROR(loadJSONFileByPaths(paths, [&](std::string_view text) -> Status {
    LV_ASSIGN_OR_RETURN(out, parseOrderedJson(text));
    return ok();
  }));
  return out;
}

Result<std::string> resolveFactorDataPath(std::string_view name) {
  // A NUL would end the name at the file system while the hashed twin name
  // still covers the whole text: the file read would not be the one named.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
    return fail("非法文件名");
  if (name.find_first_of("/\\") != std::string_view::npos || contains(name, ".."))
    return fail("非法文件名，不允许包含路径成分");
  std::error_code ec;
  if (fs::is_directory(fs::path(name), ec)) return fail("非法文件名，不允许目录");

  const std::string lower = toLower(name);
  auto starts = [&](std::string_view p) { return lower.starts_with(p); };
  if (lower == funddata::kMarginMarketTable || lower == funddata::kEtfShareTable ||
      lower == funddata::kEtfSplitEventsTable || starts(funddata::kMarginSectorPrefix) ||
      starts(funddata::kEtfSharePrefix) || starts(funddata::kChipSectorPrefix))
    return layout::quoteTableRel(funddata::kFundDataFolder, name);
  // A computed table lies in its kind's plain folder. A name that begins as no
  // table's does is looked for among the index tables, where a table placed by
  // hand has always been found.
  return layout::plainTableRel(layout::kindOfTableName(name).value_or(layout::Kind::index), name);
}

LocalSource::LocalSource(fs::path root) : root_(std::move(root)), source_(layout::outputRootOf(root_)) {}

void LocalSource::setFileReaderForTests(FileReader reader) {
  std::lock_guard lock(mu_);
  reader_ = std::move(reader);
}

Result<std::string> LocalSource::read(const fs::path& path) {
  FileReader reader;
  {
    std::lock_guard lock(mu_);
    reader = reader_;
  }
  return reader ? reader(path) : readFile(path);
}

Records LocalSource::cached(const std::string& rel, const fs::path& file, fs::file_time_type mtime) {
  std::lock_guard lock(mu_);
  auto it = csvCache_.find(rel);
  if (it != csvCache_.end() && it->second.file == file && it->second.mtime == mtime) return it->second.data;
  return nullptr;
}

LocalSource::Loaded LocalSource::remember(const std::string& rel, const fs::path& file, fs::file_time_type mtime,
                                          CsvTable records) {
  auto data = std::make_shared<const CsvTable>(std::move(records));
  std::lock_guard lock(mu_);
  csvCache_[rel] = CacheEntry{file, mtime, data};
  return Loaded{std::move(data), file, mtime};
}

// Two requests for one table may both read it; the entry of the one that
// ends last stays, and any entry is checked against the file's time before use.
Result<LocalSource::Loaded> LocalSource::loadWithMtime(const std::string& rel) {
  if (contains(rel, std::string(funddata::kFundDataFolder) + sep())) return loadFundDataFile(rel);

  // The engine leaves the container in the kind's served folder, under the
  // hash of the name exactly as the page spelled it.
  const fs::path twinRel = layout::twinRelOf(rel);
  const fs::path twin = source_ / twinRel;

  std::error_code ec;
  const fs::file_time_type twinTime = fs::last_write_time(twin, ec);
  if (!ec) {
    if (Records data = cached(rel, twin, twinTime)) return Loaded{std::move(data), twin, twinTime};
    LV_ASSIGN_OR_RETURN(std::string bytes, read(twin));
    LV_ASSIGN_OR_RETURN(CsvTable records, decryptDAT(bytes));
    return remember(rel, twin, twinTime, std::move(records));
  }

  // Only a plain table: read and parsed on every call, so a file written by
  // hand is seen at once whatever its time stamp says.
  const fs::path plain = (source_ / rel).lexically_normal();
  auto bytes = read(plain);
  if (!bytes) return std::unexpected(wrap("读取文件失败 [" + twinRel.string() + "]", bytes.error()));
  LV_ASSIGN_OR_RETURN(CsvTable records, parsePlainTable(*bytes));
  fs::file_time_type plainTime = fs::last_write_time(plain, ec);
  if (ec) plainTime = fs::file_time_type::clock::now();
  return remember(rel, plain, plainTime, std::move(records));
}

Result<LocalSource::Loaded> LocalSource::loadFundDataFile(const std::string& rel) {
  const fs::path plain = (source_ / rel).lexically_normal();
  const fs::path twin = (source_ / layout::twinRelOf(rel)).lexically_normal();

  std::error_code ec;
  const fs::file_time_type twinTime = fs::last_write_time(twin, ec);
  if (!ec) {
    if (Records data = cached(rel, twin, twinTime)) return Loaded{std::move(data), twin, twinTime};
    // Fund-data tables are also written by hand: a twin that does not decode
    // leaves the plain file to be tried.
    auto bytes = read(twin);
    if (auto decoded = bytes ? decryptDAT(*bytes) : Result<CsvTable>(std::unexpected(bytes.error())))
      return remember(rel, twin, twinTime, std::move(*decoded));
  }

  const fs::file_time_type plainTime = fs::last_write_time(plain, ec);
  if (ec) return fail("读取文件失败 [" + twin.string() + "]: file does not exist");
  if (Records data = cached(rel, plain, plainTime)) return Loaded{std::move(data), plain, plainTime};
  LV_ASSIGN_OR_RETURN(std::string bytes, read(plain));
  LV_ASSIGN_OR_RETURN(CsvTable records, parsePlainTable(bytes));
  return remember(rel, plain, plainTime, std::move(records));
}

std::string pageCsvText(const CsvTable& table) { return formatCsv(table, CsvWriteOptions{.quoteLeadingSpace = false}); }

Result<Records> LocalSource::loadDataFile(const std::string& rel) {
  LV_ASSIGN_OR_RETURN(Loaded loaded, loadWithMtime(rel));
  return std::move(loaded.records);
}

Result<std::shared_ptr<const std::string>> LocalSource::loadRawCSVBody(const std::string& rel) {
  LV_ASSIGN_OR_RETURN(Loaded loaded, loadWithMtime(rel));
  {
    std::lock_guard lock(mu_);
    if (auto it = rawBody_.find(rel);
        it != rawBody_.end() && it->second.file == loaded.file && it->second.mtime == loaded.mtime)
      return it->second.body;
  }
  std::shared_ptr<const std::string> body = std::make_shared<std::string>(pageCsvText(*loaded.records));
  std::lock_guard lock(mu_);
  putRawBodyLocked(rel, RawBodyEntry{loaded.file, loaded.mtime, body});
  return body;
}

// First in, first out: replacing a key keeps its place, so a table that is
// asked for again still leaves first.
void LocalSource::putRawBodyLocked(const std::string& rel, RawBodyEntry entry) {
  if (!rawBody_.contains(rel)) rawBodySeq_.push_back(rel);
  rawBody_[rel] = std::move(entry);
  while (rawBodySeq_.size() > kRawBodyKeep) {
    rawBody_.erase(rawBodySeq_.front());
    rawBodySeq_.pop_front();
  }
}

Result<std::vector<std::string>> LocalSource::listSourceDatFiles(const fs::path& sub) const {
  const fs::path dir = source_ / sub;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(strprintf("读取目录失败 [%s]: %s", dir.string().c_str(), ec.message().c_str()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    if (it->symlink_status(typeEc).type() == fs::file_type::directory) continue;
    std::string name = it->path().filename().string();
    if (toLower(name).ends_with(".dat")) names.push_back(std::move(name));
  }
  if (ec) return fail(strprintf("读取目录失败 [%s]: %s", dir.string().c_str(), ec.message().c_str()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lv::service
