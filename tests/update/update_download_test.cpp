// Downloading and staging packages from the fake server, and the background
// download state.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "app/update/download_state.h"
#include "app/update/package.h"
#include "app/update/stage.h"
#include "app/update/update_client.h"
#include "common/file.h"
#include "fakes/fake_update_server.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace lv::update {
namespace {

using namespace std::chrono_literals;
using fake::FakeReply;
using fake::FakeUpdateServer;
namespace fs = std::filesystem;

// The tests start no server at this address, so a connection to it fails before any HTTP status is
// received. As the default of client() it makes a download that falls back to the built-in server
// fail instead of passing unnoticed.
constexpr const char* kRefused = "https://127.0.0.1:1";

// Bytes that do not start with "PK", so they are staged as they are.
std::string programBytes(std::size_t n) {
  // Byte 0 is 'A' and byte 1 is 'H' (7 steps on). The term i / 251 moves the pattern on by one
  // letter every 251 bytes: byte 251 is 'Q', where i * 7 alone would give 'P'. Without it the text
  // would repeat every 26 bytes, and a block staged at the wrong offset could still compare equal.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return s;
}

// Each test gets a fresh HTTPS server and scratch folder, while the certificates and the signing
// key are shared by the suite. Tests register a reply with offer(), pass the returned record to a
// client from client(), and then look at stage() and tmp() on disk.
class UpdateDownload : public ::testing::Test {
 protected:
  // Runs once before the first test, so the keys are not generated again for each one. Clients pin
  // good_; other_ is pinned by none of them and serves only to pose as the wrong server.
  static void SetUpTestSuite() {
    good_ = new fake::TlsIdentity(fake::makeTlsIdentity());
    other_ = new fake::TlsIdentity(fake::makeTlsIdentity());
    key_ = new fake::SigningKey();
  }
  static void TearDownTestSuite() {
    delete good_;
    delete other_;
    delete key_;
  }

  // A new server per test means that replies and request counts do not carry over. The test server
  // is the first candidate and the second is left empty.
  void SetUp() override {
    server_ = std::make_unique<FakeUpdateServer>(*good_);
    settings_ = {server_->baseUrl(), ""};
  }

  // The running version 1.1.9 is older than the 1.2.0 that offer() names by default. The client
  // gets a pointer to clock_ and a lambda that captures this, so it must not outlive the fixture.
  std::unique_ptr<UpdateClient> client(std::string defaultServer = kRefused) {
    UpdateClientOptions opt;
    opt.updateDir = dir_;
    opt.runningVersion = "1.1.9";
    opt.clock = &clock_;
    opt.checkTimeout = 5s;
    opt.downloadTimeout = 10s;
    // The lambda reads settings_ when it is called, so a test can change the configured servers
    // after the client has been built. Only the leaf of good_ is pinned, and only the suite's key
    // verifies signatures.
    return std::make_unique<UpdateClient>(TrustAnchors{defaultServer, good_->pinHex, key_->publicKeyBase64()},
                                          [this] { return settings_; }, opt);
  }

  // Serves `body` at `path` and returns a record naming it by its full address.
  UpdateInfo offer(const std::string& path, const std::string& body, FakeReply reply = {},
                   const std::string& version = "1.2.0") {
    // The argument replaces whatever body the passed reply had. The hash is taken over the
    // complete body even when the reply is set to be cut short or held, and Sig stays empty until
    // a test fills it.
    reply.body = body;
    server_->setReply(path, reply);
    return UpdateInfo{version, server_->baseUrl() + path, fake::sha256Hex(body), "", false, ""};
  }

  // Both helpers default to the version offer() uses, so stage() is the folder a finished package
  // ends in and tmp() the file it is downloaded to first.
  fs::path stage(const std::string& v = "1.2.0") const { return dir_ / stageFolderName(v); }
  fs::path tmp(const std::string& v = "1.2.0") const { return dir_ / downloadFileName(v); }

