// SSE2 utility routines without a slot: the mean-difference removal, the sum
// of absolute differences from a level, coefficient row differences and row
// copies. Nothing calls or installs them.
#include <emmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"

namespace {
inline __m128i LoadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreA(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
}  // namespace

// As the MMX form on 16 rows of 16 bytes; both blocks 16-byte aligned.
void RemoveMeanDifferenceSse2(uint8_t* a256, const uint8_t* b256) {
  const __m128i z = _mm_setzero_si128();
  __m128i acc = z;
  for (int i = 0; i < 256; i += 16) {
    const __m128i a = LoadA(a256 + i), b = LoadA(b256 + i);
    acc = _mm_adds_epi16(acc, _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)));
    acc = _mm_adds_epi16(acc, _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)));
  }
  const __m128i wide = _mm_madd_epi16(acc, _mm_set1_epi16(1));
  const __m128i pair = _mm_add_epi32(wide, _mm_srli_si128(wide, 8));
  const int32_t total = _mm_cvtsi128_si32(_mm_add_epi32(pair, _mm_srli_si128(pair, 4)));
  const int m = ((total >> 7) + 1) >> 1;
  const __m128i mv = _mm_set1_epi8(char(uint8_t(m)));
  for (int i = 0; i < 256; i += 16) StoreA(a256 + i, _mm_sub_epi8(LoadA(a256 + i), mv));
}

// The sum of |pixel - level| over width x rows: 16 bytes a step with the byte
// SAD instruction; the last partial 16 bytes of a row are padded with the
// level (so they add nothing) instead of being read past the row's end.
int SumAbsDiffFromLevelSse2(const uint8_t* src, int pitch, int width, int rows, int level) {
  const __m128i l = _mm_set1_epi8(char(uint8_t(level)));
  __m128i acc = _mm_setzero_si128();
  if (width == 8 && (rows & 1) == 0) {
    for (int r = 0; r < rows; r += 2) {
      const __m128i two = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * pitch)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r + 1) * pitch)));
      acc = _mm_add_epi32(acc, _mm_sad_epu8(two, l));
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* s = src + r * pitch;
      int x = 0;
      for (; x + 16 <= width; x += 16) acc = _mm_add_epi32(acc, _mm_sad_epu8(LoadU(s + x), l));
      if (x < width) {
        alignas(16) uint8_t tail[16];
        std::memset(tail, uint8_t(level), sizeof tail);
        std::memcpy(tail, s + x, size_t(width - x));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(LoadA(tail), l));
      }
    }
  }
  return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8)));
}

void DifferenceAdjacentRowsSse2(int16_t* out, const int16_t* x, const int16_t* y) {
  for (int i = 0; i < 4; ++i) {
    StoreU(out + 8 * (2 * i), _mm_sub_epi16(LoadU(x + 8 * (2 * i)), LoadU(x + 8 * (2 * i + 1))));
    StoreU(out + 8 * (2 * i + 1), _mm_sub_epi16(LoadU(y + 8 * (2 * i)), LoadU(y + 8 * (2 * i + 1))));
  }
}

void DifferenceFieldRowsSse2(int16_t* out, const int16_t* x, const int16_t* y) {
  static const int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int r = 0; r < 8; ++r) {
    const int16_t* src = (r & 2) ? y : x;
    StoreU(out + 8 * r, _mm_sub_epi16(LoadU(src + 8 * kFirst[r]), LoadU(src + 8 * (kFirst[r] + 2))));
  }
}

void CopyRows16x8Sse2(uint8_t* dst128, const uint8_t* src128) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = LoadA(src128 + 16 * i);
  for (int i = 0; i < 8; ++i) StoreA(dst128 + 16 * i, r[i]);
}

int CopyRows16x16Sse2(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 16; ++r) StoreU(dst + r * dstPitch, LoadU(src + r * srcPitch));
  return 0;
}
