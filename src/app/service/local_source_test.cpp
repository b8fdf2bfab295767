/*
 * Checks how page table names become paths, and how LocalSource and LocalPaths load, cache and
 * fall back between plain files and containers. The fixture tests write real files into a scratch
 * root, plain or enciphered with the project's own functions, and then load them through the
 * public calls. Whether the cache answers depends on file path and modification time, so several
 * tests set or restore time stamps themselves. Expected tables start with the header row, as
 * Records do.
 */
#include "app/service/local_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>

#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/dataobfuscator/rfx1_format.h"
#include "support/scratch_dir.h"

namespace lv::service {
namespace {

// Expected paths are compared as text with what resolveFactorDataPath returns, so they have to use
// the platform's separator.
const std::string kSep(1, fs::path::preferred_separator);

// Puts a separator before each part once some text is there: {"index", "plain", "a.csv"} gives
// index/plain/a.csv where the separator is a slash.
std::string rel(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += (out.empty() ? "" : kSep) + std::string(p);
  return out;
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not under
// the root_ of the next. The helpers follow the layout of computed tables, source/<kind>/plain and
// source/<kind>/encrypted; fund-data files need their paths spelled out.
class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeDirs(root_ / "source"));
  }

  fs::path plainPath(std::string_view kind, std::string_view name) const { return root_ / "source" / kind / "plain" / name; }
  // The name is hashed as given, so Pool_3 and pool_3 lead to different files.
  fs::path twinPath(std::string_view kind, std::string_view name) const {
    return root_ / "source" / kind / "encrypted" / obf::ObfuscateDataFileName(name);
  }
  // A failed ASSERT in a helper leaves the helper alone, not the calling test; the test runs on
  // and fails again at its own checks.
  void writePlain(std::string_view kind, std::string_view name, std::string_view csv) {
    ASSERT_TRUE(makeDirs(plainPath(kind, name).parent_path()));
    ASSERT_TRUE(writeFileAtomic(plainPath(kind, name), csv));
  }
  // The path is separate from the name because a fund-data twin lies next to its plain file, not
  // in an encrypted folder. The name still goes into the container as its source name.
  void writeTwinAt(const fs::path& path, std::string_view name, std::string_view csv) {
    auto container = obf::SimpleEncryptCSVData(csv, obf::tableSourceName(name));
    ASSERT_TRUE(container) << container.error().message;
    ASSERT_TRUE(makeDirs(path.parent_path()));
    ASSERT_TRUE(writeFileAtomic(path, *container));
  }
  void writeTwin(std::string_view kind, std::string_view name, std::string_view csv) {
    writeTwinAt(twinPath(kind, name), name, csv);
  }
  // An explicit offset makes stamps differ for certain, where two quick writes might get the same
  // time from a coarse file system clock.
  static void setTime(const fs::path& p, int secondsFromNow) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(secondsFromNow));
  }

  // A failed load is recorded as a test failure and yields an empty table, so the caller's
  // comparison never dereferences an error. The first star opens the Result, the second the shared
  // pointer, and the table is copied out.
  static CsvTable table(const Result<Records>& r) {
    EXPECT_TRUE(r) << r.error().message;
    return r ? **r : CsvTable{};
  }

  ScratchDir root_{"local_source"};
};

