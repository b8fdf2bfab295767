/*
 * Builds the folder and table paths of a data root from a few fixed folder names. Callers pass a
 * root, a kind or a table name and get a path back; no state is kept between calls. Table keys are
 * joined as text with the platform's separator, and twinRelOf relies on that same separator to
 * find the plain folder in such a key.
 */
#include "core/layout/served_layout.h"

#include <initializer_list>

#include "core/dataobfuscator/rfx1.h"

namespace lv::layout {

namespace {

constexpr std::string_view kQuoteRoot = "hqdata";
constexpr std::string_view kOutputRoot = "source";
constexpr std::string_view kConfigDir = "config";

constexpr std::string_view kPlain = "plain";
constexpr std::string_view kServed = "encrypted";
constexpr std::string_view kStaging = "encrypted.new";
constexpr std::string_view kOld = "encrypted.old";

const std::string& sep() {
  static const std::string s(1, fs::path::preferred_separator);
  return s;
}

std::string joinRel(std::initializer_list<std::string_view> parts) {
  std::string rel;
  for (std::string_view part : parts) {
    if (!rel.empty()) rel += sep();
    rel += part;
  }
  return rel;
}

}  // namespace

fs::path quoteRootOf(const fs::path& dataRoot) { return dataRoot / kQuoteRoot; }

fs::path outputRootOf(const fs::path& dataRoot) { return dataRoot / kOutputRoot; }

fs::path dataRootOfQuoteRoot(const fs::path& quoteRoot) {
  fs::path q = quoteRoot;
  // A trailing separator leaves the filename empty, so one parent_path only strips the separator
  // and the next one reaches the data root.
  if (!q.has_filename() && q.has_parent_path()) q = q.parent_path();
  return q.parent_path();
}

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::index: return "index";
    case Kind::sector: return "sector";
    case Kind::market: return "market";
  }
  // Reached only by a value outside the enum.
  return "index";
}

// The match is exact, including case; an unknown name gives nullopt rather than a default kind.
std::optional<Kind> kindNamed(std::string_view name) {
  for (Kind kind : kKinds)
    if (kindName(kind) == name) return kind;
  return std::nullopt;
}

KindFolders kindFolders(const fs::path& outputRoot, Kind kind) {
  const fs::path base = outputRoot / kindName(kind);
  return KindFolders{kind, base, base / kPlain, base / kServed, base / kStaging, base / kOld};
}

// The mirror keeps the pool home's place, below the output root instead of
// the quote root.
fs::path poolMirrorFolder(const fs::path& outputRoot) { return data::poolHomeFolder(outputRoot); }

fs::path displayCopyFolder(const fs::path& outputRoot) { return outputRoot / "factor_config"; }

fs::path configDirFor(const fs::path& outputRoot) {
  fs::path root = outputRoot;
  if (root.filename().empty()) root = root.parent_path();  // trailing separator
  return root.parent_path() / kConfigDir;
}

std::string plainTableRel(Kind kind, std::string_view fileName) { return joinRel({kindName(kind), kPlain, fileName}); }

// The leading .. works because the quote root and the output root are siblings in the data root.
std::string quoteTableRel(std::string_view folder, std::string_view fileName) {
  return joinRel({"..", kQuoteRoot, folder, fileName});
}

fs::path twinRelOf(std::string_view rel) {
  // The first plain folder of the path, as text: the kind's part comes before
  // it and the name, which holds no separator, after it.
  std::string served(rel);
  // Separators on both sides make this match a whole folder name, not a part of one such as
  // plain2.
  const std::string plainPart = sep() + std::string(kPlain) + sep();
  // Only the first match is replaced; a path without one keeps its folder.
  if (auto pos = served.find(plainPart); pos != std::string::npos)
    served.replace(pos, plainPart.size(), sep() + std::string(kServed) + sep());
  const std::string name = fs::path(rel).filename().string();
  // parent_path drops the original name before the hashed one is added. The hash is taken from the
  // name alone, so the folder has no effect on it.
  return (fs::path(served).parent_path() / obf::ObfuscateDataFileName(name)).lexically_normal();
}

}  // namespace lv::layout
