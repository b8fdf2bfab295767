// The update check against the fake server: the signature, the pinned TLS
// leaf, the six-hour cache and every outcome with its text.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>

#include "app/update/pinned_http.h"
#include "app/update/signature.h"
#include "app/update/update_client.h"
#include "common/base64.h"
#include "fakes/fake_update_server.h"
#include "support/scratch_dir.h"

namespace lv::update {
namespace {

using namespace std::chrono_literals;
using fake::FakeReply;
using fake::FakeUpdateServer;

constexpr const char* kCheck = FakeUpdateServer::kCheckPath;
constexpr const char* kRefused = "https://127.0.0.1:1";  // nothing listens there

// The two TLS identities and the signing key are made once and shared by the suite's tests, which
// only read them. The update folder and the manual clock are new for each test, so no cache age
// carries over from one test to the next. Clients built here pin good_; other_ plays a server that
// speaks TLS but presents a leaf nobody pinned.
class UpdateCheck : public ::testing::Test {
 protected:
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

  // The client holds a pointer to clock_, so it must not outlive the fixture; as a local of a test
  // body it does not. With 1.1.9 as the running version, 1.2.0 counts as newer while 1.1.9 and
  // 1.1.8 do not. Unless a test passes another default server, that last candidate refuses the
  // connection.
  std::unique_ptr<UpdateClient> client(UpdateServerSettings settings, std::string defaultServer = kRefused,
                                       std::chrono::milliseconds timeout = 5s) {
    UpdateClientOptions opt;
    opt.updateDir = updateDir_;
    opt.runningVersion = "1.1.9";
    opt.clock = &clock_;
    opt.checkTimeout = timeout;
    return std::make_unique<UpdateClient>(TrustAnchors{defaultServer, good_->pinHex, key_->publicKeyBase64()},
                                          [settings] { return settings; }, opt);
  }

  // The signature is made from the three values as passed in. A test that changes version, url or
  // sha in the returned record therefore breaks it, and one that changes the note or the force
  // flag does not.
  static fake::ManifestRecord signedRecord(const std::string& version, const std::string& url = "/pkg/p.zip",
                                           const std::string& sha = std::string(64, 'a')) {
    return fake::ManifestRecord{version, url, sha, "修复若干问题", false, key_->signRecord(version, url, sha)};
  }
  static FakeReply json(const std::string& body) { return FakeReply{.body = body}; }

