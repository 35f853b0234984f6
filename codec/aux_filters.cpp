// Stand-ins for the auxiliary picture filters that the codec's tables hold
// (PostFilterTable slots 0..5, AuxKernelTable entries 2..7). No decoding path
// calls them; the auxiliary filters themselves replace these stand-ins when
// they are built. Until then the window filters leave their window as it is,
// the row-pair entry computes the sum and difference rows, and
// SmoothBlockRings smooths a block as the deblocking's ring smoothing expects.
#include <cstring>

#include "codec/kernel_slots.h"

// n x n block (n = 4 or 8) smoothed with 1 2 1 / 2 4 2 / 1 2 1 over 16 from
// its old values, reading the one-pixel ring around it.
void SmoothBlockRings(uint8_t* block, int pitch, int n) {
  if (n != 4 && n != 8) return;
  uint8_t old[10 * 10];
  for (int r = 0; r < n + 2; ++r) std::memcpy(old + 10 * r, block + (r - 1) * pitch - 1, size_t(n + 2));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const uint8_t* w = old + 10 * (r + 1) + (c + 1);
      const int sum = w[-11] + w[-9] + w[9] + w[11] + 2 * (w[-10] + w[-1] + w[1] + w[10]) + 4 * w[0];
      block[r * pitch + c] = uint8_t((sum + 8) >> 4);
    }
}

// Window filters: the window (10 x 10, stride 10) stays unchanged.
void PostFilterStandIn0(uint8_t*, int) {}
void PostFilterStandIn1(uint8_t*, int) {}
void PostFilterStandIn2(uint8_t*, int) {}
void PostFilterStandIn3(uint8_t*, int) {}
void PostFilterStandIn4(uint8_t*, int) {}
void PostFilterStandIn5(uint8_t*, int) {}
void AuxWindowFilterStandIn(uint8_t*, int) {}

// Entry 5: for rows/2 row pairs, clip(a + b - 128) and clip(a - b + 128).
void RowPairTransform(const uint8_t* src, int srcPitch, uint8_t* sumOut, uint8_t* diffOut, int outPitch,
                      int width, int rows) {
  HaarRowPairs(src, srcPitch, sumOut, diffOut, outPitch, width, rows);
}
