// The manifest signature: Ed25519 over "version|url|sha256", checked against
// the public key the program was built with.
#pragma once

#include <string>
#include <string_view>

namespace lv::update {

// The text the server signs.
std::string signedMessage(std::string_view version, std::string_view url, std::string_view sha256);

// publicKeyBase64: an Ed25519 key as SubjectPublicKeyInfo DER in standard
// Base64. sig: the 64-byte signature in standard Base64. Any failure on the
// way (a key that does not parse or is not Ed25519, a signature of another
// length) counts as "not valid".
bool verifyUpdateSignature(std::string_view publicKeyBase64, std::string_view version, std::string_view url,
                           std::string_view sha256, std::string_view sig);

}  // namespace lv::update
