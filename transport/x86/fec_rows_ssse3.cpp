// The SSSE3 form of the FEC row arithmetic; this file alone is built with
// -mssse3 and is only called on processors that have it.
#include <tmmintrin.h>

#include "transport/fec_rows.h"
#include "transport/x86/fec_rows_lanes.h"

namespace fec_rows {

void DotRowSsse3(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n) {
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  int b = 0;
  // 64 bytes of the output at a time, summed in registers over all sources.
  for (; b + 64 <= n; b += 64) {
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int j = 0; j < count; j++) {
      const uint8_t* t = nibbleProducts[coefficients[j]];
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16));
      const uint8_t* src = sources[j] + b;
      auto product = [&](int at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
        return _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, lowNibbles)),
                             _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(x, 4), lowNibbles)));
      };
      acc0 = _mm_xor_si128(acc0, product(0));
      acc1 = _mm_xor_si128(acc1, product(16));
      acc2 = _mm_xor_si128(acc2, product(32));
      acc3 = _mm_xor_si128(acc3, product(48));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), acc0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b + 16), acc1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b + 32), acc2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b + 48), acc3);
  }
  for (; b + 16 <= n; b += 16) {
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < count; j++) {
      const uint8_t* t = nibbleProducts[coefficients[j]];
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[j] + b));
      acc = _mm_xor_si128(acc, _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, lowNibbles)),
                                             _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(x, 4), lowNibbles))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), acc);
  }
  // The last bytes of a row that is not a multiple of 16 long.
  for (; b < n; b++) {
    uint8_t v = 0;
    for (int j = 0; j < count; j++) v ^= productRows[coefficients[j]][sources[j][b]];
    out[b] = v;
  }
}

void DotRowsSsse3(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                  int n) {
  // A last part shorter than 16 bytes is done by one more step ending at the
  // row's end: it rewrites bytes already written with the same values, as no
  // out overlaps a source.
  ForEachRowGroup(rows, [&](auto groupSize, int r) {
    constexpr int G = decltype(groupSize)::value;
    uint8_t* const* o = outs + r;
    const uint8_t* c = coefficients + r * count;
    if (n < 16) return DotRowsBytes<G>(o, sources, c, count, n);
    int b = 0;
    for (; b + 16 <= n; b += 16) DotRowsStep16<G>(o, sources, c, count, b);
    if (b < n) DotRowsStep16<G>(o, sources, c, count, n - 16);
  });
}

}  // namespace fec_rows
