#include "core/factor/residual_means.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lv::factor {

namespace {

// The end of a block of `lanes` prefixes of lengths n … n + lanes - 1 whose
// sums over y1 … yn the lanes hold: each prefix goes on alone over the values
// only it holds.
[[maybe_unused]] void finishLanes(std::size_t lanes, const double* upSum, const double* downSum,
                                  const long long* upCount, const long long* downCount, const double* y,
                                  std::size_t n, const FittedLine* lines, ResidualMeans* out) {
  for (std::size_t k = 0; k < lanes; ++k) {
    ResidualSums s{upSum[k], downSum[k], static_cast<std::size_t>(upCount[k]), static_cast<std::size_t>(downCount[k])};
    for (std::size_t i = n; i < n + k; ++i) s.add(y[i], i, lines[k]);
    out[k] = s.means();
  }
}

}  // namespace

#if defined(__SSE2__)
namespace {

constexpr std::size_t kBlock = 4;

// Four prefixes of lengths n … n + 3: their sums over y1 … yn two to a
// register, every lane doing the scalar sum's operations in the scalar
// order (a residual not above the line adds +0 to the upper sum, which
// leaves every sum it can be as it was, and counts nothing; the same below);
// then each goes on alone over the values only it holds (finishLanes).
void block(const double* y, std::size_t n, const FittedLine* lines, ResidualMeans* out) {
  const __m128d slope[2] = {_mm_set_pd(lines[1].slope, lines[0].slope), _mm_set_pd(lines[3].slope, lines[2].slope)};
  const __m128d intercept[2] = {_mm_set_pd(lines[1].intercept, lines[0].intercept),
                                _mm_set_pd(lines[3].intercept, lines[2].intercept)};
  __m128d up[2] = {_mm_setzero_pd(), _mm_setzero_pd()}, down[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
  __m128i upN[2] = {_mm_setzero_si128(), _mm_setzero_si128()}, downN[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  const __m128d zero = _mm_setzero_pd();
  for (std::size_t i = 0; i < n; ++i) {
    const __m128d x = _mm_set1_pd(static_cast<double>(i + 1)), yi = _mm_set1_pd(y[i]);
    for (int v = 0; v < 2; ++v) {
      const __m128d r = _mm_sub_pd(yi, _mm_add_pd(_mm_mul_pd(x, slope[v]), intercept[v]));
      const __m128d above = _mm_cmpgt_pd(r, zero), below = _mm_cmplt_pd(r, zero);
      up[v] = _mm_add_pd(up[v], _mm_and_pd(above, r));
      down[v] = _mm_add_pd(down[v], _mm_and_pd(below, r));
      // A true lane is all ones: -1 as an integer.
      upN[v] = _mm_sub_epi64(upN[v], _mm_castpd_si128(above));
      downN[v] = _mm_sub_epi64(downN[v], _mm_castpd_si128(below));
    }
  }
  alignas(16) double upSum[kBlock], downSum[kBlock];
  alignas(16) long long upCount[kBlock], downCount[kBlock];
  for (int v = 0; v < 2; ++v) {
    _mm_store_pd(upSum + 2 * v, up[v]);
    _mm_store_pd(downSum + 2 * v, down[v]);
    _mm_store_si128(reinterpret_cast<__m128i*>(upCount + 2 * v), upN[v]);
    _mm_store_si128(reinterpret_cast<__m128i*>(downCount + 2 * v), downN[v]);
  }
  finishLanes(kBlock, upSum, downSum, upCount, downCount, y, n, lines, out);
}

}  // namespace
#endif

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

constexpr std::size_t kWideBlock = 8;

// block with eight prefixes, four to a register, on a processor with AVX2:
// every lane still does the scalar sum's operations in the scalar order (a
// multiplication and an addition apart, never fused).
[[gnu::target("avx2")]] void wideBlock(const double* y, std::size_t n, const FittedLine* lines,
                                       ResidualMeans* out) {
  __m256d slope[2], intercept[2];
  for (int v = 0; v < 2; ++v) {
    const FittedLine* l = lines + 4 * v;
    slope[v] = _mm256_set_pd(l[3].slope, l[2].slope, l[1].slope, l[0].slope);
    intercept[v] = _mm256_set_pd(l[3].intercept, l[2].intercept, l[1].intercept, l[0].intercept);
  }
  __m256d up[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()}, down[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
  __m256i upN[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i downN[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  const __m256d zero = _mm256_setzero_pd();
  for (std::size_t i = 0; i < n; ++i) {
    const __m256d x = _mm256_set1_pd(static_cast<double>(i + 1)), yi = _mm256_set1_pd(y[i]);
    for (int v = 0; v < 2; ++v) {
      const __m256d r = _mm256_sub_pd(yi, _mm256_add_pd(_mm256_mul_pd(x, slope[v]), intercept[v]));
      const __m256d above = _mm256_cmp_pd(r, zero, _CMP_GT_OQ), below = _mm256_cmp_pd(r, zero, _CMP_LT_OQ);
      up[v] = _mm256_add_pd(up[v], _mm256_and_pd(above, r));
      down[v] = _mm256_add_pd(down[v], _mm256_and_pd(below, r));
      upN[v] = _mm256_sub_epi64(upN[v], _mm256_castpd_si256(above));
      downN[v] = _mm256_sub_epi64(downN[v], _mm256_castpd_si256(below));
    }
  }
  alignas(32) double upSum[kWideBlock], downSum[kWideBlock];
  alignas(32) long long upCount[kWideBlock], downCount[kWideBlock];
  for (int v = 0; v < 2; ++v) {
    _mm256_store_pd(upSum + 4 * v, up[v]);
    _mm256_store_pd(downSum + 4 * v, down[v]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(upCount + 4 * v), upN[v]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(downCount + 4 * v), downN[v]);
  }
  finishLanes(kWideBlock, upSum, downSum, upCount, downCount, y, n, lines, out);
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace
#endif

void residualMeansOfPrefixes(std::span<const double> y, std::size_t first, std::span<const FittedLine> lines,
                             std::span<ResidualMeans> out) {
  std::size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx2())
    for (; k + kWideBlock <= lines.size(); k += kWideBlock)
      wideBlock(y.data(), first + k, lines.data() + k, out.data() + k);
#endif
#if defined(__SSE2__)
  for (; k + kBlock <= lines.size(); k += kBlock) block(y.data(), first + k, lines.data() + k, out.data() + k);
#endif
  for (; k < lines.size(); ++k) out[k] = residualMeans(y.first(first + k), lines[k].slope, lines[k].intercept);
}

}  // namespace lv::factor
