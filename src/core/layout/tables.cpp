#include "core/layout/tables.h"

#include <algorithm>

#include "common/strings.h"

namespace lv::layout {

namespace {

// Every described table, for the lookup by name. A new descriptor goes here.
struct Described {
  Kind kind;
  std::string_view name;  // a fixed name, or what a family's names begin with
  std::string_view lookupPrefix;
};
constexpr Described described(const Table& t) { return {t.kind, t.name, t.lookupPrefix}; }
constexpr Described described(const TableFamily& t) { return {t.kind, t.prefix, t.lookupPrefix}; }

constexpr Described kDescribed[] = {
    described(kIndexRhythmCompare),    described(kIndexCorr60d),        described(kTurnoverRhythm),
    described(kIndexMonthlyCalendar),  described(kWaveBand),            described(kPoolFactor),
    described(kPoolChannel),           described(kSectorTopPools),      described(kPoolIndex),
    described(kPoolMembers),           described(kMarketIndexDistortion), described(kMarketRotationRhythm),
    described(kMarketCapitalFlow),     described(kMarketSectorConcentration), described(kMarketSectorShare),
    described(kMarketEtfClose),        described(kMarketSectorDeviation),
};

constexpr bool lowerCase(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A table must be found by its own name, and a name must never begin as the
// tables of two kinds do: the lookup could then not tell which folder.
constexpr bool lookupIsSound() {
  for (const Described& d : kDescribed) {
    if (d.lookupPrefix.empty() || !lowerCase(d.lookupPrefix) || !d.name.starts_with(d.lookupPrefix)) return false;
    for (const Described& e : kDescribed)
      if (e.kind != d.kind && e.lookupPrefix.starts_with(d.lookupPrefix)) return false;
  }
  return true;
}
static_assert(lookupIsSound());

}  // namespace

std::string TableFamily::fileName(std::string_view member) const {
  std::string name(prefix);
  name += member;
  name += suffix;
  return name;
}

std::string indexCloseColumn(std::string_view code) { return "t_" + std::string(code) + "_cp"; }

std::string indexChangeColumn(std::string_view code) { return std::string(code) + "_index_change"; }
std::string distortionColumn(std::string_view code) { return std::string(code) + "_distortion"; }
std::string distortionAbsTrendColumn(std::string_view code) { return std::string(code) + "_distortion_abs_trend"; }

std::optional<Kind> kindOfTableName(std::string_view name) {
  const std::string lower = toLower(name);
  for (const Described& d : kDescribed)
    if (std::string_view(lower).starts_with(d.lookupPrefix)) return d.kind;
  return std::nullopt;
}

}  // namespace lv::layout
