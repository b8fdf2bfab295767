// A file written in pieces as data arrives (downloads, unpacked entries).
// Whole files that replace older ones go through writeFileAtomic instead.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/error.h"
#include "common/file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lv::update {

// A file made new for writing with mode 0644, after whatever stood at the
// path is taken away. Nothing that was there is ever written to: a link left
// where the download goes would have the package land wherever it points,
// and a FIFO there would hold the download task for good.
class OutFile {
 public:
  static Result<OutFile> create(const std::filesystem::path& path) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::FILE* f = _wfopen(path.c_str(), L"wbx");
    if (!f) return fail("创建文件失败 " + path.string() + ": " + errnoText(errno));
    return OutFile(f);
#else
    LV_ASSIGN_OR_RETURN(const int fd, createNewFileToWriteFor(path, "创建文件失败 " + path.string()));
    return OutFile(fd);
#endif
  }
  OutFile(OutFile&& o) noexcept { swap(o); }
  OutFile& operator=(OutFile&& o) noexcept {
    swap(o);
    return *this;
  }
  ~OutFile() { (void)close(); }

  Status write(std::string_view bytes) {
#ifdef _WIN32
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) return fail("写入文件失败: " + errnoText(errno));
#else
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("写入文件失败: " + errnoText(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
#endif
    return ok();
  }

  Status close() {
#ifdef _WIN32
    if (!f_) return ok();
    int rc = std::fclose(f_);
    f_ = nullptr;
#else
    if (fd_ < 0) return ok();
    int rc = ::close(fd_);
    fd_ = -1;
#endif
    if (rc != 0) return fail("写入文件失败: " + errnoText(errno));
    return ok();
  }

 private:
#ifdef _WIN32
  explicit OutFile(std::FILE* f) : f_(f) {}
  void swap(OutFile& o) { std::swap(f_, o.f_); }
  std::FILE* f_ = nullptr;
#else
  explicit OutFile(int fd) : fd_(fd) {}
  void swap(OutFile& o) { std::swap(fd_, o.fd_); }
  int fd_ = -1;
#endif
};

}  // namespace lv::update
