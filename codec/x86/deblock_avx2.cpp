// AVX2 form of the deringing filter: two window rows in each register, the
// window read where it lies (any alignment, its 100 bytes only) and its
// extremes taken on bytes. Installed at the AVX2 level; the same bytes as
// the SSE2 form, which writes the centre sample where the filter keeps it.
#include <immintrin.h>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

namespace {

using namespace sse2_memory;

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Samples 0..7 of the window row at p and of the row after it (stride 10).
inline __m256i RowPair(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(p), Load8(p + 10))); }

// The per-row parts of two rows: the 3-wide count of samples above the
// level (0..-3), the [1 2 1] sum and the centre samples.
struct RowParts {
  __m256i count, sum, centre;
};

inline RowParts PartsOf(const uint8_t* p, __m256i level) {
  const __m256i a = RowPair(p), b = RowPair(p + 1), c = RowPair(p + 2);
  const __m256i count = _mm256_add_epi16(_mm256_add_epi16(_mm256_cmpgt_epi16(a, level), _mm256_cmpgt_epi16(b, level)),
                                         _mm256_cmpgt_epi16(c, level));
  return {count, _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(b, b)), b};
}

// The parts of rows 2j - 1 and 2j from those of rows 2j - 2, 2j - 1 and
// 2j, 2j + 1.
inline RowParts Between(const RowParts& a, const RowParts& b) {
  return {_mm256_permute2x128_si256(a.count, b.count, 0x21), _mm256_permute2x128_si256(a.sum, b.sum, 0x21),
          _mm256_permute2x128_si256(a.centre, b.centre, 0x21)};
}

}  // namespace

void DeringBlockAvx2(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  // Extremes of the 100 bytes: six loads from 0 and one ending at byte 99.
  __m128i mx = Load16(window + 84), mn = mx;
  for (int k = 0; k < 96; k += 16) {
    const __m128i v = Load16(window + k);
    mx = _mm_max_epu8(mx, v);
    mn = _mm_min_epu8(mn, v);
  }
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 2));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 1));
  const int maximum = _mm_cvtsi128_si32(mx) & 0xFF, minimum = _mm_cvtsi128_si32(mn) & 0xFF;
  if (maximum - minimum < threshold) return;
  const __m256i level = _mm256_set1_epi16(int16_t(((maximum + minimum + 1) >> 1) - 1));
  const __m256i lim = _mm256_set1_epi16(int16_t(threshold >> 2));
  const __m256i seven = _mm256_set1_epi16(7), all = _mm256_set1_epi16(-9);
  // Rows 2j and 2j + 1 of the window.
  RowParts even[5];
  for (int j = 0; j < 5; ++j) even[j] = PartsOf(window + 20 * j, level);
  // Block rows 2j and 2j + 1 (window rows 2j + 1 and 2j + 2).
  for (int j = 0; j < 4; ++j) {
    const RowParts& above = even[j];
    const RowParts here = Between(even[j], even[j + 1]);
    const RowParts& below = even[j + 1];
    const __m256i agree = _mm256_add_epi16(_mm256_add_epi16(above.count, here.count), below.count);
    const __m256i mark = _mm256_or_si256(_mm256_cmpeq_epi16(agree, _mm256_setzero_si256()),
                                         _mm256_cmpeq_epi16(agree, all));
    const __m256i total = _mm256_add_epi16(_mm256_add_epi16(above.sum, below.sum), _mm256_add_epi16(here.sum, here.sum));
    const __m256i f = _mm256_srai_epi16(_mm256_add_epi16(total, seven), 4);
    const __m256i limited = _mm256_min_epi16(_mm256_max_epi16(f, _mm256_sub_epi16(here.centre, lim)),
                                             _mm256_add_epi16(here.centre, lim));
    const __m256i out = _mm256_blendv_epi8(here.centre, limited, mark);
    const __m256i bytes = _mm256_packus_epi16(out, out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * j * pitch), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * j + 1) * pitch), _mm256_extracti128_si256(bytes, 1));
  }
}
