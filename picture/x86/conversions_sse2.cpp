// SSE2 conversion forms: row kernels of 16 to 32 pixels a step under the
// picture-level functions of the plain kernels (conversion_rows.h). Packed
// output rows are written with non-temporal stores where they start on a
// 16-byte boundary; the forms that stream end with a store fence.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/log.h"
#include "picture/conversion_rows.h"
#include "picture/test_hooks.h"
#include "picture/x86/picture_forms.h"
#include "picture/x86/simd_memory.h"

using namespace sse2_memory;

namespace {

inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Streams when the destination is aligned, else an ordinary store.
inline void Put(uint8_t* p, __m128i v, bool aligned) {
  if (aligned)
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  else
    StoreU(p, v);
}
inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
inline __m128i Widen(__m128i b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }
inline __m128i EvenBytes(__m128i a, __m128i b) {
  const __m128i m = _mm_set1_epi16(0xFF);
  return _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m));
}
inline __m128i OddBytes(__m128i a, __m128i b) {
  return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// ---------------------------------------------------------------------------
// Planar to packed YUV: 16 pairs a step.

template <bool kYUY2>
void PackRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  const bool aligned = Aligned16(d);
  int j = 0;
  for (; j + 16 <= pairs; j += 16) {
    const __m128i y0 = LoadU(y + 2 * j), y1 = LoadU(y + 2 * j + 16);
    const __m128i uu = LoadU(u + j), vv = LoadU(v + j);
    const __m128i c0 = _mm_unpacklo_epi8(uu, vv), c1 = _mm_unpackhi_epi8(uu, vv);
    uint8_t* q = d + 4 * j;
    if (kYUY2) {
      Put(q, _mm_unpacklo_epi8(y0, c0), aligned);
      Put(q + 16, _mm_unpackhi_epi8(y0, c0), aligned);
      Put(q + 32, _mm_unpacklo_epi8(y1, c1), aligned);
      Put(q + 48, _mm_unpackhi_epi8(y1, c1), aligned);
    } else {
      Put(q, _mm_unpacklo_epi8(c0, y0), aligned);
      Put(q + 16, _mm_unpackhi_epi8(c0, y0), aligned);
      Put(q + 32, _mm_unpacklo_epi8(c1, y1), aligned);
      Put(q + 48, _mm_unpackhi_epi8(c1, y1), aligned);
    }
  }
  if (j < pairs) (kYUY2 ? PackYUY2Row : PackUYVYRow)(y + 2 * j, u + j, v + j, d + 4 * j, pairs - j);
}

// ---------------------------------------------------------------------------
// 4:2:0 to YUY2 with interpolated chroma: 8 groups (16 pairs) a step.

int InterpGroupsSse2(const uint8_t* ys, const uint8_t* uc, const uint8_t* vc, uint8_t* d, int first, int end,
                     int chromaEnd) {
  int m = first;
  const bool aligned = Aligned16(d + 8 * m);
  const __m128i z = _mm_setzero_si128();
  for (; m + 8 <= end && 2 * m + 16 <= chromaEnd; m += 8) {
    const __m128i cu = EvenBytes(LoadU(uc + 2 * m), z), cv = EvenBytes(LoadU(vc + 2 * m), z);
    __m128i pu, pv;
    if (m == 0) {
      // The row's first two pairs both take s0: group 0 as if s[-1] = s0.
      const __m128i first0 = _mm_set_epi32(0, 0, 0, 0xFF);
      pu = _mm_or_si128(_mm_slli_si128(cu, 1), _mm_and_si128(cu, first0));
      pv = _mm_or_si128(_mm_slli_si128(cv, 1), _mm_and_si128(cv, first0));
    } else {
      pu = EvenBytes(LoadU(uc + 2 * m - 2), z);
      pv = EvenBytes(LoadU(vc + 2 * m - 2), z);
    }
    const __m128i us = _mm_unpacklo_epi8(_mm_avg_epu8(pu, cu), cu);
    const __m128i vs = _mm_unpacklo_epi8(_mm_avg_epu8(pv, cv), cv);
    const __m128i c0 = _mm_unpacklo_epi8(us, vs), c1 = _mm_unpackhi_epi8(us, vs);
    const __m128i y0 = LoadU(ys + 4 * m), y1 = LoadU(ys + 4 * m + 16);
    uint8_t* q = d + 8 * m;
    Put(q, _mm_unpacklo_epi8(y0, c0), aligned);
    Put(q + 16, _mm_unpackhi_epi8(y0, c0), aligned);
    Put(q + 32, _mm_unpacklo_epi8(y1, c1), aligned);
    Put(q + 48, _mm_unpackhi_epi8(y1, c1), aligned);
  }
  return m;
}

