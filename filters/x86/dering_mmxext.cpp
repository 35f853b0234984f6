// MMXEXT deringing: the masks built per sample with byte minimum, maximum and
// average, and the three filters on the MMX building blocks, with activities
// (16Q - S*S) >> 8 and gate constants 1.5 times the plain ones.
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "filters/dering.h"
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/lanes.h"

namespace filters {

using namespace lanes;

namespace {

inline __m64 AbsDiff(__m64 a, __m64 b) { return _mm_sub_pi8(_mm_max_pu8(a, b), _mm_min_pu8(a, b)); }

// Bytes above t (0xFF) for t given as -1 (all) .. 255 (none).
inline __m64 Above(__m64 x, int t) {
  // The two ends are handled first because the cast to a byte would turn -1 into 255, which
  // selects nothing instead of everything.
  if (t < 0) return _mm_set1_pi8(-1);
  if (t >= 255) return Zero();
  const __m64 over = _mm_subs_pu8(x, _mm_set1_pi8(char(t)));
  return _mm_xor_si64(_mm_cmpeq_pi8(over, Zero()), _mm_set1_pi8(-1));
}

// The plain mask rule on the two differences around each sample.
inline __m64 Rule(__m64 p, __m64 d, int t1, int t2) {
  // With t2 = 2 t1 a sample is marked when one difference exceeds 2t or both exceed t: for t = 5
  // the pairs (11, 0) and (6, 6) are marked, (10, 5) is not.
  return _mm_or_si64(Above(_mm_max_pu8(p, d), t2), Above(_mm_min_pu8(p, d), t1));
}

// Each step folds the upper half of what is left onto the lower. The shifts bring in zeros, but
// only above the bytes still in use, so the lowest byte ends as the minimum of all eight.
inline uint8_t MinOf8(__m64 v) {
  v = _mm_min_pu8(v, _mm_srli_si64(v, 32));
  v = _mm_min_pu8(v, _mm_srli_si64(v, 16));
  v = _mm_min_pu8(v, _mm_srli_si64(v, 8));
  return uint8_t(_mm_cvtsi64_si32(v));
}
inline uint8_t MaxOf8(__m64 v) {
  v = _mm_max_pu8(v, _mm_srli_si64(v, 32));
  v = _mm_max_pu8(v, _mm_srli_si64(v, 16));
  v = _mm_max_pu8(v, _mm_srli_si64(v, 8));
  return uint8_t(_mm_cvtsi64_si32(v));
}

struct Gate {
  int32_t activity[4], sum[4];
  int minSum = 64000, maxSum = 0, minActivity = 64000, maxActivity = 0;
  int64_t b = 0;
};

// Rows 1..4 fill entries 0 and 1, rows 5..8 entries 2 and 3. Each activity enters b capped, so one
// very busy quadrant cannot dominate the sum.
Gate Statistics(const uint8_t* copy, int64_t bias, int cap) {
  Gate g;
  MMX_QuadrantStatistics(copy + 11, g.activity, g.sum);
  MMX_QuadrantStatistics(copy + 51, g.activity + 2, g.sum + 2);
  g.b = bias;
  for (int q = 0; q < 4; ++q) {
    g.minSum = std::min<int>(g.minSum, g.sum[q]);
    g.maxSum = std::max<int>(g.maxSum, g.sum[q]);
    g.minActivity = std::min<int>(g.minActivity, g.activity[q]);
    g.maxActivity = std::max<int>(g.maxActivity, g.activity[q]);
    g.b += std::min<int>(g.activity[q], cap);
  }
  return g;
}

bool Passes(const Gate& g, int gateMinimum) {
  return g.minActivity <= gateMinimum && g.maxActivity - g.minActivity >= kMmxExtDeringRules.spread &&
         g.maxActivity >= kMmxExtDeringRules.largest;
}

void BuildMask(const uint8_t* copy, uint8_t* mask, int maskSelector, const Gate& g) {
  if (maskSelector != 0) {
    MMXEXT_BuildLevelMask(copy, mask);
    return;
  }
  // Example: sums 1280 apart, activities 100, 200, 300, 400 below the cap and bias 0 give 10 -
  // 3000 / 400 + 16 = 19. The divisor is maxActivity, which both callers first put through Passes.
  const int64_t t = (g.maxSum - g.minSum) / 128 - (3 * g.b) / g.maxActivity + 16;
  // The clamp makes the narrowing to int exact and changes no mask, since the builder limits its
  // thresholds to -1..255 anyway.
  MMXEXT_BuildGradientMask(copy, mask, int(std::clamp<int64_t>(t, -1000, 1000)));
}

}  // namespace

void MMXEXT_BuildGradientMask(const uint8_t* block, uint8_t* mask, int t) {
  // Doubling in 64 bits keeps a large t from overflowing; a negative t makes both thresholds -1
  // and marks every sample.
  const int t1 = std::clamp(t, -1, 255), t2 = int(std::clamp<int64_t>(2 * int64_t(t), -1, 255));
  for (int r = 1; r <= 8; ++r) {
    const uint8_t* row = block + 10 * r;
    const __m64 c = Load8(row + 1);
    const __m64 horizontal = Rule(AbsDiff(Load8(row), c), AbsDiff(c, Load8(row + 2)), t1, t2);
    const __m64 vertical = Rule(AbsDiff(Load8(row - 9), c), AbsDiff(c, Load8(row + 11)), t1, t2);
    Store8(mask + 10 * r + 1, _mm_and_si64(_mm_or_si64(horizontal, vertical), _mm_set1_pi8(1)));
  }
  _mm_empty();
}

// Marks samples whose 3x3 neighbourhood has values on both sides of the middle level, and leaves 0
// where all nine agree. The level comes from the inner 8x8 only, while the counts also use the
// border. Smallest 40 and largest 61 give 51, so 52 counts as bright and 51 does not.
void MMXEXT_BuildLevelMask(const uint8_t* block, uint8_t* mask) {
  __m64 lo = Load8(block + 11), hi = lo;
  for (int r = 2; r <= 8; ++r) {
    lo = _mm_min_pu8(lo, Load8(block + 10 * r + 1));
    hi = _mm_max_pu8(hi, Load8(block + 10 * r + 1));
  }
  // (smallest + largest + 1) / 2 by the rounding byte average.
  const __m64 middle = _mm_avg_pu8(_mm_set1_pi8(char(MinOf8(lo))), _mm_set1_pi8(char(MaxOf8(hi))));
  const __m64 one = _mm_set1_pi8(1);
  // Per window row: bright counts of columns c-1, c, c+1 for c = 1..8.
  __m64 across[10];
  for (int r = 0; r < 10; ++r) {
    __m64 sum = Zero();
    for (int dc = 0; dc < 3; ++dc) {
      const __m64 bright = _mm_xor_si64(_mm_cmpeq_pi8(_mm_subs_pu8(Load8(block + 10 * r + dc), middle), Zero()),
                                        _mm_set1_pi8(-1));
      sum = _mm_add_pi8(sum, _mm_and_si64(bright, one));
    }
    across[r] = sum;
  }
  for (int r = 1; r <= 8; ++r) {
    const __m64 count = _mm_add_pi8(_mm_add_pi8(across[r - 1], across[r]), across[r + 1]);
    const __m64 uniform = _mm_or_si64(_mm_cmpeq_pi8(count, Zero()), _mm_cmpeq_pi8(count, _mm_set1_pi8(9)));
    // Marked bytes are 0xFF here and 1 in the gradient mask; StoreUnmasked tests only for zero, so
    // both serve.
    Store8(mask + 10 * r + 1, _mm_xor_si64(uniform, _mm_set1_pi8(-1)));
  }
  _mm_empty();
}

void MMXEXT_SmoothQuadrantWide(const int16_t* wide, uint8_t* block, const SmoothingWeights* weights) {
  for (int r = 0; r < 4; ++r) {
    const int16_t* p = wide + 10 * r;
    const __m64 c = Load8(p);
    const __m64 e = _mm_add_pi16(_mm_add_pi16(Load8(p - 10), Load8(p + 10)), _mm_add_pi16(Load8(p - 1), Load8(p + 1)));
    const __m64 d = _mm_add_pi16(_mm_add_pi16(Load8(p - 11), Load8(p - 9)), _mm_add_pi16(Load8(p + 9), Load8(p + 11)));
    Store4(block + 10 * r, Weighted4(c, e, d, *weights));
  }
  _mm_empty();
}

void MMXEXT_SmoothBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count) {
  int32_t activity[4];
  // This call also fills SmoothBlockWide, so it must come before the loop; each quadrant then
  // reads the samples as they were, even after its neighbours in block were rewritten.
  MMX_BrickActivity(block, SmoothBlockWide, activity);
  for (int q = 0; q < 4; ++q)
    if (activity[q] < count)
      MMXEXT_SmoothQuadrantWide(SmoothBlockWide + kQuadrantOrigin[q], block + kQuadrantOrigin[q],
                                &weights[activity[q]]);
}

