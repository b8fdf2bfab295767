// A stand-in for the makers' update server: HTTPS on 127.0.0.1 with a
// certificate made at test time, scriptable replies per path, and request
// counters. Also the test-side crypto: certificates, an Ed25519 signing key
// and ZIP packages built in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_zip.h"

namespace lv::fake {

// A self-signed leaf for 127.0.0.1 and the pin that names it.
struct TlsIdentity {
  std::string certPem;
  std::string keyPem;
  std::string pinHex;  // SHA-256 of the certificate's DER, lower-case hex
};
// Valid from an hour ago for `validSeconds`.
TlsIdentity makeTlsIdentity(long validSeconds = 86400);
// The identity of a certificate and key kept as PEM text.
TlsIdentity tlsIdentityFromPem(const std::string& certPem, const std::string& keyPem);

// An Ed25519 key pair made at test time.
class SigningKey {
 public:
  SigningKey();
  // A key kept as PKCS#8 PEM text (privateKeyPem).
  explicit SigningKey(const std::string& privateKeyPem);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // SubjectPublicKeyInfo DER in standard Base64, as the program takes it.
  std::string publicKeyBase64() const;
  std::string privateKeyPem() const;
  // Standard Base64 of the 64-byte signature over `message`.
  std::string sign(const std::string& message) const;
  // The signature of a manifest record: "version|url|sha256".
  std::string signRecord(const std::string& version, const std::string& url, const std::string& sha256) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string base64(const std::string& bytes);
std::string sha256Hex(const std::string& bytes);

// One manifest record; sig absent leaves the key out.
struct ManifestRecord {
  std::string version;
  std::string url;
  std::string sha256;
  std::string note;
  bool force = false;
  std::optional<std::string> sig;
};
// {"code":…,"message":…,"data":{…} or null}
std::string checkReplyBody(int code, const std::string& message, const std::optional<ManifestRecord>& data);

// How the server answers one path.
struct FakeReply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  // false: the body is sent chunked, without a length.
  bool withLength = true;
  // Announce the whole body but close the connection after this many bytes.
  std::optional<std::size_t> cutAfter{};
  // Wait this long before the reply head (a slow server).
  std::chrono::milliseconds delay{0};
  // Send the head and half the body, then wait for release().
  bool holdHalfway = false;
};

class FakeUpdateServer {
 public:
  explicit FakeUpdateServer(const TlsIdentity& identity);
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string baseUrl() const;
  // Paths without a reply answer 404.
  void setReply(const std::string& path, FakeReply reply);
  // Lets held replies go on.
  void release();

  // HTTP requests read so far (handshakes that failed are not requests).
  int requests() const;
  int requests(const std::string& path) const;
  // Number of replies that are currently waiting for release().
  int held() const;

  static constexpr const char* kCheckPath = "/api/v1/update/check";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lv::fake
