#include "core/dataobfuscator/rfx1.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "common/file.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/dataobfuscator/rfx1_format.h"

namespace lv::obf {

namespace {

// Set by the compute engine between the steps of its single job, read by the
// generators on that same job; atomic only so that a stray reader elsewhere
// is not a data race.
std::atomic<bool> g_encryptOutput{false};

std::mutex g_logsMu;
std::vector<WriteFailureLog*> g_logs;  // the open logs

void noteWriteFailure(const fs::path& path, const Error& error) {
  std::lock_guard lock(g_logsMu);
  for (WriteFailureLog* log : g_logs) log->add(path, error.message);
}

// A mark at the start of the header would otherwise become part of the
// first column's name.
void dropLeadingBom(CsvTable& records) {
  if (records.empty() || records.front().empty()) return;
  std::string& first = records.front().front();
  if (first.size() > 2 && first.starts_with(kUtf8Bom)) first.erase(0, kUtf8Bom.size());
}

void appendBigEndian16(std::string& out, std::size_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// The length fields cannot hold more; a longer value would silently wrap and
// leave a container that no reader can take apart.
Status checkLimits(std::string_view sourceName, const CsvRecord& header) {
  if (sourceName.size() > rfx1::kMaxSourceName)
    return fail(strprintf("源文件名过长（%zu字节，最多%zu字节）", sourceName.size(), rfx1::kMaxSourceName));
  if (header.size() > rfx1::kMaxColumns)
    return fail(strprintf("字段数量过多（%zu个，最多%zu个）", header.size(), rfx1::kMaxColumns));
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i].size() > rfx1::kMaxColumnName)
      return fail(strprintf("第%zu个字段名过长（%zu字节，最多%zu字节）", i + 1, header[i].size(), rfx1::kMaxColumnName));
  }
  return ok();
}

}  // namespace

namespace {

// The container of a table whose CSV text is already in the writer's form.
Result<std::string> packTable(std::string_view sourceName, const CsvRecord& header, std::string_view csv) {
  LV_RETURN_IF_ERROR(checkLimits(sourceName, header));
  std::size_t size = rfx1::kMagicSize + 4 + sourceName.size() + csv.size();
  for (const auto& column : header) size += 1 + column.size();
  std::string out;
  out.reserve(size);
  out += rfx1::kMagic;
  appendBigEndian16(out, sourceName.size());
  out += sourceName;
  appendBigEndian16(out, header.size());
  for (const auto& column : header) {
    out += static_cast<char>(column.size());
    out += column;
  }
  out += csv;
  rfx1::applyCipher(out.data() + rfx1::kMagicSize, out.size() - rfx1::kMagicSize, rfx1::kMagicSize);
  return out;
}

}  // namespace

Result<std::string> SimpleEncryptCSVData(std::string_view csv, std::string_view sourceName) {
  // The generators' tables come from the writer already, so the text is
  // packed as it is; reading and writing it again would give the same bytes.
  if (!csv.starts_with(kUtf8Bom)) {
    if (auto header = headerIfWriterForm(csv)) return packTable(sourceName, *header, csv);
  }
  auto parsed = parseCsv(csv);
  if (!parsed) return std::unexpected(wrap("读取CSV内容失败", parsed.error()));
  CsvTable records = std::move(*parsed);
  if (records.empty()) return fail("CSV数据不足");
  dropLeadingBom(records);
  // Anything else is written again from the parsed records, so the stored
  // table always has the writer's quoting and line feeds.
  return packTable(sourceName, records.front(), formatCsv(records));
}

Result<DecodedTable> DecryptDATBytes(std::string_view bytes, std::string* sourceNameOut, CsvReadOptions csvOptions) {
  using namespace rfx1;
  if (bytes.size() < kMagicSize) return fail("文件太小，缺少魔数");
  if (bytes.substr(0, kMagicSize) != kMagic)
    return fail(strprintf("无效的文件魔数: %s", std::string(bytes.substr(0, kMagicSize)).c_str()));

  std::string plain(bytes);
  applyCipher(plain.data() + kMagicSize, plain.size() - kMagicSize, kMagicSize);
  const std::size_t size = plain.size();

  std::size_t pos = kMagicSize;
  if (size < pos + kNameLengthSize) return fail("文件太小，缺少源文件名长度");
  std::size_t nameLength = readBigEndian16(plain.data() + pos);
  pos += kNameLengthSize;
  if (size < pos + nameLength) return fail("文件太小，缺少源文件名");
  DecodedTable out;
  out.sourceName = plain.substr(pos, nameLength);
  pos += nameLength;
  if (sourceNameOut) *sourceNameOut = out.sourceName;

  if (size < pos + kColumnCountSize) return fail("文件太小，缺少字段数量");
  std::size_t columns = readBigEndian16(plain.data() + pos);
  pos += kColumnCountSize;
  // The column table only has to be complete; the names themselves are taken
  // from the CSV header, which carries the same fields.
  for (std::size_t i = 0; i < columns; ++i) {
    if (size < pos + kColumnNameLengthSize) return fail("文件太小，缺少字段名长度");
    std::size_t length = static_cast<std::uint8_t>(plain[pos]);
    pos += kColumnNameLengthSize;
    if (size - pos < length) return fail("文件太小，缺少字段名");
    pos += length;
  }

  // The writer ends every record with a line feed, so a text that stops
  // without one was cut (a copy that broke off, a disk that filled): its
  // last row would otherwise be served as whole.
  const std::string_view csv = std::string_view(plain).substr(pos);
  if (!csv.empty() && csv.back() != '\n') return fail("文件不完整：CSV内容未以换行结束");
  auto parsed = parseCsv(csv, csvOptions);
  if (!parsed) return std::unexpected(wrap("解析CSV内容失败", parsed.error()));
  // The writer always stores the header record, so a text without a single
  // record is a file cut right after its head, not an empty table.
  if (parsed->empty()) return fail("文件不完整：CSV内容为空");
  out.records = std::move(*parsed);
  dropLeadingBom(out.records);
  return out;
}

