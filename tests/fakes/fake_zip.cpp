/*
 * Has libzip write the archive to a temporary file, reads the bytes back and removes the file,
 * with libzip failures thrown as runtime_error.
 */
#include "fakes/fake_zip.h"

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lv::fake {

namespace {

[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("makeZip: ") + what); }

}  // namespace

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lv_fake_zip_XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) die("temp file");
  const char* path = tmpl.c_str();
  ::close(fd);
  int err = 0;
  zip_t* z = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) die("zip_open");
  for (const auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      // libzip adds the folder's final slash itself.
      if (zip_dir_add(z, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_RAW) < 0) die("zip_dir_add");
      continue;
    }
    // The 0 leaves the buffer owned by entries, which must stay alive until zip_close reads it.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) die("zip_file_add");
  }
  // The archive is written only here, so the file can be read back only afterwards.
  if (zip_close(z) != 0) die("zip_close");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return bytes;
}

}  // namespace lv::fake
