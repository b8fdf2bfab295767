/*
 * Sends requests through a router wired to the data root at root_ and checks statuses, JSON fields
 * and, in places, the whole body with its key order and closing newline. Tests write files or
 * change fixture members between requests, and the next reply must show the change. A missing or
 * unusable pool or index list must give the built-in one, while bad parameters must give refusals.
 */
#include "app/chart/reference_routes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "app/chart/chart_test_fixture.h"
#include "app/chart/reference_data.h"

namespace lv::chart {
namespace {

using testing::call;
using testing::replyJson;

class ReferenceRoutesTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    source_ = std::make_unique<service::LocalSource>(root_);
    settings_ = std::make_unique<DisplaySettingsStore>(root_ / "config");
    // Both callbacks capture this and read the member when called, so a test steers the clock and
    // the category map by assigning now_ and categories_ after registration.
    ReferenceRoutesConfig config{root_, [this] { return now_; }, [this] { return categories_; }};
    ASSERT_TRUE(registerReferenceRoutes(router_, *source_, *settings_, config));
  }

  service::Reply get(std::string path, std::vector<std::pair<std::string, std::string>> query = {}) {
    return call(router_, "GET", "/api/v1/" + path, std::move(query));
  }
  service::Reply post(std::string path, std::string body, std::vector<std::pair<std::string, std::string>> query = {}) {
    return call(router_, "POST", "/api/v1/" + path, std::move(query), std::move(body));
  }

  service::Router router_;
  std::unique_ptr<service::LocalSource> source_;
  std::unique_ptr<DisplaySettingsStore> settings_;
  std::int64_t now_ = 1700000000;
  Result<std::map<std::string, std::string>> categories_ = std::map<std::string, std::string>{{"半导体", "半导体"}};
};

// A refusal carries its status twice, as the HTTP status and as the code field. A body without a
// code reads as -1 and fails the comparison.
void expectRefusal(const service::Reply& r, int status, std::string_view message) {
  EXPECT_EQ(r.status, status);
  const json j = replyJson(r);
  EXPECT_EQ(j.value("code", -1), status);
  EXPECT_EQ(j.value("message", ""), message);
}

TEST_F(ReferenceRoutesTest, GuestSession) {
  service::Reply r = post("auth/guest", "ignored");
  EXPECT_EQ(r.body,
            R"({"code":0,"data":{"expire_at":0,"token":"local-guest-1700000000","user_info":{"username":"guest_local",)"
            R"("role":"guest","guest_mode":true,"expire_at":0}},"message":"success"}
)");
  now_ += 1;
  EXPECT_EQ(replyJson(post("auth/guest", ""))["data"]["token"], "local-guest-1700000001");
  EXPECT_EQ(replyJson(get("auth/me"))["data"]["username"], "guest_local");
}

TEST_F(ReferenceRoutesTest, RawCsv) {
  expectRefusal(get("data/raw_csv"), 400, "file参数不能为空");
  expectRefusal(get("data/raw_csv", {{"file", "../x.csv"}}), 400, "非法文件名，不允许包含路径成分");
  expectRefusal(get("data/raw_csv", {{"file", "market_never.csv"}}), 404, "文件不存在: market_never.csv");

  writePlainTable("market", "market_a.csv", "tradeDate,name\n2024-01-02,\"a,b\"\n");
  const json j = replyJson(get("data/raw_csv", {{"file", "market_a.csv"}}));
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["data"], "tradeDate,name\n2024-01-02,\"a,b\"\n");

  // A stray quote is a cell's text, not the end of the table.
  writePlainTable("sector", "Pool_11.csv", "a,b\n1,x\"y\n");
  // The reply is written anew from the parsed cells: x"y comes back quoted, with its own quote
  // doubled.
  EXPECT_EQ(replyJson(get("data/raw_csv", {{"file", "Pool_11.csv"}}))["data"], "a,b\n1,\"x\"\"y\"\n");

  // A container cut right after its head is no table, not an empty one.
  const std::string csv = "tradeDate,v\n2024-01-02,1\n";
  writeTwinTable("market", "market_cut.csv", csv);
  const fs::path twin = root_ / "source" / "market" / "encrypted" / obf::ObfuscateDataFileName("market_cut.csv");
  const std::string whole = readFile(twin).value();
  // Cuts 25 bytes, the length of csv, off the end. This leaves just the head only while the
  // container stores the text last and at its own length.
  writeAt(twin, whole.substr(0, whole.size() - csv.size()));
  expectRefusal(get("data/raw_csv", {{"file", "market_cut.csv"}}), 404, "文件不存在: market_cut.csv");
}