Result<DecodedTable> SimpleDecryptDAT(const fs::path& path, std::string* sourceNameOut) {
  auto bytes = readFile(path);
  if (!bytes) return std::unexpected(wrap("读取DAT文件失败", bytes.error()));
  return DecryptDATBytes(*bytes, sourceNameOut);
}

std::string SimpleEncryptJSONConfig(std::string_view text) {
  std::string out;
  out.reserve(rfx1::kMagicSize + text.size());
  out += rfx1::kMagic;
  out += text;
  rfx1::applyCipher(out.data() + rfx1::kMagicSize, text.size(), rfx1::kMagicSize);
  return out;
}

Result<std::string> SimpleDecryptJSONConfig(std::string_view container) {
  if (container.size() < rfx1::kMagicSize || container.substr(0, rfx1::kMagicSize) != rfx1::kMagic)
    return fail("无效的RFX1配置魔数");
  std::string text(container.substr(rfx1::kMagicSize));
  rfx1::applyCipher(text.data(), text.size(), rfx1::kMagicSize);
  if (text.size() > 2 && text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
  return text;
}

std::string ObfuscateDataFileName(std::string_view plainBaseName) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // SHA-256 over a memory buffer only fails when OpenSSL itself is broken;
  // the digest then stays zero and the name is still a valid file name.
  if (EVP_Digest(plainBaseName.data(), plainBaseName.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1)
    std::fill(std::begin(digest), std::end(digest), 0);
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), 8)) + ".dat";
}

std::string tableSourceName(std::string_view plainBaseName) {
  constexpr std::string_view kCsv = ".csv";
  if (plainBaseName.size() >= kCsv.size() && plainBaseName.ends_with(kCsv))
    plainBaseName.remove_suffix(kCsv.size());
  return std::string(plainBaseName);
}

void SetEncryptOutput(bool on) { g_encryptOutput.store(on, std::memory_order_relaxed); }
bool EncryptOutput() { return g_encryptOutput.load(std::memory_order_relaxed); }

fs::path OutputPathFor(const fs::path& path) {
  if (!EncryptOutput()) return path;
  return path.parent_path() / ObfuscateDataFileName(path.filename().string());
}

Result<PendingFile> PrepareCSVOutput(const fs::path& path, std::string_view csv) {
  const fs::path target = OutputPathFor(path);
  std::string container;
  if (EncryptOutput()) {
    // The container is built before anything is written, so a table that
    // cannot be stored leaves the old file in place.
    LV_ASSIGN_OR_RETURN(container, SimpleEncryptCSVData(csv, tableSourceName(path.filename().string())));
    csv = container;
  }
  auto file = prepareFileAtomic(target, csv);
  if (!file) noteWriteFailure(target, file.error());
  return file;
}

Status CommitCSVOutput(PendingFile& file) {
  const fs::path target = file.target();
  auto st = file.commit();
  if (!st) noteWriteFailure(target, st.error());
  return st;
}

Status WriteCSVOutput(const fs::path& path, std::string_view csv) {
  LV_ASSIGN_OR_RETURN(PendingFile file, PrepareCSVOutput(path, csv));
  return CommitCSVOutput(file);
}

WriteFailureLog::WriteFailureLog() {
  std::lock_guard lock(g_logsMu);
  g_logs.push_back(this);
}

WriteFailureLog::~WriteFailureLog() {
  std::lock_guard lock(g_logsMu);
  std::erase(g_logs, this);
}

void WriteFailureLog::add(const fs::path& path, const std::string& message) {
  std::lock_guard lock(mu_);
  failures_.push_back({path, message});
}

std::vector<WriteFailureLog::Failure> WriteFailureLog::below(const fs::path& dir) const {
  const std::string prefix = (dir / "").string();
  std::lock_guard lock(mu_);
  std::vector<Failure> out;
  for (const auto& f : failures_)
    if (f.path.string().starts_with(prefix)) out.push_back(f);
  return out;
}

}  // namespace lv::obf
