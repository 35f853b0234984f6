// Deblocking of one bordered block, in place, without a copy: the top and
// bottom edges first (the lines are the columns, taken in pairs 1-2, 3-4,
// 5-6, 7-8), then the left and right edges (rows in the same pairs), which
// read the samples as the first pass left them. The border is never written.
//
// Across an edge a line's second difference is d = outer + inner2 - 2 inner1
// (outer the border sample, inner1 the block's edge sample, inner2 the next
// one). A pair of lines is acted on only where the two agree.
#pragma once

#include <cstdint>

#include "filters/filter_common.h"

namespace filters {

// Where the product of the pair's second differences lies in 0..1023, both
// edge samples become (outer + 2 inner1 + inner2) >> 2.
void SmoothBlockEdges(uint8_t* block);
// Where the pair's second differences share their sign (both non-zero), the
// three samples next to the edge move towards the neighbours' average by
// EdgeCorrectionTable rows T0, T1, T2 at m = min(|d|, 30) (the second and
// third clipped to 0..255).
void CorrectBlockEdges(uint8_t* block);
extern const uint8_t EdgeCorrectionTable[3][32];

// The processor-specific forms' arithmetic as plain code: the top and bottom
// edges of SmoothBlockEdges alone, and the linear law of the MMX correction
// (D = 4d saturated to -128..127, both D of a pair cleared when their signs
// differ, then D >> 3, D >> 4, D >> 5 added to the three samples, clamped),
// followed for the full form by the left and right edges of CorrectBlockEdges.
void SmoothBlockEdgesTopBottom(uint8_t* block);
void CorrectBlockEdgesLinear(uint8_t* block, bool leftAndRightToo);

}  // namespace filters
