// The AVX2 form of the FEC row arithmetic; this file alone is built with
// -mavx2 and is only called on processors that have it.
#include <immintrin.h>

#include "transport/fec_rows.h"
#include "transport/x86/fec_rows_lanes.h"

namespace fec_rows {

void DotRowAvx2(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n) {
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  int b = 0;
  // 64 bytes of the output at a time, summed in registers over all sources.
  for (; b + 64 <= n; b += 64) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
    for (int j = 0; j < count; j++) {
      const uint8_t* t = nibbleProducts[coefficients[j]];
      const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
      const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)));
      const uint8_t* src = sources[j] + b;
      const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
      const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
      acc0 = _mm256_xor_si256(
          acc0, _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(x0, lowNibbles)),
                                 _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(x0, 4), lowNibbles))));
      acc1 = _mm256_xor_si256(
          acc1, _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(x1, lowNibbles)),
                                 _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(x1, 4), lowNibbles))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), acc0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + 32), acc1);
  }
  // The rest of the row: 16 bytes at a time, then byte by byte.
  const __m128i low16 = _mm_set1_epi8(0x0F);
  for (; b + 16 <= n; b += 16) {
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < count; j++) {
      const uint8_t* t = nibbleProducts[coefficients[j]];
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[j] + b));
      acc = _mm_xor_si128(acc, _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, low16)),
                                             _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(x, 4), low16))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), acc);
  }
  for (; b < n; b++) {
    uint8_t v = 0;
    for (int j = 0; j < count; j++) v ^= productRows[coefficients[j]][sources[j][b]];
    out[b] = v;
  }
}

namespace {

// Rows 0 .. G - 1 of a multi-row sum at bytes b .. b + 31: each source
// is loaded and split into nibbles once for all G rows.
// The loops over the rows are unrolled so that the accumulators stay in
// registers.
template <int G>
inline void DotRowsStep32(uint8_t* const* outs, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                          int b) {
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  __m256i acc[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; g++) acc[g] = _mm256_setzero_si256();
  for (int j = 0; j < count; j++) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[j] + b));
    const __m256i low = _mm256_and_si256(x, lowNibbles);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi64(x, 4), lowNibbles);
#pragma GCC unroll 4
    for (int g = 0; g < G; g++) {
      const uint8_t* t = nibbleProducts[coefficients[g * count + j]];
      const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
      const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)));
      acc[g] = _mm256_xor_si256(acc[g], _mm256_xor_si256(_mm256_shuffle_epi8(lo, low), _mm256_shuffle_epi8(hi, high)));
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; g++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[g] + b), acc[g]);
}

}  // namespace

void DotRowsAvx2(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                 int n) {
  // A last part shorter than a step is done by one more step ending at the
  // row's end: it rewrites bytes already written with the same values, as no
  // out overlaps a source.
  ForEachRowGroup(rows, [&](auto groupSize, int r) {
    constexpr int G = decltype(groupSize)::value;
    uint8_t* const* o = outs + r;
    const uint8_t* c = coefficients + r * count;
    if (n >= 32) {
      int b = 0;
      for (; b + 32 <= n; b += 32) DotRowsStep32<G>(o, sources, c, count, b);
      if (b < n) DotRowsStep32<G>(o, sources, c, count, n - 32);
    } else if (n >= 16) {
      DotRowsStep16<G>(o, sources, c, count, 0);
      if (n > 16) DotRowsStep16<G>(o, sources, c, count, n - 16);
    } else {
      DotRowsBytes<G>(o, sources, c, count, n);
    }
  });
}

}  // namespace fec_rows
