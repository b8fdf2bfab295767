// Kill tests: the import of day files, the TQ import, the full computation
// and the pool refresh are run as the real tool and killed with SIGKILL at
// several points of their run. A rerun after each kill must leave exactly
// what a clean run leaves (every quote file, served table, pool table and
// configuration file, byte for byte), with no row twice, no half row and no
// temporary file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine/leftovers.h"
#include "app/engine/publish.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "fakes/fake_tq.h"
#include "kill/tool_runs.h"
#include "platform/root_lock.h"
#include "shell/child_process.h"
#include "support/scratch_dir.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const fs::path kLvtool = LV_LVTOOL_PATH;
const fs::path kMkmarket = LV_MKMARKET_PATH;
const fs::path kProgram = LV_PROGRAM_PATH;

using lv::ScratchDir;
using lv::tooltest::spawn;
using lv::tooltest::waitExit;

// Runs to the end; the exit status and how long it took.
std::pair<int, SteadyClock::duration> run(const fs::path& program, const std::vector<std::string>& args) {
  const auto t0 = SteadyClock::now();
  const int code = waitExit(spawn(program, args));
  return {code, SteadyClock::now() - t0};
}

// Kills the run after `after`; true when it was still running then.
bool killAfter(const fs::path& program, const std::vector<std::string>& args, SteadyClock::duration after) {
  const pid_t pid = spawn(program, args);
  std::this_thread::sleep_for(after);
  const bool running = ::kill(pid, SIGKILL) == 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return running && WIFSIGNALED(status);
}

// Every file below `root` (relative name → bytes), the folders in `skip` left out.
std::map<std::string, std::string> snapshot(const fs::path& root, const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || rel == s || rel.starts_with(s + "/");
    if (skipped) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = lv::readFile(it->path()).value_or("<unreadable>");
  }
  return out;
}

// Where a computation leaves what it replaced, for the next one to remove,
// relative to the data root.
std::vector<std::string> replacedFolders() {
  std::vector<std::string> out;
  for (const fs::path& folder : lv::engine::replacedFolders("hqdata", "source")) out.push_back(folder.string());
  return out;
}

// What differs between two snapshots, for the failure message.
std::string difference(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
  std::string out;
  int shown = 0;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      out += "  missing: " + name + "\n";
    } else if (it->second != bytes) {
      // Where the two part, for text files a line or so either side.
      std::size_t at = 0;
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
      const std::size_t from = at > 80 ? at - 80 : 0;
      out += "  differs: " + name + " at byte " + std::to_string(at) + "\n    clean: " + bytes.substr(from, 160) +
             "\n    rerun: " + it->second.substr(from, 160) + "\n";
    } else {
      continue;
    }
    if (++shown == 10) return out + "  …\n";
  }
  for (const auto& [name, bytes] : got) {
    if (want.count(name)) continue;
    out += "  extra: " + name + "\n";
    if (++shown == 10) return out + "  …\n";
  }
  return out;
}

// The served containers of one kind of a data root (name → bytes).
std::map<std::string, std::string> served(const fs::path& root, const std::string& kind) {
  return snapshot(root / "source" / kind / "encrypted");
}

// Temporary files of the atomic writer, downloads and unpacking.
std::vector<std::string> temporaryFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.ends_with(".partial")) out.push_back(e.path().string());
  }
  return out;
}

// Every data line of every quote file is a whole bar, dates strictly rising.
void expectSoundQuoteFiles(const fs::path& hqdata) {
  for (const auto& e : fs::recursive_directory_iterator(hqdata)) {
    if (!e.is_regular_file() || e.path().extension() != ".txt" || e.path().parent_path().filename() != "daily")
      continue;
    const auto lines = lv::split(lv::readFile(e.path()).value_or(""), '\n');
    std::string last;
    for (std::size_t i = 2; i < lines.size(); ++i) {
      if (i + 1 == lines.size() && lines[i].empty()) break;
      lv::models::MarketData bar;
      ASSERT_TRUE(lv::data::parseLine(lines[i], nullptr, bar)) << e.path() << ": " << lines[i];
      ASSERT_EQ(lv::split(lines[i], ',').size(), 7u) << e.path() << ": " << lines[i];
      ASSERT_GT(bar.Date, last) << e.path() << ": " << lines[i];
      last = bar.Date;
    }
  }
}

const std::vector<std::string> kKinds{"index", "sector", "market"};

