// The MMX and MMXEXT forms of the auxiliary filters, one file per family and
// level (dering_mmx.cpp, zoom_mmxext.cpp, ...), each built with its level's
// compiler flags only. Callers reach them through filters/filter_forms.h.
//
// The forms read 4 or 8 bytes at a time and never outside the blocks and
// rows they are given. Every form returns with the MMX state released.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

// ---- deringing (MMX building blocks, MMXEXT filters)
void MMX_QuadrantStatistics(const uint8_t* block, int32_t activities[2], int32_t sums[2]);
void MMX_FilterQuadrantFixed(const uint8_t* copy, uint8_t* block, const uint8_t* mask, int activity, int limit);
void MMX_FilterQuadrantWeighted(const uint8_t* copy, uint8_t* block, const uint8_t* mask,
                                const SmoothingWeights* weights);
void MMX_BrickActivity(const uint8_t* block, int16_t* wide, int32_t activities[4]);
void MMXEXT_SmoothQuadrantWide(const int16_t* wide, uint8_t* block, const SmoothingWeights* weights);
void MMXEXT_DeringBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count, int maskSelector);
void MMXEXT_DeringBlock(uint8_t* block, int bias, int maskSelector);
void MMXEXT_SmoothBlockWeighted(uint8_t* block, const SmoothingWeights* weights, int count);
void MMXEXT_BuildGradientMask(const uint8_t* block, uint8_t* mask, int t);
void MMXEXT_BuildLevelMask(const uint8_t* block, uint8_t* mask);
// The processor-specific forms' process-wide scratch areas, reached by
// their own names below (the plain forms' counterparts are ZoomScratch and
// the block copies of filters/dering.h).
struct ProcessorFormScratch {
  int16_t SmoothBlockWide[100];
  int16_t ZoomScratchWide[16][16];
};
extern ProcessorFormScratch FormScratch;

// MMXEXT_SmoothBlockWeighted's 16-bit copy of the block.
inline constexpr auto& SmoothBlockWide = FormScratch.SmoothBlockWide;

// ---- zoom
void MMX_UpsampleBlockH2x(const uint8_t* src, uint8_t* left, uint8_t* right);
void MMX_UpsampleBlockV2x(const uint8_t* src, uint8_t* upper, uint8_t* lower);
void MMX_UpsampleBlock2x(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                         uint8_t* bottomRight);
void MMXEXT_UpsampleBlock2xSixTap(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                  uint8_t* bottomRight);
void MMXEXT_UpsampleBlock2xSixTapEdge(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                      uint8_t* bottomRight);
void MMXEXT_UpsampleBlockH3Halves(const uint8_t* src, uint8_t* first, uint8_t* second);
void MMXEXT_UpsamplePairH3Halves(const uint8_t* left, const uint8_t* right, uint8_t* first, uint8_t* second,
                                 uint8_t* third);
void MMX_UpsampleBlockV3Halves(const uint8_t* src, uint8_t* first, uint8_t* second);
void MMX_UpsamplePairV3Halves(const uint8_t* upper, const uint8_t* lower, uint8_t* first, uint8_t* second,
                              uint8_t* third);
// The two-dimensional forms' 16-bit intermediates: 16 rows of 16 (columns
// 0..9 used).
inline constexpr auto& ZoomScratchWide = FormScratch.ZoomScratchWide;

// ---- block edges
void MMX_SmoothBlockEdges(uint8_t* block);
void MMX_SmoothBlockEdgesVertical(uint8_t* block);
void MMX_CorrectBlockEdges(uint8_t* block);
void MMX_CorrectBlockEdgesVertical(uint8_t* block);

// ---- requantiser
void MMX_RequantizeBlock(uint8_t* block, int L);
void MMX_RequantizeBlocks(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int unused1,
                          int unused2, int level);

// ---- packer
void MMX_PackRowPairYUY2(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                         const uint8_t* u, const uint8_t* v);
void MMX_PackMacroblockYUY2(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                            const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v,
                            int offset, int pitch, int startRow, int endRow);
void MMXEXT_PackRowPairYUY2(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                            const uint8_t* u, const uint8_t* v);
void MMXEXT_PackRowPairWideYUY2(uint8_t* out, const uint8_t* lumaLeft, const uint8_t* lumaRight, const uint8_t* u,
                                const uint8_t* v, int pitch);
void MMXEXT_PackMacroblockYUY2(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                               const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                               const uint8_t* v, int offset, int pitch, int startRow, int endRow);

// ---- denoiser
bool DenoisePlaneDctMmx(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag);
bool DenoisePlaneDctMmxExt(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag);
void DenoiseCoefficientsMmx(int16_t* block, const int16_t* offsets, int t);
void DenoiseCoefficientsMmxExt(int16_t* block, const int16_t* offsets, int t);
void NormaliseDenoiseRowMmx(const int16_t* acc, uint8_t* out, int width, int scale, int bias);
void NormaliseDenoiseRowMmxExt(const int16_t* acc, uint8_t* out, int width, int scale, int bias);

}  // namespace filters
