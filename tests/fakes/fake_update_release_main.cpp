// fake_update_release: the fake update server on its own, offering one signed
// release to the update test build of the program, for the browser tests of
// the page's update flow. It uses the trust anchors the build made for that
// program, so the program's pin and key accept it.
//
//   fake_update_release --anchors DIR --version V --marker FILE
//                       [--note TEXT] [--force] [--hold] [--pad BYTES]
//
// The package holds LanvueDesk_<V>/LanvueDesk_<V>, a shell stand-in for the
// new program that writes "$0 $*" into FILE when started. --hold sends half
// the package and waits for "release" (so a test sees the download under
// way); --pad makes the package that much larger.
//
// Prints the server's address on the first line of standard output, then
// answers commands read line by line from standard input:
//   release        lets held package replies go on; answers "ok"
//   count PATH     the number of requests for PATH so far
//   held           the number of replies waiting for release
// Ends at the end of its input.
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "common/file.h"
#include "fakes/fake_server_main.h"
#include "fakes/fake_update_server.h"

namespace {

std::string readText(const std::filesystem::path& p) {
  auto t = lv::readFile(p);
  return t ? *t : std::string();
}

// Printable filler that does not shrink much in the archive, after the
// stand-in's exit so the shell never reads it.
std::string filler(std::size_t bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(29);
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out.push_back(kAlphabet[rng() % kAlphabet.size()]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string anchors, version, marker, note;
  bool force = false, hold = false;
  std::size_t pad = 0;
  lv::fakes::FakeServerMain frame(
      "fake_update_release", "--anchors DIR --version V --marker FILE [--note TEXT] [--force] [--hold] [--pad BYTES]");
  frame.option("--anchors", anchors)
      .option("--version", version)
      .option("--marker", marker)
      .option("--note", note)
      .flag("--force", force)
      .flag("--hold", hold)
      .option("--pad", pad);
  const auto valid = [&] { return !anchors.empty() && !version.empty() && !marker.empty(); };
  return frame.run(argc, argv, valid, [&]() -> lv::Status {
    const std::filesystem::path dir(anchors);
    const lv::fake::TlsIdentity identity =
        lv::fake::tlsIdentityFromPem(readText(dir / "server_cert.pem"), readText(dir / "server_key.pem"));
    const lv::fake::SigningKey key(readText(dir / "signing_key.pem"));
    lv::fake::FakeUpdateServer server(identity);

    std::string program = "#!/bin/sh\necho \"$0 $*\" > '" + marker + "'\nexit 0\n";
    if (pad > 0) program += "# " + filler(pad) + "\n";
    const std::string name = "LanvueDesk_" + version;
    const std::string zip = lv::fake::makeZip({{name + "/" + name, program}});
    const std::string url = "/pkg/" + name + ".zip";
    const std::string sha = lv::fake::sha256Hex(zip);
    server.setReply(url, lv::fake::FakeReply{.body = zip, .holdHalfway = hold});
    server.setReply(lv::fake::FakeUpdateServer::kCheckPath,
                    lv::fake::FakeReply{.body = lv::fake::checkReplyBody(
                                            0, "success",
                                            lv::fake::ManifestRecord{version, url, sha, note, force,
                                                                     key.signRecord(version, url, sha)})});

    LV_RETURN_IF_ERROR(frame.listening(server.baseUrl(), server.baseUrl()));
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "release") {
        server.release();
        std::cout << "ok" << std::endl;
      } else if (line.starts_with("count ")) {
        std::cout << server.requests(line.substr(6)) << std::endl;
      } else if (line == "held") {
        std::cout << server.held() << std::endl;
      } else {
        std::cout << "?" << std::endl;
      }
    }
    // Held replies must not keep the server from closing.
    server.release();
    return lv::ok();
  });
}
