// Makes the trust anchors of the program's update test build: a certificate
// and key for the fake update server, an Ed25519 signing key, and the header
// that compiles their pin and public key into that build. Run by the build
// into a folder of the build tree; the release program never sees them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/file.h"
#include "fakes/fake_update_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_update_anchors OUT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out = argv[1];
  // The pin check ignores validity dates; a long life only keeps the files
  // plausible for anyone who looks at them.
  const lv::fake::TlsIdentity identity = lv::fake::makeTlsIdentity(10L * 366 * 86400);
  const lv::fake::SigningKey key;
  const std::string header =
      "// Generated for the update test build of the program; do not edit.\n"
      "#pragma once\n"
      "#define LV_UPDATE_DEFAULT_SERVER \"https://127.0.0.1:1\"\n"
      "#define LV_UPDATE_PIN_SHA256 \"" + identity.pinHex + "\"\n"
      "#define LV_UPDATE_PUBLIC_KEY \"" + key.publicKeyBase64() + "\"\n";
  for (const auto& [name, text] : {std::pair<fs::path, std::string>{"server_cert.pem", identity.certPem},
                                   {"server_key.pem", identity.keyPem},
                                   {"signing_key.pem", key.privateKeyPem()},
                                   {fs::path("common") / "update_anchors.h", header}}) {
    if (auto st = lv::makeDirs((out / name).parent_path()); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
    if (auto st = lv::writeFileAtomic(out / name, text); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