// Matching is done on the lower-cased name while the result keeps the spelling, hence the
// mixed-case rows. The near misses fix the edges of the rules: margin_market.csv has to match in
// full, so margin_market_2024.csv goes to the index folder, and marketx.csv lacks the underscore
// of the market names.
TEST(ResolveFactorDataPath, MapsNamesToFoldersKeepingTheirCase) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"Pool_3_data1.csv", rel({"sector", "plain", "Pool_3_data1.csv"})},
      {"pool_半导体_data2.csv", rel({"sector", "plain", "pool_半导体_data2.csv"})},
      {"pool_index.csv", rel({"sector", "plain", "pool_index.csv"})},
      {"sector_top_pools.csv", rel({"sector", "plain", "sector_top_pools.csv"})},
      {"Sector_Top_Pools_old.csv", rel({"sector", "plain", "Sector_Top_Pools_old.csv"})},
      {"margin_market.csv", rel({"..", "hqdata", "funddata", "margin_market.csv"})},
      {"margin_sector_半导体.csv", rel({"..", "hqdata", "funddata", "margin_sector_半导体.csv"})},
      {"etf_share.csv", rel({"..", "hqdata", "funddata", "etf_share.csv"})},
      {"ETF_SHARE_消费.csv", rel({"..", "hqdata", "funddata", "ETF_SHARE_消费.csv"})},
      {"etf_split_events.csv", rel({"..", "hqdata", "funddata", "etf_split_events.csv"})},
      {"chip_sector_半导体.csv", rel({"..", "hqdata", "funddata", "chip_sector_半导体.csv"})},
      {"market_capital_flow.csv", rel({"market", "plain", "market_capital_flow.csv"})},
      {"MARKET_SECTOR_SHARE.CSV", rel({"market", "plain", "MARKET_SECTOR_SHARE.CSV"})},
      {"market_sector_deviation.csv", rel({"market", "plain", "market_sector_deviation.csv"})},
      // A name no generator writes but that begins as the market tables do.
      {"market_breadth.csv", rel({"market", "plain", "market_breadth.csv"})},
      {"index_rhythm_compare.csv", rel({"index", "plain", "index_rhythm_compare.csv"})},
      {"index_corr_60d.csv", rel({"index", "plain", "index_corr_60d.csv"})},
      {"index_monthly_calendar_000300.csv", rel({"index", "plain", "index_monthly_calendar_000300.csv"})},
      {"turnover_rhythm_000300.csv", rel({"index", "plain", "turnover_rhythm_000300.csv"})},
      {"wave_band_000001.csv", rel({"index", "plain", "wave_band_000001.csv"})},
      {"Wave_Band_399006.csv", rel({"index", "plain", "Wave_Band_399006.csv"})},
      // Names of no table, and near misses of the fund-data names, are looked
      // for among the index tables.
      {"turnover_x.csv", rel({"index", "plain", "turnover_x.csv"})},
      {"sector_heat.csv", rel({"index", "plain", "sector_heat.csv"})},
      {"margin_market_2024.csv", rel({"index", "plain", "margin_market_2024.csv"})},
      {"marketx.csv", rel({"index", "plain", "marketx.csv"})},
      {"poolx.csv", rel({"index", "plain", "poolx.csv"})},
      {"自选.csv", rel({"index", "plain", "自选.csv"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolveFactorDataPath(c.name);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.path);
  }
}

