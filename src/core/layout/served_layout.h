// The output root (`source`) as the computations leave it and the pages read
// it, for each kind of computed table (index, sector, market):
//
//   <kind>/plain           what the generators write: containers, or CSV while
//                          encryption is off
//   <kind>/encrypted       the containers served, swapped in whole by a publish
//   <kind>/encrypted.new   where a publish gathers the new set; once swapped,
//                          it holds the set replaced
//   <kind>/encrypted.old   the set replaced where two folders cannot be
//                          swapped in one step
//   sector/pool            the mirror of the quote root's pool folder
//   factor_config          the served copy of the display configuration
//   ../config              the configuration folder beside the output root
//
// A container lies under the hashed name of its table's file name. Every
// writer and reader of these folders asks here, so none spells them again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lv::layout {

namespace fs = std::filesystem;

enum class Kind { index, sector, market };
// The order in which the kinds are published, and searched for the latest date.
inline constexpr Kind kKinds[] = {Kind::index, Kind::sector, Kind::market};

// The kind's folder name, which is also how a publish record names the kind.
std::string_view kindName(Kind kind);
std::optional<Kind> kindNamed(std::string_view name);

struct KindFolders {
  Kind kind;
  fs::path plain;    // <kind>/plain
  fs::path served;   // <kind>/encrypted
  fs::path staging;  // <kind>/encrypted.new
  fs::path old;      // <kind>/encrypted.old
};
// The folders of a kind below the output root; relative to the output root
// when that is empty.
KindFolders kindFolders(const fs::path& outputRoot, Kind kind);

fs::path poolMirrorFolder(const fs::path& outputRoot);   // <output root>/sector/pool
fs::path displayCopyFolder(const fs::path& outputRoot);  // <output root>/factor_config
// config/ sits beside the output root.
fs::path configDirFor(const fs::path& outputRoot);

// A table's path relative to the output root in the form the local source
// keys its tables by: <kind><sep>plain<sep><file name>, with the platform's
// separator, the name as given.
std::string plainTableRel(Kind kind, std::string_view fileName);

// Where the container of a table lies, relative to the output root, for a
// table path relative to it (plainTableRel's, or one leading out to the
// fund-data folder): a kind's plain table has it in the kind's served folder,
// any other table in its own folder; either way under the hashed name of the
// file name exactly as spelled (the hash of "Pool_3.csv" is not that of
// "pool_3.csv").
fs::path twinRelOf(std::string_view rel);

}  // namespace lv::layout