// A process the test started and may leave stopped: killed when the test
// ends, however it ends.
class Started {
 public:
  explicit Started(pid_t pid) : pid_(pid) {}
  ~Started() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  pid_t pid() const { return pid_; }
  // Lets it go on and waits for its exit status.
  int resume() {
    ::kill(pid_, SIGCONT);
    return waitExit(std::exchange(pid_, -1));
  }
  // Kills it and waits for its exit status.
  int killNow() {
    ::kill(pid_, SIGKILL);
    return waitExit(std::exchange(pid_, -1));
  }

 private:
  pid_t pid_;
};

// Starts the tool's computation on `root` stopped right after the swap of
// `kind`, between two of its publish's swaps, holding the root.
pid_t computeStoppedAfter(const std::string& kind, const std::vector<std::string>& args) {
  ::setenv("LVTOOL_STOP_AFTER_SWAP", kind.c_str(), 1);
  const pid_t pid = spawn(kLvtool, args);
  ::unsetenv("LVTOOL_STOP_AFTER_SWAP");
  return pid;
}

// The state letter of a process (T: stopped), or 0 when there is none.
char stateOf(pid_t pid) {
  const std::string stat = lv::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto at = stat.rfind(") ");
  return at == std::string::npos || at + 2 >= stat.size() ? 0 : stat[at + 2];
}

// The percents of the stock step among the JSON lines lvtool import-tq has
// printed so far; a line not yet wholly written is passed over.
std::vector<int> stockPercents(const fs::path& out) {
  std::vector<int> percents;
  for (const auto& line : lv::split(lv::readFile(out).value_or(""), '\n')) {
    auto parsed = lv::parseJson(line);
    if (parsed && parsed->is_object() && parsed->value("step", "") == "stock") {
      percents.push_back(parsed->value("percent", -1));
    }
  }
  return percents;
}

// The stock quote files of a root that hold at least one bar, by TQ code
// (SH#600000.txt: 600000.SH).
std::set<std::string> storedStocks(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "hqdata" / "stock" / "daily", ec)) {
    const auto lines = lv::split(lv::readFile(e.path()).value_or(""), '\n');
    if (lines.size() < 3 || lines[2].empty()) continue;
    const std::string name = e.path().stem().string();
    out.insert(name.substr(3) + "." + name.substr(0, 2));
  }
  return out;
}

// The first page of a daily bar request: its codes.
std::vector<std::string> dailyBatchCodes(const lv::fakes::FakeTqRequest& r) {
  if (r.method() != "get_market_data") return {};
  const lv::json& params = r.params();
  if (params.value("count", 0) != -1 || params.value("period", "") != "1d" || params.value("stock_page_index", 0) != 0)
    return {};
  std::vector<std::string> out;
  for (const auto& code : params.value("stock_list", lv::json::array())) out.push_back(code.get<std::string>());
  return out;
}

// What a process refused a root says: the root and who holds it.
std::string heldBy(const fs::path& root, long pid) {
  return "数据目录已被占用: " + root.string() + " 正由进程 " + std::to_string(pid) + " 使用";
}

class KillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = ScratchDir::forSuite("lv_kill");
    market_ = *base_ / "market";
    ASSERT_EQ(run(kMkmarket, {"--out", market_.string(), "--seed", "11", "--stocks", "300", "--years", "6"}).first, 0);
  }
  static void TearDownTestSuite() { base_.reset(); }

  // A data root holding only the stock list, as before a first import.
  static fs::path freshRoot(const std::string& name) {
    const fs::path root = *base_ / name;
    fs::remove_all(root);
    fs::create_directories(root / "hqdata" / "stock");
    fs::copy_file(market_ / "stocklist.csv", root / "hqdata" / "stock" / "stocklist.csv");
    return root;
  }
  static std::vector<std::string> importArgs(const fs::path& root, const std::string& today = "20261218") {
    return {"import-day", "--root", root.string(), "--vipdoc", (market_ / "vipdoc").string(), "--today", today};
  }
  static std::vector<std::string> tqImportArgs(const fs::path& root, const std::string& url) {
    return {"import-tq", "--root", root.string(), "--tq", url, "--today", "20261218"};
  }
  static std::vector<std::string> computeArgs(const std::string& command, const fs::path& root,
                                              const std::string& today = "2026-12-18") {
    return {command, "--root", root.string(), "--today", today};
  }

  // A root that serves the computation of 2026-12-01 and holds the quotes
  // up to 2026-12-18, and what a computation of 2026-12-18 serves on a copy
  // of it: the last run's sets and the next run's, by kind, which differ.
  struct TwoRuns {
    fs::path root;
    std::map<std::string, std::map<std::string, std::string>> last, next;
  };
  static void makeTwoRuns(const std::string& name, TwoRuns& out) {
    out.root = freshRoot(name);
    ASSERT_EQ(run(kLvtool, importArgs(out.root, "20261201")).first, 0);
    ASSERT_EQ(run(kLvtool, computeArgs("compute", out.root, "2026-12-01")).first, 0);
    ASSERT_EQ(run(kLvtool, importArgs(out.root)).first, 0);
    const fs::path clean = *base_ / (name + "_clean");
    fs::remove_all(clean);
    fs::copy(out.root, clean, fs::copy_options::recursive);
    ASSERT_EQ(run(kLvtool, computeArgs("compute", clean)).first, 0);
    for (const auto& kind : kKinds) {
      out.last[kind] = served(out.root, kind);
      out.next[kind] = served(clean, kind);
      ASSERT_FALSE(out.last[kind].empty()) << kind;
      ASSERT_NE(out.last[kind], out.next[kind]) << kind << ": the two runs must differ to tell them apart";
    }
  }

  // The program on `root` listens on a port of its own and asks for no updates.
  static void setUpProgramOn(const fs::path& root) {
    ASSERT_TRUE(lv::writeFileAtomic(root / "client.ini", "[server]\nlocal_port = " +
                                                             std::to_string(lv::shelltest::freePort()) +
                                                             "\n[update]\ncheck = off\n"));
  }

  // The program headless on `root`, its pages on `hostPort`.
  static std::vector<std::string> programOn(const fs::path& root, std::uint16_t hostPort) {
    return {kProgram.string(), "--headless", "--shell-port", std::to_string(hostPort), "--data-root", root.string()};
  }
  // Starts the program's computation; false when the program is not serving.
  static bool startComputation(lv::shelltest::Child& program, std::uint16_t hostPort, std::string& token) {
    if (!lv::shelltest::waitForHttp(program, hostPort)) return false;
    std::smatch m;
    const std::string page = lv::shelltest::send(hostPort, "GET", "/").body;
    if (!std::regex_search(page, m, std::regex("[0-9a-f]{64}"))) return false;
    token = m.str();
    const auto started = lv::shelltest::send(hostPort, "POST", "/api/v1/compute/start", {{"X-ZQ-Auth", token}}, "{}");
    const auto reply = lv::parseJson(started.body);
    return reply && (*reply)["data"].value("started", false);
  }
  // The program's computation's last status once it has ended; none when it
  // does not end.
  static std::optional<lv::json> computationEnded(std::uint16_t hostPort, const std::string& token) {
    for (int i = 0; i < 1200; ++i) {
      const auto status =
          lv::parseJson(lv::shelltest::send(hostPort, "GET", "/api/v1/compute/status", {{"X-ZQ-Auth", token}}).body);
      if (status && !(*status)["data"].value("running", true)) return (*status)["data"];
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  // How many containers of each kind a whole set of `root` holds: a run of
  // the tool alone on a copy, on the program's clock.
  static std::map<std::string, std::size_t> wholeSetOf(const fs::path& root) {
    const fs::path clean = root.string() + "_clean";
    fs::remove_all(clean);
    fs::copy(root, clean, fs::copy_options::recursive);
    std::map<std::string, std::size_t> whole;
    if (run(kLvtool, {"compute", "--root", clean.string()}).first != 0) return whole;
    for (const auto& kind : kKinds) whole[kind] = served(clean, kind).size();
    return whole;
  }
  // `root` serves a whole set and no publish is under way.
  static void expectWholeSet(const fs::path& root, const std::map<std::string, std::size_t>& whole,
                             const std::string& when) {
    for (const auto& kind : kKinds) EXPECT_EQ(served(root, kind).size(), whole.at(kind)) << kind << " " << when;
    EXPECT_FALSE(fs::exists(lv::engine::publishJournalFor(root / "source"))) << when;
  }

  // The points of a run of `clean` length at which the kills land.
  static std::vector<SteadyClock::duration> killPoints(SteadyClock::duration clean) {
    std::vector<SteadyClock::duration> out;
    for (double f : {0.05, 0.2, 0.4, 0.6, 0.8, 0.95}) out.push_back(std::chrono::duration_cast<SteadyClock::duration>(clean * f));
    return out;
  }

  static inline std::optional<ScratchDir> base_;
  static inline fs::path market_;
};

TEST_F(KillTest, KilledImportsRecoverToTheCleanRun) {
  const fs::path clean = freshRoot("import_clean");
  const auto [code, took] = run(kLvtool, importArgs(clean));
  ASSERT_EQ(code, 0);
  const auto want = snapshot(clean);

  int kills = 0;
  for (auto point : killPoints(took)) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(point).count());
    const fs::path root = freshRoot("import_killed");
    // Killed twice before the rerun: a second run over a broken first one.
    kills += killAfter(kLvtool, importArgs(root), point);
    kills += killAfter(kLvtool, importArgs(root), point / 2);
    ASSERT_EQ(run(kLvtool, importArgs(root)).first, 0);
    expectSoundQuoteFiles(root / "hqdata");
    EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});
    const auto got = snapshot(root);
    EXPECT_TRUE(got == want) << difference(want, got);
  }
  std::printf("import-day: %d kills landed during a run\n", kills);
  EXPECT_GT(kills, 0);
}

