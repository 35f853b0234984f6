// What is done to a decoded picture before it is shown: a repeat picture's
// rows smoothed, 4:2:0 widened to the output's 4:2:2, one field delayed.
// Pictures are planar with the plane width as pitch; the 4:2:2 layout is
// the luma (w x h), then U and V of (w / 2) x h each.
#pragma once

#include <cstdint>

// Copies the w x h luma plane `src` to `dst`, then smooths each even row from
// row 2 on (row 0 has no row above): a sample that differs by more than
// kRepeatSmoothingThreshold from the rounded mean of the source rows above
// and below becomes that mean.
constexpr int kRepeatSmoothingThreshold = 10;
void SmoothRepeatedLuma(uint8_t* dst, const uint8_t* src, int w, int h);

// Writes the picture into `dst` in the 4:2:2 layout: the luma copied (unless
// `copyLuma` is false: it is there already), the chroma copied plane by plane
// for 4:2:2 (colorSpace 1) or each 4:2:0 row written twice (colorSpace 0).
void CopyAs422(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h, int colorSpace,
               bool copyLuma);

// Delays one field of a 4:2:2 picture by a picture: every row parity,
// parity + 2, ... of its three planes is exchanged with the same row of
// `previous`, which then holds this picture's field for the next one.
void DelayField(uint8_t* picture, uint8_t* previous, int w, int h, int parity);
