// Row tools of the standard converters: cubic-spline row resampling with
// optional limiting, plane scaling and the weave of two 720-line pictures into
// one 1080-line interlaced frame.
//
// A vertical phase p with c output rows and n source rows places output row i
// at source position (p + i * n) / c; source rows outside 0..n-1 are clamped.
#pragma once

#include <cstdint>

namespace output_rows {

// One output row per step from four clamped source rows.
// `count` (when not negative) writes only the first count of the outRows
// positions, for a destination that holds fewer rows than the scale implies.
void ScaleLinesCubicStrided(uint8_t* dst, const uint8_t* src, int rowBytes, int dstStep,
                            int srcStep, int outRows, int srcRows, int phase, int count = -1);
inline void ScaleLinesCubic(uint8_t* dst, const uint8_t* src, int rowBytes, int step, int outRows,
                            int srcRows, int phase, int count = -1) {
  ScaleLinesCubicStrided(dst, src, rowBytes, step, step, outRows, srcRows, phase, count);
}
// As ScaleLinesCubic; each result is limited to the range between the sample
// already in the destination and the reference row's sample (the reference
// rows advance with the destination).
void ScaleLinesCubicClamped(uint8_t* dst, const uint8_t* src, int rowBytes, int step, int outRows,
                            int srcRows, int phase, const uint8_t* ref, int count = -1);
// Limited to the range of the destination's sample and two reference rows.
void ScaleLinesCubicClampedPair(uint8_t* dst, const uint8_t* src, int rowBytes, int step,
                                int outRows, int srcRows, int phase, const uint8_t* ref1,
                                const uint8_t* ref2, int count = -1);

// Rescales one plane (cubic spline in both directions).
void ScalePlane(uint8_t* dst, int dstWidth, int dstHeight, int dstPitch, const uint8_t* src,
                int srcWidth, int srcHeight, int srcPitch);

// Rescales a planar picture into a planar picture whose planes are packed at
// the destination width.
void ScalePlanarFrame(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy,
                      uint8_t* du, uint8_t* dv, int dstWidth, int dstHeight, int srcWidth,
                      int srcHeight, int srcPitch, int colorSpace);

// Weaves two 720-line pictures (width 960 or 1280) into one interlaced frame
// of dstWidth x dstHeight (planes packed at dstWidth): the first picture
// gives the even rows, the second the odd rows half an output row lower.
// Does nothing for other widths.
void Upconvert720To1080(uint8_t* dy, uint8_t* du, uint8_t* dv, int dstWidth, int dstHeight,
                        const uint8_t* y1, const uint8_t* u1, const uint8_t* v1,
                        const uint8_t* y2, const uint8_t* u2, const uint8_t* v2, int srcWidth,
                        int srcHeight, int colorSpace);

}  // namespace output_rows