// The two messages show which check refused the name: the short one stands for empty, dot and NUL
// names, the longer one for separators and double dots.
TEST(ResolveFactorDataPath, RefusesNamesThatCouldLeaveTheFolder) {
  struct Case {
    std::string name;
    std::string message;
  };
  // The length 16 is needed for the NUL row: 11 characters, the NUL and 4 more. Built from the
  // bare literal, the string would stop at the NUL and become the valid name index_a.csv. The row
  // a..b.csv shows that two dots in a row are refused anywhere in a name.
  const Case cases[] = {
      {"", "非法文件名"},
      {".", "非法文件名"},
      {"..", "非法文件名"},
      {std::string("index_a.csv\0.dat", 16), "非法文件名"},
      {"a..b.csv", "非法文件名，不允许包含路径成分"},
      {"index/x.csv", "非法文件名，不允许包含路径成分"},
      {"index\\x.csv", "非法文件名，不允许包含路径成分"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolveFactorDataPath(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// resolveFactorDataPath tests the bare name with is_directory, which resolves it against the
// process's working folder and not the data root. The test therefore has to move into a folder it
// controls.
TEST_F(LocalSourceTest, RefusesANameThatIsAFolderInTheWorkingFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(root_);
  ASSERT_TRUE(makeDirs(root_ / "index_folder.csv"));
  auto refused = resolveFactorDataPath("index_folder.csv");
  ASSERT_TRUE(writeFileAtomic(root_ / "index_file.csv", "x\n"));
  auto passed = resolveFactorDataPath("index_file.csv");
  // The working folder is put back before the results are checked, because a failing ASSERT below
  // would return at once and leave later tests in the scratch folder.
  fs::current_path(old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "非法文件名，不允许目录");
  EXPECT_TRUE(passed);
}

TEST_F(LocalSourceTest, PrefersTheTwinUnderTheHashOfTheNameAsSpelled) {
  LocalSource src(root_);
  writePlain("sector", "Pool_3_data1.csv", "date,v\nplain,1\n");
  writeTwin("sector", "pool_3_data1.csv", "date,v\nlower,1\n");  // hash of the lower-cased name: not the twin
  EXPECT_EQ(table(src.loadDataFile(*resolveFactorDataPath("Pool_3_data1.csv"))),
            (CsvTable{{"date", "v"}, {"plain", "1"}}));

  // The plain table loaded above is already cached under this key. It does not hide the new twin:
  // the twin's time is looked up first, and a cached entry counts only if it came from the same
  // file.
  writeTwin("sector", "Pool_3_data1.csv", "date,v\ntwin,2\n");
  EXPECT_EQ(table(src.loadDataFile(*resolveFactorDataPath("Pool_3_data1.csv"))), (CsvTable{{"date", "v"}, {"twin", "2"}}));
}

TEST_F(LocalSourceTest, TwinIsReadOncePerModificationTime) {
  LocalSource src(root_);
  const std::string r = rel({"index", "plain", "index_a.csv"});
  writeTwin("index", "index_a.csv", "d,v\n1,old\n");
  const fs::path twin = twinPath("index", "index_a.csv");
  setTime(twin, -100);
  // Read back rather than computed, since the file system may round the time that was set and the
  // cache compares for equality.
  const auto stamp = fs::last_write_time(twin);
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"1", "old"}}));

  // New bytes under the old time stamp: the cache answers.
  writeTwin("index", "index_a.csv", "d,v\n1,new\n");
  fs::last_write_time(twin, stamp);
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"1", "old"}}));
  // No joined text exists yet, so this one is built now, but from the cached records; it shows the
  // old bytes too.
  auto body = src.loadRawCSVBody(r);
  ASSERT_TRUE(body);
  EXPECT_EQ(**body, "d,v\n1,old\n");

  // A changed time stamp is the signal, for the records and the joined text.
  setTime(twin, -50);
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"1", "new"}}));
  // The records were reloaded just above, and the kept text still carries the earlier time, so it
  // no longer matches and is built again.
  body = src.loadRawCSVBody(r);
  ASSERT_TRUE(body);
  EXPECT_EQ(**body, "d,v\n1,new\n");
}

TEST_F(LocalSourceTest, PlainTableIsReadAgainOnEveryRequest) {
  LocalSource src(root_);
  const std::string r = rel({"market", "plain", "market_x.csv"});
  // The literal is split after the mark because d is a hexadecimal digit: written in one piece,
  // the last escape would swallow it.
  writePlain("market", "market_x.csv", "\xEF\xBB\xBF" "d,v\n1,a\n2\n");
  const auto stamp = fs::last_write_time(plainPath("market", "market_x.csv"));
  // The mark is dropped and short rows are kept.
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"1", "a"}, {"2"}}));

  writePlain("market", "market_x.csv", "d,v\n1,b\n");
  fs::last_write_time(plainPath("market", "market_x.csv"), stamp);  // even under the same time stamp
  // The first load did leave a cache entry with this very path and time. The plain branch of
  // loadWithMtime reads the file without consulting it, which is what lets the new row through.
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"1", "b"}}));
}