TEST_F(ReferenceRoutesTest, SectorPools) {
  json j = replyJson(get("data/sector_pools"));
  ASSERT_EQ(j["data"]["count"], 42);
  EXPECT_EQ(j["data"]["pools"][0], (json{{"rank", 1}, {"code", "881319"}, {"name", "半导体"}, {"type", "original"}}));
  EXPECT_EQ(j["data"]["pools"][1], (json{{"rank", 2}, {"code", "MERGED_元器件"}, {"name", "元器件"}, {"type", "merged"}}));
  EXPECT_EQ(j["data"]["pools"][41]["name"], "综合类");

  const fs::path list = root_ / "config" / "sector_pool_list.json.dat";
  writeAt(list, obf::SimpleEncryptJSONConfig(
                    R"({"count":3,"pools":[{"rank":7,"code":"C7","name":"七","stock_count":12},)"
                    R"({"rank":3,"code":"C3","name":"三"},{"rank":1,"code":"C1","name":"一"}],"version":"1.0.0"})"));
  j = replyJson(get("data/sector_pools"));
  ASSERT_EQ(j["data"]["count"], 3);
  // Ranks follow the place in the file and replace the stored ones: C7, stored with 7, comes first
  // as 1, and C1, stored with 1, comes third as 3. The whole-object comparison also shows that no
  // type key is added.
  EXPECT_EQ(j["data"]["pools"][0], (json{{"rank", 1}, {"code", "C7"}, {"name", "七"}, {"stock_count", 12}}));
  EXPECT_EQ(j["data"]["pools"][2]["rank"], 3);
  EXPECT_EQ(j["data"]["pools"][2]["code"], "C1");
  // Keys in ascending order on the wire.
  EXPECT_NE(get("data/sector_pools").body.find(R"({"code":"C7","name":"七","rank":1,"stock_count":12})"),
            std::string::npos);

  const char* unusable[] = {"{\"pools\":[]}", "plain text", "{\"pools\":[1]}"};
  for (const char* text : unusable) {
    SCOPED_TRACE(text);
    // The plain text is written as it is, so it fails as a container; the other two are encrypted
    // properly, and it is their content that cannot serve as a pool list.
    writeAt(list, std::string_view(text).starts_with("plain") ? std::string(text) : obf::SimpleEncryptJSONConfig(text));
    EXPECT_EQ(replyJson(get("data/sector_pools"))["data"]["count"], 42);
  }
}

TEST_F(ReferenceRoutesTest, SectorCategoryMap) {
  EXPECT_EQ(get("data/sector_category_map").body, R"({"code":0,"data":{"map":{"半导体":"半导体"}},"message":"success"}
)");
  categories_ = fail("解析行业分类映射失败");
  service::Reply r = get("data/sector_category_map");
  // Unlike the refusals checked by expectRefusal, this failure keeps HTTP status 200 and shows
  // only in code 1 and the empty map.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":1,"data":{"map":{}},"message":"解析行业分类映射失败"}
)");
}

TEST_F(ReferenceRoutesTest, IndexTargets) {
  json t = replyJson(get("data/index_targets"))["data"]["targets"];
  ASSERT_EQ(t.size(), 22u);
  EXPECT_EQ(t[0], (json{{"id", "999999"}, {"name", "上证综指"}}));
  EXPECT_EQ(t[3], (json{{"id", "000300"}, {"name", "沪深300"}}));
  EXPECT_EQ(t[21], (json{{"id", "899050"}, {"name", "北证50"}}));

  // Three rules in one list: the spaces around 000905 are trimmed, the row with an empty code is
  // dropped although it has a name, and the file's order is kept, so 000905 stays ahead of 000300.
  writeIndexList("\"icode\",\"iname\",\"filename\"\n\" 000905 \",\"中证500\",\"f\"\n\"\",\"空\",\"f\"\n\"000300\",\"沪深300\",\"f\"\n");
  t = replyJson(get("data/index_targets"))["data"]["targets"];
  EXPECT_EQ(t, (json{{{"id", "000905"}, {"name", "中证500"}}, {{"id", "000300"}, {"name", "沪深300"}}}));

  writeIndexList("icode,iname\n\"unclosed\n");
  // A list that does not parse gives the 22 built-in targets, not an empty answer.
  EXPECT_EQ(replyJson(get("data/index_targets"))["data"]["targets"].size(), 22u);
}

