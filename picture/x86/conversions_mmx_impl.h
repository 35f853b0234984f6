// Row kernels on MMX registers, shared by the MMX and the MMXEXT conversion
// files: each includes this header once, the MMXEXT file with
// QV_CONVERSIONS_MMXEXT set (byte and word averages, non-temporal 8-byte
// stores). Every picture-level form ends with the MMX state cleared.
#pragma once

#include <mmintrin.h>
#ifdef QV_CONVERSIONS_MMXEXT
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "picture/conversion_rows.h"
#include "picture/x86/picture_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {

inline __m64 EvenBytes(__m64 a, __m64 b) {
  const __m64 m = _mm_set1_pi16(0xFF);
  return _mm_packs_pu16(_mm_and_si64(a, m), _mm_and_si64(b, m));
}
inline __m64 OddBytes(__m64 a, __m64 b) { return _mm_packs_pu16(_mm_srli_pi16(a, 8), _mm_srli_pi16(b, 8)); }
// Rounding average of 16-bit lanes.
inline __m64 AverageWords(__m64 a, __m64 b) {
#ifdef QV_CONVERSIONS_MMXEXT
  return _mm_avg_pu16(a, b);
#else
  return _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(a, b), _mm_set1_pi16(1)), 1);
#endif
}
// Packed output: streamed at the MMXEXT level.
inline void Put8(uint8_t* p, __m64 v) {
#ifdef QV_CONVERSIONS_MMXEXT
  _mm_stream_pi(reinterpret_cast<__m64*>(p), v);
#else
  Store8(p, v);
#endif
}

// ---- planar to packed: 8 pairs a step ----
template <bool kYUY2>
void PackRowMmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  int j = 0;
  for (; j + 8 <= pairs; j += 8) {
    const __m64 y0 = Load8(y + 2 * j), y1 = Load8(y + 2 * j + 8);
    const __m64 uu = Load8(u + j), vv = Load8(v + j);
    const __m64 c0 = _mm_unpacklo_pi8(uu, vv), c1 = _mm_unpackhi_pi8(uu, vv);
    uint8_t* q = d + 4 * j;
    if (kYUY2) {
      Put8(q, _mm_unpacklo_pi8(y0, c0));
      Put8(q + 8, _mm_unpackhi_pi8(y0, c0));
      Put8(q + 16, _mm_unpacklo_pi8(y1, c1));
      Put8(q + 24, _mm_unpackhi_pi8(y1, c1));
    } else {
      Put8(q, _mm_unpacklo_pi8(c0, y0));
      Put8(q + 8, _mm_unpackhi_pi8(c0, y0));
      Put8(q + 16, _mm_unpacklo_pi8(c1, y1));
      Put8(q + 24, _mm_unpackhi_pi8(c1, y1));
    }
  }
  if (j < pairs) (kYUY2 ? PackYUY2Row : PackUYVYRow)(y + 2 * j, u + j, v + j, d + 4 * j, pairs - j);
}

// ---- YUV to RGB with the shift-and-add matrix: 4 pairs a step ----

