// The GFNI form of the FEC row arithmetic on 512-bit vectors; this file alone
// is built with -mavx512f -mavx512bw -mavx512vl -mgfni and is only called on
// processors that have them.
#include <immintrin.h>

#include "transport/fec_rows.h"

namespace fec_rows {
namespace {

struct Lanes {
  using Vec = __m512i;
  static constexpr int kBytes = 64;
  static Vec Zero() { return _mm512_setzero_si512(); }
  static Vec Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec Matrix(uint64_t m) { return _mm512_set1_epi64(int64_t(m)); }
  static Vec Product(Vec x, Vec matrix) { return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0); }
  static Vec Add(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
};

// The last bytes of the rows, fewer than 64: one step with the bytes past
// the row's end masked off (neither read nor written).
template <int G, bool Add>
void Tail(uint8_t* const* outs, const uint8_t* const* sources, const uint64_t* matrices, int count, int b, int n) {
  const __mmask64 live = _bzhi_u64(~uint64_t(0), unsigned(n - b));
  __m512i acc[G];
  for (int g = 0; g < G; g++) acc[g] = Add ? _mm512_maskz_loadu_epi8(live, outs[g] + b) : _mm512_setzero_si512();
  for (int j = 0; j < count; j++) {
    const __m512i x = _mm512_maskz_loadu_epi8(live, sources[j] + b);
    for (int g = 0; g < G; g++)
      acc[g] = _mm512_xor_si512(acc[g], _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(int64_t(matrices[g * count + j])), 0));
  }
  for (int g = 0; g < G; g++) _mm512_mask_storeu_epi8(outs[g] + b, live, acc[g]);
}

}  // namespace
}  // namespace fec_rows

#include "transport/x86/fec_rows_affine.h"

namespace fec_rows {

void DotRowGfniAvx512(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n) {
  AffineDotRows(&out, 1, sources, coefficients, count, n);
}

void DotRowsGfniAvx512(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients,
                       int count, int n) {
  AffineDotRows(outs, rows, sources, coefficients, count, n);
}

}  // namespace fec_rows
