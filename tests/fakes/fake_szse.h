// A stand-in for the Shenzhen Stock Exchange report download, ETF scale:
// for a window txtStart..txtEnd it answers a real xlsx workbook, built on
// the spot, with a header row and one row per fund and day in the window
// from rows held in memory. The workbook is written the way the exchange's
// is read: texts in the shared-string table, dates as inline strings, shares
// with thousands separators, every element with a namespace prefix, and the
// fund category left out (no cell at all) on the rows that have none.
//
// Knobs make a window answer with an HTTP status or with bytes that are not
// a workbook; any answer can be decided by a fault. Every request is logged.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_http.h"

namespace lv::fakes {

// Where the real service answers, and so the fake.
inline constexpr std::string_view kSzseReportPath = "/api/report/ShowReport";

struct FakeSzseRow {
  std::string date8;  // YYYYMMDD
  std::string code;
  double share = 0;      // units, written as "1,234,567.00"
  std::string category;  // "" leaves the cell out
};

class FakeSzse {
 public:
  FakeSzse();
  // "http://127.0.0.1:<port>/api/report/ShowReport"
  std::string url() const;
  void stop() { http_.stop(); }

  void setRows(std::vector<FakeSzseRow> rows);
  // The share column's header: "基金份额" unless set.
  void setShareHeader(std::string header);

  // A window starting on this date (YYYYMMDD) answers this status.
  void failWindow(const std::string& start8, int status = 500);
  // A window starting on this date answers status 200 with an HTML page.
  void garbleWindow(const std::string& start8);
  // Takes back failWindow, garbleWindow and the fault.
  void clearFaults();
  void setFault(FakeHttpFault fault) { http_.setFault(std::move(fault)); }

  std::vector<FakeHttpRequest> requests() const { return http_.requests(); }
  void clearRequests() { http_.clearRequests(); }
  // txtStart and txtEnd of every request as YYYYMMDD, in the order asked.
  std::vector<std::pair<std::string, std::string>> windows() const;

  // The workbook the fake serves for these rows.
  static std::string workbook(const std::vector<FakeSzseRow>& rows, const std::string& shareHeader = "基金份额");

  // The answer to a request, faults of the fake included (no HTTP).
  FakeHttpReply answer(const FakeHttpRequest& request);

 private:

  mutable std::mutex mu_;
  std::vector<FakeSzseRow> rows_;
  std::string shareHeader_ = "基金份额";
  std::map<std::string, int> failWindows_;
  std::set<std::string> garbled_;
  FakeHttpService http_;  // last: stopped before the state it reads goes
};

}  // namespace lv::fakes