TEST_F(LocalSourceTest, FailedLoadsNameTheTwinAndLeaveTheCacheAlone) {
  LocalSource src(root_);
  const std::string r = rel({"index", "plain", "index_gone.csv"});
  auto missing = src.loadDataFile(r);
  ASSERT_FALSE(missing);
  // Neither file exists here. The read that fails is that of the plain file, yet the message names
  // the twin, relative to source.
  const std::string twinRel = rel({"index", "encrypted", obf::ObfuscateDataFileName("index_gone.csv")});
  EXPECT_TRUE(missing.error().message.starts_with("读取文件失败 [" + twinRel + "]: ")) << missing.error().message;

  // A twin that does not decode is an error; the plain file is not tried.
  writePlain("index", "index_gone.csv", "d\n1\n");
  ASSERT_TRUE(makeDirs(twinPath("index", "index_gone.csv").parent_path()));
  // That the twin has a modification time is enough to choose it, so the decoding error is
  // returned even though a good plain file lies beside it.
  ASSERT_TRUE(writeFileAtomic(twinPath("index", "index_gone.csv"), "XXXXjunk"));
  auto corrupt = src.loadDataFile(r);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message, "无效的文件魔数: XXXX");
  EXPECT_FALSE(src.loadRawCSVBody(r));

  // A failed load returns before remember, so no entry stands in the way and the repaired twin is
  // decoded on the next request.
  writeTwin("index", "index_gone.csv", "d\n2\n");
  setTime(twinPath("index", "index_gone.csv"), 5);
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d"}, {"2"}}));
}

TEST_F(LocalSourceTest, JoinedTextQuotesOnlyWhatCommasWouldSplit) {
  LocalSource src(root_);
  writeTwin("index", "index_q.csv",
            "name,note\n\"a,b\",\"say \"\"hi\"\"\"\nplain,x\n\" lead\", trail \n\"two\nlines\",y\n");
  auto body = src.loadRawCSVBody(rel({"index", "plain", "index_q.csv"}));
  ASSERT_TRUE(body) << body.error().message;
  // A field with a leading blank comes back bare: the views split at commas
  // and would keep the quotes.
  EXPECT_EQ(**body, "name,note\n\"a,b\",\"say \"\"hi\"\"\"\nplain,x\n lead, trail \n\"two\nlines\",y\n");

  // An empty plain file is a table without records and gives an empty text, not an error. A
  // container with an empty text is refused, as a later test shows.
  writePlain("index", "index_empty.csv", "");
  body = src.loadRawCSVBody(rel({"index", "plain", "index_empty.csv"}));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(**body, "");
}

TEST_F(LocalSourceTest, KeepsTheJoinedTextOfTwelveTablesFirstInFirstOut) {
  LocalSource src(root_);
  std::vector<std::string> rels;
  // Runs to 12 inclusive: thirteen tables, one more than kRawBodyKeep.
  for (int i = 0; i <= 12; ++i) {
    const std::string name = strprintf("index_t%02d.csv", i);
    writeTwin("index", name, strprintf("d\n%d\n", i));
    rels.push_back(rel({"index", "plain", name}));
  }
  // Comparing shared pointers compares addresses, which tells a kept text from one rebuilt with
  // equal content. Holding the first twelve keeps their memory in use, so a rebuilt text cannot
  // land on an old address.
  std::vector<std::shared_ptr<const std::string>> first;
  for (int i = 0; i < 12; ++i) first.push_back(*src.loadRawCSVBody(rels[i]));
  // Asking again does not move a table to the back of the line.
  EXPECT_EQ(*src.loadRawCSVBody(rels[0]), first[0]);

  ASSERT_TRUE(src.loadRawCSVBody(rels[12]));
  // This check has to come before table 0 is asked for again: rebuilding table 0 appends it as a
  // thirteenth key, and that pushes out table 1.
  EXPECT_EQ(*src.loadRawCSVBody(rels[1]), first[1]);  // still kept
  auto rebuilt = *src.loadRawCSVBody(rels[0]);       // evicted by the thirteenth
  EXPECT_NE(rebuilt, first[0]);
  EXPECT_EQ(*rebuilt, "d\n0\n");
}

