/*
 * Round-trips the index and ETF lists through their CSV writers and readers, then feeds the
 * readers hand-written text to pin how they treat odd rows and absent files. The readers take only
 * the scratch root and find the list beneath it themselves.
 */
#include "core/data/list_format.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::data {
namespace {

class ListFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test starts without its
    // folders.
    ASSERT_TRUE(makeDirs(root_ / "index"));
    ASSERT_TRUE(makeDirs(root_ / "etf"));
  }
  // A failed assertion leaves only this helper; the calling test carries on.
  void put(std::string_view file, std::string_view text) { ASSERT_TRUE(writeFileAtomic(root_ / file, text)); }

  ScratchDir root_{"lv_list_format"};
};

TEST_F(ListFormatTest, WrittenListsReadBackRowForRow) {
  ASSERT_TRUE(writeListCsv(root_ / "index" / "indexlist.csv",
                           {{"000001", "上证指数", "SH#000001.txt"}, {"399006", "创业板指", "SZ#399006.txt"}}));
  ASSERT_TRUE(writeListCsv4(root_ / "etf" / "etflist.csv", {{"510300", "沪深300ETF", "SH#510300.txt", "宽基"}}));
  // Pins the bytes too, which reading back alone would not: bare header, quoted fields, a line
  // feed after the last row.
  EXPECT_EQ(*readFile(root_ / "index" / "indexlist.csv"),
            "icode,iname,filename\n\"000001\",\"上证指数\",\"SH#000001.txt\"\n\"399006\",\"创业板指\",\"SZ#399006.txt\"\n");

  auto index = ReadIndexList(root_);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 2u);
  EXPECT_EQ((*index)[1].Code, "399006");
  EXPECT_EQ((*index)[1].Name, "创业板指");
  EXPECT_EQ((*index)[1].Filename, "SZ#399006.txt");
  auto etf = ReadEtfList(root_);
  ASSERT_TRUE(etf);
  ASSERT_EQ(etf->size(), 1u);
  EXPECT_EQ((*etf)[0].Industry, "宽基");
}

TEST_F(ListFormatTest, ShortRowsAndStrayQuotesAndListsWithoutRows) {
  // Rows of two fields drop out; quote characters left around a field go.
  put("index/indexlist.csv", "icode,iname,filename,x\n000001,\"\"\"上证\"\"\",SH#000001.txt,\n");
  auto index = ReadIndexList(root_);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 1u);
  // The CSV quoting accounts for the outer quotes and the doubling; the literal pair still around
  // the name is stripped too.
  EXPECT_EQ((*index)[0].Name, "上证");

  // An ETF row of three fields has no industry.
  put("etf/etflist.csv", "a,b,c\n159915,创业板ETF,SZ#159915.txt\n");
  auto etf = ReadEtfList(root_);
  ASSERT_TRUE(etf);
  ASSERT_EQ(etf->size(), 1u);
  EXPECT_EQ((*etf)[0].Industry, "");

  // In turn: empty file, header alone, a two-field row, and an unclosed quote that keeps its
  // commas from making three fields. All succeed with zero rows, unlike a missing file.
  for (const char* text : {"", "icode,iname,filename\n", "a,b,c\n1,2\n", "a,b,c\n\"1,2,3\n"}) {
    SCOPED_TRACE(text);
    put("index/indexlist.csv", text);
    auto rows = ReadIndexList(root_);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
  }
}

TEST_F(ListFormatTest, AMissingListIsAnError) {
  // SetUp writes no lists, so the first read lacks its file and the second even its root.
  EXPECT_FALSE(ReadSectorList(root_));
  EXPECT_FALSE(ReadIndexList(root_ / "nowhere"));
}

}  // namespace
}  // namespace lv::data
