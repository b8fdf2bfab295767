// The OS seams. Everything the program does differently on Windows and Linux
// goes through here; callers never spawn shells or look at drive letters.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"

namespace lv::platform {

namespace fs = std::filesystem;

// Folder of the running program (the data root of the whole system).
fs::path programDir();
// Full path of the running program's own file, whatever programDir's
// override says: the updater replaces exactly this file.
Result<fs::path> programPath();
// Id of this process, for a helper that waits for it to end.
long currentProcessId();
// Tests and tools point the program folder elsewhere; empty restores it.
void setProgramDirOverride(const fs::path& dir);

// Per-user application-data folder: APPDATA when set; on Linux otherwise
// XDG_DATA_HOME, then ~/.local/share; the working folder as a last resort.
fs::path userDataDir();

// Marks a folder hidden. On Linux there is no attribute to set (a leading dot
// would change the folder's name), so this does nothing.
void hideDir(const fs::path& dir);

// Roots to scan for the terminal's data folder. Windows: the drive letters
// that exist. Linux: the folders named in LANVUE_DRIVE_ROOTS (':'-separated)
// or set by setDriveRoots; empty by default so nothing ever scans '/'.
std::vector<fs::path> driveRoots();
void setDriveRoots(std::vector<fs::path> roots);

// Has the memory allocator grow its heaps in large steps, for the whole
// process; called once at its start. A computation's threads otherwise grow
// them a few pages at a time, and each step holds the map of the whole
// process while every thread that touches new memory waits. Large blocks
// come from the heaps as well, up to 32 MiB.
void growHeapsInLargeSteps();
// Gives the memory the allocator holds free back to the system, where the
// allocator can be asked to.
void returnFreeMemory();

// Opens an http or https address in the user's browser, without a shell.
Status openUrl(const std::string& url);

// Whether a started script shows a console window. Only Windows has one to
// show; a Linux script always runs without a terminal.
enum class ScriptWindow { Hidden, Visible };

// Starts a script detached from this process (own session, no shell string),
// so that it outlives the program; returns once it has been started.
// Windows runs it through cmd /c, Linux through /bin/sh.
Status startDetachedScript(const fs::path& script, const std::vector<std::string>& args,
                           ScriptWindow window = ScriptWindow::Hidden);

}  // namespace lv::platform
