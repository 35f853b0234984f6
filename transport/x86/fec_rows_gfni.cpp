// The GFNI form of the FEC row arithmetic on 256-bit vectors; this file alone
// is built with -mavx2 -mgfni and is only called on processors that have
// both.
#include <immintrin.h>

#include "transport/fec_rows.h"

namespace fec_rows {
namespace {

struct Lanes {
  using Vec = __m256i;
  static constexpr int kBytes = 32;
  static Vec Zero() { return _mm256_setzero_si256(); }
  static Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Vec Matrix(uint64_t m) { return _mm256_set1_epi64x(int64_t(m)); }
  static Vec Product(Vec x, Vec matrix) { return _mm256_gf2p8affine_epi64_epi8(x, matrix, 0); }
  static Vec Add(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
};

// The last bytes of the rows: 16 at once while they fit, then one by one.
template <int G, bool Add>
void Tail(uint8_t* const* outs, const uint8_t* const* sources, const uint64_t* matrices, int count, int b, int n) {
  for (; b + 16 <= n; b += 16)
    for (int g = 0; g < G; g++) {
      __m128i acc = Add ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(outs[g] + b)) : _mm_setzero_si128();
      for (int j = 0; j < count; j++) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[j] + b));
        acc = _mm_xor_si128(acc, _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(int64_t(matrices[g * count + j])), 0));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[g] + b), acc);
    }
  for (; b < n; b++)
    for (int g = 0; g < G; g++) {
      __m128i acc = _mm_cvtsi32_si128(Add ? outs[g][b] : 0);
      for (int j = 0; j < count; j++)
        acc = _mm_xor_si128(acc, _mm_gf2p8affine_epi64_epi8(_mm_cvtsi32_si128(sources[j][b]),
                                                            _mm_set1_epi64x(int64_t(matrices[g * count + j])), 0));
      outs[g][b] = uint8_t(_mm_cvtsi128_si32(acc));
    }
}

}  // namespace
}  // namespace fec_rows

#include "transport/x86/fec_rows_affine.h"

namespace fec_rows {

void DotRowGfni(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n) {
  AffineDotRows(&out, 1, sources, coefficients, count, n);
}

void DotRowsGfni(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                 int n) {
  AffineDotRows(outs, rows, sources, coefficients, count, n);
}

}  // namespace fec_rows
