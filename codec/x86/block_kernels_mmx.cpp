// MMX forms of the block primitives: window loads and stores, block copies,
// the half-sample interpolators, residual arithmetic and coefficient-block
// moves, the overlap blends and the inverse field sum and difference. Every
// form returns with the MMX state released.
#include <mmintrin.h>

#include <cstring>

#include "codec/overlap_weights.h"
#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {

const __m64 kZero = _mm_setzero_si64();

// (a + b + 1) >> 1 of eight bytes, in 16-bit lanes.
inline __m64 Average(__m64 a, __m64 b) {
  const __m64 one = _mm_set1_pi16(1);
  const __m64 lo = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(WidenLo(a), WidenLo(b)), one), 1);
  const __m64 hi = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(WidenHi(a), WidenHi(b)), one), 1);
  return _mm_packs_pu16(lo, hi);
}

// ---- interpolators ----

template <int H>
void CopyRows8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r) Store8(dst + r * dstPitch, Load8(src + r * srcPitch));
  _mm_empty();
}
template <int H>
void Horizontal8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) Store8(dst, Average(Load8(src - 1), Load8(src)));
  _mm_empty();
}
template <int H>
void Vertical8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  __m64 above = Load8(src - srcPitch);
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 here = Load8(src);
    Store8(dst, Average(above, here));
    above = here;
  }
  _mm_empty();
}
// The average of the two rounded horizontal averages of the row and the row
// above it (not a four-sample mean).
template <int H>
void Diagonal8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  __m64 above = Average(Load8(src - srcPitch - 1), Load8(src - srcPitch));
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 here = Average(Load8(src - 1), Load8(src));
    Store8(dst, Average(above, here));
    above = here;
  }
  _mm_empty();
}

// Chroma halves settled away from 128: 128 + sign(d) x ((|d| + half) >> shift)
// with d the sum of two (shift 1) or four (shift 2) samples less 128 each.
template <int Shift>
inline __m64 AwayFrom128(__m64 d) {
  const __m64 sign = _mm_srai_pi16(d, 15);
  const __m64 magnitude = _mm_sub_pi16(_mm_xor_si64(d, sign), sign);
  const __m64 m = _mm_srli_pi16(_mm_add_pi16(magnitude, _mm_set1_pi16(1 << (Shift - 1))), Shift);
  return _mm_add_pi16(_mm_sub_pi16(_mm_xor_si64(m, sign), sign), _mm_set1_pi16(128));
}
inline __m64 Widen4(const uint8_t* p) { return WidenLo(Load4(p)); }

}  // namespace

// ---------------------------------------------------------------------------
// Bordered windows.

void LoadBorderedBlockMmx(uint8_t* window, const uint8_t* src, int pitch) {
  const uint8_t* s = src - pitch - 1;
  for (int r = 0; r < 10; ++r, s += pitch) {
    Store8(window + 10 * r, Load8(s));
    std::memcpy(window + 10 * r + 8, s + 8, 2);
  }
  _mm_empty();
}

// The same window, copied as eight bytes and a word per row from the end.
void LoadBorderedBlockMmxCopy(uint8_t* window, const uint8_t* src, int pitch) {
  const uint8_t* s = src - pitch - 1;
  for (int r = 9; r >= 0; --r) {
    std::memcpy(window + 10 * r + 8, s + r * pitch + 8, 2);
    Store8(window + 10 * r, Load8(s + r * pitch));
  }
  _mm_empty();
}

void StoreWindowCentreMmx(const uint8_t* window, uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; ++r) Store8(dst + r * pitch, Load8(window + 10 * (r + 1) + 1));
  _mm_empty();
}
void StoreWindowCentreMmxCopy(const uint8_t* window, uint8_t* dst, int pitch) {
  for (int r = 7; r >= 0; --r) Store8(dst + r * pitch, Load8(window + 10 * (r + 1) + 1));
  _mm_empty();
}

