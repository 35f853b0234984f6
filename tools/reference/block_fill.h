// Block-fill pictures, plain: a coded square's 8x8 coefficients inverse
// transformed and stretched over the square, and the post filter that
// rewrites flat blocks and softens the steps around them.
#pragma once

#include <cstdint>

#include "tools/reference/model.h"

namespace qvw::ref {

constexpr int kFillMinLevel = 3;   // squares of 8 samples
constexpr int kFillMaxLevel = 10;  // to 1024
constexpr int kFillUncoded = 128;  // a fill code's bit for an uncoded square

// Adds the square's residual to the plane at dst: coefficients (raster
// order) whose zigzag rank is above n count as 0; the inverse transform's
// value (r, c) covers rows r h/8 .. and columns c w/8 .. of the w x h square.
void ReconstructFillSquare(uint8_t* dst, const int16_t coefficients[64], int n, int w, int h, int pitch);

// The smoothing of a flat 8x8 block's lines towards the samples before and
// after each line: rows (lines one pitch apart) or columns (lines one sample
// apart). A first block has no sample before its lines and a last block
// none after them: the missing sample mirrors about a running mean.
enum class FlatEdge { kFirst, kInterior, kLast };
void SmoothRows(uint8_t* p, int pitch, int cap, FlatEdge edge);
void SmoothColumns(uint8_t* p, int pitch, int cap, FlatEdge edge);

// Both run only in region pictures with block-fill mode on. The motion form
// (at the end of the prediction) works on every flat block; the block-fill
// form (after the residual planes) on flat blocks whose cells no coded
// square covers, and then blends the lines at the edges between flat blocks.
void PostFilterLuma(SliceModel& m, bool blockFillForm);
void PostFilterChroma(SliceModel& m, bool blockFillForm, bool isU);

}  // namespace qvw::ref
