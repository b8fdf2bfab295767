// Looking inside stored containers and pool folders by hand.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/csv.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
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

// The name says the form, as it does for the program, which reads the text
// form only from its settings and configuration files (client.ini.dat and
// the *.json.dat files) and every other container as a table. A container
// that does not take apart whole (a copy that broke off, a disk that filled)
// is refused as the program refuses it, with nothing on standard output:
// trying the text form after a failed table would print any cut table's
// bytes as they are.
enum class Form { table, json, ini };

Form formOf(const fs::path& file) {
  const std::string name = lv::toLower(file.filename().string());
  if (name.ends_with(".json.dat")) return Form::json;
  if (name.ends_with(".ini.dat")) return Form::ini;
  return Form::table;
}

LV_TOOL_COMMAND("rfx-unpack", kUnpackUsage, [](const lvtool::Args& args) {
  if (args.size() != 1) return usageError(kUnpackUsage);
  const fs::path file = args[0];
  auto bytes = lv::readFile(file);
  if (!bytes) return reportError(bytes.error());
  const Form form = formOf(file);
  if (form == Form::table) {
    auto table = lv::obf::DecryptDATBytes(*bytes);
    if (!table) return reportError(lv::wrap(file.string(), table.error()));
    writeStdout(lv::formatCsv(table->records));
    return 0;
  }
  auto text = lv::obf::SimpleDecryptJSONConfig(*bytes);
  if (!text) return reportError(lv::wrap(file.string(), text.error()));
  // A JSON text cut short does not parse, and the program refuses it so.
  if (form == Form::json) {
    if (auto parsed = lv::parseOrderedJson(*text); !parsed) return reportError(lv::wrap(file.string(), parsed.error()));
  }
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