// Ten rows of eight, two rows a step.
void LoadWindowCentreMmx(uint8_t* window, const uint8_t* src, int pitch) {
  for (int r = 0; r < 10; r += 2) {
    const __m64 a = Load8(src + r * pitch), b = Load8(src + (r + 1) * pitch);
    Store8(window + 10 * (r + 1) + 1, a);
    Store8(window + 10 * (r + 2) + 1, b);
  }
  _mm_empty();
}

void LoadMacroblockWindowsMmx(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                              int pitch) {
  LoadBorderedBlockMmx(windows, srcY, pitch);
  LoadBorderedBlockMmx(windows + 100, srcY + 8, pitch);
  LoadBorderedBlockMmx(windows + 200, srcY + 8 * pitch, pitch);
  LoadBorderedBlockMmx(windows + 300, srcY + 8 * pitch + 8, pitch);
  LoadBorderedBlockMmx(windows + 400, srcU, pitch / 2);
  LoadBorderedBlockMmx(windows + 500, srcV, pitch / 2);
}

void StoreMacroblockWindowsMmx(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int pitch) {
  StoreWindowCentreMmx(windows, dstY, pitch);
  StoreWindowCentreMmx(windows + 100, dstY + 8, pitch);
  StoreWindowCentreMmx(windows + 200, dstY + 8 * pitch, pitch);
  StoreWindowCentreMmx(windows + 300, dstY + 8 * pitch + 8, pitch);
  StoreWindowCentreMmx(windows + 400, dstU, pitch / 2);
  StoreWindowCentreMmx(windows + 500, dstV, pitch / 2);
}

// ---------------------------------------------------------------------------
// Block moves.

void StoreBlock4x4Mmx(const uint8_t* block16, uint8_t* dst, int pitch) {
  for (int r = 0; r < 4; ++r) Store4(dst + r * pitch, Load4(block16 + 4 * r));
  _mm_empty();
}

void LoadBlock8x8Mmx(const uint8_t* src, uint8_t* block64, int pitch) {
  for (int r = 0; r < 8; ++r) Store8(block64 + 8 * r, Load8(src + r * pitch));
  _mm_empty();
}

void StoreBlockHalvesMmx(uint8_t* dstA, uint8_t* dstB, const uint8_t* block64, int pitch) {
  for (int r = 0; r < 4; ++r) {
    Store8(dstA + r * pitch, Load8(block64 + 16 * r));
    Store8(dstB + r * pitch, Load8(block64 + 16 * r + 8));
  }
  _mm_empty();
}

void CopyBlock8x4Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyRows8<4>(s, d, sp, dp); }
void CopyBlock8x8Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyRows8<8>(s, d, sp, dp); }
void InterpolateDiagonal8x4Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { Diagonal8<4>(s, d, sp, dp); }
void InterpolateVertical8x4Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { Vertical8<4>(s, d, sp, dp); }
void InterpolateHorizontal8x4Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { Horizontal8<4>(s, d, sp, dp); }
void InterpolateDiagonal8x8Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { Diagonal8<8>(s, d, sp, dp); }
void InterpolateVertical8x8Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { Vertical8<8>(s, d, sp, dp); }
void InterpolateHorizontal8x8Mmx(const uint8_t* s, uint8_t* d, int sp, int dp) { Horizontal8<8>(s, d, sp, dp); }

void InterpolateHorizontal4x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m64 bias = _mm_set1_pi16(256);
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 d = _mm_sub_pi16(_mm_add_pi16(Widen4(src - 1), Widen4(src)), bias);
    Store4(dst, _mm_packs_pu16(AwayFrom128<1>(d), kZero));
  }
  _mm_empty();
}
void InterpolateVertical4x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m64 bias = _mm_set1_pi16(256);
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 d = _mm_sub_pi16(_mm_add_pi16(Widen4(src - srcPitch), Widen4(src)), bias);
    Store4(dst, _mm_packs_pu16(AwayFrom128<1>(d), kZero));
  }
  _mm_empty();
}
void InterpolateDiagonal4x4Mmx(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m64 bias = _mm_set1_pi16(512);
  __m64 above = _mm_add_pi16(Widen4(src - srcPitch - 1), Widen4(src - srcPitch));
  for (int r = 0; r < 4; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 here = _mm_add_pi16(Widen4(src - 1), Widen4(src));
    const __m64 d = _mm_sub_pi16(_mm_add_pi16(above, here), bias);
    Store4(dst, _mm_packs_pu16(AwayFrom128<2>(d), kZero));
    above = here;
  }
  _mm_empty();
}