// ---------------------------------------------------------------------------
// YUV to RGB.

// Two 64-bit lanes of two pixels [c0 c1 c2 x] each, compacted to 6 bytes a
// lane (bytes 6 and 7 of each lane are zero).
inline __m128i Compact6Lanes(__m128i px) {
  const __m128i low = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i high = _mm_set_epi32(0x0000FFFF, int32_t(0xFF000000u), 0x0000FFFF, int32_t(0xFF000000u));
  return _mm_or_si128(_mm_and_si128(px, low), _mm_and_si128(_mm_srli_epi64(px, 8), high));
}
// 16 pixels of three channels (in output order) to 48 bytes as eight
// overlapping 8-byte stores, 6 bytes apart: the last store writes two bytes
// past the 48, so the caller keeps at least one more pixel in the row.
inline void Store48Overlapping(uint8_t* d, __m128i c0, __m128i c1, __m128i c2) {
  const __m128i z = _mm_setzero_si128();
  const __m128i a = _mm_unpacklo_epi8(c0, c1), b = _mm_unpackhi_epi8(c0, c1);
  const __m128i c = _mm_unpacklo_epi8(c2, z), e = _mm_unpackhi_epi8(c2, z);
  const __m128i q[4] = {Compact6Lanes(_mm_unpacklo_epi16(a, c)), Compact6Lanes(_mm_unpackhi_epi16(a, c)),
                        Compact6Lanes(_mm_unpacklo_epi16(b, e)), Compact6Lanes(_mm_unpackhi_epi16(b, e))};
  for (int k = 0; k < 4; ++k) {
    Store8(d + 12 * k, q[k]);
    Store8(d + 12 * k + 6, _mm_srli_si128(q[k], 8));
  }
}
// 16 pixels as 0 R G B (streamed when the row is aligned).
inline void Store64Xrgb(uint8_t* d, __m128i r, __m128i g, __m128i b, bool aligned) {
  const __m128i z = _mm_setzero_si128();
  const __m128i zr0 = _mm_unpacklo_epi8(z, r), zr1 = _mm_unpackhi_epi8(z, r);
  const __m128i gb0 = _mm_unpacklo_epi8(g, b), gb1 = _mm_unpackhi_epi8(g, b);
  Put(d, _mm_unpacklo_epi16(zr0, gb0), aligned);
  Put(d + 16, _mm_unpackhi_epi16(zr0, gb0), aligned);
  Put(d + 32, _mm_unpacklo_epi16(zr1, gb1), aligned);
  Put(d + 48, _mm_unpackhi_epi16(zr1, gb1), aligned);
}

// The shift-and-add matrix on 16 pixels (8 pairs): R, G, B bytes. On five
// fractional bits every shift but one is exact: with y = Y - 16, d = U - 128,
// e = V - 128, the luma term is 37y, the chroma terms 51e, 26e + 12d +
// (d >> 1) and 64d + (d >> 1) (the one truncating shift, of 32d by 6), and
// R, G, B the sums shifted right by 5.
inline void ShiftAdd16(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i k128 = _mm_set1_epi16(128), k16 = _mm_set1_epi16(16), z = _mm_setzero_si128();
  const __m128i d = _mm_sub_epi16(Widen(Load8(u)), k128), e = _mm_sub_epi16(Widen(Load8(v)), k128);
  const __m128i halfD = _mm_srai_epi16(d, 1);
  const __m128i rv = _mm_mullo_epi16(e, _mm_set1_epi16(51));
  const __m128i gc = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(26)),
                                                 _mm_mullo_epi16(d, _mm_set1_epi16(12))),
                                   halfD);
  const __m128i bu = _mm_add_epi16(_mm_slli_epi16(d, 6), halfD);
  const __m128i yy = LoadU(y);
  const __m128i k37 = _mm_set1_epi16(37);
  __m128i out[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m128i yc = _mm_mullo_epi16(_mm_sub_epi16(h ? _mm_unpackhi_epi8(yy, z) : Widen(yy), k16), k37);
    const __m128i rr = h ? _mm_unpackhi_epi16(rv, rv) : _mm_unpacklo_epi16(rv, rv);
    const __m128i gg = h ? _mm_unpackhi_epi16(gc, gc) : _mm_unpacklo_epi16(gc, gc);
    const __m128i bb = h ? _mm_unpackhi_epi16(bu, bu) : _mm_unpacklo_epi16(bu, bu);
    out[0][h] = _mm_srai_epi16(_mm_add_epi16(yc, rr), 5);
    out[1][h] = _mm_srai_epi16(_mm_sub_epi16(yc, gg), 5);
    out[2][h] = _mm_srai_epi16(_mm_add_epi16(yc, bb), 5);
  }
  *r = _mm_packus_epi16(out[0][0], out[0][1]);
  *g = _mm_packus_epi16(out[1][0], out[1][1]);
  *b = _mm_packus_epi16(out[2][0], out[2][1]);
}