TEST_F(ReferenceRoutesTest, DisplaySettingsRoutes) {
  EXPECT_EQ(get("data/default_chart_time_range").body,
            R"({"code":0,"data":{"default_time_range":"1y"},"message":"success"}
)");
  EXPECT_EQ(get("data/display_settings").body,
            R"({"code":0,"data":{"sector_whitelist":[],"index_whitelist":[],"max_sector":31,"max_index":8,)"
            R"("default_time_range":"1y"},"message":"success"}
)");

  // Broken JSON, a number sent as a string, a missing s and an array in place of an object all get
  // the same refusal.
  expectRefusal(post("data/display_settings", "{bad"), 400, "参数错误");
  expectRefusal(post("data/display_settings", R"({"max_sector":"3"})"), 400, "参数错误");
  expectRefusal(get("data/display_settings/save"), 400, "参数错误");
  expectRefusal(get("data/display_settings/save", {{"s", "[1]"}}), 400, "参数错误");

  // Each save replaces the record; the data folder alone is kept.
  writeAt(root_ / "config" / "display_settings.json",
          R"({"sector_whitelist":["电力"],"index_whitelist":["000300"],"max_index":4,"default_time_range":"3y"})");
  ASSERT_TRUE(settings_->setVipdocDir("/data/vipdoc"));
  EXPECT_EQ(post("data/display_settings", R"({"max_sector":5})").body,
            R"({"code":0,"data":{"saved":true},"message":"success"}
)");
  // The request named only max_sector, so the rest of the earlier record falls back to defaults:
  // max_index goes from 4 to 8, the range from 3y to 1y, and both whitelists are emptied.
  // vipdoc_dir stays.
  EXPECT_EQ(get("data/display_settings").body,
            R"({"code":0,"data":{"sector_whitelist":[],"index_whitelist":[],"max_sector":5,"max_index":8,)"
            R"("default_time_range":"1y","vipdoc_dir":"/data/vipdoc"},"message":"success"}
)");
  EXPECT_EQ(replyJson(get("data/display_settings/save", {{"s", R"({"default_time_range":"3y"})"}}))["data"]["saved"],
            true);
  EXPECT_EQ(replyJson(get("data/default_chart_time_range"))["data"]["default_time_range"], "3y");
  // The save route takes its settings from the query parameter s under POST too; the body is empty
  // here.
  EXPECT_EQ(replyJson(post("data/display_settings/save", "",
                           {{"s", R"({"sector_whitelist":["半导体"],"index_whitelist":["399006"],"max_sector":5,)"
                                  R"("max_index":2,"default_time_range":"2y"})"}}))["data"]["saved"],
            true);
  const json s = replyJson(get("data/display_settings"))["data"];
  EXPECT_EQ(s["sector_whitelist"], json::array({"半导体"}));
  EXPECT_EQ(s["index_whitelist"], json::array({"399006"}));
  EXPECT_EQ(s["max_sector"], 5);
  EXPECT_EQ(s["max_index"], 2);
  EXPECT_EQ(s["default_time_range"], "2y");
  EXPECT_EQ(s["vipdoc_dir"], "/data/vipdoc");

  writeAt(root_ / "config" / "display_settings.json", "{}");
  // Without write permission on the folder the save must fail, so the record above has to be
  // written first.
  fs::permissions(root_ / "config", fs::perms::owner_read | fs::perms::owner_exec);
  service::Reply failed = post("data/display_settings", "{}");
  // Restored before any check, so that a failing one cannot leave a folder that cleanup is unable
  // to empty.
  fs::permissions(root_ / "config", fs::perms::owner_all);
  // Root is not bound by the permission bits, so its save may succeed and proves nothing here.
  if (::geteuid() != 0) {
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(replyJson(failed).value("message", "").starts_with("保存失败: ")) << failed.body;
  }
}

}  // namespace
}  // namespace lv::chart
