/*
 * Runs the ETF close step on small quote folders and compares the written table with hand-worked
 * rows. Each test writes a list and quote files into a QuoteFolder, calls run, then reads the
 * output back as plain CSV or as an encrypted container.
 */
#include <gtest/gtest.h>

#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::CapturedProgress;
using testing::QuoteFolder;
using testing::weekdays;

// The end date passed here has no effect, since the ETF step ignores it. Reader and clock are
// declared before the generator, which keeps references to both.
Result<WrittenTable> run(const QuoteFolder& q) {
  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, 1, 23, clock);
  return gen.GenerateEtfCloseData("2024-06-28");
}

// 医药 and 银行 share the letter Y, so code 510002 comes before 512800. 其他 has no letter and sorts by
// its own text, after Z. The empty code and the ETF without a quote file give no row.
TEST(EtfClose, SortsByIndustryLetterAndKeepsTheFiveNewestDates) {
  QuoteFolder q("etf_sort");
  CapturedProgress progress;
  const auto d = weekdays("2024-06-03", 6);
  q.writeList("etf", {
                         {"512880", "证券ETF", "SH#512880.txt", "证券"},
                         {"512800", "银行ETF", "SH#512800.txt", "银行"},
                         {"159999", "其他ETF", "SZ#159999.txt", "其他"},
                         {"512980", "传媒ETF", "SH#512980.txt", "传媒"},
                         {"512000", "券商ETF", "SH#512000.txt", "证券"},
                         {"", "空代码", "SH#000000.txt", "证券"},
                         {"510001", "缺文件", "SH#510001.txt", "证券"},
                         {"510002", "名字,带逗号", "SH#510002.txt", "医药"},
                     });
  q.writeQuotes("etf", "SH#512880.txt",
                {{d[0], 1.0, 1e8}, {d[1], 1.1, 1e8}, {d[2], 1.2, 1e8}, {d[3], 1.3, 1e8}, {d[4], 1.4, 1e8},
                 {d[5], 1.5, 2.5e8}});
  // The zero close on d[3] leaves that cell blank, while 1.1 on d[0] is lost because d[0] is only
  // the sixth newest date.
  q.writeQuotes("etf", "SH#512800.txt",
                {{d[0], 1.1, 1e8}, {d[1], 1.2, 1e8}, {d[2], 1.3, 1e8}, {d[3], 0, 1e8}, {d[4], 1.5, 4e8}});
  // Its sole close is on d[0], outside the five columns, yet the row stays with its turnover and
  // five blanks.
  q.writeQuotes("etf", "SZ#159999.txt", {{d[0], 3, 6e8}});
  q.writeQuotes("etf", "SH#512980.txt", {{d[5], 0.8, 1e8}});
  q.writeQuotes("etf", "SH#512000.txt", {{d[1], 1.23456, 5e8}});
  q.writeQuotes("etf", "SH#510002.txt", {{d[4], 2.0, 3e8}});

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  const std::string expected = "industry_group,code,name,last_amount," + d[5] + "," + d[4] + "," + d[3] + "," +
                               d[2] + "," + d[1] +
                               "\n"
                               "传媒,512980,传媒ETF,1.0000,0.8000,,,,\n"
                               "医药,510002,\"名字,带逗号\",3.0000,,2.0000,,,\n"
                               "银行,512800,银行ETF,4.0000,,1.5000,,1.3000,1.2000\n"
                               "证券,512000,券商ETF,5.0000,,,,,1.2346\n"
                               "证券,512880,证券ETF,2.5000,1.5000,1.4000,1.3000,1.2000,1.1000\n"
                               "其他,159999,其他ETF,6.0000,,,,,\n";
  EXPECT_EQ(q.read("market_etf_close.csv"), expected);
  EXPECT_EQ(r->csv, expected);
}

TEST(EtfClose, ZeroClosesOnlyStillMakeAValidContainer) {
  QuoteFolder q("etf_zero");
  CapturedProgress progress;
  obf::EncryptOutputScope encrypted(true);
  q.writeList("etf", {{"512880", "证券ETF", "SH#512880.txt", "证券"}, {"512800", "银行ETF", "SH#512800.txt", "银行"}});
  // Turnover is taken before the close is checked, so the last bar still gives 2.0000 although no
  // date column exists.
  q.writeQuotes("etf", "SH#512880.txt", {{"2024-06-03", 0, 1e8}, {"2024-06-04", 0, 2e8}});
  q.writeQuotes("etf", "SH#512800.txt", {{"2024-06-04", 0, 3e8}});

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  const auto dir = q.out / "market" / "plain";
  EXPECT_FALSE(fileExists(dir / "market_etf_close.csv"));
  auto table = obf::SimpleDecryptDAT(dir / obf::ObfuscateDataFileName("market_etf_close.csv"));
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(table->sourceName, "market_etf_close");
  const CsvTable expected = {{"industry_group", "code", "name", "last_amount"},
                             {"银行", "512800", "银行ETF", "3.0000"},
                             {"证券", "512880", "证券ETF", "2.0000"}};
  EXPECT_EQ(table->records, expected);
}

// No list is written at all, which the step treats as a table without rows, not as an error.
TEST(EtfClose, EmptyListWritesTheHeaderOnly) {
  QuoteFolder q("etf_empty");
  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(q.read("market_etf_close.csv"), "industry_group,code,name,last_amount\n");
}

}  // namespace
}  // namespace lv::factor
