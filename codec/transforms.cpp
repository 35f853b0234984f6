// Flat macroblock reconstruction and the 4-point / 8-point integer transform
// family.
//
// A flat macroblock spreads each of its 8x8 values over a 2x2 pixel group and
// smooths every pixel against its already finished upper and left neighbours:
// pixel = clamp((U + L + 30 v + 16) >> 5). The neighbours are read from the
// plane as it stands when the pixel is computed, so the order of the writes is
// part of the result.
#include <cstdlib>
#include <cstring>

#include "codec/kernel_slots.h"

namespace {

inline uint8_t Smooth(int up, int left, int v) { return Clip255((up + left + 30 * v + 16) >> 5); }

// One 2x2 group at column c of the row pair (lines dst and dst + step).
// Residual form: v is added to the prediction the pixel holds.
template <bool kResidual>
inline void Group(uint8_t* dst, int c, int v, int step) {
  uint8_t* a = dst + c;         // (0, c)
  uint8_t* b = a + 1;           // (0, c + 1)
  uint8_t* cc = a + step;       // (1, c)
  uint8_t* d = cc + 1;          // (1, c + 1)
  auto value = [v](const uint8_t* p) { return kResidual ? *p + v : v; };
  *a = Smooth(a[-step], a[-1], value(a));
  *b = Smooth(b[-step], b[-1], value(b));
  *cc = Smooth(cc[-step], cc[-1], value(cc));
  *d = Smooth(d[-step], d[-1], value(d));
}

template <bool kResidual>
void RowPair(uint8_t* dst, const int16_t* values8, int step) {
  for (int c = 0; c < 16; c += 2) Group<kResidual>(dst, c, values8[c / 2], step);
}

// Frame order: value row k covers lines 2k and 2k + 1. Field order: for each
// k, the top-field pair (4k, 4k + 2) from value row k, then the bottom-field
// pair (4k + 1, 4k + 3) from value row 4 + k, each line smoothed against the
// line two above it.
template <bool kResidual>
void PutFlat(uint8_t* dst, const int16_t* values, int pitch, int frameCoded) {
  if (frameCoded) {
    for (int k = 0; k < 8; ++k) RowPair<kResidual>(dst + 2 * k * pitch, values + 8 * k, pitch);
    return;
  }
  for (int k = 0; k < 4; ++k) {
    RowPair<kResidual>(dst + 4 * k * pitch, values + 8 * k, 2 * pitch);
    RowPair<kResidual>(dst + (4 * k + 1) * pitch, values + 8 * (4 + k), 2 * pitch);
  }
}

inline int16_t W16(int v) { return int16_t(v); }

// 4-point forward transform on values 'stride' apart.
void Forward4(int16_t* p, int stride) {
  const int a = p[0], b = p[stride], c = p[2 * stride], d = p[3 * stride];
  p[0] = W16(a + b + c + d);
  p[stride] = W16(2 * a + b - c - 2 * d);
  p[2 * stride] = W16(a - b - c + d);
  p[3 * stride] = W16(a - 2 * b + 2 * c - d);
}

void ScaledInverse4(int16_t* p, int stride) {
  const int a = p[0], b = p[stride], c = p[2 * stride], d = p[3 * stride];
  p[0] = W16(5 * (a + c) + 2 * (2 * b + d));
  p[stride] = W16(5 * (a - c) + 2 * (b - 2 * d));
  p[2 * stride] = W16(5 * (a - c) + 2 * (2 * d - b));
  p[3 * stride] = W16(5 * (a + c) - 2 * (2 * b + d));
}

// Sign of row k, column j of the natural-order Hadamard matrix.
inline int HadamardSign(int k, int j) { return (__builtin_popcount(unsigned(k & j)) & 1) ? -1 : 1; }

void Hadamard8(int16_t* p, int stride) {
  int in[8];
  for (int j = 0; j < 8; ++j) in[j] = p[j * stride];
  for (int k = 0; k < 8; ++k) {
    int s = 0;
    for (int j = 0; j < 8; ++j) s += HadamardSign(k, j) * in[j];
    p[k * stride] = W16(s);
  }
}

// Raster position 0..15 of a 4x4 block to its scan position.
constexpr int kScan4x4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};

