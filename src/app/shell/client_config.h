// The client settings file client.ini beside the program, and its enciphered
// twin client.ini.dat. The reader never fails: whatever cannot be read or
// parsed leaves the defaults (or what was parsed before it) in place. A file
// that stands there but cannot be read is no missing one, though: it is told
// (ReadError), and it switches the update check off, since the switch it may
// hold is unknown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/update/update_client.h"

namespace lv::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kClientIniName = "client.ini";
inline constexpr std::string_view kDefaultServiceUrl = "http://localhost:8081";
inline constexpr std::int64_t kDefaultLocalPort = 18080;

// The makers' website; a setting of the build.
std::string defaultOfficialUrl();

// Returned by value: every reader gets its own copy.
struct ClientConfig {
  std::string URL = std::string(kDefaultServiceUrl);  // [server] url; handed to the service, which keeps it
  std::int64_t LocalPort = kDefaultLocalPort;          // [server] local_port; range-checked at start-up, not here
  std::string ServerURL;                               // [update] server_url: first update-server base
  std::string ServerDomain;                            // [update] server_domain: second update-server base
  // [update] check = off: the updater sends no request at all, not even at
  // start-up (tests, demos and machines that must stay off the network).
  bool UpdateCheck = true;
  std::string OfficialURL = defaultOfficialUrl();      // [site] official_url
  // Why client.ini or client.ini.dat stands but could not be read (a FIFO, a
  // folder, no permission), as the line start-up logs; then UpdateCheck is
  // false. Empty when each file read or is missing.
  std::string ReadError;
};

// The folder of the running program; "." when its path cannot be found.
fs::path exeDir();

// loadClientConfigFrom(exeDir() / "client.ini").
ClientConfig loadClientConfig();

// Reads the file at `path`; when that works and `path` + ".dat" is a text
// container that opens to a non-empty text, that text is parsed instead of
// the file's own content (never both). A missing or unreadable file gives the
// defaults without looking at the twin; an unreadable one (or an unreadable
// twin, which leaves the file's own content) also sets ReadError and turns
// the update check off. A twin that reads but does not open is passed over.
ClientConfig loadClientConfigFrom(const fs::path& path);

// The update-server keys of the client.ini at `clientIni`, read afresh on
// every call so an edited file takes effect without a restart. The program
// and the developer tool's update check both read them through this. A file
// that cannot be read gives a check that is off, and says why.
update::UpdateSettingsSource updateSettingsFrom(fs::path clientIni);

// Parses INI text over `base`.
ClientConfig parseClientConfig(std::string_view text, ClientConfig base = {});

// Trims white space in the wide sense (ASCII blanks and controls, NEL, NBSP
// and the Unicode space separators) from both ends of UTF-8 text. A
// byte-order mark is not white space and stays.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace lv::shell
