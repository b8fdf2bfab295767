/*
 * Keeps the one current import record behind a mutex and turns records and reports into JSON.
 * Writers build a whole record first and take the lock only to put it in; readers get a copy and
 * serialise it without the lock. A start claims the record through tdxTryBeginImport, and an
 * update with running false lets the next start in.
 */
#include "app/importer/import_status.h"

#include <utility>

namespace lv::importer {

ordered_json toJson(const TdxImportReport& r) {
  ordered_json j = ordered_json::object();
  j["tq_available"] = r.TQAvailable;
  j["index_new"] = r.IndexNew;
  j["index_files"] = r.IndexFiles;
  j["sector_new"] = r.SectorNew;
  j["sector_files"] = r.SectorFiles;
  j["stock_new"] = r.StockNew;
  j["stock_files"] = r.StockFiles;
  j["etf_new"] = r.EtfNew;
  j["etf_files"] = r.EtfFiles;
  j["five_min_new"] = r.FiveMinNew;
  j["five_min_files"] = r.FiveMinFiles;
  // Made an array before the loop, since with no failures push_back never runs and the key would
  // be missing.
  j["failed"] = ordered_json::array();
  for (const auto& f : r.Failed) j["failed"].push_back(f);
  j["fund_bg_pending"] = r.FundBgPending;
  j["fund_bg_full"] = r.FundBgFull;
  j["message"] = r.Message;
  j["local_date"] = r.LocalDate;
  return j;
}

ordered_json toJson(const ImportStatusRecord& record) {
  // Inserted in ascending key order: the record is served like every other map.
  ordered_json j = ordered_json::object();
  // startAt alone tells a used record from the idle one; the step is not looked at.
  if (record.startAt) j["end_at"] = "";
  j["message"] = record.message;
  j["percent"] = record.percent;
  if (record.report) j["report"] = toJson(*record.report);
  j["running"] = record.running;
  if (record.startAt) j["start_at"] = *record.startAt;
  j["step"] = record.step;
  return j;
}

// Only a reference is kept, so the clock must outlive this object.
TdxImportStatus::TdxImportStatus(const Clock& clock) : clock_(clock) {}

ImportStatusRecord TdxImportStatus::tdxStatus() const {
  std::lock_guard lock(mu_);
  return record_;
}

void TdxImportStatus::tdxSetStatus(bool running, std::string_view step, int percent, std::string_view message,
                                   const std::optional<TdxImportReport>& report) {
  ImportStatusRecord next;
  next.running = running;
  next.step = std::string(step);
  next.percent = percent;
  next.message = std::string(message);
  next.startAt = formatDateTime(clock_.now());
  next.report = report;
  std::lock_guard lock(mu_);
  record_ = std::move(next);
}

TdxImportStatus::BeginResult TdxImportStatus::tdxTryBeginImport(std::string_view step, int percent,
                                                                std::string_view message) {
  ImportStatusRecord next;
  next.running = true;
  next.step = std::string(step);
  next.percent = percent;
  next.message = std::string(message);
  next.startAt = formatDateTime(clock_.now());
  std::lock_guard lock(mu_);
  if (record_.running) return {false, record_};
  // The old record is moved out before the new one goes in, all under the lock, so no reader sees
  // the emptied record.
  BeginResult result{true, std::move(record_)};
  record_ = std::move(next);
  return result;
}

// Overwrites whatever is there, the running flag included, so it must come before an importer
// publishes.
void TdxImportStatus::tdxRestoreStatus(ImportStatusRecord record) {
  std::lock_guard lock(mu_);
  record_ = std::move(record);
}

}  // namespace lv::importer
