// 720-line progressive pictures into 1,080-line interlaced frames: the even
// output lines (first field) from the first picture, the odd lines from the
// second; every four source lines give three field lines, and the width is
// widened 2:1 (960) or 3:2 (1,280) by the fixed-ratio row kernels.
#pragma once

#include <cstdint>

struct FixedRatio;

// Converts when w is 1,280 or 960; any other width leaves the destination
// untouched. The destination has pitch W (chroma W / 2); its height is not
// used. The two sources may be the same picture.
void Upconvert720To1080(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* y1,
                        const uint8_t* u1, const uint8_t* v1, const uint8_t* y2, const uint8_t* u2,
                        const uint8_t* v2, int w, int h, int is422);
// Six plane passes with the chosen row kernel.
void UpconvertPlanes720To1080(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* y1,
                              const uint8_t* u1, const uint8_t* v1, const uint8_t* y2, const uint8_t* u2,
                              const uint8_t* v2, int w, int h, int is422, const FixedRatio& kernel);
// One field of one plane: steps k = 0 .. (n - 1) / 4, each writing three
// lines 2P apart from source lines 4k - 1 .. 4k + 4 (clamped to the plane).
void UpconvertPlane720To1080(uint8_t* d, int P, const uint8_t* s, int p, int n, const FixedRatio& kernel);
// The three vertical interpolations of one step (fractions 1/6, 1/2, 5/6).
void InterpolateRows4To3(uint8_t* out0, uint8_t* out1, uint8_t* out2, const uint8_t* rm1,
                         const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                         const uint8_t* r4, int n);
