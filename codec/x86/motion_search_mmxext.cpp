// MMXEXT forms of the 16-wide motion-search metrics (KernelTable slots 49..61):
// the byte absolute-difference sum and the byte rounding average on 8-byte
// pieces. Nothing installs them. Every routine
// returns with the MMX state released.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {

// Gives the same block metrics and half-sample blocks as the plain MMX routines, but stays in
// bytes throughout, because MMXEXT averages bytes and sums their absolute differences in single
// instructions. Candidate produces one 8-byte piece of the source at the chosen position; Sad16
// compares it with the second block and adds to one running total, while Interpolate16 writes it
// out. Both walk the block row by row, two pieces to a row, and release the MMX state once the
// last value has left the registers.
inline __m64 Average(__m64 a, __m64 b) { return _mm_avg_pu8(a, b); }

enum class Half { kWhole, kHorizontal, kVertical, kDiagonal };
// kHalf is known at compile time, so each instance keeps a single branch of the switch and the row
// loops carry no test for the position. pitch matters only to the vertical and diagonal cases.
template <Half kHalf>
inline __m64 Candidate(const uint8_t* p, int pitch) {
  switch (kHalf) {
    case Half::kWhole: return Load8(p);
    case Half::kHorizontal: return Average(Load8(p - 1), Load8(p));
    case Half::kVertical: return Average(Load8(p - pitch), Load8(p));
    // The order of averaging is part of the result. With p[-1] = 2, p[0] = 1, and 0 and 1 above
    // them, averaging along the rows first gives 2 and 1, then 2; averaging down the columns first
    // gives 1 and 1, then 1. Changing the order would break equality with the other
    // instruction-set levels.
    default: return Average(Average(Load8(p - 1), Load8(p)), Average(Load8(p - pitch - 1), Load8(p - pitch)));
  }
}

// The byte absolute-difference sums of the two 8-byte halves of each row.
template <Half kHalf, int H>
int Sad16(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch) {
  // One accumulator is enough: each piece adds at most 8 x 255 = 2040, and the 32 pieces of a
  // 16x16 block reach at most 65280, far inside 32 bits.
  __m64 acc = _mm_setzero_si64();
  for (int r = 0; r < H; ++r) {
    const uint8_t* s = source + r * sourcePitch;
    const uint8_t* d = second + r * secondPitch;
    // The instruction leaves its sum in the low 16 bits and clears the rest, so the 32-bit
    // addition only ever changes the low half of acc.
    acc = _mm_add_pi32(acc, _mm_sad_pu8(Candidate<kHalf>(s, sourcePitch), Load8(d)));
    acc = _mm_add_pi32(acc, _mm_sad_pu8(Candidate<kHalf>(s + 8, sourcePitch), Load8(d + 8)));
  }
  // The whole total sits in the low 32 bits, so no folding of lanes is needed here, unlike in the
  // plain MMX form.
  const int sum = _mm_cvtsi64_si32(acc);
  // This must follow the last use of acc and precede the return, because x87 code run afterwards
  // would find its register stack marked as full.
  _mm_empty();
  return sum;
}

// Only the three half-sample positions are instantiated. Rows are written as soon as they are
// computed, and the vertical and diagonal cases read the source row above, so working in place
// would average samples already replaced.
template <Half kHalf>
void Interpolate16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 16; ++r) {
    Store8(dst + r * dstPitch, Candidate<kHalf>(src + r * srcPitch, srcPitch));
    Store8(dst + r * dstPitch + 8, Candidate<kHalf>(src + r * srcPitch + 8, srcPitch));
  }
  _mm_empty();
}

}  // namespace

// The suffix keeps these external names apart from those of the other levels. The templates they
// call have the same names in each level's file, which is possible because they sit in an unnamed
// namespace. The 16x8 forms differ from the 16x16 ones only in the row count.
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
QV_SAD_FORMS(MmxExt)
