/*
 * Smooths an 8x8 block in place, quadrant by quadrant, inside a window whose border supplies the
 * neighbours. The deringing paths copy the block, gather quadrant sums and activities, return
 * early when the gate fails, build an edge mask and then filter the quiet quadrants. The smoothing
 * paths skip gate and mask and pick a weights row by an activity over 24 samples. These paths read
 * only the copy, so no quadrant's result depends on another already filtered.
 */
#include "filters/dering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace filters {

namespace {

// The mask rule on the differences p and d around a sample.
inline bool Marked(int64_t t, int p, int d) { return 2 * t < p || 2 * t < d || (t < p && t < d); }

// A negative t, which a large bias can produce, marks every visited sample, since 2t < p then
// holds even for p = 0. With t = 10, differences 11 and 11 mark a sample; 20 and 10 do not.
void BuildGradientMaskWide(const uint8_t* block, uint8_t* mask, int64_t t) {
  int p = 0;
  // The scan runs straight across row ends. The difference from column 9 to column 0 of the next
  // row affects only those two border columns, because p is replaced before column 1 is tested.
  for (int i = 10; i <= 91; ++i) {
    const int d = std::abs(block[i] - block[i + 1]);
    mask[i] = Marked(t, p, d) ? 1 : 0;
    p = d;
  }
  for (int c = 1; c <= 8; ++c) {
    p = 0;
    for (int r = 0; r <= 8; ++r) {
      const int at = 10 * r + c;
      const int d = std::abs(block[at] - block[at + 10]);
      if (Marked(t, p, d)) mask[at] = 1;
      p = d;
    }
  }
}

struct QuadrantGate {
  int sum[4];
  int activity[4];
  // The minima start above any reachable value: 16 samples of 255 sum to 4080, and the activity
  // peaks at 10837 with / 384 or 16256 with >> 8.
  int minSum = 64000, maxSum = 0, minActivity = 64000, maxActivity = 0;
};

// Statistics of the four quadrants; the activity sum starts at `bias` and
// adds min(activity, cap).
QuadrantGate GatherQuadrants(const uint8_t* block, const DeringRules& rules, int64_t bias, int cap,
                             int64_t* activitySum) {
  QuadrantGate g;
  int64_t b = bias;
  for (int q = 0; q < 4; ++q) {
    int s, sq;
    QuadrantSums(block, kQuadrantOrigin[q], &s, &sq);
    // This is 256 times the variance, so it is never negative. Eight samples of 100 and eight of
    // 120 give 25600: activity 66 with / 384, 100 with >> 8.
    const int spread = 16 * sq - s * s;
    const int a = rules.shiftedActivity ? (spread >> 8) : spread / 384;
    g.sum[q] = s;
    g.activity[q] = a;
    g.minSum = std::min(g.minSum, s);
    g.maxSum = std::max(g.maxSum, s);
    g.minActivity = std::min(g.minActivity, a);
    g.maxActivity = std::max(g.maxActivity, a);
    b += std::min(a, cap);
  }
  *activitySum = b;
  return g;
}

// Asks for a quiet quadrant beside a clearly busier one. It must pass before BuildFilterMask runs,
// which divides by maxActivity: both defined rule sets demand a positive largest activity.
bool GatePasses(const QuadrantGate& g, int gateMinimum, const DeringRules& rules) {
  return g.minActivity <= gateMinimum && g.maxActivity - g.minActivity >= rules.spread &&
         g.maxActivity >= rules.largest;
}

// The mask the filters test: level or gradient, with the threshold from the
// quadrant statistics.
void BuildFilterMask(const uint8_t* copy, uint8_t* mask, int maskSelector, const QuadrantGate& g, int64_t b,
                     const DeringRules& rules) {
  std::memset(mask, 0, kBorderedBytes);
  if (maskSelector != 0) {
    BuildLevelMask(copy, mask, rules.keptMark);
  } else {
    // Sums of 3200 and 640 with activities 300, 100, 100 and 100 and no bias give 20 - 1800 / 300
    // + 16 = 30. Without a bias t stays at 4 or more, as b cannot exceed four times maxActivity.
    const int64_t t = (g.maxSum - g.minSum) / 128 - (3 * b) / g.maxActivity + 16;
    BuildGradientMaskWide(copy, mask, t);
  }
}

}  // namespace

void QuadrantSums(const uint8_t* block, int origin, int* sum, int* squares) {
  int s = 0, sq = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int v = block[origin + 10 * r + c];
      s += v;
      sq += v * v;
    }
  *sum = s;
  *squares = sq;
}

uint8_t WeightedSample(const uint8_t* at, const SmoothingWeights& w) {
  const int64_t c = at[0];
  const int64_t e = at[-10] + at[10] + at[-1] + at[1];
  const int64_t d = at[-11] + at[-9] + at[9] + at[11];
  return ClipThroughTable((c * w.centre + e * w.edge + d * w.diagonal + 2048) >> 12);
}

void BuildGradientMask(const uint8_t* block, uint8_t* mask, int t) { BuildGradientMaskWide(block, mask, t); }

void BuildLevelMask(const uint8_t* block, uint8_t* mask, uint8_t keptMark) {
  int lo = 255, hi = 0;
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      lo = std::min<int>(lo, block[10 * r + c]);
      hi = std::max<int>(hi, block[10 * r + c]);
    }
  // Only the 64 block samples set the mid-level, but the count below also reads the border. A
  // sample equal to mid counts as dark.
  const int mid = (lo + hi + 1) / 2;
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      int bright = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) bright += block[10 * (r + dr) + c + dc] > mid ? 1 : 0;
      mask[10 * r + c] = (bright == 0 || bright == 9) ? 0 : keptMark;
    }
}