template <int kOrder>  // 0 RGB24, 1 BGR24, 2 XRGB
void ShiftAddRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  constexpr int bpp = kOrder == 2 ? 4 : 3;
  // The 3-byte forms store 2 bytes past each group: one pair more must follow.
  const int margin = bpp == 3 ? 1 : 0;
  const bool aligned = Aligned16(d);
  int j = 0;
  for (; j + 8 + margin <= pairs; j += 8) {
    __m128i r, g, b;
    ShiftAdd16(y + 2 * j, u + j, v + j, &r, &g, &b);
    uint8_t* q = d + 2 * j * bpp;
    if (kOrder == 0) Store48Overlapping(q, r, g, b);
    if (kOrder == 1) Store48Overlapping(q, b, g, r);
    if (kOrder == 2) Store64Xrgb(q, r, g, b, aligned);
  }
  if (j < pairs) ShiftAddRgbRow<5, kOrder>(y + 2 * j, u + j, v + j, d + 2 * j * bpp, pairs - j);
}

// The exact matrix on 16 pixels in 16-bit lanes: with y = Y - 16, d = U - 128,
// e = V - 128 the products split into a whole part and a remainder that
// fits 16 bits, floor((297y + 408e) / 256) = y + e + ((41y + 152e) >> 8),
// floor((297y - 208e - 100d) / 256) = y - e + ((41y + 48e - 100d) >> 8),
// floor((297y + 516d) / 256) = y + 2d + ((41y + 4d) >> 8).
inline void Exact16(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i k128 = _mm_set1_epi16(128), k16 = _mm_set1_epi16(16), z = _mm_setzero_si128();
  const __m128i d = _mm_sub_epi16(Widen(Load8(u)), k128), e = _mm_sub_epi16(Widen(Load8(v)), k128);
  const __m128i fr = _mm_mullo_epi16(e, _mm_set1_epi16(152));
  const __m128i fg = _mm_sub_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(48)), _mm_mullo_epi16(d, _mm_set1_epi16(100)));
  const __m128i fb = _mm_slli_epi16(d, 2);
  const __m128i wr = e, wg = _mm_sub_epi16(z, e), wb = _mm_add_epi16(d, d);
  const __m128i yy = LoadU(y);
  const __m128i k41 = _mm_set1_epi16(41);
  __m128i out[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m128i yi = _mm_sub_epi16(h ? _mm_unpackhi_epi8(yy, z) : Widen(yy), k16);
    const __m128i y41 = _mm_mullo_epi16(yi, k41);
    auto dup = [h](__m128i x) { return h ? _mm_unpackhi_epi16(x, x) : _mm_unpacklo_epi16(x, x); };
    out[0][h] = _mm_add_epi16(_mm_add_epi16(yi, dup(wr)), _mm_srai_epi16(_mm_add_epi16(y41, dup(fr)), 8));
    out[1][h] = _mm_add_epi16(_mm_add_epi16(yi, dup(wg)), _mm_srai_epi16(_mm_add_epi16(y41, dup(fg)), 8));
    out[2][h] = _mm_add_epi16(_mm_add_epi16(yi, dup(wb)), _mm_srai_epi16(_mm_add_epi16(y41, dup(fb)), 8));
  }
  *r = _mm_packus_epi16(out[0][0], out[0][1]);
  *g = _mm_packus_epi16(out[1][0], out[1][1]);
  *b = _mm_packus_epi16(out[2][0], out[2][1]);
}

