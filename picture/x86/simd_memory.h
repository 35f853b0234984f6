// The loads, stores and byte widenings of the MMX and SSE2 levels, one set
// for every x86 file of the picture library, the codec and the filters:
// unaligned 4- and 8-byte accesses (memcpy, or the level's own partial
// loads and stores) and bytes zero-extended to 16-bit lanes. A file takes
// the set of its level with `using namespace mmx_memory;` or
// `using namespace sse2_memory;` (the AVX2 files: avx2_memory, 32-byte
// accesses). Everything here has internal linkage, so
// that files of different levels never share a compiled helper.
#pragma once

#include <emmintrin.h>
#include <mmintrin.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace {

namespace mmx_memory {
inline __m64 Load8(const void* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(void* p, __m64 v) { std::memcpy(p, &v, 8); }
inline __m64 Load4(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si64(v);
}
inline void Store4(void* p, __m64 v) {
  const int32_t w = _mm_cvtsi64_si32(v);
  std::memcpy(p, &w, 4);
}
// Four 16-bit values.
inline __m64 LoadWords(const int16_t* p) { return Load8(p); }
inline void StoreWords(int16_t* p, __m64 v) { Store8(p, v); }
// The low or high four bytes as four 16-bit lanes.
inline __m64 WidenLo(__m64 b) { return _mm_unpacklo_pi8(b, _mm_setzero_si64()); }
inline __m64 WidenHi(__m64 b) { return _mm_unpackhi_pi8(b, _mm_setzero_si64()); }
}  // namespace mmx_memory

namespace sse2_memory {
// Eight bytes into (or out of) the low half of a register.
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i Load4(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store4(void* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
}  // namespace sse2_memory

#ifdef __AVX2__
namespace avx2_memory {
inline __m256i LoadU(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void StoreU(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// Sixteen bytes at lo into the low lane, sixteen at hi into the high one.
inline __m256i LoadHalves(const void* lo, const void* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}
}  // namespace avx2_memory
#endif

}  // namespace