TEST_F(LocalSourceTest, FundDataTablesLieBesideTheSourceFolder) {
  LocalSource src(root_);
  const fs::path dir = root_ / "hqdata" / "funddata";
  // The result contains the fund-data folder, so loadWithMtime hands it to loadFundDataFile, whose
  // fallback rules differ from those for computed tables.
  const std::string r = *resolveFactorDataPath("margin_market.csv");
  const fs::path twin = dir / obf::ObfuscateDataFileName("margin_market.csv");

  auto missing = src.loadDataFile(r);
  ASSERT_FALSE(missing);
  // The full path can be compared because loadFundDataFile normalizes it: source/../hqdata becomes
  // hqdata under the root.
  EXPECT_EQ(missing.error().message, "读取文件失败 [" + twin.string() + "]: file does not exist");

  ASSERT_TRUE(makeDirs(dir));
  ASSERT_TRUE(writeFileAtomic(dir / "margin_market.csv", "d,v\nplain,1\n"));
  // The magic is right but the rest is not a container, so the failure comes from decoding and not
  // from reading.
  ASSERT_TRUE(writeFileAtomic(twin, "RFX1broken"));
  // Unlike computed tables, a twin that does not decode leaves the plain file.
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"plain", "1"}}));

  writeTwinAt(twin, "margin_market.csv", "d,v\ntwin,2\n");
  setTime(twin, 5);
  EXPECT_EQ(table(src.loadDataFile(r)), (CsvTable{{"d", "v"}, {"twin", "2"}}));
}

// A container as another writer might leave it: the CSV text stored as given,
// unchecked.
std::string handMadeContainer(std::string_view source, std::string_view csv) {
  // High byte first: 300, which is 0x012C, becomes the bytes 0x01 and 0x2C. Two bytes hold at most
  // 65535.
  auto be16 = [](std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; };
  std::string out = "RFX1" + be16(source.size()) + std::string(source) + be16(0) + std::string(csv);
  // Everything after the magic is enciphered in place, and the same offset is passed as the
  // position where the cipher starts. The magic itself stays readable.
  obf::rfx1::applyCipher(out.data() + obf::rfx1::kMagicSize, out.size() - obf::rfx1::kMagicSize,
                         obf::rfx1::kMagicSize);
  return out;
}