// A TQ import of a fresh root killed in its stock step, the terminal still
// answering, keeps every batch that came back, as many stocks as its last
// percent shows; the next import asks only for the others and ends with the
// bytes of an import never killed.
TEST_F(KillTest, ATqImportKilledInTheStockStepKeepsEveryBatchThatCameBack) {
  std::set<std::string> stocks;
  std::map<std::string, std::string> want;
  // The stocks of a rerun's requests, of the given terminal.
  auto askedStocks = [&](const lv::fakes::FakeTq& fake) {
    std::set<std::string> asked;
    for (const auto& r : fake.requests()) {
      for (auto& code : dailyBatchCodes(r)) {
        if (stocks.contains(code)) asked.insert(std::move(code));
      }
    }
    return asked;
  };
  // Stocks whose last bar lies before the last trade day (suspended ones)
  // are asked for by every import.
  std::set<std::string> alwaysAsked;
  {
    lv::fakes::FakeTq fake;
    ASSERT_TRUE(fake.loadMarket(market_));
    const fs::path clean = freshRoot("tq_clean");
    ASSERT_EQ(run(kLvtool, tqImportArgs(clean, fake.url())).first, 0);
    want = snapshot(clean);
    stocks = storedStocks(clean);
    ASSERT_EQ(stocks.size(), 300u);
    fake.clearRequests();
    ASSERT_EQ(run(kLvtool, tqImportArgs(clean, fake.url())).first, 0);
    alwaysAsked = askedStocks(fake);
    ASSERT_LT(alwaysAsked.size(), 30u);
  }

  // The kill lands while the terminal holds back its reply to batch `held`
  // of the stock step (100 codes each), once the percent of the batch
  // before it is out.
  struct Case {
    int held;
    int percent;
  };
  for (const Case c : {Case{2, 46}, Case{3, 63}}) {
    SCOPED_TRACE(c.held);
    const fs::path root = freshRoot("tq_killed");
    const fs::path out = *base_ / "tq_killed.jsonl";
    {
      lv::fakes::FakeTq fake;
      ASSERT_TRUE(fake.loadMarket(market_));
      std::atomic<int> stockBatches{0};
      fake.setFault([&](const lv::fakes::FakeTqRequest& r) {
        const auto codes = dailyBatchCodes(r);
        if (codes.empty() || !stocks.contains(codes.front())) return lv::fakes::FakeTqReply{};
        // Until the fake stops: the import would wait for it far longer
        // than the test does.
        return ++stockBatches == c.held ? lv::fakes::FakeTqReply::delayed(10min) : lv::fakes::FakeTqReply{};
      });
      Started tool(spawn(kLvtool, tqImportArgs(root, fake.url()), out));
      auto shown = [&] {
        const auto percents = stockPercents(out);
        return std::find(percents.begin(), percents.end(), c.percent) != percents.end();
      };
      while (!shown() && stateOf(tool.pid()) != 'Z') std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(shown()) << "the import ended before the held batch";
      EXPECT_EQ(tool.killNow(), 128 + SIGKILL);
      EXPECT_EQ(stockPercents(out).back(), c.percent);
    }
    const std::set<std::string> kept = storedStocks(root);
    EXPECT_GE(kept.size(), 90u);
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(c.held - 1) * 100);

    lv::fakes::FakeTq back;
    ASSERT_TRUE(back.loadMarket(market_));
    ASSERT_EQ(run(kLvtool, tqImportArgs(root, back.url())).first, 0);
    std::set<std::string> wantAsked = alwaysAsked;
    for (const auto& code : stocks) {
      if (!kept.contains(code)) wantAsked.insert(code);
    }
    EXPECT_EQ(askedStocks(back), wantAsked);
    expectSoundQuoteFiles(root / "hqdata");
    EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});
    const auto got = snapshot(root);
    EXPECT_TRUE(got == want) << difference(want, got);
  }
}

