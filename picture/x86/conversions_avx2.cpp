// AVX2 forms of the RGB-to-YUV slots (43 included) and of the YUV-to-RGB slots 5, 6, 9
// (shift-and-add) and 10 (exact): the picture-level functions of the forms
// they replace with a row kernel of 16 or 32 pixels a step. Each gives the bytes of the SSE2 form of its slot
// (the exact matrix; chroma from the block's or pair's averaged R, G, B) and
// leaves a row's end to the plain row kernel of that arithmetic.
//
// Pixels are spread to four bytes (the fourth ignored), then:
//   luma: 66 R + 129 G + 25 B in 16 bits as the unsigned-by-signed byte
//     multiply-add of the weights and (pixel - 128), plus 128 x 220: no term
//     nor sum leaves the signed 16-bit range, the result is exact;
//   chroma: the rounding byte average of horizontal neighbours (then of the
//     two rows), whose weighted sums 112 B - 74 G - 38 R and
//     112 R - 94 G - 18 B stay within +-28,560 at every step.
#include <immintrin.h>

#include "picture/conversion_rows.h"
#include "picture/x86/picture_forms.h"
#include "picture/x86/simd_memory.h"

namespace {

using avx2_memory::LoadHalves;
inline __m256i Bytes4(int8_t a, int8_t b, int8_t c, int8_t d) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
                                   uint32_t(uint8_t(d)) << 24));
}

// kLayout: 0 B G R (3 bytes), 1 R G B (3 bytes), 2 x R G B (4), 3 B G R x (4).
template <int kLayout>
struct Layout {
  static constexpr int kBytes = kLayout >= 2 ? 4 : 3;
  // Byte positions of B, G, R within a four-byte pixel.
  static constexpr int kB = kLayout == 1 ? 2 : (kLayout == 2 ? 3 : 0);
  static constexpr int kG = kLayout == 2 ? 2 : 1;
  static constexpr int kR = kLayout == 1 ? 0 : (kLayout == 2 ? 1 : 2);
  static __m256i Weights(int b, int g, int r) {
    int8_t w[4] = {0, 0, 0, 0};
    w[kB] = int8_t(b);
    w[kG] = int8_t(g);
    w[kR] = int8_t(r);
    return Bytes4(w[0], w[1], w[2], w[3]);
  }
  // Eight pixels as four bytes each (lane 0 pixels 0-3, lane 1 pixels 4-7).
  // The three-byte layouts read four bytes past the 24.
  static __m256i Load8(const uint8_t* s) {
    if (kBytes == 4) return avx2_memory::LoadU(s);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(LoadHalves(s, s + 12), spread);
  }
};

template <int kLayout>
struct Weights {
  // The luma weights as unsigned bytes (129 does not fit a signed one).
  __m256i y = Layout<kLayout>::Weights(25, int8_t(uint8_t(129)), 66);
  __m256i u = Layout<kLayout>::Weights(112, -74, -38);
  __m256i v = Layout<kLayout>::Weights(-18, -94, 112);
};

// The luma of 16 pixels (a: 0-7, b: 8-15) as 16-bit lanes in the order
// 0-3, 8-11 | 4-7, 12-15.
template <int kLayout>
inline __m256i Luma16(__m256i a, __m256i b, const Weights<kLayout>& w) {
  const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
  const __m256i s = _mm256_hadd_epi16(_mm256_maddubs_epi16(w.y, _mm256_xor_si256(a, flip)),
                                      _mm256_maddubs_epi16(w.y, _mm256_xor_si256(b, flip)));
  // (sum + 128 x 220) is the unsigned 16-bit 66 R + 129 G + 25 B.
  return _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(28160)), 8),
                          _mm256_set1_epi16(16));
}
// Two rows' luma words (Luma16 order) into 16 bytes each.
inline void StoreLuma(__m256i l0, __m256i l1, uint8_t* y0, uint8_t* y1) {
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(l0, l1), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm256_extracti128_si256(bytes, 1));
}
inline void StoreLuma(__m256i l, uint8_t* y) {
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(l, l), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm256_castsi256_si128(bytes));
}
// The rounding averages of the pixel pairs of 16 pixels, in order.
inline __m256i PairAverages(__m256i a, __m256i b) {
  const __m256i even = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  // Lanes hold pairs 0, 1, 4, 5 | 2, 3, 6, 7: back into order.
  return _mm256_permute4x64_epi64(_mm256_avg_epu8(even, odd), _MM_SHUFFLE(3, 1, 2, 0));
}
// U and V of eight averaged pixels, eight bytes each.
template <int kLayout>
inline void Chroma8(__m256i px, const Weights<kLayout>& w, uint8_t* u, uint8_t* v) {
  const __m256i s = _mm256_hadd_epi16(_mm256_maddubs_epi16(px, w.u), _mm256_maddubs_epi16(px, w.v));
  const __m256i c = _mm256_add_epi16(_mm256_srai_epi16(s, 8), _mm256_set1_epi16(128));
  // Words U 0-3, V 0-3 | U 4-7, V 4-7.
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(c, c), _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
  const __m128i uv = _mm256_castsi256_si128(bytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(uv, 8));
}

