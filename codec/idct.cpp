// The 8x8 transforms of the InverseTransformTable: the integer inverse DCT (a
// row pass with per-row constants and rounders, then a column pass in tangent
// form), its weighted and low-frequency variants, the forward DCT and the
// clamped store. The inverse transform's output is part of the coded format:
// reference pictures depend on every bit of it. Sums that can exceed 32 bits
// are formed in unsigned 32-bit (the row pass, which wraps by definition) or
// 64-bit arithmetic, never as signed overflow.
#include <cstring>

#include "codec/kernel_slots.h"

namespace {

// Row constants C4, C2, C6, C1, C3, C5, C7 of the four constant sets.
struct RowConstants {
  int32_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr RowConstants kSets[4] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},   // rows 0 and 4
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},  // rows 1 and 7
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},  // rows 2 and 6
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},  // rows 3 and 5
};
constexpr int kSetOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kRounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

constexpr int64_t kT1 = 13036, kT2 = 27146, kT3 = 43790, kS = 23170;

// Wrapping product and sums of the row pass.
inline uint32_t M(int32_t c, int x) { return uint32_t(c) * uint32_t(int32_t(x)); }
inline int16_t RowOut(uint32_t sum) { return int16_t(int32_t(sum) >> 11); }

// (T x x) >> 16, arithmetic.
inline int64_t Mul(int64_t t, int64_t x) { return (t * x) >> 16; }
// High 16 bits of a product: floor(x K / 65536).
inline int64_t Hi(int64_t x, int64_t k) { return (x * k) >> 16; }

void RowPass(int16_t* row, const RowConstants& k, int32_t rounder, bool fourOnly) {
  const int x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3];
  const int x4 = fourOnly ? 0 : row[4], x5 = fourOnly ? 0 : row[5];
  const int x6 = fourOnly ? 0 : row[6], x7 = fourOnly ? 0 : row[7];
  const uint32_t r = uint32_t(rounder);
  if ((x0 | x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
    const int16_t v = RowOut(r);
    for (int i = 0; i < 8; ++i) row[i] = v;
    return;
  }
  uint32_t e0 = M(k.c4, x0) + M(k.c2, x2);
  uint32_t e1 = M(k.c4, x0) + M(k.c6, x2);
  uint32_t e2 = M(k.c4, x0) - M(k.c6, x2);
  uint32_t e3 = M(k.c4, x0) - M(k.c2, x2);
  uint32_t o0 = M(k.c1, x1) + M(k.c3, x3);
  uint32_t o1 = M(k.c3, x1) - M(k.c7, x3);
  uint32_t o2 = M(k.c5, x1) - M(k.c1, x3);
  uint32_t o3 = M(k.c7, x1) - M(k.c5, x3);
  if ((x4 | x5 | x6 | x7) != 0) {
    e0 += M(k.c4, x4) + M(k.c6, x6);
    e1 += -M(k.c4, x4) - M(k.c2, x6);
    e2 += -M(k.c4, x4) + M(k.c2, x6);
    e3 += M(k.c4, x4) - M(k.c6, x6);
    o0 += M(k.c5, x5) + M(k.c7, x7);
    o1 += -M(k.c1, x5) - M(k.c5, x7);
    o2 += M(k.c7, x5) + M(k.c3, x7);
    o3 += M(k.c3, x5) - M(k.c1, x7);
  }
  row[0] = RowOut(e0 + o0 + r);
  row[7] = RowOut(e0 - o0 + r);
  row[1] = RowOut(e1 + o1 + r);
  row[6] = RowOut(e1 - o1 + r);
  row[2] = RowOut(e2 + o2 + r);
  row[5] = RowOut(e2 - o2 + r);
  row[3] = RowOut(e3 + o3 + r);
  row[4] = RowOut(e3 - o3 + r);
}

// One column, rows 8 values apart.
void ColumnPass(int16_t* col, bool fourOnly) {
  const int64_t x0 = col[0], x1 = col[8], x2 = col[16], x3 = col[24];
  const int64_t x4 = fourOnly ? 0 : col[32], x5 = fourOnly ? 0 : col[40];
  const int64_t x6 = fourOnly ? 0 : col[48], x7 = fourOnly ? 0 : col[56];
  const int64_t a = x1 + Mul(kT1, x7);
  const int64_t b = Mul(kT1, x1) - x7;
  const int64_t c = x3 + int16_t(Mul(kT3, x5));
  const int64_t d = int16_t(Mul(kT3, x3)) - x5;
  const int64_t p7 = a + c, p4 = b - d, q0 = a - c, q1 = b + d;
  const int64_t p6 = 2 * Mul(kS, q0 + q1);
  const int64_t p5 = 2 * Mul(kS, q0 - q1);
  const int64_t g3 = x2 + Mul(kT2, x6);
  const int64_t g2 = Mul(kT2, x2) - x6;
  const int64_t s0 = x0 + x4, s1 = x0 - x4;
  col[0] = int16_t((s0 + g3 + p7) >> 6);
  col[56] = int16_t((s0 + g3 - p7) >> 6);
  col[24] = int16_t((s0 - g3 + p4) >> 6);
  col[32] = int16_t((s0 - g3 - p4) >> 6);
  col[8] = int16_t((s1 + g2 + p6) >> 6);
  col[48] = int16_t((s1 + g2 - p6) >> 6);
  col[16] = int16_t((s1 - g2 + p5) >> 6);
  col[40] = int16_t((s1 - g2 - p5) >> 6);
}

