// The user's display settings, config/display_settings.json under the data
// root: which sectors and indexes the views show, how many may be chosen, the
// first time range, and the TDX data folder chosen by hand.
//
// One store per process, made by main and handed to every route that reads
// or writes the file. A save from the settings panel replaces the record
// whole; the data folder, which the vipdoc routes keep in the same file, is
// carried over under the store's mutex, so neither side undoes the other.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace lv::chart {

namespace fs = std::filesystem;

struct displaySettings {
  std::vector<std::string> sector_whitelist;  // empty: every sector
  std::vector<std::string> index_whitelist;   // empty: every index
  int max_sector = 31;
  int max_index = 8;
  std::string default_time_range = "1y";
  std::string vipdoc_dir;  // left out of the JSON when empty
};

// Keys in the order above; vipdoc_dir only when set.
ordered_json toJson(const displaySettings& s);
// Limits below 1 and an empty range take their defaults.
void fillDisplaySettingsDefaults(displaySettings& s);

// The posted keys of a settings form, each type-checked. A key that is absent
// or null takes its default when saved. vipdoc_dir is never taken from a
// form: it changes only through the vipdoc routes, which check the folder
// first.
struct displaySettingsUpdate {
  std::optional<std::vector<std::string>> sector_whitelist;
  std::optional<std::vector<std::string>> index_whitelist;
  std::optional<int> max_sector;
  std::optional<int> max_index;
  std::optional<std::string> default_time_range;
};
// Fails with a description when the text is not a JSON object of the right types.
Result<displaySettingsUpdate> parseDisplaySettingsUpdate(std::string_view jsonText);

class DisplaySettingsStore {
 public:
  // `configDir` is the data root's config folder.
  explicit DisplaySettingsStore(fs::path configDir);
  DisplaySettingsStore(const DisplaySettingsStore&) = delete;
  DisplaySettingsStore& operator=(const DisplaySettingsStore&) = delete;

  const fs::path& path() const { return path_; }

  // The stored record with its defaults filled in; the defaults alone when
  // the file is missing, unreadable or not a settings record.
  displaySettings load() const;

  // Writes the posted record in place of the stored one: a key the form
  // lacks is not carried over but takes its default. Only the stored data
  // folder stays, since the form never holds it and saving the panel must
  // not forget the folder the user chose. Errors, in the words the routes
  // answer with: "序列化失败", "创建配置目录失败: …", "保存失败: …".
  Status save(const displaySettingsUpdate& update);

  std::string vipdocDir() const;
  Status setVipdocDir(const std::string& dir);
  Status clearVipdocDir();

 private:
  displaySettings loadLocked() const;
  Status writeLocked(displaySettings s);

  const fs::path dir_;
  const fs::path path_;
  mutable std::mutex mu_;  // held for every read and for each read-change-write
};

}  // namespace lv::chart