// ---------------------------------------------------------------------------
// Residuals and coefficient blocks.

// Saturating 16-bit sums, packed back with unsigned saturation.
void AddResidual8x8Mmx(uint8_t* pixels, const int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r, pixels += pitch, coefficients += 8) {
    const __m64 p = Load8(pixels);
    const __m64 lo = _mm_adds_pi16(WidenLo(p), LoadWords(coefficients));
    const __m64 hi = _mm_adds_pi16(WidenHi(p), LoadWords(coefficients + 4));
    Store8(pixels, _mm_packs_pu16(lo, hi));
  }
  _mm_empty();
}

void AddResidualFieldsMmx(uint8_t* evenRows, uint8_t* oddRows, const int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* p = (r & 1 ? oddRows : evenRows) + (r >> 1) * pitch;
    const __m64 b = Load8(p);
    const __m64 lo = _mm_adds_pi16(WidenLo(b), LoadWords(coefficients + 8 * r));
    const __m64 hi = _mm_adds_pi16(WidenHi(b), LoadWords(coefficients + 8 * r + 4));
    Store8(p, _mm_packs_pu16(lo, hi));
  }
  _mm_empty();
}

void WidenBlock8x8Mmx(const uint8_t* src, int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r) {
    const __m64 b = Load8(src + r * pitch);
    StoreWords(coefficients + 8 * r, WidenLo(b));
    StoreWords(coefficients + 8 * r + 4, WidenHi(b));
  }
  _mm_empty();
}

void SubtractBlock8x8Mmx(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch) {
  for (int r = 0; r < 8; ++r) {
    const __m64 b = Load8(pixels + r * pitch);
    StoreWords(out + 8 * r, _mm_sub_pi16(LoadWords(in + 8 * r), WidenLo(b)));
    StoreWords(out + 8 * r + 4, _mm_sub_pi16(LoadWords(in + 8 * r + 4), WidenHi(b)));
  }
  _mm_empty();
}

// 128 bytes, 32 bytes a step; source and destination may be the same block.
void CopyCoefficientBlockMmx(int16_t* dst, const int16_t* src) {
  for (int i = 0; i < 64; i += 16) {
    const __m64 a = LoadWords(src + i), b = LoadWords(src + i + 4);
    const __m64 c = LoadWords(src + i + 8), d = LoadWords(src + i + 12);
    StoreWords(dst + i, a);
    StoreWords(dst + i + 4, b);
    StoreWords(dst + i + 8, c);
    StoreWords(dst + i + 12, d);
  }
  _mm_empty();
}

void ClearCoefficientBlockMmx(int16_t* block) {
  for (int i = 0; i < 64; i += 4) StoreWords(block + i, kZero);
  _mm_empty();
}

// A: rows 0, 2, 4, 6 of A then of B; B: rows 1, 3, 5, 7 of A then of B,
// gathered two rows a step in an aligned local block and written with the
// block copy.
void SplitFieldBlocksMmx(int16_t* blockA, int16_t* blockB) {
  alignas(16) int16_t top[64], bottom[64];
  for (int k = 0; k < 4; ++k)
    for (int h = 0; h < 8; h += 4) {
      StoreWords(top + 8 * k + h, LoadWords(blockA + 16 * k + h));
      StoreWords(top + 8 * (k + 4) + h, LoadWords(blockB + 16 * k + h));
      StoreWords(bottom + 8 * k + h, LoadWords(blockA + 16 * k + 8 + h));
      StoreWords(bottom + 8 * (k + 4) + h, LoadWords(blockB + 16 * k + 8 + h));
    }
  CopyCoefficientBlockMmx(blockA, top);
  CopyCoefficientBlockMmx(blockB, bottom);
}

