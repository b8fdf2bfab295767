/*
 * Checks the list reader from file bytes to finished records, and the name rules on their own. The
 * loader tests write a small list into a scratch folder, load it, and compare both the records and
 * the progress lines, since those lines show whether the GBK conversion ran. The last test calls
 * the name functions directly and needs no folder.
 */
#include "core/factor/stock_list.h"

#include <gtest/gtest.h>

#include "common/file.h"
#include "common/log.h"
#include "common/text.h"
#include "core/factor/sector_test_fixture.h"
#include "support/scratch_dir.h"

namespace lv::factor {
namespace {

// Gives each loader test its own folder and catches progress output in lines_ while the test runs.
class StockListTest : public ::testing::Test {
 protected:
  // The sink holds a pointer to this fixture, so TearDown must put the old one back before the
  // object goes away.
  void SetUp() override {
    old_ = setProgressSink([this](std::string_view line) { lines_.emplace_back(line); });
    fs::create_directories(root_ / "stock");
  }
  void TearDown() override { setProgressSink(old_); }

  // A failed ASSERT here leaves this helper but not the calling test, which would go on to load
  // whatever is on disk.
  void writeList(std::string_view bytes) { ASSERT_TRUE(writeFileAtomic(root_ / "stock" / "stocklist.csv", bytes)); }

  ScratchDir root_{"stock_list"};
  std::vector<std::string> lines_;
  ProgressSink old_;
};

// Each row has its own case: a complete record, a comment, a padded name with an unreadable and an
// empty capital, a record without its date, and an ST stock. Three of the five rows come out as
// records.
const std::string kHeaderList =
    "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n"
    "600000,浦发银行,全国性银行,293.52,293.52,19991110\n"
    "# 注释行,,,,,\n"
    "000001, 平安银行 ,全国性银行,abc,,19910403\n"
    "830799,艾融软件,软件服务,1.2,2.5\n"
    "600001,*ST退市,普钢,1,1,20000101\n";

// The same text is loaded in both encodings and must give equal records.
TEST_F(StockListTest, GbkWithoutMarkAndUtf8WithMarkGiveTheSameRecords) {
  auto gbk = utf8ToGbk(kHeaderList);
  ASSERT_TRUE(gbk);
  // Guards the test itself: if these bytes passed as UTF-8, the reader would skip the conversion
  // this half is about.
  ASSERT_FALSE(isValidUtf8(*gbk));
  writeList(*gbk);
  auto fromGbk = loadNewStockList(root_.string());
  ASSERT_TRUE(fromGbk) << fromGbk.error().message;
  EXPECT_EQ(lines_.front(), "[编码转换] stocklist.csv 从GBK转换为UTF-8");

  // Cleared so that the comparison below sees the second load alone; an exact match on one line
  // proves that no conversion was reported.
  lines_.clear();
  writeList(std::string(kUtf8Bom) + kHeaderList);
  auto fromUtf8 = loadNewStockList(root_.string());
  ASSERT_TRUE(fromUtf8) << fromUtf8.error().message;
  EXPECT_EQ(lines_, std::vector<std::string>{"[stocklist] 加载股票列表成功，共 3 只（已过滤ST股）"});

  // Stops the test here if a count is off, as the loop indexes both lists up to 2.
  ASSERT_EQ(fromGbk->size(), 3u);
  ASSERT_EQ(fromUtf8->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& a = (*fromGbk)[i];
    const auto& b = (*fromUtf8)[i];
    EXPECT_EQ(a.Scode, b.Scode);
    EXPECT_EQ(a.Sname, b.Sname);
    EXPECT_EQ(a.Business, b.Business);
    EXPECT_EQ(a.FloatCapital, b.FloatCapital);
    EXPECT_EQ(a.WholeCapital, b.WholeCapital);
    EXPECT_EQ(a.ListDate, b.ListDate);
    EXPECT_EQ(a.FileName, b.FileName);
  }
  const auto& s = *fromUtf8;
  // Equal lists could still be wrong in the same way, so the values are also checked against
  // literals.
  EXPECT_EQ(s[0].Scode, "600000");
  EXPECT_EQ(s[0].Sname, "浦发银行");
  EXPECT_EQ(s[0].Business, "全国性银行");
  EXPECT_DOUBLE_EQ(s[0].WholeCapital, 293.52);
  EXPECT_EQ(s[0].ListDate, "19991110");
  EXPECT_EQ(s[0].FileName, "SH#600000.txt");
  // Trimmed name; capitals that are not numbers or are empty read 0.
  EXPECT_EQ(s[1].Sname, "平安银行");
  EXPECT_EQ(s[1].FloatCapital, 0);
  EXPECT_EQ(s[1].WholeCapital, 0);
  // A record shorter than the header leaves the missing column empty.
  EXPECT_EQ(s[2].FileName, "BJ#830799.txt");
  // The record has five fields: the total at index 4 is still read, while the date at index 5 lies
  // past the end.
  EXPECT_DOUBLE_EQ(s[2].WholeCapital, 2.5);
  EXPECT_EQ(s[2].ListDate, "");
}

// EF BF BD is U+FFFD in UTF-8. The name must come back with these bytes unchanged.
TEST_F(StockListTest, ValidUtf8HoldingReplacementCharacterStaysUtf8) {
  writeList("代码,名称,细分行业\n600000,浦发\xEF\xBF\xBD银行,全国性银行\n");
  auto list = loadNewStockList(root_.string());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Sname, "浦发\xEF\xBF\xBD银行");
  EXPECT_EQ(lines_.size(), 1u);  // only the success line, no conversion
}

// The code heading stands at index 1 and 3, and the later one wins: 600111, not 111111. The padded
// heading and the padded, quoted capital show that both are trimmed.
TEST_F(StockListTest, HeaderColumnsByNameWithRepeatsTakingTheLast) {
  writeList(" 名称 ,代码,细分行业,代码,总股本(亿)\n甲,111111,煤炭开采,600111,\" 12.5 \"\n");
  auto list = loadNewStockList(root_.string());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Scode, "600111");
  EXPECT_EQ((*list)[0].Sname, "甲");
  EXPECT_DOUBLE_EQ((*list)[0].WholeCapital, 12.5);
}

