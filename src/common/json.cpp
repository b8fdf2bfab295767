/*
 * Turns JSON values into text and text into values, reporting refused values and malformed text as
 * error results. The encoders go through encode(), which hands one growing string to the recursive
 * write(); strings and floating-point numbers are appended by the two helpers at the top, which
 * also work alone. The parsers go through parseRaw(), which feeds the text to a depth-counting
 * builder and turns library exceptions into errors. No state is shared between calls.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>

#include "common/number.h"
#include "common/strings.h"

namespace lv {

// x must be finite; write() checks that before it calls. Magnitudes from 1e-6 up to just below
// 1e21 print in plain decimal, other nonzero ones with an exponent.
void appendJsonNumber(std::string& out, double x) {
  double a = std::fabs(x);
  // Zero is tested apart because it is below 1e-6 and would otherwise come out as "0e+00".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, p);
    // to_chars already writes at least two exponent digits; a leading zero
    // in a negative exponent is dropped ("1e-07" becomes "1e-7").
    auto e = s.find('e');
    // A length of 4 from the 'e' means exactly two exponent digits: in "1e-07" the 'e' is at 1 and
    // the size is 5, so the '0' at 3 goes. "1e-10" has no leading zero and "1e-100" is longer, so
    // both stay.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 1] == '-' && s[e + 2] == '0' && s.size() - e == 4)
      s.erase(e + 2, 1);
    out += s;
    return;
  }
  appendShortest(out, x);
}

std::string jsonNumber(double x) {
  std::string out;
  appendJsonNumber(out, x);
  return out;
}

void appendJsonString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  out.reserve(out.size() + s.size() + 2);
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy a run of bytes that need nothing done in one go; replies are mostly
    // digits, commas and Chinese text.
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&' || b >= 0x80) break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte: copy valid sequences, replace broken ones with U+FFFD.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A length of 0 marks a byte that cannot start a sequence. The bound check keeps the loop
    // below from reading past the end when the text stops mid-character.
    bool valid = len != 0 && i + len <= s.size();
    // The lead byte gives the top bits and each further byte six more: E2 80 A8 goes 0x2, 0x80,
    // 0x2028.
    std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Well-formed bits can still be illegal: a code point written longer than needed (C0 80 for
    // 0), a surrogate half, or a value past the Unicode range.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                  cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out += "\\ufffd";
      // Only one byte is passed over, so whatever follows a broken lead byte is examined afresh
      // and a quote there still gets escaped. A cut-off E2 80 yields two replacement marks.
      ++i;
      continue;
    }
    if (cp == 0x2028) out += "\\u2028";
    else if (cp == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, len));
    i += len;
  }
  out += '"';
}

namespace {

// Appends v and everything in it, one call per nesting level. A null indent means compact text.
// After a failure out holds partial text, which encode() drops.
template <class J>
Status write(std::string& out, const J& v, const std::string* indent, int depth) {
  auto newline = [&](int d) {
    if (!indent) return;
    out += '\n';
    for (int i = 0; i < d; ++i) out += *indent;
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; return ok();
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return ok();
    // Integers skip the double path, so 64-bit values keep all their digits.
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); return ok();
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); return ok();
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) return fail("JSON编码失败: 不支持的数值 " + formatGeneral(d));
      appendJsonNumber(out, d);
      return ok();
    }
    case nlohmann::json::value_t::string: appendJsonString(out, v.template get_ref<const std::string&>()); return ok();
    case nlohmann::json::value_t::binary: return fail("JSON编码失败: 不支持二进制值");
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        LV_RETURN_IF_ERROR(write(out, e, indent, depth + 1));
      }
      // An empty array takes no line break and stays "[]" even when indented.
      if (!first) newline(depth);
      out += ']';
      return ok();
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        appendJsonString(out, it.key());
        out += indent ? ": " : ":";
        LV_RETURN_IF_ERROR(write(out, it.value(), indent, depth + 1));
      }
      if (!first) newline(depth);
      out += '}';
      return ok();
    }
  }
  return ok();
}

template <class J>
Result<std::string> encode(const J& v, const std::string* indent) {
  std::string out;
  LV_RETURN_IF_ERROR(write(out, v, indent, 0));
  return out;
}

// The DOM builder with a bound on nesting. Parsing itself keeps its own
// stack, but every walk of the result (dump, copy, our writer) recurses, so
// a reply of a few hundred thousand brackets would overflow the thread's
// stack long after it was read.
template <class J>
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  // With true the base throws on malformed text, which parseRaw() catches.
  explicit DepthLimitedSax(J& root) : Base(root, true) {}

  // The count is checked before the base builds anything; returning false makes sax_parse stop.
  // Arrays and objects share the one count.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    tooDeep_ = true;
    return false;
  }
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};

template <class J>
Result<J> parseRaw(std::string_view text) {
  J out;
  try {
    DepthLimitedSax<J> sax(out);
    const bool done = J::sax_parse(text.begin(), text.end(), &sax);
    // A refusal for depth also leaves done false, so it has to be tested first to get its own
    // message.
    if (sax.tooDeep()) return fail(strprintf("嵌套超过 %zu 层", kMaxJsonDepth));
    if (!done) return fail("解析中断");
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return out;
}

template <class J>
Result<J> parse(std::string_view text) {
  auto got = parseRaw<J>(text);
  if (!got) return std::unexpected(wrap("JSON解析失败", got.error()));
  return got;
}

}  // namespace

Result<std::string> encodeJson(const json& value) { return encode(value, nullptr); }
Result<std::string> encodeJson(const ordered_json& value) { return encode(value, nullptr); }
Result<std::string> encodeJsonIndented(const json& value, const std::string& indent) { return encode(value, &indent); }
Result<std::string> encodeJsonIndented(const ordered_json& value, const std::string& indent) {
  return encode(value, &indent);
}
Result<std::string> encodeReply(const json& value) {
  auto s = encode(value, nullptr);
  // An error passes through untouched; there is no text to end.
  if (s) *s += '\n';
  return s;
}
Result<std::string> encodeReply(const ordered_json& value) {
  auto s = encode(value, nullptr);
  if (s) *s += '\n';
  return s;
}

Result<json> parseJson(std::string_view text) { return parse<json>(text); }
Result<json> parseJsonPlain(std::string_view text) { return parseRaw<json>(text); }
Result<ordered_json> parseOrderedJson(std::string_view text) { return parse<ordered_json>(text); }

}  // namespace lv
