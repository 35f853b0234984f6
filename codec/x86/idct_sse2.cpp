// SSE2 forms of the 8x8 transforms: the same arithmetic as the MMX forms,
// a whole row per multiply-add group and all eight columns per column pass.
// The slot forms read and write their blocks with aligned 16-byte accesses
// (both blocks of slots 0 and 1, the output of slot 2, the block of slot 4).
#include <emmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"
#include "codec/x86/dct_constants.h"

namespace {

// The A forms fault on an address that is not a multiple of 16, the U forms take any address, so
// the pair a routine uses fixes what its callers must guarantee.
inline __m128i LoadA(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadU(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreA(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreU(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The row constants in 16-byte groups: [E1 E2], [P1 P2], [P3 P4].
struct alignas(16) SseInverseRow {
  // Each half of a group lines up with one half of the shuffled row in InverseRow, so a single
  // multiply-add serves two constant sets.
  int16_t even[8], odd01[8], odd23[8];
};
constexpr SseInverseRow MakeSseRow(const InverseRowTable& t) {
  SseInverseRow r{};
  for (int i = 0; i < 4; ++i) {
    r.even[i] = t.e1[i];
    r.even[4 + i] = t.e2[i];
    r.odd01[i] = t.p1[i];
    r.odd01[4 + i] = t.p2[i];
    r.odd23[i] = t.p3[i];
    r.odd23[4 + i] = t.p4[i];
  }
  return r;
}
// Built at compile time; the eight rows share these four sets through kDctSetOfRow.
constexpr SseInverseRow kSseRows[4] = {MakeSseRow(kInverseRows[0]), MakeSseRow(kInverseRows[1]),
                                       MakeSseRow(kInverseRows[2]), MakeSseRow(kInverseRows[3])};

// Even inputs give four sums aa, odd inputs four sums bb; outputs 0..3 are aa + bb and outputs
// 7..4 are aa - bb. The 32-bit additions wrap, and only the final pack saturates to 16 bits.
inline __m128i InverseRow(__m128i x, const SseInverseRow& k, int32_t rounder) {
  const __m128i t = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7
  // Gives x0 x4 x0 x4 x2 x6 x2 x6, while b gets x1 x5 x1 x5 x3 x7 x3 x7, matching the constant
  // groups pair by pair.
  const __m128i a = _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i b = _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i e = _mm_madd_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(k.even)));
  // With e = [e0 e1 e2 e3], eLo is [e0 e1 e1 e0] and eHi is [e2 e3 e3 e2].
  const __m128i eLo = _mm_shuffle_epi32(e, _MM_SHUFFLE(0, 1, 1, 0));
  const __m128i eHi = _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 3, 2));
  // Xor with -1 followed by subtracting -1 negates a lane, so the upper two lanes subtract: aa =
  // [e0+e2, e1+e3, e1-e3, e0-e2], plus the rounder in each.
  const __m128i sign = _mm_set_epi32(-1, -1, 0, 0);
  const __m128i aa =
      _mm_add_epi32(_mm_add_epi32(eLo, _mm_sub_epi32(_mm_xor_si128(eHi, sign), sign)), _mm_set1_epi32(rounder));
  const __m128i p12 = _mm_madd_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(k.odd01)));
  const __m128i p34 = _mm_madd_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(k.odd23)));
  const __m128i bb = _mm_add_epi32(_mm_unpacklo_epi64(p12, p34), _mm_unpackhi_epi64(p12, p34));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(aa, bb), 11);
  // The differences come out as outputs 7, 6, 5, 4 and are reversed before packing.
  const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(aa, bb), 11), _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_packs_epi32(lo, hi);
}

