// MMXEXT forms of the block primitives: the byte-average instruction for the
// interpolators and bi-prediction, the byte absolute-difference sum for the
// metrics. Every form returns with the MMX state released.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {

// Copies, averages, widens and compares 8-byte pixel rows in MMX registers. The templates here
// hold loops over H rows, which the exported functions instantiate with 4 or 8 rows; the metrics
// share one loop in the same way, with the half-sample position as the template argument.
// Half-sample positions also read the column left of the block, the row above it, or both, so
// those samples must be readable. MMX registers overlap the x87 stack, which is why _mm_empty
// closes each path before floating-point code can run.
template <int H>
void CopyRows8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < H; r += 2) {
    // Rows go in pairs, so H must be even; an odd H would copy one row too many.
    const __m64 a = Load8(src + r * srcPitch), b = Load8(src + (r + 1) * srcPitch);
    Store8(dst + r * dstPitch, a);
    Store8(dst + (r + 1) * dstPitch, b);
  }
  _mm_empty();
}
template <int H>
void Horizontal8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  // The average rounds up: samples 10 and 13 give 12. Each row reads nine bytes, from src - 1 to
  // src + 7.
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) Store8(dst, _mm_avg_pu8(Load8(src - 1), Load8(src)));
  _mm_empty();
}
template <int H>
void Vertical8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  // Each row serves as the lower neighbour once and then as the upper one, so H output rows take H
  // + 1 loads.
  __m64 above = Load8(src - srcPitch);
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 here = Load8(src);
    Store8(dst, _mm_avg_pu8(above, here));
    above = here;
  }
  _mm_empty();
}
template <int H>
void Diagonal8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  // Averages horizontally, then vertically, rounding up both times. With 0, 0 above and 0, 1 here,
  // the halves are 0 and 1 and the result is 1, where a single rounding of the four-sample sum
  // would give 0.
  __m64 above = _mm_avg_pu8(Load8(src - srcPitch - 1), Load8(src - srcPitch));
  for (int r = 0; r < H; ++r, src += srcPitch, dst += dstPitch) {
    const __m64 here = _mm_avg_pu8(Load8(src - 1), Load8(src));
    Store8(dst, _mm_avg_pu8(above, here));
    above = here;
  }
  _mm_empty();
}

}  // namespace

void StoreWindowCentreMmxExt(const uint8_t* window, uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; r += 2) {
    // A window is ten rows of ten bytes, and its centre starts at row 1, column 1: r = 0 loads
    // from offsets 11 and 21.
    const __m64 a = Load8(window + 10 * (r + 1) + 1), b = Load8(window + 10 * (r + 2) + 1);
    Store8(dst + r * pitch, a);
    Store8(dst + (r + 1) * pitch, b);
  }
  _mm_empty();
}

void StoreBlock8x8MmxExt(uint8_t* dst, const uint8_t* block64, int pitch) {
  for (int r = 0; r < 8; ++r) Store8(dst + r * pitch, Load8(block64 + 8 * r));
  _mm_empty();
}

void CopyBlock8x8MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) { CopyRows8<8>(s, d, sp, dp); }
void InterpolateDiagonal8x4MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) { Diagonal8<4>(s, d, sp, dp); }
void InterpolateVertical8x4MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) { Vertical8<4>(s, d, sp, dp); }
void InterpolateHorizontal8x4MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) { Horizontal8<4>(s, d, sp, dp); }
void InterpolateDiagonal8x8MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) { Diagonal8<8>(s, d, sp, dp); }
void InterpolateVertical8x8MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) { Vertical8<8>(s, d, sp, dp); }
void InterpolateHorizontal8x8MmxExt(const uint8_t* s, uint8_t* d, int sp, int dp) {
  Horizontal8<8>(s, d, sp, dp);
}

void AverageBlocks8x8MmxExt(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch) {
  for (int r = 0; r < 8; ++r) Store8(dst + r * pitch, _mm_avg_pu8(Load8(a64 + 8 * r), Load8(b64 + 8 * r)));
  _mm_empty();
}

