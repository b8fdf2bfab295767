// Downloaded update packages: whatever the archive holds, unpacking writes
// nothing outside its stage folder.
#include <cstdio>
#include <cstdlib>

#include "app/update/package.h"
#include "fakes/fake_update_server.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

// Saves the input as a package file, unpacks it into a stage folder beside it, then walks the
// whole box and aborts on a path that is neither the package nor part of the stage. The extraction
// result is ignored: refusing an archive is fine, a stray file is not.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    const fs::path box = scratchDir() / "box";
    std::error_code ec;
    // A stray file left by an earlier input would otherwise be blamed on this one.
    fs::remove_all(box, ec);
    fs::create_directories(box / "update", ec);
    const fs::path package = scratchFile("box/update/LanvueDesk_1.2.0.pkg.tmp", in);
    (void)update::extractUpdatePackage(package, box / "update" / update::stageFolderName("1.2.0"));
    // Only the package, the stage and its partial twin may be there.
    for (const auto& e : fs::recursive_directory_iterator(box, ec)) {
      const std::string rel = fs::relative(e.path(), box, ec).string();
      // The slash after the stage name matters: without it a sibling such as
      // update/LanvueDesk_1.2.0x would pass as stage content.
      if (rel == "update" || rel == "update/LanvueDesk_1.2.0.pkg.tmp" || rel.starts_with("update/LanvueDesk_1.2.0/") ||
          rel == "update/LanvueDesk_1.2.0" || rel.starts_with("update/LanvueDesk_1.2.0.partial"))
        continue;
      std::fprintf(stderr, "zip: unpacking wrote outside its stage: %s\n", rel.c_str());
      std::abort();
    }
  };
  h.seeds = [] {
    const std::string program = update::programFileName("1.2.0");
    return std::vector<std::string>{
        fake::makeZip({{program, std::string(3000, 'p')}, {"config/", ""}, {"config/display_settings.json", "{}"}}),
        fake::makeZip({{program, "p"}, {"readme.txt", "x"}, {"config/a/b.json", "[]"}}),
        fake::makeZip({{"LanvueDesk", "p"}})};
  };
  h.dictionary = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "../", "/", "config/", "C:", "\\", "LanvueDesk_1.2.0"};
  return h;
}

}  // namespace lv::fuzz
