// Deringing of one bordered block: three in-place filters that smooth the
// quiet quadrants of the 8x8 block and keep its edges, and the two builders
// of the edge mask that says which samples are edges.
//
// Quadrants are visited top-left, top-right, bottom-left, bottom-right. A
// quadrant's activity comes from S, the sum of its 16 samples, and Q, the sum
// of their squares: (16Q - S*S) / 384 here, (16Q - S*S) >> 8 in the
// processor-specific forms (filters/filter_forms.h), which are 1.5 times
// larger and use gate constants 1.5 times the plain ones.
//
// Every filter copies the block first and computes every new value from the
// copy; the border is read, never written. Every filtered value is clipped
// through ClipTable.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

// An edge mask: 100 bytes in the block's layout; rows and columns 1..8 carry
// meaning, 0 = may be smoothed, anything else = keep.

// Weighted 3x3 smoothing of the non-edge samples of each quiet quadrant. The
// weights row of a quadrant is weights[activity]; count is the number of
// valid rows. maskSelector 0 builds the gradient mask, any other value the
// level mask.
void DeringBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector);
// Fixed-kernel smoothing of the non-edge samples of each quiet quadrant: the
// [1 2 1; 2 4 2; 1 2 1] kernel below activity 200, the plus-shaped
// [0 1 0; 1 4 1; 0 1 0] kernel from 200 to 399. bias starts the activity sum.
void DeringBlock(uint8_t* block, int bias, int maskSelector);
// Weighted 3x3 smoothing of every sample of each quadrant whose activity over
// the 24-sample ring around it, divided by 4 * strength + 1 (the low byte of
// strength), is below count.
void SmoothBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count, int strength);

// Marks (1) the samples next to a strong difference: along the rows over
// bytes 10..91 in order, then down columns 1..8 over rows 0..8, a sample is
// marked when 2t < p, 2t < d, or both t < p and t < d (d its difference to
// the next sample, p the previous difference). The second pass never clears.
void BuildGradientMask(const uint8_t* block, uint8_t* mask, int t);
// Marks (keptMark) each block sample whose 3x3 neighbourhood holds samples on
// both sides of the block's mid-level (smallest + largest + 1) / 2; 0 elsewhere.
void BuildLevelMask(const uint8_t* block, uint8_t* mask, uint8_t keptMark = 1);

// The rules the plain and the processor-specific forms differ by, as plain
// code: the plain filters are these with the plain rules, and the forms of
// filters/x86 compute these with their own rules (what the kernel harness
// compares them against).
struct DeringRules {
  bool shiftedActivity;  // (16Q - S*S) >> 8 in place of / 384
  int spread;            // the gate's largest minus smallest activity, at least
  int largest;           // the gate's largest activity, at least
  int limit;             // DeringBlock: quadrants below it filtered, the full kernel below half of it
  uint8_t keptMark;      // the level mask's mark of a kept sample
};
constexpr DeringRules kPlainDeringRules{false, 100, 150, 400, 1};
constexpr DeringRules kMmxExtDeringRules{true, 150, 225, 600, 0xFF};

void DeringBlockWeightedWithRules(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector,
                                  const DeringRules& rules);
void DeringBlockWithRules(uint8_t* block, int bias, int maskSelector, const DeringRules& rules);
// The processor-specific weighted smoothing: activity M - (M >> 3) with
// M = (24Q - S*S) >> 9 over the brick pattern of 24 samples (rows 0..5 of
// the window for the upper quadrants, rows 4..9 for the lower ones; for the
// left quadrant columns 0..3 of the first, third and fifth row and 2..5 of
// the others, for the right quadrant the same columns plus 4); no strength.
void SmoothBlockWeightedBrick(uint8_t* block, const SmoothingWeights* weights, int count);

// Building blocks, the plain twins of the processor-specific ones. Pointers
// given "at a quadrant" point at its top-left sample (stride 10).
// S and Q of the quadrant whose top-left sample is at byte `origin`.
void QuadrantSums(const uint8_t* block, int origin, int* sum, int* squares);
// The brick-pattern activities of the four quadrants, in quadrant order.
void BrickActivities(const uint8_t* block, int activities[4]);
// The weighted 3x3 value of the sample at `at` of a window of stride 10.
uint8_t WeightedSample(const uint8_t* at, const SmoothingWeights& w);
// One quadrant from the copy into the block, on samples whose mask byte is
// 0: nothing when activity >= limit, else the [1 2 1; 2 4 2; 1 2 1] kernel
// when 2 activity < limit and the plus kernel otherwise.
void FilterQuadrantFixed(const uint8_t* copy, uint8_t* block, const uint8_t* mask, int activity, int limit);
// The weighted formula, on unmasked samples, or on all 16 (no mask).
void FilterQuadrantWeighted(const uint8_t* copy, uint8_t* block, const uint8_t* mask, const SmoothingWeights& w);
// The byte offsets of the four quadrants' top-left samples.
constexpr int kQuadrantOrigin[4] = {11, 15, 51, 55};

}  // namespace filters