template <int kOrder>  // 1 BGR24, 2 XRGB
void ExactRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  constexpr int bpp = kOrder == 2 ? 4 : 3;
  const int margin = bpp == 3 ? 1 : 0;
  const bool aligned = Aligned16(d);
  int j = 0;
  for (; j + 8 + margin <= pairs; j += 8) {
    __m128i r, g, b;
    Exact16(y + 2 * j, u + j, v + j, &r, &g, &b);
    uint8_t* q = d + 2 * j * bpp;
    if (kOrder == 1) Store48Overlapping(q, b, g, r);
    if (kOrder == 2) Store64Xrgb(q, r, g, b, aligned);
  }
  if (j < pairs) (kOrder == 1 ? BGR24Row : XRGBRow)(y + 2 * j, u + j, v + j, d + 2 * j * bpp, pairs - j);
}

// ---------------------------------------------------------------------------
// RGB to YUV, exact (multiply-add): 8 pixels of one row as B, G, R 16-bit lanes.

// kLayout: 0 B G R (3 bytes), 1 R G B (3 bytes), 2 0 R G B (4), 3 B G R x (4).
template <int kLayout>
inline void LoadRgb8(const uint8_t* s, __m128i* b, __m128i* g, __m128i* r) {
  __m128i w0, w1;
  if (kLayout >= 2) {
    w0 = LoadU(s);
    w1 = LoadU(s + 16);
  } else {
    // Pixels 0..3 from bytes 0..11 and 4..7 from bytes 12..23, each as the
    // 32 bits at its first byte (reads 4 bytes past the 24).
    auto spread = [](__m128i x) {
      const __m128i a = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
      const __m128i b = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
      return _mm_unpacklo_epi64(a, b);
    };
    w0 = spread(LoadU(s));
    w1 = spread(LoadU(s + 12));
  }
  const __m128i m = _mm_set1_epi32(0xFF);
  auto channel = [&](int shift) {
    const __m128i c = _mm_cvtsi32_si128(shift);
    return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(w0, c), m), _mm_and_si128(_mm_srl_epi32(w1, c), m));
  };
  const int bs = kLayout == 0 || kLayout == 3 ? 0 : (kLayout == 1 ? 16 : 24);
  const int rs = kLayout == 0 || kLayout == 3 ? 16 : (kLayout == 1 ? 0 : 8);
  const int gs = kLayout == 2 ? 16 : 8;
  *b = channel(bs);
  *g = channel(gs);
  *r = channel(rs);
}
// Bytes per pixel of a layout.
constexpr int LayoutBytes(int layout) { return layout >= 2 ? 4 : 3; }

// ((66 R + 129 G + 25 B) >> 8) + 16 of 8 pixels, as 8 bytes. The sum stays
// below 65,536, so it is formed in unsigned 16-bit lanes.
inline __m128i Luma8(__m128i b, __m128i g, __m128i r) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)),
                                                  _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                                    _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  const __m128i l = _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
  return _mm_packus_epi16(l, l);
}
// U and V of averaged components given as the low 16 bits of four 32-bit
// lanes (the high halves 0): ((112 B - 74 G - 38 R) >> 8) + 128 and
// ((112 R - 94 G - 18 B) >> 8) + 128, both sums within the signed 16-bit range.
inline void Chroma4(__m128i b, __m128i g, __m128i r, uint8_t* u, uint8_t* v) {
  auto mul = [](__m128i x, int k) { return _mm_mullo_epi16(x, _mm_set1_epi16(int16_t(k))); };
  const __m128i k = _mm_set1_epi32(128);
  const __m128i uu = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(mul(b, 112), mul(g, 74)), mul(r, 38)), 8);
  const __m128i vv = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(mul(r, 112), mul(g, 94)), mul(b, 18)), 8);
  // Back to 32-bit lanes (sign of the low half), offset, to bytes.
  const __m128i u32 = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(uu, 16), 16), k);
  const __m128i v32 = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(vv, 16), 16), k);
  const __m128i both = _mm_packs_epi32(u32, v32);
  const __m128i bytes = _mm_packus_epi16(both, both);  // u0..u3 v0..v3
  Store4(u, bytes);
  Store4(v, _mm_srli_si128(bytes, 4));
}
// Rounding averages of horizontal neighbours: the pair means of 8 lanes as
// the low 16 bits of four 32-bit lanes.
inline __m128i PairMeans(__m128i x) {
  return _mm_avg_epu16(_mm_and_si128(x, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(x, 16));
}

// A row pair of 2x2 blocks, chroma from the averaged R, G, B; 4 blocks a
// step. The 3-byte layouts read 4 bytes a pixel, so they stop a block short
// of the row's end and leave it to the plain row.
template <int kLayout, RgbPairRowFn kPlain>
void PairAveragedSse2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                      int blocks) {
  constexpr int bpp = LayoutBytes(kLayout);
  const int margin = bpp == 3 ? 1 : 0;
  int j = 0;
  for (; j + 4 + margin <= blocks; j += 4) {
    __m128i b0, g0, r0, b1, g1, r1;
    LoadRgb8<kLayout>(s0 + 2 * j * bpp, &b0, &g0, &r0);
    LoadRgb8<kLayout>(s1 + 2 * j * bpp, &b1, &g1, &r1);
    Store8(y0 + 2 * j, Luma8(b0, g0, r0));
    Store8(y1 + 2 * j, Luma8(b1, g1, r1));
    Chroma4(_mm_avg_epu16(PairMeans(b0), PairMeans(b1)), _mm_avg_epu16(PairMeans(g0), PairMeans(g1)),
            _mm_avg_epu16(PairMeans(r0), PairMeans(r1)), u + j, v + j);
  }
  if (j < blocks) kPlain(s0 + 2 * j * bpp, s1 + 2 * j * bpp, y0 + 2 * j, y1 + 2 * j, u + j, v + j, blocks - j);
}