// One stray quote or a short row must not lose the whole table, in a plain
// file or a container, of a computed table or a fund-data one.
TEST_F(LocalSourceTest, StrayQuotesAndRaggedRowsAreReadAsText) {
  struct Case {
    const char* what;
    const char* name;  // as a page asks for it
    bool container;
    const char* csv;
    CsvTable want;
  };
  // In x"y the quote is inside an unquoted field. In the quoted field the middle quote is followed
  // by y, not by a comma or line end, so it does not close the field. A blank before the quote
  // makes the field unquoted, and its quotes stay as text. The names cover computed and fund-data
  // tables, whose loading paths are separate.
  const Case cases[] = {
      {"bare quote", "Pool_11.csv", false, "a,b\n1,x\"y\n", {{"a", "b"}, {"1", "x\"y"}}},
      {"lone quote in a quoted field", "Pool_12.csv", false, "a,b\n1,\"x\"y\"\n", {{"a", "b"}, {"1", "x\"y"}}},
      {"quote after a blank", "index_q.csv", false, "a,b\n1, \"q\"\n", {{"a", "b"}, {"1", " \"q\""}}},
      {"container", "market_q.csv", true, "a,b\n1,x\"y\n2\n", {{"a", "b"}, {"1", "x\"y"}, {"2"}}},
      {"plain fund table", "margin_market.csv", false, "d,v\n1\"2,3\n", {{"d", "v"}, {"1\"2", "3"}}},
      {"fund container", "etf_share.csv", true, "d,v\n1\"2,3\n4\n", {{"d", "v"}, {"1\"2", "3"}, {"4"}}},
  };
  LocalSource src(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = resolveFactorDataPath(c.name);
    ASSERT_TRUE(r);
    const bool fund = r->find("funddata") != std::string::npos;
    const fs::path plain = (root_ / "source" / *r).lexically_normal();
    // Three places: the plain file itself, a fund-data twin in the same folder, or a computed twin
    // in the encrypted folder of its kind. The kind is the first part of the path, as market in
    // market/plain/market_q.csv.
    const fs::path file = !c.container ? plain
                          : fund       ? plain.parent_path() / obf::ObfuscateDataFileName(c.name)
                                       : twinPath(fs::path(*r).begin()->string(), c.name);
    ASSERT_TRUE(makeDirs(file.parent_path()));
    ASSERT_TRUE(writeFileAtomic(file, c.container ? handMadeContainer("t", c.csv) : std::string(c.csv)));
    EXPECT_EQ(table(src.loadDataFile(*r)), c.want);
    auto body = src.loadRawCSVBody(*r);
    ASSERT_TRUE(body) << body.error().message;
    // Text that was read leniently goes out quoted properly: x"y is written as "x""y".
    EXPECT_EQ(**body, pageCsvText(c.want));
  }
}

// A read that stalls (a slow or hung disk) holds up only the request that
// made it: other tables load meanwhile, and the stalled one arrives after.
TEST_F(LocalSourceTest, AReadThatStallsHoldsUpOnlyItsOwnTable) {
  writeTwin("market", "market_slow.csv", "a\n1\n");
  writeTwin("market", "market_quick.csv", "b\n2\n");
  LocalSource src(root_);
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  // LocalSource::read copies the reader under its mutex and calls it after letting go, so this
  // function may block. It captures locals by reference, which holds because the thread is joined
  // before they go out of scope.
  src.setFileReaderForTests([&](const fs::path& p) -> Result<std::string> {
    if (p == twinPath("market", "market_slow.csv")) {
      std::unique_lock lock(mu);
      inside = true;
      cv.notify_all();
      // Waiting gives up mu, so the main thread can set release; the condition also covers a
      // release set before the wait begins.
      cv.wait(lock, [&] { return release; });
    }
    return readFile(p);
  });
  // Result gets a failure as its starting value. The thread overwrites it, and it is read again
  // only after the join.
  Result<Records> slow = fail("not yet");
  std::thread stalled([&] { slow = src.loadDataFile(rel({"market", "plain", "market_slow.csv"})); });
  {
    std::unique_lock lock(mu);
    // Makes sure the slow load is already inside its read. Otherwise the quick table might be
    // served first and the test would show nothing.
    cv.wait(lock, [&] { return inside; });
  }
  // Were the cache mutex held during the stalled read, this call would block for good, since
  // release is set only further down.
  EXPECT_EQ(table(src.loadDataFile(rel({"market", "plain", "market_quick.csv"}))), (CsvTable{{"b"}, {"2"}}));
  EXPECT_TRUE(src.loadRawCSVBody(rel({"market", "plain", "market_quick.csv"})));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  stalled.join();
  EXPECT_EQ(table(slow), (CsvTable{{"a"}, {"1"}}));
}

