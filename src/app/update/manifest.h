// The update server's answer to a check, as the program reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/json.h"

namespace lv::update {

// One offered release. Version, URL and SHA256 are covered by Sig; Note and
// Force are not, so they may inform the page but never decide what is
// installed.
struct UpdateInfo {
  std::string Version;  // "version"
  std::string URL;      // "url": absolute, or a path starting with '/' joined to a server base
  std::string SHA256;   // "sha256": hex, compared without regard to letter case
  std::string Note;     // "note"
  bool Force = false;   // "force"
  std::string Sig;      // "sig": standard Base64 of the 64-byte Ed25519 signature
};

// {"code":…,"message":…,"data":{…}|null}. Code 0 carries a record, 1 means
// no update, anything else is an error described by Message.
struct CheckReply {
  std::int64_t Code = 0;
  std::string Message;
  std::optional<UpdateInfo> Data;
};

// Missing keys and nulls keep their zero values and unknown keys are
// ignored; a value of the wrong type makes the whole reply undecodable, so
// the next server is asked.
Result<CheckReply> decodeCheckReply(const json& body);

}  // namespace lv::update
