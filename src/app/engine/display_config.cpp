/*
 * Builds the view catalogue from constant rows, turns it into ordered JSON and back, and fits its
 * sector group to a list of pool names. The rows from templateGroups become plain structs in
 * buildTemplate and itemOf, and builtinDisplayTemplate encodes those once and keeps the text. In
 * the other direction displayConfigFromJson descends through groups, targets and factors, with one
 * FieldReader for each JSON object it reads. syncDisplaySectorTargets then edits such a struct in
 * place, and it learns the file names from the entries already there, so it needs a config that
 * still holds the template's example entries or those of an earlier run.
 */
#include "app/engine/display_config.h"

#include <span>
#include <string_view>

#include "common/strings.h"
#include "core/catalog/catalog.h"
#include "core/factor/sector_factor.h"
#include "core/factor/stock_list.h"
#include "core/layout/tables.h"

namespace lv::engine {

namespace {

// Serves maps of texts and maps of lists alike. The result starts as an object, so an empty map
// would give {} and not null.
template <class Map>
ordered_json sortedMap(const Map& m) {
  // std::map walks in ascending byte order, which is the order maps are written in.
  ordered_json j = ordered_json::object();
  // The ordered JSON type keeps keys in the order they are inserted, so the walk order here is the
  // order in the written text.
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

// An unset data_ready leaves the key out, while a set false is written as false; a reader can tell
// "not checked" from "not ready".
ordered_json toJson(const displayTarget& t) {
  ordered_json j;
  j["id"] = t.id;
  j["name"] = t.name;
  if (t.data_ready.has_value()) j["data_ready"] = *t.data_ready;
  return j;
}

// The order of the assignments is the order of the keys in the output, so moving a line changes
// the bytes of the written catalogue and the digests the test compares. Keys without a condition
// are written even when their value is empty: an empty y_axis_fields comes out as [], an empty
// display_mode as "".
ordered_json toJson(const displayItem& f) {
  ordered_json j;
  j["id"] = f.id;
  j["name"] = f.name;
  if (!f.description.empty()) j["description"] = f.description;
  j["chart_type"] = f.chart_type;
  // Zero is the struct's default, so leaving the key out reads back as the same value.
  if (f.sort != 0) {
    // Whole numbers go out as integers: 5.0 is written as 5, where the double itself would be
    // printed as 5.0. A value such as 1.5 fails the comparison and stays a double.
    if (f.sort == static_cast<double>(static_cast<long long>(f.sort)))
      j["sort"] = static_cast<long long>(f.sort);
    else
      j["sort"] = f.sort;
  }
  j["x_axis_field"] = f.x_axis_field;
  j["y_axis_fields"] = f.y_axis_fields;
  if (!f.y_axis_labels.empty()) j["y_axis_labels"] = f.y_axis_labels;
  if (!f.y_axis_colors.empty()) j["y_axis_colors"] = f.y_axis_colors;
  if (!f.data_file.empty()) j["data_file"] = f.data_file;
  if (!f.target_data_files.empty()) j["target_data_files"] = sortedMap(f.target_data_files);
  // False is left out, and the reader's default of false restores it.
  if (f.multi_target) j["multi_target"] = true;
  if (!f.target_field_map.empty()) j["target_field_map"] = sortedMap(f.target_field_map);
  if (!f.unit.empty()) j["unit"] = f.unit;
  if (!f.bar_positive_color.empty()) j["bar_positive_color"] = f.bar_positive_color;
  if (!f.bar_negative_color.empty()) j["bar_negative_color"] = f.bar_negative_color;
  j["display_mode"] = f.display_mode;
  if (!f.overlay_y_field.empty()) j["overlay_y_field"] = f.overlay_y_field;
  j["overlay_max_targets"] = f.overlay_max_targets;
  if (!f.etf_share_map.empty()) j["etf_share_map"] = sortedMap(f.etf_share_map);
  // Tests whether a value is present, not what it is, so false is written too.
  if (f.data_ready.has_value()) j["data_ready"] = *f.data_ready;
  return j;
}

// A group without targets has no targets key, but its factors key is written in every case.
ordered_json toJson(const displayGroup& g) {
  ordered_json j;
  j["id"] = g.id;
  j["name"] = g.name;
  if (!g.icon.empty()) j["icon"] = g.icon;
  j["layout"] = g.layout;
  if (!g.targets.empty()) {
    ordered_json ts = ordered_json::array();
    for (const auto& t : g.targets) ts.push_back(toJson(t));
    j["targets"] = ts;
  }
  // Started as an array so that a group without factors gives []; a default JSON value would stay
  // null if nothing were pushed.
  ordered_json fs = ordered_json::array();
  for (const auto& f : g.factors) fs.push_back(toJson(f));
  j["factors"] = fs;
  return j;
}

// Readers of the JSON form: a key that is absent or null leaves the default.
struct FieldReader {
  // A reference, not a copy: the JSON object must outlive the reader. Callers check that it is an
  // object before they build one.
  const ordered_json& obj;
  // The path put before the key in messages. A sort of the wrong type in a factor is reported as
  // display.groups.factors.sort; the path carries no list index.
  std::string context;
  // Set by the first bad field. The read methods return nothing, so a caller must look here after
  // its reads and before it uses the result.
  std::optional<Error> error;

  // Gives a pointer into obj, or nullptr for both an absent key and a null value; this is what
  // makes the two equal for every method below.
  const ordered_json* find(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Keeps the first error and drops later ones, so the message names the earliest bad field in
  // reading order, which is the order of the calls and not that of the JSON text.
  void bad(const char* key, const char* want) {
    if (!error) error = Error{context + "." + key + " 应为" + want};
  }
  void text(const char* key, std::string& out) {
    if (auto* v = find(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else bad(key, "文本");
    }
  }
  void boolean(const char* key, bool& out) {
    if (auto* v = find(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else bad(key, "布尔值");
    }
  }
  // Differs from boolean in its target: an absent key leaves the optional as it was, so "not
  // given" stays distinct from false.
  void optBool(const char* key, std::optional<bool>& out) {
    if (auto* v = find(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else bad(key, "布尔值");
    }
  }
  // Accepts integers as well as fractions, which the writer needs: it puts out a whole sort value
  // as an integer.
  void number(const char* key, double& out) {
    if (auto* v = find(key)) {
      if (v->is_number()) out = v->get<double>();
      else bad(key, "数值");
    }
  }
  // Stricter than number: a value written as 5.0 is a float in JSON terms and is refused.
  void integer(const char* key, int& out) {
    if (auto* v = find(key)) {
      if (v->is_number_integer()) out = v->get<int>();
      else bad(key, "整数");
    }
  }
  // A list that is present replaces the old content, even when it is empty. A bad element stops
  // the loop with the list half filled; that does no harm because the callers return the error and
  // drop the struct.
  void texts(const char* key, std::vector<std::string>& out) {
    if (auto* v = find(key)) {
      if (!v->is_array()) return bad(key, "文本列表");
      out.clear();
      for (const auto& e : *v) {
        if (!e.is_string()) return bad(key, "文本列表");
        out.push_back(e.get<std::string>());
      }
    }
  }
  // Replaces the whole map in the same way as texts replaces its list. The result is sorted by key
  // whatever the order in the JSON object.
  void textMap(const char* key, std::map<std::string, std::string>& out) {
    if (auto* v = find(key)) {
      if (!v->is_object()) return bad(key, "对象");
      out.clear();
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it.value().is_string()) return bad(key, "文本对象");
        out[it.key()] = it.value().get<std::string>();
      }
    }
  }
  // Each key maps to a list, and a null list counts as an empty one: {"a": null} gives the key a
  // with no elements, and not an error.
  void listMap(const char* key, std::map<std::string, std::vector<std::string>>& out) {
    if (auto* v = find(key)) {
      if (!v->is_object()) return bad(key, "对象");
      out.clear();
      for (auto it = v->begin(); it != v->end(); ++it) {
        std::vector<std::string> list;
        if (!it.value().is_null()) {
          if (!it.value().is_array()) return bad(key, "列表对象");
          for (const auto& e : it.value()) {
            if (!e.is_string()) return bad(key, "列表对象");
            list.push_back(e.get<std::string>());
          }
        }
        // Reached for null and empty lists too, so that the key itself is kept.
        out[it.key()] = std::move(list);
      }
    }
  }
};

// Reads all fields first and checks for an error once. No key is required: a missing id, for
// instance, leaves an empty text and is accepted. A new field of displayItem has to be added both
// here and in its toJson, or it is lost on a round trip.
Result<displayItem> itemFromJson(const ordered_json& j, const std::string& ctx) {
  if (!j.is_object()) return fail(ctx + " 应为对象");
  displayItem f;
  FieldReader r{j, ctx, {}};
  r.text("id", f.id);
  r.text("name", f.name);
  r.text("description", f.description);
  r.text("chart_type", f.chart_type);
  r.number("sort", f.sort);
  r.text("x_axis_field", f.x_axis_field);
  r.texts("y_axis_fields", f.y_axis_fields);
  r.texts("y_axis_labels", f.y_axis_labels);
  r.texts("y_axis_colors", f.y_axis_colors);
  r.text("data_file", f.data_file);
  r.textMap("target_data_files", f.target_data_files);
  r.boolean("multi_target", f.multi_target);
  r.textMap("target_field_map", f.target_field_map);
  r.text("unit", f.unit);
  r.text("bar_positive_color", f.bar_positive_color);
  r.text("bar_negative_color", f.bar_negative_color);
  r.text("display_mode", f.display_mode);
  r.text("overlay_y_field", f.overlay_y_field);
  r.integer("overlay_max_targets", f.overlay_max_targets);
  r.listMap("etf_share_map", f.etf_share_map);
  r.optBool("data_ready", f.data_ready);
  // Must come after the last read, since a failed read shows only in r.error.
  if (r.error) return std::unexpected(*r.error);
  return f;
}

// Plain fields go through the reader's typed methods; the two lists of objects are fetched with
// find and walked here. An absent or null list leaves the group's list empty.
Result<displayGroup> groupFromJson(const ordered_json& j, const std::string& ctx) {
  if (!j.is_object()) return fail(ctx + " 应为对象");
  displayGroup g;
  FieldReader r{j, ctx, {}};
  r.text("id", g.id);
  r.text("name", g.name);
  r.text("icon", g.icon);
  r.text("layout", g.layout);
  if (r.error) return std::unexpected(*r.error);
  if (auto* ts = r.find("targets")) {
    if (!ts->is_array()) return fail(ctx + ".targets 应为列表");
    for (const auto& t : *ts) {
      if (!t.is_object()) return fail(ctx + ".targets 应为对象列表");
      displayTarget target;
      // A reader is bound to one object, so each target gets its own, and its error has to be
      // checked separately from the group's.
      FieldReader tr{t, ctx + ".targets", {}};
      tr.text("id", target.id);
      tr.text("name", target.name);
      tr.optBool("data_ready", target.data_ready);
      if (tr.error) return std::unexpected(*tr.error);
      g.targets.push_back(std::move(target));
    }
  }
  if (auto* fs = r.find("factors")) {
    if (!fs->is_array()) return fail(ctx + ".factors 应为列表");
    for (const auto& f : *fs) {
      LV_ASSIGN_OR_RETURN(auto item, itemFromJson(f, ctx + ".factors"));
      g.factors.push_back(std::move(item));
    }
  }
  return g;
}

// --- the built-in template -------------------------------------------------

const char* kIndexTargetOrder[] = {"999999", "399001", "399006", "000688", "000300", "000852", "000905",
                                   "000016", "000015", "000510", "000685", "000991", "000992", "399363",
                                   "399438", "000010", "000088", "000680", "000922", "000985", "399106",
                                   "399303", "399330", "399673", "899050"};
// The same codes as in kIndexTargetOrder, with the first eight in another order. The first code
// matters beyond its place in the chart: itemOf takes the first field of an overlaying view as its
// overlay field, here the close column of 000016.
const char* kIndexTendencyOrder[] = {"000016", "000300", "000688", "000852", "000905", "399001", "399006",
                                     "999999", "000015", "000510", "000685", "000991", "000992", "399363",
                                     "399438", "000010", "000088", "000680", "000922", "000985", "399106",
                                     "399303", "399330", "399673", "899050"};
// The indexes the distortion view draws, in the order of its labels.
const char* kDistortionOrder[] = {"999999", "399001", "000300", "399006", "000688"};

// Several keys may share one value, as the four medical sectors do. Keys with an empty list are
// deliberate entries: they are written as [] and count among the map's keys.
std::map<std::string, std::vector<std::string>> etfShareMap() {
  return {
      {"金融", {"金融", "证券", "银行"}},
      {"化学制药", {"医药"}},
      {"生物制药", {"医药"}},
      {"医疗保健", {"医药"}},
      {"中成药", {"医药"}},
      {"商业", {"消费"}},
      {"文教休闲", {"消费"}},
      {"纺织", {"消费"}},
      {"服饰", {"消费"}},
      {"家居用品", {"消费"}},
      {"出版业", {"传媒"}},
      {"广告包装", {"传媒"}},
      {"电力设备", {"新能源"}},
      {"半导体", {"半导体"}},
      {"元器件", {"电子"}},
      {"IT设备", {"电子"}},
      {"软件服务", {"计算机"}},
      {"互联网", {"计算机"}},
      {"石油", {}},
      {"建材", {}},
      {"汽车", {}},
      {"交通运输", {}},
      {"公用事业", {}},
      {"建筑", {}},
      {"造纸", {}},
      {"家用电器", {}},
      {"综合类", {}},
  };
}

// One view of the template. Its table is named by the table's descriptor:
// one file for the view (`table`, or a fund-data table, which the generators
// do not write), or one per target of its group (`perTarget`). Its fields are
// that table's columns, checked while compiling (column, columns). A few
// views name fields that their table does not have: those names are the
// catalogue's own, served so by every earlier version, and the row says so.
struct ItemRow {
  // A number carried to the output, not the row's position; gaps are fine, as between 5 and 7 in
  // the market group. The rows use designated initialisers, which must follow the order of these
  // members, so a member moved here breaks them.
  double sort;
  std::string_view id;
  std::string_view name;
  std::string_view chart;
  std::string_view x;
  // Must hold at least one name when overlayMax is above 0, because itemOf then reads the first.
  // It may be empty otherwise, as for the wave-band view.
  std::vector<std::string> fields;
  std::vector<std::string> labels;
  std::string_view mode;
  // Takes precedence over fundDataFile. A row with neither gets an empty data_file, and the key is
  // left out of the JSON.
  const layout::Table* table = nullptr;
  std::string_view fundDataFile = {};
  // May stand without a table, and gives one file for each target the group has; in a group
  // without targets it would add nothing.
  const layout::TableFamily* perTarget = nullptr;
  bool multiTarget = false;
  // How many targets the view overlays, on its first field; 0 for none.
  int overlayMax = 0;
  std::string_view positiveColor = {};
  std::string_view negativeColor = {};
  bool etfShares = false;
  std::string_view description = {};
};

// What the rows of one group share. itemOf needs it beside the row, since the per-target file
// names depend on the group's targets and on its member function.
struct GroupRow {
  std::string_view id;
  std::string_view name;
  std::string_view icon;
  std::string_view layout;
  std::vector<displayTarget> targets;
  // A target's part in the names of its per-target tables.
  std::string (*member)(std::string_view targetId);
  std::vector<ItemRow> items;
};

std::vector<std::string> texts(std::span<const std::string_view> columns) {
  return std::vector<std::string>(columns.begin(), columns.end());
}

// The member function for groups whose target ids enter file names unchanged. The sector group
// passes factor::sanitizeFileName in its place, as a pool name may hold characters such as a
// slash.
std::string codeItself(std::string_view code) { return std::string(code); }

// Copies a row into the struct that is written out. y_axis_colors, unit, target_field_map and
// data_ready are not set here, so they do not appear in the template's JSON.
displayItem itemOf(const ItemRow& r, const GroupRow& group) {
  displayItem f;
  f.id = r.id;
  f.name = r.name;
  f.description = r.description;
  f.chart_type = r.chart;
  f.sort = r.sort;
  f.x_axis_field = r.x;
  f.y_axis_fields = r.fields;
  f.y_axis_labels = r.labels;
  if (r.table) f.data_file = r.table->fileName();
  else f.data_file = r.fundDataFile;
  // The key is the target's id as it stands, while the file name uses the id after the group's
  // member function; the two can differ for a pool name.
  if (r.perTarget)
    for (const auto& t : group.targets) f.target_data_files[t.id] = r.perTarget->fileName(group.member(t.id));
  f.multi_target = r.multiTarget;
  f.bar_positive_color = r.positiveColor;
  f.bar_negative_color = r.negativeColor;
  f.display_mode = r.mode;
  // The overlay field is the view's first field: the margin row of the sector group, with a limit
  // of 10, gets 融资余额. Views with a limit of 0 keep it empty, and the guard also keeps front() away
  // from an empty list.
  if (r.overlayMax > 0) f.overlay_y_field = r.fields.front();
  f.overlay_max_targets = r.overlayMax;
  if (r.etfShares) f.etf_share_map = etfShareMap();
  return f;
}

// Lists the groups and their views. The index lists are made first, from the code arrays above,
// because the rows copy them in.
std::vector<GroupRow> templateGroups() {
  using namespace layout;
  std::vector<displayTarget> indexTargets;
  for (const char* code : kIndexTargetOrder)
    indexTargets.push_back({code, std::string(catalog::builtinIndexName(code)), std::nullopt});
  // Filled in one loop so that each label has the same position as its column.
  std::vector<std::string> closeColumns, closeLabels;
  for (const char* code : kIndexTendencyOrder) {
    closeColumns.push_back(indexCloseColumn(code));
    closeLabels.emplace_back(catalog::builtinIndexName(code));
  }
  // The labels of the distortion view are typed out in its row and not looked up by code, so a
  // change to kDistortionOrder needs the same change there.
  std::vector<std::string> distortionTrendColumns;
  for (const char* code : kDistortionOrder) distortionTrendColumns.push_back(distortionAbsTrendColumn(code));

  // The order here is the order in the JSON. The tests pick groups by position, while
  // syncDisplaySectorTargets finds the sector group by its id.
  return {
      // Its targets and file maps are rewritten from the pool names on every
      // write; the one example target here only shows the pattern.
      {.id = "sector_analysis",
       .name = "行业类视图",
       .icon = "🏭",
       .layout = "two_col",
       .targets = {{"半导体", "半导体", std::nullopt}},
       .member = factor::sanitizeFileName,
       .items =
           {{.sort = 1, .id = "sector_position", .name = "行业叠加对比图", .chart = "sector_position_composite",
             .x = column(kPoolFactor, "tradeDate"), .fields = {std::string(column(kPoolFactor, "thisIndex"))},
             .labels = {"等权重指数"}, .mode = "overlay", .perTarget = &kPoolFactor, .overlayMax = 10,
             .description =
                 "把各行业池的等权重指数放在同一张图上，起点统一，便于比较不同行业在同一时段里的强弱与轮动先后。"},
            {.sort = 2, .id = "sector_heat", .name = "成交金额通道图", .chart = "line",
             .x = column(kPoolChannel, "tradeDate"),
             .fields = texts(columns(kPoolChannel, "curIndex", "endUPDifMeanPrice")),
             .labels = {"当前值", "趋势线", "上轨", "下轨", "下偏离线", "上偏离线"}, .mode = "independent",
             .perTarget = &kPoolChannel, .overlayMax = 5,
             .description = "行业池成交金额的平滑值与其回归趋势线、上下轨和偏离线：成交额贴近上轨说明资金明显放量，"
                            "跌近下轨说明交投趋冷。"},
            {.sort = 3, .id = "sector_margin", .name = "行业融资对比图", .chart = "margin_sector_composite",
             .x = "日期", .fields = {"融资余额"}, .labels = {"融资余额归一化"}, .mode = "overlay",
             .fundDataFile = "margin_market.csv", .overlayMax = 10,
             .description = "各行业融资余额归一化后的走势对比，看杠杆资金在哪些行业加仓、在哪些行业撤出。"},
            {.sort = 4, .id = "sector_etf_share", .name = "行业ETF份额表", .chart = "etf_share_composite",
             .x = "日期", .fields = {"基金份额"}, .labels = {"基金份额(亿份)"}, .mode = "independent",
             .multiTarget = true, .etfShares = true,
             .description = "行业对应ETF的基金份额变化（已按拆分折算），份额持续增加通常意味着场外资金借道ETF流入该行业。"},
            {.sort = 5, .id = "sector_chip", .name = "行业筹码资金图", .chart = "chip_composite", .x = "日期",
             .fields = {"收盘"}, .labels = {"指数点位"}, .mode = "independent", .multiTarget = true,
             .etfShares = true,
             .description = "行业指数点位与筹码成本分布：主筹码区间所在位置显示多数持仓的成本，"
                            "点位远离成本区时获利或套牢盘的压力随之变化。"},
            {.sort = 6, .id = "sector_elasticity", .name = "波动拆分对比图", .chart = "bar",
             .x = column(kPoolFactor, "tradeDate"), .fields = {std::string(column(kPoolFactor, "qxxs"))},
             .labels = {"波动强度"}, .mode = "independent", .perTarget = &kPoolFactor, .overlayMax = 5,
             .positiveColor = "#f85149", .negativeColor = "#58a6ff",
             .description = "把行业池每日涨跌拆成的波动强度画成柱状：红柱为正向波动、蓝柱为负向波动，"
                            "柱越长表示当日行业弹性越大。"}}},

      {.id = "market_overall",
       .name = "全市场视图",
       .icon = "🌐",
       .layout = "single",
       .targets = {},
       .member = codeItself,
       .items =
           {{.sort = 1, .id = "market_sector_deviation", .name = "行业成交额偏离数据",
             .chart = "sector_deviation_table", .x = column(kMarketSectorDeviation, "tradeDate"),
             .fields = texts(columns(kMarketSectorDeviation, "rank", "deviation_pct")),
             .labels = {"排名", "行业", "偏离度%"}, .mode = "independent", .table = &kMarketSectorDeviation,
             .description = "按行业池成交额相对其通道中轴的偏离度排序，排名靠前的行业当日成交明显高于自身常态。"},
            // The rotation table has no a5 (its five-day figure is b5); the view
            // reads the table's own columns, and a field a table lacks draws nothing.
            {.sort = 2, .id = "market_rotation_rhythm", .name = "行业上榜重叠度数据", .chart = "line",
             .x = column(kMarketRotationRhythm, "tradeDate"),
             .fields = {std::string(column(kMarketRotationRhythm, "a10")), "a5",
                        std::string(column(kMarketRotationRhythm, "b10"))},
             .labels = {"10日上榜数", "5日上榜数", "领涨涨幅"}, .mode = "independent", .table = &kMarketRotationRhythm,
             .description = "统计近10日与近5日领涨行业榜单的重叠程度和领涨幅度：重叠越多说明主线越集中，"
                            "重叠骤降往往是轮动加快的信号。"},
            // The share table has one column per sector, neither sectorName nor
            // share; the view reads the table as it is.
            {.sort = 3, .id = "market_sector_share", .name = "行业成交占比数据图", .chart = "sector_share_line",
             .x = column(kMarketSectorShare, "tradeDate"), .fields = {"sectorName", "share"}, .labels = {"行业", "占比%"},
             .mode = "independent", .table = &kMarketSectorShare,
             .description = "各行业成交额占两市总成交额的比例，看资金在行业之间的分配与迁移。"},
            {.sort = 4, .id = "market_sector_concentration", .name = "行业资金集中度数据", .chart = "line",
             .x = column(kMarketSectorConcentration, "tradeDate"),
             .fields = texts(columns(kMarketSectorConcentration, "cr5", "cr10")),
             .labels = {"前5行业占比%", "前10行业占比%"}, .mode = "independent",
             .table = &kMarketSectorConcentration,
             .description = "成交额最大的前5和前10个行业合计占全部行业成交额的比例，数值越高说明资金越集中在少数行业。"},
            // The closes are columns named by their dates, none of them close;
            // the view reads the table as it is.
            {.sort = 5, .id = "market_etf_close", .name = "行业ETF净值数据表", .chart = "etf_table",
             .x = column(kMarketEtfClose, "code"), .fields = {"close"}, .labels = {"收盘"}, .mode = "",
             .table = &kMarketEtfClose,
             .description = "各行业ETF最近几个交易日的收盘价，按行业分组列出，便于横向比较。"},
            {.sort = 7, .id = "market_index_distortion", .name = "指数和个数偏离度数据",
             .chart = "index_distortion_table", .x = column(kMarketIndexDistortion, "tradeDate"),
             .fields = distortionTrendColumns,
             .labels = {"上证指数", "深证成指", "沪深300", "创业板指", "科创50"}, .mode = "composite",
             .table = &kMarketIndexDistortion,
             .description = "指数涨跌与成分个股涨跌之间的偏离程度及其趋势：偏离扩大说明指数由少数权重股带动，"
                            "与多数个股的表现脱节。"},
            {.sort = 8, .id = "market_capital_flow", .name = "两市成交额及波动数据",
             .chart = "capital_flow_composite", .x = column(kMarketCapitalFlow, "tradeDate"),
             .fields = {std::string(column(kMarketCapitalFlow, "totalTurnover"))},
             .labels = {"两市总成交额"}, .mode = "composite", .table = &kMarketCapitalFlow,
             .description = "沪深两市合计成交额及其相对近期均值的波动，衡量整个市场的资金活跃程度。"},
            {.sort = 9, .id = "market_margin", .name = "融资统计(公开两融数据)", .chart = "margin_composite",
             .x = "日期", .fields = {"融资余额", "融资买入额", "融资偿还额"},
             .labels = {"融资余额", "融资买入额", "融资偿还额"}, .mode = "", .fundDataFile = "margin_market.csv",
             .description = "根据公开两融数据汇总的全市场融资余额、融资买入额和融资偿还额。"}}},

      {.id = "core_index",
       .name = "指数类视图",
       .icon = "📈",
       .layout = "two_col",
       .targets = indexTargets,
       .member = codeItself,
       .items =
           {{.sort = 1, .id = "index_tendency", .name = "指数叠加对比图", .chart = "line",
             .x = column(kIndexRhythmCompare, "tradeDate"),
             .fields = closeColumns, .labels = closeLabels, .mode = "overlay", .table = &kIndexRhythmCompare,
             .multiTarget = true, .overlayMax = 5,
             .description = "主要指数以同一起点归一后叠加显示，比较大盘、成长、价值等风格在同一时段里的相对强弱。"},
            {.sort = 2, .id = "index_heat", .name = "成交金额通道图", .chart = "line",
             .x = column(kTurnoverRhythm, "tradeDate"),
             .fields = texts(columns(kTurnoverRhythm, "curIndex", "endSLRDOWNPrice")),
             .labels = {"当前值", "上轨", "上偏离线", "下偏离线", "下轨"}, .mode = "independent",
             .perTarget = &kTurnoverRhythm, .overlayMax = 5,
             .description = "指数成交金额的平滑值与回归通道：成交额冲上上轨表示放量，回落到下轨附近表示缩量。"},
            {.sort = 4, .id = "index_wave_band", .name = "历史波段分布表", .chart = "wave_band_table",
             .x = column(kWaveBand, "startDate"), .fields = {}, .labels = {}, .mode = "independent",
             .perTarget = &kWaveBand,
             .description = "按波段高低点划出的历史上涨与下跌波段，列出每段的起止日期、天数和涨跌幅，"
                            "用来对照当前行情所处的节奏。"},
            // The calendar's figures are per window (upProb20, avgChange20, …),
            // none named as these four; the view reads the table as it is.
            {.sort = 5, .id = "index_monthly_calendar", .name = "历史表现月份表", .chart = "monthly_calendar_table",
             .x = column(kIndexMonthlyCalendar, "month"), .fields = {"upProb", "avgChange", "bigUpDays", "sampleYears"},
             .labels = {"上涨概率%", "平均涨跌幅%", "大涨日数", "样本年数"}, .mode = "independent",
             .perTarget = &kIndexMonthlyCalendar,
             .description = "指数在每个自然月的历史表现：上涨概率、平均涨跌幅、大涨天数和样本年数。"}}},
  };
}

// Version and date are constants, not taken from the clock, so each run of the program yields the
// same bytes.
displayConfig buildTemplate() {
  displayConfig c;
  c.version = "2.0.0";
  c.updated_at = "2026-09-17";
  for (const GroupRow& row : templateGroups()) {
    displayGroup g;
    g.id = row.id;
    g.name = row.name;
    g.icon = row.icon;
    g.layout = row.layout;
    g.targets = row.targets;
    // Passes the whole row of the group, as itemOf reads its targets for the per-target files.
    for (const ItemRow& item : row.items) g.factors.push_back(itemOf(item, row));
    c.groups.push_back(std::move(g));
  }
  return c;
}

// Asked both for the target list and for the file maps, so that the two leave out the same names.
bool skipPoolName(const std::string& name) { return name.empty() || name == "AI_概念"; }

}  // namespace

ordered_json toJson(const displayConfig& c) {
  ordered_json j;
  j["version"] = c.version;
  j["updated_at"] = c.updated_at;
  ordered_json gs = ordered_json::array();
  for (const auto& g : c.groups) gs.push_back(toJson(g));
  j["groups"] = gs;
  return j;
}

// Absent groups give a config without groups and not an error; a top-level value that is not an
// object, null included, is refused.
Result<displayConfig> displayConfigFromJson(const ordered_json& j) {
  if (!j.is_object()) return fail("display 配置应为对象");
  displayConfig c;
  FieldReader r{j, "display", {}};
  r.text("version", c.version);
  r.text("updated_at", c.updated_at);
  if (r.error) return std::unexpected(*r.error);
  if (auto* gs = r.find("groups")) {
    if (!gs->is_array()) return fail("display.groups 应为列表");
    for (const auto& g : *gs) {
      LV_ASSIGN_OR_RETURN(auto group, groupFromJson(g, "display.groups"));
      c.groups.push_back(std::move(group));
    }
  }
  return c;
}

// The text is built on the first call and kept until the program ends, so callers may hold the
// reference. Initialisation of a local static is thread-safe. If encoding fails, the text is empty
// and stays so.
const std::string& builtinDisplayTemplate() {
  static const std::string text = [] {
    auto s = encodeJsonIndented(toJson(buildTemplate()));
    return s ? *s : std::string();
  }();
  return text;
}

// Works in place, and both failures come before the first change, so a failed call leaves the
// config untouched. A repeated name gives a target for each time it occurs but a single entry in
// the file maps, whose keys are unique.
Status syncDisplaySectorTargets(displayConfig* config, const std::vector<std::string>& names) {
  if (!config) return fail("display 配置为空");
  // Points into config->groups, so no group may be added or removed while it is in use.
  displayGroup* group = nullptr;
  for (auto& g : config->groups)
    if (g.id == "sector_analysis") {
      group = &g;
      break;
    }
  if (!group) return fail("display 未找到行业分组 sector_analysis");
  // Old targets go entirely, together with any data_ready they carried; the new ones start with it
  // unset.
  group->targets.clear();
  for (const auto& n : names)
    if (!skipPoolName(n)) group->targets.push_back({n, n, std::nullopt});
  for (auto& f : group->factors) {
    // An empty map means the view has no per-target files, as with the margin view, or holds no
    // example to learn a file name from. This is why the template needs its example target.
    if (f.target_data_files.empty()) continue;
    // The part of the file name after the pool's name. It is worked out anew for each factor,
    // because factors may use different table families.
    std::optional<std::string> rest;
    for (const auto& [key, value] : f.target_data_files) {
      // Entries written before pool names went through the file-name rule
      // carry the name as it is.
      std::optional<std::string> stem;
      // The first form that fits is kept. The underscore makes sure the whole name was matched:
      // for the key 电力, a file of 电力设备 does not fit, since another character follows. For a stem
      // S, the value S_x.csv fits and leaves the tail _x.csv.
      for (std::string s : {factor::poolTableName(key, ""), std::string(layout::kPoolTablePrefix) + key})
        if (!stem && (value == s || startsWith(value, s + "_"))) stem = std::move(s);
      // The first entry with a known stem decides, in key order, and the search ends there even if
      // its tail is not a .csv one. Entries that fit neither form are passed over.
      if (stem) {
        std::string tail = value.substr(stem->size());
        if (tail.size() >= 4 && endsWith(tail, ".csv")) rest = tail;
        break;
      }
    }
    // Without a tail no new names can be formed, so this factor keeps its old map while the
    // targets have already changed.
    if (!rest) continue;
    // Built apart and moved in at the end. The keys are the pool names as given, the same texts as
    // the target ids, so a target's file is found by its id.
    std::map<std::string, std::string> files;
    for (const auto& n : names)
      if (!skipPoolName(n)) files[n] = factor::poolTableName(n, *rest);
    f.target_data_files = std::move(files);
  }
  return ok();
}

}  // namespace lv::engine
