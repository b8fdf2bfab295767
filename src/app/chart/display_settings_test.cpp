/*
 * Checks the settings store against real files: what a load makes of good and bad records, what a
 * save replaces or keeps, which forms are refused, and how failures are reported. Tests either
 * write the file by hand and read it through the store, or save through the store and compare the
 * text on disk. The update() helper turns JSON into the form type that save() takes, so these
 * saves also pass through the parser the routes use.
 */
#include "app/chart/display_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/chart/chart_test_fixture.h"
#include "common/strings.h"

namespace lv::chart {
namespace {

class DisplaySettingsTest : public testing::DataRootTest {
 protected:
  fs::path settingsPath() const { return root_ / "config" / "display_settings.json"; }
  std::string stored() const {
    auto b = readFile(settingsPath());
    // The marker makes a comparison fail with a readable text when no file was written.
    return b ? *b : "<missing>";
  }
  static displaySettingsUpdate update(std::string_view text) {
    auto u = parseDisplaySettingsUpdate(text);
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
    // failed parse the test goes on with an empty form.
    EXPECT_TRUE(u) << u.error().message;
    return u ? *u : displaySettingsUpdate{};
  }
};

TEST_F(DisplaySettingsTest, ReadingFillsDefaults) {
  DisplaySettingsStore store(root_ / "config");
  // One stored file and the values load() must give for it.
  struct Case {
    const char* file;  // nullptr: no file
    int maxSector;
    int maxIndex;
    const char* range;
    std::vector<std::string> sectors;
  };
  // The second file begins with a byte order mark, and its limits of 0 and -3 both fall back to
  // the defaults. The fourth has an unknown key, which is ignored.
  const Case cases[] = {
      {nullptr, 31, 8, "1y", {}},
      {"\xEF\xBB\xBF{\"max_sector\":0,\"max_index\":-3}", 31, 8, "1y", {}},
      {R"({"max_sector":5,"default_time_range":"","sector_whitelist":null})", 5, 8, "1y", {}},
      {R"({"sector_whitelist":["半导体"],"max_index":3,"default_time_range":"3y","other":1})", 31, 3, "3y", {"半导体"}},
      {R"({"max_sector":"5"})", 31, 8, "1y", {}},  // not a settings record: the defaults
      {"not json", 31, 8, "1y", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Clears the file of the case before, so that the case without a file truly has none. One
    // store serves all cases, which also shows that it does not remember an earlier read.
    fs::remove(settingsPath());
    if (c.file) writeAt(settingsPath(), c.file);
    const displaySettings s = store.load();
    EXPECT_EQ(s.max_sector, c.maxSector);
    EXPECT_EQ(s.max_index, c.maxIndex);
    EXPECT_EQ(s.default_time_range, c.range);
    EXPECT_EQ(s.sector_whitelist, c.sectors);
    EXPECT_TRUE(s.index_whitelist.empty());
  }
}

// A save replaces the record: a key the form lacks takes its default, not
// the stored value. Only the data folder, which no form holds, stays.
TEST_F(DisplaySettingsTest, SavingReplacesTheRecordButKeepsTheDataFolder) {
  DisplaySettingsStore store(root_ / "config");
  // Every setting differs from its default, so a value wrongly carried over would show in the text
  // below.
  writeAt(settingsPath(),
          R"({"sector_whitelist":["电力"],"index_whitelist":["000300"],"max_sector":9,"max_index":4,)"
          R"("default_time_range":"3y","vipdoc_dir":"/data/vipdoc","other":1})");

  ASSERT_TRUE(store.save(update(R"({"max_sector":5,"vipdoc_dir":"/elsewhere"})")));
  // The form's "/elsewhere" has no effect and the stored folder stays. The exact text also fixes
  // the key order and the indent, and shows that the unknown key "other" is dropped.
  EXPECT_EQ(stored(),
            "{\n"
            "  \"sector_whitelist\": [],\n"
            "  \"index_whitelist\": [],\n"
            "  \"max_sector\": 5,\n"
            "  \"max_index\": 8,\n"
            "  \"default_time_range\": \"1y\",\n"
            "  \"vipdoc_dir\": \"/data/vipdoc\"\n"
            "}");

  ASSERT_TRUE(store.save(update(R"({"sector_whitelist":["半导体"],"max_index":0,"default_time_range":"5y"})")));
  displaySettings s = store.load();
  EXPECT_EQ(s.sector_whitelist, std::vector<std::string>{"半导体"});
  // The posted 0 is below 1 and so is saved as the default.
  EXPECT_EQ(s.max_index, 8);
  EXPECT_EQ(s.max_sector, 31);  // the 5 of the save before is not carried over
  EXPECT_EQ(s.default_time_range, "5y");
  EXPECT_EQ(store.vipdocDir(), "/data/vipdoc");

  // Without a stored folder the saved file has none.
  ASSERT_TRUE(store.clearVipdocDir());
  EXPECT_EQ(stored().find("vipdoc_dir"), std::string::npos);
  // Clearing the folder rewrites the file but keeps the 31 saved before.
  EXPECT_EQ(store.load().max_sector, 31);
  ASSERT_TRUE(store.save(update(R"({"max_sector":7})")));
  EXPECT_EQ(stored().find("vipdoc_dir"), std::string::npos);
  ASSERT_TRUE(store.setVipdocDir("/new/vipdoc"));
  EXPECT_EQ(store.load().vipdoc_dir, "/new/vipdoc");
  EXPECT_EQ(store.load().max_sector, 7);  // the folder routes keep every other key
}

TEST_F(DisplaySettingsTest, PostedFormsAreTypeChecked) {
  // The first three are no JSON at all, an array and a bare text. 99999999999 is a whole number
  // but exceeds the int maximum of 2147483647.
  const char* bad[] = {
      "", "[]", "\"x\"", R"({"max_sector":"5"})", R"({"max_sector":5.5})", R"({"max_index":99999999999})",
      R"({"sector_whitelist":"a"})", R"({"index_whitelist":[1]})", R"({"default_time_range":3})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseDisplaySettingsUpdate(text));
  }
  const displaySettingsUpdate u = update(R"({"max_sector":null,"index_whitelist":["000300"],"unknown":{}})");
  // A null key counts as not posted, and the unknown key does no harm even though it holds an
  // object.
  EXPECT_FALSE(u.max_sector);
  EXPECT_EQ(u.index_whitelist, std::vector<std::string>{"000300"});
  // A bare null is accepted as a form with no keys set.
  EXPECT_TRUE(parseDisplaySettingsUpdate("null"));
}

// Saves and folder changes at once: a save never drops the folder, a folder
// change never undoes a save, and of two saves the last stands whole.
TEST_F(DisplaySettingsTest, ConcurrentChangesNeverUndoEachOther) {
  DisplaySettingsStore store(root_ / "config");
  std::thread a([&] {
    // Both limits carry the same number, so they must agree in the end. Counting from 1 keeps the
    // default for values below 1 out of play.
    for (int i = 1; i <= 40; ++i) ASSERT_TRUE(store.save(update(strprintf(R"({"max_sector":%d,"max_index":%d})", i, i))));
  });
  std::thread c([&] {
    for (int i = 1; i <= 40; ++i) ASSERT_TRUE(store.setVipdocDir(strprintf("/v/%d", i)));
  });
  a.join();
  c.join();
  const displaySettings s = store.load();
  // Each thread writes 40 last. Whichever finishes second must have carried over the other's final
  // value, so all three checks hold for any interleaving.
  EXPECT_EQ(s.max_sector, 40);
  EXPECT_EQ(s.max_index, 40);
  EXPECT_EQ(s.vipdoc_dir, "/v/40");
}

TEST_F(DisplaySettingsTest, WriteFailuresAreReported) {
  // A plain file takes the folder's name, so creating the folder fails before anything is written.
  writeAt(root_ / "config", "a file where the folder should be");
  DisplaySettingsStore store(root_ / "config");
  auto st = store.save({});
  ASSERT_FALSE(st);
  // Only the prefix is compared, since the rest is the text of the underlying error.
  EXPECT_TRUE(st.error().message.starts_with("创建配置目录失败: ")) << st.error().message;
}

}  // namespace
}  // namespace lv::chart
