// Transform-domain smoothers of an 8-bit plane (pitch = width), in place:
// overlapping 8x8 blocks are transformed, every coefficient but the first is
// multiplied by 1 / (1 + m^2), m growing with the coefficient's frequency and
// shrinking with the block's activity, and transformed back. Block rows and
// columns outside the plane are clamped to its edge; a block's result goes
// back to the positions its samples came from.
//
//   SmoothPlaneTransform        8-point lapped transform (single precision),
//                               blocks every 6 pixels from -1, window-weighted
//                               sum of the blocks
//   SmoothPlaneHadamard         8x8 Walsh-Hadamard, every 6 pixels from -1, a
//                               later block overwrites an earlier one
//   SmoothPlaneHadamardOverlap  8x8 Walsh-Hadamard, every 4 pixels from -2,
//                               HadamardWindow-weighted sum
//
// Work planes come from the owner's codec pool and go back before the call
// returns; nothing happens when the pool cannot give them, for a negative
// strength, or for a plane smaller than 8 x 8.
#pragma once

#include <cstdint>

#include "codec/codec_context.h"
#include "filters/filter_common.h"

namespace filters {

// g = 300 / (2 strength + 1); m = (j + 1)(k + 1) / g / sigma for coefficient
// (j, k), sigma the block's DenoiseWindow-weighted deviation (a flat block
// keeps only its mean).
void SmoothPlaneTransform(CodecContext* owner, uint8_t* plane, int rows, int width, int strength);
// g = (adaptive ? 300 : 12000) / (strength + 1); m = W'[i] W'[j] / g, divided
// by the block's deviation when adaptive (DenoiseWindow for the 6-step form,
// HadamardWindow for the 4-step one).
void SmoothPlaneHadamard(CodecContext* owner, uint8_t* plane, int rows, int width, int strength, int adaptive);
void SmoothPlaneHadamardOverlap(CodecContext* owner, uint8_t* plane, int rows, int width, int strength,
                                int adaptive);

// Outer product of [1 2 3 4 4 3 2 1] with itself; sum 400.
extern const int32_t HadamardWindow[64];
// The Hadamard coefficient weights W' by row (and column) index.
extern const int HadamardCoefficientWeights[8];

// The lapped transform of an 8x8 block (pitch 8): each sample p becomes
// (p - 128) 8, then LappedForward8 on every row and every column; the inverse
// runs every column and every row and maps v to 0 below -1024, 255 from 1024,
// else (v >> 3) + 128. The coefficients are overwritten by the inverse.
void LappedForward8x8(const uint8_t* src, int16_t* dst);
void LappedInverse8x8(int16_t* coefficients, uint8_t* dst);
// One 8-point line in place, each result rounded half away from zero to 16
// bits; the pair gives its input back within 1 for inputs in -1024..1016.
void LappedForward8(int16_t* values);
void LappedInverse8(int16_t* values);
// The 4-point steps without the factor sqrt 2 on the second value, in place.
void LappedStep4Forward(float* values);
void LappedStep4Inverse(float* values);

// H[k][j] = -1 when k AND j has an odd number of set bits, else +1.
// Forward: rows then columns, Q = H P H^T (16-bit results). Inverse: columns
// then rows, each value U / 64 rounded half away from zero; the sums are kept
// in 32 bits, so changed coefficients cannot wrap.
void HadamardForward8x8(const int16_t* src, int16_t* dst);
void HadamardInverse8x8(const int16_t* src, int16_t* dst);

}  // namespace filters
