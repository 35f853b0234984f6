// AVX2 forms of the deringing window's loader and of the deringing filter,
// made for each other: the loader writes the 100-byte window as six 16-byte
// stores and one 4-byte store, and the filter reads it back with exactly
// those seven loads (each taken straight from the store before it, where
// loads that straddle several smaller stores wait for them to reach the
// cache) and takes every row from registers. The filter works on two rows
// per register and takes the extremes on bytes. Installed at the AVX2 level;
// the same bytes as the plain forms (the filter, like the SSE2 form, writes
// the centre sample where it keeps it).
#include <immintrin.h>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

namespace {

using namespace sse2_memory;

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Bytes d.. of v moved to byte 0 (d > 0) or bytes 0.. moved to byte -d.
template <int D>
inline __m128i Shift(__m128i v) {
  if constexpr (D > 0) return _mm_srli_si128(v, D);
  else if constexpr (D < 0) return _mm_slli_si128(v, -D);
  else return v;
}

// The window as seven registers: bytes 16k..16k + 15 in w[k] (k < 6), bytes
// 96..99 in w[6].
struct Window {
  __m128i w[7];
};

// Bytes o..o + 7 of the window in the low half.
template <int O>
inline __m128i BytesAt(const Window& v) {
  if constexpr (O % 16 == 0) return v.w[O / 16];
  else return _mm_alignr_epi8(v.w[O / 16 + 1], v.w[O / 16], O % 16);
}

// Samples 0..7 from window byte o of two rows (o and o + 10), widened.
template <int O>
inline __m256i RowPair(const Window& v) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(BytesAt<O>(v), BytesAt<O + 10>(v)));
}

// The per-row parts of two rows: the 3-wide count of samples above the
// level (0..-3), the [1 2 1] sum and the centre samples.
struct RowParts {
  __m256i count, sum, centre;
};

template <int Row>
inline RowParts PartsOf(const Window& v, __m256i level) {
  const __m256i a = RowPair<10 * Row>(v), b = RowPair<10 * Row + 1>(v), c = RowPair<10 * Row + 2>(v);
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

// Block rows 2j and 2j + 1 (window rows 2j + 1 and 2j + 2) from the parts
// of window rows 2j, 2j + 1 and 2j + 2, 2j + 3.
inline void FilterRows(const RowParts& above, const RowParts& below, __m256i lim, uint8_t* dst, int pitch) {
  const RowParts here = Between(above, below);
  const __m256i agree = _mm256_add_epi16(_mm256_add_epi16(above.count, here.count), below.count);
  const __m256i mark = _mm256_or_si256(_mm256_cmpeq_epi16(agree, _mm256_setzero_si256()),
                                       _mm256_cmpeq_epi16(agree, _mm256_set1_epi16(-9)));
  const __m256i total = _mm256_add_epi16(_mm256_add_epi16(above.sum, below.sum), _mm256_add_epi16(here.sum, here.sum));
  const __m256i f = _mm256_srai_epi16(_mm256_add_epi16(total, _mm256_set1_epi16(7)), 4);
  const __m256i limited =
      _mm256_min_epi16(_mm256_max_epi16(f, _mm256_sub_epi16(here.centre, lim)), _mm256_add_epi16(here.centre, lim));
  const __m256i bytes = _mm256_packus_epi16(_mm256_blendv_epi8(here.centre, limited, mark), _mm256_setzero_si256());
  Store8(dst, _mm256_castsi256_si128(bytes));
  Store8(dst + pitch, _mm256_extracti128_si256(bytes, 1));
}

}  // namespace

void LoadBorderedBlockAvx2(uint8_t* window, const uint8_t* src, int pitch) {
  // Row r of the window: byte -1, the eight block-aligned bytes (read as
  // the block stores wrote them) and byte 8 of picture row r - 1.
  __m128i row[10];
  const uint8_t* s = src - pitch;
  for (int r = 0; r < 10; ++r, s += pitch)
    row[r] = _mm_insert_epi8(_mm_insert_epi8(_mm_slli_si128(Load8(s), 1), s[-1], 0), s[8], 9);
  // Row r starts at window byte 10r.
  Store16(window, _mm_or_si128(row[0], Shift<-10>(row[1])));
  Store16(window + 16, _mm_or_si128(_mm_or_si128(Shift<6>(row[1]), Shift<-4>(row[2])), Shift<-14>(row[3])));
  Store16(window + 32, _mm_or_si128(Shift<2>(row[3]), Shift<-8>(row[4])));
  Store16(window + 48, _mm_or_si128(_mm_or_si128(Shift<8>(row[4]), Shift<-2>(row[5])), Shift<-12>(row[6])));
  Store16(window + 64, _mm_or_si128(Shift<4>(row[6]), Shift<-6>(row[7])));
  Store16(window + 80, _mm_or_si128(row[8], Shift<-10>(row[9])));
  Store4(window + 96, Shift<6>(row[9]));
}

void DeringBlockAvx2(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  Window v;
  for (int k = 0; k < 6; ++k) v.w[k] = Load16(window + 16 * k);
  v.w[6] = Load4(window + 96);
  // Extremes of the 100 bytes (bytes 96..99 repeated across a register).
  __m128i mx = _mm_shuffle_epi32(v.w[6], 0), mn = mx;
  for (int k = 0; k < 6; ++k) {
    mx = _mm_max_epu8(mx, v.w[k]);
    mn = _mm_min_epu8(mn, v.w[k]);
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
  // Window rows 2j and 2j + 1.
  const RowParts p0 = PartsOf<0>(v, level), p1 = PartsOf<2>(v, level), p2 = PartsOf<4>(v, level),
                 p3 = PartsOf<6>(v, level), p4 = PartsOf<8>(v, level);
  FilterRows(p0, p1, lim, dst, pitch);
  FilterRows(p1, p2, lim, dst + 2 * pitch, pitch);
  FilterRows(p2, p3, lim, dst + 4 * pitch, pitch);
  FilterRows(p3, p4, lim, dst + 6 * pitch, pitch);
}
