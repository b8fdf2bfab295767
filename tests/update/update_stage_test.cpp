// Staged releases: which entry of the update folder is applied, when a stage
// is trusted, the note of a failed apply, and the start-up hand-off.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/update/apply.h"
#include "app/update/apply_script.h"
#include "app/update/package.h"
#include "app/update/stage.h"
#include "common/file.h"
#include "fakes/fake_update_server.h"
#include "update/staged_release.h"
#include "support/scratch_dir.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using test_support::stageRelease;

// Each test lays out an update folder in a scratch directory, calls one staging function, and
// checks both the answer and what is left on disk. The table tests rebuild that folder for every
// row, because the calls under test delete and rename by what they find there. Stages are signed
// with one key per suite, whose public half is handed to the code that decides on trust.
// StartupHandOff builds on the same folder and replaces the process-facing callbacks with
// recording ones, so the path from staged folder to written script can be followed without
// starting anything.
class UpdateStage : public ::testing::Test {
 protected:
  // StartupHandOff inherits both functions, so googletest runs them once for each of the two
  // suites and the second suite gets a new key in place of the deleted one.
  static void SetUpTestSuite() { key_ = new fake::SigningKey(); }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    dir_ = base_ / "update";
    fs::create_directories(dir_);
  }

  // Looks at the top level only, so what lies inside a stage does not count. The set makes
  // comparisons independent of the order in which the directory is listed, and the iterator throws
  // if dir_ does not exist.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  void folder(const std::string& name) const { fs::create_directories(dir_ / name); }
  // The content is a single byte, so only the name can matter. A failed ASSERT here leaves this
  // helper, not the test that called it.
  void file(const std::string& name) const { ASSERT_TRUE(writeFileAtomic(dir_ / name, "x")); }

  static fake::SigningKey* key_;
  // dir_ lies one level below this folder, so tests can remove and rebuild it, and base_ /
  // "missing" names a folder that was never made.
  ScratchDir base_{"lv_update_stage"};
  fs::path dir_;
};

fake::SigningKey* UpdateStage::key_ = nullptr;

TEST_F(UpdateStage, ReadyPicksTheNewestFolderAndClearsWhatIsNotNewer) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    const char* found;  // null: nothing
    bool isFolder;
    // The complete listing expected after the call, untouched entries included.
    std::set<std::string> left;
  };
  // The running version is 1.1.9 in every row. Equal counts as not newer, so 1.1.9 is cleared just
  // like 1.0.0. Compared as text, 1.9.0 would beat 1.10.0; by number 1.10.0 wins, and 1.9.0 still
  // stays because it is newer than 1.1.9.
  const Case cases[] = {
      {"older folder removed, newer applied",
       {"LanvueDesk_1.1.8", "LanvueDesk_1.2.0"}, {}, "LanvueDesk_1.2.0", true, {"LanvueDesk_1.2.0"}},
      {"the running version itself is not newer", {"LanvueDesk_1.1.9"}, {"LanvueDesk_1.0.0"}, nullptr, false, {}},
      {"a folder wins over a newer file",
       {"LanvueDesk_1.2.0"}, {"LanvueDesk_1.3.0"}, "LanvueDesk_1.2.0", true, {"LanvueDesk_1.2.0", "LanvueDesk_1.3.0"}},
      {"a bare file alone is found", {}, {"LanvueDesk_1.3.0"}, "LanvueDesk_1.3.0", false, {"LanvueDesk_1.3.0"}},
      {"versions compare by number",
       {"LanvueDesk_1.9.0", "LanvueDesk_1.10.0"}, {}, "LanvueDesk_1.10.0", true,
       {"LanvueDesk_1.9.0", "LanvueDesk_1.10.0"}},
      {"the product word in any case", {"lanvuedesk_1.2.1"}, {}, "lanvuedesk_1.2.1", true, {"lanvuedesk_1.2.1"}},
      {"downloads, unpackings, set-aside stages and scripts are left alone",
       {"LanvueDesk_1.2.0.partial", "LanvueDesk_1.2.0.failed", "LanvueDesk_1.1.0.partial"},
       {"LanvueDesk_1.2.0.pkg.tmp", "LanvueDesk_1.1.0.pkg.tmp", "apply_staged.sh", "LanvueDesk_1.2.0-beta"},
       nullptr, false,
       {"LanvueDesk_1.2.0.partial", "LanvueDesk_1.2.0.failed", "LanvueDesk_1.1.0.partial", "LanvueDesk_1.2.0.pkg.tmp",
        "LanvueDesk_1.1.0.pkg.tmp", "apply_staged.sh", "LanvueDesk_1.2.0-beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& f : c.folders) folder(f);
    for (const auto& f : c.files) file(f);
    auto got = stagedUpdateReady(dir_, "1.1.9");
    if (c.found) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->path, dir_ / c.found);
      EXPECT_EQ(got->isFolder, c.isFolder);
    } else {
      EXPECT_FALSE(got);
    }
    EXPECT_EQ(names(), c.left);
  }
  // A folder that does not exist gives an empty result rather than an exception.
  EXPECT_FALSE(stagedUpdateReady(base_ / "missing", "1.1.9"));
}

