// The 8x8 transforms on MMX registers, shared by the MMX and the MMXEXT file:
// each includes this header once, the MMXEXT file with QV_IDCT_MMXEXT set
// (word shuffles through pshufw instead of unpack sequences). Row passes with
// multiply-add pairs in wrapping 32-bit arithmetic, column passes on four
// columns at a time in saturating 16-bit arithmetic.
#pragma once

#include <mmintrin.h>
#ifdef QV_IDCT_MMXEXT
#include <xmmintrin.h>
#endif

#include <cstring>

#include "codec/kernel_slots.h"
#include "codec/x86/dct_constants.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {

// [w0 w1] -> [w1 w0] (32-bit halves).
inline __m64 SwapHalves(__m64 v) {
#ifdef QV_IDCT_MMXEXT
  return _mm_shuffle_pi16(v, 0x4E);
#else
  return _mm_unpacklo_pi32(_mm_unpackhi_pi32(v, v), v);
#endif
}
// [x0 x1 x2 x3] -> [x3 x2 x1 x0].
inline __m64 Reverse4(__m64 v) {
#ifdef QV_IDCT_MMXEXT
  return _mm_shuffle_pi16(v, 0x1B);
#else
  const __m64 swapped = _mm_or_si64(_mm_slli_pi32(v, 16), _mm_srli_pi32(v, 16));
  return SwapHalves(swapped);
#endif
}

// One inverse row in place.
inline void InverseRow(int16_t* row, const InverseRowTable& k, int32_t rounder) {
  const __m64 v0 = LoadWords(row), v1 = LoadWords(row + 4);
  const __m64 t = _mm_unpacklo_pi16(v0, v1), u = _mm_unpackhi_pi16(v0, v1);
  const __m64 a1 = _mm_unpacklo_pi32(t, t), b1 = _mm_unpackhi_pi32(t, t);
  const __m64 a2 = _mm_unpacklo_pi32(u, u), b2 = _mm_unpackhi_pi32(u, u);
  const __m64 r = _mm_set1_pi32(rounder);
  const __m64 e1 = _mm_madd_pi16(a1, LoadWords(k.e1)), e2 = _mm_madd_pi16(a2, LoadWords(k.e2));
  const __m64 a01 = _mm_add_pi32(_mm_add_pi32(e1, e2), r);
  const __m64 a23 = SwapHalves(_mm_add_pi32(_mm_sub_pi32(e1, e2), r));
  const __m64 b01 = _mm_add_pi32(_mm_madd_pi16(b1, LoadWords(k.p1)), _mm_madd_pi16(b2, LoadWords(k.p2)));
  const __m64 b23 = _mm_add_pi32(_mm_madd_pi16(b1, LoadWords(k.p3)), _mm_madd_pi16(b2, LoadWords(k.p4)));
  const __m64 y01 = _mm_srai_pi32(_mm_add_pi32(a01, b01), 11);
  const __m64 y23 = _mm_srai_pi32(_mm_add_pi32(a23, b23), 11);
  const __m64 y76 = _mm_srai_pi32(_mm_sub_pi32(a01, b01), 11);
  const __m64 y54 = _mm_srai_pi32(_mm_sub_pi32(a23, b23), 11);
  StoreWords(row, _mm_packs_pi32(y01, y23));
  StoreWords(row + 4, _mm_packs_pi32(SwapHalves(y54), SwapHalves(y76)));
}

