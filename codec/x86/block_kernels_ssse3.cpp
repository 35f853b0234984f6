// SSSE3 forms of the half-sample interpolators, two rows per register: the
// chroma ones (4x4) take the pair sums by one multiply-add of the
// interleaved samples; the luma ones (8x8) average row pairs and find each
// pair's upper neighbours by one byte alignment. Installed at the SSSE3
// level; the same bytes as the plain forms.
#include <tmmintrin.h>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

namespace {

using namespace sse2_memory;

// The four sums a[x] + b[x] of a row, as 16-bit lanes, for two rows: the
// samples are interleaved and summed pairwise by a multiply-add with ones.
inline __m128i PairSums(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1) {
  const __m128i pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi8(Load4(a0), Load4(b0)),
                                           _mm_unpacklo_epi8(Load4(a1), Load4(b1)));
  return _mm_maddubs_epi16(pairs, _mm_set1_epi8(1));
}

// 128 + d / 2^Shift rounded half away from zero, as the plain forms'
// clipping tables give it.
template <int Shift>
inline __m128i AwayFrom128(__m128i d) {
  const __m128i m = _mm_srli_epi16(_mm_add_epi16(_mm_abs_epi16(d), _mm_set1_epi16(1 << (Shift - 1))), Shift);
  return _mm_add_epi16(_mm_sign_epi16(m, d), _mm_set1_epi16(128));
}

// Rows 0 and 1 in `top`, rows 2 and 3 in `bottom`, four samples each.
inline void Store4x4(uint8_t* dst, int pitch, __m128i top, __m128i bottom) {
  const __m128i bytes = _mm_packus_epi16(top, bottom);
  Store4(dst, bytes);
  Store4(dst + pitch, _mm_srli_si128(bytes, 4));
  Store4(dst + 2 * pitch, _mm_srli_si128(bytes, 8));
  Store4(dst + 3 * pitch, _mm_srli_si128(bytes, 12));
}

// Eight bytes at lo into the low half, eight at hi into the high half.
// (The single-precision half moves take any alignment.)
inline __m128i LoadPair(const uint8_t* lo, const uint8_t* hi) {
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(Load8(lo)), reinterpret_cast<const __m64*>(hi)));
}

inline void StorePair(uint8_t* lo, uint8_t* hi, __m128i v) {
  Store8(lo, v);
  _mm_storeh_pi(reinterpret_cast<__m64*>(hi), _mm_castsi128_ps(v));
}

// Rows -1..7 of an 8x8 block's source, two a register from row -1 on
// ((-1, 0), (1, 2), (3, 4), (5, 6), (7, -)); `Row` gives one row's eight
// values, pair-loaded. Each output pair of rows (2k, 2k + 1) is the average
// of the pair (2k - 1, 2k) and the pair (2k, 2k + 1) aligned from two
// neighbouring registers.
template <typename Pair, typename Last>
inline void VerticalHalves8x8(uint8_t* dst, int dstPitch, Pair pair, Last last) {
  __m128i above = pair(-1);
  for (int k = 0; k < 4; ++k, dst += 2 * dstPitch) {
    const __m128i next = k < 3 ? pair(2 * k + 1) : last(7);
    StorePair(dst, dst + dstPitch, _mm_avg_epu8(above, _mm_alignr_epi8(next, above, 8)));
    above = next;
  }
}

}  // namespace

void InterpolateVertical8x8Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const auto row = [=](int r) { return src + ptrdiff_t(r) * srcPitch; };
  VerticalHalves8x8(
      dst, dstPitch, [=](int r) { return LoadPair(row(r), row(r + 1)); }, [=](int r) { return Load8(row(r)); });
}

void InterpolateDiagonal8x8Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const auto row = [=](int r) { return src + ptrdiff_t(r) * srcPitch; };
  VerticalHalves8x8(
      dst, dstPitch,
      [=](int r) {
        return _mm_avg_epu8(LoadPair(row(r) - 1, row(r + 1) - 1), LoadPair(row(r), row(r + 1)));
      },
      [=](int r) { return _mm_avg_epu8(Load8(row(r) - 1), Load8(row(r))); });
}