// The level: 128, or with fixedLevel 0 ((sum + 31) >> 6) - 3 with the sum
// formed in four 16-bit lanes and taken as a signed 16-bit value.
int RemoveBlockMeanMmx(int16_t* out, const int16_t* in, int fixedLevel) {
  int level = 128;
  if (fixedLevel == 0) {
    __m64 sum = kZero;
    for (int i = 0; i < 64; i += 4) sum = _mm_add_pi16(sum, LoadWords(in + i));
    sum = _mm_add_pi16(sum, _mm_srli_si64(sum, 32));
    sum = _mm_add_pi16(sum, _mm_srli_si64(sum, 16));
    const int16_t total = int16_t(_mm_cvtsi64_si32(sum));
    level = ((total + 31) >> 6) - 3;
  }
  const __m64 l = _mm_set1_pi16(int16_t(level));
  for (int i = 0; i < 64; i += 4) StoreWords(out + i, _mm_sub_pi16(LoadWords(in + i), l));
  _mm_empty();
  return level;
}

// ---------------------------------------------------------------------------
// Overlap blends: out = (P Wc + V Wv + H Wh + 4) >> 3 (8x8) and the eighth
// clip of P Wc + V Wv + H Wh - 1024 (4x4), V and H assembled as the plain
// blends do.

namespace {

// P Wc + V Wv + H Wh of eight samples at k, as two sets of four 16-bit lanes.
inline void Weighted8(const uint8_t* p, const uint8_t* v, const uint8_t* h, const uint8_t* wc, const uint8_t* wv,
                      const uint8_t* wh, __m64* lo, __m64* hi) {
  const __m64 pp = Load8(p), vv = Load8(v), hh = Load8(h), c = Load8(wc), w = Load8(wv), x = Load8(wh);
  *lo = _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(WidenLo(pp), WidenLo(c)), _mm_mullo_pi16(WidenLo(vv), WidenLo(w))),
                     _mm_mullo_pi16(WidenLo(hh), WidenLo(x)));
  *hi = _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(WidenHi(pp), WidenHi(c)), _mm_mullo_pi16(WidenHi(vv), WidenHi(w))),
                     _mm_mullo_pi16(WidenHi(hh), WidenHi(x)));
}
}  // namespace

void BlendOverlap8x8Mmx(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                        const uint8_t* right) {
  for (int r = 4; r < 8; ++r) Store8(above + 8 * r, Load8(below + 8 * r));
  for (int r = 0; r < 8; ++r) std::memcpy(left + 8 * r + 4, right + 8 * r + 4, 4);
  const __m64 four = _mm_set1_pi16(4);
  for (int k = 0; k < 64; k += 8) {
    __m64 lo, hi;
    Weighted8(centre + k, above + k, left + k, kOverlapCentre8 + k, kOverlapVertical8 + k, kOverlapHorizontal8 + k, &lo, &hi);
    Store8(out + k, _mm_packs_pu16(_mm_srli_pi16(_mm_add_pi16(lo, four), 3), _mm_srli_pi16(_mm_add_pi16(hi, four), 3)));
  }
  _mm_empty();
}

// Two rows of four a step (8 bytes of each packed 4x4 block).
void BlendOverlap4x4Mmx(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                        const uint8_t* right) {
  Store8(above + 8, Load8(below + 8));
  for (int r = 0; r < 4; ++r) std::memcpy(left + 4 * r + 2, right + 4 * r + 2, 2);
  const __m64 bias = _mm_set1_pi16(1024);
  for (int k = 0; k < 16; k += 8) {
    __m64 lo, hi;
    Weighted8(centre + k, above + k, left + k, kOverlapCentre4 + k, kOverlapVertical4 + k, kOverlapHorizontal4 + k, &lo, &hi);
    Store8(out + k, _mm_packs_pu16(AwayFrom128<3>(_mm_sub_pi16(lo, bias)), AwayFrom128<3>(_mm_sub_pi16(hi, bias))));
  }
  _mm_empty();
}

