// SSE2 forms of the block primitives: residual addition with aligned
// coefficient rows; the interpolators, copies and averages of motion
// compensation, which the SSSE3 level installs; and the forms nothing
// installs (widening, subtraction, the field split).
#include <emmintrin.h>

#include <cstring>

#include "codec/overlap_weights.h"
#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace sse2_memory;

namespace {

inline __m128i LoadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreA(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i Widen(__m128i b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }

template <int H>
void Horizontal8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) Store8(dst, _mm_avg_epu8(Load8(src - 1), Load8(src)));
}
template <int H>
void Vertical8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  __m128i above = Load8(src - srcPitch);
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) {
    const __m128i here = Load8(src);
    Store8(dst, _mm_avg_epu8(above, here));
    above = here;
  }
}
template <int H>
void Diagonal8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  __m128i above = _mm_avg_epu8(Load8(src - srcPitch - 1), Load8(src - srcPitch));
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) {
    const __m128i here = _mm_avg_epu8(Load8(src - 1), Load8(src));
    Store8(dst, _mm_avg_epu8(above, here));
    above = here;
  }
}

// Chroma halves settled away from 128 (see the MMX forms), four samples a row
// in 16-bit lanes.
template <int Shift>
inline __m128i AwayFrom128(__m128i d) {
  const __m128i sign = _mm_srai_epi16(d, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
  const __m128i m = _mm_srli_epi16(_mm_add_epi16(magnitude, _mm_set1_epi16(1 << (Shift - 1))), Shift);
  return _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(m, sign), sign), _mm_set1_epi16(128));
}
inline __m128i Widen4(const uint8_t* p) { return Widen(Load4(p)); }

}  // namespace

// The pixels of each row loaded unaligned, the coefficient rows as aligned
// 16-byte operands; saturating 16-bit sums.
void AddResidual8x8Sse2(uint8_t* pixels, const int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; r += 2) {
    uint8_t* p0 = pixels + r * pitch;
    uint8_t* p1 = p0 + pitch;
    const __m128i a = _mm_adds_epi16(Widen(Load8(p0)), LoadA(coefficients + 8 * r));
    const __m128i b = _mm_adds_epi16(Widen(Load8(p1)), LoadA(coefficients + 8 * r + 8));
    const __m128i packed = _mm_packus_epi16(a, b);
    Store8(p0, packed);
    Store8(p1, _mm_srli_si128(packed, 8));
  }
}

void InterpolateDiagonal8x4Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) { Diagonal8<4>(s, d, sp, dp); }
void InterpolateVertical8x4Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) { Vertical8<4>(s, d, sp, dp); }
void InterpolateHorizontal8x4Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) { Horizontal8<4>(s, d, sp, dp); }
void InterpolateDiagonal8x8Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) { Diagonal8<8>(s, d, sp, dp); }
void InterpolateVertical8x8Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) { Vertical8<8>(s, d, sp, dp); }
void InterpolateHorizontal8x8Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) { Horizontal8<8>(s, d, sp, dp); }

void InterpolateHorizontal4x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m128i bias = _mm_set1_epi16(256);
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch) {
    const __m128i d = _mm_sub_epi16(_mm_add_epi16(Widen4(src - 1), Widen4(src)), bias);
    Store4(dst, _mm_packus_epi16(AwayFrom128<1>(d), d));
  }
}
void InterpolateVertical4x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m128i bias = _mm_set1_epi16(256);
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch) {
    const __m128i d = _mm_sub_epi16(_mm_add_epi16(Widen4(src - srcPitch), Widen4(src)), bias);
    Store4(dst, _mm_packus_epi16(AwayFrom128<1>(d), d));
  }
}
void InterpolateDiagonal4x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m128i bias = _mm_set1_epi16(512);
  __m128i above = _mm_add_epi16(Widen4(src - srcPitch - 1), Widen4(src - srcPitch));
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch) {
    const __m128i here = _mm_add_epi16(Widen4(src - 1), Widen4(src));
    const __m128i d = _mm_sub_epi16(_mm_add_epi16(above, here), bias);
    Store4(dst, _mm_packus_epi16(AwayFrom128<2>(d), d));
    above = here;
  }
}