// Two pixels [c0 c1 c2 x] compacted to 6 bytes.
inline __m64 Compact6(__m64 px) {
  const __m64 low = _mm_set_pi32(0, 0x00FFFFFF);
  const __m64 high = _mm_set_pi32(0x0000FFFF, int32_t(0xFF000000u));
  return _mm_or_si64(_mm_and_si64(px, low), _mm_and_si64(_mm_srli_si64(px, 8), high));
}
// 8 pixels of three channels (output order) to 24 bytes.
inline void Store24(uint8_t* d, __m64 c0, __m64 c1, __m64 c2) {
  const __m64 z = _mm_setzero_si64();
  const __m64 a = _mm_unpacklo_pi8(c0, c1), b = _mm_unpackhi_pi8(c0, c1);
  const __m64 c = _mm_unpacklo_pi8(c2, z), e = _mm_unpackhi_pi8(c2, z);
  const __m64 p0 = Compact6(_mm_unpacklo_pi16(a, c)), p1 = Compact6(_mm_unpackhi_pi16(a, c));
  const __m64 p2 = Compact6(_mm_unpacklo_pi16(b, e)), p3 = Compact6(_mm_unpackhi_pi16(b, e));
  Store8(d, _mm_or_si64(p0, _mm_slli_si64(p1, 48)));
  Store8(d + 8, _mm_or_si64(_mm_srli_si64(p1, 16), _mm_slli_si64(p2, 32)));
  Store8(d + 16, _mm_or_si64(_mm_srli_si64(p2, 32), _mm_slli_si64(p3, 16)));
}
inline void Store32Xrgb(uint8_t* d, __m64 r, __m64 g, __m64 b) {
  const __m64 z = _mm_setzero_si64();
  const __m64 zr0 = _mm_unpacklo_pi8(z, r), zr1 = _mm_unpackhi_pi8(z, r);
  const __m64 gb0 = _mm_unpacklo_pi8(g, b), gb1 = _mm_unpackhi_pi8(g, b);
  Store8(d, _mm_unpacklo_pi16(zr0, gb0));
  Store8(d + 8, _mm_unpackhi_pi16(zr0, gb0));
  Store8(d + 16, _mm_unpacklo_pi16(zr1, gb1));
  Store8(d + 24, _mm_unpackhi_pi16(zr1, gb1));
}

// 8 pixels (4 pairs): R, G, B bytes; kFraction 5 (method 1) or 0 (coarse).
template <int kFraction>
inline void ShiftAdd8(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m64* r, __m64* g, __m64* b) {
  const __m64 ui = _mm_slli_pi16(_mm_sub_pi16(WidenLo(Load4(u)), _mm_set1_pi16(128)), kFraction);
  const __m64 vi = _mm_slli_pi16(_mm_sub_pi16(WidenLo(Load4(v)), _mm_set1_pi16(128)), kFraction);
  const __m64 w = _mm_adds_pi16(vi, _mm_srai_pi16(vi, 1));
  const __m64 rv = _mm_adds_pi16(w, _mm_srai_pi16(w, 4));
  const __m64 gc = _mm_adds_pi16(
      _mm_adds_pi16(_mm_adds_pi16(_mm_srai_pi16(vi, 4), _mm_srai_pi16(w, 1)), _mm_srai_pi16(ui, 6)),
      _mm_adds_pi16(_mm_srai_pi16(ui, 2), _mm_srai_pi16(ui, 3)));
  const __m64 bu = _mm_adds_pi16(_mm_srai_pi16(ui, 6), _mm_adds_pi16(ui, ui));
  const __m64 yy = Load8(y);
  __m64 out[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m64 yi = _mm_slli_pi16(_mm_sub_pi16(h ? WidenHi(yy) : WidenLo(yy), _mm_set1_pi16(16)), kFraction);
    const __m64 yc = _mm_adds_pi16(_mm_adds_pi16(yi, _mm_srai_pi16(yi, 3)), _mm_srai_pi16(yi, 5));
    const __m64 rr = h ? _mm_unpackhi_pi16(rv, rv) : _mm_unpacklo_pi16(rv, rv);
    const __m64 gg = h ? _mm_unpackhi_pi16(gc, gc) : _mm_unpacklo_pi16(gc, gc);
    const __m64 bb = h ? _mm_unpackhi_pi16(bu, bu) : _mm_unpacklo_pi16(bu, bu);
    out[0][h] = _mm_srai_pi16(_mm_adds_pi16(yc, rr), kFraction);
    out[1][h] = _mm_srai_pi16(_mm_subs_pi16(yc, gg), kFraction);
    out[2][h] = _mm_srai_pi16(_mm_adds_pi16(yc, bb), kFraction);
  }
  *r = _mm_packs_pu16(out[0][0], out[0][1]);
  *g = _mm_packs_pu16(out[1][0], out[1][1]);
  *b = _mm_packs_pu16(out[2][0], out[2][1]);
}