// The TQ import of a fresh root killed anywhere, between two files of a
// batch or in the middle of one, and run again ends as an import never
// killed.
TEST_F(KillTest, KilledTqImportsRecoverToTheCleanRun) {
  lv::fakes::FakeTq fake;
  ASSERT_TRUE(fake.loadMarket(market_));
  const fs::path clean = freshRoot("tq_import_clean");
  const auto [code, took] = run(kLvtool, tqImportArgs(clean, fake.url()));
  ASSERT_EQ(code, 0);
  const auto want = snapshot(clean);

  int kills = 0;
  for (auto point : killPoints(took)) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(point).count());
    const fs::path root = freshRoot("tq_import_killed");
    kills += killAfter(kLvtool, tqImportArgs(root, fake.url()), point);
    kills += killAfter(kLvtool, tqImportArgs(root, fake.url()), point / 2);
    ASSERT_EQ(run(kLvtool, tqImportArgs(root, fake.url())).first, 0);
    expectSoundQuoteFiles(root / "hqdata");
    EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});
    const auto got = snapshot(root);
    EXPECT_TRUE(got == want) << difference(want, got);
  }
  std::printf("import-tq: %d kills landed during a run\n", kills);
  EXPECT_GT(kills, 0);
}

TEST_F(KillTest, KilledComputationsAndPoolRefreshesRecoverToTheCleanRun) {
  const fs::path imported = freshRoot("compute_base");
  ASSERT_EQ(run(kLvtool, importArgs(imported)).first, 0);

  for (const std::string command : {"compute", "refresh-pools"}) {
    SCOPED_TRACE(command);
    const fs::path clean = *base_ / ("clean_" + command);
    fs::remove_all(clean);
    fs::copy(imported, clean, fs::copy_options::recursive);
    const auto [code, took] = run(kLvtool, computeArgs(command, clean));
    ASSERT_EQ(code, 0);
    const auto want = snapshot(clean, replacedFolders());
    const auto again = [&] {
      fs::remove_all(*base_ / "again");
      fs::copy(imported, *base_ / "again", fs::copy_options::recursive);
      EXPECT_EQ(run(kLvtool, computeArgs(command, *base_ / "again")).first, 0);
      return snapshot(*base_ / "again", replacedFolders());
    }();
    ASSERT_TRUE(again == want) << "two clean runs differ:\n" << difference(want, again);

    int kills = 0;
    for (auto point : killPoints(took)) {
      SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(point).count());
      const fs::path root = *base_ / ("killed_" + command);
      fs::remove_all(root);
      fs::copy(imported, root, fs::copy_options::recursive);
      kills += killAfter(kLvtool, computeArgs(command, root), point);
      ASSERT_EQ(run(kLvtool, computeArgs(command, root)).first, 0);
      EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});
      // What the rerun replaced of what the killed run had already put in
      // place waits for the next computation to remove it: not compared.
      const auto got = snapshot(root, replacedFolders());
      EXPECT_TRUE(got == want) << difference(want, got);
    }
    std::printf("%s: %d kills landed during a run\n", command.c_str(), kills);
    EXPECT_GT(kills, 0);
  }
}