void CopyBlock8x4Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 4; ++r) Store8(dst + r * dstPitch, Load8(src + r * srcPitch));
}
void CopyBlock8x8Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 8; ++r) Store8(dst + r * dstPitch, Load8(src + r * srcPitch));
}

// The chroma bi-prediction: a 4x4 block of the plane averaged (rounding up)
// with a packed 4x4 block.
void AverageIntoBlock4x4Sse2(uint8_t* dst, const uint8_t* s16, int pitch) {
  const __m128i rows = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(dst), Load4(dst + pitch)),
                                          _mm_unpacklo_epi32(Load4(dst + 2 * pitch), Load4(dst + 3 * pitch)));
  const __m128i avg = _mm_avg_epu8(rows, LoadU(s16));
  Store4(dst, avg);
  Store4(dst + pitch, _mm_srli_si128(avg, 4));
  Store4(dst + 2 * pitch, _mm_srli_si128(avg, 8));
  Store4(dst + 3 * pitch, _mm_srli_si128(avg, 12));
}

void AverageBlocks8x8Sse2(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch) {
  for (int r = 0; r < 8; r += 2) {
    const __m128i avg = _mm_avg_epu8(LoadU(a64 + 8 * r), LoadU(b64 + 8 * r));
    Store8(dst + r * pitch, avg);
    Store8(dst + (r + 1) * pitch, _mm_srli_si128(avg, 8));
  }
}

void WidenBlock8x8Sse2(const uint8_t* src, int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r) StoreU(coefficients + 8 * r, Widen(Load8(src + r * pitch)));
}

void SubtractBlock8x8Sse2(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch) {
  for (int r = 0; r < 8; ++r)
    StoreU(out + 8 * r, _mm_sub_epi16(LoadU(in + 8 * r), Widen(Load8(pixels + r * pitch))));
}

// Both blocks 16-byte aligned; all sixteen rows are read before any is written.
void SplitFieldBlocksSse2(int16_t* blockA, int16_t* blockB) {
  __m128i a[8], b[8];
  for (int i = 0; i < 8; ++i) {
    a[i] = LoadA(blockA + 8 * i);
    b[i] = LoadA(blockB + 8 * i);
  }
  for (int k = 0; k < 4; ++k) {
    StoreA(blockA + 8 * k, a[2 * k]);
    StoreA(blockA + 8 * (k + 4), b[2 * k]);
    StoreA(blockB + 8 * k, a[2 * k + 1]);
    StoreA(blockB + 8 * (k + 4), b[2 * k + 1]);
  }
}

// ---------------------------------------------------------------------------
// Overlap blends (the OverlapTable's slots): the MMX forms' arithmetic on 16
// samples a step.

namespace {

// P Wc + V Wv + H Wh of 16 samples as two sets of eight 16-bit lanes.
inline void Weighted16(const uint8_t* p, const uint8_t* v, const uint8_t* h, const uint8_t* wc, const uint8_t* wv,
                       const uint8_t* wh, __m128i* lo, __m128i* hi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i pp = LoadU(p), vv = LoadU(v), hh = LoadU(h), c = LoadU(wc), w = LoadU(wv), x = LoadU(wh);
  auto sum = [&](bool high) {
    auto wid = [&](__m128i b) { return high ? _mm_unpackhi_epi8(b, z) : _mm_unpacklo_epi8(b, z); };
    return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(wid(pp), wid(c)), _mm_mullo_epi16(wid(vv), wid(w))),
                         _mm_mullo_epi16(wid(hh), wid(x)));
  };
  *lo = sum(false);
  *hi = sum(true);
}
}  // namespace

