// SSE forms of the block primitives: 16-byte moves through the SSE
// registers (the processor has no 16-byte integer operations at this level).
#include <xmmintrin.h>

#include "codec/x86/codec_forms.h"

namespace {
inline __m128 LoadA(const void* p) { return _mm_load_ps(static_cast<const float*>(p)); }
inline __m128 LoadU(const void* p) { return _mm_loadu_ps(static_cast<const float*>(p)); }
inline void StoreA(void* p, __m128 v) { _mm_store_ps(static_cast<float*>(p), v); }
inline void StoreU(void* p, __m128 v) { _mm_storeu_ps(static_cast<float*>(p), v); }
// Eight bytes at a and eight at b, as one 16-byte value.
inline __m128 LoadPair(const uint8_t* a, const uint8_t* b) {
  __m128 v = _mm_setzero_ps();
  v = _mm_loadl_pi(v, reinterpret_cast<const __m64*>(a));
  return _mm_loadh_pi(v, reinterpret_cast<const __m64*>(b));
}
}  // namespace

// Source rows and destination 16-byte aligned.
void CopyBlock16x16ToPackedSse(const uint8_t* src, uint8_t* dst256, int pitch) {
  for (int r = 0; r < 16; ++r) StoreA(dst256 + 16 * r, LoadA(src + r * pitch));
}
void CopyBlock16x8ToPackedSse(const uint8_t* src, uint8_t* dst128, int pitch) {
  for (int r = 0; r < 8; ++r) StoreA(dst128 + 16 * r, LoadA(src + r * pitch));
}

// The centres of the two upper and the two lower luma windows as 16-byte
// rows; the chroma windows as 8-byte rows.
void StoreMacroblockWindowsPairedSse(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                                     int pitch) {
  for (int half = 0; half < 2; ++half) {
    const uint8_t* left = windows + 200 * half + 11;
    const uint8_t* right = left + 100;
    uint8_t* d = dstY + 8 * half * pitch;
    for (int r = 0; r < 8; ++r) StoreU(d + r * pitch, LoadPair(left + 10 * r, right + 10 * r));
  }
  const int chromaPitch = pitch / 2;
  for (int r = 0; r < 8; ++r) {
    const __m128 uv = LoadPair(windows + 411 + 10 * r, windows + 511 + 10 * r);
    _mm_storel_pi(reinterpret_cast<__m64*>(dstU + r * chromaPitch), uv);
    _mm_storeh_pi(reinterpret_cast<__m64*>(dstV + r * chromaPitch), uv);
  }
}

void CopyCoefficientBlockSse(int16_t* dst, const int16_t* src) {
  __m128 v[8];
  for (int i = 0; i < 8; ++i) v[i] = LoadU(src + 8 * i);
  for (int i = 0; i < 8; ++i) StoreU(dst + 8 * i, v[i]);
}

void ClearCoefficientBlockSse(int16_t* block) {
  const __m128 z = _mm_setzero_ps();
  for (int i = 0; i < 8; ++i) StoreA(block + 8 * i, z);
}
void ClearCoefficientBlockSseCopy(int16_t* block) {
  const __m128 z = _mm_setzero_ps();
  for (int i = 7; i >= 0; --i) StoreA(block + 8 * i, z);
}
