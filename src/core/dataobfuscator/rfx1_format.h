// Layout of the RFX1 container, shared by the writer and every reader.
//
//   offset 0      4 bytes  magic "RFX1", stored plain
//   offset 4      the body, enciphered: the byte at file offset k (k >= 4) is
//                 stored as plain XOR kContainerKey[(k - 4) % 16]
//
// Table form body:
//   2 bytes  N, length of the source name, big-endian
//   N bytes  source name, UTF-8, no terminator
//   2 bytes  M, number of column names, big-endian
//   M times  1 length byte L, then L bytes of the column name
//   rest     the table as CSV text, header record first
//
// Text form body: the text itself (JSON or INI).
//
// The container carries no checksum: a damaged file shows up only as a
// decoding error or as a table that does not parse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/build_config.h"

namespace lv::obf::rfx1 {

inline constexpr std::string_view kMagic = "RFX1";
inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::size_t kNameLengthSize = 2;         // big-endian
inline constexpr std::size_t kColumnCountSize = 2;        // big-endian
inline constexpr std::size_t kColumnNameLengthSize = 1;

// What the length fields can hold.
inline constexpr std::size_t kMaxSourceName = 0xFFFF;
inline constexpr std::size_t kMaxColumns = 0xFFFF;
inline constexpr std::size_t kMaxColumnName = 0xFF;

inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kPoolChecksumKeySize = 29;

namespace detail {

consteval int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded while compiling: a build setting of the wrong length or with a
// non-hex digit stops the build here instead of producing unreadable files.
template <std::size_t N>
consteval std::array<std::uint8_t, N> decodeKeyHex(std::string_view hex) {
  if (hex.size() != 2 * N) throw "key setting has the wrong number of hex digits";
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hexNibble(hex[2 * i]);
    int lo = hexNibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw "key setting holds a character that is not a hex digit";
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace detail

// The two keys come from the build settings LV_RFX1_KEY_HEX and
// LV_POOL_HMAC_KEY_HEX. Neither is a secret: the container only keeps casual
// eyes off the tables, and the checksum key only lets the program notice a
// pool file edited behind its back. Every writer and reader must take them
// from here so that they can never drift apart.
inline constexpr std::array<std::uint8_t, kKeySize> kContainerKey = detail::decodeKeyHex<kKeySize>(LV_RFX1_KEY_HEX);
inline constexpr std::array<std::uint8_t, kPoolChecksumKeySize> kPoolChecksumKey =
    detail::decodeKeyHex<kPoolChecksumKeySize>(LV_POOL_HMAC_KEY_HEX);

// Enciphers or deciphers (the same operation) `n` bytes in place that lie in
// the file from offset `fileOffset` on. The key index counts from the end of
// the magic, so a reader that works in pieces passes each piece's offset;
// `fileOffset` is never below kMagicSize, since the magic is stored plain.
inline void applyCipher(char* data, std::size_t n, std::size_t fileOffset) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t k = fileOffset + i - kMagicSize;
    data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ kContainerKey[k % kKeySize]);
  }
}

inline std::uint16_t readBigEndian16(const char* p) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) | static_cast<std::uint8_t>(p[1]));
}

}  // namespace lv::obf::rfx1
