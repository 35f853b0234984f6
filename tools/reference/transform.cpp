/*
 * Turns 8x8 blocks between samples and coefficients with integer arithmetic whose every wrap and
 * shift counts towards the result. The inverse runs rows and then columns, the forward columns and
 * then rows, and both take their row multipliers from the same table. The tangent form of the
 * column passes leaves cosine factors out, and the row multipliers put them back, so the table and
 * the column code must change together. The transforms work on a local copy, so in and out may be
 * the same array.
 */
#include "tools/reference/transform.h"

#include <cstring>

namespace qvw::ref {

namespace {

// Per-row constants C4, C2, C6, C1, C3, C5, C7 of both passes: rows 0 and 4,
// 1 and 7, 2 and 6, 3 and 5 share theirs.
struct RowConstants {
  int c4, c2, c6, c1, c3, c5, c7;
};
constexpr RowConstants kRow[4] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},
};
constexpr int kRowOf[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// The rounder of row 0 also serves the column pass, which adds none of its own: 65536 >> 11 is 32,
// half of the 64 that the final shift divides by. A lone DC of 1024 gives 16384 x 1024 + 65536 =
// 16842752, >> 11 = 8224 along row 0, and 8224 >> 6 = 128 in the columns.
constexpr int kInverseRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Weights in units of 1/32768: the DC keeps its value and the last coefficient about half of it.
constexpr uint16_t kWeight[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382, 32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786, 30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051, 27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337, 23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685};

// Sums of the row pass are 32-bit and wrap as such.
int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Keeps the low 16 bits instead of clamping: 40000 becomes -25536.
int16_t Wrap16(int v) { return int16_t(uint16_t(unsigned(v))); }

// The tangent multiply of the column pass: (t x x) >> 16, arithmetic.
int Mul(int t, int x) { return int((int64_t(t) * x) >> 16); }

void InverseInPlace(int16_t b[64]) {
  for (int r = 0; r < 8; ++r) {
    const RowConstants& k = kRow[kRowOf[r]];
    const int64_t x0 = b[8 * r], x1 = b[8 * r + 1], x2 = b[8 * r + 2], x3 = b[8 * r + 3];
    const int64_t x4 = b[8 * r + 4], x5 = b[8 * r + 5], x6 = b[8 * r + 6], x7 = b[8 * r + 7];
    // The products are summed in 64 bits because four 16-bit inputs times these constants can pass
    // the 32-bit range, and signed overflow in int would be undefined.
    const int32_t e0 = Wrap32(k.c4 * x0 + k.c2 * x2 + k.c4 * x4 + k.c6 * x6);
    const int32_t e1 = Wrap32(k.c4 * x0 + k.c6 * x2 - k.c4 * x4 - k.c2 * x6);
    const int32_t e2 = Wrap32(k.c4 * x0 - k.c6 * x2 - k.c4 * x4 + k.c2 * x6);
    const int32_t e3 = Wrap32(k.c4 * x0 - k.c2 * x2 + k.c4 * x4 - k.c6 * x6);
    const int32_t o0 = Wrap32(k.c1 * x1 + k.c3 * x3 + k.c5 * x5 + k.c7 * x7);
    const int32_t o1 = Wrap32(k.c3 * x1 - k.c7 * x3 - k.c1 * x5 - k.c5 * x7);
    const int32_t o2 = Wrap32(k.c5 * x1 - k.c1 * x3 + k.c7 * x5 + k.c3 * x7);
    const int32_t o3 = Wrap32(k.c7 * x1 - k.c5 * x3 + k.c3 * x5 - k.c1 * x7);
    const int64_t rounder = kInverseRounder[r];
    auto out = [&](int64_t sum) { return Wrap16(Wrap32(sum + rounder) >> 11); };
    b[8 * r + 0] = out(int64_t(e0) + o0);
    b[8 * r + 7] = out(int64_t(e0) - o0);
    b[8 * r + 1] = out(int64_t(e1) + o1);
    b[8 * r + 6] = out(int64_t(e1) - o1);
    b[8 * r + 2] = out(int64_t(e2) + o2);
    b[8 * r + 5] = out(int64_t(e2) - o2);
    b[8 * r + 3] = out(int64_t(e3) + o3);
    b[8 * r + 4] = out(int64_t(e3) - o3);
  }
  // In units of 1/65536 the first three are the tangents of pi/16, pi/8 and 3 pi/16. kS is the
  // cosine of pi/4 in units of 1/32768, hence the doubling after Mul; as the shift comes first,
  // 100 gives 2 x 35 = 70.
  constexpr int kT1 = 13036, kT2 = 27146, kT3 = 43790, kS = 23170;
  for (int c = 0; c < 8; ++c) {
    int x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + c];
    const int a = x[1] + Mul(kT1, x[7]);
    const int bb = Mul(kT1, x[1]) - x[7];
    const int cc = x[3] + Wrap16(Mul(kT3, x[5]));
    const int d = Wrap16(Mul(kT3, x[3])) - x[5];
    const int p7 = a + cc, p4 = bb - d, q0 = a - cc, q1 = bb + d;
    const int p6 = 2 * Mul(kS, q0 + q1), p5 = 2 * Mul(kS, q0 - q1);
    const int g3 = x[2] + Mul(kT2, x[6]), g2 = Mul(kT2, x[2]) - x[6];
    const int s0 = x[0] + x[4], s1 = x[0] - x[4];
    b[8 * 0 + c] = Wrap16((s0 + g3 + p7) >> 6);
    b[8 * 7 + c] = Wrap16((s0 + g3 - p7) >> 6);
    b[8 * 3 + c] = Wrap16((s0 - g3 + p4) >> 6);
    b[8 * 4 + c] = Wrap16((s0 - g3 - p4) >> 6);
    b[8 * 1 + c] = Wrap16((s1 + g2 + p6) >> 6);
    b[8 * 6 + c] = Wrap16((s1 + g2 - p6) >> 6);
    b[8 * 2 + c] = Wrap16((s1 - g2 + p5) >> 6);
    b[8 * 5 + c] = Wrap16((s1 - g2 - p5) >> 6);
  }
}