void AddResidual8x8MmxExt(uint8_t* pixels, const int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; r += 2) {
    uint8_t* p0 = pixels + r * pitch;
    uint8_t* p1 = p0 + pitch;
    const __m64 a = Load8(p0), b = Load8(p1);
    const int16_t* c = coefficients + 8 * r;
    // The sum saturates at 16 bits before the pack clamps it to 0..255, so a huge coefficient
    // cannot wrap and flip sign. A pixel of 250 plus 10 gives 255, and 5 minus 9 gives 0.
    Store8(p0, _mm_packs_pu16(_mm_adds_pi16(WidenLo(a), LoadWords(c)), _mm_adds_pi16(WidenHi(a), LoadWords(c + 4))));
    Store8(p1, _mm_packs_pu16(_mm_adds_pi16(WidenLo(b), LoadWords(c + 8)),
                              _mm_adds_pi16(WidenHi(b), LoadWords(c + 12))));
  }
  _mm_empty();
}

// Six bordered windows; each row as eight bytes and a word.
void LoadMacroblockWindowsMmxExt(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                                 int pitch) {
  // Four luma blocks in raster order, then U and V, whose pitch is half the luma pitch. Window b
  // fills bytes 100 * b to 100 * b + 99, so the output needs 600 bytes.
  const uint8_t* blocks[6] = {srcY, srcY + 8, srcY + 8 * pitch, srcY + 8 * pitch + 8, srcU, srcV};
  for (int b = 0; b < 6; ++b) {
    const int p = b < 4 ? pitch : pitch / 2;
    // Starts one row up and one column left, so a one-sample border must be readable on all four
    // sides of each block.
    const uint8_t* s = blocks[b] - p - 1;
    uint8_t* w = windows + 100 * b;
    for (int r = 0; r < 10; ++r, s += p) {
      Store8(w + 10 * r, Load8(s));
      // Exactly two bytes: another 8-byte store would run past the buffer on the last row of the
      // last window.
      std::memcpy(w + 10 * r + 8, s + 8, 2);
    }
  }
  _mm_empty();
}

void WidenBlock8x8MmxExt(const uint8_t* src, int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r) {
    const __m64 b = Load8(src + r * pitch);
    StoreWords(coefficients + 8 * r, WidenLo(b));
    StoreWords(coefficients + 8 * r + 4, WidenHi(b));
  }
  _mm_empty();
}

void SubtractBlock8x8MmxExt(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch) {
  for (int r = 0; r < 8; ++r) {
    const __m64 b = Load8(pixels + r * pitch);
    // This subtraction wraps rather than saturates; inputs of 0..255 give -255..255, well within
    // range.
    StoreWords(out + 8 * r, _mm_sub_pi16(LoadWords(in + 8 * r), WidenLo(b)));
    StoreWords(out + 8 * r + 4, _mm_sub_pi16(LoadWords(in + 8 * r + 4), WidenHi(b)));
  }
  _mm_empty();
}

namespace {
enum class Half { kWhole, kHorizontal, kVertical, kDiagonal };
template <Half kHalf>
inline __m64 Candidate(const uint8_t* p, int pitch) {
  switch (kHalf) {
    case Half::kWhole: return Load8(p);
    case Half::kHorizontal: return _mm_avg_pu8(Load8(p - 1), Load8(p));
    case Half::kVertical: return _mm_avg_pu8(Load8(p - pitch), Load8(p));
    default:
      // Pairs the samples as Diagonal8 does, so the metric sees the same double rounding as the
      // predicted pixels.
      return _mm_avg_pu8(_mm_avg_pu8(Load8(p - 1), Load8(p)), _mm_avg_pu8(Load8(p - pitch - 1), Load8(p - pitch)));
  }
}
// Only source is interpolated; second is read as it stands, so the arguments cannot be swapped for
// the half-sample positions. A row adds at most 8 * 255 = 2040, the block at most 16320.
template <Half kHalf>
int Sad8(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch) {
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    sum += _mm_cvtsi64_si32(_mm_sad_pu8(Candidate<kHalf>(source + r * sourcePitch, sourcePitch),
                                        Load8(second + r * secondPitch)));
  _mm_empty();
  return sum;
}
}  // namespace

int Sad8x8MmxExt(const uint8_t* a, const uint8_t* b, int ap, int bp) { return Sad8<Half::kWhole>(a, b, ap, bp); }
int SadDiagonalHalfPelMmxExt(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad8<Half::kDiagonal>(a, b, ap, bp);
}
int SadVerticalHalfPelMmxExt(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad8<Half::kVertical>(a, b, ap, bp);
}
int SadHorizontalHalfPelMmxExt(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad8<Half::kHorizontal>(a, b, ap, bp);
}