namespace {
[[gnu::always_inline]] inline void Horizontal4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m128i bias = _mm_set1_epi16(256);
  const uint8_t* r[4] = {src, src + srcPitch, src + 2 * srcPitch, src + 3 * srcPitch};
  const __m128i top = _mm_sub_epi16(PairSums(r[0] - 1, r[0], r[1] - 1, r[1]), bias);
  const __m128i bottom = _mm_sub_epi16(PairSums(r[2] - 1, r[2], r[3] - 1, r[3]), bias);
  Store4x4(dst, dstPitch, AwayFrom128<1>(top), AwayFrom128<1>(bottom));
}
}  // namespace

void InterpolateHorizontal4x4Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  Horizontal4x4(src, dst, srcPitch, dstPitch);
}

namespace {
[[gnu::always_inline]] inline void Vertical4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m128i bias = _mm_set1_epi16(256);
  const uint8_t* r[5] = {src - srcPitch, src, src + srcPitch, src + 2 * srcPitch, src + 3 * srcPitch};
  const __m128i top = _mm_sub_epi16(PairSums(r[0], r[1], r[1], r[2]), bias);
  const __m128i bottom = _mm_sub_epi16(PairSums(r[2], r[3], r[3], r[4]), bias);
  Store4x4(dst, dstPitch, AwayFrom128<1>(top), AwayFrom128<1>(bottom));
}
}  // namespace

void InterpolateVertical4x4Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  Vertical4x4(src, dst, srcPitch, dstPitch);
}

namespace {
[[gnu::always_inline]] inline void Diagonal4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  const __m128i bias = _mm_set1_epi16(512);
  const uint8_t* r[5] = {src - srcPitch, src, src + srcPitch, src + 2 * srcPitch, src + 3 * srcPitch};
  // Horizontal sums of rows -1 and 0, 1 and 2; then of rows 0 and 1, 2 and 3.
  const __m128i above = PairSums(r[0] - 1, r[0], r[1] - 1, r[1]);
  const __m128i middle = PairSums(r[2] - 1, r[2], r[3] - 1, r[3]);
  const __m128i last = PairSums(r[4] - 1, r[4], r[4] - 1, r[4]);
  const __m128i top = _mm_sub_epi16(_mm_add_epi16(above, _mm_alignr_epi8(middle, above, 8)), bias);
  const __m128i bottom = _mm_sub_epi16(_mm_add_epi16(middle, _mm_alignr_epi8(last, middle, 8)), bias);
  Store4x4(dst, dstPitch, AwayFrom128<2>(top), AwayFrom128<2>(bottom));
}
}  // namespace

void InterpolateDiagonal4x4Ssse3(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  Diagonal4x4(src, dst, srcPitch, dstPitch);
}

// The 4:2:2 chroma pair kernels (ExtraKernelTable 8..11): the 4x4 forms
// above on rows 0..3 and 4..7 of U and of V, inlined into one call.
namespace {
template <typename Form>
[[gnu::always_inline]] inline void ChromaPair(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV,
                                              int srcPitch, int dstPitch, Form form) {
  form(srcU, dstU, srcPitch, dstPitch);
  form(srcU + 4 * srcPitch, dstU + 4 * dstPitch, srcPitch, dstPitch);
  form(srcV, dstV, srcPitch, dstPitch);
  form(srcV + 4 * srcPitch, dstV + 4 * dstPitch, srcPitch, dstPitch);
}
}  // namespace

void ChromaPairDiagonalSsse3(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPair(su, sv, du, dv, sp, dp, [](const uint8_t* s, uint8_t* d, int a, int b) { Diagonal4x4(s, d, a, b); });
}
void ChromaPairVerticalSsse3(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPair(su, sv, du, dv, sp, dp, [](const uint8_t* s, uint8_t* d, int a, int b) { Vertical4x4(s, d, a, b); });
}
void ChromaPairHorizontalSsse3(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  ChromaPair(su, sv, du, dv, sp, dp, [](const uint8_t* s, uint8_t* d, int a, int b) { Horizontal4x4(s, d, a, b); });
}
void ChromaPairWholeSsse3(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, int sp, int dp) {
  for (int r = 0; r < 8; ++r) {
    Store4(du + ptrdiff_t(r) * dp, Load4(su + ptrdiff_t(r) * sp));
    Store4(dv + ptrdiff_t(r) * dp, Load4(sv + ptrdiff_t(r) * sp));
  }
}