// The inverse column pass on four columns (y[k] = row k of those columns).
inline void InverseColumns(__m64* y) {
  const __m64 t1 = _mm_set1_pi16(kDctT1), t2 = _mm_set1_pi16(kDctT2), s = _mm_set1_pi16(kDctS),
              u3 = _mm_set1_pi16(kDctU3);
  const __m64 a = _mm_subs_pi16(_mm_adds_pi16(_mm_mulhi_pi16(y[3], u3), y[3]), y[5]);
  const __m64 b = _mm_adds_pi16(_mm_adds_pi16(_mm_mulhi_pi16(y[5], u3), y[3]), y[5]);
  const __m64 g = _mm_adds_pi16(_mm_mulhi_pi16(y[7], t1), y[1]);
  const __m64 h = _mm_subs_pi16(_mm_mulhi_pi16(y[1], t1), y[7]);
  const __m64 b0 = _mm_adds_pi16(g, b), b3 = _mm_subs_pi16(h, a);
  const __m64 tt = _mm_subs_pi16(g, b), uu = _mm_adds_pi16(h, a);
  const __m64 m = _mm_mulhi_pi16(_mm_adds_pi16(tt, uu), s), n = _mm_mulhi_pi16(_mm_subs_pi16(tt, uu), s);
  const __m64 b1 = _mm_adds_pi16(m, m), b2 = _mm_adds_pi16(n, n);
  const __m64 e = _mm_subs_pi16(_mm_mulhi_pi16(y[2], t2), y[6]);
  const __m64 f = _mm_adds_pi16(_mm_mulhi_pi16(y[6], t2), y[2]);
  const __m64 sum = _mm_adds_pi16(y[0], y[4]), diff = _mm_subs_pi16(y[0], y[4]);
  const __m64 a0 = _mm_adds_pi16(sum, f), a3 = _mm_subs_pi16(sum, f);
  const __m64 a1 = _mm_adds_pi16(diff, e), a2 = _mm_subs_pi16(diff, e);
  y[0] = _mm_srai_pi16(_mm_adds_pi16(a0, b0), 6);
  y[1] = _mm_srai_pi16(_mm_adds_pi16(a1, b1), 6);
  y[2] = _mm_srai_pi16(_mm_adds_pi16(a2, b2), 6);
  y[3] = _mm_srai_pi16(_mm_adds_pi16(a3, b3), 6);
  y[4] = _mm_srai_pi16(_mm_subs_pi16(a3, b3), 6);
  y[5] = _mm_srai_pi16(_mm_subs_pi16(a2, b2), 6);
  y[6] = _mm_srai_pi16(_mm_subs_pi16(a1, b1), 6);
  y[7] = _mm_srai_pi16(_mm_subs_pi16(a0, b0), 6);
}

// rows: 8, or 4 when rows 4..7 are zero (their row pass gives 0 and the
// column pass takes them as 0).
inline void InverseInPlace(int16_t* block, int rows) {
  for (int r = 0; r < rows; ++r) InverseRow(block + 8 * r, kInverseRows[kDctSetOfRow[r]], kDctRounders[r]);
  for (int c = 0; c < 8; c += 4) {
    __m64 y[8];
    for (int k = 0; k < 8; ++k) y[k] = k < rows ? LoadWords(block + 8 * k + c) : _mm_setzero_si64();
    InverseColumns(y);
    for (int k = 0; k < 8; ++k) StoreWords(block + 8 * k + c, y[k]);
  }
}

// Forward column pass on four columns.
inline void ForwardColumns(__m64* x) {
  const __m64 t1 = _mm_set1_pi16(kDctT1), t2 = _mm_set1_pi16(kDctT2), s = _mm_set1_pi16(kDctS),
              u3 = _mm_set1_pi16(kDctU3), one = _mm_set1_pi16(1);
  const __m64 p0 = _mm_slli_pi16(_mm_adds_pi16(x[0], x[7]), 3), p1 = _mm_slli_pi16(_mm_adds_pi16(x[1], x[6]), 3);
  const __m64 p2 = _mm_slli_pi16(_mm_adds_pi16(x[2], x[5]), 3), p3 = _mm_slli_pi16(_mm_adds_pi16(x[3], x[4]), 3);
  const __m64 q0 = _mm_slli_pi16(_mm_subs_pi16(x[0], x[7]), 3), q1 = _mm_slli_pi16(_mm_subs_pi16(x[1], x[6]), 4);
  const __m64 q2 = _mm_slli_pi16(_mm_subs_pi16(x[2], x[5]), 4), q3 = _mm_slli_pi16(_mm_subs_pi16(x[3], x[4]), 3);
  const __m64 e0 = _mm_adds_pi16(p0, p3), e1 = _mm_adds_pi16(p1, p2);
  const __m64 e2 = _mm_subs_pi16(p1, p2), e3 = _mm_subs_pi16(p0, p3);
  const __m64 r1 = _mm_or_si64(_mm_mulhi_pi16(_mm_adds_pi16(q1, q2), s), one);
  const __m64 r2 = _mm_mulhi_pi16(_mm_subs_pi16(q1, q2), s);
  const __m64 s1 = _mm_adds_pi16(q3, r2), s2 = _mm_subs_pi16(q3, r2);
  const __m64 u1 = _mm_adds_pi16(q0, r1), u2 = _mm_subs_pi16(q0, r1);
  x[0] = _mm_adds_pi16(e0, e1);
  x[4] = _mm_subs_pi16(e0, e1);
  x[2] = _mm_or_si64(_mm_adds_pi16(_mm_mulhi_pi16(e2, t2), e3), one);
  x[6] = _mm_or_si64(_mm_subs_pi16(_mm_mulhi_pi16(e3, t2), e2), one);
  x[1] = _mm_or_si64(_mm_adds_pi16(_mm_mulhi_pi16(s1, t1), u1), one);
  x[7] = _mm_subs_pi16(_mm_mulhi_pi16(u1, t1), s1);
  x[3] = _mm_subs_pi16(u2, _mm_adds_pi16(_mm_mulhi_pi16(s2, u3), s2));
  x[5] = _mm_adds_pi16(_mm_adds_pi16(_mm_mulhi_pi16(u2, u3), u2), s2);
}

