// Strict CSV: comma separator, double-quoted fields with doubled quotes inside,
// CRLF read as LF, blank lines skipped. Hand-written because the stored tables
// rely on exactly these rules and on exactly the writer's quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv {

using CsvRecord = std::vector<std::string>;
using CsvTable = std::vector<CsvRecord>;

struct CsvReadOptions {
  // Off: every record must have as many fields as the first one.
  bool variableFieldCount = false;
  // On: a quote inside an unquoted field is text, a quote inside a quoted
  // field that neither doubles nor closes it is text, and a quoted field
  // left open runs to the end of the text. For tables that reach the pages
  // from files anyone may have edited, where one stray quote must not lose
  // the whole table.
  bool lazyQuotes = false;
};

// Parses the whole text. Errors name the line (and column) of the fault:
// a quote inside an unquoted field, text after a closing quote, an unclosed
// quote (none of these with lazyQuotes), or a record whose field count
// differs from the first.
Result<CsvTable> parseCsv(std::string_view text, CsvReadOptions options = {});

struct CsvWriteOptions {
  // The stored tables quote a field that begins with white space, so that the
  // strict reader, which trims nothing, still knows it from a padded one. The
  // pages split their tables at commas themselves and would keep the quotes.
  bool quoteLeadingSpace = true;
};

// True when the writer must enclose the field in quotes: it holds a comma, a
// quote or a line break, or (unless switched off) begins with white space.
bool csvFieldNeedsQuotes(std::string_view field, CsvWriteOptions options = {});
// Appends one record and its line feed.
void appendCsvRecord(std::string& out, const CsvRecord& record, CsvWriteOptions options = {});
std::string formatCsv(const CsvTable& table, CsvWriteOptions options = {});

// The header record of `text` when the text holds no quotes and is exactly
// what formatCsv (with the default options) writes for the records parseCsv
// reads from it; nothing otherwise. A writer that would only read a table to
// write it back keeps such a text as it is (a text with quoted fields takes
// the long way).
std::optional<CsvRecord> headerIfWriterForm(std::string_view text);

}  // namespace lv
