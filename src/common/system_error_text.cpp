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
    default:
      return std::strerror(err);
  }
}

std::string systemErrorText(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return systemErrorText(ec.value());
  return ec.message();
}

}  // namespace lv
