#include "core/dataobfuscator/pool_store.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/file.h"
#include "common/strings.h"
#include "common/system_error_text.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/dataobfuscator/rfx1_format.h"
#include "platform/platform.h"

namespace lv::obf {

namespace {

constexpr std::string_view kChecksumName = "pool_checksum";
constexpr std::string_view kChecksumFile = "pool_checksum.dat";
constexpr std::string_view kEmptyMarker = "(empty)";

// HMAC-SHA256 of the whole file with the checksum key, as lower-case hex.
std::string poolFileDigest(std::string_view bytes) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  const auto& key = rfx1::kPoolChecksumKey;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), mac, &macLength))
    return {};  // never equal to a listed digest, so the file counts as changed
  return hexLower(std::string_view(reinterpret_cast<const char*>(mac), macLength));
}

// Files the checksum list covers: every non-folder entry ending in ".dat"
// (exact lower case, as the tables are always written), but the list itself.
Result<std::vector<std::string>> listedPoolFiles(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("readdir " + dir.string() + ": " + systemErrorText(ec));
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = it->path().filename().string();
    if (!name.ends_with(".dat") || name == kChecksumFile) continue;
    names.push_back(std::move(name));
  }
  if (ec) return fail("readdir " + dir.string() + ": " + systemErrorText(ec));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

fs::path poolTableFile(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".dat"); }

fs::path plainPoolTableFile(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".csv"); }

Result<fs::path> writeEncryptedPoolFile(const fs::path& dir, std::string_view name, const CsvTable& rows) {
  LV_RETURN_IF_ERROR(makeDirs(dir));
  LV_ASSIGN_OR_RETURN(std::string container, SimpleEncryptCSVData(formatCsv(rows), name));
  fs::path path = poolTableFile(dir, name);
  LV_RETURN_IF_ERROR(writeFileAtomic(path, container));
  return path;
}

Result<CsvTable> ReadPoolTable(const fs::path& dir, std::string_view name) {
  const fs::path datPath = poolTableFile(dir, name);
  std::error_code ec;
  if (fs::exists(datPath, ec)) {
    auto table = SimpleDecryptDAT(datPath);
    if (!table) return std::unexpected(wrap("解密池文件失败 " + datPath.string(), table.error()));
    return std::move(table->records);
  }
  const fs::path csvPath = plainPoolTableFile(dir, name);
  if (fs::exists(csvPath, ec)) {
    // A plain table left by an older refresh; read as it is, mark and all.
    LV_ASSIGN_OR_RETURN(std::string text, readFile(csvPath));
    return parseCsv(text);
  }
  const std::string base(name);
  return fail(strprintf("池文件不存在（%s.dat / %s.csv）", base.c_str(), base.c_str()));
}

Status SavePoolChecksums(const fs::path& dir) {
  LV_ASSIGN_OR_RETURN(std::vector<std::string> names, listedPoolFiles(dir));
  CsvTable rows{{"file", "hmac"}};
  for (const auto& name : names) {
    // Any unreadable file stops here, before the old list is replaced.
    LV_ASSIGN_OR_RETURN(std::string bytes, readFile(dir / name));
    rows.push_back({name, poolFileDigest(bytes)});
  }
  if (rows.size() == 1) rows.push_back({std::string(kEmptyMarker), std::string(kEmptyMarker)});
  LV_RETURN_IF_ERROR(writeEncryptedPoolFile(dir, kChecksumName, rows));
  return ok();
}

Status VerifyPoolChecksums(const fs::path& dir) {
  auto list = SimpleDecryptDAT(dir / kChecksumFile);
  if (!list) return std::unexpected(wrap("行业池校验清单不可用（请重新刷新行业池和样本股）", list.error()));
  const CsvTable& records = list->records;
  if (records.empty() || records.front().empty() || records.front().front() != "file")
    return fail("行业池校验清单格式错误（请重新刷新行业池和样本股）");

  std::map<std::string, std::string> expected;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].size() >= 2) expected[records[i][0]] = records[i][1];
  }
  // Only the files the list names are checked; a file added since is not
  // the list's business.
  for (const auto& [name, digest] : expected) {
    if (name == kEmptyMarker) continue;
    auto bytes = readFile(dir / name);
    if (!bytes) return std::unexpected(wrap("行业池文件缺失 " + name + "（请重新刷新行业池和样本股）", bytes.error()));
    if (poolFileDigest(*bytes) != digest)
      return fail("行业池文件校验失败 " + name + "（数据被篡改，请重新刷新行业池和样本股）");
  }
  return ok();
}

void HidePoolDir(const fs::path& dir) { platform::hideDir(dir); }

}  // namespace lv::obf
