/*
 * Packs a day record into 32 bytes and unpacks it, field by field at fixed offsets. Every value
 * passes through putU32 or getU32, which alone decide the byte order; signed numbers and the float
 * travel as their 32-bit patterns. Encoder and decoder must use the same offset for a field, or a
 * round trip changes it.
 */
#include "app/importer/day_format.h"

#include <bit>
#include <cassert>

namespace lv::importer {

namespace {

void putU32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>((v >> 24) & 0xFF);
}

std::uint32_t getU32(const char* p) {
  // Plain char may be signed: 0xF0 would widen to 0xFFFFFFF0 and its ones would swamp the higher
  // bytes in the OR.
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void putI32(char* p, std::int32_t v) { putU32(p, static_cast<std::uint32_t>(v)); }
std::int32_t getI32(const char* p) { return static_cast<std::int32_t>(getU32(p)); }

void encodeInto(char* p, const DayRecord& r) {
  putI32(p + kDayDateOffset, r.date);
  putI32(p + kDayOpenOffset, r.open);
  putI32(p + kDayHighOffset, r.high);
  putI32(p + kDayLowOffset, r.low);
  putI32(p + kDayCloseOffset, r.close);
  putU32(p + kDayAmountOffset, std::bit_cast<std::uint32_t>(r.amount));
  putI32(p + kDayVolumeOffset, r.volume);
  putU32(p + kDayUnusedOffset, r.unused);
}

}  // namespace

// Any kind but "etf", even an unknown one, gets hundredths: 1234 means 12.34, but 1.234 for an
// ETF.
int dayPriceScale(std::string_view kind) { return kind == "etf" ? kDayEtfPriceScale : kDayPriceScale; }

int dayPriceDecimals(std::string_view kind) { return kind == "etf" ? kDayEtfPriceDecimals : kDayPriceDecimals; }

DayRecordBytes encodeDayRecord(const DayRecord& r) {
  DayRecordBytes out{};
  encodeInto(out.data(), r);
  return out;
}

void appendDayRecord(std::string& out, const DayRecord& r) {
  std::size_t at = out.size();
  out.resize(at + kDayRecordSize);
  encodeInto(out.data() + at, r);
}

DayRecord decodeDayRecord(std::string_view bytes) {
  // With NDEBUG this check is gone, so the length remains the caller's duty.
  assert(bytes.size() >= kDayRecordSize);
  const char* p = bytes.data();
  DayRecord r;
  r.date = getI32(p + kDayDateOffset);
  r.open = getI32(p + kDayOpenOffset);
  r.high = getI32(p + kDayHighOffset);
  r.low = getI32(p + kDayLowOffset);
  r.close = getI32(p + kDayCloseOffset);
  r.amount = std::bit_cast<float>(getU32(p + kDayAmountOffset));
  r.volume = getI32(p + kDayVolumeOffset);
  r.unused = getU32(p + kDayUnusedOffset);
  return r;
}

}  // namespace lv::importer
