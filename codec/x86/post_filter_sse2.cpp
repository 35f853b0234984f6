// The block-fill post filter's line kernels with one 16-bit lane per line:
// the eight lines of a call are smoothed at once. Installed at the SSSE3
// level (a level beyond those the system names, so the forms it names for
// the lower levels stay as they are). The same bytes as SmoothFlatLine.
#include <emmintrin.h>

#include "codec/post_filter.h"
#include "codec/x86/codec_forms.h"

namespace {

constexpr int kFirst = 0, kLast = 2;

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// x where the mask is clear, -x where it is set.
inline __m128i NegateWhere(__m128i mask, __m128i x) { return _mm_sub_epi16(_mm_xor_si128(x, mask), mask); }
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
// (c x w) >> 8 for c within 0..255.
inline __m128i Weight(__m128i c, int w) { return _mm_srli_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(int16_t(w))), 8); }
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// s[k]: sample k of each of the eight lines (one lane per line); P and N the
// samples before and after each line (the synthetic one of a first or last
// kernel is made here). The lines come back smoothed.
void SmoothLanes(__m128i s[8], __m128i P, __m128i N, int cap, int flag, int kind) {
  __m128i sum = s[0], mx = s[0], mn = s[0];
  for (int k = 1; k < 8; ++k) {
    sum = _mm_add_epi16(sum, s[k]);
    mx = _mm_max_epi16(mx, s[k]);
    mn = _mm_min_epi16(mn, s[k]);
  }
  const __m128i g = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3);
  if (kind == kFirst || kind == kLast) {
    // The running value m of each line takes the previous line's.
    alignas(16) int16_t sums[8], ms[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
    int previous = 0;
    for (int l = 0; l < 8; ++l) previous = ms[l] = int16_t((sums[l] + 4 + previous) >> 3);
    const __m128i twiceM = _mm_slli_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(ms)), 1);
    if (kind == kFirst) P = _mm_sub_epi16(twiceM, N);
    else N = _mm_sub_epi16(twiceM, P);
  }
  const __m128i Np = flag ? _mm_srai_epi16(_mm_add_epi16(N, g), 1) : N;
  __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(g, P), _mm_cmpeq_epi16(g, Np));
  __m128i c = _mm_min_epi16(_mm_set1_epi16(int16_t(cap)), _mm_min_epi16(_mm_sub_epi16(_mm_set1_epi16(255), mx), mn));
  c = _mm_min_epi16(c, _mm_min_epi16(AbsDiff(P, g), AbsDiff(Np, g)));
  keep = _mm_or_si128(keep, _mm_cmpgt_epi16(_mm_set1_epi16(2), c));
  const __m128i below = _mm_cmpgt_epi16(P, g);    // g < P: the ramp rises towards P
  const __m128i belowN = _mm_cmpgt_epi16(Np, g);  // g < N'
  // The same side of both neighbours: A, B, -B, -A, -A, -B, B, A (symmetric);
  // between them: W1, W2, W3, W4, -W4, -W3, -W2, -W1 (antisymmetric).
  const __m128i symmetric = _mm_cmpeq_epi16(below, belowN);
  const __m128i A = Weight(c, 207), B = Weight(c, 79), W1 = Weight(c, 243), W3 = Weight(c, 150);
  const __m128i zero = _mm_setzero_si128();
  __m128i h[4] = {Select(symmetric, A, W1), Select(symmetric, B, A), Select(symmetric, _mm_sub_epi16(zero, B), W3),
                  Select(symmetric, _mm_sub_epi16(zero, A), B)};
  // Rising towards P or falling: the signs of every weight.
  const __m128i falling = _mm_andnot_si128(below, _mm_cmpeq_epi16(zero, zero));
  for (int k = 0; k < 4; ++k) {
    const __m128i front = _mm_andnot_si128(keep, NegateWhere(falling, h[k]));
    const __m128i back = _mm_andnot_si128(keep, NegateWhere(_mm_xor_si128(falling, _mm_andnot_si128(symmetric,
                                                                                                 _mm_cmpeq_epi16(zero, zero))),
                                                          h[k]));
    s[k] = _mm_add_epi16(s[k], front);
    s[7 - k] = _mm_add_epi16(s[7 - k], back);
  }
}

inline __m128i LoadRow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void StoreRow(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Transposes eight rows of eight bytes (in the low halves of r) in place.
void Transpose8x8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  r[0] = c0;
  r[1] = _mm_srli_si128(c0, 8);
  r[2] = c1;
  r[3] = _mm_srli_si128(c1, 8);
  r[4] = c2;
  r[5] = _mm_srli_si128(c2, 8);
  r[6] = c3;
  r[7] = _mm_srli_si128(c3, 8);
}

// The sample at offset `at` of each of the eight rows, one lane per row.
__m128i GatherRows(const uint8_t* p, int pitch, int at) {
  __m128i v = _mm_setzero_si128();
  v = _mm_insert_epi16(v, p[at], 0);
  v = _mm_insert_epi16(v, p[pitch + at], 1);
  v = _mm_insert_epi16(v, p[2 * pitch + at], 2);
  v = _mm_insert_epi16(v, p[3 * pitch + at], 3);
  v = _mm_insert_epi16(v, p[4 * pitch + at], 4);
  v = _mm_insert_epi16(v, p[5 * pitch + at], 5);
  v = _mm_insert_epi16(v, p[6 * pitch + at], 6);
  v = _mm_insert_epi16(v, p[7 * pitch + at], 7);
  return v;
}

}  // namespace

void SmoothFlatColumnsSse2(uint8_t* p, int pitch, int cap, int flag, int kind) {
  // Line l is column l: row k holds sample k of every line.
  __m128i s[8];
  for (int k = 0; k < 8; ++k) s[k] = Widen(LoadRow(p + ptrdiff_t(k) * pitch));
  const __m128i P = kind == kFirst ? _mm_setzero_si128() : Widen(LoadRow(p - pitch));
  const __m128i N = kind == kLast ? _mm_setzero_si128() : Widen(LoadRow(p + ptrdiff_t(8) * pitch));
  SmoothLanes(s, P, N, cap, flag, kind);
  for (int k = 0; k < 8; ++k) StoreRow(p + ptrdiff_t(k) * pitch, _mm_packus_epi16(s[k], s[k]));
}

void SmoothFlatRowsSse2(uint8_t* p, int pitch, int cap, int flag, int kind) {
  // Line l is row l: the transposed rows hold sample k of every line.
  __m128i r[8];
  for (int l = 0; l < 8; ++l) r[l] = LoadRow(p + ptrdiff_t(l) * pitch);
  Transpose8x8(r);
  __m128i s[8];
  for (int k = 0; k < 8; ++k) s[k] = Widen(r[k]);
  const __m128i P = kind == kFirst ? _mm_setzero_si128() : GatherRows(p, pitch, -1);
  const __m128i N = kind == kLast ? _mm_setzero_si128() : GatherRows(p, pitch, 8);
  SmoothLanes(s, P, N, cap, flag, kind);
  for (int k = 0; k < 8; ++k) r[k] = _mm_packus_epi16(s[k], s[k]);
  Transpose8x8(r);
  for (int l = 0; l < 8; ++l) StoreRow(p + ptrdiff_t(l) * pitch, r[l]);
}
