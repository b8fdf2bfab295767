/*
 * Chooses which services the fetchers talk to and supplies their pauses, clock and diagnostics.
 * One environment variable moves all three service addresses to another origin and also turns the
 * pauses off; hooks left empty fall back to the real sleep, the steady clock or silence.
 */
#include "app/funddata/fund_env.h"

#include <cstdlib>
#include <thread>

namespace lv::funddata {

namespace {

// Where the path of an absolute http(s) URL begins, or npos when `url` has
// no scheme and host.
std::size_t pathStart(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string_view::npos;
  // The search starts behind "://" so that its slashes are not taken for the path.
  return url.find_first_of("/?#", scheme + 3);
}

}  // namespace

Result<FundEndpoints> fundEndpointsAt(std::string_view base) {
  auto refuse = [&] {
    return fail(std::string(kFundDataBaseEnv) + " 应为 http://主机:端口 形式: " + std::string(base));
  };
  std::string_view origin = base;
  // Only one final slash is dropped; a second one stays in the host and is refused below.
  if (origin.ends_with('/')) origin.remove_suffix(1);
  const bool http = origin.starts_with("http://") || origin.starts_with("https://");
  if (!http) return refuse();
  const std::string_view host = origin.substr(origin.find("://") + 3);
  if (host.empty() || host.find_first_of("/?#@ \t\r\n") != std::string_view::npos) return refuse();

  FundEndpoints e;
  // substr throws for npos, so every built-in address listed here must have a path.
  for (std::string* url : {&e.marginReportBase, &e.sseQueryBase, &e.szseReportBase})
    *url = std::string(origin) + url->substr(pathStart(*url));
  return e;
}

Result<FundFetchEnv> fundFetchEnvFromEnvironment() {
  FundFetchEnv env;
  const char* base = std::getenv(std::string(kFundDataBaseEnv).c_str());
  if (base == nullptr || *base == '\0') return env;
  LV_ASSIGN_OR_RETURN(env.endpoints, fundEndpointsAt(base));
  // An empty function would make pause() really sleep, so one that does nothing is set.
  env.sleep = [](std::chrono::milliseconds) {};
  return env;
}

void FundFetchEnv::pause(std::chrono::milliseconds d) const {
  if (sleep)
    sleep(d);
  else
    std::this_thread::sleep_for(d);
}

std::chrono::steady_clock::time_point FundFetchEnv::clock() const {
  return now ? now() : std::chrono::steady_clock::now();
}

void FundFetchEnv::report(const std::string& line) const {
  if (diag) diag(line);
}

}  // namespace lv::funddata