// A kill between the kinds' swaps leaves one run's index tables beside the
// last run's others; every container is valid, so nothing but the record of
// the swaps tells. The next start of the tool, or of the program, serves the
// last run's three sets again, before anything reads them; a run whose
// publish fails there does so itself.
TEST_F(KillTest, AComputationKilledBetweenItsSwapsServesTheLastRunWholeAtTheNextStart) {
  TwoRuns runs;
  ASSERT_NO_FATAL_FAILURE(makeTwoRuns("swap_killed", runs));
  auto& [root, before, after] = runs;

  for (const std::string killedAfter : {"index", "sector"}) {
    SCOPED_TRACE(killedAfter);
    ::setenv("LVTOOL_KILL_AFTER_SWAP", killedAfter.c_str(), 1);
    const int code = run(kLvtool, computeArgs("compute", root)).first;
    ::unsetenv("LVTOOL_KILL_AFTER_SWAP");
    ASSERT_EQ(code, 128 + SIGKILL);
    bool swapped = true;
    for (const auto& kind : kKinds) {
      EXPECT_EQ(served(root, kind), swapped ? after[kind] : before[kind]) << kind << " as the kill left it";
      swapped = swapped && kind != killedAfter;
    }

    if (killedAfter == "index") {
      // The program, headless, on a port of its own and without asking for updates.
      const std::uint16_t hostPort = lv::shelltest::freePort();
      ASSERT_NO_FATAL_FAILURE(setUpProgramOn(root));
      const fs::path logs = *base_ / "program";
      fs::create_directories(logs);
      lv::shelltest::Child program({kProgram.string(), "--headless", "--shell-port", std::to_string(hostPort),
                                    "--data-root", root.string()},
                                   logs, false);
      ASSERT_TRUE(program.started());
      ASSERT_TRUE(lv::shelltest::waitForHttp(program, hostPort)) << program.err();
      EXPECT_EQ(program.terminate(), 0) << program.err();
    } else {
      // Any command of the tool on the data root; this one has nothing to import.
      ASSERT_EQ(run(kLvtool, importArgs(root)).first, 0);
    }
    for (const auto& kind : kKinds) EXPECT_EQ(served(root, kind), before[kind]) << kind << " at the next start";
    EXPECT_FALSE(fs::exists(lv::engine::publishJournalFor(root / "source")));
  }

  // A failure there, as on a full disk, fails the run and serves the old
  // sets again at once.
  ::setenv("LVTOOL_FAIL_AFTER_SWAP", "sector", 1);
  const fs::path out = *base_ / "swap_failed.out";
  const int failed = lv::tooltest::waitExit(lv::tooltest::spawn(kLvtool, computeArgs("compute", root), out));
  ::unsetenv("LVTOOL_FAIL_AFTER_SWAP");
  EXPECT_EQ(failed, 1);
  const auto lines = lv::split(lv::readFile(out).value_or(""), '\n');
  const std::string last = lines.size() >= 2 ? std::string(lines[lines.size() - 2]) : std::string();
  EXPECT_NE(last.find("\"step\":\"post\""), std::string::npos) << last;
  EXPECT_NE(last.find("计算失败: rename sector: No space left on device"), std::string::npos) << last;
  for (const auto& kind : kKinds) EXPECT_EQ(served(root, kind), before[kind]) << kind << " after a failed publish";
  EXPECT_FALSE(fs::exists(lv::engine::publishJournalFor(root / "source")));

  ASSERT_EQ(run(kLvtool, computeArgs("compute", root)).first, 0);
  for (const auto& kind : kKinds) EXPECT_EQ(served(root, kind), after[kind]) << kind << " after a whole run";
}

// A run stopped between its swaps holds its root: a second process on it,
// the program or any command of the tool that writes there, is refused and
// names the holder, instead of taking the live publish record for one cut
// short and serving the last run's index tables again beside the new run's
// others. Let go on, the run ends whole.
TEST_F(KillTest, ASecondProcessStartedBetweenTheSwapsIsRefusedAndThePublishEndsWhole) {
  TwoRuns runs;
  ASSERT_NO_FATAL_FAILURE(makeTwoRuns("swap_held", runs));
  auto& [root, before, after] = runs;
  ASSERT_NO_FATAL_FAILURE(setUpProgramOn(root));

  // Which run's set a kind serves.
  const auto servedSet = [&](const std::string& kind) -> std::string {
    const auto now = served(root, kind);
    return now == after[kind] ? "new" : now == before[kind] ? "last" : "neither";
  };

  Started holder(computeStoppedAfter("index", computeArgs("compute", root)));
  ASSERT_TRUE(lv::tooltest::waitStopped(holder.pid()));
  const auto asTheStopLeftIt = [&](const std::string& when) {
    for (const auto& kind : kKinds)
      EXPECT_EQ(servedSet(kind), kind == "index" ? "new" : "last") << kind << " " << when;
    EXPECT_TRUE(fs::exists(lv::engine::publishJournalFor(root / "source"))) << when;
  };
  asTheStopLeftIt("as the stop left it");

  struct Second {
    const char* what;
    std::vector<std::string> args;
  };
  const Second tools[] = {
      {"import-day", importArgs(root)},
      {"compute", computeArgs("compute", root)},
      {"refresh-pools", computeArgs("refresh-pools", root)},
      {"fund-splits", {"fund-splits", "--root", (root / "hqdata").string()}},
  };
  const fs::path err = *base_ / "second.err";
  for (const Second& c : tools) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(waitExit(spawn(kLvtool, c.args, "/dev/null", err)), 1);
    const std::string said = lv::readFile(err).value_or("");
    EXPECT_NE(said.find(heldBy(root, holder.pid())), std::string::npos) << said;
    asTheStopLeftIt(std::string("after ") + c.what);
  }
  {
    SCOPED_TRACE("the program");
    const fs::path logs = *base_ / "second_program";
    fs::create_directories(logs);
    lv::shelltest::Child program({kProgram.string(), "--headless", "--shell-port",
                                  std::to_string(lv::shelltest::freePort()), "--data-root", root.string()},
                                 logs, false);
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 1);
    EXPECT_NE(program.err().find(heldBy(root, holder.pid())), std::string::npos) << program.err();
    asTheStopLeftIt("after the program");
  }

  EXPECT_EQ(holder.resume(), 0);
  for (const auto& kind : kKinds) EXPECT_EQ(servedSet(kind), "new") << kind << " once the run went on";
  EXPECT_FALSE(fs::exists(lv::engine::publishJournalFor(root / "source")));
}