// One row into 4:2:2, chroma from each pair's averaged R, G, B.
template <int kLayout, Rgb422RowFn kPlain>
void Row422Sse2(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs) {
  constexpr int bpp = LayoutBytes(kLayout);
  const int margin = bpp == 3 ? 1 : 0;
  int j = 0;
  for (; j + 4 + margin <= pairs; j += 4) {
    __m128i b, g, r;
    LoadRgb8<kLayout>(s + 2 * j * bpp, &b, &g, &r);
    Store8(y + 2 * j, Luma8(b, g, r));
    Chroma4(PairMeans(b), PairMeans(g), PairMeans(r), u + j, v + j);
  }
  if (j < pairs) kPlain(s + 2 * j * bpp, y + 2 * j, u + j, v + j, pairs - j);
}

// RGB565 (little-endian words, R in bits 11-15, G 5-10, B 0-4, expanded
// without bit replication) into 4:2:0 with chroma the rounded mean of the
// four pixels' own chroma, as the plain slot 43; 4 blocks a step.
inline void Unpack565(__m128i w, __m128i* b, __m128i* g, __m128i* r) {
  *r = _mm_and_si128(_mm_srli_epi16(w, 8), _mm_set1_epi16(0xF8));
  *g = _mm_and_si128(_mm_srli_epi16(w, 3), _mm_set1_epi16(0xFC));
  *b = _mm_slli_epi16(_mm_and_si128(w, _mm_set1_epi16(0x1F)), 3);
}
// Per-pixel (c0 B + c1 G + c2 R) >> 8 of 8 pixels summed over horizontal
// pairs: four 32-bit block sums of one row.
inline __m128i PairChromaSums(__m128i b, __m128i g, __m128i r, int kb, int kg, int kr) {
  const __m128i kBG = _mm_set1_epi32(int32_t(uint32_t(uint16_t(kg)) << 16 | uint16_t(kb)));
  const __m128i kR = _mm_set1_epi32(uint16_t(kr));
  const __m128i z = _mm_setzero_si128();
  auto half = [&](bool hi) {
    const __m128i bg = hi ? _mm_unpackhi_epi16(b, g) : _mm_unpacklo_epi16(b, g);
    const __m128i rz = hi ? _mm_unpackhi_epi16(r, z) : _mm_unpacklo_epi16(r, z);
    const __m128i c = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(bg, kBG), _mm_madd_epi16(rz, kR)), 8);
    return _mm_shuffle_epi32(_mm_add_epi32(c, _mm_srli_si128(c, 4)), _MM_SHUFFLE(2, 0, 2, 0));
  };
  return _mm_unpacklo_epi64(half(false), half(true));
}
void PairMean565Sse2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                     int blocks) {
  int j = 0;
  for (; j + 4 <= blocks; j += 4) {
    __m128i b0, g0, r0, b1, g1, r1;
    Unpack565(LoadU(s0 + 4 * j), &b0, &g0, &r0);
    Unpack565(LoadU(s1 + 4 * j), &b1, &g1, &r1);
    Store8(y0 + 2 * j, Luma8(b0, g0, r0));
    Store8(y1 + 2 * j, Luma8(b1, g1, r1));
    const __m128i k514 = _mm_set1_epi32(514);
    const __m128i us = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(PairChromaSums(b0, g0, r0, 112, -74, -38), PairChromaSums(b1, g1, r1, 112, -74, -38)),
                      k514),
        2);
    const __m128i vs = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(PairChromaSums(b0, g0, r0, -18, -94, 112), PairChromaSums(b1, g1, r1, -18, -94, 112)),
                      k514),
        2);
    const __m128i both = _mm_packs_epi32(us, vs);
    const __m128i bytes = _mm_packus_epi16(both, both);
    Store4(u + j, bytes);
    Store4(v + j, _mm_srli_si128(bytes, 4));
  }
  if (j < blocks) RGB565PairMean(s0 + 4 * j, s1 + 4 * j, y0 + 2 * j, y1 + 2 * j, u + j, v + j, blocks - j);
}

