#include "common/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace lv {

std::string systemErrorText(int err) {
  // Only causes a user can act on without the manual: the rest keep the
  // system's text, which at least names them exactly.
  switch (err) {
    case ENOENT:
      return "文件不存在";
    case EACCES:
    case EPERM:
      return "权限不足";
    case EISDIR:
      return "是一个目录";
    case ENOSPC:
      return "磁盘空间不足";
    case EMFILE:
    case ENFILE:
      return "打开的文件过多";
    case ENOTDIR:
      return "路径中有一段不是目录";
    case EDQUOT:
      return "磁盘配额已用完";
    case EROFS:
      return "文件系统只读";
    case EIO:
      return "读写出错";
    case ENAMETOOLONG:
      return "文件名过长";
    case ELOOP:
      return "符号链接层数过多";
    case EBUSY:
      return "文件正被占用";
    default:
      return std::strerror(err);
  }
}

std::string systemErrorText(const std::error_code& ec) {
  // The system's own category holds the platform's codes (on Windows not
  // errno values); its portable condition is what the table above knows.
  const std::error_condition c = ec.default_error_condition();
  if (c.category() == std::generic_category()) return systemErrorText(c.value());
#ifndef _WIN32
  // Here the system's codes are errno values, those without a portable
  // condition (EDQUOT) too.
  if (ec.category() == std::system_category()) return systemErrorText(ec.value());
#endif
  return ec.message();
}

}  // namespace lv
