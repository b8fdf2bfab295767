#include "common/csv.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/strings.h"

namespace lv {

namespace {

class Parser {
 public:
  Parser(std::string_view text, CsvReadOptions options) : text_(text), options_(options) {}

  Result<CsvTable> run() {
    CsvTable table;
    std::size_t expected = 0;
    while (pos_ < text_.size()) {
      // Blank lines between records are skipped, as are bare CRLFs.
      if (text_[pos_] == '\n') {
        ++pos_;
        ++line_;
        continue;
      }
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        pos_ += 2;
        ++line_;
        continue;
      }
      int recordLine = line_;
      CsvRecord record;
      // Records are mostly as long as the one before.
      if (!table.empty()) record.reserve(table.back().size());
      LV_RETURN_IF_ERROR(readRecord(record));
      if (!options_.variableFieldCount) {
        if (table.empty()) {
          expected = record.size();
        } else if (record.size() != expected) {
          return fail(strprintf("第%d行: 字段数量错误（应为%zu个，实为%zu个）", recordLine, expected, record.size()));
        }
      }
      table.push_back(std::move(record));
    }
    return table;
  }

 private:
  // Consumes one line end at pos_ if there is one; true when the record ends.
  bool atRecordEnd() const {
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == '\n') return true;
    return text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
  }
  void skipRecordEnd() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      ++line_;
    }
  }

  Status readRecord(CsvRecord& record) {
    lineStart_ = pos_;
    for (;;) {
      std::string field;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        LV_RETURN_IF_ERROR(readQuoted(field));
      } else {
        // The field runs to a comma or the record's end; a carriage return
        // not followed by a line feed is part of it.
        const std::size_t start = pos_;
        for (;;) {
          pos_ = std::min(text_.find_first_of(",\"\r\n", pos_), text_.size());
          if (pos_ == text_.size() || text_[pos_] == ',' || atRecordEnd()) break;
          if (text_[pos_] == '"' && !options_.lazyQuotes)
            return fail(strprintf("第%d行第%zu列: 未加引号的字段中出现引号", line_, pos_ - lineStart_ + 1));
          ++pos_;  // a lone carriage return, or a quote read as text
        }
        field.assign(text_.substr(start, pos_ - start));
      }
      record.push_back(std::move(field));
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      skipRecordEnd();
      return ok();
    }
  }

  Status readQuoted(std::string& field) {
    int startLine = line_;
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) {
        if (options_.lazyQuotes) return ok();
        return fail(strprintf("第%d行: 引号字段没有结束引号", startLine));
      }
      char c = text_[pos_];
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (pos_ < text_.size() && text_[pos_] != ',' && !atRecordEnd()) {
          if (!options_.lazyQuotes)
            return fail(strprintf("第%d行第%zu列: 引号字段的结束引号后还有内容", line_, pos_ - lineStart_ + 1));
          field += '"';  // a lone quote inside the field
          continue;
        }
        return ok();
      }
      if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        field += '\n';
        pos_ += 2;
        ++line_;
        lineStart_ = pos_;
        continue;
      }
      if (c == '\n') {
        ++line_;
        lineStart_ = pos_ + 1;
      }
      field += c;
      ++pos_;
    }
  }

  std::string_view text_;
  CsvReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

// Leading white space that a reader could trim away, so the field is quoted.
bool beginsWithSpace(std::string_view f) {
  if (f.empty()) return false;
  unsigned char c = static_cast<unsigned char>(f[0]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
  if (f.starts_with("\xC2\x85") || f.starts_with("\xC2\xA0")) return true;
  if (f.starts_with("\xE3\x80\x80") || f.starts_with("\xE1\x9A\x80")) return true;  // U+3000, U+1680
  if (f.size() >= 3 && static_cast<unsigned char>(f[0]) == 0xE2) {
    unsigned char b1 = static_cast<unsigned char>(f[1]), b2 = static_cast<unsigned char>(f[2]);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return true;  // U+2000–200A, 2028, 2029, 202F
    if (b1 == 0x81 && b2 == 0x9F) return true;                                          // U+205F
  }
  return false;
}

}  // namespace

Result<CsvTable> parseCsv(std::string_view text, CsvReadOptions options) {
  return Parser(text, options).run();
}

bool csvFieldNeedsQuotes(std::string_view field, CsvWriteOptions options) {
  if (field.empty()) return false;
  // One pass with a plain test: find_first_of would look each byte up in the
  // set, and every field of every table written comes through here.
  for (const char c : field)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  return options.quoteLeadingSpace && beginsWithSpace(field);
}

