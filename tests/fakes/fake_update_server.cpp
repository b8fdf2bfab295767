/*
 * Serves scripted replies over HTTPS on a loopback port and makes the certificates, keys and
 * signatures that its clients check. One thread accepts connections and hands each to a thread of
 * its own, which reads a single request, copies the reply set for its path and writes it with
 * blocking calls. Those threads and the public methods share the state in FakeUpdateServer::Impl
 * under one mutex, and one condition variable wakes delayed and held replies. Destruction sets the
 * stop flag, wakes whatever is blocked and joins the accept thread before the connection threads.
 */
#include "fakes/fake_update_server.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "common/json.h"
#include "common/strings.h"

namespace lv::fake {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("fake update server: ") + what); }

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text has to be copied out before the
  // caller frees the BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Four bytes in give 4 * 2 + 1 = 9; the call returns 8, and the resize
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

TlsIdentity makeTlsIdentity(long validSeconds) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) die("key");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows the extension added
  // below.
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the DER form of the serial needs no extra leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), validSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate's own key signs it: it is
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // Clients that connect to an IP address match it against an IP entry here, not a DNS name.
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  // The signature covers every field set above, so signing has to come last.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) die("sign");

  TlsIdentity id;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  id.certPem = bioText(b);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.keyPem = bioText(b);
  BIO_free(b);
  // A null pointer makes i2d_X509 allocate the buffer, which is then ours to release with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  id.pinHex = sha256Hex(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)));
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

// Computes the pin again from the certificate, the same way makeTlsIdentity does. The key text is
// passed on unparsed, so a bad key shows up only when a server is constructed with it.
TlsIdentity tlsIdentityFromPem(const std::string& certPem, const std::string& keyPem) {
  BIO* b = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!cert) die("certificate PEM");
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  TlsIdentity id{certPem, keyPem, sha256Hex(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)))};
  OPENSSL_free(der);
  X509_free(cert);
  return id;
}

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!impl_->key) die("ed25519 key");
}

SigningKey::SigningKey(const std::string& privateKeyPem) : impl_(std::make_unique<Impl>()) {
  BIO* b = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
  impl_->key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!impl_->key) die("ed25519 key PEM");
}

SigningKey::~SigningKey() { EVP_PKEY_free(impl_->key); }

std::string SigningKey::privateKeyPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, impl_->key, nullptr, nullptr, 0, nullptr, nullptr);
  std::string out = bioText(b);
  BIO_free(b);
  return out;
}

std::string SigningKey::publicKeyBase64() const {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(impl_->key, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return base64(out);
}

std::string SigningKey::sign(const std::string& message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  // Ed25519 takes no separate digest, hence the null digest argument, and signs the whole message
  // in one call.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    die("sign");
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return base64(sig);
}

std::string SigningKey::signRecord(const std::string& version, const std::string& url,
                                   const std::string& sha256) const {
  // The verifier has to build the same bytes: version 1.2, url /pkg/a.zip and hash ab give
  // "1.2|/pkg/a.zip|ab". The note and force fields are not part of the signed text.
  return sign(version + "|" + url + "|" + sha256);
}

std::string checkReplyBody(int code, const std::string& message, const std::optional<ManifestRecord>& data) {
  ordered_json j;
  j["code"] = code;
  j["message"] = message;
  if (data) {
    ordered_json d;
    d["version"] = data->version;
    d["url"] = data->url;
    d["sha256"] = data->sha256;
    d["note"] = data->note;
    d["force"] = data->force;
    if (data->sig) d["sig"] = *data->sig;
    j["data"] = d;
  } else {
    j["data"] = nullptr;
  }
  return j.dump();
}

struct FakeUpdateServer::Impl {
  // Never run: every socket call here blocks. It is declared before the acceptor, which uses it,
  // so that it is destroyed after it.
  asio::io_context ioc;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  std::thread acceptThread;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  // Stays true once set, so replies with holdHalfway that come after a release() no longer wait.
  bool released = false;
  int heldNow = 0;
  std::map<std::string, FakeReply> replies;
  std::map<std::string, int> counts;
  int total = 0;
  // Threads that have finished stay here too, until the destructor joins them.
  std::vector<std::thread> connections;
  std::set<int> openSockets;

  void acceptLoop();
  void serve(tcp::socket sock);
  // Sleeps for `d` unless the server stops first.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // release() notifies the same variable, but the predicate looks only at stopping, so a delay
    // is not cut short by it.
    cv.wait_for(lock, d, [&] { return stopping; });
  }
};

void FakeUpdateServer::Impl::acceptLoop() {
  for (;;) {
    tcp::socket sock(ioc);
    boost::system::error_code ec;
    acceptor.accept(sock, ec);
    std::lock_guard lock(mu);
    // Tested before the accept error, and under the lock that guards the flag, so the destructor's
    // wake-up connection ends the loop and no thread is started for it.
    if (stopping) return;
    if (ec) continue;
    connections.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
  }
}

namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

