// Pieces shared by the index steps: the per-run bar cache. The tables' names
// are in core/layout/tables.h.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "core/data/quote_layout.h"
#include "core/data/reader.h"
#include "core/layout/tables.h"
#include "core/models/models.h"

namespace lv::factor::index_internal {

inline constexpr const char* kShCode = data::kCompositeCode;
inline constexpr const char* kShName = "上证综指";

using Bars = std::vector<models::IndexData>;

// The daily bars of each index read so far, outcome included, so one run reads
// each quote file once however many steps use it. A cache lives for one call
// and no longer: a later run must see files the importer has since extended.
class BarCache {
 public:
  explicit BarCache(data::Reader& reader) : reader_(reader) {}
  BarCache(const BarCache&) = delete;
  BarCache& operator=(const BarCache&) = delete;

  // Reads the codes not yet cached, in parallel. The name only labels the bars.
  void prefetch(const std::vector<std::pair<std::string, std::string>>& codesAndNames);

  // The bars of `code`, read on first use. The reference stays valid for the
  // cache's life. Safe to call from several threads.
  const Result<Bars>& get(const std::string& code, const std::string& name);

 private:
  data::Reader& reader_;
  std::mutex mu_;  // guards bars_; reads happen outside it
  std::map<std::string, std::unique_ptr<const Result<Bars>>> bars_;
};

}  // namespace lv::factor::index_internal
