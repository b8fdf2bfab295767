// The terminal's day-file record, shared by the day-file importer and the
// synthetic market tool. A day file (`<vipdoc>/<mkt>/lday/<mkt><code>.day`)
// is a bare run of these records in ascending date order, with no header.
//
// Every field is little-endian whatever the host is; the codec assembles the
// bytes itself rather than copying a struct, so padding and byte order never
// leak into the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lv::importer {

inline constexpr std::size_t kDayRecordSize = 32;

// Byte offsets of the fields inside one record.
inline constexpr std::size_t kDayDateOffset = 0;     // int32, YYYYMMDD as a number
inline constexpr std::size_t kDayOpenOffset = 4;     // int32, price × scale
inline constexpr std::size_t kDayHighOffset = 8;     // int32
inline constexpr std::size_t kDayLowOffset = 12;     // int32
inline constexpr std::size_t kDayCloseOffset = 16;   // int32
inline constexpr std::size_t kDayAmountOffset = 20;  // float32, amount in yuan
inline constexpr std::size_t kDayVolumeOffset = 24;  // int32
inline constexpr std::size_t kDayUnusedOffset = 28;  // 4 bytes the terminal fills, never read

// Prices are stored as integers: hundredths for indexes, sectors and stocks,
// thousandths for ETFs, whose prices carry three decimals.
inline constexpr int kDayPriceScale = 100;
inline constexpr int kDayPriceDecimals = 2;
inline constexpr int kDayEtfPriceScale = 1000;
inline constexpr int kDayEtfPriceDecimals = 3;

// Scale and decimals of the prices of a quote kind ("index", "sector",
// "stock", "etf").
int dayPriceScale(std::string_view kind);
int dayPriceDecimals(std::string_view kind);

struct DayRecord {
  std::int32_t date = 0;  // YYYYMMDD, e.g. 20240105
  std::int32_t open = 0;
  std::int32_t high = 0;
  std::int32_t low = 0;
  std::int32_t close = 0;
  float amount = 0;  // yuan
  std::int32_t volume = 0;
  std::uint32_t unused = 0;  // carried through so a decode/encode round trip keeps the bytes
  bool operator==(const DayRecord&) const = default;
};

using DayRecordBytes = std::array<char, kDayRecordSize>;

DayRecordBytes encodeDayRecord(const DayRecord& r);
// Appends the 32 bytes of `r` to `out`; the writer builds a whole file this way.
void appendDayRecord(std::string& out, const DayRecord& r);
// Decodes the first kDayRecordSize bytes of `bytes`; the caller checks that
// there are that many (a file's length must be a multiple of the size).
DayRecord decodeDayRecord(std::string_view bytes);
// Record `index` of a whole day file held in memory.
inline DayRecord decodeDayRecordAt(std::string_view file, std::size_t index) {
  return decodeDayRecord(file.substr(index * kDayRecordSize, kDayRecordSize));
}

}  // namespace lv::importer