// ---------------------------------------------------------------------------
// The inverse of the field sum and difference: for rows/2 row pairs (row k
// of the top half with row k of the bottom half, source pitch = width)
// clip(a + d - 128) into the first half of the output and clip(a - d + 128)
// into the second, width x (rows/2) bytes after it; both halves advance by
// the output pitch. Eight samples a step, the rest of a row one by one.

void FieldSumDifferenceInverseMmx(const uint8_t* src, uint8_t* dst, int width, int dstPitch, int rows) {
  const int pairs = rows / 2;
  const __m64 bias = _mm_set1_pi16(128);
  uint8_t* const second = dst + ptrdiff_t(width) * pairs;
  for (int i = 0; i < pairs; ++i) {
    const uint8_t* a = src + ptrdiff_t(i) * width;
    const uint8_t* b = src + ptrdiff_t(i + pairs) * width;
    uint8_t* s = dst + ptrdiff_t(i) * dstPitch;
    uint8_t* d = second + ptrdiff_t(i) * dstPitch;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m64 va = Load8(a + x), vb = Load8(b + x);
      const __m64 sl = _mm_sub_pi16(_mm_add_pi16(WidenLo(va), WidenLo(vb)), bias);
      const __m64 sh = _mm_sub_pi16(_mm_add_pi16(WidenHi(va), WidenHi(vb)), bias);
      const __m64 dl = _mm_add_pi16(_mm_sub_pi16(WidenLo(va), WidenLo(vb)), bias);
      const __m64 dh = _mm_add_pi16(_mm_sub_pi16(WidenHi(va), WidenHi(vb)), bias);
      Store8(s + x, _mm_packs_pu16(sl, sh));
      Store8(d + x, _mm_packs_pu16(dl, dh));
    }
    for (; x < width; ++x) {
      s[x] = Clip255(a[x] + b[x] - 128);
      d[x] = Clip255(a[x] - b[x] + 128);
    }
  }
  _mm_empty();
}

// ---------------------------------------------------------------------------
// Motion-search helpers of slots 11, 25, 26, 28 and 43..46.

void InterpolateHalfPelGridMmx(const uint8_t* src, uint8_t* grid, int pitch) {
  // 17 columns per row: two steps of eight, then the last column.
  for (int y = 0; y < 17; ++y) {
    const uint8_t* s = src + y * pitch;
    const uint8_t* n = s + pitch;
    uint8_t* g0 = grid + 34 * (2 * y);
    uint8_t* g1 = g0 + 34;
    for (int x = 0; x < 16; x += 8) {
      const __m64 a = Load8(s + x), b = Load8(s + x + 1), c = Load8(n + x), d = Load8(n + x + 1);
      const __m64 h = Average(a, b), hn = Average(c, d);
      const __m64 v = Average(a, c), dd = Average(h, hn);
      Store8(g0 + 2 * x, _mm_unpacklo_pi8(a, h));
      Store8(g0 + 2 * x + 8, _mm_unpackhi_pi8(a, h));
      Store8(g1 + 2 * x, _mm_unpacklo_pi8(v, dd));
      Store8(g1 + 2 * x + 8, _mm_unpackhi_pi8(v, dd));
    }
    const int h = (s[16] + s[17] + 1) >> 1, hn = (n[16] + n[17] + 1) >> 1;
    g0[32] = s[16];
    g0[33] = uint8_t(h);
    g1[32] = uint8_t((s[16] + n[16] + 1) >> 1);
    g1[33] = uint8_t((h + hn + 1) >> 1);
  }
  _mm_empty();
}