// What is not a regular file is refused without being waited on, and a
// container cut inside its text cannot be decoded; a fund table then falls
// back to its plain copy. Other tables answer as ever.
TEST_F(LocalSourceTest, AFifoOrACutContainerIsAnErrorAndOtherTablesAnswer) {
  writeTwin("market", "market_other.csv", "b\n2\n");
  ASSERT_TRUE(makeDirs(twinPath("market", "market_fifo.csv").parent_path()));
  // Nothing opens the writing end, so an ordinary blocking open for reading would hang the test. A
  // FIFO has a modification time, so this one is taken as the twin; the next has no twin and goes
  // through the plain branch.
  ASSERT_EQ(::mkfifo(twinPath("market", "market_fifo.csv").c_str(), 0644), 0);
  ASSERT_TRUE(makeDirs(plainPath("market", "market_pipe.csv").parent_path()));
  ASSERT_EQ(::mkfifo(plainPath("market", "market_pipe.csv").c_str(), 0644), 0);
  writeTwin("market", "market_rotation_rhythm.csv", "tradeDate,v\n2026-12-17,4.00\n");
  const auto cut = readFile(twinPath("market", "market_rotation_rhythm.csv")).value();
  // The CSV text ends the container, so three bytes less would leave a last field of "4.", which
  // still parses as a row. The load fails only if the decoder notices the missing bytes.
  ASSERT_TRUE(writeFileAtomic(twinPath("market", "market_rotation_rhythm.csv"), cut.substr(0, cut.size() - 3)));
  // Cut right after its head (source name and column names): an empty text
  // that is no table.
  const std::string headCsv = "tradeDate,v\n2026-12-17,4.00\n";
  writeTwin("market", "market_head_only.csv", headCsv);
  const auto head = readFile(twinPath("market", "market_head_only.csv")).value();
  // The text is enciphered byte for byte at the end of the container, so taking off its length
  // leaves exactly the head.
  ASSERT_TRUE(writeFileAtomic(twinPath("market", "market_head_only.csv"), head.substr(0, head.size() - headCsv.size())));
  const fs::path fund = root_ / "hqdata" / "funddata" / "margin_market.csv";
  writeTwinAt(fund.parent_path() / obf::ObfuscateDataFileName("margin_market.csv"), "margin_market.csv",
              "日期,融资余额\n20261217,1\n");
  const fs::path fundTwin = fund.parent_path() / obf::ObfuscateDataFileName("margin_market.csv");
  const auto fundBytes = readFile(fundTwin).value();
  ASSERT_TRUE(writeFileAtomic(fundTwin, fundBytes.substr(0, fundBytes.size() - 3)));
  // The plain copy has another date and value than the cut twin, so the result shows which file
  // answered.
  ASSERT_TRUE(writeFileAtomic(fund, "日期,融资余额\n20261216,2\n"));

  LocalSource src(root_);
  for (const char* name : {"market_fifo.csv", "market_pipe.csv", "market_rotation_rhythm.csv", "market_head_only.csv"}) {
    SCOPED_TRACE(name);
    auto r = src.loadDataFile(rel({"market", "plain", name}));
    EXPECT_FALSE(r);
    EXPECT_FALSE(src.loadRawCSVBody(rel({"market", "plain", name})));
  }
  EXPECT_EQ(src.loadRawCSVBody(rel({"market", "plain", "market_head_only.csv"})).error().message,
            "文件不完整：CSV内容为空");
  EXPECT_EQ(table(src.loadDataFile(rel({"..", "hqdata", "funddata", "margin_market.csv"}))),
            (CsvTable{{"日期", "融资余额"}, {"20261216", "2"}}));
  EXPECT_EQ(table(src.loadDataFile(rel({"market", "plain", "market_other.csv"}))), (CsvTable{{"b"}, {"2"}}));
}

