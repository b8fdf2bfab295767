#include "app/update/file_hash.h"

#include "common/digest.h"

namespace lv::update {

Result<std::string> sha256File(const std::filesystem::path& path) { return fileDigestHex(path, DigestKind::Sha256); }

}  // namespace lv::update
