// MMX block metrics and utility routines without a slot (nothing calls or
// installs them): sums of absolute differences over small blocks, strips and
// the half-sample grid, coefficient measures, the mean-difference removal,
// coefficient row differences and four register-level helpers. Sums are
// formed in 16-bit lanes; absolute values of 16-bit differences saturate.
#include <mmintrin.h>

#include <cstring>

#include "codec/x86/codec_forms.h"
#include "picture/x86/simd_memory.h"

using namespace mmx_memory;

namespace {
// |d| of 16-bit lanes, saturating (-32768 gives 32767).
inline __m64 AbsSat(__m64 d) {
  const __m64 s = _mm_srai_pi16(d, 15);
  return _mm_subs_pi16(_mm_xor_si64(d, s), s);
}
// |b - a| of eight bytes added into four 16-bit lanes.
inline __m64 AbsDiffBytes(__m64 a, __m64 b, __m64 acc) {
  acc = _mm_add_pi16(acc, AbsSat(_mm_sub_pi16(WidenLo(b), WidenLo(a))));
  return _mm_add_pi16(acc, AbsSat(_mm_sub_pi16(WidenHi(b), WidenHi(a))));
}
// The four lanes as unsigned 16-bit values, added into 32 bits.
inline uint32_t SumUnsignedLanes(__m64 acc) {
  const __m64 z = _mm_setzero_si64();
  const __m64 d = _mm_add_pi32(_mm_unpacklo_pi16(acc, z), _mm_unpackhi_pi16(acc, z));
  return uint32_t(_mm_cvtsi64_si32(_mm_add_pi32(d, _mm_srli_si64(d, 32))));
}
}  // namespace

int SumAbsDiff4x4Mmx(const uint8_t* a16, const uint8_t* b16) {
  __m64 acc = _mm_setzero_si64();
  acc = AbsDiffBytes(Load8(a16), Load8(b16), acc);
  acc = AbsDiffBytes(Load8(a16 + 8), Load8(b16 + 8), acc);
  const int sum = int(SumUnsignedLanes(acc));
  _mm_empty();
  return sum;
}

int SumAbsDiff8x8Mmx(const uint8_t* a64, const uint8_t* b64) {
  __m64 acc = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 8) acc = AbsDiffBytes(Load8(a64 + i), Load8(b64 + i), acc);
  const int sum = int(SumUnsignedLanes(acc));
  _mm_empty();
  return sum;
}

// Against 8 rows of 8 bytes of a 56-byte strip.
int SumAbsDiffStripMmx(const uint8_t* a64, const uint8_t* strip) {
  __m64 acc = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r) acc = AbsDiffBytes(Load8(a64 + 8 * r), Load8(strip + 56 * r), acc);
  const int sum = int(SumUnsignedLanes(acc));
  _mm_empty();
  return sum;
}

// Against every second byte of 8 rows of 34 bytes from grid byte 18 + column
// + 17 x row on: each 16-bit word of the grid masked with 255.
int SumAbsDiffGridMmx(const uint8_t* grid, const uint8_t* a64, int column, int row) {
  const uint8_t* g = grid + 18 + column + 17 * row;
  const __m64 mask = _mm_set1_pi16(255);
  __m64 acc = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r) {
    const uint8_t* gr = g + 34 * r;
    const __m64 lo = _mm_and_si64(Load8(gr), mask), hi = _mm_and_si64(Load8(gr + 8), mask);
    const __m64 a = Load8(a64 + 8 * r);
    acc = _mm_add_pi16(acc, AbsSat(_mm_sub_pi16(lo, WidenLo(a))));
    acc = _mm_add_pi16(acc, AbsSat(_mm_sub_pi16(hi, WidenHi(a))));
  }
  const int sum = int(SumUnsignedLanes(acc));
  _mm_empty();
  return sum;
}

int SumAbsDiffCoefficientsMmx(const int16_t* a, const int16_t* b) {
  __m64 acc = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) acc = _mm_add_pi16(acc, AbsSat(_mm_subs_pi16(LoadWords(a + i), LoadWords(b + i))));
  const int sum = int(SumUnsignedLanes(acc));
  _mm_empty();
  return sum;
}

