#include "app/engine/file_md5.h"

#include <system_error>

#include "common/digest.h"
#include "common/file.h"

namespace lv::engine {

Result<std::string> fileMD5(const fs::path& path) { return fileDigestHex(path, DigestKind::Md5); }

bool sameFileMD5(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(b, ec) || fs::is_directory(b, ec)) return false;
  auto ma = fileMD5(a);
  auto mb = fileMD5(b);
  return ma && mb && *ma == *mb;
}

Status copyFile(const fs::path& source, const fs::path& target) {
  LV_ASSIGN_OR_RETURN(std::string bytes, readFile(source));
  LV_RETURN_IF_ERROR(makeDirs(target.parent_path()));
  // Through a temporary file: a copy cut short never replaces a good one.
  return writeFileAtomic(target, bytes);
}

}  // namespace lv::engine