  static fake::TlsIdentity* good_;
  static fake::TlsIdentity* other_;
  static fake::SigningKey* key_;
  ManualMonotonicClock clock_;
  ScratchDir dir_{"lv_update_download"};
  std::unique_ptr<FakeUpdateServer> server_;
  UpdateServerSettings settings_;
};

fake::TlsIdentity* UpdateDownload::good_ = nullptr;
fake::TlsIdentity* UpdateDownload::other_ = nullptr;
fake::SigningKey* UpdateDownload::key_ = nullptr;

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Covers the plain path from download to a stage that can be applied, with a body of 200 KiB so
// that progress has something to count.
TEST_F(UpdateDownload, BareFileWithLengthReportsProgressAndIsStaged) {
  const std::string body = programBytes(200 * 1024);
  auto info = offer("/pkg/app", body);
  // The signature covers version, address and hash together. The download succeeds without one, as
  // the next test shows, but trustedStagedProgram below needs it.
  info.Sig = key_->signRecord(info.Version, info.URL, info.SHA256);
  Calls calls;
  auto got = client()->downloadUpdate(info, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, stage() / programFileName("1.2.0"));
  EXPECT_EQ(*readFile(*got), body);
  EXPECT_FALSE(fs::exists(tmp()));
  // The server sends only bytes and no file mode, so the execute bit has to be set while staging;
  // without it the new program could not be started.
  EXPECT_NE(fs::status(*got).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The stage carries the record that applying it trusts.
  auto trusted = trustedStagedProgram(stage(), "1.2.0", key_->publicKeyBase64());
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(*trusted, *got);

  ASSERT_FALSE(calls.empty());
  // The total must be the full 204800 in each call and the done count must strictly rise, so a
  // repeated value fails as well as a falling one. The check after the loop requires the last call
  // to reach the total.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, static_cast<std::int64_t>(body.size()));
    if (i > 0) { EXPECT_GT(calls[i].first, calls[i - 1].first); }
  }
  EXPECT_EQ(calls.back().first, static_cast<std::int64_t>(body.size()));
}

TEST_F(UpdateDownload, BodyWithoutLengthReportsOnceAtTheEnd) {
  const std::string body = programBytes(100 * 1024);
  // Without a length the total is unknown while bytes arrive, so no intermediate call can be made.
  // The single call comes when the size is known and gives it twice: {102400, 102400}.
  auto info = offer("/pkg/app", body, FakeReply{.withLength = false});
  Calls calls;
  auto got = client()->downloadUpdate(info, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(got) << got.error().message;
  const auto n = static_cast<std::int64_t>(body.size());
  EXPECT_EQ(calls, (Calls{{n, n}}));
  EXPECT_EQ(*readFile(*got), body);
}

TEST_F(UpdateDownload, ZipAtARelativeAddressIsUnpackedIntoTheStage) {
  const std::string program = programFileName("1.2.0");
  const std::string zip = fake::makeZip({{"LanvueDesk_1.2.0/" + program, "new program"},
                                         {"LanvueDesk_1.2.0/config/display_settings.json", "{}"},
                                         {"LanvueDesk_1.2.0/readme.txt", "skipped"}});
  server_->setReply("/pkg/p.zip", FakeReply{.body = zip});
  // The record is signed over the relative address exactly as the manifest carries it, not over
  // the full address it is later resolved to.
  server_->setReply(FakeUpdateServer::kCheckPath,
                    FakeReply{.body = fake::checkReplyBody(0, "success",
                                                           fake::ManifestRecord{"1.2.0", "/pkg/p.zip",
                                                                                fake::sha256Hex(zip), "", false,
                                                                                key_->signRecord("1.2.0", "/pkg/p.zip",
                                                                                                 fake::sha256Hex(zip))})});
  // The refused first candidate shows that the package comes from the
  // server that answered the check, not from the first one listed.
  settings_ = {kRefused, server_->baseUrl()};
  // The check and the download must use the same client, because it is the client that remembers
  // which server answered.
  auto uc = client();
  auto check = uc->checkUpdateFromServer();
  ASSERT_TRUE(check.info && check.newer);
  auto got = uc->downloadUpdate(check.info, nullptr);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*readFile(*got), "new program");
  EXPECT_EQ(*readFile(stage() / "config" / "display_settings.json"), "{}");
  EXPECT_FALSE(fs::exists(stage() / "readme.txt"));
  EXPECT_FALSE(fs::exists(tmp()));
  // The signed hash is the package's; the record adds the unpacked program's.
  auto trusted = trustedStagedProgram(stage(), "1.2.0", key_->publicKeyBase64());
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(*trusted, *got);

  // Before any check a relative address goes to the first candidate.
  settings_ = {server_->baseUrl(), ""};
  // With the old stage gone, success can only come from a new download. The new client has made no
  // check, so it has no answering server to remember and takes the first entry of settings_.
  fs::remove_all(stage());
  EXPECT_TRUE(client()->downloadUpdate(check.info, nullptr));
}

// One client runs through a table of bad records and replies. Each must give its own message and
// leave neither the temporary file nor a stage, and a failed case must not stop the next from
// running.
TEST_F(UpdateDownload, FailuresNameTheirCauseAndLeaveNoTemporaryFile) {
  FakeUpdateServer impostor(*other_);
  const std::string body = programBytes(64 * 1024);
  const std::string program = programFileName("1.2.0");

  struct Case {
    const char* name;
    std::optional<UpdateInfo> info;
    std::string message;  // whole text, or its start when prefixOnly
    bool prefixOnly = false;
  };
  auto withSha = [](UpdateInfo i, std::string sha) {
    i.SHA256 = std::move(sha);
    return i;
  };
  auto withUrl = [](UpdateInfo i, std::string url) {
    i.URL = std::move(url);
    return i;
  };
  // The impostor serves the same bytes at the same path, so the certificate is the only thing
  // wrong in that case.
  impostor.setReply("/pkg/app", FakeReply{.body = body});
  const UpdateInfo plain = offer("/pkg/app", body);
  // Most rows alter one field of plain, so only that field can cause the failure. The offer()
  // calls in the table register their replies while it is built, before the loop starts. A record
  // without a hash gets the same message as a wrong hash: an empty value does not switch the
  // comparison off.
  const Case cases[] = {
      {"no record", std::nullopt, "更新信息缺失"},
      {"no address", withUrl(plain, ""), "更新信息缺失"},
      {"version unfit for a path", UpdateInfo{"../1.2.0", plain.URL, plain.SHA256, "", false, ""},
       std::string(kVersionRejected)},
      {"plain http", withUrl(plain, "http://127.0.0.1:1/pkg/app"), "下载失败: 更新包地址必须以 https:// 开头"},
      {"not found", withUrl(plain, server_->baseUrl() + "/missing"), "下载失败: HTTP 404"},
      {"redirect", offer("/moved", "", FakeReply{.status = 302, .headers = {{"Location", plain.URL}}}),
       "下载失败: HTTP 302"},
      {"another leaf", withUrl(plain, impostor.baseUrl() + "/pkg/app"), "下载失败: " + std::string(kPinMismatch)},
      {"nothing listens", withUrl(plain, std::string(kRefused) + "/pkg/app"), "下载失败: ", true},
      {"empty body", offer("/empty", ""), "下载内容为空"},
      {"cut short", offer("/cut", body, FakeReply{.cutAfter = 1000}), "下载中断: ", true},
      {"hash mismatch", withSha(plain, fake::sha256Hex("other")), "校验失败：文件哈希不匹配（下载内容可能被篡改）"},
      {"no hash", withSha(plain, ""), "校验失败：文件哈希不匹配（下载内容可能被篡改）"},
      {"zip without the versioned program",
       offer("/noversion.zip", fake::makeZip({{"LanvueDesk" + std::string(kProgramSuffix), "p"}})),
       "更新包内未找到程序文件"},
      {"zip without any program", offer("/noprogram.zip", fake::makeZip({{"config/a.json", "{}"}})),
       "解压更新包失败: 压缩包内未找到程序文件"},
      {"zip with a climbing name", offer("/climb.zip", fake::makeZip({{program, "p"}, {"../evil", "x"}})),
       "解压更新包失败: 升级包路径非法: ../evil"},
  };
  auto uc = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole update folder keeps leftovers of one case from affecting the next, and
    // makes the client cope with a folder that does not exist.
    fs::remove_all(dir_);
    auto got = uc->downloadUpdate(c.info, nullptr);
    ASSERT_FALSE(got);
    if (c.prefixOnly) {
      // The tail of these messages depends on the network library or the system, so only the start
      // is fixed. The size check still demands that some reason follows it.
      EXPECT_TRUE(got.error().message.starts_with(c.message)) << got.error().message;
      EXPECT_GT(got.error().message.size(), c.message.size());
    } else {
      EXPECT_EQ(got.error().message, c.message);
    }
    EXPECT_FALSE(fs::exists(tmp()));
    // An empty stage folder would pass for a staged update.
    EXPECT_FALSE(fs::exists(stage()));
  }
  // The climbing package is the last case, so no later remove_all could have hidden a file it
  // wrote. Both places are checked: next to the stage and one level above the update folder.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "evil"));
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
}

