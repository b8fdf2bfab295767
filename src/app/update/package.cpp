/*
 * Unpacks an update package into a stage folder and builds the names used in the update folder.
 * extractUpdatePackage prepares a partial folder, extractInto picks entries and maps their names
 * to places under it, and copyEntry streams each chosen one to disk. The finished partial folder
 * then takes the stage's place. An extraction error discards the partial folder and is returned to
 * the caller.
 */
#include "app/update/package.h"

#include <unistd.h>
#include <zip.h>

#include <memory>
#include <vector>

#include "app/update/out_file.h"
#include "common/file.h"
#include "common/strings.h"
#include "platform/platform.h"

namespace lv::update {

namespace {

constexpr std::string_view kProduct = "LanvueDesk";

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zipErrorText(zip_error_t* e) { return zip_error_strerror(e); }

// A ZIP folder entry: a name ending in '/', or folder bits in the external
// attributes (Unix mode or the DOS folder flag).
bool isFolderEntry(zip_t* z, zip_uint64_t i, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  // An entry whose attributes cannot be read is treated as a file.
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attrs) != 0) return false;
  // The Unix mode sits in the high 16 bits: attributes 0x41ED0000 give mode 040755, whose type
  // bits are 0040000, a folder.
  if (opsys == ZIP_OPSYS_UNIX) return ((attrs >> 16) & 0170000) == 0040000;
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) return (attrs & 0x10) != 0;
  return false;
}

// "C:" and the like: a volume name that would carry a path outside the stage.
bool hasVolumeName(std::string_view first) {
  return first.size() >= 2 && first[1] == ':' &&
         ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
}

// The product word may stand anywhere in the name, and letter case does not count.
bool isProgramFileName(std::string_view part) {
  const std::string lower = toLower(part);
  return endsWith(lower, toLower(kProgramSuffix)) && contains(lower, toLower(kProduct));
}

Status copyEntry(zip_t* z, zip_uint64_t index, const fs::path& dest) {
  std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(z, index, 0));
  if (!entry) return fail("打开压缩包条目失败: " + zipErrorText(zip_get_error(z)));
  LV_RETURN_IF_ERROR(makeDirs(dest.parent_path()));
  LV_ASSIGN_OR_RETURN(OutFile out, OutFile::create(dest));
  // The copy runs in a lambda so that each failure in it, the final close included, reaches the
  // one cleanup below.
  auto copy = [&]() -> Status {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
      if (n < 0) return fail("读取压缩包条目失败: " + zipErrorText(zip_file_get_error(entry.get())));
      if (n == 0) break;
      LV_RETURN_IF_ERROR(out.write(std::string_view(buf.data(), static_cast<std::size_t>(n))));
    }
    return out.close();
  };
  if (auto st = copy(); !st) {
    (void)out.close();  // the copy's own error is the one to report
    std::error_code ec;
    fs::remove(dest, ec);
    return st;
  }
  return ok();
}

Status extractInto(const fs::path& package, const fs::path& dir) {
  // Opened as every file read, then handed to the archive, which closes it.
  auto fd = openRegularFile(package);
  if (!fd) return std::unexpected(wrap("打开压缩包失败", fd.error()));
  int err = 0;
  std::unique_ptr<zip_t, ZipClose> z(zip_fdopen(*fd, 0, &err));
  // zip_fdopen takes over the descriptor only on success, so after a failure it still has to be
  // closed here.
  if (!z) {
    ::close(*fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zipErrorText(&ze);
    zip_error_fini(&ze);
    return fail("打开压缩包失败: " + text);
  }
  bool programFound = false;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(z.get(), index, ZIP_FL_ENC_RAW);
    if (!rawName) return fail("读取压缩包条目失败: " + zipErrorText(zip_get_error(z.get())));
    const std::string name = rawName;
    if (isFolderEntry(z.get(), index, name)) continue;

    // Backslashes become slashes first, so "config\app.json" splits into "config" and "app.json",
    // and a ".." written with backslashes is seen too.
    std::vector<std::string> parts = split(replaceAll(name, "\\", "/"), '/');
    // A name starting with a slash gives an empty first part and is skipped, not refused.
    if (parts.front().empty()) continue;
    // One leading package folder ("LanvueDesk_1.2.0/…") is allowed.
    if (parts.size() >= 2 && startsWith(toLower(parts.front()), "lanvuedesk")) parts.erase(parts.begin());
    std::vector<std::string> kept;
    for (auto& p : parts) {
      if (p.empty() || p == ".") continue;
      // A ".." part fails the whole package, even in an entry that would otherwise be skipped.
      if (p == "..") return fail(std::string(kZipPathIllegal) + name);
      kept.push_back(std::move(p));
    }
    if (kept.empty()) continue;
    if (fs::path(join(kept, "/")).is_absolute() || hasVolumeName(kept.front()))
      return fail(std::string(kZipPathIllegal) + name);

    fs::path dest;
    // "config/app.json" has two parts and is taken; "config/a/b.json" has three and is skipped.
    // The folder is created as lower-case "config" whatever case the archive used.
    if (kept.size() == 2 && toLower(kept[0]) == "config") {
      dest = dir / "config" / kept[1];
    } else if (kept.size() == 1 && isProgramFileName(kept[0])) {
      dest = dir / kept[0];
      programFound = true;
    } else {
      continue;  // deeper config folders, other files
    }
    // Two entries can map to the same dest. OutFile takes the earlier file away, so the last entry
    // wins.
    LV_RETURN_IF_ERROR(copyEntry(z.get(), index, dest));
  }
  if (!programFound) return fail(std::string(kZipNoProgram));
  return ok();
}

}  // namespace

fs::path defaultUpdateDir() { return platform::userDataDir() / "LanvueDesk" / "update"; }

std::string stageFolderName(std::string_view version) { return std::string(kProduct) + "_" + std::string(version); }

std::string programFileName(std::string_view version) {
  return stageFolderName(version) + std::string(kProgramSuffix);
}

std::string downloadFileName(std::string_view version) { return stageFolderName(version) + ".pkg.tmp"; }

bool isZipFile(const fs::path& path) {
  // Opened as every file read: anything but a regular file is no package.
  ReadOnlyFile file;
  char head[4];
  return file.open(path) && file.readAt(0, head, sizeof head) && head[0] == 'P' && head[1] == 'K';
}

Status extractUpdatePackage(const fs::path& package, const fs::path& stage) {
  // The partial folder is a sibling of the stage, so the final rename stays within one parent
  // folder.
  fs::path partial = stage;
  partial += ".partial";
  std::error_code ec;
  // Leftovers of an interrupted run would mix with the new files. remove_all reports no error when
  // nothing is there.
  fs::remove_all(partial, ec);
  if (ec) return fail("清理临时解压目录失败: " + ec.message());
  LV_RETURN_IF_ERROR(makeDirs(partial));
  if (auto st = extractInto(package, partial); !st) {
    fs::remove_all(partial, ec);
    return st;
  }
  // A rename cannot replace a folder that has files in it, so the old stage goes first. The rename
  // is tried only when that removal succeeded, and ec holds the error of whichever step failed.
  fs::remove_all(stage, ec);
  if (!ec) fs::rename(partial, stage, ec);
  if (ec) {
    // A separate error code keeps ec intact for the message below.
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return fail("替换更新目录失败: " + ec.message());
  }
  return ok();
}

}  // namespace lv::update
