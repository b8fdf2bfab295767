// Names in the update folder and the unpacking of a downloaded package.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv::update {

namespace fs = std::filesystem;

// The program file's ending: ".exe" on Windows, none on Linux. A package's
// program file is recognised by it, so on Linux any top-level entry whose
// name holds the product word counts as one.
#ifdef _WIN32
inline constexpr std::string_view kProgramSuffix = ".exe";
#else
inline constexpr std::string_view kProgramSuffix = "";
#endif

// <user data folder>/LanvueDesk/update (not created here).
fs::path defaultUpdateDir();

// "LanvueDesk_<v>": the stage folder of version v inside the update folder.
std::string stageFolderName(std::string_view version);
// "LanvueDesk_<v>" plus kProgramSuffix: the program file inside the stage folder.
std::string programFileName(std::string_view version);
// "LanvueDesk_<v>.pkg.tmp": the download in progress, in the update folder.
std::string downloadFileName(std::string_view version);

// Longer than 3 bytes and starting with "PK".
bool isZipFile(const fs::path& path);

// Unpacks the program file and the config/<file> entries of a ZIP package.
// Everything lands in "<stage>.partial" first; only a complete unpacking
// replaces the stage folder, so a failure never leaves half a program staged
// (an older stage folder is then left as it was).
Status extractUpdatePackage(const fs::path& package, const fs::path& stage);

// Error texts callers compare against.
inline constexpr std::string_view kZipPathIllegal = "升级包路径非法: ";
inline constexpr std::string_view kZipNoProgram = "压缩包内未找到程序文件";

}  // namespace lv::update
