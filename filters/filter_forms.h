// The processor-specific forms of the auxiliary filters, by instruction-set
// level, through typed accessors. Nothing selects them at run time: a caller
// that wants a level's forms asks for that level's set, which is null when
// the build or the processor (its capability mask, foundation/cpu_info.h) lacks
// the level. The forms themselves live in filters/x86, one file per family
// and level, built only on x86.
//
// Where a form's arithmetic differs from the plain filter's, the plain code
// of that arithmetic sits beside the plain filter (DeringRules,
// SmoothBlockWeightedBrick, CorrectBlockEdgesLinear, SixTapTable); the other
// forms give the plain filter's bytes.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

struct MmxFilterForms {
  // Deringing building blocks, on pointers at a quadrant (pair)'s origin.
  // S and (16Q - S*S) >> 8 of the two side-by-side quadrants at `block`.
  void (*quadrantStatistics)(const uint8_t* block, int32_t activities[2], int32_t sums[2]);
  // Nothing when activity >= limit; else the [1 2 1; 2 4 2; 1 2 1] kernel
  // when 2 activity < limit, the plus kernel otherwise, on unmasked samples.
  void (*filterQuadrantFixed)(const uint8_t* copy, uint8_t* block, const uint8_t* mask, int activity, int limit);
  void (*filterQuadrantWeighted)(const uint8_t* copy, uint8_t* block, const uint8_t* mask,
                                 const SmoothingWeights* weights);
  // The whole block widened to 16 bits, and the brick activities of the four
  // quadrants (upper pair first).
  void (*brickActivity)(const uint8_t* block, int16_t* wide, int32_t activities[4]);
  // Zoom (the 2x forms give the plain bytes; UpsampleBlock2x rounds as the
  // plain form does).
  void (*upsampleBlockH2x)(const uint8_t* src, uint8_t* left, uint8_t* right);
  void (*upsampleBlockV2x)(const uint8_t* src, uint8_t* upper, uint8_t* lower);
  void (*upsampleBlock2x)(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                          uint8_t* bottomRight);
  void (*upsampleBlockV3Halves)(const uint8_t* src, uint8_t* first, uint8_t* second);
  void (*upsamplePairV3Halves)(const uint8_t* upper, const uint8_t* lower, uint8_t* first, uint8_t* second,
                               uint8_t* third);
  // Block edges: SmoothBlockEdges' bytes (all edges, or top and bottom), and
  // the linear law on top and bottom (with the table on left and right).
  void (*smoothBlockEdges)(uint8_t* block);
  void (*smoothBlockEdgesVertical)(uint8_t* block);
  void (*correctBlockEdges)(uint8_t* block);
  void (*correctBlockEdgesVertical)(uint8_t* block);
  // Requantiser on RequantizeCarryVector.
  void (*requantizeBlock)(uint8_t* block, int L);
  void (*requantizeBlocks)(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int unused1,
                           int unused2, int level);
  // Packer.
  void (*packRowPairYUY2)(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                          const uint8_t* u, const uint8_t* v);
  void (*packMacroblockYUY2)(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                             const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                             const uint8_t* v, int offset, int pitch, int startRow, int endRow);
  // Denoiser (the plain bytes), its stand-alone coefficient step and its row
  // normaliser.
  bool (*denoisePlaneDct)(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag);
  void (*denoiseCoefficients)(int16_t* block, const int16_t* offsets, int t);
  void (*normaliseDenoiseRow)(const int16_t* acc, uint8_t* out, int width, int scale, int bias);
};

struct MmxExtFilterForms {
  // Deringing with the activity >> 8 and gate constants 1.5 times the plain
  // ones (kMmxExtDeringRules); the brick-pattern smoothing without strength.
  void (*deringBlockWeighted)(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector);
  void (*deringBlock)(uint8_t* block, int bias, int maskSelector);
  void (*smoothBlockWeighted)(uint8_t* block, const SmoothingWeights* weights, int count);
  // The plain masks' rules on rows and columns 1..8 only; the level mask
  // marks kept samples 0xFF.
  void (*buildGradientMask)(const uint8_t* block, uint8_t* mask, int t);
  void (*buildLevelMask)(const uint8_t* block, uint8_t* mask);
  // The weighted formula on all 16 samples of a quadrant from the 16-bit copy.
  void (*smoothQuadrantWide)(const int16_t* wide, uint8_t* block, const SmoothingWeights* weights);
  // Zoom: six-tap forms with SixTapTable; the 3/2 horizontal forms.
  void (*upsampleBlock2xSixTap)(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                uint8_t* bottomRight);
  void (*upsampleBlock2xSixTapEdge)(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                    uint8_t* bottomRight);
  void (*upsampleBlockH3Halves)(const uint8_t* src, uint8_t* first, uint8_t* second);
  void (*upsamplePairH3Halves)(const uint8_t* left, const uint8_t* right, uint8_t* first, uint8_t* second,
                               uint8_t* third);
  // Packer with non-temporal stores.
  void (*packRowPairYUY2)(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                          const uint8_t* u, const uint8_t* v);
  void (*packRowPairWideYUY2)(uint8_t* out, const uint8_t* lumaLeft, const uint8_t* lumaRight, const uint8_t* u,
                              const uint8_t* v, int pitch);
  void (*packMacroblockYUY2)(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                             const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                             const uint8_t* v, int offset, int pitch, int startRow, int endRow);
  // Denoiser (the plain bytes), its stand-alone coefficient step and its row
  // normaliser.
  bool (*denoisePlaneDct)(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag);
  void (*denoiseCoefficients)(int16_t* block, const int16_t* offsets, int t);
  void (*normaliseDenoiseRow)(const int16_t* acc, uint8_t* out, int width, int scale, int bias);
};

// The forms of a level for a capability mask: MMX needs kCpuMmx; MMXEXT needs
// kCpuMmx and kCpuMmxExt or kCpuSse. Null when the build (not x86) or the
// mask lacks the level.
const MmxFilterForms* MmxFilterFormsFor(uint32_t cpuFeatures);
const MmxExtFilterForms* MmxExtFilterFormsFor(uint32_t cpuFeatures);

}  // namespace filters
