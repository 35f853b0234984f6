// SSE2 forms of the motion-search metrics (KernelTable slots 49..62), the
// 16x16 copies and two measures without a slot. The second block (reference
// or destination) is 16-byte aligned; the source may have any alignment.
// Nothing installs them.
#include <emmintrin.h>

#include "codec/x86/codec_forms.h"

namespace {

// Computes block differences, half-sample blocks, block copies and a frame-or-field choice,
// handling a full 16-byte row in one register. The metrics form a source row with Candidate, add
// up its absolute differences in two 64-bit halves, and join the halves in Total at the end. Loads
// and stores come in aligned and unaligned kinds, and the choice between them sets what each
// exported function demands of its pointers and pitches. XMM registers are separate from the x87
// stack, so nothing has to be released on return.
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// An aligned load or store faults on an address that is not a multiple of 16. Where rows are
// stepped by a pitch, the pitch must be a multiple of 16 as well.
inline __m128i LoadA(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
// The difference instruction leaves one sum in each 64-bit half; shifting by 8 bytes brings the
// upper one down to be added.
inline int Total(__m128i sad) { return _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_srli_si128(sad, 8))); }

enum class Half { kWhole, kHorizontal, kVertical, kDiagonal };
template <Half kHalf>
inline __m128i Candidate(const uint8_t* p, int pitch) {
  switch (kHalf) {
    case Half::kWhole: return LoadU(p);
    // Of p - 1 and p at most one can be 16-byte aligned, so the source side needs unaligned loads
    // whatever the caller provides.
    case Half::kHorizontal: return _mm_avg_epu8(LoadU(p - 1), LoadU(p));
    case Half::kVertical: return _mm_avg_epu8(LoadU(p - pitch), LoadU(p));
    default:
      return _mm_avg_epu8(_mm_avg_epu8(LoadU(p - 1), LoadU(p)), _mm_avg_epu8(LoadU(p - pitch - 1), LoadU(p - pitch)));
  }
}

template <Half kHalf, int H>
int Sad16(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch) {
  // Each half gains at most 8 x 255 = 2040 a row, or 32640 over 16 rows, so the 32-bit sums cannot
  // overflow.
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < H; ++r)
    acc = _mm_add_epi32(acc, _mm_sad_epu8(Candidate<kHalf>(source + r * sourcePitch, sourcePitch),
                                          LoadA(second + r * secondPitch)));
  return Total(acc);
}

template <Half kHalf>
void Interpolate16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  // The destination address and pitch must keep each row aligned, and the destination must not
  // overlap the source, whose previous row is still read by the vertical and diagonal cases.
  for (int r = 0; r < 16; ++r) StoreA(dst + r * dstPitch, Candidate<kHalf>(src + r * srcPitch, srcPitch));
}

}  // namespace

int Sad16x16Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) { return Sad16<Half::kWhole, 16>(a, b, ap, bp); }
int SadHorizontalHalfPel16x16Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad16<Half::kHorizontal, 16>(a, b, ap, bp);
}
int SadVerticalHalfPel16x16Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad16<Half::kVertical, 16>(a, b, ap, bp);
}
int SadDiagonalHalfPel16x16Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad16<Half::kDiagonal, 16>(a, b, ap, bp);
}
int Sad16x8Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) { return Sad16<Half::kWhole, 8>(a, b, ap, bp); }
int SadHorizontalHalfPel16x8Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad16<Half::kHorizontal, 8>(a, b, ap, bp);
}
int SadVerticalHalfPel16x8Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad16<Half::kVertical, 8>(a, b, ap, bp);
}
int SadDiagonalHalfPel16x8Sse2(const uint8_t* a, const uint8_t* b, int ap, int bp) {
  return Sad16<Half::kDiagonal, 8>(a, b, ap, bp);
}
void InterpolateHorizontalHalfPel16x16Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) {
  Interpolate16<Half::kHorizontal>(s, d, sp, dp);
}
void InterpolateVerticalHalfPel16x16Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) {
  Interpolate16<Half::kVertical>(s, d, sp, dp);
}
void InterpolateDiagonalHalfPel16x16Sse2(const uint8_t* s, uint8_t* d, int sp, int dp) {
  Interpolate16<Half::kDiagonal>(s, d, sp, dp);
}

// Packed means that the rows follow each other 16 bytes apart with no gap, so the destination
// takes 256 bytes, or 128 in the 16x8 forms.
void CopyBlock16x16ToPackedSse2(const uint8_t* src, uint8_t* dst256, int pitch) {
  for (int r = 0; r < 16; ++r) StoreU(dst256 + 16 * r, LoadU(src + r * pitch));
}
// Both sides use aligned access here, so src, pitch and dst256 must all be multiples of 16.
void CopyBlock16x16ToPackedAlignedSse2(const uint8_t* src, uint8_t* dst256, int pitch) {
  for (int r = 0; r < 16; ++r) StoreA(dst256 + 16 * r, LoadA(src + r * pitch));
}
void CopyBlock16x8ToPackedSse2(const uint8_t* src, uint8_t* dst128, int pitch) {
  for (int r = 0; r < 8; ++r) StoreU(dst128 + 16 * r, LoadU(src + r * pitch));
}
void CopyBlock16x8ToPackedAlignedSse2(const uint8_t* src, uint8_t* dst128, int pitch) {
  for (int r = 0; r < 8; ++r) StoreA(dst128 + 16 * r, LoadA(src + r * pitch));
}
// Only the destination has to be aligned in this form; the next one lifts that demand too.
void CopyBlock16x16Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 16; ++r) StoreA(dst + r * dstPitch, LoadU(src + r * srcPitch));
}
void CopyBlock16x16UnalignedSse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 16; ++r) StoreU(dst + r * dstPitch, LoadU(src + r * srcPitch));
}

// The sum over the 256 samples of |reference - (a + b + 1) >> 1|.
int SadBidirectional16x16Sse2(const uint8_t* reference, const uint8_t* a, const uint8_t* b) {
  // All three blocks are packed, 16 bytes a row, and aligned. For reference 10, a = 4 and b = 7,
  // the average is 6 and the sample adds 4.
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r)
    acc = _mm_add_epi32(acc, _mm_sad_epu8(LoadA(reference + 16 * r), _mm_avg_epu8(LoadA(a + 16 * r), LoadA(b + 16 * r))));
  return Total(acc);
}

// 1 when the sum over rows two apart (same field) is below the sum over
// adjacent rows (different fields), else 0.
int PreferFieldMode16x16Sse2(const uint8_t* block) {
  __m128i row[16];
  for (int r = 0; r < 16; ++r) row[r] = LoadA(block + 16 * r);
  __m128i frame = _mm_setzero_si128(), field = _mm_setzero_si128();
  for (int k = 0; k < 8; ++k) frame = _mm_add_epi32(frame, _mm_sad_epu8(row[2 * k], row[2 * k + 1]));
  // Even rows are paired with even and odd with odd. Each row is used once, as in the frame sum,
  // so both totals cover 128 differences and compare without scaling.
  const int pairs[8][2] = {{0, 2}, {4, 6}, {8, 10}, {12, 14}, {1, 3}, {5, 7}, {9, 11}, {13, 15}};
  for (const auto& p : pairs) field = _mm_add_epi32(field, _mm_sad_epu8(row[p[0]], row[p[1]]));
  // Rows alternating between 0 and 100 give frame 12800 and field 0, so the result is 1. A tie,
  // such as a flat block with both sums 0, gives 0.
  return Total(field) < Total(frame) ? 1 : 0;
}
