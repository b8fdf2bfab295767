// The text a user reads for a cause the system reports: the program's own
// words for the common ones, the system's text for the rest.
#pragma once

#include <string>
#include <system_error>

namespace lv {

// "文件不存在" for ENOENT, and likewise for a denied access, a folder where a
// file was wanted or a file where a folder was, a full disk or quota, a
// read-only file system, a device error, a name too long, a loop of links, a
// busy file and too many open files; any other error in the system's words.
std::string systemErrorText(int err);
// The same for an error code whose portable condition is one of these (the
// system's codes included, whatever the platform numbers them); another
// code's own message.
std::string systemErrorText(const std::error_code& ec);

}  // namespace lv
