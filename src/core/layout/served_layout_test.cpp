#include "core/layout/served_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/dataobfuscator/rfx1.h"

namespace lv::layout {
namespace {

// The folders are spelled out here on purpose: the pages, the tool and data
// roots written by earlier versions all depend on these exact names.
TEST(ServedLayout, ADataRootHoldsTheQuoteRootTheOutputRootAndTheConfigFolderBesideIt) {
  EXPECT_EQ(quoteRootOf("/data"), fs::path("/data/hqdata"));
  EXPECT_EQ(outputRootOf("/data"), fs::path("/data/source"));
  // However the data root is spelled, its config folder is the one beside
  // its output root.
  const fs::path roots[] = {"/data", "/data/", "rel/root", ".", ""};
  for (const fs::path& root : roots) {
    SCOPED_TRACE(root);
    EXPECT_EQ(outputRootOf(root), root / "source");
    EXPECT_EQ(quoteRootOf(root), root / "hqdata");
    EXPECT_EQ(configDirFor(outputRootOf(root)), root / "config");
  }
  // A quote root given with or without a final separator lies in the same
  // data root.
  struct Case {
    const char* quoteRoot;
    const char* dataRoot;
  };
  const Case quoteRoots[] = {
      {"/data/hqdata", "/data"}, {"/data/hqdata/", "/data"}, {"/data/hqdata//", "/data"},
      {"rel/hqdata", "rel"},     {"rel/hqdata/", "rel"},     {"hqdata/", ""},
      {"hqdata", ""},            {"", ""},
  };
  for (const Case& c : quoteRoots) {
    SCOPED_TRACE(c.quoteRoot);
    EXPECT_EQ(dataRootOfQuoteRoot(c.quoteRoot), fs::path(c.dataRoot));
  }
  EXPECT_EQ(dataRootOfQuoteRoot(quoteRootOf("/data")), fs::path("/data"));
  EXPECT_EQ(poolHomeFolder("/data/hqdata"), fs::path("/data/hqdata/sector/pool"));
  EXPECT_EQ(kDisplayConfigFile, "factor_display_config.json.dat");
  EXPECT_EQ(kPlainDisplayConfigFile, "factor_display_config.json");
  EXPECT_EQ(kPoolListFile, "sector_pool_list.json.dat");
}

TEST(ServedLayout, KindFoldersLieBelowTheOutputRootUnderTheKindsNames) {
  struct Case {
    Kind kind;
    const char* name;
  };
  const Case cases[] = {{Kind::index, "index"}, {Kind::sector, "sector"}, {Kind::market, "market"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kindName(c.kind), c.name);
    EXPECT_EQ(kindNamed(c.name), c.kind);
    const KindFolders f = kindFolders("/data/source", c.kind);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.folder, fs::path("/data/source") / c.name);
    EXPECT_EQ(f.plain, fs::path("/data/source") / c.name / "plain");
    EXPECT_EQ(f.served, fs::path("/data/source") / c.name / "encrypted");
    EXPECT_EQ(f.staging, fs::path("/data/source") / c.name / "encrypted.new");
    EXPECT_EQ(f.old, fs::path("/data/source") / c.name / "encrypted.old");
    EXPECT_EQ(kindFolders(fs::path(), c.kind).served, fs::path(c.name) / "encrypted");
  }
  EXPECT_EQ(kindNamed("stock"), std::nullopt);
  EXPECT_EQ(kindNamed("Index"), std::nullopt);
  // Published, and searched for the latest date, in this order.
  EXPECT_EQ(std::vector<Kind>(std::begin(kKinds), std::end(kKinds)),
            (std::vector<Kind>{Kind::index, Kind::sector, Kind::market}));

  EXPECT_EQ(poolMirrorFolder("/data/source"), fs::path("/data/source/sector/pool"));
  EXPECT_EQ(displayCopyFolder("/data/source"), fs::path("/data/source/factor_config"));
  EXPECT_EQ(configDirFor("/data/source"), fs::path("/data/config"));
  EXPECT_EQ(configDirFor("/data/source/"), fs::path("/data/config"));
}

TEST(ServedLayout, ATablesTwinIsInItsKindsServedFolderUnderTheHashOfItsNameAsSpelled) {
  const std::string sep(1, fs::path::preferred_separator);
  struct Case {
    std::string rel;
    fs::path twin;
  };
  const Case cases[] = {
      // The hash of the name as given, not of its lower-cased form.
      {"market" + sep + "plain" + sep + "market_capital_flow.csv", fs::path("market/encrypted/ff7fd252f5765cec.dat")},
      {"sector" + sep + "plain" + sep + "Pool_3_data1.csv",
       fs::path("sector/encrypted") / obf::ObfuscateDataFileName("Pool_3_data1.csv")},
      // A fund-data table's container lies beside it.
      {".." + sep + "hqdata" + sep + "funddata" + sep + "margin_market.csv",
       fs::path("../hqdata/funddata") / obf::ObfuscateDataFileName("margin_market.csv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(twinRelOf(c.rel), c.twin);
  }
  EXPECT_EQ(plainTableRel(Kind::sector, "Pool_3_data1.csv"), "sector" + sep + "plain" + sep + "Pool_3_data1.csv");
  EXPECT_EQ(quoteTableRel("funddata", "margin_market.csv"),
            ".." + sep + "hqdata" + sep + "funddata" + sep + "margin_market.csv");
  EXPECT_EQ(twinRelOf(quoteTableRel("funddata", "margin_market.csv")),
            fs::path("../hqdata/funddata") / obf::ObfuscateDataFileName("margin_market.csv"));
  EXPECT_EQ(twinRelOf(plainTableRel(Kind::index, "wave_band_000001.csv")),
            fs::path("index/encrypted") / obf::ObfuscateDataFileName("wave_band_000001.csv"));
}

}  // namespace
}  // namespace lv::layout
