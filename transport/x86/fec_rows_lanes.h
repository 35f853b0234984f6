// The 16-byte step and the row grouping of the multi-row FEC sums, shared by
// the SSSE3 and AVX2 forms. Everything here has internal linkage: each form's
// file (built for its own instruction set) compiles its own copy.
#pragma once

#include <tmmintrin.h>

#include <cstdint>
#include <type_traits>

#include "transport/fec_rows.h"

namespace fec_rows {
namespace {

// Rows 0 .. G - 1 of a multi-row sum at bytes b .. b + 15: each source is
// loaded and split into nibbles once for all G rows.
// The loops over the rows are unrolled so that the accumulators stay in
// registers.
template <int G>
inline void DotRowsStep16(uint8_t* const* outs, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                          int b) {
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  __m128i acc[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; g++) acc[g] = _mm_setzero_si128();
  for (int j = 0; j < count; j++) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[j] + b));
    const __m128i low = _mm_and_si128(x, lowNibbles);
    const __m128i high = _mm_and_si128(_mm_srli_epi64(x, 4), lowNibbles);
#pragma GCC unroll 4
    for (int g = 0; g < G; g++) {
      const uint8_t* t = nibbleProducts[coefficients[g * count + j]];
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16));
      acc[g] = _mm_xor_si128(acc[g], _mm_xor_si128(_mm_shuffle_epi8(lo, low), _mm_shuffle_epi8(hi, high)));
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; g++) _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[g] + b), acc[g]);
}

// Rows shorter than 16 bytes, byte by byte.
template <int G>
inline void DotRowsBytes(uint8_t* const* outs, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                         int n) {
  for (int g = 0; g < G; g++)
    for (int b = 0; b < n; b++) {
      uint8_t v = 0;
      for (int j = 0; j < count; j++) v ^= productRows[coefficients[g * count + j]][sources[j][b]];
      outs[g][b] = v;
    }
}

// Calls group(std::integral_constant<int, G>, first row) for the rows four at
// a time (four accumulators and their tables stay in registers), then for the
// remaining one to three.
template <typename Group>
inline void ForEachRowGroup(int rows, Group&& group) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) group(std::integral_constant<int, 4>{}, r);
  switch (rows - r) {
    case 3: group(std::integral_constant<int, 3>{}, r); break;
    case 2: group(std::integral_constant<int, 2>{}, r); break;
    case 1: group(std::integral_constant<int, 1>{}, r); break;
    default: break;
  }
}

}  // namespace
}  // namespace fec_rows
