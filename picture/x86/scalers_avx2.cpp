// AVX2 twins of the scalers' SSE2 row kernels and horizontal engine: the
// same arithmetic on 32 columns (row kernels) or bands of 32 rows (engine),
// the same bytes. What is left of a row or band after the wide steps goes
// through the SSE2 form, so these touch only what their SSE2 twins touch.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/scaler_kernels.h"
#include "picture/x86/simd_memory.h"

namespace {

using avx2_memory::LoadHalves;
inline __m256i Load(const uint8_t* p) { return avx2_memory::LoadU(p); }
inline void Store(uint8_t* p, __m256i v) { avx2_memory::StoreU(p, v); }

inline __m256i PairWeights(int lo, int hi) {
  return _mm256_set1_epi32(int32_t((uint32_t(uint16_t(hi)) << 16) | uint16_t(lo)));
}

// R(S) from S + 16384, as the SSE2 forms round: floor((S + 16384 - [S < 0]) / 32768).
inline __m256i Round15(__m256i biased) {
  const __m256i negative = _mm256_cmpgt_epi32(_mm256_set1_epi32(16384), biased);
  return _mm256_srai_epi32(_mm256_add_epi32(biased, negative), 15);
}

// The differences of four source lines, widened and paired for the
// multiply-adds (per 128-bit lane: [0] its bytes 0-7, [1] bytes 8-15).
struct Prepared {
  __m256i base[2], p01[2][2], p2[2][2];
};

inline void Prepare(Prepared& p, __m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  for (int h = 0; h < 2; ++h) {
    const __m256i a0 = h ? _mm256_unpackhi_epi8(r0, zero) : _mm256_unpacklo_epi8(r0, zero);
    const __m256i a1 = h ? _mm256_unpackhi_epi8(r1, zero) : _mm256_unpacklo_epi8(r1, zero);
    const __m256i a2 = h ? _mm256_unpackhi_epi8(r2, zero) : _mm256_unpacklo_epi8(r2, zero);
    const __m256i a3 = h ? _mm256_unpackhi_epi8(r3, zero) : _mm256_unpacklo_epi8(r3, zero);
    const __m256i d0 = _mm256_sub_epi16(a1, a0), d1 = _mm256_sub_epi16(a2, a1), d2 = _mm256_sub_epi16(a3, a2);
    p.base[h] = a1;
    p.p01[h][0] = _mm256_unpacklo_epi16(d0, d1);
    p.p01[h][1] = _mm256_unpackhi_epi16(d0, d1);
    p.p2[h][0] = _mm256_unpacklo_epi16(d2, one);
    p.p2[h][1] = _mm256_unpackhi_epi16(d2, one);
  }
}

// r1 + sat16(R(wA d0 + wB d1 + wC d2)), saturated to bytes; ab holds (wA, wB),
// c0 (wC, 16384).
inline __m256i Apply(const Prepared& p, __m256i ab, __m256i c0) {
  __m256i r[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(p.p01[h][0], ab), _mm256_madd_epi16(p.p2[h][0], c0));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(p.p01[h][1], ab), _mm256_madd_epi16(p.p2[h][1], c0));
    r[h] = _mm256_adds_epi16(p.base[h], _mm256_packs_epi32(Round15(lo), Round15(hi)));
  }
  return _mm256_packus_epi16(r[0], r[1]);
}

inline __m256i Limit(__m256i v, __m256i old, const uint8_t* refA, const uint8_t* refB) {
  if (!refA) return v;
  const __m256i a = Load(refA);
  __m256i lo = _mm256_min_epu8(old, a), hi = _mm256_max_epu8(old, a);
  if (refB) {
    const __m256i b = Load(refB);
    lo = _mm256_min_epu8(lo, b);
    hi = _mm256_max_epu8(hi, b);
  }
  return _mm256_min_epu8(_mm256_max_epu8(v, lo), hi);
}

