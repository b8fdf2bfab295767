/*
 * Checks the day record codec against bytes written by hand, then against itself. The fixed bytes
 * catch a wrong field order or byte order, which a round trip alone would miss if encoder and
 * decoder erred alike. Appended records are read back by index, and the price scale of each kind
 * is matched with its decimals.
 */
#include "app/importer/day_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lv::importer {
namespace {

// One record written out by hand, field by field, least significant byte first.
const unsigned char kSampleBytes[kDayRecordSize] = {
    0xe9, 0xd6, 0x34, 0x01,  // date 20240105
    0xd2, 0x04, 0x00, 0x00,  // open 1234
    0x14, 0x05, 0x00, 0x00,  // high 1300
    0xb0, 0x04, 0x00, 0x00,  // low 1200
    0xe2, 0x04, 0x00, 0x00,  // close 1250
    0x3c, 0xb4, 0x96, 0x49,  // amount 1234567.5f
    0x8c, 0x81, 0x01, 0x00,  // volume 98700
    0xef, 0xbe, 0xad, 0xde,  // unused word
};

const DayRecord kSample{20240105, 1234, 1300, 1200, 1250, 1234567.5f, 98700, 0xDEADBEEF};

// The explicit length matters: built from the pointer alone, the string would end at the first
// zero byte, after 6 bytes.
std::string sampleBytes() { return std::string(reinterpret_cast<const char*>(kSampleBytes), kDayRecordSize); }

TEST(DayFormat, LayoutMatchesHandWrittenBytes) {
  auto enc = encodeDayRecord(kSample);
  EXPECT_EQ(std::string(enc.data(), enc.size()), sampleBytes());
  EXPECT_EQ(decodeDayRecord(sampleBytes()), kSample);
}

TEST(DayFormat, RoundTripKeepsEveryField) {
  const DayRecord cases[] = {
      {},
      {19901219, 9600, 9990, 9500, 9974, 494000.0f, 1260, 0},
      {-1, -2, -3, -4, -5, -0.0f, -6, 0xFFFFFFFF},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 1, 2, 3,
       std::numeric_limits<float>::max(), std::numeric_limits<std::int32_t>::max(), 7},
      {20261218, 1234, 1300, 1200, 0, 3.5e11f, 2000000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto enc = encodeDayRecord(c);
    DayRecord back = decodeDayRecord(std::string_view(enc.data(), enc.size()));
    EXPECT_EQ(back, c);
    // -0.0f == 0.0f holds for floats, so a lost sign needs its own check.
    EXPECT_EQ(std::signbit(back.amount), std::signbit(c.amount));
  }
}

TEST(DayFormat, AppendBuildsAFileReadByIndex) {
  std::string file;
  const DayRecord a{20240102, 1, 2, 3, 4, 5.0f, 6, 0};
  appendDayRecord(file, a);
  appendDayRecord(file, kSample);
  // Fatal on mismatch, since substr throws when its start lies past the end.
  ASSERT_EQ(file.size(), 2 * kDayRecordSize);
  EXPECT_EQ(file.substr(kDayRecordSize), sampleBytes());
  EXPECT_EQ(decodeDayRecordAt(file, 0), a);
  EXPECT_EQ(decodeDayRecordAt(file, 1), kSample);
}

TEST(DayFormat, EtfPricesCarryThreeDecimals) {
  struct Case {
    const char* kind;
    int scale;
    int decimals;
  };
  // Scale must be 10^decimals: a stored 1234 reads 12.34 at 100 and 1.234 at 1000.
  const Case cases[] = {{"index", 100, 2}, {"sector", 100, 2}, {"stock", 100, 2}, {"etf", 1000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(dayPriceScale(c.kind), c.scale);
    EXPECT_EQ(dayPriceDecimals(c.kind), c.decimals);
  }
}

}  // namespace
}  // namespace lv::importer
