/*
 * Checks an Ed25519 signature over three manifest fields with OpenSSL. verifyUpdateSignature
 * decodes and validates the key, then the signature, rebuilds the text with signedMessage and runs
 * the check. Each early exit returns false, so the caller cannot tell a bad key setting from a bad
 * signature.
 */
#include "app/update/signature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "common/base64.h"

namespace lv::update {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SigSize = 64;

}  // namespace

// Version "1.2.0", URL "/a" and hash "ab" give "1.2.0|/a|ab". The fields go in exactly as passed,
// so a URL already joined to a base, or a hash changed in letter case, would no longer match what
// was signed.
std::string signedMessage(std::string_view version, std::string_view url, std::string_view sha256) {
  std::string msg;
  msg.reserve(version.size() + url.size() + sha256.size() + 2);
  msg.append(version).append("|").append(url).append("|").append(sha256);
  return msg;
}

bool verifyUpdateSignature(std::string_view publicKeyBase64, std::string_view version, std::string_view url,
                           std::string_view sha256, std::string_view sig) {
  const auto der = decodeBase64Strict(publicKeyBase64);
  if (!der || der->empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  // d2i_PUBKEY moves p past the bytes it parsed, which the check for trailing bytes relies on.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!key) return false;
  // Trailing bytes after the key would mean the setting is not what it seems.
  if (p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) return false;
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::size_t rawLen = 0;
  if (EVP_PKEY_get_raw_public_key(key.get(), nullptr, &rawLen) != 1 || rawLen != kEd25519KeySize) return false;

  const auto sigBytes = decodeBase64Strict(sig);
  if (!sigBytes || sigBytes->size() != kEd25519SigSize) return false;

  const std::string msg = signedMessage(version, url, sha256);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Plain Ed25519: no digest, no context string.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid. Errors can be negative, which a plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sigBytes->data()), sigBytes->size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace lv::update
