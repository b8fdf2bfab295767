#include "app/engine/display_config.h"

#include <gtest/gtest.h>

#include "app/engine/served_config.h"
#include "common/digest.h"
#include "common/file.h"
#include "common/json.h"
#include "core/models/models.h"
#include "support/scratch_dir.h"

namespace lv::engine {
namespace {

models::SectorPoolInfo pool(int rank, const std::string& name) {
  models::SectorPoolInfo p;
  p.Rank = rank;
  p.Code = "881" + std::to_string(100 + rank);
  p.Name = name;
  return p;
}

std::string sha256Of(const fs::path& file) {
  auto digest = fileDigestHex(file, DigestKind::Sha256);
  EXPECT_TRUE(digest) << digest.error().message;
  return digest ? *digest : std::string();
}

// The template and what is written from it are compared by digest: the
// catalogue runs to some twenty-four kilobytes, and the pages, the served copy and
// every data root already holding a file depend on each of its bytes. A
// digest that moves means the served catalogue changed; check the change
// was meant before taking the new value.
TEST(DisplayTemplate, TemplateAndTheConfigurationWrittenFromItKeepTheirBytes) {
  ScratchDir root("display_config");
  ASSERT_TRUE(writeFileAtomic(root / "template.json", builtinDisplayTemplate()));
  EXPECT_EQ(sha256Of(root / "template.json"), "23f5a13f0bb20779ac1a84d53b508305d282aba54c4262d6fcf554a580017510");

  const fs::path source = root / "source";
  ASSERT_TRUE(makeDirs(source));
  // Names in no byte order, a repeat, the skipped name and one the file-name
  // rule changes.
  const std::vector<models::SectorPoolInfo> pools = {pool(1, "电力"), pool(2, "半导体"), pool(3, "AI_概念"),
                                                     pool(4, "半导体"), pool(5, "有色/金属"), pool(6, "")};
  ASSERT_TRUE(writeDisplayConfigForPools(source, pools));
  EXPECT_EQ(sha256Of(root / "config" / "factor_display_config.json.dat"),
            "1b7c97a40b51c1d121a7a4b91160f34cba33093e57e7a6b9e053f6cb49c7a704");
}

TEST(DisplayTemplate, DisplayItemsKeepDeclaredKeyOrderAndOmitEmptyKeys) {
  auto parsed = parseOrderedJson(builtinDisplayTemplate());
  ASSERT_TRUE(parsed);
  auto config = displayConfigFromJson(*parsed);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->groups.size(), 3u);
  const auto& market = config->groups[1];
  ASSERT_EQ(market.factors.size(), 8u);
  const displayItem* etf = nullptr;
  for (const auto& f : market.factors)
    if (f.id == "market_etf_close") etf = &f;
  ASSERT_NE(etf, nullptr);
  displayItem bare = *etf;
  bare.description.clear();
  auto text = encodeJson(toJson(displayConfig{"v", "u", {displayGroup{"g", "n", "", "single", {}, {bare}}}}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"version\":\"v\",\"updated_at\":\"u\",\"groups\":[{\"id\":\"g\",\"name\":\"n\",\"layout\":\"single\","
            "\"factors\":[{\"id\":\"market_etf_close\",\"name\":\"行业ETF净值数据表\",\"chart_type\":\"etf_table\","
            "\"sort\":5,\"x_axis_field\":\"code\",\"y_axis_fields\":[\"close\"],\"y_axis_labels\":[\"收盘\"],"
            "\"data_file\":\"market_etf_close.csv\",\"display_mode\":\"\",\"overlay_max_targets\":0}]}]}");

  const auto& index = config->groups[2];
  EXPECT_EQ(index.targets.size(), 25u);
  EXPECT_EQ(index.targets.front().id, "999999");
  EXPECT_EQ(index.targets.front().name, "上证综指");
  EXPECT_EQ(index.factors[0].y_axis_fields.size(), 25u);
  EXPECT_EQ(index.factors[0].y_axis_fields.front(), "t_000016_cp");
  for (const auto& f : index.factors) {
    if (!f.target_data_files.empty()) {
      EXPECT_EQ(f.target_data_files.size(), 25u) << f.id;
    }
  }
  // The wave-band factor has an empty field list, written as [].
  EXPECT_NE(builtinDisplayTemplate().find("\"y_axis_fields\": []"), std::string::npos);
  EXPECT_EQ(config->groups[0].factors[3].etf_share_map.size(), 27u);
}

}  // namespace
}  // namespace lv::engine