// A row pair of 2x2 blocks, chroma from the block's averaged R, G, B; eight
// blocks a step. The three-byte layouts stop a block short of the row's end.
template <int kLayout, RgbPairRowFn kPlain>
void PairAveragedAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                      int blocks) {
  constexpr int bpp = Layout<kLayout>::kBytes;
  const int margin = bpp == 3 ? 1 : 0;
  const Weights<kLayout> w;
  int j = 0;
  for (; j + 8 + margin <= blocks; j += 8) {
    const uint8_t* p0 = s0 + 2 * j * bpp;
    const uint8_t* p1 = s1 + 2 * j * bpp;
    const __m256i a0 = Layout<kLayout>::Load8(p0), b0 = Layout<kLayout>::Load8(p0 + 8 * bpp);
    const __m256i a1 = Layout<kLayout>::Load8(p1), b1 = Layout<kLayout>::Load8(p1 + 8 * bpp);
    StoreLuma(Luma16(a0, b0, w), Luma16(a1, b1, w), y0 + 2 * j, y1 + 2 * j);
    Chroma8(_mm256_avg_epu8(PairAverages(a0, b0), PairAverages(a1, b1)), w, u + j, v + j);
  }
  if (j < blocks) kPlain(s0 + 2 * j * bpp, s1 + 2 * j * bpp, y0 + 2 * j, y1 + 2 * j, u + j, v + j, blocks - j);
}

// One row into 4:2:2, chroma from each pair's averaged R, G, B.
template <int kLayout, Rgb422RowFn kPlain>
void Row422Avx2(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs) {
  constexpr int bpp = Layout<kLayout>::kBytes;
  const int margin = bpp == 3 ? 1 : 0;
  const Weights<kLayout> w;
  int j = 0;
  for (; j + 8 + margin <= pairs; j += 8) {
    const uint8_t* p = s + 2 * j * bpp;
    const __m256i a = Layout<kLayout>::Load8(p), b = Layout<kLayout>::Load8(p + 8 * bpp);
    StoreLuma(Luma16(a, b, w), y + 2 * j);
    Chroma8(PairAverages(a, b), w, u + j, v + j);
  }
  if (j < pairs) kPlain(s + 2 * j * bpp, y + 2 * j, u + j, v + j, pairs - j);
}

// ---------------------------------------------------------------------------
// YUV to RGB, the exact matrix (the SSE2 form's split: with y = Y - 16,
// d = U - 128, e = V - 128, R = y + e + ((41y + 152e) >> 8),
// G = y - e + ((41y + 48e - 100d) >> 8), B = y + 2d + ((41y + 4d) >> 8),
// every term within 16 bits) on 16 pixel pairs: R, G, B bytes in order.
inline void Exact32(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m256i* r, __m256i* g, __m256i* b) {
  const __m256i k128 = _mm256_set1_epi16(128), k16 = _mm256_set1_epi16(16), z = _mm256_setzero_si256();
  const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), k128);
  const __m256i e = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), k128);
  const __m256i f[3] = {
      _mm256_mullo_epi16(e, _mm256_set1_epi16(152)),
      _mm256_sub_epi16(_mm256_mullo_epi16(e, _mm256_set1_epi16(48)), _mm256_mullo_epi16(d, _mm256_set1_epi16(100))),
      _mm256_slli_epi16(d, 2)};
  const __m256i w[3] = {e, _mm256_sub_epi16(z, e), _mm256_add_epi16(d, d)};
  const __m256i yy = avx2_memory::LoadU(y);
  const __m256i k41 = _mm256_set1_epi16(41);
  // Half 0: pixels 0-7 | 16-23, half 1: 8-15 | 24-31, as the chroma pairs
  // 0-3 | 8-11 and 4-7 | 12-15 duplicated.
  __m256i out[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m256i yi = _mm256_sub_epi16(h ? _mm256_unpackhi_epi8(yy, z) : _mm256_unpacklo_epi8(yy, z), k16);
    const __m256i y41 = _mm256_mullo_epi16(yi, k41);
    for (int c = 0; c < 3; ++c) {
      const __m256i fd = h ? _mm256_unpackhi_epi16(f[c], f[c]) : _mm256_unpacklo_epi16(f[c], f[c]);
      const __m256i wd = h ? _mm256_unpackhi_epi16(w[c], w[c]) : _mm256_unpacklo_epi16(w[c], w[c]);
      out[c][h] = _mm256_add_epi16(_mm256_add_epi16(yi, wd), _mm256_srai_epi16(_mm256_add_epi16(y41, fd), 8));
    }
  }
  // The chroma words are in pair order 0-15 and the luma halves follow the
  // same lanes, so the packs come out in pixel order.
  *r = _mm256_packus_epi16(out[0][0], out[0][1]);
  *g = _mm256_packus_epi16(out[1][0], out[1][1]);
  *b = _mm256_packus_epi16(out[2][0], out[2][1]);
}

