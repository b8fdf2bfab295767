// The stock quote files of a run, read once and parsed once for every step
// that reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data/quote_format.h"

namespace lv::data {

namespace fs = std::filesystem;

// The daily stock files of a quote root (<quote root>/stock/daily) as they
// were when the folder was read: the pool tables, the index distortion and
// the chip distribution all read every one of them, and before this each
// read and parsed them for itself. Only plain files are held (see
// PlainQuotes): on their lines every step's own rule comes to the same
// dates, closes and amounts. A file that is not plain, could not be read or
// was not there is not held, and a step reads it itself, by its own rule,
// exactly as it would without the quotes; so is any file outside the folder.
//
// About 20 bytes per quote line: some 110 MB for 5,000 stocks of five years,
// held in a few large blocks rather than in three arrays per file (the
// threads reading the folder would otherwise take turns growing the heap).
class StockQuotes {
 public:
  // The lines of a held file, column by column.
  struct File {
    std::span<const std::int32_t> day;  // days since 1970-01-01, in file order
    std::span<const double> close;
    std::span<const double> amount;
    std::size_t size() const { return day.size(); }
  };

  StockQuotes() = default;  // holds no file

  // Reads the ".txt" files of the folder on all workers. A folder that
  // cannot be read holds nothing.
  static StockQuotes Load(const fs::path& folder);

  // The lines of the file at `path`, or null when they are not held.
  const File* find(const fs::path& path) const;

  const fs::path& folder() const { return folder_; }
  std::size_t size() const { return files_.size(); }

 private:
  fs::path folder_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::unordered_map<std::string, File> files_;  // by file name
};

}  // namespace lv::data
