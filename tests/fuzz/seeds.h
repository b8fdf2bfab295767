// Seeds made by code for the fuzz harnesses: a small synthetic market written
// once per process, and the files and texts read or made from it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lv::fuzz {

namespace fs = std::filesystem;

// A market of 20 stocks and two years (day files under vipdoc, the stock list
// and a ready quote folder hqdata), written on the first call into a fresh
// temporary folder that is removed at exit.
const fs::path& seedMarket();

// The bytes of a file of the seed market ("" when it cannot be read).
std::string seedFile(const fs::path& relative);

// Up to `count` files of a folder of the seed market, in name order, each cut
// to `maxBytes`.
std::vector<std::string> seedFiles(const fs::path& relativeDir, std::size_t count, std::size_t maxBytes);

// A scratch folder of this process, made on the first call and removed at exit.
const fs::path& scratchDir();
// Writes `bytes` to scratchDir()/name with a plain write (no flush to disk:
// it is read back at once) and returns its path.
fs::path scratchFile(const fs::path& name, std::string_view bytes);

}  // namespace lv::fuzz
