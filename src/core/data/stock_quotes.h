// The stock quote files of a run, read once and parsed once for every step
// that reads them.
#pragma once

#include <atomic>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/call_once.h"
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
// About 20 bytes per quote line, held in a few large blocks rather than in
// three arrays per file (the threads reading the folder would otherwise take
// turns growing the heap). The steps look back a few years while a file may
// go back decades, so a file whose dates only ascend is held from a given
// day on (and the line before it); and the quotes hold no more than a fixed
// number of bytes, so that a folder of long histories cannot make them
// outgrow the run: a file past that is not held. A step checks that the
// lines it needs are there, and reads the file itself when they are not.
// For 5,000 stocks of five years: some 110 MB.
class StockQuotes {
 public:
  // The lines of a held file, column by column: the file's data lines from
  // `skipped` on (none skipped unless the file's dates only ascend; then the
  // first held line is the last one dated before the day the quotes keep
  // from). So every line dated after day.front() is held.
  struct File {
    std::span<const std::int32_t> day;  // days since 1970-01-01, in file order
    std::span<const double> close;
    std::span<const double> amount;
    std::size_t skipped = 0;
    bool ascending = false;  // the days only ascend, each after the one before
    std::size_t size() const { return day.size(); }
    // Every line dated on or after `from` is held.
    bool holdsFrom(std::int32_t from) const { return skipped == 0 || (!day.empty() && day.front() < from); }
  };

  static constexpr std::size_t kMaxBytes = std::size_t{192} << 20;

  StockQuotes() = default;  // holds no file

  // Reads the ".txt" files of the folder on all workers, keeping their lines
  // from the day `keepFrom` on (days since 1970-01-01) in at most `maxBytes`.
  // A folder that cannot be read holds nothing. Once `stop` is set, or once
  // a file of the usual size finds no room in `maxBytes`, the files not yet
  // read are not held (nor read).
  static StockQuotes Load(const fs::path& folder, std::int32_t keepFrom = INT32_MIN,
                          std::size_t maxBytes = kMaxBytes, const std::atomic<bool>* stop = nullptr);

  // The lines of the file at `path`, or null when they are not held.
  const File* find(const fs::path& path) const;
  // The same for a name in the folder.
  const File* findName(std::string_view name) const;
  // Whether the folder listed a ".txt" entry of this name that was not a
  // folder by its entry type when it was read, held or not.
  bool listed(std::string_view name) const;

  const fs::path& folder() const { return folder_; }
  std::size_t size() const { return files_.size(); }

  // Holds no file any more, as one made empty, its memory given back to the
  // system on all workers (some 100 MB for a full folder: on one thread, a
  // run's last steps waited for it).
  void release();

 private:
  struct FreeBlock {
    std::size_t size = 0;
    void operator()(std::byte* block) const;
  };

  fs::path folder_;
  std::vector<std::unique_ptr<std::byte[], FreeBlock>> blocks_;
  std::unordered_map<std::string, File> files_;  // by file name
  std::vector<std::string> unheld_;               // the other names listed, sorted
};

// Quotes already read (or none, for null), for the steps that take them as
// they are still being read.
std::shared_future<const StockQuotes*> readyQuotes(const StockQuotes* quotes);

// A reader's hold on quotes that several readers share: taken when the
// reader is started, given back as soon as it reads them no more (release),
// and at the latest when the lease goes, whichever way the reader's scope
// ends. The quotes go with the last lease on them, so whoever holds them
// keeps no count of their readers: one that forgets to say it is done still
// gives them back when it ends, and one that is never started holds nothing.
// A lease is handed on by moving it; a reader that starts readers of its own
// gives each another() before it gives back its own.
class QuotesLease {
 public:
  QuotesLease() = default;  // holds nothing
  // The first lease on a set of quotes: `lastGone` is called, once, on the
  // thread that gives back the last of this lease and those made from it.
  // It must not throw.
  explicit QuotesLease(std::function<void()> lastGone);
  QuotesLease(QuotesLease&&) noexcept = default;
  // Gives back the lease held before.
  QuotesLease& operator=(QuotesLease&&) noexcept = default;
  QuotesLease(const QuotesLease&) = delete;
  QuotesLease& operator=(const QuotesLease&) = delete;
  ~QuotesLease() = default;

  // A further lease on the same quotes (none from a lease that holds none).
  QuotesLease another() const;
  // Reads them no more; from then on it holds nothing.
  void release() { hold_.reset(); }
  bool holds() const { return hold_ != nullptr; }

 private:
  // Shared by a set of leases; it goes with the last of them.
  std::shared_ptr<CallOnce> hold_;
};

}  // namespace lv::data
