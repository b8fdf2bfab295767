/*
 * Runs serverCandidates over a table of settings and compares the whole list each time, so the
 * order of the bases counts as well as which ones survive.
 */
#include "app/update/update_client.h"

#include <gtest/gtest.h>

namespace lv::update {
namespace {

TEST(ServerCandidates, OrdersTrimsAndDropsUnusableBases) {
  const std::string def = "https://default.example";
  struct Case {
    const char* name;
    UpdateServerSettings settings;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"only the default", {"", ""}, {def}},
      {"settings first", {"https://a.example", "https://b.example"}, {"https://a.example", "https://b.example", def}},
      {"trailing slashes and white space", {"  https://a.example///  ", "\thttps://b.example/\r\n"},
       {"https://a.example", "https://b.example", def}},
      {"same base twice is one candidate", {"https://a.example/", "https://a.example"}, {"https://a.example", def}},
      {"the default repeated in a setting", {"https://default.example/", ""}, {def}},
      {"plain http is dropped", {"http://a.example", "https://b.example"}, {"https://b.example", def}},
      {"scheme must be lower case", {"HTTPS://a.example", ""}, {def}},
      {"a bare slash is empty", {"/", "  "}, {def}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serverCandidates(c.settings, def), c.want);
  }
  EXPECT_TRUE(serverCandidates({"http://a", "ftp://b"}, "http://c").empty());
}

}  // namespace
}  // namespace lv::update
