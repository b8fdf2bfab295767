/*
 * Checks how a target's name is matched to an ETF industry and how the matches are filled into a
 * display configuration. The matcher is tested with tables of names, the filling with a
 * configuration built in memory, and the reading of industries with a list file in a scratch
 * directory. The last test runs the whole path from that file to a filled item.
 */
#include "app/funddata/etf_category.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/catalog/catalog.h"
#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using Names = std::vector<std::string>;

TEST(MatchEtfCategory, ExactThenSuffixThenContainment) {
  struct Case {
    const char* name;
    Names industries;
    Names expected;
  };
  const Case cases[] = {
      {"证券", {"金融", "证券"}, {"证券"}},
      {" 证券 ", {"金融", "证券"}, {"证券"}},
      {"半导体设备", {"半导体", "设备"}, {"设备"}},  // the only suffix, though 半导体 is longer and inside
      {"电力", {"新能源", "电力设备"}, {"电力设备"}},  // the industry contains the name
      {"有色金属", {"有色", "金属", "钢铁"}, {"金属"}},  // a suffix wins over a longer containment
      {"有色金属", {"有色", "钢铁"}, {"有色"}},
      {"医药商业", {"医药", "消费"}, {"医药"}},
      {"电子化学品", {"化学", "电子"}, {"化学"}},  // two contained, equal length: byte order decides
      {"电子化学品", {"电子", "化学"}, {"化学"}},  // ... whatever the list's order
      {"新能源车", {"能源车", "新能源"}, {"能源车"}},
      {"军", {"军工"}, {"军工"}},  // a one-character name may still lie inside an industry
      {"军工", {"工"}, {}},        // but a one-character industry matches only exactly
      {"工", {"工"}, {"工"}},
      {"造纸", {"证券", "银行"}, {}},
      {"", {"证券"}, {}},
      {"证券", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " among " + std::to_string(c.industries.size()));
    EXPECT_EQ(matchEtfCategory(c.name, c.industries), c.expected);
  }
}

TEST(MatchEtfCategory, EveryIndustryOfTheBuiltInCatalogueNamesItself) {
  // The set folds the many codes of one industry into one name; the count below is of distinct
  // industries.
  std::set<std::string> names;
  for (const auto& [code, industry] : catalog::builtinEtfIndustries()) names.insert(industry);
  const Names industries(names.begin(), names.end());
  EXPECT_EQ(industries.size(), 22u);
  // An exact match is returned before suffixes and containment are tried, so another industry
  // inside the name cannot win.
  for (const auto& ind : industries) EXPECT_EQ(matchEtfCategory(ind, industries), Names{ind});
}

engine::displayItem item(const std::string& chartType, std::map<std::string, Names> map) {
  engine::displayItem f;
  f.id = chartType;
  f.chart_type = chartType;
  f.etf_share_map = std::move(map);
  return f;
}

TEST(ResolveEtfShareMaps, FillsTheCompositeItemsPerTargetAndKeepsWhatIsStored) {
  engine::displayConfig c;
  engine::displayGroup sector;
  sector.id = "sector_analysis";
  for (const char* t : {"金融", "军工", "石油", "有色金属", "造纸"}) sector.targets.push_back({t, t, std::nullopt});
  // Covers three stored cases: a filled list, an empty list for a target, and a key that is no
  // target of the group.
  const std::map<std::string, Names> stored = {{"金融", {"金融", "证券", "银行"}}, {"石油", {}}, {"综合类", {}}};
  sector.factors = {item("etf_share_composite", stored), item("chip_composite", {}), item("line", stored)};
  engine::displayGroup other;
  other.targets = {{"军工", "军工", std::nullopt}};
  other.factors = {item("etf_share_composite", {})};
  c.groups = {sector, other};

  const Names industries = {"军工", "有色", "石油化工", "证券"};
  resolveEtfShareMaps(&c, industries);

  const std::map<std::string, Names> filled = {
      {"金融", {"金融", "证券", "银行"}},  // as stored
      {"军工", {"军工"}},
      {"石油", {}},  // as stored, although 石油化工 would match
      {"有色金属", {"有色"}},
      {"造纸", {}},
      {"综合类", {}},  // not a target, kept
  };
  EXPECT_EQ(c.groups[0].factors[0].etf_share_map, filled);
  // The chip item began with an empty map, so its entries all come from matching and differ from
  // the stored ones in three keys.
  std::map<std::string, Names> chip = filled;
  chip["金融"] = {};  // matched: no industry fits 金融
  // No industry equals 石油 or is a suffix of it, but 石油化工 contains it.
  chip["石油"] = {"石油化工"};
  chip.erase("综合类");
  EXPECT_EQ(c.groups[0].factors[1].etf_share_map, chip);
  EXPECT_EQ(c.groups[0].factors[2].etf_share_map, stored) << "other chart types are left alone";
  EXPECT_EQ(c.groups[1].factors[0].etf_share_map, (std::map<std::string, Names>{{"军工", {"军工"}}}))
      << "each item takes the targets of its own group";

  // No industries, or no configuration: nothing changes.
  engine::displayConfig untouched = c;
  // Cleared first, because a fill despite the missing industries would show up in an empty map.
  untouched.groups[0].factors[1].etf_share_map.clear();
  resolveEtfShareMaps(&untouched, {});
  EXPECT_TRUE(untouched.groups[0].factors[1].etf_share_map.empty());
  // Passes if it returns without touching the null pointer.
  resolveEtfShareMaps(nullptr, industries);
}

TEST(EtfShareCatsFromList, TrimmedOnceEachInByteOrder) {
  const ScratchDir root("etf_cats");
  const fs::path list = root / "hqdata" / "etf" / "etflist.csv";
  // The file does not exist yet: a failed read gives an empty list, not an error.
  EXPECT_TRUE(etfShareCatsFromList(list).empty());

  ASSERT_TRUE(makeDirs(list.parent_path()));
  ASSERT_TRUE(writeFileAtomic(list,
                              "code,name,file,industry\n"
                              "512880,A,f, 证券 \n"
                              "512660,B,f,军工\n"
                              "512000,C,f,证券\n"
                              "510300,D,f,\n"
                              "512480,E,f,半导体\n"));
  // The row without an industry drops out and the padded 证券 merges with the plain one. Byte order
  // is that of UTF-8: 军 (E5 86) comes before 半 (E5 8D), and 证 (E8) is last.
  EXPECT_EQ(etfShareCatsFromList(list), (Names{"军工", "半导体", "证券"}));

  engine::displayConfig c;
  engine::displayGroup g;
  g.targets = {{"国防军工", "国防军工", std::nullopt}};
  g.factors = {item("etf_share_composite", {})};
  c.groups = {g};
  resolveEtfShareMapsFromData(&c, root);
  // 国防军工 is not in the list but ends with 军工, so the suffix pass finds it.
  EXPECT_EQ(c.groups[0].factors[0].etf_share_map.at("国防军工"), Names{"军工"});
}

}  // namespace
}  // namespace lv::funddata