void appendCsvRecord(std::string& out, const CsvRecord& record, CsvWriteOptions options) {
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i) out += ',';
    const std::string& f = record[i];
    if (!csvFieldNeedsQuotes(f, options)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

namespace {

// The first byte of a field that may begin a blank the writer would quote.
bool mayBeginBlank(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\v' || b == '\f' || b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3;
}

// The field at `at` of a text without quotes begins with such a blank.
bool fieldBeginsWithBlank(std::string_view text, std::size_t at) {
  const std::size_t end = text.find_first_of(",\n", at);
  return beginsWithSpace(text.substr(at, end - at));
}

#if defined(__SSE2__)
// The set bits of a 16-bit mask (std::popcount is a call where the machine
// is not assumed to count them itself).
int ones16(unsigned x) {
  x = x - ((x >> 1) & 0x5555);
  x = (x & 0x3333) + ((x >> 2) & 0x3333);
  x = (x + (x >> 4)) & 0x0F0F;
  return static_cast<int>((x + (x >> 8)) & 0x1F);
}
#endif

// The lines after the header (a text without quotes or carriage returns
// that ends with a line feed, from just after the header's): none blank,
// each of `commas` commas, and no field beginning with a blank. Sixteen bytes
// at a time where SSE2 is there: most of a table's time to be packed went on
// this check, byte by byte.
bool bodyInWriterForm(std::string_view text, std::size_t from, std::size_t commas) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
  std::size_t count = 0;      // commas so far on the line
  bool fieldStart = true;     // a field begins at i
  bool afterLineFeed = true;  // the byte before i is a line feed
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), comma = _mm_set1_epi8(','), space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t'), vtab = _mm_set1_epi8('\v'), feed = _mm_set1_epi8('\f');
  const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2)), e1 = _mm_set1_epi8(static_cast<char>(0xE1));
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2)), e3 = _mm_set1_epi8(static_cast<char>(0xE3));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto lineFeeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    const auto commasHere = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, vtab), _mm_cmpeq_epi8(v, feed))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e1)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, e2), _mm_cmpeq_epi8(v, e3))));
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(blank));
    const unsigned starts = (((commasHere | lineFeeds) << 1) | (fieldStart ? 1u : 0u)) & 0xFFFF;
    for (unsigned m = blanks & starts; m; m &= m - 1)
      if (fieldBeginsWithBlank(text, i + static_cast<std::size_t>(std::countr_zero(m)))) return false;
    if (lineFeeds & ((lineFeeds << 1) | (afterLineFeed ? 1u : 0u))) return false;  // a blank line
    unsigned rest = commasHere;
    for (unsigned m = lineFeeds; m; m &= m - 1) {
      const int at = std::countr_zero(m);
      count += static_cast<std::size_t>(ones16(rest & ((1u << at) - 1)));
      if (count != commas) return false;
      count = 0;
      rest &= ~((2u << at) - 1);
    }
    count += static_cast<std::size_t>(ones16(rest));
    fieldStart = ((commasHere | lineFeeds) >> 15) != 0;
    afterLineFeed = (lineFeeds >> 15) != 0;
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '\n' && afterLineFeed) return false;  // a blank line
    if (fieldStart && mayBeginBlank(static_cast<unsigned char>(c)) && fieldBeginsWithBlank(text, i)) return false;
    if (c == ',') {
      ++count;
    } else if (c == '\n') {
      if (count != commas) return false;
      count = 0;
    }
    fieldStart = c == ',' || c == '\n';
    afterLineFeed = c == '\n';
  }
  return true;
}

}  // namespace

std::optional<CsvRecord> headerIfWriterForm(std::string_view text) {
  // Without quotes and carriage returns every field is read as it stands; a
  // missing last line feed, a blank line (skipped by the reader), a field the
  // writer would quote for its leading space or a record of another length
  // (refused by the reader) make the text differ from the writer's.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  // Two scans for one byte each are far quicker than one for either.
  if (text.find('"') != std::string_view::npos || text.find('\r') != std::string_view::npos) return std::nullopt;
  const std::size_t headerEnd = text.find('\n');
  if (headerEnd == 0) return std::nullopt;  // a blank line
  CsvRecord header;
  std::size_t fieldStart = 0;
  for (std::size_t i = 0; i <= headerEnd; ++i) {
    const char c = text[i];
    if (i == fieldStart && mayBeginBlank(static_cast<unsigned char>(c)) && fieldBeginsWithBlank(text, i))
      return std::nullopt;
    if (c != ',' && c != '\n') continue;
    header.emplace_back(text.substr(fieldStart, i - fieldStart));
    fieldStart = i + 1;
  }
  if (!bodyInWriterForm(text, headerEnd + 1, header.size() - 1)) return std::nullopt;
  return header;
}

std::string formatCsv(const CsvTable& table, CsvWriteOptions options) {
  std::string out;
  for (const auto& r : table) appendCsvRecord(out, r, options);
  return out;
}

}  // namespace lv
