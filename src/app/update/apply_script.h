// The texts of the scripts that install a staged release after the program
// has ended: a Windows batch file and its POSIX twin for each way in.
//
//   apply now      apply_update.bat / apply_update.sh: waits (bounded) for the
//                  program's process to end, then installs and starts the new
//                  program; shown in a console on Windows.
//   next start     apply_staged.bat / apply_staged.sh: written by the very
//                  first start-up step; waits three seconds, then the same.
//
// Installing: the new program is copied beside the installed one
// (".update"); the installed program is kept beside it (".old") by a second
// hard link (mklink /h, ln), so the install needs room for the new program
// only (where the file system has no hard links it is copied, and needs room
// for two); then one rename puts the new program in its place, so the target
// is never half written nor missing at any line; then the staged
// configuration files, of which a user's display settings are only ever
// added, never replaced, each copied to a name beside its target and renamed
// over it, as the program is (a FIFO or a link at the target is replaced, not
// written into or through); only then is the kept program deleted, the stage
// removed, the new program started with the arguments the old one was
// started with (the data root among them) and the script deletes itself.
//
// A failed step puts the kept program back first, so the old program is what
// runs again (configuration files copied before the failure stay), then
// writes apply_failed.log (the shell twin only where a regular file or
// nothing stands), sets the stage aside under
// "<stage>.failed" (so a broken package cannot end every start at once),
// restarts the old program with the flag that skips the staged apply on that
// start and then its own arguments, and deletes the script. Apply-now gives up without touching
// anything when the old process outlives its bound: starting a second copy
// beside it would help nobody, and the stage is applied at the next start.
//
// Every path and argument goes into the text escaped for its interpreter: in
// double quotes with '%' doubled for cmd (a text cmd cannot quote, one
// holding '"' or a line break, is refused, and with it the whole script), in
// single quotes for sh, so that no byte of it is ever run as code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv::update {

// Paths as the target system spells them; the builders join them with that
// system's separator.
struct ApplyScriptInput {
  std::string updateDir;   // U
  std::string stage;       // S
  std::string newProgram;  // N, the program file in S
  std::string program;     // P, the installed program
  std::string programDir;  // D, its folder
  // The regular files of S/config, by name, in name order; empty when there
  // is no such folder or it is empty.
  std::vector<std::string> configFiles;
  // What the program is started with after the install, and the old one
  // again after a failed one (behind the skip flag): one argument each.
  std::vector<std::string> programArgs = {};
};

// How long apply-now waits for the program's process to end.
inline constexpr int kApplyWaitSeconds = 30;

Result<std::string> applyUpdateBat(const ApplyScriptInput& in, long processId, int waitSeconds = kApplyWaitSeconds);
Result<std::string> applyStagedBat(const ApplyScriptInput& in);
std::string applyUpdateSh(const ApplyScriptInput& in, long processId, int waitSeconds = kApplyWaitSeconds);
std::string applyStagedSh(const ApplyScriptInput& in);

// "text" with every '%' doubled; refused for '"', CR and LF.
Result<std::string> batchQuoted(std::string_view text);
// batchQuoted for an argument of a started program. The program reads
// backslashes before a quote as escapes (two for one; an odd one makes the
// quote literal), so trailing backslashes are doubled: E:\ reaches it as E:\,
// not as E:" running on into the next argument.
Result<std::string> batchArgQuoted(std::string_view text);
// 'text' with every "'" written as '\''.
std::string shQuoted(std::string_view text);

}  // namespace lv::update
