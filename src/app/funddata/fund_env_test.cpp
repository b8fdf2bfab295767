/*
 * Checks how one base address redirects the fund services, first through fundEndpointsAt directly
 * and then through the environment variable read by fundFetchEnvFromEnvironment. A base has to be
 * a bare http or https origin; anything else comes back as an error that quotes it. The last test
 * changes the process environment and removes the variable at its end.
 */
#include "app/funddata/fund_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

namespace lv::funddata {
namespace {

TEST(FundEndpoints, ABaseMovesEveryServiceAndKeepsItsPathAndReferer) {
  // A trailing slash on the base must not be doubled, so both spellings give the same URLs.
  for (const char* base : {"http://127.0.0.1:18181", "http://127.0.0.1:18181/"}) {
    SCOPED_TRACE(base);
    auto e = fundEndpointsAt(base);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->marginReportBase, "http://127.0.0.1:18181/api/data/v1/get");
    EXPECT_EQ(e->sseQueryBase, "http://127.0.0.1:18181/commonQuery.do");
    EXPECT_EQ(e->szseReportBase, "http://127.0.0.1:18181/api/report/ShowReport");
    EXPECT_EQ(e->sseReferer, "https://www.sse.com.cn/");
    EXPECT_EQ(e->szseReferer, "https://www.szse.cn/");
  }
  EXPECT_EQ(fundEndpointsAt("https://[::1]:9443")->sseQueryBase, "https://[::1]:9443/commonQuery.do");
}

TEST(FundEndpoints, ABaseThatIsNotJustAnOriginIsRefused) {
  for (const char* base : {"127.0.0.1:18181", "ftp://127.0.0.1", "http://", "http:///x", "http://h/x", "http://h?a=1",
                           "http://u@h", "http://h 1"}) {
    SCOPED_TRACE(base);
    auto e = fundEndpointsAt(base);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, std::string("LANVUE_FUNDDATA_BASE 应为 http://主机:端口 形式: ") + base);
  }
}

TEST(FundEndpoints, TheEnvironmentVariableMovesTheServicesAndDropsThePauses) {
  const std::string name(kFundDataBaseEnv);
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(unset ? "empty" : "unset");
    // setenv with "" leaves the variable present but empty, which has to count the same as unset.
    if (unset)
      setenv(name.c_str(), unset, 1);
    else
      unsetenv(name.c_str());
    auto env = fundFetchEnvFromEnvironment();
    ASSERT_TRUE(env);
    EXPECT_EQ(env->endpoints.marginReportBase, FundEndpoints{}.marginReportBase);
    EXPECT_FALSE(env->sleep) << "the real services are spared";
  }
  setenv(name.c_str(), "http://127.0.0.1:1", 1);
  auto env = fundFetchEnvFromEnvironment();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->endpoints.szseReportBase, "http://127.0.0.1:1/api/report/ShowReport");
  ASSERT_TRUE(env->sleep);
  // Five seconds are asked for and less than one may pass, so the sleep installed along with a
  // base must not really wait.
  const auto before = std::chrono::steady_clock::now();
  env->pause(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  // A bad value is an error and does not fall back to the real services.
  setenv(name.c_str(), "nowhere", 1);
  EXPECT_FALSE(fundFetchEnvFromEnvironment());
  unsetenv(name.c_str());
}

}  // namespace
}  // namespace lv::funddata