// Two 16 x 16 byte transpositions, one per 128-bit lane.
inline void Transpose16x2(const __m256i in[16], __m256i out[16]) {
  __m256i a[16], b[16];
  for (int i = 0; i < 8; ++i) {
    a[2 * i] = _mm256_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    a[2 * i + 1] = _mm256_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
  }
  for (int g = 0; g < 4; ++g) {
    b[4 * g + 0] = _mm256_unpacklo_epi16(a[4 * g + 0], a[4 * g + 2]);
    b[4 * g + 1] = _mm256_unpackhi_epi16(a[4 * g + 0], a[4 * g + 2]);
    b[4 * g + 2] = _mm256_unpacklo_epi16(a[4 * g + 1], a[4 * g + 3]);
    b[4 * g + 3] = _mm256_unpackhi_epi16(a[4 * g + 1], a[4 * g + 3]);
  }
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < 4; ++q) {
      a[8 * h + 2 * q] = _mm256_unpacklo_epi32(b[8 * h + q], b[8 * h + 4 + q]);
      a[8 * h + 2 * q + 1] = _mm256_unpackhi_epi32(b[8 * h + q], b[8 * h + 4 + q]);
    }
  for (int p = 0; p < 8; ++p) {
    out[2 * p] = _mm256_unpacklo_epi64(a[p], a[8 + p]);
    out[2 * p + 1] = _mm256_unpackhi_epi64(a[p], a[8 + p]);
  }
}

}  // namespace

void CubicRowsKernelAvx2(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                         const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                         const uint8_t* refB) {
  if (n <= 0) return;
  if (!refA && refB) std::swap(refA, refB);
  const __m256i ab = PairWeights(wA, wB), c0 = PairWeights(wC, 16384);
  Prepared prep;
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    Prepare(prep, Load(r0 + j), Load(r1 + j), Load(r2 + j), Load(r3 + j));
    const __m256i v = Apply(prep, ab, c0);
    Store(out + j, refA ? Limit(v, Load(out + j), refA + j, refB ? refB + j : nullptr) : v);
  }
  if (j < n)
    CubicRowsKernelSse2(out + j, r0 + j, r1 + j, r2 + j, r3 + j, n - j, wA, wB, wC, refA ? refA + j : nullptr,
                        refB ? refB + j : nullptr);
}

void CubicRowsKernelRunAvx2(uint8_t* const* outs, const CubicWeights* w, int count, const uint8_t* r0,
                            const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int n) {
  if (n <= 0 || count <= 0) return;
  count = std::min(count, 8);
  __m256i ab[8], c0[8];
  for (int k = 0; k < count; ++k) {
    ab[k] = PairWeights(w[k].a, w[k].b);
    c0[k] = PairWeights(w[k].c, 16384);
  }
  Prepared prep;
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    Prepare(prep, Load(r0 + j), Load(r1 + j), Load(r2 + j), Load(r3 + j));
    for (int k = 0; k < count; ++k) Store(outs[k] + j, Apply(prep, ab[k], c0[k]));
  }
  if (j < n) {
    uint8_t* rest[8];
    for (int k = 0; k < count; ++k) rest[k] = outs[k] + j;
    CubicRowsKernelRunSse2(rest, w, count, r0 + j, r1 + j, r2 + j, r3 + j, n - j);
  }
}