// Whatever stands where the download goes (a FIFO, an older file, a link to
// a FIFO, to a file elsewhere or to nothing) is taken away and the package
// goes into a file of its own making: the download neither waits on a FIFO
// nor lands where a link points, and what a link pointed to keeps its bytes.
TEST_F(UpdateDownload, WhateverStandsWhereTheDownloadGoesIsReplacedNeverWrittenThrough) {
  const std::string body = programBytes(64 * 1024);
  const UpdateInfo info = offer("/pkg/app", body);
  const ScratchDir outside("update_download_outside");
  const fs::path fifo = outside / "fifo";
  const fs::path file = outside / "someone else's file";
  ASSERT_TRUE(makeFifo(fifo));
  auto uc = client();
  enum class There { Fifo, OlderFile, LinkToFifo, LinkToFile, LinkToNothing };
  const std::pair<const char*, There> cases[] = {
      {"a FIFO", There::Fifo},
      {"an older file", There::OlderFile},
      {"a link to a FIFO", There::LinkToFifo},
      {"a link to a file elsewhere", There::LinkToFile},
      {"a link to nothing", There::LinkToNothing},
  };
  for (const auto& [name, there] : cases) {
    SCOPED_TRACE(name);
    // Clearing the stage makes each success the work of this round, and rewriting the outside file
    // restores the bytes that are compared at the end.
    fs::remove_all(stage());
    ASSERT_TRUE(writeFileAtomic(file, "kept"));
    ASSERT_TRUE(makeDirs(dir_.path()));
    switch (there) {
      case There::Fifo: ASSERT_TRUE(makeFifo(tmp())); break;
      // At 100 KiB the old file is longer than the 64 KiB body, so writing over it without
      // truncating would leave a tail of 'o' and the comparison would fail.
      case There::OlderFile: ASSERT_TRUE(writeFileAtomic(tmp(), std::string(100 * 1024, 'o'))); break;
      case There::LinkToFifo: fs::create_symlink(fifo, tmp()); break;
      case There::LinkToFile: fs::create_symlink(file, tmp()); break;
      case There::LinkToNothing: fs::create_symlink(outside / "absent", tmp()); break;
    }
    // This value stands until the lambda assigns a result, so a download that never finished
    // cannot be taken for a success.
    Result<fs::path> got = fail("not run");
    EXPECT_TRUE(endsWithoutWaitingOn({tmp(), fifo}, [&] { got = uc->downloadUpdate(info, nullptr); }));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readFile(*got).value_or(""), body);
    // symlink_status looks at the link itself. A plain exists() follows it and would report a
    // dangling link as absent although it still stood there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp())));
    EXPECT_EQ(readFile(file).value_or("?"), "kept");
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    // Opening a dangling link for writing would create its target, so this file must not have
    // appeared.
    EXPECT_FALSE(fs::exists(outside / "absent"));
  }
}

