// Row tools of the standard converters: the picture library's cubic-spline
// row form, with separate destination and source steps, optional limiting,
// and a count for a destination that holds fewer rows than the scale implies.
//
// A vertical phase p with c output rows and n source rows places output row i
// at source position (p + i * n) / c; the source rows around it are clamped
// to 0..n-1.
#pragma once

#include <cstdint>

namespace output_rows {

// One output row per step from four clamped source rows.
// `count` (when not negative) writes only the first count of the outRows
// positions.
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

}  // namespace output_rows
