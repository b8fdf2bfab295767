// The stock list (stock/stocklist.csv) and the small name rules that go with
// it. The list is written by the importers; this reader accepts both of the
// forms found in the field: a header form with Chinese column names and the
// older positional form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "core/models/models.h"

namespace lv::factor {

// Reads <quoteRoot>/stock/stocklist.csv, or <quoteRoot>/stocklist.csv when the
// first is missing. GBK files are converted; ST stocks are left out. Records
// come in file order, each with its quote file name filled in.
Result<std::vector<models::StockListRecord>> loadNewStockList(const std::string& quoteRoot);
// The same list, under the name the importers and the chip distribution use.
Result<std::vector<models::StockListRecord>> LoadStockList(const std::string& quoteRoot);

// True when the trimmed, upper-cased name contains "ST" anywhere.
bool IsSTStock(std::string_view name);

// Quote file name of a stock: "<MKT>#<code>.txt" by the stock market rule.
std::string generateStockFilename(std::string_view code);

// Replaces blanks and the characters Windows refuses in file names
// (/ \ : * ? " < > |) with '_'.
std::string sanitizeFileName(std::string_view text);

}  // namespace lv::factor
