/*
 * Checks how loadMergedConfig builds the display catalogue from files under root_ and which
 * readiness marks, target order and extra data it adds. A test writes a catalogue and tables
 * through the fixture, calls load(), and compares the returned MergedConfig with what was written.
 * load() goes back to disk on each call, so a test can rewrite one file and load again to see only
 * that change. The files of earlier steps stay in place unless rewritten, and some steps depend on
 * that.
 */
#include "app/chart/display_catalog.h"

#include <gtest/gtest.h>

#include "app/chart/chart_test_fixture.h"

namespace lv::chart {
namespace {

using engine::displayConfig;
using engine::displayGroup;
using engine::displayItem;
using testing::target;

class DisplayCatalogTest : public testing::DataRootTest {
 protected:
  MergedConfig load(const EtfShareFiller& etf = {}) {
    return loadMergedConfig(service::buildLocalPaths(root_), root_ / "source", etf);
  }
};

// The id doubles as the name. An empty dataFile stands for an item without a table of its own, and
// targetFiles maps a target id to that target's table.
displayItem itemWith(std::string id, std::string chartType, std::string dataFile,
                     std::map<std::string, std::string> targetFiles = {}) {
  displayItem f;
  f.id = std::move(id);
  f.name = f.id;
  f.chart_type = std::move(chartType);
  f.data_file = std::move(dataFile);
  f.target_data_files = std::move(targetFiles);
  return f;
}

TEST_F(DisplayCatalogTest, MissingOrUnusableFilesGiveTheEmptyCatalogue) {
  MergedConfig m = load();
  EXPECT_EQ(m.error, kDisplayConfigMissing);
  auto text = encodeJson(engine::toJson(m.catalogue));
  ASSERT_TRUE(text);
  // Comparing the whole text fixes the key order too, and shows that an empty updated_at and empty
  // groups are still written.
  EXPECT_EQ(*text, R"({"version":"2.0.0","updated_at":"","groups":[]})");

  // A container that does not decode and a plain file of the wrong shape.
  writeAt(root_ / "config" / "factor_display_config.json.dat", "RFX1garbage");
  writeAt(root_ / "config" / "factor_display_config.json", R"({"groups":"none"})");
  // Both files exist now, yet the error is the same as for no file at all.
  EXPECT_EQ(load().error, kDisplayConfigMissing);

  // The plain file is read when the container is unusable; keys the records
  // lack are not served.
  writeAt(root_ / "config" / "factor_display_config.json",
          R"({"version":"9","status":"x","groups":[{"id":"g","factors":[{"id":"f","default_time_range":"1y"}]}]})");
  // The garbage container from the step above is still on disk, so this load succeeds only by
  // falling back to the plain file.
  m = load();
  EXPECT_EQ(m.error, "");
  ASSERT_EQ(m.catalogue.groups.size(), 1u);
  EXPECT_EQ(m.catalogue.version, "9");
  text = encodeJson(engine::toJson(m.catalogue));
  // One unknown key sits at the top level and the other inside an item, so both levels are
  // covered.
  EXPECT_EQ(text->find("status"), std::string::npos);
  EXPECT_EQ(text->find("default_time_range"), std::string::npos);
}

TEST_F(DisplayCatalogTest, ReadinessMarksFollowTheTablesOnDisk) {
  displayGroup g;
  g.id = "sector_analysis";
  // A is listed with a plain table and B with a twin table. C is listed twice, once with a file
  // never written and once with an empty name. D has only an empty name.
  g.targets = {target("A", "甲"), target("B", "乙"), target("C", "丙"), target("D", "丁")};
  g.factors = {
      itemWith("plain_target", "line", "", {{"A", "pool_A_data1.csv"}, {"C", "pool_C_data1.csv"}}),
      itemWith("twin_target", "line", "", {{"B", "pool_B_data2.csv"}, {"C", ""}}),
      itemWith("data_file", "line", "market_capital_flow.csv"),
      itemWith("fund", "line", "margin_market.csv"),
      itemWith("folder", "line", "index_as_folder.csv"),
      itemWith("missing", "line", "market_missing.csv", {{"D", ""}}),
      itemWith("bad_name", "line", "../market_capital_flow.csv"),
      itemWith("etf", "etf_share_composite", ""),
      itemWith("chip", "chip_composite", "nothing.csv"),
  };
  displayConfig c;
  c.version = "2.0.0";
  c.groups = {g};
  writeCatalogue(c);
  writePlainTable("sector", "pool_A_data1.csv", "tradeDate\n");
  writeTwinTable("sector", "pool_B_data2.csv", "tradeDate\n");
  writeTwinTable("market", "market_capital_flow.csv", "tradeDate\n");
  writeAt(root_ / "hqdata" / "funddata" / obf::ObfuscateDataFileName("margin_market.csv"), "x");
  // A folder bearing the table's name also counts as present, which is why "folder" is expected to
  // be ready.
  ASSERT_TRUE(makeDirs(root_ / "source" / "index" / "plain" / "index_as_folder.csv"));

  const MergedConfig m = load();
  ASSERT_EQ(m.error, "");
  const auto& served = m.catalogue.groups[0];
  const bool targetWant[] = {true, true, false, false};  // C lists a file that is missing, D an empty one
  for (std::size_t i = 0; i < served.targets.size(); ++i) {
    SCOPED_TRACE(served.targets[i].id);
    EXPECT_EQ(served.targets[i].data_ready, targetWant[i]);
  }
  // "bad_name" points at a table that exists, but through "../", and must still be unready. "etf"
  // has no data file and "chip" names one never written, yet both are ready because of their chart
  // type.
  const std::map<std::string, bool> itemWant = {
      {"plain_target", true}, {"twin_target", true}, {"data_file", true}, {"fund", true}, {"folder", true},
      {"missing", false},     {"bad_name", false},   {"etf", true},       {"chip", true},
  };
  for (const auto& f : served.factors) {
    SCOPED_TRACE(f.id);
    // at() throws for an id without an entry, so an item added above needs its expectation in
    // itemWant.
    EXPECT_EQ(f.data_ready, itemWant.at(f.id));
  }
}

TEST_F(DisplayCatalogTest, CoreIndexTargetsFollowTheIndexList) {
  displayGroup core;
  core.id = "core_index";
  // X and Y are not in the index list. They stand apart from each other so that their relative
  // order can be checked after the move.
  core.targets = {target("999999", "上证"), target("000300", "沪深300"), target("X", "不在列表"),
                  target("399006", "创业板"), target("Y", "也不在")};
  displayGroup other = core;
  other.id = "sector_analysis";
  displayConfig c;
  c.groups = {other, core};
  writeCatalogue(c);

  auto ids = [](const displayGroup& g) {
    std::vector<std::string> out;
    for (const auto& t : g.targets) out.push_back(t.id);
    return out;
  };
  const std::vector<std::string> original = {"999999", "000300", "X", "399006", "Y"};
  EXPECT_EQ(ids(load().catalogue.groups[1]), original) << "no list: unchanged";

  // The list order is 399006, 000300, 999999, so these lead in that order, and X and Y follow in
  // their old order. The blanks around 000300 must not prevent the match.
  writeIndexList("\"icode\",\"iname\",\"filename\"\n\"399006\",\"创业板指\",\"f\"\n\" 000300 \",\"沪深300\",\"f\"\n"
                 "\"999999\",\"上证\",\"f\"\n");
  MergedConfig m = load();
  EXPECT_EQ(ids(m.catalogue.groups[1]), (std::vector<std::string>{"399006", "000300", "999999", "X", "Y"}));
  EXPECT_EQ(ids(m.catalogue.groups[0]), original) << "only the core-index group moves";

  writeIndexList("icode,iname\n399006,a,extra\n");  // rows of differing length: not a list
  EXPECT_EQ(ids(load().catalogue.groups[1]), original);
  // A header without rows leaves the order alone as well.
  writeIndexList("icode,iname\n");
  EXPECT_EQ(ids(load().catalogue.groups[1]), original);
}

TEST_F(DisplayCatalogTest, EtfShareFillerSeesTheMarkedCatalogueAndTheRoot) {
  displayGroup g;
  g.id = "sector_analysis";
  g.targets = {target("A", "甲")};
  g.factors = {itemWith("sector_etf_share", "etf_share_composite", "")};
  displayConfig c;
  c.groups = {g};
  writeCatalogue(c);
  fs::path seenRoot;
  const MergedConfig m = load([&](displayConfig& cat, const fs::path& root) {
    seenRoot = root;
    // The mark already has a value when the filler runs, so a filler may rely on readiness being
    // settled.
    EXPECT_TRUE(cat.groups[0].factors[0].data_ready.has_value());
    cat.groups[0].factors[0].etf_share_map["A"] = {"金融"};
  });
  EXPECT_EQ(seenRoot, root_);
  // The filler works on the catalogue itself, so what it adds appears in the result.
  EXPECT_EQ(m.catalogue.groups[0].factors[0].etf_share_map.at("A"), std::vector<std::string>{"金融"});
}

}  // namespace
}  // namespace lv::chart
