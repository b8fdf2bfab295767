/*
 * Validates UTF-8 by decoding each sequence, strips a leading byte-order mark, and converts
 * between encodings through iconv. Both public conversions share convert(), which opens a
 * descriptor for each call, grows its output as needed and closes the descriptor on success and
 * failure alike.
 */
#include "common/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace lv {

// The lead byte gives the sequence length and the top bits, and each continuation byte adds six
// more: E4 B8 AD goes 0x4, 0x138, 0x4E2D. An empty text is valid.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view stripBom(std::string_view s) {
  if (s.starts_with(kUtf8Bom)) s.remove_prefix(kUtf8Bom.size());
  return s;
}

static Result<std::string> convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail(std::string("无法打开编码转换 ") + from + " → " + to);
  std::string out;
  // The extra 16 bytes keep the buffer non-empty for empty input, so doubling it can make room.
  out.resize(in.size() * 2 + 16);
  char* inp = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  std::size_t done = 0;
  for (;;) {
    char* outp = out.data() + done;
    std::size_t outLeft = out.size() - done;
    std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Recorded before the result is tested, because a call that ends in E2BIG has already written
    // output and advanced inp. The next round resumes there, taking outp afresh since resize may
    // move the buffer.
    done = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    iconv_close(cd);
    // inLeft still counts the bytes not consumed, so the reported position is the byte offset in
    // the input where conversion stopped.
    return fail(std::string("文本编码转换失败（") + from + " → " + to + "），位置 " +
                std::to_string(in.size() - inLeft));
  }
  iconv_close(cd);
  out.resize(done);
  return out;
}

Result<std::string> gbkToUtf8(std::string_view gbk) { return convert(gbk, "UTF-8", "GB18030"); }
Result<std::string> utf8ToGbk(std::string_view utf8) { return convert(utf8, "GBK", "UTF-8"); }

}  // namespace lv
