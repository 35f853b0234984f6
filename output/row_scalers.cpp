/*
 * Forwards three forms of cubic row scaling to one ranged routine; they differ in the steps and
 * limiting rows they pass.
 */
#include "output/row_scalers.h"

#include "picture/cubic.h"

namespace output_rows {

namespace {
// A negative count means all rows and a larger one is cut: with outRows 360, -1 and 400 both give
// 360, while 0 stays 0.
int Rows(int outRows, int count) { return count < 0 || count > outRows ? outRows : count; }
}  // namespace

void ScaleLinesCubicStrided(uint8_t* dst, const uint8_t* src, int rowBytes, int dstStep,
                            int srcStep, int outRows, int srcRows, int phase, int count) {
  // outRows is passed whole beside the bounded count, so a short count writes fewer rows without
  // changing the scale.
  ScaleLinesCubicRange(dst, src, rowBytes, dstStep, srcStep, outRows, srcRows, phase, 0,
                       Rows(outRows, count), nullptr, nullptr, 0);
}

void ScaleLinesCubicClamped(uint8_t* dst, const uint8_t* src, int rowBytes, int step, int outRows,
                            int srcRows, int phase, const uint8_t* ref, int count) {
  ScaleLinesCubicRange(dst, src, rowBytes, step, step, outRows, srcRows, phase, 0,
                       Rows(outRows, count), ref, nullptr, step);
}

void ScaleLinesCubicClampedPair(uint8_t* dst, const uint8_t* src, int rowBytes, int step,
                                int outRows, int srcRows, int phase, const uint8_t* ref1,
                                const uint8_t* ref2, int count) {
  ScaleLinesCubicRange(dst, src, rowBytes, step, step, outRows, srcRows, phase, 0,
                       Rows(outRows, count), ref1, ref2, step);
}

}  // namespace output_rows