namespace {
void FillRow(uint8_t* d, uint8_t value, int count) {
  const __m64 v = _mm_set1_pi8(char(value));
  int i = 0;
  for (; i + 8 <= count; i += 8) Store8(d + i, v);
  for (; i < count; ++i) d[i] = value;
}
void CopyRow(uint8_t* d, const uint8_t* s, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) Store8(d + i, Load8(s + i));
  for (; i < count; ++i) d[i] = s[i];
}
// Rows of left + 32 + right bytes; 24 rows above and below repeat the first
// and the last built row.
void BuildStrip56(const uint8_t* src, uint8_t* strip, int pitch, int rows, bool leftEdge) {
  uint8_t* body = strip + 24 * 56;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src + r * pitch;
    uint8_t* d = body + r * 56;
    if (leftEdge) {
      FillRow(d, s[0], 24);
      CopyRow(d + 24, s, 32);
    } else {
      CopyRow(d, s, 32);
      FillRow(d + 32, s[31], 24);
    }
  }
  for (int r = 0; r < 24; ++r) {
    CopyRow(strip + r * 56, body, 56);
    CopyRow(body + (rows + r) * 56, body + (rows - 1) * 56, 56);
  }
}
}  // namespace

void BuildStripMmx(const uint8_t* src, uint8_t* strip, int pitch, int rows) {
  BuildStrip56(src, strip, pitch, rows, true);
  _mm_empty();
}
void ExtendStripRightMmx(const uint8_t* src, uint8_t* strip, int pitch, int rows) {
  BuildStrip56(src, strip, pitch, rows, false);
  _mm_empty();
}
void GatherStripBlockMmx(const uint8_t* strip, uint8_t* block64, int column, int rowBlock) {
  const uint8_t* s = strip + 56 * 8 * rowBlock + column;
  for (int r = 0; r < 8; ++r) Store8(block64 + 8 * r, Load8(s + 56 * r));
  _mm_empty();
}

namespace {
// |a - b| of eight bytes summed into four 16-bit lanes.
inline __m64 AbsDiffSum(__m64 a, __m64 b, __m64 acc) {
  const __m64 dl = _mm_sub_pi16(WidenLo(b), WidenLo(a)), dh = _mm_sub_pi16(WidenHi(b), WidenHi(a));
  const __m64 sl = _mm_srai_pi16(dl, 15), sh = _mm_srai_pi16(dh, 15);
  acc = _mm_add_pi16(acc, _mm_sub_pi16(_mm_xor_si64(dl, sl), sl));
  return _mm_add_pi16(acc, _mm_sub_pi16(_mm_xor_si64(dh, sh), sh));
}
inline int SumLanes(__m64 acc) {
  const __m64 z = _mm_setzero_si64();
  const __m64 d = _mm_add_pi32(_mm_unpacklo_pi16(acc, z), _mm_unpackhi_pi16(acc, z));
  return _mm_cvtsi64_si32(_mm_add_pi32(d, _mm_srli_si64(d, 32)));
}
enum class Half { kWhole, kHorizontal, kVertical, kDiagonal };
template <Half kHalf>
inline __m64 Candidate(const uint8_t* p, int pitch) {
  switch (kHalf) {
    case Half::kWhole: return Load8(p);
    case Half::kHorizontal: return Average(Load8(p - 1), Load8(p));
    case Half::kVertical: return Average(Load8(p - pitch), Load8(p));
    default: return Average(Average(Load8(p - 1), Load8(p)), Average(Load8(p - pitch - 1), Load8(p - pitch)));
  }
}
template <Half kHalf>
int Sad8(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch) {
  __m64 acc = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r)
    acc = AbsDiffSum(Candidate<kHalf>(source + r * sourcePitch, sourcePitch), Load8(second + r * secondPitch), acc);
  const int sum = SumLanes(acc);
  _mm_empty();
  return sum;
}
}  // namespace

int Sad8x8Mmx(const uint8_t* a, const uint8_t* b, int ap, int bp) { return Sad8<Half::kWhole>(a, b, ap, bp); }
int SadDiagonalHalfPelMmx(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad8<Half::kDiagonal>(a, b, ap, bp);
}
int SadVerticalHalfPelMmx(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad8<Half::kVertical>(a, b, ap, bp);
}
int SadHorizontalHalfPelMmx(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad8<Half::kHorizontal>(a, b, ap, bp);
}
