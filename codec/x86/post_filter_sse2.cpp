// The block-fill post filter's line kernels with one 16-bit lane per line:
// the eight lines of a call are smoothed at once. Installed at the SSSE3
// level (a level beyond those the system names, so the forms it names for
// the lower levels stay as they are). The same bytes as SmoothFlatLine.
#include <emmintrin.h>

#include "codec/post_filter.h"
#include "codec/x86/codec_forms.h"
#define QV_LANES_SSE2
#include "codec/x86/lanes.h"

namespace {

constexpr int kFirst = 0, kLast = 2;

// x where the mask is clear, -x where it is set.
inline Lanes NegateWhere(Lanes mask, Lanes x) { return Sub(Xor(x, mask), mask); }
// (c x w) >> 8 for c within 0..255.
inline Lanes Weight(Lanes c, int w) { return Sra<8>(MulLo(c, Splat(w))); }

// s[k]: sample k of each of the eight lines (one lane per line); P and N the
// samples before and after each line (the synthetic one of a first or last
// kernel is made here). The lines come back smoothed; false when no line
// changes (a flat area among neighbours of its own value mostly), and s is
// then left as it was.
[[gnu::always_inline]] inline bool SmoothLanes(Lanes s[8], Lanes P, Lanes N, int cap, int flag, int kind) {
  Lanes sum = s[0];
  for (int k = 1; k < 8; ++k) sum = Add(sum, s[k]);
  const Lanes g = Sra<3>(Add(sum, Splat(4)));
  if (kind == kFirst || kind == kLast) {
    // The running value m of each line takes the previous line's.
    alignas(16) int16_t sums[8], ms[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum.v);
    int previous = 0;
    for (int l = 0; l < 8; ++l) previous = ms[l] = int16_t((sums[l] + 4 + previous) >> 3);
    const Lanes twiceM = Sll<1>(Lanes{_mm_load_si128(reinterpret_cast<const __m128i*>(ms))});
    if (kind == kFirst) P = Sub(twiceM, N);
    else N = Sub(twiceM, P);
  }
  const Lanes Np = flag ? Sra<1>(Add(N, g)) : N;
  Lanes keep = Or(CmpEq(g, P), CmpEq(g, Np));
  if (_mm_movemask_epi8(keep.v) == 0xFFFF) return false;
  Lanes mx = s[0], mn = s[0];
  for (int k = 1; k < 8; ++k) {
    mx = Max(mx, s[k]);
    mn = Min(mn, s[k]);
  }
  Lanes c = Min(Splat(cap), Min(Sub(Splat(255), mx), mn));
  c = Min(c, Min(Abs(Sub(P, g)), Abs(Sub(Np, g))));
  keep = Or(keep, CmpGt(Splat(2), c));
  if (_mm_movemask_epi8(keep.v) == 0xFFFF) return false;
  const Lanes below = CmpGt(P, g);    // g < P: the ramp rises towards P
  const Lanes belowN = CmpGt(Np, g);  // g < N'
  // The same side of both neighbours: A, B, -B, -A, -A, -B, B, A (symmetric);
  // between them: W1, W2, W3, W4, -W4, -W3, -W2, -W1 (antisymmetric).
  const Lanes ones = CmpEq(Zero(), Zero());
  const Lanes symmetric = CmpEq(below, belowN);
  const Lanes A = Weight(c, 207), B = Weight(c, 79), W1 = Weight(c, 243), W3 = Weight(c, 150);
  const Lanes h[4] = {Select(symmetric, A, W1), Select(symmetric, B, A), Select(symmetric, Sub(Zero(), B), W3),
                      Select(symmetric, Sub(Zero(), A), B)};
  // Rising towards P or falling: the signs of every weight; the back half
  // of an antisymmetric ramp takes the other sign.
  const Lanes falling = AndNot(below, ones);
  const Lanes fallingBack = Xor(falling, AndNot(symmetric, ones));
  for (int k = 0; k < 4; ++k) {
    s[k] = Add(s[k], AndNot(keep, NegateWhere(falling, h[k])));
    s[7 - k] = Add(s[7 - k], AndNot(keep, NegateWhere(fallingBack, h[k])));
  }
  return true;
}

// The sample at offset `at` of each of the eight rows, one lane per row.
Lanes GatherRows(const uint8_t* p, int pitch, int at) {
  __m128i v = _mm_setzero_si128();
  v = _mm_insert_epi16(v, p[at], 0);
  v = _mm_insert_epi16(v, p[pitch + at], 1);
  v = _mm_insert_epi16(v, p[2 * pitch + at], 2);
  v = _mm_insert_epi16(v, p[3 * pitch + at], 3);
  v = _mm_insert_epi16(v, p[4 * pitch + at], 4);
  v = _mm_insert_epi16(v, p[5 * pitch + at], 5);
  v = _mm_insert_epi16(v, p[6 * pitch + at], 6);
  v = _mm_insert_epi16(v, p[7 * pitch + at], 7);
  return {v};
}

}  // namespace