void BlendOverlap8x8Sse2(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                         const uint8_t* right) {
  StoreU(above + 32, LoadU(below + 32));
  StoreU(above + 48, LoadU(below + 48));
  for (int r = 0; r < 8; ++r) std::memcpy(left + 8 * r + 4, right + 8 * r + 4, 4);
  const __m128i four = _mm_set1_epi16(4);
  for (int k = 0; k < 64; k += 16) {
    __m128i lo, hi;
    Weighted16(centre + k, above + k, left + k, kOverlapCentre8 + k, kOverlapVertical8 + k, kOverlapHorizontal8 + k, &lo, &hi);
    StoreU(out + k, _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, four), 3),
                                     _mm_srli_epi16(_mm_add_epi16(hi, four), 3)));
  }
}

void BlendOverlap4x4Sse2(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                         const uint8_t* right) {
  Store8(above + 8, Load8(below + 8));
  for (int r = 0; r < 4; ++r) std::memcpy(left + 4 * r + 2, right + 4 * r + 2, 2);
  const __m128i bias = _mm_set1_epi16(1024);
  __m128i lo, hi;
  Weighted16(centre, above, left, kOverlapCentre4, kOverlapVertical4, kOverlapHorizontal4, &lo, &hi);
  StoreU(out, _mm_packus_epi16(AwayFrom128<3>(_mm_sub_epi16(lo, bias)), AwayFrom128<3>(_mm_sub_epi16(hi, bias))));
}

// The block-fill square's spread: each output row k becomes two byte rows,
// its values clamped to 0..255 and its negated values clamped likewise, each
// byte repeated w / 8 times; every picture row of the band then takes a
// saturating add of the first and a saturating subtract of the second over
// its 8 (w / 8) columns (a square cut by a plane edge that is no multiple of
// 8 leaves the last few). One of the two is 0 for every sample, so the
// result is the clamped sum.
void SpreadFillSquareSse2(uint8_t* dst, const int16_t* out, int w, int h, int pitch) {
  const int sw = w / 8, sh = h / 8, span = 8 * sw;
  if (sw <= 0 || sh <= 0 || sw > 128) return;
  alignas(16) uint8_t up[1024], down[1024];
  const __m128i zero = _mm_setzero_si128();
  const bool doubling = (sw & (sw - 1)) == 0;
  for (int r = 0; r < 8; ++r) {
    const __m128i v = LoadU(out + 8 * r);
    const __m128i pos = _mm_packus_epi16(v, v);
    const __m128i neg = _mm_packus_epi16(_mm_subs_epi16(zero, v), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(up), pos);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(down), neg);
    if (doubling) {
      // Each step doubles every byte, from the end so that the source of a
      // step is read before it is overwritten.
      if (sw > 1) {
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(up));
        const __m128i n = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(down));
        StoreA(up, _mm_unpacklo_epi8(p, p));
        StoreA(down, _mm_unpacklo_epi8(n, n));
      }
      for (int len = 16; len < span; len *= 2)
        for (int i = len - 16; i >= 0; i -= 16) {
          const __m128i p = LoadA(up + i), n = LoadA(down + i);
          StoreA(up + 2 * i, _mm_unpacklo_epi8(p, p));
          StoreA(up + 2 * i + 16, _mm_unpackhi_epi8(p, p));
          StoreA(down + 2 * i, _mm_unpacklo_epi8(n, n));
          StoreA(down + 2 * i + 16, _mm_unpackhi_epi8(n, n));
        }
    } else {
      alignas(16) uint8_t p8[16], n8[16];
      StoreA(p8, pos);
      StoreA(n8, neg);
      for (int c = 7; c >= 0; --c) {
        std::memset(up + c * sw, p8[c], size_t(sw));
        std::memset(down + c * sw, n8[c], size_t(sw));
      }
    }
    for (int y = r * sh; y < (r + 1) * sh; ++y) {
      uint8_t* row = dst + ptrdiff_t(y) * pitch;
      int x = 0;
      for (; x + 16 <= span; x += 16)
        StoreU(row + x, _mm_subs_epu8(_mm_adds_epu8(LoadU(row + x), LoadA(up + x)), LoadA(down + x)));
      if (x < span) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
        const __m128i t = _mm_subs_epu8(_mm_adds_epu8(s, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + x))),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(down + x)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), t);
      }
    }
  }
}
