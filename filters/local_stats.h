// Small filters deciding per pixel or per quadrant from local statistics:
// Lee filters (mean and variance of the 3x3 neighbourhood), plain and clamped
// 3x3 smoothing of a bordered block, smoothing of the samples next to a
// block's border, an edge-protected quadrant smoother with its edge map, and
// a thresholded median filter of a whole plane.
//
// Bordered blocks as in filters/filter_common.h; a 16-bit block is 64 signed
// 16-bit samples, row stride 8; the edge map 64 bytes, one flag per sample.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

// Lee filter of the 8x8 interior into dst's interior: with m the mean
// (rounded to nearest) and v the variance (9Q - S*S) / 81 of the 3x3
// neighbourhood, each pixel p becomes
// m + (p - m) max(v - a, 0) / max(v, a) (through ReciprocalTable16, rounding
// toward zero), clamped. a is the noise variance: areas whose variance does
// not exceed it become their local mean; a flat area keeps its value.
void LeeFilterBordered(const uint8_t* src, uint8_t* dst, int a);
// The same for samples stored as value + 128.
void LeeFilterBorderedBiased(const uint8_t* src, uint8_t* dst, int a);
// The same in place on the 8x8 area of a plane whose top-left pixel lies 4
// rows above and 4 columns left of `position` (rows -4..3, columns -4..3);
// it reads one pixel around the area, and every result uses unfiltered
// neighbours.
void LeeFilterBlock(uint8_t* position, int pitch, int a);

// dst = clamp(((((6 p + the 8 neighbours) 73) >> 9) + 1) >> 1).
void SmoothBordered(const uint8_t* src, uint8_t* dst);
// d = (the 8 neighbours + 56 c + 31) >> 6, kept within c - a .. c + a, from
// unfiltered neighbours.
void ClampedSmoothBordered(uint8_t* block, int a);
// The samples next to the border smoothed where the pair of lines agrees:
// SmoothBlockEdges (filters/block_edges.h).
void SmoothBlockBorderPixels(uint8_t* block);

// Flags (1) each sample of rows and columns 1..6 next to a difference above
// 2T, or between two differences above T, horizontally or vertically; the
// outer ring copies the ring inside it.
void MarkBlockEdges(const int16_t* block, uint8_t* map, int t);
// Each quadrant's index F = (22Q - S*S + 242) / 484 over its 16 samples and
// the six that continue its inner edges; quadrants with F < count smooth
// their unflagged samples (edge map at T = 70) with table row F, rounding
// half away from zero.
void FilterBlockQuadrants(int16_t* block, const SmoothingWeights* table, int count);
// The process-wide edge map FilterBlockQuadrants fills.
extern uint8_t BlockEdgeMap[64];

// Horizontal median of three where it moves a pixel by less than a >> 1,
// then vertical median of three (from the result) where it moves it by less
// than a. The copy is sized from the plane.
void MedianFilterPlane(uint8_t* plane, int width, int rows, int a);

// The scratch buffers released and the edge map cleared.
void ResetLocalStatsState();

}  // namespace filters