void ScaleColumnsTapsAvx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows,
                          int n, const ColumnTap* taps) {
  if (n <= 0 || m <= 0 || rows <= 0) return;
  // Bands of 32 rows; a last band of 16 rows or fewer goes to the SSE2 form.
  const int wide = rows % 32 > 16 ? rows : rows - rows % 32;
  if (wide > 0) {
    // The band's source columns as 32-byte lines: byte r of line c is
    // column c of band row r.
    uint8_t* T = ScalerScratch(0, size_t(m) * 32 + 32);
    // Per output: the weight pairs; the output whose four source columns are
    // to be prepared (-1: the same as the last prepared output's); and for
    // weights all zero, whose output is its source column c1, that column
    // (else -1).
    int32_t* packed = reinterpret_cast<int32_t*>(ScalerScratch(5, sizeof(int32_t) * 4 * size_t(n)));
    const ColumnTap* prepared = nullptr;
    for (int i = 0; i < n; ++i) {
      const ColumnTap& t = taps[i];
      int32_t* k = packed + 4 * i;
      k[0] = int32_t((uint32_t(uint16_t(t.w.b)) << 16) | uint16_t(t.w.a));
      k[1] = int32_t((uint32_t(16384) << 16) | uint16_t(t.w.c));
      k[3] = t.w.a == 0 && t.w.b == 0 && t.w.c == 0 ? t.c1 : -1;
      k[2] = -1;
      if (k[3] < 0) {
        const bool same = prepared && t.c0 == prepared->c0 && t.c1 == prepared->c1 && t.c2 == prepared->c2 &&
                          t.c3 == prepared->c3;
        if (!same) {
          k[2] = i;
          prepared = &t;
        }
      }
    }
    __m256i in[16], out[16];
    for (int band = 0; band < wide; band += 32) {
      const int br = std::min(32, wide - band);
      const uint8_t* row[32];
      for (int r = 0; r < 32; ++r) row[r] = src + size_t(band + std::min(r, br - 1)) * srcPitch;
      int c = 0;
      for (; c + 16 <= m; c += 16) {
        for (int r = 0; r < 16; ++r) in[r] = LoadHalves(row[r] + c, row[r + 16] + c);
        Transpose16x2(in, out);
        for (int k = 0; k < 16; ++k) Store(T + size_t(c + k) * 32, out[k]);
      }
      if (c < m) {
        alignas(32) uint8_t tile[32][16] = {};
        for (int r = 0; r < 32; ++r) std::memcpy(tile[r], row[r] + c, size_t(m - c));
        for (int r = 0; r < 16; ++r) in[r] = LoadHalves(tile[r], tile[r + 16]);
        Transpose16x2(in, out);
        for (int k = 0; k < m - c; ++k) Store(T + size_t(c + k) * 32, out[k]);
      }
      // Sixteen output columns at a time, turned back into the band's rows
      // (lane 0 rows 0-15, lane 1 rows 16-31).
      Prepared prep = {};
      for (int i0 = 0; i0 < n; i0 += 16) {
        const int count = std::min(16, n - i0);
        for (int q = 0; q < count; ++q) {
          const int32_t* k = packed + 4 * (i0 + q);
          if (k[3] >= 0) {
            in[q] = Load(T + size_t(k[3]) * 32);
            continue;
          }
          if (k[2] >= 0) {
            const ColumnTap& t = taps[k[2]];
            Prepare(prep, Load(T + size_t(t.c0) * 32), Load(T + size_t(t.c1) * 32), Load(T + size_t(t.c2) * 32),
                    Load(T + size_t(t.c3) * 32));
          }
          in[q] = Apply(prep, _mm256_set1_epi32(k[0]), _mm256_set1_epi32(k[1]));
        }
        for (int q = count; q < 16; ++q) in[q] = _mm256_setzero_si256();
        Transpose16x2(in, out);
        for (int r = 0; r < br; ++r) {
          const __m128i v = r < 16 ? _mm256_castsi256_si128(out[r]) : _mm256_extracti128_si256(out[r - 16], 1);
          uint8_t* d = dst + size_t(band + r) * dstPitch + i0;
          if (count == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
          } else {
            alignas(16) uint8_t tile[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tile), v);
            std::memcpy(d, tile, size_t(count));
          }
        }
      }
    }
  }
  if (wide < rows)
    ScaleColumnsTapsSse2(dst + size_t(wide) * dstPitch, dstPitch, src + size_t(wide) * srcPitch, srcPitch, m,
                         rows - wide, n, taps);
}

const ScalerWideForms kAvx2ScalerForms{&CubicRowsKernelAvx2, &CubicRowsKernelRunAvx2, &ScaleColumnsTapsAvx2};