template <int kFraction, int kOrder>  // kOrder: 0 RGB24, 1 BGR24, 2 XRGB
void ShiftAddRowMmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  constexpr int bpp = kOrder == 2 ? 4 : 3;
  int j = 0;
  for (; j + 4 <= pairs; j += 4) {
    __m64 r, g, b;
    ShiftAdd8<kFraction>(y + 2 * j, u + j, v + j, &r, &g, &b);
    uint8_t* q = d + 2 * j * bpp;
    if (kOrder == 0) Store24(q, r, g, b);
    if (kOrder == 1) Store24(q, b, g, r);
    if (kOrder == 2) Store32Xrgb(q, r, g, b);
  }
  if (j < pairs) ShiftAddRgbRow<kFraction, kOrder>(y + 2 * j, u + j, v + j, d + 2 * j * bpp, pairs - j);
}

// ---- RGB to YUV, exact, by multiply-add on one pixel's four byte lanes ----
// kLayout: 0 B G R (3 bytes), 1 R G B (3), 2 0 R G B (4), 3 B G R x (4).
constexpr int LayoutBytes(int layout) { return layout >= 2 ? 4 : 3; }
template <int kLayout>
inline __m64 PixelLanes(const uint8_t* p) {
  int32_t w = 0;
  std::memcpy(&w, p, LayoutBytes(kLayout));
  return WidenLo(_mm_cvtsi32_si64(w));
}
// The coefficients of (B, G, R) placed at the lanes of the layout.
template <int kLayout>
inline __m64 Coefficients(int kb, int kg, int kr) {
  int16_t lane[4] = {0, 0, 0, 0};
  const int bl = kLayout == 1 ? 2 : (kLayout == 2 ? 3 : 0);
  const int rl = kLayout == 1 ? 0 : (kLayout == 2 ? 1 : 2);
  const int gl = kLayout == 2 ? 2 : 1;
  lane[bl] = int16_t(kb);
  lane[gl] = int16_t(kg);
  lane[rl] = int16_t(kr);
  return _mm_set_pi16(lane[3], lane[2], lane[1], lane[0]);
}
inline int Dot(__m64 px, __m64 k) {
  const __m64 m = _mm_madd_pi16(px, k);
  return _mm_cvtsi64_si32(_mm_add_pi32(m, _mm_srli_si64(m, 32)));
}
template <int kLayout>
inline uint8_t LumaOfLanes(__m64 px) {
  return uint8_t((Dot(px, Coefficients<kLayout>(25, 129, 66)) >> 8) + 16);
}
template <int kLayout>
inline void ChromaOfLanes(__m64 avg, uint8_t* u, uint8_t* v) {
  *u = uint8_t((Dot(avg, Coefficients<kLayout>(112, -74, -38)) >> 8) + 128);
  *v = uint8_t((Dot(avg, Coefficients<kLayout>(-18, -94, 112)) >> 8) + 128);
}

// 2x2 blocks with chroma from the averaged R, G, B.
template <int kLayout>
void PairAveragedMmx(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                     int blocks) {
  constexpr int bpp = LayoutBytes(kLayout);
  for (int j = 0; j < blocks; ++j) {
    const __m64 a = PixelLanes<kLayout>(s0 + 2 * j * bpp), b = PixelLanes<kLayout>(s0 + 2 * j * bpp + bpp);
    const __m64 c = PixelLanes<kLayout>(s1 + 2 * j * bpp), d = PixelLanes<kLayout>(s1 + 2 * j * bpp + bpp);
    y0[2 * j] = LumaOfLanes<kLayout>(a);
    y0[2 * j + 1] = LumaOfLanes<kLayout>(b);
    y1[2 * j] = LumaOfLanes<kLayout>(c);
    y1[2 * j + 1] = LumaOfLanes<kLayout>(d);
    ChromaOfLanes<kLayout>(AverageWords(AverageWords(a, b), AverageWords(c, d)), u + j, v + j);
  }
}
// Pixel pairs of one row into 4:2:2, chroma from the pair's averaged R, G, B.
template <int kLayout>
void Row422Mmx(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs) {
  constexpr int bpp = LayoutBytes(kLayout);
  for (int j = 0; j < pairs; ++j) {
    const __m64 a = PixelLanes<kLayout>(s + 2 * j * bpp), b = PixelLanes<kLayout>(s + 2 * j * bpp + bpp);
    y[2 * j] = LumaOfLanes<kLayout>(a);
    y[2 * j + 1] = LumaOfLanes<kLayout>(b);
    ChromaOfLanes<kLayout>(AverageWords(a, b), u + j, v + j);
  }
}

