#include "common/csv.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <string>
#include <vector>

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

// Lazy quotes read every fault of the strict reader as text, the way the
// pages' tables are read; what the strict reader accepts reads the same.
TEST(Csv, LazyQuotesReadStrayQuotesAsText) {
  const CsvReadOptions lazy{.variableFieldCount = true, .lazyQuotes = true};
  struct Case {
    const char* text;
    CsvTable want;
  };
  const Case cases[] = {
      {"a,b\n1,x\"y\n", {{"a", "b"}, {"1", "x\"y"}}},              // a quote inside an unquoted field
      {"a,b\n1,\"x\"y\"\n", {{"a", "b"}, {"1", "x\"y"}}},          // a lone quote inside a quoted one
      {"a,b\n1, \"q\"\n", {{"a", "b"}, {"1", " \"q\""}}},          // a leading blank: the field is unquoted
      {"d\n1\"2\n", {{"d"}, {"1\"2"}}},
      {"a,b\n\"1\"x,2\n3\"\n", {{"a", "b"}, {"1\"x,2\n3"}}},       // a quote not closing: still inside
      {"a,b\n\"say \"\"hi\"\"\",2\n", {{"a", "b"}, {"say \"hi\"", "2"}}},  // doubled quotes as ever
      {"a,b\n\"open,2\n3,4\n", {{"a", "b"}, {"open,2\n3,4\n"}}},     // never closed: runs to the end
      {"a\n\"x\"\"", {{"a"}, {"x\""}}},
      {"a,b,c\n1\n", {{"a", "b", "c"}, {"1"}}},                      // rows of any length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseCsv(c.text, lazy);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.want);
  }
  // Lazy quotes alone still want equal field counts.
  EXPECT_FALSE(parseCsv("a,b\n1\n", CsvReadOptions{.lazyQuotes = true}));
  const char* strict = "h1,h2\r\n1,\"a,b\"\r\n\"x\r\ny\",\" lead\"\n";
  EXPECT_EQ(*parseCsv(strict, lazy), *parseCsv(strict));
}

// One code point as UTF-8 (only what the cases below need: up to U+FFFF).
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(Csv, WriterQuotesOnlyWhatNeedsIt) {
  EXPECT_FALSE(csvFieldNeedsQuotes(""));
  EXPECT_FALSE(csvFieldNeedsQuotes("a b"));
  EXPECT_TRUE(csvFieldNeedsQuotes("a\""));
  EXPECT_TRUE(csvFieldNeedsQuotes("a,b"));

  // Every kind of leading blank a reader could trim away, and the code points
  // next to them, which are text.
  std::vector<char32_t> blanks = {' ', '\t', '\n', '\r', '\v', '\f', 0x85, 0xA0,
                                 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x2000; c <= 0x200A; ++c) blanks.push_back(c);
  const char32_t text[] = {'!', 0x84, 0x86, 0xA1, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,
                           0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF};
  for (char32_t c : blanks) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(csvFieldNeedsQuotes(utf8(c) + "a"));
    EXPECT_EQ(formatCsv({{utf8(c) + "a", "b"}}), "\"" + utf8(c) + "a\",b\n");
    if (c > 0x7F) {
      EXPECT_FALSE(csvFieldNeedsQuotes("a" + utf8(c)));  // only a leading one counts
    }
  }
  for (char32_t c : text) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(csvFieldNeedsQuotes(utf8(c) + "a"));
  }
}

// headerIfWriterForm must say yes exactly when the writer would give a text
// without quotes back unchanged: a container packs such a text without
// reading it.
TEST(Csv, WriterFormIsRecognisedExactly) {
  auto writerForm = [](std::string_view text) -> std::optional<CsvRecord> {
    auto parsed = parseCsv(text);
    if (!parsed || parsed->empty() || formatCsv(*parsed) != text) return std::nullopt;
    return parsed->front();
  };
  std::vector<std::string> texts = {
      "a,b\n1,2\n",      "a,b\n1,2",         "a,b\r\n1,2\r\n", "a,b\n\n1,2\n",   "\na,b\n",
      "a,b\n1,2,3\n",    "a,\n,\n",          "a\n\n",            "\"a\",b\n",      "\"a,1\",b\n",
      "a, b\n",          "a,\tb\n",          "a,\xC2\xA0" "b\n",    "a,\xC2\xA9" "b\n",   "a,\xE3\x80\x80" "b\n",
      "a,\xE3\x81\x82" "b\n", "a,\xE2\x80\x8B" "b\n", "a,\xE2\x80\x80" "b\n", "名,值\n甲,1.5\n", "a\n",
      "",                 "\n",               "a,b\n1,2\n3,4\n",   "a,b\n1\n",         "\xEF\xBB\xBF" "a,b\n1,2\n",
  };
  std::mt19937 rng(3);
  const std::vector<std::string> pieces = {"a", "1", ",", ",", "\n", "\n", " ", "\"", "\r", "\xC2\xA0", "\xE4\xB8\x80", ""};
  // Tables long enough to be read 16 bytes at a time, most in the writer's
  // form and some with one piece put in at random.
  const std::vector<std::string> cells = {"a", "12.5", "", "名称", "x y", "\xC2\xA0z", "\xE2\x80\x80w", " q", "20240105"};
  for (int i = 0; i < 3000; ++i) {
    const std::size_t fields = 1 + rng() % 6, rows = 1 + rng() % 12;
    std::string t;
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t f = 0; f < fields; ++f) {
        if (f) t += ',';
        const std::string& c = cells[rng() % cells.size()];
        t += (c[0] == ' ' || c[0] == '\xC2' || c[0] == '\xE2') && rng() % 4 ? "b" : c;
      }
      t += '\n';
    }
    if (rng() % 3 == 0) t.insert(rng() % t.size(), pieces[rng() % pieces.size()]);
    texts.push_back(t);
  }
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) t += pieces[rng() % pieces.size()];
    if (rng() % 2) t += '\n';
    texts.push_back(t);
  }
  int recognised = 0;
  for (const auto& t : texts) {
    const auto want = t.find('"') == std::string::npos ? writerForm(t) : std::nullopt;
    ASSERT_EQ(headerIfWriterForm(t), want) << "text: [" << t << "]";
    recognised += want.has_value();
  }
  EXPECT_GT(recognised, 1000) << "the random texts should hit both answers often";
}

}  // namespace lv
