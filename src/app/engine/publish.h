// The served set: each kind's containers moved from its plain folder into its
// served folder, for the three kinds or for none, and read back for the
// latest trade date.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace lv::engine {

namespace fs = std::filesystem;

// The containers (".dat") of a folder, in name order: those of a kind's
// served folder, or those of its plain folder that publishing it would serve.
std::vector<fs::path> containersIn(const fs::path& folder);
// The containers of the first kind (index, sector, market) that serves any.
std::vector<fs::path> latestEncryptedFiles(const fs::path& outputRoot);
// The first field of the last row of the first of the containers with a data
// row; empty when none has one.
std::string latestDateOf(const std::vector<fs::path>& containers);
std::string latestEncryptedDate(const fs::path& outputRoot);

// Moves this run's containers from <kind>/plain into <kind>/encrypted, for
// the three kinds or for none. Each kind's new set is gathered in a staging
// folder and swapped in whole, so the pages never see an empty or half-filled
// served folder; the sets replaced are left for removeReplacedFiles. A failure
// after the first swap serves the old sets again (their tables back in
// plain); a process killed between the swaps leaves a journal
// (publishJournalFor) from which recoverServedSet does the same.
Status postProcessOutputs(const fs::path& outputRoot);
// Where a publish writes down, before its first swap, which set each kind
// served; removed once all three are in place.
fs::path publishJournalFor(const fs::path& outputRoot);
// Makes the served set whole after a publish that was cut short: every kind
// serves the set it served before that publish (the new ones stay in the
// staging folders, for removeReplacedFiles). Without a journal it does
// nothing. To be called before anything reads the served folders, at the
// start of the program and of the tool; on failure the journal stays for the
// next try.
Status recoverServedSet(const fs::path& outputRoot);
// Test hook: called after each kind is swapped in; an error fails the publish
// there, as a failed swap would. Empty to remove.
void setPublishHookForTests(std::function<Status(const std::string& kind)> hook);

}  // namespace lv::engine
