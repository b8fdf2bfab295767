// A data root in a temporary folder for the chart tests: config/, source/ and
// hqdata/ filled by the test itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/engine/display_config.h"
#include "app/service/router.h"
#include "common/file.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/scratch_dir.h"

namespace lv::chart::testing {

namespace fs = std::filesystem;

class DataRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeDirs(root_ / "source"));
  }

  void writeAt(const fs::path& path, std::string_view bytes) {
    ASSERT_TRUE(makeDirs(path.parent_path()));
    ASSERT_TRUE(writeFileAtomic(path, bytes));
  }
  // The catalogue as the engine writes it: a text-form container.
  void writeCatalogue(const engine::displayConfig& c) {
    auto text = encodeJsonIndented(engine::toJson(c));
    ASSERT_TRUE(text);
    writeAt(root_ / "config" / "factor_display_config.json.dat", obf::SimpleEncryptJSONConfig(*text));
  }
  void writePlainTable(std::string_view kind, std::string_view name, std::string_view csv) {
    writeAt(root_ / "source" / kind / "plain" / name, csv);
  }
  void writeTwinTable(std::string_view kind, std::string_view name, std::string_view csv) {
    auto container = obf::SimpleEncryptCSVData(csv, obf::tableSourceName(name));
    ASSERT_TRUE(container) << container.error().message;
    writeAt(root_ / "source" / kind / "encrypted" / obf::ObfuscateDataFileName(name), *container);
  }
  void writeIndexList(std::string_view csv) { writeAt(root_ / "hqdata" / "index" / "indexlist.csv", csv); }

  ScratchDir root_{"lv_chart"};
};

// Runs the route that the router picks for method and path, as the service would.
inline service::Reply call(const service::Router& router, std::string method, std::string path,
                           std::vector<std::pair<std::string, std::string>> query = {}, std::string body = {}) {
  auto handler = router.match(method, path);
  if (!handler) {
    ADD_FAILURE() << "no route for " << method << " " << path;
    return {};
  }
  service::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  req.query = std::move(query);
  req.body = std::move(body);
  return (*handler)(req);
}

// The reply body as JSON (null when it is not JSON).
inline json replyJson(const service::Reply& r) {
  auto j = parseJson(r.body);
  return j ? *j : json();
}

inline engine::displayTarget target(std::string id, std::string name) { return {std::move(id), std::move(name), {}}; }

}  // namespace lv::chart::testing
