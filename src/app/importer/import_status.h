// The import status record that the import routes serve and the pages poll,
// and the report of one import that it carries at the end.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date.h"
#include "common/json.h"

namespace lv::importer {

// The outcome of one import. JSON keys in declaration order.
struct TdxImportReport {
  bool TQAvailable = false;
  int IndexNew = 0;
  int IndexFiles = 0;
  int SectorNew = 0;
  int SectorFiles = 0;
  int StockNew = 0;
  int StockFiles = 0;
  int EtfNew = 0;
  int EtfFiles = 0;
  int FiveMinNew = 0;
  int FiveMinFiles = 0;
  std::vector<std::string> Failed;  // always a list in JSON, never null
  bool FundBgPending = false;
  bool FundBgFull = false;
  std::string Message;
  std::string LocalDate;
};

// {"tq_available":…,"index_new":…,…,"local_date":…} in the order above.
ordered_json toJson(const TdxImportReport& report);

// One state of the import status record. The record is replaced whole on
// every update; before the first one it is the idle record.
struct ImportStatusRecord {
  bool running = false;
  std::string step = "idle";
  int percent = 0;
  std::string message;
  // Local time of the update (YYYY-MM-DD HH:MM:SS); absent in the idle record.
  // The record shows the latest update, not the import's start, and its
  // end_at is always "".
  std::optional<std::string> startAt;
  std::optional<TdxImportReport> report;
};

// The record as served: a map, so its keys come in ascending order
// (end_at, message, percent, report, running, start_at, step); the idle record
// has only message, percent, running and step. The report keeps its own order.
ordered_json toJson(const ImportStatusRecord& record);

// The process-wide import status. main makes one and hands it to the import
// routes and both importers; tests make their own.
class TdxImportStatus {
 public:
  explicit TdxImportStatus(const Clock& clock = systemClock());

  // A copy of the current record (the idle record before any update).
  ImportStatusRecord tdxStatus() const;
  // Replaces the record, stamping it with the clock's now. The report is copied in.
  void tdxSetStatus(bool running, std::string_view step, int percent, std::string_view message,
                    const std::optional<TdxImportReport>& report = std::nullopt);

  struct BeginResult {
    bool started = false;
    // started: the record that was replaced, for tdxRestoreStatus when the
    // start is abandoned before an importer runs; refused: the record of the
    // import in progress.
    ImportStatusRecord record;
  };
  // Checks that no import runs and marks one as running (with the step, percent
  // and message given) in one step under the lock, so two quick starts can
  // never both go ahead.
  BeginResult tdxTryBeginImport(std::string_view step, int percent, std::string_view message);
  // Puts back a record returned by tdxTryBeginImport, for a start that found
  // nothing to import.
  void tdxRestoreStatus(ImportStatusRecord record);

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  ImportStatusRecord record_;
};

}  // namespace lv::importer