TEST_F(UpdateDownload, RelativeAddressNeedsAServer) {
  // Both candidates and the built-in default have to be empty to reach this error. It comes before
  // any transfer, so the hash "aa" is never compared.
  settings_ = {"", ""};
  auto got = client("")->downloadUpdate(UpdateInfo{"1.2.0", "/pkg/app", "aa", "", false, ""}, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kNoServerConfigured);
}

// Polls until `done` holds; the server's progress is not ours to time.
template <class F>
bool eventually(F done) {
  // Waits at most about 10 seconds (2000 rounds of 5 ms). The predicate is evaluated once more for
  // the return value, so it must stay true once it has become true.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST_F(UpdateDownload, BackgroundDownloadIgnoresASecondStartAndPublishesProgress) {
  const std::string body = programBytes(128 * 1024);
  auto info = offer("/pkg/app", body, FakeReply{.holdHalfway = true});
  auto uc = client();
  // Locals are destroyed in reverse order, so the client still exists while the state is torn
  // down, even if an ASSERT leaves the test early.
  UpdateDownloadState state;
  EXPECT_EQ(state.snapshot().State, "");

  ASSERT_TRUE(state.startBackgroundDownload(*uc, info));
  // The server holding the body does not prove that the client has read any of it, so the test
  // also waits for Done to rise above zero.
  ASSERT_TRUE(eventually([&] { return server_->held() == 1 && state.snapshot().Done > 0; }));
  UpdateInfo later = info;
  // A different version makes an accepted second start visible: the snapshot below would show
  // 1.3.0.
  later.Version = "1.3.0";
  EXPECT_FALSE(state.startBackgroundDownload(*uc, later));

  auto mid = state.snapshot();
  EXPECT_TRUE(mid.Running);
  EXPECT_EQ(mid.State, "downloading");
  EXPECT_EQ(mid.Version, "1.2.0");
  EXPECT_EQ(mid.Total, static_cast<std::int64_t>(body.size()));
  // Integer division rounds down: 65536 of 131072 bytes gives 50. All values come from one
  // snapshot, so they belong together even if more bytes arrive meanwhile.
  EXPECT_EQ(mid.Percent, static_cast<int>(mid.Done * 100 / mid.Total));
  EXPECT_LT(mid.Percent, 100);

  // The release must precede wait(), since the second half of the body is held back until then.
  server_->release();
  state.wait();
  auto end = state.snapshot();
  EXPECT_FALSE(end.Running);
  EXPECT_EQ(end.State, "downloaded");
  EXPECT_EQ(end.Percent, 100);
  EXPECT_EQ(end.Done, end.Total);
  EXPECT_EQ(end.Err, "");
  EXPECT_EQ(server_->requests("/pkg/app"), 1);
}