// The high 16 bits of the 32-bit product: floor(x k / 65536).
int Hi(int x, int k) { return int((int64_t(x) * k) >> 16); }

}  // namespace

void InverseDct(const int16_t in[64], int16_t out[64]) {
  int16_t b[64];
  std::memcpy(b, in, sizeof b);
  InverseInPlace(b);
  std::memcpy(out, b, sizeof b);
}

void InverseDctWeighted(const int16_t in[64], int16_t out[64]) {
  int16_t b[64];
  // The shift rounds down, so -1 stays -1 at each weight, while 1 becomes 0 at the weights below
  // 32768.
  for (int i = 0; i < 64; ++i) b[i] = Wrap16((int(in[i]) * int(kWeight[i])) >> 15);
  InverseInPlace(b);
  std::memcpy(out, b, sizeof b);
}

void InverseDctForIndex(int quantIndex, const int16_t in[64], int16_t out[64]) {
  if (quantIndex == 0)
    InverseDct(in, out);
  else
    InverseDctWeighted(in, out);
}

void ForwardDct(const int16_t in[64], int16_t out[64]) {
  int16_t b[64];
  std::memcpy(b, in, sizeof b);
  for (int c = 0; c < 8; ++c) {
    int x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + c];
    // The sums carry a factor of 8: a flat block of 128 gives 8 x 256 + 8 x 256 = 4096 in tp03 and
    // in tp12, so 8192 along row 0.
    const int tp03 = 8 * (x[0] + x[7]) + 8 * (x[3] + x[4]);
    const int tm03 = 8 * (x[0] + x[7]) - 8 * (x[3] + x[4]);
    const int tp12 = 8 * (x[1] + x[6]) + 8 * (x[2] + x[5]);
    const int tm12 = 8 * (x[1] + x[6]) - 8 * (x[2] + x[5]);
    const int u = Wrap16(16 * (x[1] - x[6])), v = Wrap16(16 * (x[2] - x[5]));
    // Setting the lowest bit, here and in rows 1, 2 and 6 below, nudges the rounded-down products
    // upwards. It is part of the integer result, and a rewrite that drops it can change
    // coefficients.
    const int m = Hi(v + u, 23170) | 1;
    const int n = Hi(u - v, 23170);
    const int t7 = 8 * (x[0] - x[7]), t4 = 8 * (x[3] - x[4]);
    const int a = m + t7, bb = t7 - m, cc = t4 + n, d = t4 - n;
    b[8 * 0 + c] = Wrap16(tp03 + tp12);
    b[8 * 4 + c] = Wrap16(tp03 - tp12);
    b[8 * 2 + c] = Wrap16((Hi(tm12, 27146) + tm03) | 1);
    b[8 * 6 + c] = Wrap16((Hi(tm03, 27146) - tm12) | 1);
    b[8 * 1 + c] = Wrap16((Hi(cc, 13036) + a) | 1);
    b[8 * 7 + c] = Wrap16(Hi(a, 13036) - cc);
    b[8 * 5 + c] = Wrap16(Hi(bb, -21746) + d + bb);
    b[8 * 3 + c] = Wrap16(bb - Hi(d, -21746) - d);
  }
  for (int r = 0; r < 8; ++r) {
    const RowConstants& k = kRow[kRowOf[r]];
    const int16_t* y = b + 8 * r;
    const int64_t s07 = Wrap16(y[0] + y[7]), s16 = Wrap16(y[1] + y[6]), s25 = Wrap16(y[2] + y[5]),
                  s34 = Wrap16(y[3] + y[4]);
    const int64_t d16 = Wrap16(y[1] - y[6]), d25 = Wrap16(y[2] - y[5]), d34 = Wrap16(y[3] - y[4]);
    // The difference of the outer pair stays at full width, whereas the sums and the other three
    // differences wrap to 16 bits.
    const int64_t d07 = int(y[0]) - int(y[7]);
    auto f = [](int64_t x) {
      // 524288 is half of 2^20, so the shift rounds to nearest, and the result is held to 12
      // signed bits. The flat block's row 0 gives 16384 x 65536 >> 20 = 1024.
      const int v = Wrap32(x + 524288) >> 20;
      return int16_t(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
    };
    out[8 * r + 0] = f(k.c4 * (s07 + s16 + s25 + s34));
    out[8 * r + 2] = f(k.c2 * s07 + k.c6 * s16 - k.c6 * s25 - k.c2 * s34);
    out[8 * r + 4] = f(k.c4 * (s07 - s16 - s25 + s34));
    out[8 * r + 6] = f(k.c6 * s07 - k.c2 * s16 + k.c2 * s25 - k.c6 * s34);
    // The odd outputs use the differences alone, so a row that reads the same both ways gives 0 in
    // all four.
    out[8 * r + 1] = f(k.c1 * d07 + k.c3 * d16 + k.c5 * d25 + k.c7 * d34);
    out[8 * r + 3] = f(k.c3 * d07 - k.c7 * d16 - k.c1 * d25 - k.c5 * d34);
    out[8 * r + 5] = f(k.c5 * d07 - k.c1 * d16 + k.c7 * d25 + k.c3 * d34);
    out[8 * r + 7] = f(k.c7 * d07 - k.c5 * d16 + k.c3 * d25 - k.c1 * d34);
  }
}

void StoreClamped(const int16_t values[64], uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * pitch + c] = Clip8(values[8 * r + c]);
}

}  // namespace qvw::ref
