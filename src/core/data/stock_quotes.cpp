#include "core/data/stock_quotes.h"

#include <dirent.h>

#include <optional>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/parallel.h"
#include "common/strings.h"

namespace lv::data {

namespace {

constexpr std::size_t kKeptBuffer = 4 << 20;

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

StockQuotes StockQuotes::Load(const fs::path& folder) {
  StockQuotes q;
  q.folder_ = folder;
  const std::vector<std::string> names = quoteFileNames(folder);
  std::vector<std::optional<PlainQuotes>> parsed(names.size());
  parallelFor(names.size(), [&](std::size_t i) {
    // One buffer per worker, so the files are read without an allocation each.
    thread_local std::string text;
    thread_local PlainQuotes scratch;
    // Parsed into the scratch record and copied at their exact size: held
    // for the whole run, the quotes should not carry the parser's guess.
    if (readFileInto(folder / names[i], text) && parsePlainQuotes(text, scratch))
      parsed[i] = PlainQuotes{scratch.day, scratch.close, scratch.amount};
    // A file far larger than a quote file (a stray copy, say) does not keep
    // its buffer for the rest of the folder.
    if (text.capacity() > kKeptBuffer) {
      text.clear();
      text.shrink_to_fit();
    }
  });
  q.files_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (parsed[i]) q.files_.emplace(names[i], std::move(*parsed[i]));
  return q;
}

const PlainQuotes* StockQuotes::find(const fs::path& path) const {
  if (files_.empty() || path.parent_path() != folder_) return nullptr;
  auto it = files_.find(path.filename().string());
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace lv::data