TEST_F(UpdateDownload, BackgroundFailureIsRecordedAndANewStartResets) {
  auto uc = client();
  UpdateDownloadState state;
  UpdateInfo missing{"1.2.0", server_->baseUrl() + "/missing", "aa", "", false, ""};
  // Starting succeeds even though the address leads nowhere; the failure shows only in the
  // snapshot once the work is over.
  ASSERT_TRUE(state.startBackgroundDownload(*uc, missing));
  state.wait();
  auto failed = state.snapshot();
  EXPECT_FALSE(failed.Running);
  EXPECT_EQ(failed.State, "failed");
  EXPECT_EQ(failed.Err, "下载失败: HTTP 404");

  const std::string body = programBytes(10 * 1024);
  // The same state object is used again, so the old error must be cleared. Without a length the
  // total is learned at the end, and percent must still come to 100.
  ASSERT_TRUE(state.startBackgroundDownload(*uc, offer("/pkg/app", body, FakeReply{.withLength = false})));
  state.wait();
  auto done = state.snapshot();
  EXPECT_EQ(done.State, "downloaded");
  EXPECT_EQ(done.Err, "");
  EXPECT_EQ(done.Percent, 100);
  EXPECT_EQ(done.Done, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(toJson(done).dump(),
            R"({"running":false,"state":"downloaded","percent":100,"done":10240,"total":10240,"err":"","version":"1.2.0"})");
}

}  // namespace
}  // namespace lv::update