void InverseInPlace(int16_t* block) {
  for (int r = 0; r < 8; ++r) RowPass(block + 8 * r, kSets[kSetOfRow[r]], kRounders[r], false);
  for (int c = 0; c < 8; ++c) ColumnPass(block + c, false);
}

inline int16_t ClampForward(int64_t x) {
  int64_t v = (x + 524288) >> 20;
  return int16_t(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
}

}  // namespace

const uint16_t kInverseDctWeights[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382,  //
    32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,  //
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786,  //
    30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,  //
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051,  //
    27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,  //
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337,  //
    23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685,
};

void InverseDctRow(int16_t* row, int tableRow, int32_t rounder) {
  RowPass(row, kSets[kSetOfRow[tableRow & 7]], rounder, false);
}
void InverseDctRowFour(int16_t* row, int tableRow, int32_t rounder) {
  RowPass(row, kSets[kSetOfRow[tableRow & 7]], rounder, true);
}
void InverseDctColumn(int16_t* column) { ColumnPass(column, false); }
void InverseDctColumnFour(int16_t* column) { ColumnPass(column, true); }

void InverseDct(const int16_t* in, int16_t* out) {
  if (out != in) std::memmove(out, in, 128);
  InverseInPlace(out);
}

void InverseDctWeighted(const int16_t* in, int16_t* out) {
  for (int i = 0; i < 64; ++i) out[i] = int16_t((int32_t(in[i]) * int32_t(kInverseDctWeights[i])) >> 15);
  InverseInPlace(out);
}

// Weights the ten coefficients with row + column <= 3, drops every other
// coefficient and transforms only what those can reach: four rows of four
// inputs, then columns of four inputs.
void InverseDctLowFrequency(const int16_t* in, int16_t* out) {
  int16_t block[64] = {};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; r + c <= 3; ++c) {
      const int i = 8 * r + c;
      block[i] = int16_t((int32_t(in[i]) * int32_t(kInverseDctWeights[i])) >> 15);
    }
  for (int r = 0; r < 4; ++r) RowPass(block + 8 * r, kSets[kSetOfRow[r]], kRounders[r], true);
  // Rows 4..7 hold no coefficient: each gives its rounder >> 11, which is 0.
  for (int r = 4; r < 8; ++r)
    for (int c = 0; c < 8; ++c) block[8 * r + c] = RowOut(uint32_t(kRounders[r]));
  for (int c = 0; c < 8; ++c) ColumnPass(block + c, true);
  std::memcpy(out, block, 128);
}

void ForwardDct(const int16_t* in, int16_t* out) {
  int16_t b[64];
  std::memcpy(b, in, 128);
  // Column pass.
  for (int col = 0; col < 8; ++col) {
    int16_t* p = b + col;
    const int64_t x0 = p[0], x1 = p[8], x2 = p[16], x3 = p[24], x4 = p[32], x5 = p[40], x6 = p[48], x7 = p[56];
    const int64_t tp03 = 8 * (x0 + x7) + 8 * (x3 + x4);
    const int64_t tm03 = 8 * (x0 + x7) - 8 * (x3 + x4);
    const int64_t tp12 = 8 * (x1 + x6) + 8 * (x2 + x5);
    const int64_t tm12 = 8 * (x1 + x6) - 8 * (x2 + x5);
    const int64_t u = int16_t(16 * (x1 - x6));
    const int64_t v = int16_t(16 * (x2 - x5));
    const int64_t m = Hi(v + u, 23170) | 1;
    const int64_t n = Hi(u - v, 23170);
    const int64_t t7 = 8 * (x0 - x7), t4 = 8 * (x3 - x4);
    const int64_t a = m + t7, bb = t7 - m, c = t4 + n, d = t4 - n;
    p[0] = int16_t(tp03 + tp12);
    p[32] = int16_t(tp03 - tp12);
    p[16] = int16_t((Hi(tm12, 27146) + tm03) | 1);
    p[48] = int16_t((Hi(tm03, 27146) - tm12) | 1);
    p[8] = int16_t((Hi(c, 13036) + a) | 1);
    p[56] = int16_t(Hi(a, 13036) - c);
    p[40] = int16_t(Hi(bb, -21746) + d + bb);
    p[24] = int16_t(bb - Hi(d, -21746) - d);
  }
  // Row pass.
  for (int r = 0; r < 8; ++r) {
    const RowConstants& k = kSets[kSetOfRow[r]];
    const int16_t* y = b + 8 * r;
    const int64_t s07 = int16_t(y[0] + y[7]), s16 = int16_t(y[1] + y[6]);
    const int64_t s25 = int16_t(y[2] + y[5]), s34 = int16_t(y[3] + y[4]);
    const int64_t d16 = int16_t(y[1] - y[6]), d25 = int16_t(y[2] - y[5]), d34 = int16_t(y[3] - y[4]);
    const int64_t d07 = int64_t(y[0]) - y[7];
    int16_t* o = out + 8 * r;
    o[0] = ClampForward(k.c4 * (s07 + s16 + s25 + s34));
    o[2] = ClampForward(k.c2 * s07 + k.c6 * s16 - k.c6 * s25 - k.c2 * s34);
    o[4] = ClampForward(k.c4 * (s07 - s16 - s25 + s34));
    o[6] = ClampForward(k.c6 * s07 - k.c2 * s16 + k.c2 * s25 - k.c6 * s34);
    o[1] = ClampForward(k.c1 * d07 + k.c3 * d16 + k.c5 * d25 + k.c7 * d34);
    o[3] = ClampForward(k.c3 * d07 - k.c7 * d16 - k.c1 * d25 - k.c5 * d34);
    o[5] = ClampForward(k.c5 * d07 - k.c1 * d16 + k.c7 * d25 + k.c3 * d34);
    o[7] = ClampForward(k.c7 * d07 - k.c5 * d16 + k.c3 * d25 - k.c1 * d34);
  }
}

