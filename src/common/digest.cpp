#include "common/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/file.h"
#include "common/strings.h"

namespace lv {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> fileDigestHex(const std::filesystem::path& path, DigestKind kind) {
  // As every file read: a FIFO or a device in the file's place is an error
  // at once, not a wait for a writer that may never come.
  LV_ASSIGN_OR_RETURN(const int fd, openRegularFileFor(path, "读取文件失败 " + path.string()));
  const OpenFile file{fd};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = kind == DigestKind::Md5 ? EVP_md5() : EVP_sha256();
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return fail("计算文件哈希失败");
  auto buf = std::make_unique_for_overwrite<char[]>(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(file.fd, buf.get(), 64 * 1024);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("读取文件失败 " + path.string() + ": " + errnoText(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n)) != 1) return fail("计算文件哈希失败");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return fail("计算文件哈希失败");
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace lv
