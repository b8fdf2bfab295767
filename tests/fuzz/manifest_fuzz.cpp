// The update server's check reply: the manifest record and its signature.
#include "app/update/manifest.h"
#include "app/update/signature.h"
#include "common/build_config.h"
#include "common/update_anchors.h"
#include "fakes/fake_update_server.h"
#include "fuzz/fuzz.h"

namespace lv::fuzz {

// Takes a reply the way an update check does, from JSON to decoded record to signature check, each
// stage running only if the one before gave a result. The verdict on the signature is dropped: a
// refusal is a normal outcome.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    auto body = parseJson(in);
    if (!body) return;
    auto reply = update::decodeCheckReply(*body);
    // A reply can decode and still carry no Data, which is dereferenced next.
    if (!reply || !reply->Data) return;
    const update::UpdateInfo& info = *reply->Data;
    (void)update::decodeBase64Strict(info.Sig);
    (void)update::verifyUpdateSignature(LV_UPDATE_PUBLIC_KEY, info.Version, info.URL, info.SHA256, info.Sig);
  };
  h.seeds = [] {
    // The hash has 64 hex digits, the length of a SHA-256 in hex.
    fake::ManifestRecord record{"1.2.0", "/pkg/LanvueDesk_1.2.0.zip", std::string(64, 'a'), "修复若干问题", false,
                                std::string(88, 'A')};
    return std::vector<std::string>{fake::checkReplyBody(0, "ok", record), fake::checkReplyBody(1, "已是最新版本", {}),
                                    fake::checkReplyBody(500, "", {})};
  };
  h.dictionary = {"\"version\"", "\"url\"", "\"sha256\"", "\"sig\"", "\"force\"", "\"note\"", "\"data\"", "\"code\"",
                  "==", "null", "true"};
  return h;
}

}  // namespace lv::fuzz