// ---------------------------------------------------------------------------
// Packed YUV to planar.

// One row of width >> 1 pairs, 16 pairs a step; kUYVY picks the byte order.
template <bool kUYVY>
void UnpackRowSse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  const int pairs = width >> 1;
  int j = 0;
  for (; j + 16 <= pairs; j += 16) {
    const uint8_t* s = src + 4 * j;
    const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32), d = LoadU(s + 48);
    if (kUYVY) {
      StoreU(y + 2 * j, OddBytes(a, b));
      StoreU(y + 2 * j + 16, OddBytes(c, d));
    } else {
      StoreU(y + 2 * j, EvenBytes(a, b));
      StoreU(y + 2 * j + 16, EvenBytes(c, d));
    }
    if (u) {
      const __m128i uv0 = kUYVY ? EvenBytes(a, b) : OddBytes(a, b);
      const __m128i uv1 = kUYVY ? EvenBytes(c, d) : OddBytes(c, d);
      StoreU(u + j, EvenBytes(uv0, uv1));
      StoreU(v + j, OddBytes(uv0, uv1));
    }
  }
  if (j < pairs)
    (kUYVY ? UYVYRowPlain : YUY2RowPlain)(src + 4 * j, y + 2 * j, u ? u + j : nullptr, v ? v + j : nullptr,
                                          2 * (pairs - j));
}

// Two rows, chroma the rounded mean of both; 16 pairs a step.
template <bool kUYVY>
void PairAveragedRowSse2(const uint8_t* first, const uint8_t* second, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int pairs) {
  int j = 0;
  for (; j + 16 <= pairs; j += 16) {
    const __m128i a[4] = {LoadU(first + 4 * j), LoadU(first + 4 * j + 16), LoadU(first + 4 * j + 32),
                          LoadU(first + 4 * j + 48)};
    const __m128i b[4] = {LoadU(second + 4 * j), LoadU(second + 4 * j + 16), LoadU(second + 4 * j + 32),
                          LoadU(second + 4 * j + 48)};
    auto luma = [](const __m128i* x, int k) { return kUYVY ? OddBytes(x[k], x[k + 1]) : EvenBytes(x[k], x[k + 1]); };
    auto chroma = [](const __m128i* x, int k) { return kUYVY ? EvenBytes(x[k], x[k + 1]) : OddBytes(x[k], x[k + 1]); };
    StoreU(y0 + 2 * j, luma(a, 0));
    StoreU(y0 + 2 * j + 16, luma(a, 2));
    StoreU(y1 + 2 * j, luma(b, 0));
    StoreU(y1 + 2 * j + 16, luma(b, 2));
    const __m128i c0 = _mm_avg_epu8(chroma(a, 0), chroma(b, 0)), c1 = _mm_avg_epu8(chroma(a, 2), chroma(b, 2));
    StoreU(u + j, EvenBytes(c0, c1));
    StoreU(v + j, OddBytes(c0, c1));
  }
  if (j < pairs)
    (kUYVY ? UYVYPairAveragedPlain : YUY2PairAveragedPlain)(first + 4 * j, second + 4 * j, y0 + 2 * j, y1 + 2 * j,
                                                            u + j, v + j, pairs - j);
}

// ---------------------------------------------------------------------------
// v210: one group a step as four 32-bit lanes of three 10-bit fields.
void V210GroupsSse2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, uint8_t* d, int groups) {
  for (int g = 0; g < groups; ++g, ys += 6, us += 3, vs += 3, d += 16) {
    const __m128i a = _mm_setr_epi32(us[0], ys[1], vs[1], ys[4]);
    const __m128i b = _mm_setr_epi32(ys[0], us[1], ys[3], vs[2]);
    const __m128i c = _mm_setr_epi32(vs[0], ys[2], us[2], ys[5]);
    StoreU(d, _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a, 2), _mm_slli_epi32(b, 12)), _mm_slli_epi32(c, 22)));
  }
}

