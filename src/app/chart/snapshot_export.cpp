#include "app/chart/snapshot_export.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "common/file.h"
#include "common/strings.h"

namespace lv::chart {

namespace {

// Beyond this many taken names something else is wrong with the folder.
constexpr int kMaxNameAttempts = 10'000;

std::atomic<unsigned> tempCounter{0};

}  // namespace

bool isSafeExportName(std::string_view name) {
  if (name.empty() || contains(name, "..")) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

bool hasExportSuffix(std::string_view name) {
  const std::string lower = toLower(name);
  return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".pdf");
}

std::string exportNameCandidate(std::string_view name, int attempt) {
  if (attempt == 0) return std::string(name);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view suffix = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::string_view kept = stem;
  const std::string number = "_" + std::to_string(attempt);
  const std::size_t room = kMaxExportNameBytes;
  if (kept.size() + number.size() + suffix.size() > room) {
    kept = kept.substr(0, room > number.size() + suffix.size() ? room - number.size() - suffix.size() : 0);
    // Never half a UTF-8 character.
    while (!kept.empty() && stem.size() > kept.size() &&
           (static_cast<unsigned char>(stem[kept.size()]) & 0xC0) == 0x80)
      kept.remove_suffix(1);
  }
  return std::string(kept) + number + std::string(suffix);
}

Result<fs::path> writeExportFile(const fs::path& dir, std::string_view name, std::string_view bytes) {
  // The bytes go to a file of our own first; a hard link then claims the
  // final name only if nobody holds it, so two exports of one name at once
  // both survive and a half-written file never carries the name.
  const fs::path temp = dir / strprintf(".export-%ld-%u.part", static_cast<long>(::getpid()), tempCounter.fetch_add(1));
  if (auto st = writeFileAtomic(temp, bytes); !st) return std::unexpected(st.error());
  struct TempGuard {
    fs::path p;
    ~TempGuard() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } guard{temp};

  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const fs::path target = dir / exportNameCandidate(name, attempt);
    std::error_code ec;
    fs::create_hard_link(temp, target, ec);
    if (!ec) return target;
    if (ec == std::errc::file_exists) continue;
    // A folder without hard links (some removable-drive formats): take the
    // name by renaming when it is free, which leaves only a narrow race.
    if (fs::exists(target, ec)) continue;
    fs::rename(temp, target, ec);
    if (ec) return fail(strprintf("写入 %s 失败: %s", target.string().c_str(), ec.message().c_str()));
    return target;
  }
  return fail("导出文件名已用尽: " + std::string(name));
}

}  // namespace lv::chart