// 32 pixels as 0 R G B, streamed when the row is aligned.
inline void Store128Xrgb(uint8_t* d, __m256i r, __m256i g, __m256i b, bool aligned) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i zr0 = _mm256_unpacklo_epi8(z, r), zr1 = _mm256_unpackhi_epi8(z, r);
  const __m256i gb0 = _mm256_unpacklo_epi8(g, b), gb1 = _mm256_unpackhi_epi8(g, b);
  // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
  const __m256i a = _mm256_unpacklo_epi16(zr0, gb0), bb = _mm256_unpackhi_epi16(zr0, gb0);
  const __m256i c = _mm256_unpacklo_epi16(zr1, gb1), e = _mm256_unpackhi_epi16(zr1, gb1);
  const __m256i q[4] = {_mm256_permute2x128_si256(a, bb, 0x20), _mm256_permute2x128_si256(c, e, 0x20),
                        _mm256_permute2x128_si256(a, bb, 0x31), _mm256_permute2x128_si256(c, e, 0x31)};
  for (int k = 0; k < 4; ++k) {
    __m256i* p = reinterpret_cast<__m256i*>(d + 32 * k);
    if (aligned)
      _mm256_stream_si256(p, q[k]);
    else
      _mm256_storeu_si256(p, q[k]);
  }
}

void ExactXrgbRowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  const bool aligned = (reinterpret_cast<uintptr_t>(d) & 31) == 0;
  int j = 0;
  for (; j + 16 <= pairs; j += 16) {
    __m256i r, g, b;
    Exact32(y + 2 * j, u + j, v + j, &r, &g, &b);
    Store128Xrgb(d + 8 * j, r, g, b, aligned);
  }
  if (j < pairs) XRGBRow(y + 2 * j, u + j, v + j, d + 8 * j, pairs - j);
}


// The shift-and-add matrix (the SSE2 form's terms: with y = Y - 16,
// d = U - 128, e = V - 128 on five fractional bits, luma 37y, chroma 51e,
// 26e + 12d + (d >> 1) and 64d + (d >> 1), sums shifted right by 5) on 16
// pixel pairs: R, G, B bytes in order.
inline void ShiftAdd32(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m256i* r, __m256i* g, __m256i* b) {
  const __m256i k128 = _mm256_set1_epi16(128), k16 = _mm256_set1_epi16(16), z = _mm256_setzero_si256();
  const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), k128);
  const __m256i e = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), k128);
  const __m256i halfD = _mm256_srai_epi16(d, 1);
  const __m256i c[3] = {
      _mm256_mullo_epi16(e, _mm256_set1_epi16(51)),
      _mm256_add_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(e, _mm256_set1_epi16(26)), _mm256_mullo_epi16(d, _mm256_set1_epi16(12))),
          halfD),
      _mm256_add_epi16(_mm256_slli_epi16(d, 6), halfD)};
  const __m256i yy = avx2_memory::LoadU(y);
  const __m256i k37 = _mm256_set1_epi16(37);
  __m256i out[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m256i yc =
        _mm256_mullo_epi16(_mm256_sub_epi16(h ? _mm256_unpackhi_epi8(yy, z) : _mm256_unpacklo_epi8(yy, z), k16), k37);
    for (int k = 0; k < 3; ++k) {
      const __m256i t = h ? _mm256_unpackhi_epi16(c[k], c[k]) : _mm256_unpacklo_epi16(c[k], c[k]);
      out[k][h] = _mm256_srai_epi16(k == 1 ? _mm256_sub_epi16(yc, t) : _mm256_add_epi16(yc, t), 5);
    }
  }
  *r = _mm256_packus_epi16(out[0][0], out[0][1]);
  *g = _mm256_packus_epi16(out[1][0], out[1][1]);
  *b = _mm256_packus_epi16(out[2][0], out[2][1]);
}

