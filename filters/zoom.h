// Zoom filters of one bordered block: the 8x8 block upsampled by 2 (4-tap and
// 6-tap interpolation) or by 3/2 (6-tap), with taps that may reach one sample
// into the border, into further bordered blocks.
//
// A line is one row (horizontal forms) or one column (vertical forms) of the
// source, s0..s9. The 2x forms give 16 results per line in two halves of 8,
// the first from s1..s4 into the left (or upper) output, the second from
// s5..s8 into the right (or lower) output, at positions 1..8 of the output's
// line. Every tap row sums to its unit (16 for the 4-tap forms, 64 for the
// 6-tap ones), so a flat source gives its value everywhere.
//
// The two-dimensional forms keep full precision between their passes in the
// process-wide ZoomScratch and round once; they are not re-entrant.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

// 4-tap 2x, one-dimensional: rows 0..9 (columns 1..8) or columns 0..9 (rows
// 1..8) of both outputs, each result ClipTable[(sum + 8) >> 4].
void UpsampleBlockH2x(const uint8_t* src, uint8_t* left, uint8_t* right);
void UpsampleBlockV2x(const uint8_t* src, uint8_t* upper, uint8_t* lower);
// 4-tap 2x, two-dimensional, into rows and columns 1..8 of four outputs
// (top-left, top-right, bottom-left, bottom-right), ClipTable[(sum + 128) >> 8].
// The edge variants weigh the border samples more in half one's results 1
// and 2 and half two's results 7 and 8.
void UpsampleBlock2x(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                     uint8_t* bottomRight);
void UpsampleBlock2xEdgeStrong(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                               uint8_t* bottomRight);
void UpsampleBlock2xEdgeMild(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                             uint8_t* bottomRight);
// 6-tap 2x, two-dimensional, ClipTable[(sum + 2048) >> 12]; the edge variant
// replaces the four rows next to the block edges.
void UpsampleBlock2xSixTap(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                           uint8_t* bottomRight);
void UpsampleBlock2xSixTapEdge(const uint8_t* src, uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                               uint8_t* bottomRight);

// 6-tap 3/2: one line's 8 block samples give 12 results, (sum + 32) >> 6
// saturated to 0..255; results 1..8 go to positions 1..8 of the first output
// and 9..12 to positions 1..4 of the second. The horizontal forms do rows
// 0..9, the vertical forms columns 1..8. The pair forms run two neighbouring
// sources: the first gives positions 1..8 of the first output and 1..4 of the
// second, the second source positions 5..8 of the second output and 1..8 of
// the third. (Plain counterparts of the processor-specific forms.)
void UpsampleBlockH3Halves(const uint8_t* src, uint8_t* first, uint8_t* second);
void UpsampleBlockV3Halves(const uint8_t* src, uint8_t* first, uint8_t* second);
void UpsamplePairH3Halves(const uint8_t* left, const uint8_t* right, uint8_t* first, uint8_t* second,
                          uint8_t* third);
void UpsamplePairV3Halves(const uint8_t* upper, const uint8_t* lower, uint8_t* first, uint8_t* second,
                          uint8_t* third);

// The tap tables: one row per result (16 for the 2x forms, the first half's
// 8 then the second's; 12 for the 3/2 forms), weights of s0..s9.
using TapRows2x = int16_t[16][10];
extern const int16_t kFourTapTaps[16][10];            // UpsampleBlock2x, UpsampleBlockH2x, UpsampleBlockV2x
extern const int16_t kFourTapEdgeStrongTaps[16][10];  // UpsampleBlock2xEdgeStrong
extern const int16_t kFourTapEdgeMildTaps[16][10];    // UpsampleBlock2xEdgeMild
extern const int16_t kSixTapTaps[16][10];             // UpsampleBlock2xSixTap
extern const int16_t kSixTapEdgeTaps[16][10];         // UpsampleBlock2xSixTapEdge
extern const int16_t kThreeHalvesTaps[12][10];
// The taps of the processor-specific six-tap forms: the plain table but for
// three rows, 8 weights per row (half one over s0..s7, half two over s2..s9).
extern const int16_t SixTapTable[16][8];
// SixTapTable with the four edge rows of UpsampleBlock2xSixTapEdge.
extern const int16_t SixTapEdgeTable[16][8];

// The two-dimensional scheme with any tap rows: vertical sums of every column
// 0..9 (no rounding) into ZoomScratch, then the same taps along each of the
// 16 intermediate rows, ClipTable[(sum + (1 << (shift - 1))) >> shift].
void UpsampleBlock2xWithTaps(const uint8_t* src, uint8_t* const outputs[4], const TapRows2x& taps, int shift);
// The arithmetic of the processor-specific six-tap forms, as plain code.
void UpsampleBlock2xSixTapTableModel(const uint8_t* src, uint8_t* const outputs[4], bool edgeRows);

// The process-wide intermediates of the plain two-dimensional forms: 20 rows
// of 10 (rows 1..8 the upper half, 11..18 the lower half).
extern int32_t ZoomScratch[20][10];

}  // namespace filters
