// Looking inside stored containers and pool folders by hand.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/csv.h"
#include "common/file.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "lvtool/lvtool.h"

namespace {

namespace fs = std::filesystem;

int usageError(const char* usage) {
  std::fprintf(stderr, "usage: lvtool %s\n", usage);
  return 2;
}

int reportError(const lv::Error& e) {
  std::fprintf(stderr, "%s\n", e.message.c_str());
  return 1;
}

void writeStdout(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

constexpr const char* kNameUsage = "rfx-name NAME";
constexpr const char* kPackUsage = "rfx-pack CSV OUT";
constexpr const char* kUnpackUsage = "rfx-unpack FILE";
constexpr const char* kVerifyUsage = "pool-verify DIR";

LV_TOOL_COMMAND("rfx-name", kNameUsage, [](const lvtool::Args& args) {
  if (args.size() != 1) return usageError(kNameUsage);
  std::printf("%s\n", lv::obf::ObfuscateDataFileName(args[0]).c_str());
  return 0;
});

LV_TOOL_COMMAND("rfx-pack", kPackUsage, [](const lvtool::Args& args) {
  if (args.size() != 2) return usageError(kPackUsage);
  const fs::path csvPath = args[0];
  auto csv = lv::readFile(csvPath);
  if (!csv) return reportError(csv.error());
  auto container = lv::obf::SimpleEncryptCSVData(*csv, lv::obf::tableSourceName(csvPath.filename().string()));
  if (!container) return reportError(container.error());
  if (auto st = lv::writeFileAtomic(args[1], *container); !st) return reportError(st.error());
  return 0;
});

// Table form first; a file that does not take apart as a table is tried as
// the text form (settings and display configuration).
LV_TOOL_COMMAND("rfx-unpack", kUnpackUsage, [](const lvtool::Args& args) {
  if (args.size() != 1) return usageError(kUnpackUsage);
  auto bytes = lv::readFile(args[0]);
  if (!bytes) return reportError(bytes.error());
  auto table = lv::obf::DecryptDATBytes(*bytes);
  if (table) {
    writeStdout(lv::formatCsv(table->records));
    return 0;
  }
  auto text = lv::obf::SimpleDecryptJSONConfig(*bytes);
  if (!text) return reportError(table.error());
  writeStdout(*text);
  return 0;
});

LV_TOOL_COMMAND("pool-verify", kVerifyUsage, [](const lvtool::Args& args) {
  if (args.size() != 1) return usageError(kVerifyUsage);
  if (auto st = lv::obf::VerifyPoolChecksums(args[0]); !st) {
    std::printf("%s\n", st.error().message.c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
});

}  // namespace
