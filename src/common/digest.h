// Digests of files on disk, read in pieces so that a large file (an update
// package, a pool table) never sits in memory whole.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace lv {

enum class DigestKind { Md5, Sha256 };

// The digest in lower-case hexadecimal. A file that cannot be opened or read,
// or that is no regular file, gives "读取文件失败 <path>: <cause>"; a digest
// that OpenSSL refuses to compute gives "计算文件哈希失败".
Result<std::string> fileDigestHex(const std::filesystem::path& path, DigestKind kind);

}  // namespace lv
