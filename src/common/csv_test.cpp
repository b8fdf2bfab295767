#include "common/csv.h"

#include <gtest/gtest.h>

namespace lv {

TEST(Csv, RoundTripsFieldsThatNeedQuotes) {
  CsvTable table = {{"a", "b,c", "say \"hi\"", "cr\rx", "lf\nx", " lead", "\tlead", ""},
                    {"中文", "x", "y", "z", "w", "v", "u", "t"}};
  std::string text = formatCsv(table);
  EXPECT_EQ(text,
            "a,\"b,c\",\"say \"\"hi\"\"\",\"cr\rx\",\"lf\nx\",\" lead\",\"\tlead\",\n"
            "中文,x,y,z,w,v,u,t\n");
  auto back = parseCsv(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, table);
}

TEST(Csv, ReaderAcceptsCrlfAndSkipsBlankLines) {
  auto t = parseCsv("h1,h2\r\n\r\n1,2\r\n\n\"x\r\ny\",3\r\n");
  ASSERT_TRUE(t) << t.error().message;
  ASSERT_EQ(t->size(), 3u);
  EXPECT_EQ((*t)[2][0], "x\ny");
  auto noFinal = parseCsv("a,b\n1,2");
  ASSERT_TRUE(noFinal);
  EXPECT_EQ(noFinal->back(), (CsvRecord{"1", "2"}));
  EXPECT_TRUE(parseCsv("")->empty());
}

TEST(Csv, EachReaderErrorNamesItsLine) {
  struct Case {
    const char* text;
    const char* wantInMessage;
  };
  const Case cases[] = {
      {"a,b\n1,x\"y\n", "第2行第4列"},         // bare quote in an unquoted field
      {"a,b\n\"1\"x,2\n", "第2行第4列"},       // text after a closing quote
      {"a,b\n\"open,2\n", "第2行"},            // quote never closed
      {"a,b\n1,2\n3\n", "第3行: 字段数量错误"},  // ragged record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseCsv(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.wantInMessage), std::string::npos) << r.error().message;
  }
}

TEST(Csv, VariableFieldCountModeKeepsRaggedRecords) {
  auto t = parseCsv("a,b,c\n1\n1,2,3,4\n", CsvReadOptions{.variableFieldCount = true});
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[1].size(), 1u);
  EXPECT_EQ((*t)[2].size(), 4u);
}

TEST(Csv, WriterQuotesOnlyWhatNeedsIt) {
  EXPECT_FALSE(csvFieldNeedsQuotes(""));
  EXPECT_FALSE(csvFieldNeedsQuotes("a b"));
  EXPECT_TRUE(csvFieldNeedsQuotes(" a"));
  EXPECT_TRUE(csvFieldNeedsQuotes("\xE3\x80\x80" "a"));  // ideographic space
  EXPECT_TRUE(csvFieldNeedsQuotes("a\""));
}

}  // namespace lv