// Runs after the row pass and adds no rounding term of its own; the final shifts by 6 round down,
// so 63 gives 0 and -1 gives -1. The additions saturate, so regrouping them can change results at
// the extremes.
inline void InverseColumns(__m128i* y) {
  const __m128i t1 = _mm_set1_epi16(kDctT1), t2 = _mm_set1_epi16(kDctT2), s = _mm_set1_epi16(kDctS),
                u3 = _mm_set1_epi16(kDctU3);
  // mulhi keeps only the product's upper 16 bits; adding y[3] back makes the effective factor 1 +
  // u3/65536.
  const __m128i a = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(y[3], u3), y[3]), y[5]);
  const __m128i b = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(y[5], u3), y[3]), y[5]);
  const __m128i g = _mm_adds_epi16(_mm_mulhi_epi16(y[7], t1), y[1]);
  const __m128i h = _mm_subs_epi16(_mm_mulhi_epi16(y[1], t1), y[7]);
  const __m128i b0 = _mm_adds_epi16(g, b), b3 = _mm_subs_epi16(h, a);
  const __m128i tt = _mm_subs_epi16(g, b), uu = _mm_adds_epi16(h, a);
  const __m128i m = _mm_mulhi_epi16(_mm_adds_epi16(tt, uu), s), n = _mm_mulhi_epi16(_mm_subs_epi16(tt, uu), s);
  // Doubling after the multiply gives the factor 2 * s/65536; the bit already dropped by mulhi
  // stays lost, so b1 and b2 are even unless they saturate.
  const __m128i b1 = _mm_adds_epi16(m, m), b2 = _mm_adds_epi16(n, n);
  const __m128i e = _mm_subs_epi16(_mm_mulhi_epi16(y[2], t2), y[6]);
  const __m128i f = _mm_adds_epi16(_mm_mulhi_epi16(y[6], t2), y[2]);
  const __m128i sum = _mm_adds_epi16(y[0], y[4]), diff = _mm_subs_epi16(y[0], y[4]);
  const __m128i a0 = _mm_adds_epi16(sum, f), a3 = _mm_subs_epi16(sum, f);
  const __m128i a1 = _mm_adds_epi16(diff, e), a2 = _mm_subs_epi16(diff, e);
  y[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
  y[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
  y[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
  y[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
  y[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
  y[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
  y[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
  y[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
}

// rows: 8, or 4 for a block whose rows 4..7 are zero.
template <bool kAligned>
inline void InverseInPlace(int16_t* block, int rows) {
  __m128i y[8];
  for (int r = 0; r < 8; ++r) {
    // Skipped rows are not read, so whatever they hold has no effect, yet the final stores
    // overwrite them with column results.
    if (r < rows) {
      const __m128i x = kAligned ? LoadA(block + 8 * r) : LoadU(block + 8 * r);
      y[r] = InverseRow(x, kSseRows[kDctSetOfRow[r]], kDctRounders[r]);
    } else {
      y[r] = _mm_setzero_si128();
    }
  }
  InverseColumns(y);
  for (int r = 0; r < 8; ++r) kAligned ? StoreA(block + 8 * r, y[r]) : StoreU(block + 8 * r, y[r]);
}

// mulhi(coef << 1, W) with the DC copied; rows >= rowsWeighted written 0.
inline void Weight(const int16_t* coef, int16_t* out, int rowsWeighted) {
  // Read before any store, because out may be the same block as coef and row 0 is weighted with
  // its DC included.
  const int16_t dc = coef[0];
  for (int r = 0; r < 8; ++r) {
    if (r >= rowsWeighted) {
      StoreA(out + 8 * r, _mm_setzero_si128());
      continue;
    }
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInverseDctWeights + 8 * r));
    // The result is coef * W / 32768 rounded down: 100 with a weight of 16384 gives 200 * 16384 >>
    // 16 = 50. The shift wraps, so coefficients must stay within -16384..16383.
    StoreA(out + 8 * r, _mm_mulhi_epi16(_mm_slli_epi16(LoadA(coef + 8 * r), 1), w));
  }
  out[0] = dc;
}

// Forward transform: column pass on all eight columns, then the rows.
struct alignas(16) SseForwardRow {
  int16_t k[4][8];  // [X0 X1], [X2 X3], [X4 X5], [X6 X7]: four s-constants, four d-constants
};
constexpr SseForwardRow MakeSseForward(const ForwardRowTable& t) {
  // t.k order: X0, X4, X2, X6 (s), X1, X3, X5, X7 (d).
  SseForwardRow r{};
  // The source stores X4 before X2, hence the swapped middle indices; group 2, for example, joins
  // t.k[1] (X4) with t.k[6] (X5).
  const int sIndex[4] = {0, 2, 1, 3};  // X0, X2, X4, X6 in t.k
  const int dIndex[4] = {4, 5, 6, 7};  // X1, X3, X5, X7
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 4; ++i) {
      r.k[g][i] = t.k[sIndex[g]][i];
      r.k[g][4 + i] = t.k[dIndex[g]][i];
    }
  return r;
}
constexpr SseForwardRow kSseForward[4] = {MakeSseForward(kForwardRows[0]), MakeSseForward(kForwardRows[1]),
                                          MakeSseForward(kForwardRows[2]), MakeSseForward(kForwardRows[3])};

// All inputs are consumed into sums p and differences q before any x is overwritten, so the pass
// can work in place.
inline void ForwardColumns(__m128i* x) {
  const __m128i t1 = _mm_set1_epi16(kDctT1), t2 = _mm_set1_epi16(kDctT2), s = _mm_set1_epi16(kDctS),
                u3 = _mm_set1_epi16(kDctU3), one = _mm_set1_epi16(1);
  // The left shifts wrap: a sum must lie within -4096..4095 to survive the shift by 3, and a
  // difference shifted by 4 within -2048..2047.
  const __m128i p0 = _mm_slli_epi16(_mm_adds_epi16(x[0], x[7]), 3), p1 = _mm_slli_epi16(_mm_adds_epi16(x[1], x[6]), 3);
  const __m128i p2 = _mm_slli_epi16(_mm_adds_epi16(x[2], x[5]), 3), p3 = _mm_slli_epi16(_mm_adds_epi16(x[3], x[4]), 3);
  // q1 and q2 get one bit more than q0 and q3, since they are multiplied by s/65536 and so end up
  // with the factor 2 * s/65536 on the common scale.
  const __m128i q0 = _mm_slli_epi16(_mm_subs_epi16(x[0], x[7]), 3), q1 = _mm_slli_epi16(_mm_subs_epi16(x[1], x[6]), 4);
  const __m128i q2 = _mm_slli_epi16(_mm_subs_epi16(x[2], x[5]), 4), q3 = _mm_slli_epi16(_mm_subs_epi16(x[3], x[4]), 3);
  const __m128i e0 = _mm_adds_epi16(p0, p3), e1 = _mm_adds_epi16(p1, p2);
  const __m128i e2 = _mm_subs_epi16(p1, p2), e3 = _mm_subs_epi16(p0, p3);
  // Forcing the lowest bit on turns 6 into 7 and leaves 7 alone, an upward nudge against mulhi's
  // rounding down. The MMX pass does it for the same values, so dropping one makes the two forms
  // differ.
  const __m128i r1 = _mm_or_si128(_mm_mulhi_epi16(_mm_adds_epi16(q1, q2), s), one);
  const __m128i r2 = _mm_mulhi_epi16(_mm_subs_epi16(q1, q2), s);
  const __m128i s1 = _mm_adds_epi16(q3, r2), s2 = _mm_subs_epi16(q3, r2);
  const __m128i u1 = _mm_adds_epi16(q0, r1), u2 = _mm_subs_epi16(q0, r1);
  x[0] = _mm_adds_epi16(e0, e1);
  x[4] = _mm_subs_epi16(e0, e1);
  x[2] = _mm_or_si128(_mm_adds_epi16(_mm_mulhi_epi16(e2, t2), e3), one);
  x[6] = _mm_or_si128(_mm_subs_epi16(_mm_mulhi_epi16(e3, t2), e2), one);
  x[1] = _mm_or_si128(_mm_adds_epi16(_mm_mulhi_epi16(s1, t1), u1), one);
  x[7] = _mm_subs_epi16(_mm_mulhi_epi16(u1, t1), s1);
  x[3] = _mm_subs_epi16(u2, _mm_adds_epi16(_mm_mulhi_epi16(s2, u3), s2));
  x[5] = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(u2, u3), u2), s2);
}

// One forward row: [s0..s3, d0..d3] against the four constant groups.
inline __m128i ForwardRow(__m128i x, const int16_t* k) {
  const __m128i reversed = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i high = _mm_unpackhi_epi64(reversed, reversed);  // x7 x6 x5 x4
  const __m128i sums = _mm_adds_epi16(x, high), diffs = _mm_subs_epi16(x, high);
  // Only the low halves of sums and diffs are meaningful; this drops the upper ones.
  const __m128i sd = _mm_unpacklo_epi64(sums, diffs);  // s0..s3 d0..d3
  __m128i pair[4];
  for (int g = 0; g < 4; ++g) {
    const __m128i m = _mm_madd_epi16(sd, _mm_load_si128(reinterpret_cast<const __m128i*>(k + 8 * g)));
    // Lanes 0 and 2 now hold the full dot products with s and d; the shuffle brings them together
    // as the even and odd output of group g.
    pair[g] = _mm_shuffle_epi32(_mm_add_epi32(m, _mm_srli_si128(m, 4)), _MM_SHUFFLE(2, 0, 2, 0));
  }
  // Half of 1 << 20, the total of the shifts by 16 and 4. A dot product of 1.5 * 2^20 becomes 32
  // after the first shift and 2 after the second. Saturation falls between them, so outputs lie
  // within -2048..2047.
  const __m128i r = _mm_set1_epi32(1 << 19);
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(pair[0], pair[1]), r), 16);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(pair[2], pair[3]), r), 16);
  return _mm_srai_epi16(_mm_packs_epi32(lo, hi), 4);
}

}  // namespace

