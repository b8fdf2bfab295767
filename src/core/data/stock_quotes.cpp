#include "core/data/stock_quotes.h"

#include <dirent.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/parallel.h"
#include "common/strings.h"

namespace lv::data {

namespace {

// Far beyond any quote file (a million lines, four thousand years of days):
// a file larger than this is left to the steps without being read here.
constexpr std::size_t kMaxFile = 64 << 20;

// The blocks are in small pages, as malloc gives them. Huge pages were
// tried: on a virtual machine that hands freed memory back to its host, each
// huge page is often fetched back whole on first touch, and a run then spent
// seconds in the kernel (1.5-2.2 s of system time against 0.45 s).
std::byte* newBlock(std::size_t bytes) {
  auto* block = static_cast<std::byte*>(std::malloc(bytes));
  if (!block) throw std::bad_alloc();
  return block;
}

// The names of the folder's entries that end in ".txt" and are not folders
// by their entry type; an entry of unknown type is tried, and fails to open
// if it is one. None when the folder cannot be read.
std::vector<std::string> quoteFileNames(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (e->d_type == DT_DIR || name.size() <= 4 || !endsWith(name, ".txt")) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

StockQuotes StockQuotes::Load(const fs::path& folder, std::int32_t keepFrom, std::size_t maxBytes,
                              const std::atomic<bool>* stop) {
  StockQuotes q;
  q.folder_ = folder;
  const std::vector<std::string> names = quoteFileNames(folder);
  std::vector<std::optional<File>> kept(names.size());

  // The columns of the files go one after another into blocks handed out
  // under a lock (a file's share is taken in one step; the copying is done
  // outside it).
  constexpr std::size_t kBlock = 4 << 20;
  std::mutex blockMutex;
  std::byte* free = nullptr;
  std::size_t left = 0;
  std::size_t held = 0;
  // Once a file of no more than a block finds no room, the quotes are
  // within a block of their cap, and the files not yet begun are not read:
  // the steps read each of them themselves anyway, and the read here was
  // work thrown away, as much again as the steps' own for every such file.
  // A larger file that finds none (far larger than a quote file) does not
  // keep the rest out.
  std::atomic<bool> full = false;
  auto take = [&](std::size_t bytes) -> std::byte* {
    std::lock_guard lock(blockMutex);
    if (held + bytes > maxBytes) {
      if (bytes <= kBlock) full.store(true, std::memory_order_relaxed);
      return nullptr;
    }
    held += bytes;
    if (bytes > left) {
      const std::size_t size = std::max(bytes, kBlock);
      q.blocks_.emplace_back(newBlock(size), FreeBlock{size});
      free = q.blocks_.back().get();
      left = size;
    }
    std::byte* at = free;
    free += bytes;
    left -= bytes;
    return at;
  };

  // The steps that wait for the quotes make the longest path of a run, and
  // what is computed beside the read (the index tables, the market tables
  // that need no stock file) can wait: the read's files go to the workers
  // first.
  parallelFor(names.size(), [&](std::size_t i) {
    // One buffer and one scratch record per worker, so the files are read
    // and parsed without an allocation each.
    thread_local std::string text;
    thread_local PlainQuotes scratch;
    if ((stop && stop->load(std::memory_order_relaxed)) || full.load(std::memory_order_relaxed)) return;
    if (readFileInto(folder / names[i], text, kMaxFile) && parsePlainQuotes(text, scratch)) {
      // The lines from keepFrom on, with the one before them, of a file
      // whose dates only ascend; all lines of any other.
      std::size_t from = 0;
      const auto& days = scratch.day;
      const bool ascending = std::adjacent_find(days.begin(), days.end(), std::greater_equal<>()) == days.end();
      if (ascending) {
        const auto first = std::lower_bound(days.begin(), days.end(), keepFrom);
        from = first == days.begin() ? 0 : static_cast<std::size_t>(first - days.begin()) - 1;
      }
      const std::size_t n = days.size() - from;
      // The doubles first, so that every column keeps its alignment.
      const std::size_t bytes = (n * (2 * sizeof(double) + sizeof(std::int32_t)) + 7) / 8 * 8;
      std::byte* at = n ? take(bytes) : nullptr;
      if (at || n == 0) {
        auto* close = reinterpret_cast<double*>(at);
        auto* amount = close + n;
        auto* day = reinterpret_cast<std::int32_t*>(amount + n);
        std::copy(scratch.close.begin() + static_cast<std::ptrdiff_t>(from), scratch.close.end(), close);
        std::copy(scratch.amount.begin() + static_cast<std::ptrdiff_t>(from), scratch.amount.end(), amount);
        std::copy(days.begin() + static_cast<std::ptrdiff_t>(from), days.end(), day);
        kept[i] = File{{day, n}, {close, n}, {amount, n}, from, ascending};
      }
    }
    if (text.capacity() > kMaxKeptQuoteBuffer) {
      text.clear();
      text.shrink_to_fit();
      scratch = PlainQuotes{};
    }
  }, Priority::High);
  q.files_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kept[i]) q.files_.emplace(names[i], *kept[i]);
    else q.unheld_.push_back(names[i]);
  }
  std::sort(q.unheld_.begin(), q.unheld_.end());
  return q;
}

std::shared_future<const StockQuotes*> readyQuotes(const StockQuotes* quotes) {
  std::promise<const StockQuotes*> held;
  held.set_value(quotes);
  return held.get_future().share();
}

QuotesLease::QuotesLease(std::function<void()> lastGone)
    : hold_(std::make_shared<CallOnce>(std::move(lastGone))) {}

QuotesLease QuotesLease::another() const {
  QuotesLease lease;
  lease.hold_ = hold_;
  return lease;
}

void StockQuotes::FreeBlock::operator()(std::byte* block) const {
#if defined(__linux__)
  // The pages go first, by themselves: that holds only this block's mapping,
  // where the unmapping of a block full of pages holds the map of the whole
  // process for as long as they take, and every thread that grows its heap
  // meanwhile waits (the last steps of a run stood still while the quotes
  // went). The block's first and last bytes may share their pages with the
  // allocator's own records, which are left alone.
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) / page * page;
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#endif
  std::free(block);
}

void StockQuotes::release() {
  parallelFor(blocks_.size(), [this](std::size_t i) { blocks_[i].reset(); });
  *this = StockQuotes();
}

const StockQuotes::File* StockQuotes::find(const fs::path& path) const {
  if (files_.empty() || path.parent_path() != folder_) return nullptr;
  return findName(path.filename().string());
}

const StockQuotes::File* StockQuotes::findName(std::string_view name) const {
  auto it = files_.find(std::string(name));
  return it == files_.end() ? nullptr : &it->second;
}

bool StockQuotes::listed(std::string_view name) const {
  return findName(name) || std::binary_search(unheld_.begin(), unheld_.end(), name);
}

}  // namespace lv::data