// ---- packed YUV to planar: 8 pairs a step ----
template <bool kUYVY>
void UnpackRowMmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  const int pairs = width >> 1;
  int j = 0;
  for (; j + 8 <= pairs; j += 8) {
    const uint8_t* s = src + 4 * j;
    const __m64 a = Load8(s), b = Load8(s + 8), c = Load8(s + 16), d = Load8(s + 24);
    Store8(y + 2 * j, kUYVY ? OddBytes(a, b) : EvenBytes(a, b));
    Store8(y + 2 * j + 8, kUYVY ? OddBytes(c, d) : EvenBytes(c, d));
    if (u) {
      const __m64 uv0 = kUYVY ? EvenBytes(a, b) : OddBytes(a, b);
      const __m64 uv1 = kUYVY ? EvenBytes(c, d) : OddBytes(c, d);
      Store8(u + j, EvenBytes(uv0, uv1));
      Store8(v + j, OddBytes(uv0, uv1));
    }
  }
  if (j < pairs)
    (kUYVY ? UYVYRowPlain : YUY2RowPlain)(src + 4 * j, y + 2 * j, u ? u + j : nullptr, v ? v + j : nullptr,
                                          2 * (pairs - j));
}

// Of every four UYVY pixels: luma of pixels 0 and 2, chroma of pixels 0-1;
// four groups a step.
[[maybe_unused]] void UYVYHalfRowMmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int groups) {
  int g = 0;
  const __m64 low = _mm_set1_pi32(0xFF);
  for (; g + 4 <= groups; g += 4) {
    const uint8_t* s = src + 8 * g;
    __m64 ys[2], us[2], vs[2];
    for (int h = 0; h < 2; ++h) {
      const __m64 a = Load8(s + 16 * h), b = Load8(s + 16 * h + 8);
      // Per 32-bit lane U Y V Y: the first Y is bits 8..15, U bits 0..7, V 16..23.
      ys[h] = _mm_packs_pi32(_mm_srli_pi32(_mm_slli_pi32(a, 16), 24), _mm_srli_pi32(_mm_slli_pi32(b, 16), 24));
      const __m64 ua = _mm_and_si64(a, low), ub = _mm_and_si64(b, low);
      const __m64 va = _mm_and_si64(_mm_srli_pi32(a, 16), low), vb = _mm_and_si64(_mm_srli_pi32(b, 16), low);
      // Chroma of the first pixel pair of each group: lane 0 of a and of b.
      us[h] = _mm_unpacklo_pi32(ua, ub);
      vs[h] = _mm_unpacklo_pi32(va, vb);
    }
    const __m64 yy = _mm_packs_pu16(ys[0], ys[1]);
    Store8(y + 2 * g, yy);
    Store4(u + g, _mm_packs_pu16(_mm_packs_pi32(us[0], us[1]), _mm_setzero_si64()));
    Store4(v + g, _mm_packs_pu16(_mm_packs_pi32(vs[0], vs[1]), _mm_setzero_si64()));
  }
  if (g < groups) UYVYHalfRowPlain(src + 8 * g, y + 2 * g, u + g, v + g, groups - g);
}

}  // namespace