void InverseDct8x8Sse2(int16_t* block) { InverseInPlace<true>(block, 8); }
void InverseDct8x8Sse2Copy(int16_t* block) { InverseInPlace<true>(block, 8); }
void InverseDct8x8FourRowsSse2(int16_t* block) { InverseInPlace<true>(block, 4); }
void InverseDct8x8FourRowsSse2Copy(int16_t* block) { InverseInPlace<true>(block, 4); }

void WeightCoefficientsSse2(const int16_t* coef, int16_t* out) { Weight(coef, out, 8); }
void WeightLowFrequencySse2(const int16_t* coef, int16_t* out) { Weight(coef, out, 4); }

void WeightedInverseDctSse2(const int16_t* coef, int16_t* out) {
  Weight(coef, out, 8);
  InverseInPlace<true>(out, 8);
}
// The two fours belong together: Weight clears rows 4..7 and the inverse then treats them as zero.
void WeightedInverseDctLowSse2(const int16_t* coef, int16_t* out) {
  Weight(coef, out, 4);
  InverseInPlace<true>(out, 4);
}
// The input block may have any alignment, the output is aligned.
void InverseDctSse2(const int16_t* coef, int16_t* out) {
  __m128i y[8];
  // All rows are read before the first store, so out may be coef itself and no block copy is
  // needed.
  for (int r = 0; r < 8; ++r) y[r] = InverseRow(LoadU(coef + 8 * r), kSseRows[kDctSetOfRow[r]], kDctRounders[r]);
  InverseColumns(y);
  for (int r = 0; r < 8; ++r) StoreA(out + 8 * r, y[r]);
}