void SmoothFlatColumnsSse2(uint8_t* p, int pitch, int cap, int flag, int kind) {
  // Line l is column l: row k holds sample k of every line.
  Lanes s[8];
  for (int k = 0; k < 8; ++k) s[k] = LoadBytes(p + ptrdiff_t(k) * pitch);
  const Lanes P = kind == kFirst ? Zero() : LoadBytes(p - pitch);
  const Lanes N = kind == kLast ? Zero() : LoadBytes(p + ptrdiff_t(8) * pitch);
  if (!SmoothLanes(s, P, N, cap, flag, kind)) return;
  for (int k = 0; k < 8; ++k) StoreBytes(p + ptrdiff_t(k) * pitch, s[k]);
}

void SmoothFlatRowsSse2(uint8_t* p, int pitch, int cap, int flag, int kind) {
  // Line l is row l: the transposed rows hold sample k of every line.
  __m128i r[8];
  for (int l = 0; l < 8; ++l) r[l] = LoadRow8(p + ptrdiff_t(l) * pitch);
  const Lanes P = kind == kFirst ? Zero() : GatherRows(p, pitch, -1);
  const Lanes N = kind == kLast ? Zero() : GatherRows(p, pitch, 8);
  if (kind != kFirst && kind != kLast) {
    // Before the transposes: a line whose mean equals its neighbour before
    // (or, with the flag, after) is kept as it is; when every line is, the
    // call changes nothing. The row sums in lane order: rows l and l + 4
    // share a sum of absolute differences, shifted to lanes l and l + 4.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = _mm_sad_epu8(_mm_unpacklo_epi64(r[0], r[4]), zero);
    sums = _mm_or_si128(sums, _mm_slli_si128(_mm_sad_epu8(_mm_unpacklo_epi64(r[1], r[5]), zero), 2));
    sums = _mm_or_si128(sums, _mm_slli_si128(_mm_sad_epu8(_mm_unpacklo_epi64(r[2], r[6]), zero), 4));
    sums = _mm_or_si128(sums, _mm_slli_si128(_mm_sad_epu8(_mm_unpacklo_epi64(r[3], r[7]), zero), 6));
    const Lanes g = Sra<3>(Add(Lanes{sums}, Splat(4)));
    const Lanes Np = flag ? Sra<1>(Add(N, g)) : N;
    if (_mm_movemask_epi8(Or(CmpEq(g, P), CmpEq(g, Np)).v) == 0xFFFF) return;
  }
  Transpose8x8Bytes(r, r);
  Lanes s[8];
  for (int k = 0; k < 8; ++k) s[k] = Widen(r[k]);
  if (!SmoothLanes(s, P, N, cap, flag, kind)) return;
  for (int k = 0; k < 8; ++k) r[k] = Narrow(s[k]);
  Transpose8x8Bytes(r, r);
  for (int l = 0; l < 8; ++l) StoreRow8(p + ptrdiff_t(l) * pitch, r[l]);
}

namespace {

// The blend along one edge: line 0 is the first line of the area, lines
// -1, -2, ... those of the area before it (lines[4 + k] holds line k).
inline void BlendLines(__m128i* lines, int other, int here, int always) {
  auto pair = [lines](int a, int b) { lines[4 + a] = lines[4 + b] = _mm_avg_epu8(lines[4 + a], lines[4 + b]); };
  if (always || other || here) pair(0, -1);
  for (int k = 1; k <= 3; ++k) {
    if (here) pair(k - 1, k);
    if (other) pair(-k, -k - 1);
  }
}

}  // namespace

void BlendFlatRowsSse2(uint8_t* p, int pitch, int above, int here, int always) {
  __m128i lines[8];
  for (int k = -4; k < 4; ++k) lines[4 + k] = LoadRow8(p + ptrdiff_t(k) * pitch);
  BlendLines(lines, above, here, always);
  for (int k = -4; k < 4; ++k) StoreRow8(p + ptrdiff_t(k) * pitch, lines[4 + k]);
}

void BlendFlatColumnsSse2(uint8_t* p, int pitch, int left, int here, int always) {
  // Columns -4..3 of the eight rows, transposed: lines[4 + k] is column k.
  __m128i lines[8];
  for (int r = 0; r < 8; ++r) lines[r] = LoadRow8(p + ptrdiff_t(r) * pitch - 4);
  Transpose8x8Bytes(lines, lines);
  BlendLines(lines, left, here, always);
  Transpose8x8Bytes(lines, lines);
  for (int r = 0; r < 8; ++r) StoreRow8(p + ptrdiff_t(r) * pitch - 4, lines[r]);
}