// Every row starts from a complete, validly signed stage and spoils one thing, so a refusal can be
// traced to that change alone.
TEST_F(UpdateStage, OnlyAStageWhoseSignedRecordMatchesItsProgramIsTrusted) {
  const std::string key = key_->publicKeyBase64();
  fake::SigningKey stranger;
  struct Case {
    const char* name;
    std::function<void(const fs::path& stage)> spoil;
    std::string_view message;  // empty: trusted
  };
  const Case cases[] = {
      {"as downloaded", [](const fs::path&) {}, {}},
      {"program changed after the download",
       [](const fs::path& s) { ASSERT_TRUE(writeFileAtomic(s / "LanvueDesk_1.2.0", "other program")); },
       kStagedFileUntrusted},
      {"no record", [](const fs::path& s) { fs::remove(s / kStageRecordName); }, kStagedFileUntrusted},
      {"record not valid JSON",
       [](const fs::path& s) { ASSERT_TRUE(writeFileAtomic(s / kStageRecordName, "{")); }, kStagedFileUntrusted},
      {"record signed by another key",
       [&](const fs::path& s) {
         // The hash is taken over the same text the stage was made with, so this record agrees
         // with its program and only the signing key is wrong.
         const std::string sha = fake::sha256Hex("program 1.2.0");
         ASSERT_TRUE(writeStageRecord(s, StageRecord{"1.2.0", "u", sha, stranger.signRecord("1.2.0", "u", sha), sha}));
       },
       kStagedFileUntrusted},
      {"program missing", [](const fs::path& s) { fs::remove(s / "LanvueDesk_1.2.0"); }, kStagedFileMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    // dir_ was removed and is not created again here, so stageRelease has to make it along with
    // the stage.
    const fs::path stage = stageRelease(dir_, "1.2.0", "program 1.2.0", *key_);
    c.spoil(stage);
    auto got = trustedStagedProgram(stage, "1.2.0", key);
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, stage / "LanvueDesk_1.2.0");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.message);
    }
  }

  // A genuine record of 1.2.0 copied into a folder of 1.3.0 vouches for nothing.
  fs::remove_all(dir_);
  const fs::path real = stageRelease(dir_, "1.2.0", "program", *key_);
  fs::create_directories(dir_ / "LanvueDesk_1.3.0");
  // The program is renamed to fit the new folder, so the lookup finds it and the bytes still match
  // the record. What remains wrong is the version, which is why the answer is untrusted and not
  // missing.
  fs::copy_file(real / "LanvueDesk_1.2.0", dir_ / "LanvueDesk_1.3.0" / "LanvueDesk_1.3.0");
  fs::copy_file(real / kStageRecordName, dir_ / "LanvueDesk_1.3.0" / kStageRecordName);
  auto copied = trustedStagedProgram(dir_ / "LanvueDesk_1.3.0", "1.3.0", key);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, kStagedFileUntrusted);
}

// Two traces tell of a failed apply: the note and a folder ending in .failed. Either is enough,
// and taking the failure removes them, so a second call reports nothing. The 1.3.0 stage has not
// failed and must survive.
TEST_F(UpdateStage, AFailedApplyIsToldOnceAndItsSetAsideStageGoes) {
  EXPECT_FALSE(takeApplyFailure(dir_));
  EXPECT_FALSE(takeApplyFailure(base_ / "missing"));
  file("apply_failed.log");
  folder("LanvueDesk_1.2.0.failed");
  folder("LanvueDesk_1.3.0");
  EXPECT_TRUE(takeApplyFailure(dir_));
  EXPECT_EQ(names(), std::set<std::string>{"LanvueDesk_1.3.0"});
  EXPECT_FALSE(takeApplyFailure(dir_));
  // A script that could not even write its note still left its stage aside.
  folder("LanvueDesk_1.3.0.failed");
  EXPECT_TRUE(takeApplyFailure(dir_));
}

