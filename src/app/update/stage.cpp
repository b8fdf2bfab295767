/*
 * Records what was staged, checks a staged program before use, picks the best staged version and
 * clears the signs of a failed apply. writeStageRecord stores the manifest fields and the
 * program's hash in the stage folder; trustedStagedProgram reads them back and tests them against
 * the signature and the file on disk. stagedUpdateReady goes by names and versions alone, so it
 * does not tell whether trustedStagedProgram would accept its result. It and takeApplyFailure also
 * delete from the update folder.
 */
#include "app/update/stage.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/update/file_hash.h"
#include "app/update/package.h"
#include "app/update/signature.h"
#include "app/update/version.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"

namespace lv::update {

namespace {

// Compared with lower-cased names; its length also cuts the prefix off the original name.
constexpr std::string_view kStagePrefix = "lanvuedesk_";

struct Entry {
  std::string name;
  bool isFolder = false;
};

// The version an entry of the update folder names, or nothing when the entry
// is not a stage folder or a bare program file.
std::optional<std::string> stagedVersion(const Entry& e) {
  const std::string lower = toLower(e.name);
  if (!startsWith(lower, kStagePrefix)) return std::nullopt;
  std::string rest = e.name.substr(kStagePrefix.size());
  if (!e.isFolder) {
    const std::string suffix = toLower(kProgramSuffix);
    // On Windows "1.2.0.exe" is cut to "1.2.0". On Linux the suffix is empty, so nothing is cut
    // and isValidVersion alone decides.
    if (!endsWith(toLower(rest), suffix)) return std::nullopt;
    rest.resize(rest.size() - suffix.size());
  }
  if (!isValidVersion(rest)) return std::nullopt;
  return rest;
}

std::optional<std::string> textField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Status writeStageRecord(const fs::path& stage, const StageRecord& record) {
  ordered_json j;
  j["version"] = record.version;
  j["url"] = record.url;
  j["sha256"] = record.sha256;
  j["sig"] = record.sig;
  j["program_sha256"] = record.programSha256;
  LV_ASSIGN_OR_RETURN(std::string text, encodeJsonIndented(j));
  // Written atomically, so a reader does not meet half a record.
  return writeFileAtomic(stage / kStageRecordName, text + "\n");
}

Result<fs::path> trustedStagedProgram(const fs::path& stage, std::string_view version,
                                      std::string_view publicKeyBase64) {
  const fs::path program = stage / programFileName(version);
  // A missing program is tested first because it has its own error text; all later failures share
  // the untrusted one.
  if (!fileExists(program)) return fail(std::string(kStagedFileMissing));
  auto untrusted = [] { return fail(std::string(kStagedFileUntrusted)); };

  auto text = readFile(stage / kStageRecordName);
  if (!text) return untrusted();
  auto j = parseJson(*text);
  if (!j || !j->is_object()) return untrusted();
  const auto v = textField(*j, "version");
  const auto url = textField(*j, "url");
  const auto sha = textField(*j, "sha256");
  const auto sig = textField(*j, "sig");
  const auto programSha = textField(*j, "program_sha256");
  if (!v || !url || !sha || !sig || !programSha) return untrusted();
  // A record copied into another version's folder must not vouch for it.
  if (*v != version) return untrusted();
  if (!verifyUpdateSignature(publicKeyBase64, *v, *url, *sha, *sig)) return untrusted();

  // Hashing reads the whole program, so it comes after the cheaper checks. sha256File returns
  // lower-case text, hence the toLower on the recorded value.
  auto hash = sha256File(program);
  if (!hash || programSha->empty() || *hash != toLower(*programSha)) return untrusted();
  return program;
}

std::optional<StagedItem> stagedUpdateReady(const fs::path& updateDir, std::string_view runningVersion) {
  // Names are gathered before anything is deleted, so removals do not disturb the walk.
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(updateDir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code typeEc;
    const bool folder = it->is_directory(typeEc);
    if (!folder && !it->is_regular_file(typeEc)) continue;
    entries.push_back({it->path().filename().string(), folder});
  }
  // Directory order is unspecified. Sorting settles ties between equal versions the same way each
  // time, since only a strictly newer one replaces the best so far.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::optional<StagedItem> bestFolder;
  std::optional<StagedItem> bestFile;
  for (const Entry& e : entries) {
    const auto version = stagedVersion(e);
    if (!version) continue;
    const fs::path path = updateDir / e.name;
    // Anything not newer than the running version is deleted: while 1.2.0 runs, a staged 1.2.0 or
    // 1.1.0 goes.
    if (compareVersions(*version, runningVersion) <= 0) {
      std::error_code rmEc;
      fs::remove_all(path, rmEc);
      continue;
    }
    auto& best = e.isFolder ? bestFolder : bestFile;
    if (!best || compareVersions(*version, best->version) > 0) best = StagedItem{path, e.isFolder, *version};
  }
  // A folder wins even over a newer bare file: folder 1.3.0 and file 1.4.0 give the folder.
  return bestFolder ? bestFolder : bestFile;
}

// Asking also consumes the answer: the log and the set-aside folders are removed as they are
// found, so a second call returns false unless a folder could not be removed or a new sign
// appeared.
bool takeApplyFailure(const fs::path& updateDir) {
  bool failed = false;
  std::error_code ec;
  if (fs::remove(updateDir / kApplyFailedLogName, ec)) failed = true;
  std::vector<fs::path> setAside;
  fs::directory_iterator it(updateDir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      std::error_code typeEc;
      // The prefix ignores letter case, while the suffix must match exactly. Matches are only
      // collected here and removed after the walk.
      if (it->is_directory(typeEc) && startsWith(toLower(name), kStagePrefix) && endsWith(name, kSetAsideSuffix))
        setAside.push_back(it->path());
    }
  }
  for (const auto& p : setAside) {
    std::error_code rmEc;
    fs::remove_all(p, rmEc);
    failed = true;
  }
  return failed;
}

}  // namespace lv::update
