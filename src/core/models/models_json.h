// JSON forms of the shared records, keys in their declared order.
#pragma once

#include "common/json.h"
#include "core/models/models.h"

namespace lv::models {

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys.
// Each key is written even when its value is empty, error_msg included.
inline ordered_json toJson(const FactorFileResult& r) {
  ordered_json j;
  j["file_name"] = r.FileName;
  j["factor_name"] = r.FactorName;
  j["start_date"] = r.StartDate;
  j["end_date"] = r.EndDate;
  j["file_path"] = r.FilePath;
  j["generate_time"] = r.GenerateTime;
  j["header_fields"] = r.HeaderFields;
  j["file_size_mb"] = r.FileSizeMB;
  j["status"] = r.Status;
  j["error_msg"] = r.ErrorMsg;
  return j;
}

// PoolFile is left out on purpose; a field added to the struct stays out of the JSON until it is
// assigned here.
inline ordered_json toJson(const SectorPoolInfo& p) {
  ordered_json j;
  j["rank"] = p.Rank;
  j["code"] = p.Code;
  j["name"] = p.Name;
  j["total_turnover"] = p.TotalTurnover;
  j["avg_turnover"] = p.AvgTurnover;
  j["stock_count"] = p.StockCount;
  j["type"] = p.Type;
  return j;
}

// The key is filename, without the underscore that a generated table's file_name has.
inline ordered_json toJson(const StockPoolItem& s) {
  ordered_json j;
  j["code"] = s.Code;
  j["name"] = s.Name;
  j["filename"] = s.Filename;
  j["turnover"] = s.Turnover;
  j["whole_capital"] = s.WholeCapital;
  return j;
}

}  // namespace lv::models
