// MMX forms of the 16-wide motion-search metrics (KernelTable slots 49..61):
// sums of absolute differences against a whole or half-sample candidate and
// the half-sample interpolators. Nothing installs them. Every routine
// returns with the MMX state released.
#include <mmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {

// Compares a 16-wide source block with a second block, or writes the source moved by half a
// sample, using only plain MMX, which has no byte average and no byte difference sum. Each row is
// handled as two 8-byte pieces: Candidate loads or averages a piece of the source, then Sad16
// gathers its differences in 16-bit lanes or Interpolate16 stores it. The half-sample position and
// the height are template arguments, so the exported functions at the end only choose an instance.
inline __m64 Average(__m64 a, __m64 b) {
  const __m64 one = _mm_set1_pi16(1);
  // Two bytes plus one can reach 511, so the sum is formed in 16-bit lanes. For 3 and 4 the result
  // is (3 + 4 + 1) >> 1 = 4, rounding halves up. No average exceeds 255, so the pack never has to
  // saturate.
  return _mm_packs_pu16(_mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(WidenLo(a), WidenLo(b)), one), 1),
                        _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(WidenHi(a), WidenHi(b)), one), 1));
}
// d = second - source widened, |d| as (d xor s) - s, added into the lanes.
inline __m64 AbsDiffSum(__m64 a, __m64 b, __m64 acc) {
  const __m64 dl = _mm_sub_pi16(WidenLo(b), WidenLo(a)), dh = _mm_sub_pi16(WidenHi(b), WidenHi(a));
  const __m64 sl = _mm_srai_pi16(dl, 15), sh = _mm_srai_pi16(dh, 15);
  // With a = 10 and b = 7, d is -3 and s is -1; -3 xor -1 is 2, and 2 - (-1) is 3. A non-negative
  // d has s = 0 and passes unchanged.
  acc = _mm_add_pi16(acc, _mm_sub_pi16(_mm_xor_si64(dl, sl), sl));
  return _mm_add_pi16(acc, _mm_sub_pi16(_mm_xor_si64(dh, sh), sh));
}
inline int SumLanes(__m64 acc) {
  const __m64 z = _mm_setzero_si64();
  // Widening to 32 bits comes before the lanes are added together, because a 16x16 total can reach
  // 256 x 255 = 65280, more than a signed 16-bit lane holds.
  const __m64 d = _mm_add_pi32(_mm_unpacklo_pi16(acc, z), _mm_unpackhi_pi16(acc, z));
  return _mm_cvtsi64_si32(_mm_add_pi32(d, _mm_srli_si64(d, 32)));
}

enum class Half { kWhole, kHorizontal, kVertical, kDiagonal };
// The half-sample positions lie to the left of and above p, so they read one column before the
// block, one row before it, or both. The caller must make those samples readable.
template <Half kHalf>
inline __m64 Candidate(const uint8_t* p, int pitch) {
  switch (kHalf) {
    case Half::kWhole: return Load8(p);
    case Half::kHorizontal: return Average(Load8(p - 1), Load8(p));
    case Half::kVertical: return Average(Load8(p - pitch), Load8(p));
    // Rounding twice can give more than one rounded mean of four. With p[0] = 1 and the other
    // three samples 0, the row averages are 1 and 0 and the result is 1, while (1 + 2) >> 2 would
    // be 0.
    default: return Average(Average(Load8(p - 1), Load8(p)), Average(Load8(p - pitch - 1), Load8(p - pitch)));
  }
}

// Two sets of lane sums (columns 0..7 and 8..15), added at the end; a lane
// gains at most 2 x 255 a row.
template <Half kHalf, int H>
int Sad16(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch) {
  __m64 left = _mm_setzero_si64(), right = _mm_setzero_si64();
  for (int r = 0; r < H; ++r) {
    const uint8_t* s = source + r * sourcePitch;
    const uint8_t* d = second + r * secondPitch;
    left = AbsDiffSum(Candidate<kHalf>(s, sourcePitch), Load8(d), left);
    right = AbsDiffSum(Candidate<kHalf>(s + 8, sourcePitch), Load8(d + 8), right);
  }
  // After 16 rows a lane holds at most 16 x 510 = 8160, so left plus right stays within 16320 and
  // cannot overflow 16 bits.
  const int sum = SumLanes(_mm_add_pi16(left, right));
  // MMX registers share storage with the x87 stack, so the state is released before returning;
  // floating-point code in the caller could fail otherwise. The sum is already in an ordinary
  // integer by then.
  _mm_empty();
  return sum;
}

template <Half kHalf>
void Interpolate16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 16; ++r) {
    Store8(dst + r * dstPitch, Candidate<kHalf>(src + r * srcPitch, srcPitch));
    // This piece reads source column 7 again for its left neighbour, after columns 0..7 of the row
    // have been stored. The destination must therefore not overlap the source.
    Store8(dst + r * dstPitch + 8, Candidate<kHalf>(src + r * srcPitch + 8, srcPitch));
  }
  _mm_empty();
}

}  // namespace

// Each function passes its first block as the one that is interpolated and its second as the one
// read as it stands, so swapping the arguments changes the half-sample results. There is no
// whole-sample interpolator, since that would be a plain copy.
#define QV_SAD_FORMS(Suffix)                                                                                   \
  int Sad16x16##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                                  \
    return Sad16<Half::kWhole, 16>(a, b, ap, bp);                                                              \
  }                                                                                                            \
  int SadHorizontalHalfPel16x16##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                 \
    return Sad16<Half::kHorizontal, 16>(a, b, ap, bp);                                                         \
  }                                                                                                            \
  int SadVerticalHalfPel16x16##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                   \
    return Sad16<Half::kVertical, 16>(a, b, ap, bp);                                                           \
  }                                                                                                            \
  int SadDiagonalHalfPel16x16##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                   \
    return Sad16<Half::kDiagonal, 16>(a, b, ap, bp);                                                           \
  }                                                                                                            \
  int Sad16x8##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                                   \
    return Sad16<Half::kWhole, 8>(a, b, ap, bp);                                                               \
  }                                                                                                            \
  int SadHorizontalHalfPel16x8##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                  \
    return Sad16<Half::kHorizontal, 8>(a, b, ap, bp);                                                          \
  }                                                                                                            \
  int SadVerticalHalfPel16x8##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                    \
    return Sad16<Half::kVertical, 8>(a, b, ap, bp);                                                            \
  }                                                                                                            \
  int SadDiagonalHalfPel16x8##Suffix(const uint8_t* a, const uint8_t* b, int ap, int bp) {                    \
    return Sad16<Half::kDiagonal, 8>(a, b, ap, bp);                                                            \
  }                                                                                                            \
  void InterpolateHorizontalHalfPel16x16##Suffix(const uint8_t* s, uint8_t* d, int sp, int dp) {              \
    Interpolate16<Half::kHorizontal>(s, d, sp, dp);                                                            \
  }                                                                                                            \
  void InterpolateVerticalHalfPel16x16##Suffix(const uint8_t* s, uint8_t* d, int sp, int dp) {                \
    Interpolate16<Half::kVertical>(s, d, sp, dp);                                                              \
  }                                                                                                            \
  void InterpolateDiagonalHalfPel16x16##Suffix(const uint8_t* s, uint8_t* d, int sp, int dp) {                \
    Interpolate16<Half::kDiagonal>(s, d, sp, dp);                                                              \
  }
QV_SAD_FORMS(Mmx)