  static fake::TlsIdentity* good_;
  static fake::TlsIdentity* other_;
  static fake::SigningKey* key_;
  ScratchDir updateDir_{"lv_update_check"};
  ManualMonotonicClock clock_;
};

fake::TlsIdentity* UpdateCheck::good_ = nullptr;
fake::TlsIdentity* UpdateCheck::other_ = nullptr;
fake::SigningKey* UpdateCheck::key_ = nullptr;

// The first case is the valid baseline, and the others depart from it in one argument, so a wrong
// answer points at the one check that let it through or refused it.
TEST_F(UpdateCheck, SignatureCoversVersionUrlAndHashOnly) {
  const std::string v = "1.2.0", url = "https://h/p.zip", sha = std::string(64, 'b');
  const std::string pub = key_->publicKeyBase64();
  const std::string sig = key_->signRecord(v, url, sha);
  fake::SigningKey stranger;

  // An EC key is a valid key of the wrong kind.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself and returns its length; the
  // buffer is the caller's to release with OPENSSL_free.
  int n = i2d_PUBKEY(ec, &der);
  const std::string ecPub = fake::base64(std::string(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  EVP_PKEY_free(ec);
  // The raw bytes are needed to cut or lengthen a value and encode it again. An Ed25519 signature
  // has 64 bytes, so substr(0, 63) and an added "x" give the two nearest wrong lengths, both still
  // valid Base64.
  const std::string pubDer = *decodeBase64Strict(pub);
  const std::string sigBytes = *decodeBase64Strict(sig);

  struct Case {
    const char* name;
    std::string pub, version, url, sha, sig;
    bool valid;
  };
  // The values are compared as bytes, not by meaning: 64 times 'B' is the same hash in hex as the
  // signed 64 times 'b', yet must fail. In the case of trailing bytes the DER key itself is
  // intact, so a parser that stops at its end would accept it unless the leftover is checked.
  const Case cases[] = {
      {"as signed", pub, v, url, sha, sig, true},
      {"version altered", pub, "1.2.1", url, sha, sig, false},
      {"url altered", pub, v, "https://h/q.zip", sha, sig, false},
      {"hash altered", pub, v, url, std::string(64, 'c'), sig, false},
      {"hash in other letter case", pub, v, url, std::string(64, 'B'), sig, false},
      {"url with a trailing blank", pub, v, url + " ", sha, sig, false},
      {"signed by another key", pub, v, url, sha, stranger.signRecord(v, url, sha), false},
      {"no signature", pub, v, url, sha, "", false},
      {"signature not Base64", pub, v, url, sha, "not base64!", false},
      {"signature with a line feed", pub, v, url, sha, sig + "\n", false},
      {"signature of 63 bytes", pub, v, url, sha, fake::base64(sigBytes.substr(0, 63)), false},
      {"signature of 65 bytes", pub, v, url, sha, fake::base64(sigBytes + "x"), false},
      {"key of another kind", ecPub, v, url, sha, sig, false},
      {"key with trailing bytes", fake::base64(pubDer + "x"), v, url, sha, sig, false},
      {"key not Base64", "###", v, url, sha, sig, false},
      {"no key", "", v, url, sha, sig, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifyUpdateSignature(c.pub, c.version, c.url, c.sha, c.sig), c.valid);
  }
}

TEST_F(UpdateCheck, PinnedClientAcceptsOnlyThePinnedLeaf) {
  FakeUpdateServer server(*good_);
  FakeUpdateServer impostor(*other_);
  server.setReply("/x", json("{}"));
  impostor.setReply("/x", json("{}"));
  // Takes the body and drops it, so that a failed get below comes from the connection and not from
  // the receiver.
  auto sink = [](std::string_view, const HttpReplyHead&) -> Status { return ok(); };

  auto got = PinnedHttpClient(good_->pinHex, 5s).get(server.baseUrl() + "/x", sink);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);

  struct Case {
    const char* name;
    std::string pin, url, message;
  };
  // 62 hex digits are 31 bytes: readable hex that can match no SHA-256, so it is reported as a
  // mismatch. 'z' is no hex digit, and that is reported as a bad setting instead, with the reason
  // after the fixed prefix.
  const Case cases[] = {
      {"another leaf", good_->pinHex, impostor.baseUrl() + "/x", std::string(kPinMismatch)},
      {"pin of 31 bytes", good_->pinHex.substr(0, 62), server.baseUrl() + "/x", std::string(kPinMismatch)},
      {"pin not hex", std::string(64, 'z'), server.baseUrl() + "/x", std::string(kPinSettingInvalid) + "不是十六进制文本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = PinnedHttpClient(c.pin, 5s).get(c.url, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    // Status 0 stands for a failure without any HTTP status, as the exchange ended before a reply.
    EXPECT_EQ(r.error().status, 0);
  }
  // The impostor saw no request at all, so the leaf is checked before anything is sent. The other
  // server counts one, from the accepted get above; the two bad pins aimed at it added none.
  EXPECT_EQ(impostor.requests(), 0);
  EXPECT_EQ(server.requests(), 1);

  // Plain http is not spoken at all.
  EXPECT_FALSE(PinnedHttpClient(good_->pinHex, 5s).get("http://127.0.0.1:1/x", sink));
}

TEST_F(UpdateCheck, RedirectsAreNotFollowed) {
  FakeUpdateServer server(*good_);
  // The target is on the same server under the same pin, so the pin could not be what stops a
  // second request.
  server.setReply("/moved", FakeReply{.status = 302, .headers = {{"Location", server.baseUrl() + "/x"}}});
  server.setReply("/x", json("{}"));
  auto got = PinnedHttpClient(good_->pinHex, 5s).get(server.baseUrl() + "/moved",
                                                    [](std::string_view, const HttpReplyHead&) { return ok(); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(server.requests("/x"), 0);
}

TEST_F(UpdateCheck, JsonReplyIsLimitedToOneMebibyte) {
  FakeUpdateServer server(*good_);
  const std::size_t limit = kMaxJsonReply;
  // The two quotes count towards the limit: limit - 2 letters make a body of exactly the limit,
  // which is accepted, and limit - 1 letters make one that is a single byte over.
  server.setReply("/full", json("\"" + std::string(limit - 2, 'x') + "\""));
  server.setReply("/over", json("\"" + std::string(limit - 1, 'x') + "\""));
  PinnedHttpClient c(good_->pinHex, 5s);
  auto full = httpGetJSON(c, server.baseUrl() + "/full");
  ASSERT_TRUE(full) << full.error().message;
  // The parsed string has lost its quotes, so its full length shows that nothing was cut off.
  EXPECT_EQ(full->get<std::string>().size(), limit - 2);
  EXPECT_FALSE(httpGetJSON(c, server.baseUrl() + "/over"));
}

TEST_F(UpdateCheck, EachReplyDecidesOutcomeTextAndCache) {
  // Signed for a.zip and then pointed at b.zip, as if the reply had been altered after signing.
  fake::ManifestRecord tampered = signedRecord("1.2.0", "/pkg/a.zip");
  tampered.url = "/pkg/b.zip";
  fake::ManifestRecord unsigned_ = signedRecord("1.2.0");
  unsigned_.sig.reset();
  // Note and force are outside the signature: changing them keeps it valid.
  fake::ManifestRecord renoted = signedRecord("1.3.0");
  renoted.note = "另一段说明";
  renoted.force = true;

  struct Case {
    const char* name;
    std::string body;
    bool info;
    bool newer;
    std::string error;
  };
  const std::string rejected = "更新信息签名校验失败：服务端未提供有效签名或内容被篡改，已拒绝该版本";
  // A signed record is returned even when it is not newer, so info and newer differ for 1.1.9 and
  // 1.1.8. Code 1 is a normal answer and leaves no error text, while code 7 shows the server's
  // text or, when that is empty, a general one. The version "1.2.0/../../x" is correctly signed
  // and still refused, because a version becomes part of folder and file names.
  const Case cases[] = {
      {"newer release", fake::checkReplyBody(0, "success", signedRecord("1.2.0")), true, true, ""},
      {"running release", fake::checkReplyBody(0, "success", signedRecord("1.1.9")), true, false, ""},
      {"older release", fake::checkReplyBody(0, "success", signedRecord("1.1.8")), true, false, ""},
      {"unsigned fields changed", fake::checkReplyBody(0, "success", renoted), true, true, ""},
      {"tampered record", fake::checkReplyBody(0, "success", tampered), false, false, rejected},
      {"missing signature", fake::checkReplyBody(0, "success", unsigned_), false, false, rejected},
      {"signed but unusable version", fake::checkReplyBody(0, "success", signedRecord("1.2.0/../../x")), false,
       false, std::string(kVersionRejected)},
      {"no update", fake::checkReplyBody(1, "no update", std::nullopt), false, false, ""},
      {"server error with text", fake::checkReplyBody(7, "服务维护中", std::nullopt), false, false, "服务维护中"},
      {"server error without text", fake::checkReplyBody(7, "", std::nullopt), false, false,
       "检查更新失败（服务端返回异常）"},
      {"code 0 without a record", fake::checkReplyBody(0, "", std::nullopt), false, false,
       "检查更新失败（服务端返回异常）"},
      {"code 0 with an empty version", fake::checkReplyBody(0, "", fake::ManifestRecord{}), false, false,
       "检查更新失败（服务端返回异常）"},
      {"extra keys are ignored", R"({"code":1,"extra":[1,2],"data":null})", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each case keep request counts, cached records and error texts
    // from leaking into the next one.
    FakeUpdateServer server(*good_);
    server.setReply(kCheck, json(c.body));
    auto uc = client({server.baseUrl(), ""});
    auto r = uc->checkUpdateFromServer();
    EXPECT_EQ(r.info.has_value(), c.info);
    EXPECT_EQ(r.newer, c.newer);
    EXPECT_EQ(uc->checkError(), c.error);
    // A refused record or an error code still counts as an answer from this server.
    EXPECT_EQ(uc->lastAnsweringBase(), server.baseUrl());
    if (c.info) { EXPECT_EQ(r.info->Note, nlohmann::json::parse(c.body)["data"]["note"]); }
    // Only a record whose signature held is kept: anything else asks again.
    auto again = uc->checkUpdateFromServer();
    // The manual clock has not moved, so a kept record is still fresh and the count stays at 1.
    // Without one the second check goes to the server again, which makes 2.
    EXPECT_EQ(again.info.has_value(), c.info);
    EXPECT_EQ(server.requests(kCheck), c.info ? 1 : 2);
  }
}

TEST_F(UpdateCheck, UnusableReplyMovesOnToTheNextCandidate) {
  const std::string good = fake::checkReplyBody(0, "success", signedRecord("1.2.0"));
  struct Case {
    const char* name;
    FakeReply first;
    bool impostor;  // the first candidate presents another leaf
  };
  // The oversized reply is well-formed JSON with code 1, so a client that accepted it would stop
  // there with no update. The slow server and the one with another leaf hold the good reply
  // itself, which leaves the delay or the leaf as the sole reason to pass them over.
  const Case cases[] = {
      {"more than 1 MiB", json(R"({"code":1,"message":")" + std::string(kMaxJsonReply, 'x') + "\"}"), false},
      {"not JSON", FakeReply{.body = "<html>busy</html>"}, false},
      {"code of the wrong type", json(R"({"code":"0"})"), false},
      {"too slow", FakeReply{.body = good, .delay = 30s}, false},
      {"another leaf", json(good), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpdateServer first(c.impostor ? *other_ : *good_);
    FakeUpdateServer second(*good_);
    first.setReply(kCheck, c.first);
    second.setReply(kCheck, json(good));
    // The time-out must outlast a TLS handshake on a loaded machine and stay short beside the slow case.
    auto uc = client({first.baseUrl(), second.baseUrl()}, kRefused, 3s);
    auto r = uc->checkUpdateFromServer();
    ASSERT_TRUE(r.info.has_value());
    EXPECT_TRUE(r.newer);
    EXPECT_EQ(uc->checkError(), "");
    // Needed beside the record check, since in two of the cases both servers offer the same record
    // and only the base address tells which one was used.
    EXPECT_EQ(uc->lastAnsweringBase(), second.baseUrl());
    EXPECT_EQ(second.requests(kCheck), 1);
  }
}

TEST_F(UpdateCheck, SignedRecordIsServedFromCacheForSixHours) {
  FakeUpdateServer server(*good_);
  server.setReply(kCheck, json(fake::checkReplyBody(0, "success", signedRecord("1.2.0"))));
  auto uc = client({server.baseUrl(), ""});
  auto first = uc->checkUpdateFromServer();
  ASSERT_TRUE(first.info);

  // One second short of the limit the record must still be served. If the age is six hours, that
  // is 21,599 of 21,600 seconds.
  clock_.advance(kCheckCacheAge - 1s);
  // What the server says now does not matter while the cache is fresh.
  server.setReply(kCheck, json(fake::checkReplyBody(1, "", std::nullopt)));
  auto cached = uc->checkUpdateFromServer();
  ASSERT_TRUE(cached.info);
  EXPECT_EQ(cached.info->Version, "1.2.0");
  EXPECT_TRUE(cached.newer);
  EXPECT_EQ(server.requests(kCheck), 1);

  // The age now equals the limit exactly, and that already counts as stale. The new request brings
  // the "no update" reply, so info is empty.
  clock_.advance(1s);
  auto fresh = uc->checkUpdateFromServer();
  EXPECT_FALSE(fresh.info);
  EXPECT_EQ(server.requests(kCheck), 2);
}

TEST_F(UpdateCheck, NoAnsweringServerKeepsTheCacheAndSaysSo) {
  auto server = std::make_unique<FakeUpdateServer>(*good_);
  server->setReply(kCheck, json(fake::checkReplyBody(0, "success", signedRecord("1.2.0"))));
  auto uc = client({server->baseUrl(), ""});
  ASSERT_TRUE(uc->checkUpdateFromServer().info);

  // Takes the only working candidate away; the default server of client() refuses connections too.
  // Advancing by the full cache age then forces a fetch, which must fail.
  server.reset();
  clock_.advance(kCheckCacheAge);
  auto down = uc->checkUpdateFromServer();
  EXPECT_FALSE(down.info);
  EXPECT_EQ(uc->checkError(), kServerUnreachable);

  // The failed fetch counts as a fetch, and the record it could not replace
  // is still there.
  auto later = uc->checkUpdateFromServer();
  ASSERT_TRUE(later.info);
  EXPECT_EQ(later.info->Version, "1.2.0");
  // The answer from the cache also clears the error text that the failed check left.
  EXPECT_EQ(uc->checkError(), "");

  // A plain http address is not accepted as a candidate, and the default server is empty here, so
  // the list is empty. That gives the same text as servers that do not answer.
  auto none = client({"http://plain.example", ""}, "");
  EXPECT_TRUE(none->serverCandidates().empty());
  EXPECT_FALSE(none->checkUpdateFromServer().info);
  EXPECT_EQ(none->checkError(), kServerUnreachable);
}

TEST_F(UpdateCheck, SwitchedOffTheUpdaterAsksNobodyUntilSwitchedOnAgain) {
  FakeUpdateServer server(*good_);
  server.setReply(kCheck, json(fake::checkReplyBody(0, "success", signedRecord("1.2.0"))));
  server.setReply("/pkg/p.zip", FakeReply{.body = "PK..."});
  // Shared between the test and the settings callback, so the switch can be turned while the
  // client lives. The callback also refers to server, which is declared before the client and thus
  // outlives it.
  auto settings = std::make_shared<std::atomic<bool>>(false);
  UpdateClientOptions opt;
  opt.updateDir = updateDir_;
  opt.runningVersion = "1.1.9";
  opt.clock = &clock_;
  // The default server is the fake as well: switched off means not even it.
  UpdateClient uc(TrustAnchors{server.baseUrl(), good_->pinHex, key_->publicKeyBase64()},
                  [&, settings] { return UpdateServerSettings{server.baseUrl(), "", settings->load()}; }, opt);

  EXPECT_FALSE(uc.checkEnabled());
  EXPECT_FALSE(uc.checkUpdateFromServer().info);
  EXPECT_EQ(uc.checkError(), kCheckSwitchedOff);
  // The package path has a reply ready, so a download that went ahead would show up in the request
  // count below.
  auto download =
      uc.downloadUpdate(UpdateInfo{"1.2.0", server.baseUrl() + "/pkg/p.zip", std::string(64, 'a'), "", false, ""}, {});
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().message, kCheckSwitchedOff);
  EXPECT_EQ(server.requests(kCheck), 0);
  EXPECT_EQ(server.requests("/pkg/p.zip"), 0);

  // Off because a settings file could not be read: the check and the
  // download say why, and still ask nobody.
  UpdateClient unread(TrustAnchors{server.baseUrl(), good_->pinHex, key_->publicKeyBase64()},
                      [&] { return UpdateServerSettings{server.baseUrl(), "", false, "更新检查已关闭：读不了"}; }, opt);
  EXPECT_FALSE(unread.checkUpdateFromServer().info);
  EXPECT_EQ(unread.checkError(), "更新检查已关闭：读不了");
  auto refused =
      unread.downloadUpdate(UpdateInfo{"1.2.0", server.baseUrl() + "/pkg/p.zip", std::string(64, 'a'), "", false, ""}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "更新检查已关闭：读不了");
  EXPECT_EQ(server.requests(kCheck), 0);
  EXPECT_EQ(server.requests("/pkg/p.zip"), 0);

  // The settings are read on every check, so switching back needs no restart.
  settings->store(true);
  auto on = uc.checkUpdateFromServer();
  ASSERT_TRUE(on.info);
  EXPECT_EQ(uc.checkError(), "");
  // Counted from the start of the test, so this one request also confirms that the switched-off
  // checks before it sent none.
  EXPECT_EQ(server.requests(kCheck), 1);
}

}  // namespace
}  // namespace lv::update