// count is at once the cap on activities, the gate's minimum and the end of the weights table, so
// a quadrant with activity count or more stays unchanged.
void MMXEXT_DeringBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  const Gate g = Statistics(copy, 0, count);
  if (!Passes(g, count)) return;
  uint8_t mask[kBorderedBytes];
  BuildMask(copy, mask, maskSelector, g);
  for (int q = 0; q < 4; ++q) {
    const int o = kQuadrantOrigin[q];
    if (g.activity[q] < count) MMX_FilterQuadrantWeighted(copy + o, block + o, mask + o, &weights[g.activity[q]]);
  }
}

// A larger bias raises b and so lowers the gradient threshold, which marks more samples and
// smooths less; with a nonzero maskSelector it has no effect.
void MMXEXT_DeringBlock(uint8_t* block, int bias, int maskSelector) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  const int limit = kMmxExtDeringRules.limit;
  const Gate g = Statistics(copy, bias, limit);
  if (!Passes(g, limit)) return;
  uint8_t mask[kBorderedBytes];
  BuildMask(copy, mask, maskSelector, g);
  for (int q = 0; q < 4; ++q) {
    const int o = kQuadrantOrigin[q];
    // No activity test is needed here, as the filter itself returns at the limit.
    MMX_FilterQuadrantFixed(copy + o, block + o, mask + o, g.activity[q], limit);
  }
}

}  // namespace filters