// Terms abs(a) + abs(b - c), each 16-bit with saturation; the sum of the 64
// terms in 32 bits and the largest term.
int CoefficientActivityMmx(const int16_t* a, const int16_t* b, const int16_t* c, int* maxOut) {
  __m64 sum = _mm_setzero_si64();
  __m64 largest = _mm_set1_pi16(0);
  const __m64 ones = _mm_set1_pi16(1);
  for (int i = 0; i < 64; i += 4) {
    const __m64 term =
        _mm_adds_pi16(AbsSat(LoadWords(a + i)), AbsSat(_mm_subs_pi16(LoadWords(b + i), LoadWords(c + i))));
    sum = _mm_add_pi32(sum, _mm_madd_pi16(term, ones));
    const __m64 greater = _mm_cmpgt_pi16(term, largest);
    largest = _mm_or_si64(_mm_and_si64(greater, term), _mm_andnot_si64(greater, largest));
  }
  int16_t lanes[4];
  std::memcpy(lanes, &largest, 8);
  int best = lanes[0];
  for (int i = 1; i < 4; ++i) best = lanes[i] > best ? lanes[i] : best;
  if (maxOut) *maxOut = best;
  const int total = _mm_cvtsi64_si32(_mm_add_pi32(sum, _mm_srli_si64(sum, 32)));
  _mm_empty();
  return total;
}

// m = ((sum of (a - b), 16-bit saturating lanes, added into 32 bits) >> 7,
// + 1) >> 1, its low byte subtracted from every byte of a (modulo 256).
void RemoveMeanDifferenceMmx(uint8_t* a256, const uint8_t* b256) {
  __m64 acc = _mm_setzero_si64();
  for (int i = 0; i < 256; i += 8) {
    const __m64 a = Load8(a256 + i), b = Load8(b256 + i);
    acc = _mm_adds_pi16(acc, _mm_sub_pi16(WidenLo(a), WidenLo(b)));
    acc = _mm_adds_pi16(acc, _mm_sub_pi16(WidenHi(a), WidenHi(b)));
  }
  int16_t lanes[4];
  std::memcpy(lanes, &acc, 8);
  const int32_t total = int32_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  const int m = ((total >> 7) + 1) >> 1;
  const __m64 mv = _mm_set1_pi8(char(uint8_t(m)));
  for (int i = 0; i < 256; i += 8) Store8(a256 + i, _mm_sub_pi8(Load8(a256 + i), mv));
  _mm_empty();
}

void DifferenceAdjacentRowsMmx(int16_t* out, const int16_t* x, const int16_t* y) {
  for (int i = 0; i < 4; ++i)
    for (int h = 0; h < 8; h += 4) {
      StoreWords(out + 8 * (2 * i) + h, _mm_sub_pi16(LoadWords(x + 8 * (2 * i) + h), LoadWords(x + 8 * (2 * i + 1) + h)));
      StoreWords(out + 8 * (2 * i + 1) + h,
                 _mm_sub_pi16(LoadWords(y + 8 * (2 * i) + h), LoadWords(y + 8 * (2 * i + 1) + h)));
    }
  _mm_empty();
}

void DifferenceFieldRowsMmx(int16_t* out, const int16_t* x, const int16_t* y) {
  static const int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int r = 0; r < 8; ++r) {
    const int16_t* src = (r & 2) ? y : x;
    for (int h = 0; h < 8; h += 4)
      StoreWords(out + 8 * r + h,
                 _mm_sub_pi16(LoadWords(src + 8 * kFirst[r] + h), LoadWords(src + 8 * (kFirst[r] + 2) + h)));
  }
  _mm_empty();
}

// Register-level helpers: the caller clears the MMX state.
__m64 AbsWordsMmx(__m64 value) { return AbsSat(value); }
uint32_t SumWordsMmx(__m64 value) { return SumUnsignedLanes(value); }
__m64 AverageBytesMmx(__m64 a, __m64 b) {
  const __m64 one = _mm_set1_pi16(1);
  return _mm_packs_pu16(_mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(WidenLo(a), WidenLo(b)), one), 1),
                        _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(WidenHi(a), WidenHi(b)), one), 1));
}
void AbsDiffBytesMmx(__m64* a, __m64* b) {
  const __m64 x = *a, y = *b;
  *a = AbsSat(_mm_sub_pi16(WidenLo(x), WidenLo(y)));
  *b = AbsSat(_mm_sub_pi16(WidenHi(x), WidenHi(y)));
}
