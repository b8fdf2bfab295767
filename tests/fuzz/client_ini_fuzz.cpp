// client.ini as a user may have edited it.
#include "app/shell/client_config.h"
#include "fuzz/fuzz.h"

namespace lv::fuzz {

// Hands arbitrary text to parseClientConfig and drops the result, so a rejected file is as good as
// an accepted one.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) { (void)shell::parseClientConfig(in); };
  // Between them the seeds hold double-quoted, single-quoted and bare values, a trailing note, a
  // byte order mark, CRLF and a hexadecimal port.
  h.seeds = [] {
    return std::vector<std::string>{
        "[server]\nurl = \"http://127.0.0.1:18080\"\nlocal_port=18080\n\n[update]\nserver_url='https://a.example'\n"
        "server_domain = https://b.example ; note\n[site]\nofficial_url=https://c.example\n",
        "\xef\xbb\xbf[server]\r\nlocal_port = 0x10\r\n", "; only a comment\n# another\n"};
  };
  h.dictionary = {"[server]", "[update]", "[site]", "url", "local_port", "server_url", "server_domain", "official_url",
                  "=", ";", "#", "\"", "'", "\xe3\x80\x80" /* ideographic space */, "\xef\xbb\xbf"};
  return h;
}

}  // namespace lv::fuzz
