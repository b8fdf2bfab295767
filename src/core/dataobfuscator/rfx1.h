// The RFX1 container (table form and text form), hashed table names and the
// factor-table writer. The layout constants live in rfx1_format.h.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/error.h"
#include "common/file.h"

namespace lv::obf {

namespace fs = std::filesystem;

struct DecodedTable {
  std::string sourceName;
  CsvTable records;  // header first
};

// Table form from CSV bytes.
Result<std::string> SimpleEncryptCSVData(std::string_view csv, std::string_view sourceName);
// Reads a table-form container from disk. On a CSV parse error of the body the
// error is returned; `sourceNameOut`, when given, still receives the name.
Result<DecodedTable> SimpleDecryptDAT(const fs::path& path, std::string* sourceNameOut = nullptr);
// The same on bytes already in memory (the file read is the caller's). The
// body is read strictly unless `csvOptions` says otherwise.
Result<DecodedTable> DecryptDATBytes(std::string_view bytes, std::string* sourceNameOut = nullptr,
                                     CsvReadOptions csvOptions = {});

// Text form.
std::string SimpleEncryptJSONConfig(std::string_view text);
Result<std::string> SimpleDecryptJSONConfig(std::string_view container);

// First 8 SHA-256 bytes of the plain base name as hex, then ".dat".
std::string ObfuscateDataFileName(std::string_view plainBaseName);
// Source name stored for a factor table: the base name without a final
// ".csv" (exact lower case); anything else is kept whole.
std::string tableSourceName(std::string_view plainBaseName);

// Process-wide switch of WriteCSVOutput; off at start, set only by the engine.
void SetEncryptOutput(bool on);
bool EncryptOutput();
// Sets the switch for its own lifetime and then puts back the value it found,
// for tests and tools that must not leave it changed for what runs next.
class EncryptOutputScope {
 public:
  explicit EncryptOutputScope(bool on) : previous_(EncryptOutput()) { SetEncryptOutput(on); }
  ~EncryptOutputScope() { SetEncryptOutput(previous_); }
  EncryptOutputScope(const EncryptOutputScope&) = delete;
  EncryptOutputScope& operator=(const EncryptOutputScope&) = delete;

 private:
  bool previous_;
};

// Writes one factor table: plain CSV at `path`, or (switch on) a container at
// the hashed name in the same folder. Atomic in both cases.
Status WriteCSVOutput(const fs::path& path, std::string_view csv);
// Its first half: the table built and flushed under a temporary name, to be
// put in place by commit(). Nothing is written when the table cannot be stored.
Result<PendingFile> PrepareCSVOutput(const fs::path& path, std::string_view csv);
// The second half: puts a prepared table in place.
Status CommitCSVOutput(PendingFile& file);
// The path WriteCSVOutput writes to for `path` under the current switch.
fs::path OutputPathFor(const fs::path& path);

// The table writes that failed on disk (a full disk, a folder gone) while a
// log is open. A step whose table could not be stored has failed, unlike one
// that had nothing to store, and only the writer can tell the two apart, so
// the engine opens a log for a computation and asks it folder by folder.
// Every open log sees every failure.
class WriteFailureLog {
 public:
  struct Failure {
    fs::path path;
    std::string message;
  };

  WriteFailureLog();
  ~WriteFailureLog();
  WriteFailureLog(const WriteFailureLog&) = delete;
  WriteFailureLog& operator=(const WriteFailureLog&) = delete;

  // The failures of tables below `dir`, in the order they happened.
  std::vector<Failure> below(const fs::path& dir) const;
  void add(const fs::path& path, const std::string& message);

 private:
  mutable std::mutex mu_;
  std::vector<Failure> failures_;
};

}  // namespace lv::obf
