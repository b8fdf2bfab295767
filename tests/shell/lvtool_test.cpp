// lvtool as a user runs it: the commands that write under a data root hold
// it, and are refused while another process holds it; those that only read
// run all the same; a container cut short is refused whole, as the program
// refuses it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/file.h"
#include "core/dataobfuscator/rfx1.h"
#include "platform/root_lock.h"
#include "shell/child_process.h"
#include "support/scratch_dir.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using shelltest::Child;

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

ToolRun runTool(const fs::path& logs, const std::vector<std::string>& args) {
  std::vector<std::string> argv{LVTOOL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  fs::create_directories(logs);
  Child child(argv, logs, false);
  if (!child.started()) return {};
  const int code = child.wait(std::chrono::seconds(60));
  return {code, child.out(), child.err()};
}

// Every file below `root` but its lock file (relative name → bytes).
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().filename() == platform::kRootLockName) continue;
    out[fs::relative(e.path(), root).string()] = readFile(e.path()).value_or("<unreadable>");
  }
  return out;
}

TEST(LvtoolRoot, CommandsThatWriteUnderAHeldRootAreRefusedAndTouchNothing) {
  const ScratchDir base("lvtool_root");
  const fs::path root = base / "root";
  ASSERT_TRUE(makeDirs(root / "hqdata" / "stock"));
  ASSERT_TRUE(makeDirs(root / "source" / "market" / "encrypted"));
  ASSERT_TRUE(makeDirs(base / "vipdoc"));
  ASSERT_TRUE(writeFileAtomic(root / "client.ini", "[update]\ncheck = off\n"));
  auto table = obf::SimpleEncryptCSVData("d,v\n2024-01-02,1\n", "market_x");
  ASSERT_TRUE(table);
  ASSERT_TRUE(writeFileAtomic(root / "source" / "market" / "encrypted" / "x.dat", *table));
  ASSERT_TRUE(writeFileAtomic(base / "x.csv", "d,v\n2024-01-02,1\n"));
  const auto files = filesBelow(root);

  auto held = platform::RootLock::take(root);
  ASSERT_TRUE(held) << held.error().message;
  const std::string refusal = "数据目录已被占用: " + root.string() + " 正由进程 " + std::to_string(::getpid()) +
                              " 使用，同一数据目录同时只能由一个进程使用\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case writers[] = {
      {"compute", {"compute", "--root", root.string()}},
      {"refresh-pools", {"refresh-pools", "--root", root.string()}},
      {"fund-chip", {"fund-chip", "--root", root.string()}},
      {"import-day", {"import-day", "--root", root.string(), "--vipdoc", (base / "vipdoc").string()}},
      {"serve", {"serve", "--root", root.string(), "--port", "0"}},
      {"update-check", {"update-check", "--root", root.string()}},
      // The fund commands name the quote folder of the root.
      {"fund-splits", {"fund-splits", "--root", (root / "hqdata" / "").string()}},
      // The generators hold the root their output lies in.
      {"gen index", {"gen", "index", "--hq", (root / "hqdata").string(), "--out", (root / "source").string()}},
      {"gen pools",
       {"gen", "pools", "--hq", (root / "hqdata").string(), "--pooldir", (root / "hqdata" / "sector" / "pool").string()}},
  };
  for (const Case& c : writers) {
    SCOPED_TRACE(c.what);
    const ToolRun r = runTool(base / "logs", c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
    EXPECT_TRUE(filesBelow(root) == files) << "the root changed";
  }

  // Those that only read, or write only the file they are given, take no
  // root and run while it is held.
  const Case readers[] = {
      {"rfx-name", {"rfx-name", "market_x.csv"}},
      {"rfx-unpack", {"rfx-unpack", (root / "source" / "market" / "encrypted" / "x.dat").string()}},
      {"rfx-pack", {"rfx-pack", (base / "x.csv").string(), (base / "x.dat").string()}},
      {"share-map", {"share-map"}},
  };
  for (const Case& c : readers) {
    SCOPED_TRACE(c.what);
    const ToolRun r = runTool(base / "logs", c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("数据目录已被占用"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(filesBelow(root) == files);

  // Let go, the root is the next command's, and free again once it ends.
  held->release();
  const ToolRun r = runTool(base / "logs", {"update-check", "--root", root.string()});
  EXPECT_EQ(r.err.find("数据目录已被占用"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(root / platform::kRootLockName).value_or("<missing>"), "");
  EXPECT_TRUE(platform::RootLock::take(root));
}

// A root is the folder its path leads to, however the path spells it: a
// link into a held root, or a ".." after one, is refused like the root's own
// path, even where the link stands in another root; so is a folder of the
// root that is a link to another disk, and a held root whose lock file has
// been taken away, for a generator writing below it too. Whatever
// stands in a lock file's place marks a root for a generator writing below
// it, and taking that root is refused.
TEST(LvtoolRoot, AHeldRootIsRefusedByWhateverPathNamesItAndWhateverBecameOfItsLockFile) {
  const ScratchDir base("lvtool_links");
  const fs::path root = base / "root";
  ASSERT_TRUE(makeDirs(root / "hqdata" / "sector" / "pool"));
  ASSERT_TRUE(makeDirs(root / "source"));
  ASSERT_TRUE(writeFileAtomic(root / "client.ini", "[update]\ncheck = off\n"));
  fs::create_directory_symlink(root / "hqdata", base / "hq");
  fs::create_directory_symlink(root / "source", base / "out");
  fs::create_directory_symlink(root / "hqdata" / "sector" / "pool", base / "pools");
  // Folders of the root kept on another disk.
  ASSERT_TRUE(makeDirs(base / "disk" / "hqdata"));
  ASSERT_TRUE(makeDirs(base / "disk" / "pool"));
  fs::create_directory_symlink(base / "disk" / "hqdata", root / "hq_elsewhere");
  fs::create_directory_symlink(base / "disk" / "pool", root / "pools_elsewhere");
  // Another root, from which links lead into the held one.
  const fs::path other = base / "other";
  ASSERT_TRUE(makeDirs(other));
  ASSERT_TRUE(writeFileAtomic(other / platform::kRootLockName, ""));
  fs::create_directory_symlink(root / "source", other / "out");
  fs::create_directory_symlink(root / "hqdata", other / "hq");
  const std::string hq = (base / "hq").string();
  const auto files = filesBelow(root);

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case links[] = {
      {"compute through a link and ..", {"compute", "--root", hq + "/.."}},
      {"fund-splits through a link", {"fund-splits", "--root", hq}},
      {"gen index into a link", {"gen", "index", "--hq", hq, "--out", (base / "out").string()}},
      {"gen index through a link and ..", {"gen", "index", "--hq", hq, "--out", hq + "/../source"}},
      {"gen pools into a link", {"gen", "pools", "--hq", hq, "--pooldir", (base / "pools").string()}},
      {"fund-splits on a quote folder that is a link elsewhere",
       {"fund-splits", "--root", (root / "hq_elsewhere").string()}},
      {"gen pools into a folder that is a link elsewhere",
       {"gen", "pools", "--hq", hq, "--pooldir", (root / "pools_elsewhere").string()}},
      {"gen index into another root's link",
       {"gen", "index", "--hq", (root / "hqdata").string(), "--out", (other / "out").string()}},
      {"fund-splits on another root's link", {"fund-splits", "--root", (other / "hq").string()}},
  };
  const auto refusedAll = [&](const std::string& by) {
    const std::string refusal =
        "数据目录已被占用: " + root.string() + " 正由" + by + "使用，同一数据目录同时只能由一个进程使用\n";
    for (const Case& c : links) {
      SCOPED_TRACE(c.what);
      const ToolRun r = runTool(base / "logs", c.args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refusal);
      EXPECT_TRUE(filesBelow(root) == files) << "the root changed";
    }
  };
  {
    SCOPED_TRACE("held");
    auto held = platform::RootLock::take(root);
    ASSERT_TRUE(held) << held.error().message;
    refusedAll("进程 " + std::to_string(::getpid()) + " ");
    const std::string byNobody =
        "数据目录已被占用: " + root.string() + " 正由另一进程使用，同一数据目录同时只能由一个进程使用\n";
    {
      SCOPED_TRACE("held, its lock file removed");
      ASSERT_TRUE(fs::remove(root / platform::kRootLockName));
      const Case gone[] = {
          {"compute", {"compute", "--root", root.string()}},
          {"gen index", {"gen", "index", "--hq", (root / "hqdata").string(), "--out", (root / "source").string()}},
          {"gen index into another root's link",
           {"gen", "index", "--hq", (root / "hqdata").string(), "--out", (other / "out").string()}},
      };
      for (const Case& c : gone) {
        SCOPED_TRACE(c.what);
        const ToolRun r = runTool(base / "logs", c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, byNobody);
        EXPECT_TRUE(filesBelow(root) == files) << "the root changed";
        EXPECT_FALSE(fs::exists(root / platform::kRootLockName));
      }
    }
    {
      SCOPED_TRACE("held, a FIFO in its lock file's place");
      ASSERT_EQ(::mkfifo((root / platform::kRootLockName).c_str(), 0644), 0);
      const ToolRun r = runTool(
          base / "logs", {"gen", "index", "--hq", (root / "hqdata").string(), "--out", (root / "source").string()});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, byNobody);
      EXPECT_TRUE(filesBelow(root) == files) << "the root changed";
    }
  }

  struct Stand {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Stand stands[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a socket", [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFSOCK | 0644, 0), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to nowhere", [&](const fs::path& p) { fs::create_symlink(base / "nowhere", p); }},
  };
  for (const Stand& c : stands) {
    SCOPED_TRACE(c.what);
    const fs::path lockFile = root / platform::kRootLockName;
    fs::remove_all(lockFile);
    c.make(lockFile);
    const ToolRun r = runTool(
        base / "logs", {"gen", "index", "--hq", (root / "hqdata").string(), "--out", (root / "source").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("锁定数据目录失败: " + lockFile.string() + ": ")) << r.err;
    EXPECT_TRUE(filesBelow(root) == files) << "the root changed";
  }
}

// Asked for, the usage is an answer on standard output; a command the tool
// does not know is a mistake, told on standard error.
TEST(LvtoolUsage, HelpExitsZeroAndAnUnknownCommandTwo) {
  const ScratchDir base("lvtool_usage");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--help"}, 0}, {{"-h"}, 0}, {{}, 2}, {{"no-such-command"}, 2}, {{"--help", "compute"}, 2}, {{"gen"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no command" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ToolRun r = runTool(base / "logs", c.args);
    EXPECT_EQ(r.code, c.code);
    const std::string& usage = c.code == 0 ? r.out : r.err;
    const std::string& other = c.code == 0 ? r.err : r.out;
    EXPECT_TRUE(usage.starts_with("usage:\n")) << usage;
    EXPECT_NE(usage.find("  lvtool compute"), std::string::npos) << usage;
    EXPECT_EQ(other, "");
  }
}

// A container cut short (a copy that broke off, a disk that filled) prints
// nothing and says why, as the program refuses it; a whole one prints all of
// itself. The name says the form: the settings and configuration files hold
// text, every other container a table.
TEST(LvtoolRfx, AContainerCutShortIsRefusedWholeAndAWholeOnePrints) {
  const ScratchDir base("lvtool_rfx");
  std::string csv = "date,value,note\n";
  for (int i = 1; i < 1218; ++i) csv += "2020-01-" + std::to_string(i) + "," + std::to_string(i * 7) + ",\"a,b\"\n";
  auto container = obf::SimpleEncryptCSVData(csv, "market_capital_flow");
  ASSERT_TRUE(container);
  // Where the table's text begins: the head of a container of the header alone.
  const std::size_t head = obf::SimpleEncryptCSVData("date,value,note\n", "market_capital_flow")->size() - 16;
  // A cut right after a line feed would leave a shorter table that no reader
  // can tell from a whole one: the container carries no length.
  const std::size_t half = container->size() / 2;
  ASSERT_NE(csv[half - head - 1], '\n');
  const std::string json = "{\n  \"version\": \"2.0.0\",\n  \"groups\": [\n    {\"id\": \"core_index\"}\n  ]\n}\n";
  const std::string ini = "[server]\nlocal_port = 18095\n";

  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string printed;  // empty: refused
    std::string reason;   // what standard error holds after the path
  };
  const Case cases[] = {
      {"a whole table", "ff7fd252f5765cec.dat", *container, csv, ""},
      {"a table cut in half", "half.dat", container->substr(0, half), "",
       "文件不完整：CSV内容未以换行结束"},
      {"a table cut at 64 bytes", "cut64.dat", container->substr(0, 64), "", "文件不完整：CSV内容未以换行结束"},
      {"a table cut after its head", "head.dat", container->substr(0, head), "", "文件不完整：CSV内容为空"},
      {"a table cut in its source name", "name.dat", container->substr(0, 8), "", "文件太小，缺少源文件名"},
      {"a table cut in its magic", "magic.dat", container->substr(0, 3), "", "文件太小，缺少魔数"},
      {"a whole configuration", "factor_display_config.json.dat", obf::SimpleEncryptJSONConfig(json), json, ""},
      {"a configuration cut in half", "sector_pool_list.json.dat",
       obf::SimpleEncryptJSONConfig(json).substr(0, json.size() / 2), "", "JSON解析失败"},
      {"whole settings", "client.ini.dat", obf::SimpleEncryptJSONConfig(ini), ini, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = base / c.name;
    ASSERT_TRUE(writeFileAtomic(file, c.bytes));
    const ToolRun r = runTool(base / "logs", {"rfx-unpack", file.string()});
    if (!c.printed.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, c.printed);
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(file.string() + ": " + c.reason)) << r.err;
  }
}

}  // namespace
}  // namespace lv
