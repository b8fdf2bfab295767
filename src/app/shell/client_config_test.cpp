/*
 * Tests the settings reader at two levels. The first tests hand INI text or short strings straight
 * to parseClientConfig and trimUnicodeSpace, with no file involved. The ClientConfigFile tests lay
 * out client.ini and its twin in a scratch folder and load them by path, so they cover which of
 * the two files counts and what a failed read does. The twins meant to open are made with
 * SimpleEncryptJSONConfig, and the port numbers differ between the files and the default, so the
 * port that comes out tells which source was used.
 */
#include "app/shell/client_config.h"

#include <gtest/gtest.h>

#include "common/file.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

// One INI text and the three values expected from it. Each row states all three, so a row about
// one key also proves that the other two were left alone.
struct Case {
  const char* name;
  const char* ini;
  std::int64_t port;
  const char* url;
  const char* official;
};

// Among the rules pinned here, a byte-order mark sticks to the first header, so "[server]" is not
// recognised and its port line counts for nothing, while the later "[site]" header works again.
// Repeated keys are taken in order: 18090 followed by "18 091" stays 18090, since a value that is
// no number does not reset the port.
TEST(ClientConfig, ParsesKeysSectionsAndQuoteRules) {
  // Kept in a named string because the rows store only its c_str(); a pointer into a temporary
  // would dangle once the table is built.
  const std::string def = defaultOfficialUrl();
  const Case cases[] = {
      {"empty text keeps defaults", "", 18080, "http://localhost:8081", def.c_str()},
      {"plain values", "[server]\nurl = http://a:1\nlocal_port = 18090\n[site]\nofficial_url = https://x.cn\n", 18090,
       "http://a:1", "https://x.cn"},
      {"section name trimmed and lower-cased", "[ Server ]\nlocal_port=18091", 18091, "http://localhost:8081",
       def.c_str()},
      {"keys are case-sensitive", "[SERVER]\nLocal_port = 18090\n", 18080, "http://localhost:8081", def.c_str()},
      {"key before any section", "local_port = 18090\n[server]\n", 18080, "http://localhost:8081", def.c_str()},
      {"unknown section", "[other]\nlocal_port = 18090\n", 18080, "http://localhost:8081", def.c_str()},
      {"quotes leave text values, any number and mix", "[server]\nurl = \"'\"http://q\"'\n", 18080, "http://q",
       def.c_str()},
      {"quoted port is ignored", "[server]\nlocal_port = \"18090\"\n", 18080, "http://localhost:8081", def.c_str()},
      {"later valid port wins", "[server]\nlocal_port=18090\nlocal_port=18091\n", 18091, "http://localhost:8081",
       def.c_str()},
      {"later invalid port changes nothing", "[server]\nlocal_port=18090\nlocal_port=18 091\n", 18090,
       "http://localhost:8081", def.c_str()},
      {"port signs and separators",
       "[server]\nlocal_port=+5\nlocal_port=1,000\nlocal_port=-\nlocal_port=\nlocal_port=5-\n", 18080,
       "http://localhost:8081", def.c_str()},
      {"negative and zero ports pass through", "[server]\nlocal_port=-1\n", -1, "http://localhost:8081",
       def.c_str()},
      {"port beyond 64 bits is ignored", "[server]\nlocal_port=99999999999999999999\n", 18080,
       "http://localhost:8081", def.c_str()},
      {"value keeps further '='", "[site]\nofficial_url = https://x.cn/?a=1&b=2\n", 18080, "http://localhost:8081",
       "https://x.cn/?a=1&b=2"},
      {"trailing comment belongs to the value", "[server]\nlocal_port = 18090 ; port\nurl = u # c\n", 18080,
       "u # c", def.c_str()},
      {"comment lines and a line without '='", "; c\n# c\n[server]\njunk\n#local_port=1\nlocal_port=2\n", 2,
       "http://localhost:8081", def.c_str()},
      {"CRLF, tabs and Unicode blanks", "[server]\r\n\tlocal_port = 18092\xE3\x80\x80\r\n", 18092,
       "http://localhost:8081", def.c_str()},
      {"byte-order mark hides the first header", "\xEF\xBB\xBF[server]\nlocal_port=18090\n[site]\nofficial_url=o\n",
       18080, "http://localhost:8081", "o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfig cfg = parseClientConfig(c.ini);
    EXPECT_EQ(cfg.LocalPort, c.port);
    EXPECT_EQ(cfg.URL, c.url);
    EXPECT_EQ(cfg.OfficialURL, c.official);
  }
}

// The two values wear different quotes, so both kinds are seen to come off, and the key of the
// same name under [server] must not reach ServerURL.
TEST(ClientConfig, UpdateServerKeysLiveInTheirOwnSection) {
  ClientConfig cfg = parseClientConfig(
      "[server]\nserver_url = https://wrong\n[update]\nserver_url = 'https://a'\nserver_domain = \"https://b\"\n");
  EXPECT_EQ(cfg.ServerURL, "https://a");
  EXPECT_EQ(cfg.ServerDomain, "https://b");
}

// The switch starts on, and the last word that is understood wins: "off" then "on" ends on,
// "false" then "maybe" stays off. The value is matched in either case ("OFF" works), but the key
// is not: "Check" is another key and is ignored.
TEST(ClientConfig, TheUpdateCheckSwitch) {
  struct Switch {
    const char* ini;
    bool on;
  };
  const Switch cases[] = {
      {"", true},
      {"[update]\ncheck = off\n", false},
      {"[update]\ncheck = \"OFF\"\n", false},
      {"[update]\ncheck=0\n", false},
      {"[update]\ncheck = false\ncheck = maybe\n", false},  // an unknown word changes nothing
      {"[update]\ncheck = off\ncheck = on\n", true},
      {"[server]\ncheck = off\n", true},  // only in its own section
      {"[update]\nCheck = off\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(parseClientConfig(c.ini).UpdateCheck, c.on);
  }
}

// White space goes only from the ends: in the first line the NBSP (C2 A0) in front and U+2000 (E2
// 80 80) with the newline behind it are cut, while the blank between a and b stays.
TEST(ClientConfig, TrimUnicodeSpaceKeepsBomAndBrokenBytes) {
  EXPECT_EQ(trimUnicodeSpace("\xC2\xA0 a b\xE2\x80\x80\n"), "a b");
  // The literal is split before "a" because a hex escape takes every hex digit that follows;
  // unsplit, the last escape would read as \xBFa.
  EXPECT_EQ(trimUnicodeSpace("\xEF\xBB\xBF" "a"), "\xEF\xBB\xBF" "a");
  EXPECT_EQ(trimUnicodeSpace(" \xE3\x80"), "\xE3\x80");  // a cut sequence is not white space
  EXPECT_EQ(trimUnicodeSpace(" \t "), "");
}

// Each test gets a fresh fixture object and with it its own scratch folder, so files of one test
// are not seen by the next.
class ClientConfigFile : public ::testing::Test {
 protected:
  // The assertion leaves only this function: when a write fails, the failure is recorded but the
  // calling test goes on.
  void write(const std::string& name, const std::string& bytes) { ASSERT_TRUE(writeFileAtomic(dir_ / name, bytes)); }
  ClientConfig load() { return loadClientConfigFrom(dir_ / "client.ini"); }

  ScratchDir dir_{"client_config"};
};

TEST_F(ClientConfigFile, MissingFileGivesDefaultsEvenWithATwin) {
  write("client.ini.dat", obf::SimpleEncryptJSONConfig("[server]\nlocal_port=18090\n"));
  ClientConfig cfg = load();
  EXPECT_EQ(cfg.LocalPort, 18080);
  EXPECT_EQ(cfg.URL, "http://localhost:8081");
  EXPECT_EQ(cfg.ServerURL, "");
  EXPECT_EQ(cfg.ServerDomain, "");
}

TEST_F(ClientConfigFile, TwinReplacesTheFileWhollyWhenItOpens) {
  write("client.ini", "[server]\nurl = http://plain\n");
  write("client.ini.dat", obf::SimpleEncryptJSONConfig("[server]\nlocal_port=18090\n"));
  ClientConfig cfg = load();
  EXPECT_EQ(cfg.LocalPort, 18090);
  EXPECT_EQ(cfg.URL, "http://localhost:8081");  // nothing of client.ini's own lines applies
}

TEST_F(ClientConfigFile, BrokenOrEmptyTwinFallsBackToTheFile) {
  const std::pair<const char*, std::string> twins[] = {
      {"not a container", "[server]\nlocal_port=18090\n"},
      {"empty text", obf::SimpleEncryptJSONConfig("")},
  };
  for (const auto& [name, twin] : twins) {
    SCOPED_TRACE(name);
    write("client.ini", "[server]\nlocal_port = 18095\n");
    write("client.ini.dat", twin);
    EXPECT_EQ(load().LocalPort, 18095);
  }
}

// A client.ini, or a twin beside a readable one, that stands there but cannot
// be read (a FIFO, a folder, a link to nothing or to a FIFO; a file without
// read permission is the same to the reader, but the tests run with rights
// that read anything) is told, and turns the update check off whatever
// switch it may hold. The rest comes from the defaults, or from client.ini
// when only the twin failed. A missing file is the quiet defaults.
TEST_F(ClientConfigFile, AFileThatStandsButCannotBeReadIsToldAndTurnsTheUpdateCheckOff) {
  const fs::path ini = dir_ / "client.ini";
  const fs::path twin = dir_ / "client.ini.dat";
  const fs::path fifo = dir_ / "elsewhere";
  enum class There { Fifo, Folder, LinkToNothing, LinkToFifo };
  const std::pair<const char*, There> kinds[] = {
      {"a FIFO", There::Fifo},
      {"a folder", There::Folder},
      {"a link to nothing", There::LinkToNothing},
      {"a link to a FIFO", There::LinkToFifo},
  };
  // Two places times four kinds: eight rounds, each with exactly one of the two files unreadable.
  for (const bool atTheTwin : {false, true}) {
    for (const auto& [name, there] : kinds) {
      SCOPED_TRACE(std::string(atTheTwin ? "client.ini.dat is " : "client.ini is ") + name);
      // The last round left a FIFO, folder or link under the same names, and making the next one
      // there would fail, so every round starts from an empty folder.
      fs::remove_all(dir_.path());
      ASSERT_TRUE(makeDirs(dir_.path()));
      ASSERT_TRUE(makeFifo(fifo));
      const fs::path bad = atTheTwin ? twin : ini;
      if (atTheTwin) {
        // The file says "check = on", so an update check that ends up off can only come from the
        // failed twin. The port and server_url show that the rest of client.ini still applies.
        write("client.ini", "[server]\nlocal_port = 18095\n[update]\ncheck = on\nserver_url = https://a.example\n");
      } else {
        // A twin that would open, to show that it does not step in for an unreadable client.ini:
        // the port must be 18080, not 18090.
        write("client.ini.dat", obf::SimpleEncryptJSONConfig("[server]\nlocal_port=18090\n"));
      }
      switch (there) {
        case There::Fifo: ASSERT_TRUE(makeFifo(bad)); break;
        case There::Folder: ASSERT_TRUE(makeDirs(bad / "inside")); break;
        // Opening such a link fails with the same "no such file" as a missing file, yet it must be
        // told and not pass for the quiet case.
        case There::LinkToNothing: fs::create_symlink(dir_ / "absent", bad); break;
        case There::LinkToFifo: fs::create_symlink(fifo, bad); break;
      }

      ClientConfig cfg;
      update::UpdateServerSettings update;
      // A plain open of a FIFO for reading blocks until a writer comes, so both readers run under
      // this helper. It gets both paths because in the link rounds the FIFO behind `bad` is the
      // one at `fifo`.
      EXPECT_TRUE(endsWithoutWaitingOn({fifo, bad}, [&] {
        cfg = load();
        // The first call only makes the source; the second pair of parentheses runs it and reads
        // the file.
        update = updateSettingsFrom(ini)();
      }));
      EXPECT_FALSE(cfg.UpdateCheck);
      EXPECT_EQ(cfg.LocalPort, atTheTwin ? 18095 : 18080);
      EXPECT_EQ(cfg.ServerURL, atTheTwin ? "https://a.example" : "");
      const std::string told = atTheTwin ? "client.ini.dat 无法读取，按 client.ini 的设置运行，不检查更新: open "
                                         : "client.ini 无法读取，按默认设置运行（本地端口 18080），不检查更新: open ";
      // Only the beginning is compared; the reason after the path is left open.
      EXPECT_TRUE(cfg.ReadError.starts_with(told + bad.string() + ": ")) << cfg.ReadError;
      EXPECT_FALSE(update.checkEnabled);
      EXPECT_EQ(update.offReason, "更新检查已关闭：" + cfg.ReadError);
    }
  }

  fs::remove_all(dir_.path());
  ASSERT_TRUE(makeDirs(dir_.path()));
  // The order matters: the first round needs the empty folder, and the second adds client.ini to
  // it. Neither round has a twin, and that absence must be quiet too.
  for (const bool withIni : {false, true}) {
    SCOPED_TRACE(withIni ? "no twin" : "no client.ini");
    if (withIni) write("client.ini", "[server]\nlocal_port = 18095\n");
    const ClientConfig cfg = load();
    EXPECT_EQ(cfg.ReadError, "");
    EXPECT_TRUE(cfg.UpdateCheck);
    EXPECT_EQ(cfg.LocalPort, withIni ? 18095 : 18080);
    const auto update = updateSettingsFrom(ini)();
    EXPECT_TRUE(update.checkEnabled);
    EXPECT_EQ(update.offReason, "");
  }
}

}  // namespace
}  // namespace lv::shell
