// SSE2 byte copy (KernelTable slot 65; also called directly by the video
// output for packed rows) and the streaming copy.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/x86/picture_forms.h"

// With either address off a 16-byte boundary, the library copy; otherwise
// count & ~63 bytes in blocks of 64 (four aligned 16-byte loads and stores),
// then the remaining bytes one by one.
void CopyBytesSse2(void* dst, const void* src, uint32_t count) {
  if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) != 0) {
    if (count) std::memcpy(dst, src, count);
    return;
  }
  auto* d = static_cast<__m128i*>(dst);
  auto* s = static_cast<const __m128i*>(src);
  const uint32_t blocks = count >> 6;
  for (uint32_t i = 0; i < blocks; ++i, d += 4, s += 4) {
    const __m128i a = _mm_load_si128(s), b = _mm_load_si128(s + 1), c = _mm_load_si128(s + 2),
                  e = _mm_load_si128(s + 3);
    _mm_store_si128(d, a);
    _mm_store_si128(d + 1, b);
    _mm_store_si128(d + 2, c);
    _mm_store_si128(d + 3, e);
  }
  uint8_t* db = reinterpret_cast<uint8_t*>(d);
  const uint8_t* sb = reinterpret_cast<const uint8_t*>(s);
  for (uint32_t i = 0; i < (count & 63); ++i) db[i] = sb[i];
}

// The bytes up to the destination's next 16-byte boundary and the last
// count & 63 after it with the library copy; between them blocks of 64 bytes
// in streaming stores, which write whole cache lines without reading them
// and leave nothing in the caches. The closing fence orders the streamed
// bytes before the caller's later stores (the signal that the copy is done).
void StreamBytesSse2(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  const size_t head = std::min<size_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15, count);
  if (head) std::memcpy(d, s, head);
  d += head;
  s += head;
  count -= head;
  const size_t blocks = count >> 6;
  for (size_t i = 0; i < blocks; ++i, d += 64, s += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
  }
  if (blocks) _mm_sfence();
  if (count & 63) std::memcpy(d, s, count & 63);
}
