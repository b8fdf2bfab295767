/*
 * Reads the client's INI settings and offers the update part of them to update code.
 * loadClientConfigFrom reads the plain file first, then a sealed twin next to it, and settles on
 * the text of one of the two, which parseClientConfig turns into a ClientConfig line by line. A
 * file that exists but cannot be read turns update checks off and leaves a message in ReadError.
 * updateSettingsFrom wraps the load in a callable, so the settings are read afresh on each call.
 */
#include "app/shell/client_config.h"

#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "platform/platform.h"

#ifndef LV_OFFICIAL_URL
#define LV_OFFICIAL_URL "https://www.lanvuedesk.com"
#endif

namespace lv::shell {

namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point that starts `s` and its length; nothing for a malformed
// sequence, which is never white space.
std::optional<std::pair<char32_t, std::size_t>> decodeFirst(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
  // A lone continuation byte (0x80 to 0xBF) gets length 0 and is refused.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || s.size() < len) return std::nullopt;
  // Keeps the lead byte's payload bits. For E3 80 80 the mask is 0x7F >> 3 = 0x0F, so c goes 0x3,
  // 0xC0, 0x3000, which isUnicodeSpace accepts.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{c, len};
}

// The same for the code point that ends `s`.
std::optional<std::pair<char32_t, std::size_t>> decodeLast(std::string_view s) {
  std::size_t start = s.size();
  // Steps back to the lead byte, at most four bytes since no sequence decoded here is longer.
  for (std::size_t n = 0; n < 4 && start > 0; ++n) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == s.size()) return std::nullopt;
  auto d = decodeFirst(s.substr(start));
  // The sequence must end exactly where s ends: for 'A' and a stray 0x80, 'A' decodes with length
  // 1 of 2, so nothing is returned.
  if (!d || start + d->second != s.size()) return std::nullopt;
  return d;
}

// Digits with an optional leading minus; anything else (blanks, quotes, a
// plus, a separator) makes the value unusable, as does a number too large
// for the field.
std::optional<std::int64_t> parsePortValue(std::string_view v) {
  bool negative = false;
  if (!v.empty() && v[0] == '-') {
    negative = true;
    v.remove_prefix(1);
  }
  // Also catches a lone "-".
  if (v.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, so n cannot overflow: at 922337203685477580 a further 7 just fits
    // and an 8 is refused. Negating a value kept in this range cannot overflow either.
    if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return negative ? -n : n;
}

std::string textValue(std::string_view v) { return std::string(trimChars(v, "\"'")); }

// on/off, true/false, yes/no, 1/0 in any case; anything else is no value.
std::optional<bool> switchValue(std::string_view v) {
  const std::string t = toLower(textValue(v));
  if (t == "on" || t == "true" || t == "yes" || t == "1") return true;
  if (t == "off" || t == "false" || t == "no" || t == "0") return false;
  return std::nullopt;
}

}  // namespace

std::string defaultOfficialUrl() { return LV_OFFICIAL_URL; }

std::string_view trimUnicodeSpace(std::string_view s) {
  while (auto d = decodeFirst(s)) {
    if (!isUnicodeSpace(d->first)) break;
    s.remove_prefix(d->second);
  }
  while (auto d = decodeLast(s)) {
    if (!isUnicodeSpace(d->first)) break;
    s.remove_suffix(d->second);
  }
  return s;
}

fs::path exeDir() {
  fs::path dir = platform::programDir();
  return dir.empty() ? fs::path(".") : dir;
}

ClientConfig parseClientConfig(std::string_view text, ClientConfig cfg) {
  // Stays empty until the first header, so keys above it are ignored.
  std::string section;
  for (std::size_t pos = 0;;) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line =
        trimUnicodeSpace(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));

    if (line.empty() || line[0] == ';' || line[0] == '#') {
      // comment
    } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Section names match in any case, while the keys below must be lower case as written.
      section = toLower(trimUnicodeSpace(line.substr(1, line.size() - 2)));
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      // Splits at the first '=', so "url=a=b" gives the value "a=b".
      const std::string_view key = trimUnicodeSpace(line.substr(0, eq));
      const std::string_view value = trimUnicodeSpace(line.substr(eq + 1));
      if (section == "server") {
        if (key == "url") {
          cfg.URL = textValue(value);
        } else if (key == "local_port") {
          // An unusable value leaves the port as it was.
          if (auto port = parsePortValue(value)) cfg.LocalPort = *port;
        }
      } else if (section == "site") {
        if (key == "official_url") cfg.OfficialURL = textValue(value);
      } else if (section == "update") {
        if (key == "server_url") {
          cfg.ServerURL = textValue(value);
        } else if (key == "server_domain") {
          cfg.ServerDomain = textValue(value);
        } else if (key == "check") {
          if (auto on = switchValue(value)) cfg.UpdateCheck = *on;
        }
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return cfg;
}

namespace {

// Whether a read that failed found nothing at the path (a link to nothing
// stands there: it is no missing file).
bool nothingThere(const fs::path& path) {
  // Other failures, such as a denied lookup, give another file type and so count as something
  // there.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// An unreadable settings file hides whatever switch it holds: the program
// then runs as told here, and never asks the update server on its account.
ClientConfig unreadable(ClientConfig cfg, std::string line) {
  cfg.UpdateCheck = false;
  cfg.ReadError = std::move(line);
  return cfg;
}

}  // namespace

ClientConfig loadClientConfigFrom(const fs::path& path) {
  auto content = readFile(path);
  if (!content) {
    // A missing plain file means defaults at once, even if a sealed twin exists.
    if (nothingThere(path)) return ClientConfig{};
    return unreadable(ClientConfig{},
                      strprintf("%s 无法读取，按默认设置运行（本地端口 %lld），不检查更新: %s",
                                path.filename().c_str(), static_cast<long long>(kDefaultLocalPort),
                                content.error().message.c_str()));
  }
  fs::path twin = path;
  // Appended to the whole name, so "a.ini" pairs with "a.ini.dat".
  twin += ".dat";
  auto sealed = readFile(twin);
  if (sealed) {
    // A usable twin replaces the plain file entirely: parsing starts from defaults, and the two
    // are not merged.
    if (auto plain = obf::SimpleDecryptJSONConfig(*sealed); plain && !plain->empty())
      return parseClientConfig(*plain);
  }
  ClientConfig cfg = parseClientConfig(*content);
  // A twin that does not exist is no error; one that is there but unreadable keeps the plain
  // settings with the check switched off.
  if (!sealed && !nothingThere(twin))
    return unreadable(std::move(cfg), strprintf("%s 无法读取，按 %s 的设置运行，不检查更新: %s", twin.filename().c_str(),
                                                path.filename().c_str(), sealed.error().message.c_str()));
  return cfg;
}

ClientConfig loadClientConfig() { return loadClientConfigFrom(exeDir() / kClientIniName); }

update::UpdateSettingsSource updateSettingsFrom(fs::path clientIni) {
  return [clientIni = std::move(clientIni)] {
    const ClientConfig c = loadClientConfigFrom(clientIni);
    return update::UpdateServerSettings{c.ServerURL, c.ServerDomain, c.UpdateCheck,
                                        c.ReadError.empty() ? "" : "更新检查已关闭：" + c.ReadError};
  };
}

}  // namespace lv::shell
