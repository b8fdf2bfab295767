// Trying the updater against a server by hand. The trust anchors are build
// settings in the program; here they can be given on the command line so a
// test server can stand in for the real one. With --root the data root's
// client.ini is read as the program reads it, so the answer is the program's
// own for that root; a flag given on the command line wins over the file.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/shell/client_config.h"
#include "app/update/package.h"
#include "app/update/trust_anchors.h"
#include "app/update/update_client.h"
#include "common/build_config.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "lvtool/lvtool.h"

namespace {

namespace up = lv::update;

constexpr const char* kCheckUsage =
    "update-check (--server URL | --root ROOT) [--server URL] [--pin HEX] [--pubkey BASE64] [--version RUNNING]";
constexpr const char* kDownloadUsage =
    "update-download (--server URL | --root ROOT) [--server URL] [--pin HEX] [--pubkey BASE64] [--version RUNNING] "
    "[--dir UPDATE_DIR]";

// The update keys of ROOT/client.ini with --root, none without. --server
// names the one server to ask, in place of the file's and the built-in one;
// the file's [update] check switch holds all the same.
up::UpdateSettingsSource settingsFrom(const lvtool::Args& args) {
  const auto root = lvtool::flagValue(args, "--root");
  if (!root) return [] { return up::UpdateServerSettings{}; };
  auto file = lv::shell::updateSettingsFrom(std::filesystem::path(*root) / lv::shell::kClientIniName);
  if (!lvtool::flagValue(args, "--server")) return file;
  return [file = std::move(file)] {
    up::UpdateServerSettings s = file();
    s.serverUrl.clear();
    s.serverDomain.clear();
    return s;
  };
}

// Flags missing from the command line fall back to the build settings.
up::UpdateClient makeClient(const lvtool::Args& args) {
  up::TrustAnchors anchors = up::builtInTrustAnchors();
  anchors.defaultServer = lvtool::flagValue(args, "--server").value_or(anchors.defaultServer);
  anchors.pinSha256Hex = lvtool::flagValue(args, "--pin").value_or(anchors.pinSha256Hex);
  anchors.publicKeyBase64 = lvtool::flagValue(args, "--pubkey").value_or(anchors.publicKeyBase64);
  up::UpdateClientOptions opt;
  opt.runningVersion = lvtool::flagValue(args, "--version").value_or(LV_VERSION);
  if (auto dir = lvtool::flagValue(args, "--dir")) opt.updateDir = *dir;
  return up::UpdateClient(anchors, settingsFrom(args), opt);
}

// Without a server on the command line the tool asks only where a data
// root's settings would lead the program.
bool serverNamed(const lvtool::Args& args) {
  return lvtool::flagValue(args, "--server") || lvtool::flagValue(args, "--root");
}

lv::ordered_json checkJson(up::UpdateClient& client, const up::UpdateCheckResult& r) {
  lv::ordered_json j;
  j["has_update"] = r.newer;
  if (r.info) {
    j["version"] = r.info->Version;
    j["url"] = r.info->URL;
    j["sha256"] = r.info->SHA256;
    j["note"] = r.info->Note;
    j["force"] = r.info->Force;
  }
  j["check_error"] = client.checkError();
  j["server"] = client.lastAnsweringBase();
  // The servers asked in order, or that would have been with the check on.
  j["servers"] = client.serverCandidates();
  return j;
}

void printJson(const lv::ordered_json& j) {
  auto text = lv::encodeJsonIndented(j);
  std::printf("%s\n", text ? text->c_str() : "{}");
}

LV_TOOL_COMMAND("update-check", kCheckUsage, [](const lvtool::Args& args) {
  if (!serverNamed(args)) {
    std::fprintf(stderr, "usage: lvtool %s\n", kCheckUsage);
    return 2;
  }
  auto client = makeClient(args);
  auto r = client.checkUpdateFromServer();
  printJson(checkJson(client, r));
  return client.checkError().empty() ? 0 : 1;
});

LV_TOOL_COMMAND("update-download", kDownloadUsage, [](const lvtool::Args& args) {
  if (!serverNamed(args)) {
    std::fprintf(stderr, "usage: lvtool %s\n", kDownloadUsage);
    return 2;
  }
  auto client = makeClient(args);
  auto r = client.checkUpdateFromServer();
  printJson(checkJson(client, r));
  if (!r.newer) {
    std::fprintf(stderr, "no newer release than %s\n", client.runningVersion().c_str());
    return 1;
  }
  int lastPercent = -1;
  auto got = client.downloadUpdate(r.info, [&](std::int64_t done, std::int64_t total) {
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    if (percent == lastPercent) return;
    lastPercent = percent;
    lv::progress(lv::strprintf("%d%% (%lld/%lld)", percent, static_cast<long long>(done),
                               static_cast<long long>(total)));
  });
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", got->string().c_str());
  return 0;
});

}  // namespace
