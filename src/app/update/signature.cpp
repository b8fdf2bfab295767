#include "app/update/signature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace lv::update {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SigSize = 64;

}  // namespace

std::optional<std::string> decodeBase64Strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last group, and at most two.
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // The bits that padding leaves over must be zero, or two texts would
    // decode to the same bytes.
    if (pad == 1 && (bits & 0xFF) != 0) return std::nullopt;
    if (pad == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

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
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sigBytes->data()), sigBytes->size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace lv::update
