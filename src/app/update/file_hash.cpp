/*
 * Hashes a file by feeding 64 KiB reads into one OpenSSL digest context and turning the final
 * bytes into hex text, with owning pointers that close the file and free the context on every
 * return.
 */
#include "app/update/file_hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/file.h"
#include "common/strings.h"

namespace lv::update {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

Result<std::string> sha256File(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return fail("读取文件失败 " + path.string() + ": " + errnoText(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, std::fclose);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("计算文件哈希失败");
  std::string buf(64 * 1024, '\0');
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return fail("计算文件哈希失败");
    // A short read means the end of the file or an error, and ferror tells which. A file of
    // exactly 131072 bytes gives two full reads, then a third of 0 bytes that ends the loop.
    if (n < buf.size()) {
      if (std::ferror(f)) return fail("读取文件失败 " + path.string() + ": " + errnoText(errno));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return fail("计算文件哈希失败");
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace lv::update