inline int RoundMagnitude(int v, int add, int shift) {
  const int m = (std::abs(v) + add) >> shift;
  return v < 0 ? -m : m;
}

void Hadamard2x2(int& d0, int& d1, int& d2, int& d3) {
  const int a = d0 + d1 + d2 + d3, b = d0 - d1 + d2 - d3, c = d0 + d1 - d2 - d3, d = d0 - d1 - d2 + d3;
  d0 = a;
  d1 = b;
  d2 = c;
  d3 = d;
}

}  // namespace

void PutFlatMacroblock(uint8_t* dst, const int16_t* values, int pitch, int frameCoded) {
  PutFlat<false>(dst, values, pitch, frameCoded);
}
void PutFlatResidual(uint8_t* dst, const int16_t* values, int pitch, int frameCoded) {
  PutFlat<true>(dst, values, pitch, frameCoded);
}
void PutFlatRowPair(uint8_t* dst, const int16_t* values8, int step) { RowPair<false>(dst, values8, step); }
void PutFlatResidualRowPair(uint8_t* dst, const int16_t* values8, int step) { RowPair<true>(dst, values8, step); }
uint8_t SmoothPixel(int a, int b, int c) { return Clip255((30 * a + b + c + 16) >> 5); }

void ForwardTransform4Row(int16_t* row) { Forward4(row, 1); }
void ForwardTransform4Column(int16_t* column) { Forward4(column, 4); }
void ForwardTransform4x4(int16_t* block16) {
  for (int r = 0; r < 4; ++r) Forward4(block16 + 4 * r, 1);
  for (int c = 0; c < 4; ++c) Forward4(block16 + c, 4);
}
void ScaledInverseTransform4Row(int16_t* row) { ScaledInverse4(row, 1); }
void ScaledInverseTransform4Column(int16_t* column) { ScaledInverse4(column, 4); }
void ScaledInverseTransform4x4(int16_t* block16) {
  for (int r = 0; r < 4; ++r) ScaledInverse4(block16 + 4 * r, 1);
  for (int c = 0; c < 4; ++c) ScaledInverse4(block16 + c, 4);
}

void Hadamard8Column(int16_t* column) { Hadamard8(column, 8); }
void Hadamard8Row(int16_t* row) { Hadamard8(row, 1); }
void Hadamard8x8(int16_t* block) {
  for (int r = 0; r < 8; ++r) Hadamard8(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Hadamard8(block + c, 8);
}
void Hadamard8x8Copy(int16_t* block) { Hadamard8x8(block); }

// The four 4x4 quadrants (top-left, top-right, bottom-left, bottom-right) are
// written one after the other, 16 values each, in 4x4 scan order.
void ForwardTransform8x8As4x4(const int16_t* in, int16_t* out) {
  int q[4][16];
  for (int k = 0; k < 4; ++k) {
    int16_t b[16];
    const int r0 = (k >> 1) * 4, c0 = (k & 1) * 4;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) b[4 * r + c] = in[8 * (r0 + r) + c0 + c];
    ForwardTransform4x4(b);
    for (int i = 0; i < 16; ++i) q[k][i] = RoundMagnitude(b[i], 4, 3);
  }
  Hadamard2x2(q[0][0], q[1][0], q[2][0], q[3][0]);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 16; ++i) out[16 * k + kScan4x4[i]] = W16(q[k][i]);
}

void InverseTransform8x8As4x4(const int16_t* in, int16_t* out) {
  int q[4][16];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 16; ++i) q[k][i] = in[16 * k + kScan4x4[i]];
  Hadamard2x2(q[0][0], q[1][0], q[2][0], q[3][0]);
  for (int k = 0; k < 4; ++k) q[k][0] = RoundMagnitude(q[k][0], 2, 2);
  for (int k = 0; k < 4; ++k) {
    int16_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = W16(q[k][i]);
    ScaledInverseTransform4x4(b);
    const int r0 = (k >> 1) * 4, c0 = (k & 1) * 4;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out[8 * (r0 + r) + c0 + c] = b[4 * r + c];
  }
}

void CopyCoefficients(int16_t* dst, const int16_t* src) { std::memmove(dst, src, 128); }
