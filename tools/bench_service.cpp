// Reply latency of the local service over loopback: one table of 1,300 rows
// served from the cache, as an envelope (the way the table route answers) and
// as plain text (the frame alone), by one keep-alive client and then by eight
// at once. Prints medians and tail figures; it asserts nothing.
//
//   bench_service [requests per client, default 2000]
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/service/local_service.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/layout/served_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace lv::service;
using Clock = std::chrono::steady_clock;

// The service's configuration and the header of each client both take this value, so the two sides
// agree on it.
constexpr const char* kToken = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kTable = "index_bench_compare.csv";

// The rows come from the index alone, so each run serves the same text. Days stay within 1 to 28
// and so fit any month: row 300 gives 2020-11-21. The quoted label holds a comma, a line of its
// own ends each row, and the envelope's JSON text has to escape both quotes and line ends.
std::string makeTable(int rows) {
  std::string csv = "date,close,ma5,ma20,pct_change,turnover,label\n";
  for (int i = 0; i < rows; ++i) {
    csv += lv::strprintf("20%02d-%02d-%02d,%.2f,%.3f,%.3f,%.4f,%d,\"区间, %d\"\n", 19 + i / 300, 1 + (i / 28) % 12,
                         1 + i % 28, 3000 + i * 0.37, 2990 + i * 0.35, 2980 + i * 0.33, (i % 17 - 8) * 0.0113,
                         100000 + i * 37, i % 5);
  }
  return csv;
}

// libcurl's write callback: it adds up the body bytes and drops them. Returning less than it was
// given would make libcurl abort the transfer.
size_t discard(char*, size_t size, size_t n, void* bytes) {
  *static_cast<size_t*>(bytes) += size * n;
  return size * n;
}

// Latencies of `count` requests on one keep-alive connection, in microseconds.
std::vector<double> run(const std::string& url, int count, size_t* replyBytes) {
  // One handle for the whole loop lets libcurl reuse its connection; a handle per call keeps
  // threads from sharing one, which libcurl forbids.
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, (std::string("X-ZQ-Auth: ") + kToken).c_str());
  size_t bytes = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  // Keeps libcurl from using signals, which is needed when several threads run transfers.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  std::vector<double> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Reset for each request, so the size handed back is that of the last reply, not a sum.
    bytes = 0;
    auto t0 = Clock::now();
    CURLcode rc = curl_easy_perform(curl);
    auto t1 = Clock::now();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts an HTTP error as a completed transfer, so the status is checked too;
    // otherwise quick error replies would pass as latencies.
    if (rc != CURLE_OK || status != 200) {
      std::fprintf(stderr, "request failed: %s, status %ld\n", curl_easy_strerror(rc), status);
      std::exit(1);
    }
    out.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (replyBytes) *replyBytes = bytes;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one sample. The rank is
// rounded down: for 2000 samples, p 0.99 gives 1979.01 and so index 1979.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

void report(const char* what, const std::vector<double>& us) {
  std::printf("%-28s n=%zu  median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, us.size(),
              percentile(us, 0.5) / 1000, percentile(us, 0.9) / 1000, percentile(us, 0.99) / 1000,
              percentile(us, 1.0) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int perClient = argc > 1 ? std::atoi(argv[1]) : 2000;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const fs::path root = fs::temp_directory_path() / lv::strprintf("bench_service_%d", static_cast<int>(::getpid()));
  namespace layout = lv::layout;
  const fs::path twin =
      layout::outputRootOf(root) / layout::twinRelOf(layout::plainTableRel(layout::Kind::index, kTable));
  auto container = lv::obf::SimpleEncryptCSVData(makeTable(1300), lv::obf::tableSourceName(kTable));
  if (!container || !lv::makeDirs(twin.parent_path()) || !lv::writeFileAtomic(twin, *container)) {
    std::fprintf(stderr, "cannot write the table\n");
    return 1;
  }

  LocalSource source(root);
  ServiceConfig config;
  config.dataDir = root;
  // Port 0 lets the system pick a free port, so the URLs are built from service.port() after the
  // start.
  config.port = 0;
  config.authToken = kToken;
  LocalService service(config, source);
  // Stands in for the table route: the cached joined text inside the envelope.
  (void)service.router().add("GET", "/api/v1/bench/table", [&](const Request& r) {
    auto rel = resolveFactorDataPath(r.queryValue("file"));
    if (!rel) return errorReply(400, rel.error().message);
    auto body = source.loadRawCSVBody(*rel);
    if (!body) return errorReply(404, "文件不存在: " + r.queryValue("file"));
    return successReply(lv::json(**body));
  });
  // The same table as plain text: the frame's own cost without the JSON text.
  (void)service.router().add("GET", "/api/v1/bench/text", [&](const Request& r) {
    auto rel = resolveFactorDataPath(r.queryValue("file"));
    if (!rel) return errorReply(400, rel.error().message);
    auto body = source.loadRawCSVBody(*rel);
    if (!body) return errorReply(404, "文件不存在: " + r.queryValue("file"));
    return textReply(200, **body);
  });
  if (auto st = service.start(); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  for (const char* route : {"table", "text"}) {
    const std::string url =
        lv::strprintf("http://127.0.0.1:%u/api/v1/bench/%s?file=%s", service.port(), route, kTable);
    size_t replyBytes = 0;
    // These 200 latencies are dropped and only the reply size is kept. Each later run has its own
    // handle, so its first sample includes connecting.
    run(url, 200, &replyBytes);  // warm the cache and the connection
    std::printf("%s: 1300 rows, reply %zu bytes\n", std::string(route) == "table" ? "envelope" : "plain text",
                replyBytes);

    report("1 client, keep-alive", run(url, perClient, nullptr));

    constexpr int kClients = 8;
    std::vector<std::vector<double>> each(kClients);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
    // the joins come before the results are read.
    for (int i = 0; i < kClients; ++i) threads.emplace_back([&, i] { each[i] = run(url, perClient, nullptr); });
    for (auto& t : threads) t.join();
    std::vector<double> all;
    double worstMedian = 0;
    for (const auto& v : each) {
      all.insert(all.end(), v.begin(), v.end());
      // Pooled figures can hide one slow client: with seven at 1 ms and one at 5 ms the pooled
      // median is 1 ms, this one 5 ms.
      worstMedian = std::max(worstMedian, percentile(v, 0.5));
    }
    report("8 clients, keep-alive", all);
    std::printf("%-28s %.3f ms\n", "8 clients, worst median", worstMedian / 1000);
  }

  service.stop();
  fs::remove_all(root);
  curl_global_cleanup();
  return 0;
}
