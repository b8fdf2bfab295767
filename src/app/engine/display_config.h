// The display configuration: the catalogue of views, factors and targets the
// pages show. Written by the engine from the built-in template and the current
// pool names; read back by the service.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace lv::engine {

struct displayTarget {
  std::string id;
  std::string name;
  std::optional<bool> data_ready;  // set only when served
};

struct displayItem {
  std::string id;
  std::string name;
  std::string description;
  std::string chart_type;
  double sort = 0;
  std::string x_axis_field;
  std::vector<std::string> y_axis_fields;
  std::vector<std::string> y_axis_labels;
  std::vector<std::string> y_axis_colors;
  std::string data_file;
  std::map<std::string, std::string> target_data_files;
  bool multi_target = false;
  std::map<std::string, std::string> target_field_map;
  std::string unit;
  std::string bar_positive_color;
  std::string bar_negative_color;
  std::string display_mode;
  std::string overlay_y_field;
  int overlay_max_targets = 0;
  std::map<std::string, std::vector<std::string>> etf_share_map;
  std::optional<bool> data_ready;
};

struct displayGroup {
  std::string id;
  std::string name;
  std::string icon;
  std::string layout;
  std::vector<displayTarget> targets;
  std::vector<displayItem> factors;
};

struct displayConfig {
  std::string version;
  std::string updated_at;
  std::vector<displayGroup> groups;
};

// JSON form: keys in declared order, empty "omitted when empty" keys left out.
ordered_json toJson(const displayConfig& c);
// Reads the JSON form, keeping only the known keys; wrong types are errors.
Result<displayConfig> displayConfigFromJson(const ordered_json& j);

// The built-in template as JSON text (what the program carries inside it).
const std::string& builtinDisplayTemplate();

// Replaces the targets of the sector group and its per-target file maps by
// one entry per pool name (given order; empty names and "AI_概念" skipped).
Status syncDisplaySectorTargets(displayConfig* config, const std::vector<std::string>& names);

}  // namespace lv::engine