TEST_F(LocalSourceTest, ListsDatFilesOfASourceFolderInNameOrder) {
  LocalSource src(root_);
  const fs::path dir = root_ / "source" / "index" / "encrypted";
  // A folder whose name ends in .dat has to be left out, and d.dat.bak shows that the suffix must
  // stand at the end.
  ASSERT_TRUE(makeDirs(dir / "folder.dat"));
  for (const char* n : {"b.dat", "A.DAT", "c.csv", "d.dat.bak"}) ASSERT_TRUE(writeFileAtomic(dir / n, "x"));
  auto names = src.listSourceDatFiles(fs::path("index") / "encrypted");
  ASSERT_TRUE(names) << names.error().message;
  // Names are sorted by bytes, so the capital A comes before the small b. The case of the suffix
  // does not matter.
  EXPECT_EQ(*names, (std::vector<std::string>{"A.DAT", "b.dat"}));
  EXPECT_FALSE(src.listSourceDatFiles("nowhere"));
}

TEST_F(LocalSourceTest, DisplayConfigComesFromTheFirstFileThatDecodes) {
  const LocalPaths paths = buildLocalPaths(root_);
  EXPECT_EQ(paths.Source, root_ / "source");
  EXPECT_EQ(paths.MetaFile, root_ / "metadata.json");
  const fs::path dat = paths.Config / "factor_display_config.json.dat";
  const fs::path plain = paths.Config / "factor_display_config.json";
  ASSERT_TRUE(makeDirs(paths.Config));

  struct Case {
    const char* what;
    std::optional<std::string> dat;
    std::optional<std::string> plain;
    std::string expect;  // the "v" value, or the error text
  };
  // The encryption does not check that its text is JSON, which is how broken text gets into a
  // valid container. A file without the magic is taken as plain text whatever its name, so the
  // third row loads without deciphering.
  const Case cases[] = {
      {"container wins", obf::SimpleEncryptJSONConfig("\xEF\xBB\xBF{\"v\":\"dat\"}"), "{\"v\":\"json\"}", "dat"},
      {"corrupt container, plain file", obf::SimpleEncryptJSONConfig("{broken"), "\xEF\xBB\xBF{\"v\":\"json\"}", "json"},
      {"plain text under the container's name", "{\"v\":\"bare\"}", std::nullopt, "bare"},
      {"both corrupt", obf::SimpleEncryptJSONConfig("{"), "nope", "读取配置文件失败: 配置文件格式无法解析"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dat);
    fs::remove(plain);
    if (c.dat) {
      ASSERT_TRUE(writeFileAtomic(dat, *c.dat));
    }
    if (c.plain) {
      ASSERT_TRUE(writeFileAtomic(plain, *c.plain));
    }
    auto loaded = paths.loadDisplayConfig();
    // Either outcome is compared with the same expected text, so a load that succeeds where an
    // error is expected fails the test, and the reverse.
    if (loaded) {
      EXPECT_EQ((*loaded)["v"], c.expect);
    } else {
      EXPECT_EQ(loaded.error().message, c.expect);
    }
  }

  fs::remove(dat);
  fs::remove(plain);
  auto none = paths.loadDisplayConfig();
  ASSERT_FALSE(none);
  // With both files gone the cause is the last read error, so the message must differ from the one
  // for files that were read but not decoded.
  EXPECT_TRUE(none.error().message.starts_with("读取配置文件失败: ")) << none.error().message;
  EXPECT_NE(none.error().message, "读取配置文件失败: 配置文件格式无法解析");

  // A decoder that refuses the first file's content makes the next one count.
  ASSERT_TRUE(writeFileAtomic(dat, obf::SimpleEncryptJSONConfig("{\"v\":1}")));
  ASSERT_TRUE(writeFileAtomic(plain, "{\"v\":\"text\"}"));
  std::string seen;
  // The number 1 is valid JSON in a readable container, so it is this function's own type check
  // that sends the loader on to the plain file. seen is set after that check, so a refused file
  // leaves nothing behind.
  auto st = paths.loadDisplayConfig([&](std::string_view text) -> Status {
    auto j = parseJson(text);
    if (!j || !(*j)["v"].is_string()) return fail("wrong type");
    seen = (*j)["v"];
    return ok();
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(seen, "text");
}

}  // namespace
}  // namespace lv::service
