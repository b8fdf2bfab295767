// A data root holds the quote root, the output root and the configuration
// folder beside it:
//
//   <root>/hqdata          the quote root: quote files, list files, the pools
//                          (sector/pool), the fund-data tables; its own layout
//                          is core/data/quote_layout.h's
//   <root>/source          the output root
//   <root>/config          the configuration folder
//
// The output root (`source`) as the computations leave it and the pages read
// it, for each kind of computed table (index, sector, market):
//
//   <kind>/plain           what the generators write: containers, or CSV while
//                          encryption is off
//   <kind>/encrypted       the containers served, swapped in whole by a publish
//   <kind>/encrypted.new   where a publish gathers the new set; once swapped,
//                          it holds the set replaced until the publish is done
//                          and the set goes to the quote root's folder of
//                          replaced files
//   <kind>/encrypted.old   the same for the set replaced where two folders
//                          cannot be swapped in one step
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

#include "core/data/quote_layout.h"

namespace lv::layout {

namespace fs = std::filesystem;

// The quote root and the output root of a data root. Its configuration
// folder is the output root's, configDirFor(outputRootOf(root)).
fs::path quoteRootOf(const fs::path& dataRoot);
fs::path outputRootOf(const fs::path& dataRoot);
// The data root a quote root lies in. "hqdata/" names the same folder as
// "hqdata": a plain parent_path of the first would be the quote root itself.
fs::path dataRootOfQuoteRoot(const fs::path& quoteRoot);

enum class Kind { index, sector, market };
// The order in which the kinds are published, and searched for the latest date.
inline constexpr Kind kKinds[] = {Kind::index, Kind::sector, Kind::market};

// The kind's folder name, which is also how a publish record names the kind.
std::string_view kindName(Kind kind);
std::optional<Kind> kindNamed(std::string_view name);

struct KindFolders {
  Kind kind;
  fs::path folder;   // <kind>, which holds the four below
  fs::path plain;    // <kind>/plain
  fs::path served;   // <kind>/encrypted
  fs::path staging;  // <kind>/encrypted.new
  fs::path old;      // <kind>/encrypted.old
};
// The folders of a kind below the output root; relative to the output root
// when that is empty.
KindFolders kindFolders(const fs::path& outputRoot, Kind kind);

// <quote root>/sector/pool, where pools are built: the quote root's layout.
using data::poolHomeFolder;
fs::path poolMirrorFolder(const fs::path& outputRoot);   // <output root>/sector/pool
fs::path displayCopyFolder(const fs::path& outputRoot);  // <output root>/factor_config
// config/ sits beside the output root.
fs::path configDirFor(const fs::path& outputRoot);

// The files the engine writes into the configuration folder: the display
// configuration (copied into displayCopyFolder too) and the pool list. A
// display configuration placed by hand may be plain JSON; it is read when the
// container is missing or unreadable.
inline constexpr std::string_view kDisplayConfigFile = "factor_display_config.json.dat";
inline constexpr std::string_view kPlainDisplayConfigFile = "factor_display_config.json";
inline constexpr std::string_view kPoolListFile = "sector_pool_list.json.dat";

// A table's path relative to the output root in the form the local source
// keys its tables by: <kind><sep>plain<sep><file name>, with the platform's
// separator, the name as given.
std::string plainTableRel(Kind kind, std::string_view fileName);
// A table of the quote root's folder `folder` (the fund-data tables) in the
// same form, relative to the output root: ..<sep>hqdata<sep><folder><sep><name>.
std::string quoteTableRel(std::string_view folder, std::string_view fileName);

// Where the container of a table lies, relative to the output root, for a
// table path relative to it (plainTableRel's, or one leading out to the
// fund-data folder): a kind's plain table has it in the kind's served folder,
// any other table in its own folder; either way under the hashed name of the
// file name exactly as spelled (the hash of "Pool_3.csv" is not that of
// "pool_3.csv").
fs::path twinRelOf(std::string_view rel);

}  // namespace lv::layout