// 32 pixels of three channels (in output order) as 96 bytes: four-byte
// pixels compacted to three, stored 12 bytes apart with 16-byte stores in
// address order; the last writes four bytes past the 96, so the caller
// keeps at least one more pixel pair in the row.
inline void Store96(uint8_t* d, __m256i c0, __m256i c1, __m256i c2) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i a0 = _mm256_unpacklo_epi8(c0, c1), a1 = _mm256_unpackhi_epi8(c0, c1);
  const __m256i b0 = _mm256_unpacklo_epi8(c2, z), b1 = _mm256_unpackhi_epi8(c2, z);
  // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
  const __m256i p[4] = {_mm256_unpacklo_epi16(a0, b0), _mm256_unpackhi_epi16(a0, b0), _mm256_unpacklo_epi16(a1, b1),
                        _mm256_unpackhi_epi16(a1, b1)};
  const __m256i compact =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14,
                       -1, -1, -1, -1);
  for (int half = 0; half < 2; ++half)
    for (int k = 0; k < 4; ++k) {
      const __m256i q = _mm256_shuffle_epi8(p[k], compact);
      const __m128i lane = half ? _mm256_extracti128_si256(q, 1) : _mm256_castsi256_si128(q);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48 * half + 12 * k), lane);
    }
}

template <int kOrder>  // 0 RGB24, 1 BGR24, 2 XRGB
void ShiftAddRowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  constexpr int bpp = kOrder == 2 ? 4 : 3;
  const int margin = bpp == 3 ? 1 : 0;
  const bool aligned = (reinterpret_cast<uintptr_t>(d) & 31) == 0;
  int j = 0;
  for (; j + 16 + margin <= pairs; j += 16) {
    __m256i r, g, b;
    ShiftAdd32(y + 2 * j, u + j, v + j, &r, &g, &b);
    uint8_t* q = d + 2 * j * bpp;
    if (kOrder == 0) Store96(q, r, g, b);
    if (kOrder == 1) Store96(q, b, g, r);
    if (kOrder == 2) Store128Xrgb(q, r, g, b, aligned);
  }
  if (j < pairs) ShiftAddRgbRow<5, kOrder>(y + 2 * j, u + j, v + j, d + 2 * j * bpp, pairs - j);
}

// The exact matrix into B, G, R bytes, 16 pixel pairs a step; Store96 writes
// past its 96 bytes, so the step stops a pair short of the row's end.
void ExactDib24RowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int pairs) {
  int j = 0;
  for (; j + 16 + 1 <= pairs; j += 16) {
    __m256i r, g, b;
    Exact32(y + 2 * j, u + j, v + j, &r, &g, &b);
    Store96(d + 6 * j, b, g, r);
  }
  if (j < pairs) BGR24Row(y + 2 * j, u + j, v + j, d + 6 * j, pairs - j);
}


