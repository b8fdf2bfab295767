// The one place through which the service and the chart builder read
// computed tables back from disk: a page names a table, the name is checked
// and mapped to a folder under `source`, the encrypted twin that the engine
// leaves beside the plain folder is preferred, and deciphered rows are kept
// until the file's modification time changes. Nothing here writes files.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/error.h"
#include "common/json.h"

namespace lv::service {

namespace fs = std::filesystem;

// Decodes one configuration text into the caller's target; an error makes
// loadJSONFileByPaths try the next file.
using JsonDecoder = std::function<Status(std::string_view jsonText)>;

// The fixed folders of one data root. Cheap to build, so routes build it
// afresh instead of keeping one.
struct LocalPaths {
  fs::path Root;
  fs::path Source;    // Root/source
  fs::path Config;    // Root/config
  fs::path MetaFile;  // Root/metadata.json, named for completeness, never read

  // Config/factor_display_config.json.dat, else Config/factor_display_config.json.
  std::vector<fs::path> displayConfigFiles() const;
  Status loadDisplayConfig(const JsonDecoder& decode) const;
  Result<ordered_json> loadDisplayConfig() const;
};

LocalPaths buildLocalPaths(const fs::path& root);

// Decodes the first file of `paths` that can be read and decoded. A file
// that starts with the container magic is deciphered first; a byte-order mark
// is dropped either way. Fails with "读取配置文件失败: <cause>", the cause
// being the last read error, or "配置文件格式无法解析" when every file was
// read and none decoded.
Status loadJSONFileByPaths(const std::vector<fs::path>& paths, const JsonDecoder& decode);
Result<ordered_json> loadJSONFileByPaths(const std::vector<fs::path>& paths);

// Checks a table name that came from a page and maps it to its path relative
// to `source` (platform separator; fund-data tables lie in ../hqdata/funddata).
// The name's own case is kept in the result.
Result<std::string> resolveFactorDataPath(std::string_view name);

// Table records as cached: header row first. Shared with the cache, so
// callers only read them.
using Records = std::shared_ptr<const CsvTable>;

// A table as the pages get it from raw_csv and download: fields joined by
// commas, each record ending in a line feed. The views split at commas, so
// only a field that holds a comma, a quote or a line break is quoted.
std::string pageCsvText(const CsvTable& table);

// The cached reader of one data root. main makes one and hands it to the
// service and the chart builder; tests make their own. One mutex guards the
// caches and is never held across a file read or a parse, so a table whose
// read stalls holds up only the request that asked for it.
class LocalSource {
 public:
  explicit LocalSource(fs::path root);
  LocalSource(const LocalSource&) = delete;
  LocalSource& operator=(const LocalSource&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& source() const { return source_; }

  // `rel` is a path from resolveFactorDataPath.
  Result<Records> loadDataFile(const std::string& rel);
  // The table as pageCsvText; the texts of the 12 tables first loaded most
  // recently are kept.
  Result<std::shared_ptr<const std::string>> loadRawCSVBody(const std::string& rel);

  // Names of the non-folder entries of source/<sub> whose lower-cased name
  // ends in ".dat", in name order. Touches no shared state.
  Result<std::vector<std::string>> listSourceDatFiles(const fs::path& sub) const;

  // Number of tables the source keeps as joined text.
  static constexpr std::size_t kRawBodyKeep = 12;

  // Replaces the file reader (readFile) for tests that must see a read stall.
  using FileReader = std::function<Result<std::string>(const fs::path&)>;
  void setFileReaderForTests(FileReader reader);

 private:
  struct CacheEntry {
    fs::path file;  // the file the entry came from: twin or plain
    fs::file_time_type mtime;
    Records data;
  };
  struct RawBodyEntry {
    fs::path file;
    fs::file_time_type mtime;
    std::shared_ptr<const std::string> body;
  };
  struct Loaded {
    Records records;
    fs::path file;
    fs::file_time_type mtime;
  };

  Result<Loaded> loadWithMtime(const std::string& rel);
  Result<Loaded> loadFundDataFile(const std::string& rel);
  Result<std::string> read(const fs::path& path);
  // The cached table of `rel` when it came from this file at this time.
  Records cached(const std::string& rel, const fs::path& file, fs::file_time_type mtime);
  Loaded remember(const std::string& rel, const fs::path& file, fs::file_time_type mtime, CsvTable records);
  void putRawBodyLocked(const std::string& rel, RawBodyEntry entry);

  const fs::path root_;
  const fs::path source_;
  std::mutex mu_;  // guards everything below; never held across a read
  FileReader reader_;
  std::map<std::string, CacheEntry> csvCache_;
  std::map<std::string, RawBodyEntry> rawBody_;
  std::deque<std::string> rawBodySeq_;  // keys of rawBody_ in first-entry order
};

}  // namespace lv::service
