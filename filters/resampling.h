// Plane, row and field resampling of 8-bit planes (pitch = width unless a
// pitch is given): 2:1 and 1:2 scaling of planes and 4:2:0 pictures, halving
// and doubling of rows, fields split and merged, a sum-and-difference split of
// a plane's two halves and its inverse, and a predictive split of each row.
// Difference samples carry a bias of 128. Widths and row counts are even;
// odd ones are cut, never read or written past the plane.
//
// PlaneRoutineTable (codec/aux_filter_slots.h) holds DownscalePlane2x2,
// UpscalePlane2x2, FieldSumDifference, FieldSumDifferenceInverse (the codec
// installs its MMX form there) and the two bordered Lee filters.
#pragma once

#include <cstdint>

#include "codec/codec_context.h"

namespace filters {

// dst (rows/2 x width/2) = rounded mean of each 2x2 square of src.
void DownscalePlane2x2(const uint8_t* src, uint8_t* dst, int width, int rows);
// width and rows are dst's; each src sample fills a 2x2 square.
void UpscalePlane2x2(const uint8_t* src, uint8_t* dst, int width, int rows);
// Through PlaneRoutineTable slots 0 and 1: Y at width x rows, U and V at half
// of each (width and rows of the smaller picture for the downscale, of the
// larger one for the upscale).
void DownscalePicture2x2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dy, uint8_t* du,
                         uint8_t* dv, int width, int rows);
void UpscalePicture2x2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dy, uint8_t* du, uint8_t* dv,
                       int width, int rows);
// dst(i, j) = (s(i, 2j) + s(i, 2j+1) + 1) >> 1 for j < width / 2.
void HalveRowsHorizontally(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch);
// Rows twice as wide: each source sample followed by the rounded mean with
// its right neighbour (the last one with itself), written from the end of
// the row backwards, so dst may be src.
void DoubleRowsHorizontally(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch);
// Even rows first, then the odd rows (scratch holds rows/2 rows), and back.
// The merge takes its scratch for the call and leaves the plane unchanged
// when it cannot.
void SplitFieldsInPlace(uint8_t* plane, int width, int rows, uint8_t* scratch);
void MergeFieldsInPlace(uint8_t* plane, int width, int rows);
// Rows i and i + rows/2: average (t + b + 1) >> 1 into row i, difference
// ((t - b) >> 1) + 128 into row i + rows/2.
void FieldSumDifference(const uint8_t* src, uint8_t* dst, int width, int rows);
// clamp(a + d - 128) into the first half (at dst), clamp(a - d + 128) into
// the second (width x rows/2 bytes after dst), both advancing by dstPitch.
void FieldSumDifferenceInverse(const uint8_t* src, uint8_t* dst, int width, int dstPitch, int rows);
// Each row into the odd samples (low half) and a residual of the even ones
// against the mean of their neighbours (high half); the merge gives the odd
// samples back exactly and the even ones within 1. Each takes a scratch row
// from the owner's pool and does nothing without one.
void SplitRowPredictive(CodecContext* owner, const uint8_t* src, uint8_t* dst, int width, int rows, int flag);
void MergeRowPredictive(CodecContext* owner, const uint8_t* src, uint8_t* dst, int width, int rows, int flag);
// A plain byte copy.
void CopyPlaneBytes(uint8_t* dst, const uint8_t* src, int length);

}  // namespace filters