// No heading here is a known column name, so the fixed positions apply. Of six rows, the one with
// three fields and the ST stock drop out; rows with four or five fields stay with capital 0, as
// does "n/a".
TEST_F(StockListTest, PositionalForm) {
  writeList(
      "code,name,x,industry,y,capital\n"
      "\"600000\",\"浦发银行\",a,\"全国性银行\",b,\"293.5\"\n"
      "000002,万科A,a,房地产开发\n"
      "300001,特锐德,a,电网设备,b\n"
      "000003,三字段,a\n"
      "000004,坏股本,a,普钢,b,n/a\n"
      "000005,ST股份,a,普钢,b,1\n");
  auto list = loadNewStockList(root_.string());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].Scode, "600000");
  EXPECT_EQ((*list)[0].Sname, "浦发银行");
  EXPECT_EQ((*list)[0].Business, "全国性银行");
  EXPECT_DOUBLE_EQ((*list)[0].WholeCapital, 293.5);
  EXPECT_EQ((*list)[1].Business, "房地产开发");
  EXPECT_EQ((*list)[1].WholeCapital, 0);
  EXPECT_EQ((*list)[2].Scode, "300001");
  EXPECT_EQ((*list)[2].WholeCapital, 0);
  EXPECT_EQ((*list)[3].Scode, "000004");
  EXPECT_EQ((*list)[3].WholeCapital, 0);
  for (const auto& s : *list) {
    EXPECT_EQ(s.FloatCapital, 0);
    EXPECT_EQ(s.ListDate, "");
  }
}

TEST_F(StockListTest, FileLocationAndFailures) {
  // Only <root>/stocklist.csv: used when stock/stocklist.csv is missing.
  ASSERT_TRUE(writeFileAtomic(root_ / "stocklist.csv", "代码,名称,细分行业\n600000,浦发银行,全国性银行\n"));
  auto list = loadNewStockList(root_.string());
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 1u);

  struct Case {
    const char* text;
    const char* message;
  };
  // In turn: a header alone stops at the first row count, a note plus a header at the second, and
  // an unclosed quote ends in the same message.
  const Case cases[] = {
      {"代码,名称,细分行业\n", "读取stocklist.csv失败或数据为空"},
      {"# 说明\n代码,名称,细分行业\n", "读取stocklist.csv失败或数据为空"},
      {"代码,名称\n\"60000,x\n", "读取stocklist.csv失败或数据为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeList(c.text);
    auto r = loadNewStockList(root_.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }

  // Neither location exists below this folder, and the message names the root that was passed in.
  auto none = loadNewStockList((root_ / "nowhere").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "stocklist.csv not found in " + (root_ / "nowhere").string());
}

TEST(StockNames, StFilterPrefixesAndSanitizing) {
  struct StCase {
    const char* name;
    bool st;
  };
  // "S佳通" has an S with no T right after it, so a lone S is not enough; the empty name never
  // enters the loop.
  const StCase st[] = {{"ST康美", true},  {"*ST大药", true}, {"  st abc ", true}, {"退市sT", true},
                       {"平安银行", false}, {"S佳通", false},  {"", false}};
  for (const auto& c : st) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSTStock(c.name), c.st);
  }

  struct FileCase {
    const char* code;
    const char* file;
  };
  // The empty code shows that nothing is rejected: it still yields a name, "SZ#.txt".
  const FileCase files[] = {{"600000", "SH#600000.txt"}, {"000001", "SZ#000001.txt"}, {"300750", "SZ#300750.txt"},
                            {"430047", "BJ#430047.txt"}, {"830799", "BJ#830799.txt"}, {"900901", "SZ#900901.txt"}, {"920001", "BJ#920001.txt"},
                            {"", "SZ#.txt"}};
  for (const auto& c : files) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(generateStockFilename(c.code), c.file);
  }

  // Ten characters are replaced, each by its own underscore; dots and Chinese text pass through
  // unchanged.
  EXPECT_EQ(sanitizeFileName("a b/c\\d:e*f?g\"h<i>j|k"), "a_b_c_d_e_f_g_h_i_j_k");
  EXPECT_EQ(sanitizeFileName("金融.."), "金融..");
}

}  // namespace
}  // namespace lv::factor
