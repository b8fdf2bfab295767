/*
 * Turns rows held in memory into an xlsx workbook for the date window a request names. The setters
 * and answer() share the rows, header and fault sets under mu_, while http_ carries the requests
 * and keeps their log. A failing window is decided first, then a garbled or unrecognised request,
 * and only then are rows picked.
 */
#include "fakes/fake_szse.h"

#include <cmath>

#include "common/strings.h"
#include "fakes/fake_xlsx.h"

namespace lv::fakes {

namespace {

constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// "20240105" becomes "2024-01-05"; a text shorter than six characters makes substr throw.
std::string dashDate(const std::string& d8) { return d8.substr(0, 4) + "-" + d8.substr(4, 2) + "-" + d8.substr(6, 2); }

// 1234567 -> "1,234,567.00"; shares are whole units.
std::string withSeparators(double share) {
  // The sign is left off until the end, since commas are placed by length: "-123456" would
  // otherwise become "-,123,456".
  std::string digits = strprintf("%.0f", std::fabs(share));
  // Going from the right keeps the positions still to come valid: 1234567 gets a comma at 4, then
  // at 1. The signed index lets one or two digits end the loop at once.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return (share < 0 ? "-" : "") + digits + ".00";
}

std::string htmlPage() { return "<!DOCTYPE html><html><body>系统繁忙，请稍后再试</body></html>"; }

}  // namespace

FakeSzse::FakeSzse() : http_([this](const FakeHttpRequest& r) { return answer(r); }) {}

std::string FakeSzse::url() const { return http_.baseUrl() + std::string(kSzseReportPath); }

void FakeSzse::setRows(std::vector<FakeSzseRow> rows) {
  std::lock_guard lock(mu_);
  rows_ = std::move(rows);
}

void FakeSzse::setShareHeader(std::string header) {
  std::lock_guard lock(mu_);
  shareHeader_ = std::move(header);
}

void FakeSzse::failWindow(const std::string& start8, int status) {
  std::lock_guard lock(mu_);
  failWindows_[start8] = status;
}

void FakeSzse::garbleWindow(const std::string& start8) {
  std::lock_guard lock(mu_);
  garbled_.insert(start8);
}

void FakeSzse::clearFaults() {
  {
    std::lock_guard lock(mu_);
    failWindows_.clear();
    garbled_.clear();
  }
  http_.setFault(nullptr);
}

std::vector<std::pair<std::string, std::string>> FakeSzse::windows() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : http_.requests())
    out.emplace_back(compactDate(r.queryValue("txtStart")), compactDate(r.queryValue("txtEnd")));
  return out;
}

std::string FakeSzse::workbook(const std::vector<FakeSzseRow>& rows, const std::string& shareHeader) {
  using fake::XlsxCellKind;
  fake::XlsxWorkbook book;
  book.prefix = "x";
  book.rows.push_back({{"日期"}, {"基金代码"}, {"基金简称"}, {"基金类别"}, {shareHeader}});
  for (const auto& r : rows) {
    book.rows.push_back({
        {dashDate(r.date8), XlsxCellKind::inlineStr},
        {r.code},
        {r.code + "ETF"},
        {r.category, r.category.empty() ? XlsxCellKind::omitted : XlsxCellKind::shared},
        {withSeparators(r.share)},
    });
  }
  return fake::xlsxBytes(book);
}

FakeHttpReply FakeSzse::answer(const FakeHttpRequest& request) {
  FakeHttpReply reply;
  const std::string start = compactDate(request.queryValue("txtStart"));
  const std::string end = compactDate(request.queryValue("txtEnd"));
  std::vector<FakeSzseRow> inWindow;
  std::string header;
  {
    std::lock_guard lock(mu_);
    if (auto it = failWindows_.find(start); it != failWindows_.end()) return failureReply(it->second);
    const bool known = request.path == kSzseReportPath && request.queryValue("SHOWTYPE") == "xlsx" &&
                       request.queryValue("CATALOGID") == "scsj_fund_jjgm" && request.queryValue("TABKEY") == "tab1" &&
                       request.queryValue("jjlb") == "ETF" && !start.empty() && !end.empty();
    // A request with a missing date or a wrong parameter gets the same HTML page with status 200,
    // so a client's mistake shows up as a body that is no workbook.
    if (garbled_.count(start) || !known) {
      reply.contentType = "text/html; charset=utf-8";
      reply.body = htmlPage();
      return reply;
    }
    // Dates are compared as text, which is date order for YYYYMMDD; both ends of the window count.
    for (const auto& r : rows_)
      if (r.date8 >= start && r.date8 <= end) inWindow.push_back(r);
    header = shareHeader_;
  }
  reply.contentType = kXlsxType;
  // The workbook is built from copies, after the lock is released.
  reply.body = workbook(inWindow, header);
  return reply;
}

}  // namespace lv::fakes