std::atomic<uint32_t> uyvyFallbacks{0};
void ConsolePrinter(const char* text) { LogConsole("%s", text); }
std::atomic<void (*)(const char*)> uyvyPrinter{&ConsolePrinter};

// ---------------------------------------------------------------------------
// Three-plane copy: rows streamed where the destination row starts on a
// 16-byte boundary (a surface that the display reads, not this processor),
// else copied by the library.
void StreamRowSse2(void* dst, const void* src, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (!Aligned16(d)) {
    if (count) std::memcpy(d, s, count);
    return;
  }
  uint32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m128i a = LoadU(s + i), b = LoadU(s + i + 16), c = LoadU(s + i + 32), e = LoadU(s + i + 48);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
  }
  for (; i + 16 <= count; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), LoadU(s + i));
  if (i < count) std::memcpy(d + i, s + i, count - i);
}

}  // namespace

void SSE2_CopyYUV420ToSurface(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                              uint8_t* dstV, int srcWidth, int srcHeight, int outWidth, int outHeight, int pitch) {
  CopyYUV420ToSurfaceRows(y, u, v, dstY, dstU, dstV, srcWidth, srcHeight, outWidth, outHeight, pitch, &StreamRowSse2);
  _mm_sfence();
}

// ---------------------------------------------------------------------------
// Planar to packed.

void SSE2_YUV420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                       int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, true, &PackRowSse2<true>);
  _mm_sfence();
}

// A width or destination off a multiple of 16 is counted, and every 200th
// such call (the first included) prints a warning; the conversion is the same.
void SSE2_YUV420ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                       int width, int rows, int dstPitch) {
  if ((width & 15) != 0 || !Aligned16(dst)) {
    if (uyvyFallbacks.fetch_add(1) % 200 == 0)
      uyvyPrinter.load()("WARNING: unaligned input, C conversion used instead of SSE2_YUV420ToUYVY\n");
  }
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, true, &PackRowSse2<false>);
  _mm_sfence();
}
uint32_t UyvyFallbackCount() { return uyvyFallbacks.load(); }
void SetUyvyFallbackPrinterForTest(void (*printer)(const char*)) {
  uyvyPrinter.store(printer ? printer : &ConsolePrinter);
}

void SSE2_YUV422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                       int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, false, &PackRowSse2<true>);
  _mm_sfence();
}
void SSE2_YUV422ToYUY2Alt(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                          int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, false, &PackRowSse2<true>);
  _mm_sfence();
}
void SSE2_YUV422ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                       int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, false, &PackRowSse2<false>);
  _mm_sfence();
}
void SSE2_YUV422ToUYVYAligned(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                              int, int width, int rows, int dstPitch) {
  PlanarToPackedRows(y, u, v, dst, srcWidth, width, rows, dstPitch, false, &PackRowSse2<false>);
  _mm_sfence();
}

void SSE2_YUV420ToYUY2Interp(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                             int width, int rows, int dstPitch) {
  InterpolatedChromaRows(y, u, v, dst, srcWidth, width, rows, dstPitch, &InterpGroupsSse2);
  _mm_sfence();
}

void SSE2_YUV420ToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int, int width,
                       int rows, int dstPitch) {
  PlanarToV210Rows(y, u, v, dst, width, width, rows, dstPitch, true, &V210GroupsSse2);
}
// Source rows one source width apart (the fifth argument).
void SSE2_YUV420ToV210Pitch(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth, int,
                            int width, int rows, int dstPitch) {
  PlanarToV210Rows(y, u, v, dst, srcWidth, width, rows, dstPitch, true, &V210GroupsSse2);
}
void SSE2_YUV422ToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int, int width,
                       int rows, int dstPitch) {
  PlanarToV210Rows(y, u, v, dst, width, width, rows, dstPitch, false, &V210GroupsSse2);
}

// 16 bytes a step, the rest as the plain kernel does it.
void SSE2_SwapYUY2UYVY(const uint8_t* src, uint8_t* dst, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = LoadU(src + i);
    StoreU(dst + i, _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
  }
  if (i < count) SwapYUY2UYVY(src + i, dst + i, count - i);
}

// ---------------------------------------------------------------------------
// YUV to RGB.

void SSE2_YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                        int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowSse2<0>);
}
void SSE2_YUV420ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                        int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, true, &ShiftAddRowSse2<1>);
}
void SSE2_YUV420ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                       int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowSse2<2>);
  _mm_sfence();
}
void SSE2_YUV422ToDib24Exact(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                             int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, false, true, &ExactRowSse2<1>);
}
void SSE2_YUV422ToXRGBExact(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int,
                            int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, width, 0, width, rows, dstPitch, false, false, &ExactRowSse2<2>);
  _mm_sfence();
}