// The start-up hand-off with a recording host in place of the real process.
class StartupHandOff : public UpdateStage {
 protected:
  // The base SetUp comes first because it sets dir_. The lambdas capture this and read the flags
  // when called, so a test can still flip them after SetUp. Only the program's parent folder is
  // created; the program file itself is not.
  void SetUp() override {
    UpdateStage::SetUp();
    program_ = base_ / "install" / "LanvueDesk";
    fs::create_directories(program_.parent_path());
    host_.programPath = [this]() -> Result<fs::path> {
      if (!programFound_) return fail("no such file");
      return program_;
    };
    host_.processId = 4242;
    host_.startScript = [this](const fs::path& script, platform::ScriptWindow window) -> Status {
      // Recorded before startWorks_ is looked at, so a start that fails still counts as an
      // attempt.
      started_.push_back(script);
      windows_.push_back(window);
      if (!startWorks_) return fail("cannot start");
      return ok();
    };
  }
  // Carries the suite's public key, so stages signed with key_ pass, and a running version of
  // 1.1.9, which makes 1.2.0 newer.
  std::unique_ptr<UpdateClient> client() const {
    UpdateClientOptions opt;
    opt.updateDir = dir_;
    opt.runningVersion = "1.1.9";
    return std::make_unique<UpdateClient>(TrustAnchors{"https://127.0.0.1:1", std::string(64, '0'),
                                                       key_->publicKeyBase64()},
                                          [] { return UpdateServerSettings{"", "", false}; }, opt);
  }

  fs::path program_;
  ApplyHost host_;
  bool programFound_ = true;
  bool startWorks_ = true;
  std::vector<fs::path> started_;
  std::vector<platform::ScriptWindow> windows_;
};

TEST_F(StartupHandOff, ATrustedNewerStageIsHandedToTheHiddenStagedScript) {
  folder("LanvueDesk_1.1.8");
  // The extra files go in as b, a and are expected in the script input as a, b: the order must not
  // depend on how the release lists them.
  const fs::path stage = stageRelease(dir_, "1.2.0", "program 1.2.0", *key_, {{"b.json", "{}"}, {"a.json", "{}"}});
  ASSERT_TRUE(applyStagedUpdateIfReady(*client(), host_));
  const fs::path script = dir_ / "apply_staged.sh";
  ASSERT_EQ(started_, std::vector<fs::path>{script});
  EXPECT_EQ(windows_, std::vector<platform::ScriptWindow>{platform::ScriptWindow::Hidden});
  const ApplyScriptInput expected{dir_.string(),    stage.string(),
                                  (stage / "LanvueDesk_1.2.0").string(), program_.string(),
                                  program_.parent_path().string(), {"a.json", "b.json"}};
  // The whole script text is compared, so any path or file name that differs from the expected
  // input shows up here.
  EXPECT_EQ(*readFile(script), applyStagedSh(expected));
  EXPECT_FALSE(fs::exists(dir_ / "LanvueDesk_1.1.8"));
}

TEST_F(StartupHandOff, StartUpGoesOnWhenNothingTrustedIsStagedOrTheScriptCannotStart) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Tells a refusal before the script stage from a start that was attempted and failed; both
    // must return false so that start-up continues.
    bool triesToStart;
  };
  // The bare file row differs from stagedUpdateReady, which does report such a file: at start-up
  // only a folder with its signed record is applied.
  const Case cases[] = {
      {"nothing staged", [] {}, false},
      {"an empty stage folder stays and is passed over", [&] { folder("LanvueDesk_1.2.0"); }, false},
      {"a stage without its record",
       [&] {
         stageRelease(dir_, "1.2.0", "p", *key_);
         fs::remove(dir_ / "LanvueDesk_1.2.0" / kStageRecordName);
       },
       false},
      {"a bare program file", [&] { file("LanvueDesk_1.2.0"); }, false},
      {"the program's own path unknown",
       [&] {
         stageRelease(dir_, "1.2.0", "p", *key_);
         programFound_ = false;
       },
       false},
      {"the script does not start",
       [&] {
         stageRelease(dir_, "1.2.0", "p", *key_);
         startWorks_ = false;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Rows switch these flags off, so they are set again before each one; otherwise one row's
    // failure would carry over into the next.
    programFound_ = startWorks_ = true;
    started_.clear();
    c.arrange();
    // Taken after arrange, so the comparison shows only what the call itself changed. It is
    // skipped when a start was attempted, since the script has then been written into the folder.
    const auto before = names();
    EXPECT_FALSE(applyStagedUpdateIfReady(*client(), host_));
    EXPECT_EQ(started_.size(), c.triesToStart ? 1u : 0u);
    if (!c.triesToStart) {
      EXPECT_EQ(names(), before);
    }
  }
}

}  // namespace
}  // namespace lv::update