void StoreClampedBlock(const int16_t* values, uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * pitch + c] = Clip255(values[8 * r + c]);
}

// Inverse transform through slot 2 into an aligned block, clamped store
// through slot 4. The texture decoder has two entry points, one for blocks of
// ten or more coefficients and one for fewer; they do the same.
void InverseDctStore(int /*quantIndex*/, const int16_t* coefficients, uint8_t* dst, int pitch) {
  alignas(16) int16_t block[64];
  TransformAt<kSlotInverseDct>()(coefficients, block);
  TransformAt<kSlotStoreClampedBlock>()(block, dst, pitch);
}
// A block whose only coefficient is the DC value: the row pass gives each
// row one value in every column (rows 1..7 their rounder's), so a single
// column pass yields the block row by row, exactly as the whole transform
// would. The weighted forms weigh the DC value by 32768 / 32768 and give
// the same. `column` holds the rows' values in every eighth entry.
namespace {
void DcColumn(int16_t dc, int16_t* column) {
  column[0] = RowOut(M(kSets[0].c4, dc) + uint32_t(kRounders[0]));
  for (int r = 1; r < 8; ++r) column[8 * r] = RowOut(uint32_t(kRounders[r]));
  ColumnPass(column, false);
}
}  // namespace
void InverseDctDc(const int16_t* coefficients, int16_t* out) {
  int16_t column[64];
  DcColumn(coefficients[0], column);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[8 * r + c] = column[8 * r];
}
void InverseDctStoreDc(const int16_t* coefficients, uint8_t* dst, int pitch) {
  int16_t column[64];
  DcColumn(coefficients[0], column);
  for (int r = 0; r < 8; ++r) {
    const uint64_t row = 0x0101010101010101ull * Clip255(column[8 * r]);
    std::memcpy(dst + ptrdiff_t(r) * pitch, &row, 8);
  }
}
void InverseDctStoreFew(int quantIndex, const int16_t* coefficients, uint8_t* dst, int pitch) {
  InverseDctStore(quantIndex, coefficients, dst, pitch);
}

void InverseDctSelect(int flag, int /*ignored*/, const int16_t* in, int16_t* out) {
  InverseTransformFor(flag != 0)(in, out);
}

void InverseDctStoreByCount(int ignored, int count, const int16_t* coefficients, uint8_t* dst, int pitch) {
  if (count > 9)
    InverseDctStore(ignored, coefficients, dst, pitch);
  else
    InverseDctStoreFew(ignored, coefficients, dst, pitch);
}

// Forward DCT with 11-bit cosine constants (2048 x sqrt(2) x cos(k pi / 16)),
// orthonormal scale: a flat block of 128 gives a DC of 1024.
void ForwardDctInteger11(const int16_t* in, int16_t* out) {
  static const int32_t kCos[8] = {2048, 2841, 2676, 2409, 2048, 1609, 1108, 565};
  auto basis = [](int n, int k) -> int32_t {
    if (k == 0) return 2048;
    int m = ((2 * n + 1) * k) % 32;  // angle m pi / 16
    int sign = 1;
    if (m > 16) m = 32 - m;
    if (m > 8) {
      m = 16 - m;
      sign = -1;
    }
    return m == 8 ? 0 : sign * kCos[m];
  };
  int64_t rows[64];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      int64_t s = 0;
      for (int n = 0; n < 8; ++n) s += int64_t(in[8 * r + n]) * basis(n, k);
      rows[8 * r + k] = s;
    }
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 8; ++k) {
      int64_t s = 0;
      for (int n = 0; n < 8; ++n) s += rows[8 * n + c] * basis(n, k);
      // Scale (4096 sqrt 2)^2 = 2^25, rounded.
      int64_t v = (s + (int64_t(1) << 24)) >> 25;
      out[8 * k + c] = int16_t(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
    }
}