// ---------------------------------------------------------------------------
// RGB to YUV.

void SSE2_RGB24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch) {
  RGB24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                    &PairAveragedSse2<1, RGB24PairAveraged>);
}
void SSE2_BGR24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch) {
  Dib24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                    &PairAveragedSse2<0, BGR24PairAveraged>);
}
void SSE2_XRGBToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                   &PairAveragedSse2<2, XRGBPairAveraged>);
}
void SSE2_BGRXToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  Dib32ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                    &PairAveragedSse2<3, BGRXPairAveraged>);
}
void SSE2_BGR24ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch) {
  Dib24ToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &Row422Sse2<0, BGR24Row422>);
}
void SSE2_XRGBToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &Row422Sse2<2, XRGBRow422>);
}

// The plain slot 43's picture logic with the SSE2 row pairs.
void SSE2_RGB565DibToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                            int srcWidth, int srcHeight, int srcPitch) {
  RGB565DibToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairMean565Sse2);
}

// ---------------------------------------------------------------------------
// Packed to planar.

void SSE2_UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  UnpackRowSse2<true>(src, y, u, v, width);
}

void SSE2_UYVYToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  UYVYToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowSse2<true>);
}
void SSE2_UYVYToYUV422Aligned(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                              int srcWidth, int srcHeight, int srcPitch) {
  UYVYToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowSse2<true>);
}
void SSE2_UYVYToYUV422Tail(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                           int srcWidth, int srcHeight, int srcPitch) {
  UYVYToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowSse2<true>);
}
// SSE2 twins of slot 22's MMX form (chroma from the second row of each
// pair) and of slot 26.
void SSE2_UYVYToYUV420SecondRow(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                                int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  PackedTo420Rows(src, y, u, v, dstWidth, dstHeight, std::min(dstWidth, srcWidth), srcHeight, srcPitch,
                  dstWidth != srcWidth || dstHeight != srcHeight, PairChroma::kSecondRow, &UnpackRowSse2<true>,
                  nullptr);
}
void SSE2_YUY2ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  YUY2ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowSse2<false>);
}
void SSE2_YUY2ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  YUY2ToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &UnpackRowSse2<false>);
}

// UYVY (YUY2) to 4:2:0 with the chroma of both rows of a pair averaged, over
// min(source, destination height) rows and the source width; nothing cleared.
void SSE2_UYVYToYUV420Avg(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int srcPitch) {
  PackedTo420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, std::min(srcHeight, dstHeight), srcPitch, false,
                  PairChroma::kBothRows, nullptr, &PairAveragedRowSse2<true>);
}
void SSE2_YUY2ToYUV420Avg(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int srcPitch) {
  PackedTo420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, std::min(srcHeight, dstHeight), srcPitch, false,
                  PairChroma::kBothRows, nullptr, &PairAveragedRowSse2<false>);
}
// Slot 22's form: the plain slot's rows (the destination width, never more
// than the source's) with the chroma of both rows averaged; nothing cleared.
void SSE2_UYVYToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  PackedTo420Rows(src, y, u, v, dstWidth, dstHeight, std::min(dstWidth, srcWidth), std::min(srcHeight, dstHeight),
                  srcPitch, false, PairChroma::kBothRows, nullptr, &PairAveragedRowSse2<true>);
}
// The same, with the destination cleared when the sizes differ.
void SSE2_UYVYToYUV420AvgCleared(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                                 int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  PackedTo420Rows(src, y, u, v, dstWidth, dstHeight, std::min(dstWidth, srcWidth), std::min(srcHeight, dstHeight),
                  srcPitch, dstWidth != srcWidth || dstHeight != srcHeight, PairChroma::kBothRows, nullptr,
                  &PairAveragedRowSse2<true>);
}

// Slot 34's forms: two rows (the second at the source pitch, for luma and
// chroma alike) into two Y rows (the second at y + width) and one averaged
// chroma row; a width below 16 converts nothing.
void SSE2_UYVYRowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch, int width) {
  if (width < 16) return;
  PairAveragedRowSse2<true>(src, src + srcPitch, y, y + width, u, v, width >> 1);
}
void SSE2_YUY2RowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch, int width) {
  if (width < 16) return;
  PairAveragedRowSse2<false>(src, src + srcPitch, y, y + width, u, v, width >> 1);
}