void StoreClampedBlockSse2(const int16_t* block, uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; r += 2) {
    // Two rows share one vector, clamped to 0..255: -5 becomes 0 and 300 becomes 255. The block
    // must be 16-byte aligned; dst and pitch need no alignment.
    const __m128i v = _mm_packus_epi16(LoadA(block + 8 * r), LoadA(block + 8 * r + 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * pitch), _mm_srli_si128(v, 8));
  }
}

// Any alignment of both blocks.
void ForwardDctSse2(const int16_t* in, int16_t* out) {
  __m128i x[8];
  for (int k = 0; k < 8; ++k) x[k] = LoadU(in + 8 * k);
  ForwardColumns(x);
  // The column pass has finished for the whole block in x, so each row can go straight to out,
  // even when out is in.
  for (int k = 0; k < 8; ++k) StoreU(out + 8 * k, ForwardRow(x[k], kSseForward[kDctSetOfRow[k]].k[0]));
}

// The row number wraps modulo 8, so 9 selects row 1. The 32 values are in the SSE2 group order and
// suit ForwardDctRowSse2, not the MMXEXT row routine, which expects another order.
const int16_t* ForwardDctRowConstantsSse2(int row) { return kSseForward[kDctSetOfRow[row & 7]].k[0]; }

// Performs the row pass alone, so the row must already hold column-pass results if a full
// transform is wanted.
void ForwardDctRowSse2(int16_t* row, const int16_t* constants) {
  // The constants may lie anywhere: copied to an aligned block first.
  alignas(16) int16_t k[32];
  std::memcpy(k, constants, sizeof k);
  StoreU(row, ForwardRow(LoadU(row), k));
}