// RGB565 (R in bits 11-15, G 5-10, B 0-4, expanded without replication) into
// 4:2:0 with chroma the rounded mean of the four pixels' own chroma, as the
// plain slot 43 and its SSE2 form; eight blocks a step.
inline void Unpack565(__m256i w, __m256i* b, __m256i* g, __m256i* r) {
  *r = _mm256_and_si256(_mm256_srli_epi16(w, 8), _mm256_set1_epi16(0xF8));
  *g = _mm256_and_si256(_mm256_srli_epi16(w, 3), _mm256_set1_epi16(0xFC));
  *b = _mm256_slli_epi16(_mm256_and_si256(w, _mm256_set1_epi16(0x1F)), 3);
}
// ((66 R + 129 G + 25 B) >> 8) + 16 of 16 pixels in unsigned 16-bit lanes.
inline __m256i LumaWords(__m256i b, __m256i g, __m256i r) {
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(66)),
                                                        _mm256_mullo_epi16(g, _mm256_set1_epi16(129))),
                                       _mm256_mullo_epi16(b, _mm256_set1_epi16(25)));
  return _mm256_add_epi16(_mm256_srli_epi16(sum, 8), _mm256_set1_epi16(16));
}
// Per-pixel (kb B + kg G + kr R) >> 8 of 16 pixels summed over horizontal
// pairs: the eight block sums of one row, in order.
inline __m256i PairChromaSums(__m256i b, __m256i g, __m256i r, int kb, int kg, int kr) {
  const __m256i kBG = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(kg)) << 16 | uint16_t(kb)));
  const __m256i kR = _mm256_set1_epi32(uint16_t(kr));
  const __m256i z = _mm256_setzero_si256();
  auto half = [&](bool hi) {  // pixels 0-3 | 8-11, or 4-7 | 12-15
    const __m256i bg = hi ? _mm256_unpackhi_epi16(b, g) : _mm256_unpacklo_epi16(b, g);
    const __m256i rz = hi ? _mm256_unpackhi_epi16(r, z) : _mm256_unpacklo_epi16(r, z);
    const __m256i c =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, kBG), _mm256_madd_epi16(rz, kR)), 8);
    return _mm256_shuffle_epi32(_mm256_add_epi32(c, _mm256_srli_si256(c, 4)), _MM_SHUFFLE(2, 0, 2, 0));
  };
  return _mm256_unpacklo_epi64(half(false), half(true));
}
void PairMean565Avx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                     int blocks) {
  const __m256i k514 = _mm256_set1_epi32(514);
  int j = 0;
  for (; j + 8 <= blocks; j += 8) {
    __m256i b0, g0, r0, b1, g1, r1;
    Unpack565(avx2_memory::LoadU(s0 + 4 * j), &b0, &g0, &r0);
    Unpack565(avx2_memory::LoadU(s1 + 4 * j), &b1, &g1, &r1);
    const __m256i luma =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(LumaWords(b0, g0, r0), LumaWords(b1, g1, r1)), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * j), _mm256_castsi256_si128(luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * j), _mm256_extracti128_si256(luma, 1));
    const __m256i us = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(PairChromaSums(b0, g0, r0, 112, -74, -38),
                                          PairChromaSums(b1, g1, r1, 112, -74, -38)),
                         k514),
        2);
    const __m256i vs = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(PairChromaSums(b0, g0, r0, -18, -94, 112),
                                          PairChromaSums(b1, g1, r1, -18, -94, 112)),
                         k514),
        2);
    // Words U 0-3, V 0-3 | U 4-7, V 4-7.
    const __m256i words = _mm256_packs_epi32(us, vs);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
    const __m128i uv = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + j), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + j), _mm_srli_si128(uv, 8));
  }
  if (j < blocks) RGB565PairMean(s0 + 4 * j, s1 + 4 * j, y0 + 2 * j, y1 + 2 * j, u + j, v + j, blocks - j);
}
}  // namespace

void AVX2_YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                        int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowAvx2<0>);
}
void AVX2_YUV420ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                        int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, true, &ShiftAddRowAvx2<1>);
}
void AVX2_YUV420ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                       int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, true, false, &ShiftAddRowAvx2<2>);
  _mm_sfence();
}

void AVX2_YUV422ToDib24Exact(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                             int srcHeight, int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, srcWidth, srcHeight, width, rows, dstPitch, false, true, &ExactDib24RowAvx2);
}
void AVX2_YUV422ToXRGBExact(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int,
                            int width, int rows, int dstPitch) {
  PlanarToRgbRows(y, u, v, dst, width, 0, width, rows, dstPitch, false, false, &ExactXrgbRowAvx2);
  _mm_sfence();
}

void AVX2_RGB24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch) {
  RGB24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                    &PairAveragedAvx2<1, RGB24PairAveraged>);
}
void AVX2_BGR24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch) {
  Dib24ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                    &PairAveragedAvx2<0, BGR24PairAveraged>);
}
void AVX2_XRGBToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                   &PairAveragedAvx2<2, XRGBPairAveraged>);
}
void AVX2_BGRXToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  Dib32ToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch,
                    &PairAveragedAvx2<3, BGRXPairAveraged>);
}
void AVX2_BGR24ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                        int srcWidth, int srcHeight, int srcPitch) {
  Dib24ToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &Row422Avx2<0, BGR24Row422>);
}
void AVX2_XRGBToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, int srcPitch) {
  XRGBToYUV422Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &Row422Avx2<2, XRGBRow422>);
}

void AVX2_RGB565DibToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int dstHeight,
                            int srcWidth, int srcHeight, int srcPitch) {
  RGB565DibToYUV420Rows(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch, &PairMean565Avx2);
}