// A run stopped between its swaps holds its root until it is let go. When the
// process that stopped it ends first (a test killed at its time limit, or by
// Ctrl-C, whose SIGINT waits unseen on a stopped process), the run goes with
// it instead of staying stopped, holding the root, for good.
TEST_F(KillTest, ARunStoppedBetweenItsSwapsGoesWithTheProcessThatStartedIt) {
  const fs::path root = freshRoot("stopped_orphan");
  ASSERT_EQ(run(kLvtool, importArgs(root)).first, 0);
  // A stand-in for a test: it starts the run, names its pid and waits for it.
  const fs::path pidFile = *base_ / "stopped_orphan.pid";
  fs::remove(pidFile);
  std::vector<std::string> args{"-c",
                                "f=$1; shift; LVTOOL_STOP_AFTER_SWAP=index \"$@\" & echo $! >\"$f.part\"; "
                                "mv \"$f.part\" \"$f\"; wait",
                                "sh", pidFile.string(), kLvtool.string()};
  for (const auto& a : computeArgs("compute", root)) args.push_back(a);
  const pid_t standIn = spawn("/bin/sh", args);
  ASSERT_GT(standIn, 0);
  std::optional<pid_t> stopped;
  for (int i = 0; i < 1200 && !stopped; ++i) {
    if (auto pid = lv::parseInt(lv::trimChars(lv::readFile(pidFile).value_or(""), "\n")); pid && stateOf(*pid) == 'T')
      stopped = static_cast<pid_t>(*pid);
    else
      std::this_thread::sleep_for(50ms);
  }
  if (!stopped) {
    ::kill(standIn, SIGKILL);
    waitExit(standIn);
    FAIL() << "the run did not stop after its index swap";
  }

  // Gone once the root is free: its first thread may end before the others,
  // which still hold the lock.
  const auto rootFreed = [&] {
    for (int i = 0; i < 600; ++i) {
      if (lv::platform::RootLock::take(root)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ::kill(standIn, SIGKILL);
  EXPECT_EQ(waitExit(standIn), 128 + SIGKILL);
  if (!rootFreed()) {
    ADD_FAILURE() << "the run stayed stopped, holding the root, after the process that started it ended";
    ::kill(*stopped, SIGKILL);
    ASSERT_TRUE(rootFreed());
  }
  // The next computation has the root, and serves a whole set.
  const fs::path err = *base_ / "stopped_orphan.err";
  EXPECT_EQ(waitExit(spawn(kLvtool, computeArgs("compute", root), "/dev/null", err)), 0)
      << lv::readFile(err).value_or("");
  EXPECT_FALSE(fs::exists(lv::engine::publishJournalFor(root / "source")));
}

// The program and the tool on one root, in turns over several rounds: each
// computation serves a whole set, the side that finds the root held is
// refused and names the holder, and a killed holder leaves the root to the
// next process at once.
TEST_F(KillTest, TheProgramAndTheToolTakeTurnsOnOneRootAndTheRefusedOneSaysWhy) {
  const fs::path root = freshRoot("turns");
  ASSERT_EQ(run(kLvtool, importArgs(root)).first, 0);
  // What a whole set holds: a run of the tool alone, on the program's clock.
  const auto whole = wholeSetOf(root);
  ASSERT_EQ(whole.size(), kKinds.size()) << "the run alone failed";
  const auto expectWhole = [&](const std::string& when) { expectWholeSet(root, whole, when); };

  ASSERT_NO_FATAL_FAILURE(setUpProgramOn(root));
  const fs::path logs = *base_ / "turns_program";
  fs::create_directories(logs);
  const auto programArgs = [&](std::uint16_t hostPort) { return programOn(root, hostPort); };
  const fs::path toolErr = *base_ / "turns_tool.err";

  for (const std::string stopAfter : {"index", "sector", "index"}) {
    SCOPED_TRACE(stopAfter);
    {
      // The program's turn: its computation runs, the tool is refused.
      const std::uint16_t hostPort = lv::shelltest::freePort();
      lv::shelltest::Child program(programArgs(hostPort), logs, false);
      std::string token;
      ASSERT_TRUE(startComputation(program, hostPort, token)) << program.err();
      EXPECT_EQ(waitExit(spawn(kLvtool, {"compute", "--root", root.string()}, "/dev/null", toolErr)), 1);
      const std::string said = lv::readFile(toolErr).value_or("");
      EXPECT_NE(said.find(heldBy(root, program.pid())), std::string::npos) << said;
      const std::optional<lv::json> ended = computationEnded(hostPort, token);
      ASSERT_TRUE(ended) << program.err();
      EXPECT_EQ(ended->value("step", ""), "done") << ended->dump();
      expectWhole("after the program's run");
      EXPECT_EQ(program.terminate(), 0) << program.err();
    }
    {
      // The tool's turn, stopped between its swaps: the program is refused
      // before it opens a port.
      Started tool(computeStoppedAfter(stopAfter, {"compute", "--root", root.string()}));
      ASSERT_TRUE(lv::tooltest::waitStopped(tool.pid()));
      lv::shelltest::Child program(programArgs(lv::shelltest::freePort()), logs, false);
      EXPECT_EQ(program.wait(std::chrono::seconds(60)), 1);
      const std::string said = program.err();
      EXPECT_NE(said.find(heldBy(root, tool.pid())), std::string::npos) << said;
      EXPECT_EQ(said.find("已启动"), std::string::npos) << said;
      EXPECT_EQ(tool.resume(), 0);
      expectWhole("after the tool's run");
    }
  }

  // Killed in the middle of its computation, the program leaves the root to
  // the tool at once.
  const std::uint16_t hostPort = lv::shelltest::freePort();
  lv::shelltest::Child program(programArgs(hostPort), logs, false);
  std::string token;
  ASSERT_TRUE(startComputation(program, hostPort, token)) << program.err();
  ::kill(program.pid(), SIGKILL);
  EXPECT_EQ(program.wait(), 128 + SIGKILL);
  EXPECT_EQ(waitExit(spawn(kLvtool, {"compute", "--root", root.string()}, "/dev/null", toolErr)), 0)
      << lv::readFile(toolErr).value_or("");
  expectWhole("after the killed program");
}

// The lock file taken away under the program (by hand, or by a backup
// unpacked over the root, which replaces it) leaves the root the program's:
// the tool is refused while the program computes instead of making a new
// lock file and computing beside it, and round after round of "the program
// computes, the tool computes" serves a whole set.
TEST_F(KillTest, TheLockFileRemovedUnderTheProgramLeavesItTheRootRoundAfterRound) {
  const fs::path root = freshRoot("turns_removed");
  ASSERT_EQ(run(kLvtool, importArgs(root)).first, 0);
  const auto whole = wholeSetOf(root);
  ASSERT_EQ(whole.size(), kKinds.size()) << "the run alone failed";
  ASSERT_NO_FATAL_FAILURE(setUpProgramOn(root));
  const fs::path logs = *base_ / "turns_removed_program";
  fs::create_directories(logs);
  const fs::path toolErr = *base_ / "turns_removed_tool.err";
  const std::vector<std::string> toolCompute{"compute", "--root", root.string()};

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      const std::uint16_t hostPort = lv::shelltest::freePort();
      lv::shelltest::Child program(programOn(root, hostPort), logs, false);
      std::string token;
      ASSERT_TRUE(startComputation(program, hostPort, token)) << program.err();
      ASSERT_TRUE(fs::remove(root / lv::platform::kRootLockName));
      EXPECT_EQ(waitExit(spawn(kLvtool, toolCompute, "/dev/null", toolErr)), 1);
      const std::string said = lv::readFile(toolErr).value_or("");
      EXPECT_NE(said.find("数据目录已被占用: " + root.string() + " 正由另一进程使用"), std::string::npos) << said;
      const std::optional<lv::json> ended = computationEnded(hostPort, token);
      ASSERT_TRUE(ended) << program.err();
      EXPECT_EQ(ended->value("step", ""), "done") << ended->dump();
      expectWholeSet(root, whole, "after the program's run");
      EXPECT_EQ(program.terminate(), 0) << program.err();
    }
    EXPECT_EQ(waitExit(spawn(kLvtool, toolCompute, "/dev/null", toolErr)), 0) << lv::readFile(toolErr).value_or("");
    expectWholeSet(root, whole, "after the tool's run");
  }
}

}  // namespace