// X as the sum of the two 32-bit halves of a multiply-add.
inline __m64 PairSums(__m64 m0, __m64 m1) {
  return _mm_add_pi32(_mm_unpacklo_pi32(m0, m1), _mm_unpackhi_pi32(m0, m1));
}

// One forward row in place; k: 32 constants in the order X0, X4, X2, X6, X1,
// X3, X5, X7 (four each).
inline void ForwardRow(int16_t* row, const int16_t* k) {
  const __m64 v0 = LoadWords(row), v1 = Reverse4(LoadWords(row + 4));
  const __m64 s = _mm_adds_pi16(v0, v1), d = _mm_subs_pi16(v0, v1);
  auto dot = [&](int j) { return _mm_madd_pi16(j < 4 ? s : d, LoadWords(k + 4 * j)); };
  // Dot products 0..7 give X0, X4, X2, X6, X1, X3, X5, X7.
  const __m64 x01 = PairSums(dot(0), dot(4)), x23 = PairSums(dot(2), dot(5));
  const __m64 x45 = PairSums(dot(1), dot(6)), x67 = PairSums(dot(3), dot(7));
  const __m64 r = _mm_set1_pi32(1 << 19);
  auto out = [&](__m64 a, __m64 b) {
    return _mm_srai_pi16(_mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(a, r), 16), _mm_srai_pi32(_mm_add_pi32(b, r), 16)),
                         4);
  };
  StoreWords(row, out(x01, x23));
  StoreWords(row + 4, out(x45, x67));
}

inline void ForwardInPlace(int16_t* block) {
  for (int c = 0; c < 8; c += 4) {
    __m64 x[8];
    for (int k = 0; k < 8; ++k) x[k] = LoadWords(block + 8 * k + c);
    ForwardColumns(x);
    for (int k = 0; k < 8; ++k) StoreWords(block + 8 * k + c, x[k]);
  }
  for (int r = 0; r < 8; ++r) ForwardRow(block + 8 * r, kForwardRows[kDctSetOfRow[r]].k[0]);
}

// Weighting: mulhi(coef << 1, W) for every position but the DC, which is
// copied. With lowOnly only rows 0..3, columns 0..3 are weighted and the
// other positions are written 0.
inline void Weight(const int16_t* coef, int16_t* out, bool lowOnly) {
  const int16_t dc = coef[0];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; c += 4) {
      if (lowOnly && (r > 3 || c > 0)) {
        StoreWords(out + 8 * r + c, _mm_setzero_si64());
        continue;
      }
      __m64 w;
      std::memcpy(&w, kInverseDctWeights + 8 * r + c, 8);
      StoreWords(out + 8 * r + c, _mm_mulhi_pi16(_mm_slli_pi16(LoadWords(coef + 8 * r + c), 1), w));
    }
  out[0] = dc;
}

}  // namespace