void FilterQuadrantFixed(const uint8_t* copy, uint8_t* block, const uint8_t* mask, int activity, int limit) {
  if (activity >= limit) return;
  // A centre of 100 among neighbours of 108 becomes 1704 >> 4 = 106 with the full kernel and 836
  // >> 3 = 104 with the plus.
  const bool full = 2 * activity < limit;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int at = 10 * r + c;
      if (mask[at] != 0) continue;
      const uint8_t* p = copy + at;
      const int e = p[-10] + p[10] + p[-1] + p[1];
      if (full) {
        const int d = p[-11] + p[-9] + p[9] + p[11];
        block[at] = ClipThroughTable((d + 2 * e + 4 * p[0] + 8) >> 4);
      } else {
        block[at] = ClipThroughTable((e + 4 * p[0] + 4) >> 3);
      }
    }
}

void FilterQuadrantWeighted(const uint8_t* copy, uint8_t* block, const uint8_t* mask, const SmoothingWeights& w) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int at = 10 * r + c;
      if (mask == nullptr || mask[at] == 0) block[at] = WeightedSample(copy + at, w);
    }
}

void DeringBlockWeightedWithRules(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector,
                                  const DeringRules& rules) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  int64_t b;
  // Here count is the activity cap, the gate's minimum and the number of weights rows; the test
  // against it below keeps weights[activity] inside the table.
  const QuadrantGate g = GatherQuadrants(copy, rules, 0, count, &b);
  if (!GatePasses(g, count, rules)) return;
  uint8_t mask[kBorderedBytes];
  BuildFilterMask(copy, mask, maskSelector, g, b, rules);
  for (int q = 0; q < 4; ++q) {
    const int o = kQuadrantOrigin[q];
    if (g.activity[q] < count) FilterQuadrantWeighted(copy + o, block + o, mask + o, weights[g.activity[q]]);
  }
}

void DeringBlockWithRules(uint8_t* block, int bias, int maskSelector, const DeringRules& rules) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  int64_t b;
  const QuadrantGate g = GatherQuadrants(copy, rules, bias, rules.limit, &b);
  if (!GatePasses(g, rules.limit, rules)) return;
  uint8_t mask[kBorderedBytes];
  BuildFilterMask(copy, mask, maskSelector, g, b, rules);
  for (int q = 0; q < 4; ++q) {
    const int o = kQuadrantOrigin[q];
    FilterQuadrantFixed(copy + o, block + o, mask + o, g.activity[q], rules.limit);
  }
}

void DeringBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector) {
  DeringBlockWeightedWithRules(block, weights, count, maskSelector, kPlainDeringRules);
}

void DeringBlock(uint8_t* block, int bias, int maskSelector) {
  DeringBlockWithRules(block, bias, maskSelector, kPlainDeringRules);
}

void SmoothBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count, int strength) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  // The divisor runs from 1 to 1021, never zero. Twelve ring samples of 100 and twelve of 110 give
  // 14400 below, so row 252 at strength 0 and row 50 at strength 1.
  const int divisor = 4 * (strength & 0xFF) + 1;
  for (int q = 0; q < 4; ++q) {
    const int o = kQuadrantOrigin[q];
    int s = 0, sq = 0;
    auto take = [&](int row, int first, int last) {
      for (int c = first; c <= last; ++c) {
        const int v = copy[o + 10 * row + c];
        s += v;
        sq += v * v;
      }
    };
    take(-1, 1, 2);
    take(0, 0, 3);
    take(1, -1, 4);
    take(2, -1, 4);
    take(3, 0, 3);
    take(4, 1, 2);
    const int a = ((24 * sq - s * s) / divisor) / 57;
    if (a < count) FilterQuadrantWeighted(copy + o, block + o, nullptr, weights[a]);
  }
}

void BrickActivities(const uint8_t* block, int activities[4]) {
  for (int q = 0; q < 4; ++q) {
    const int firstRow = q < 2 ? 0 : 4;
    const int shift = (q & 1) ? 4 : 0;
    int s = 0, sq = 0;
    for (int k = 0; k < 6; ++k) {
      const uint8_t* row = block + 10 * (firstRow + k) + shift + ((k & 1) ? 2 : 0);
      for (int c = 0; c < 4; ++c) {
        s += row[c];
        sq += row[c] * row[c];
      }
    }
    // Taking off an eighth makes the divisor about 585, close to the 576 that would give the
    // variance of 24 samples: 14400 becomes 28 - 3 = 25.
    const int m = (24 * sq - s * s) >> 9;
    activities[q] = m - (m >> 3);
  }
}

void SmoothBlockWeightedBrick(uint8_t* block, const SmoothingWeights* weights, int count) {
  uint8_t copy[kBorderedBytes];
  std::memcpy(copy, block, sizeof copy);
  int a[4];
  BrickActivities(copy, a);
  for (int q = 0; q < 4; ++q) {
    const int o = kQuadrantOrigin[q];
    if (a[q] < count) FilterQuadrantWeighted(copy + o, block + o, nullptr, weights[a[q]]);
  }
}

}  // namespace filters
