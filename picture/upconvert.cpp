/*
 * Builds an interlaced frame from two progressive pictures, each supplying one field. Every plane
 * is first resampled vertically at source width into a per-thread work buffer, then widened
 * straight into alternate destination rows. The second picture's passes start one row lower, so
 * the two fields interleave without overwriting each other.
 */
#include "picture/upconvert.h"

#include <algorithm>
#include <vector>

#include "picture/cubic.h"
#include "picture/scaler_kernels.h"

namespace {
// Shared by the six plane passes in turn and grown only when too small; each pass rewrites the
// lines it then reads.
thread_local std::vector<uint8_t> tFieldLines;
}  // namespace

void InterpolateRows4To3(uint8_t* out0, uint8_t* out1, uint8_t* out2, const uint8_t* rm1,
                         const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                         const uint8_t* r4, int n) {
  using namespace cubic_fixed;
  // Outputs lie 4/3 of a source line apart, at 1/6, 3/2 and 17/6 from r0, so the four-row window
  // moves down one row each time.
  CubicRowsKernel(out0, rm1, r0, r1, r2, n, k1_6.a, k1_6.b, k1_6.c);
  CubicRowsKernel(out1, r0, r1, r2, r3, n, k1_2.a, k1_2.b, k1_2.c);
  CubicRowsKernel(out2, r1, r2, r3, r4, n, k5_6.a, k5_6.b, k5_6.c);
}

void UpconvertPlane720To1080(uint8_t* d, int P, const uint8_t* s, int p, int n, const FixedRatio& kernel) {
  // With n = 0 the division below would still give one step, and clamp would get an upper bound
  // below its lower one.
  if (P <= 0 || p <= 0 || n <= 0) return;
  const int last = n - 1;
  // 720 rows give 180 steps and 540 field lines; 360 give 90 and 270.
  const int steps = (n - 1) / 4 + 1;
  // The field's lines at the source width, then widened into every other
  // destination line (d + j * 2P for field line j = 3k + t).
  if (tFieldLines.size() < size_t(3) * steps * p) tFieldLines.resize(size_t(3) * steps * p);
  uint8_t* work = tFieldLines.data();
  // The first step asks for row -1 and gets row 0; with n = 720 the last asks for 720 and gets
  // 719.
  auto line = [&](int i) { return s + size_t(std::clamp(i, 0, last)) * p; };
  for (int k = 0; k < steps; ++k) {
    uint8_t* w0 = work + size_t(3 * k) * p;
    InterpolateRows4To3(w0, w0 + p, w0 + 2 * size_t(p), line(4 * k - 1), line(4 * k), line(4 * k + 1),
                        line(4 * k + 2), line(4 * k + 3), line(4 * k + 4), p);
  }
  ScaleRowsFixed(kernel, d, 2 * P, work, p, 3 * steps, P, p);
}

void UpconvertPlanes720To1080(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* y1,
                              const uint8_t* u1, const uint8_t* v1, const uint8_t* y2, const uint8_t* u2,
                              const uint8_t* v2, int w, int h, int is422, const FixedRatio& kernel) {
  (void)H;
  (void)h;
  const int r = is422 ? 720 : 360;
  UpconvertPlane720To1080(dY, W, y1, w, 720, kernel);
  UpconvertPlane720To1080(dY + W, W, y2, w, 720, kernel);
  UpconvertPlane720To1080(dU, W / 2, u1, w / 2, r, kernel);
  UpconvertPlane720To1080(dU + W / 2, W / 2, u2, w / 2, r, kernel);
  UpconvertPlane720To1080(dV, W / 2, v1, w / 2, r, kernel);
  UpconvertPlane720To1080(dV + W / 2, W / 2, v2, w / 2, r, kernel);
}

void Upconvert720To1080(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* y1,
                        const uint8_t* u1, const uint8_t* v1, const uint8_t* y2, const uint8_t* u2,
                        const uint8_t* v2, int w, int h, int is422) {
  if (w == 1280)
    UpconvertPlanes720To1080(dY, dU, dV, W, H, y1, u1, v1, y2, u2, v2, w, h, is422, kRatio3Over2);
  else if (w == 960)
    UpconvertPlanes720To1080(dY, dU, dV, W, H, y1, u1, v1, y2, u2, v2, w, h, is422, kRatio2x);
}