void FakeUpdateServer::Impl::serve(tcp::socket sock) {
  const int fd = sock.native_handle();
  {
    std::lock_guard lock(mu);
    // The destructor has already gone through openSockets by now and would not wake this
    // connection, so it must not start a blocking read.
    if (stopping) return;
    openSockets.insert(fd);
  }
  // Runs before the socket parameter is closed, so a descriptor number leaves the set while it
  // still belongs to this connection. Otherwise the destructor could shut down an unrelated
  // descriptor that reused the number.
  struct Unregister {
    Impl* self;
    int fd;
    ~Unregister() {
      std::lock_guard lock(self->mu);
      self->openSockets.erase(fd);
    }
  } unregister{this, fd};

  boost::system::error_code ec;
  ssl::stream<tcp::socket&> stream(sock, ctx);
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) return;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(stream, buffer, req, ec);
  if (ec) return;
  std::string path(req.target());
  // Replies and counters go by the path alone: "/a?x=1" is looked up and counted as "/a".
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);

  FakeReply reply;
  {
    // The request is counted before any delay, even when its path has no reply. The reply is
    // copied so that sending needs no lock.
    std::lock_guard lock(mu);
    ++total;
    ++counts[path];
    auto it = replies.find(path);
    if (it != replies.end()) {
      reply = it->second;
    } else {
      reply.status = 404;
      reply.body = "not found";
    }
  }
  if (reply.delay.count() > 0) pause(reply.delay);

  std::string head = strprintf("HTTP/1.1 %d %s\r\n", reply.status, reason(reply.status));
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  // The length is that of the whole body even when cutAfter is set, which is how the client can
  // tell that the body was cut.
  head += reply.withLength ? strprintf("Content-Length: %zu\r\n", reply.body.size()) : "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n\r\n";
  asio::write(stream, asio::buffer(head), ec);
  if (ec) return;

  auto send = [&](std::string_view piece) {
    // An empty chunk would end a chunked body early, for example the first half of a one-byte body
    // under holdHalfway.
    if (piece.empty()) return;
    if (reply.withLength) {
      asio::write(stream, asio::buffer(piece.data(), piece.size()), ec);
      return;
    }
    // Chunks of 16 KiB so the client sees several reads.
    while (!piece.empty() && !ec) {
      std::string_view part = piece.substr(0, 16 * 1024);
      piece.remove_prefix(part.size());
      std::string chunk = strprintf("%zx\r\n", part.size());
      chunk.append(part).append("\r\n");
      asio::write(stream, asio::buffer(chunk), ec);
    }
  };

  std::string_view body = reply.body;
  // Takes precedence over holdHalfway. A value beyond the body's size sends all of it, still
  // without the final chunk or the TLS goodbye.
  if (reply.cutAfter) {
    send(body.substr(0, *reply.cutAfter));
    return;  // the socket closes without a TLS goodbye or the rest of the body
  }
  if (reply.holdHalfway) {
    // Halves round down: of five bytes, two go out now and three after the wait.
    send(body.substr(0, body.size() / 2));
    body.remove_prefix(body.size() / 2);
    std::unique_lock lock(mu);
    ++heldNow;
    cv.notify_all();
    // Waiting gives up the mutex, so other connections and release() can go on. The lock ends with
    // this block, before the rest is sent.
    cv.wait(lock, [&] { return released || stopping; });
    --heldNow;
  }
  send(body);
  if (!reply.withLength && !ec) asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), ec);
  if (!ec) stream.shutdown(ec);
}

// Throws when the certificate or key is unusable or the port cannot be opened. The thread starts
// last, once the socket listens and the port is known, so a client can connect as soon as the
// constructor returns.
FakeUpdateServer::FakeUpdateServer(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
  impl_->ctx.use_certificate(asio::buffer(identity.certPem), ssl::context::pem);
  impl_->ctx.use_private_key(asio::buffer(identity.keyPem), ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

FakeUpdateServer::~FakeUpdateServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under the same lock as the walk over openSockets: a connection is either in the set and
    // gets shut down, or registers later and sees the flag.
    impl_->stopping = true;
    // Wakes connections blocked in a read; their threads then end.
    for (int fd : impl_->openSockets) ::shutdown(fd, SHUT_RDWR);
  }
  // Ends delays and holds, whose threads would otherwise keep the joins below waiting.
  impl_->cv.notify_all();
  // A blocked accept wakes only for a connection.
  {
    boost::system::error_code ec;
    tcp::socket wake(impl_->ioc);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  // Only the accept thread adds to connections, so once it has ended the list can be walked
  // without the lock.
  impl_->acceptThread.join();
  for (auto& t : impl_->connections) t.join();
}

std::string FakeUpdateServer::baseUrl() const { return strprintf("https://127.0.0.1:%u", unsigned(impl_->port)); }

void FakeUpdateServer::setReply(const std::string& path, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier reply for the path; requests that have already copied the old one still
  // send it.
  impl_->replies[path] = std::move(reply);
}

void FakeUpdateServer::release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

int FakeUpdateServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->total;
}

int FakeUpdateServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

int FakeUpdateServer::held() const {
  std::lock_guard lock(impl_->mu);
  // Goes up only after the first half has been written, so a caller that sees a nonzero count
  // knows a download is under way.
  return impl_->heldNow;
}

}  // namespace lv::fake
