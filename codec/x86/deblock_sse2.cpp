// SSE2 forms of the deringing filter (aligned window), the edge filters
// (transposition in registers for vertical edges) and the edge smoothing.
#define QV_LANES_SSE2 1
#include "codec/x86/lanes.h"
#include "codec/x86/deblock_lanes.h"
#include "codec/x86/codec_forms.h"

// The window is read with seven aligned 16-byte loads (kDeringWindowBytes,
// the slack every caller gives), so it must start on a 16-byte boundary.
void DeringBlockSse2(const uint8_t* window, int threshold, uint8_t* dst, int pitch) {
  alignas(16) uint8_t local[kDeringWindowBytes];
  for (int k = 0; k < kDeringWindowBytes; k += 16)
    _mm_store_si128(reinterpret_cast<__m128i*>(local + k), _mm_load_si128(reinterpret_cast<const __m128i*>(window + k)));
  DeringLanes(local, threshold, dst, pitch);
}

void DeblockHorizontalEdgeSse2(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int outerToo) {
  FilterHorizontalEdge(dst, pitch, s, strongOff, 2, 2, outerToo);
}

// Samples -6..5 of the 8 rows at p transposed into twelve lane vectors, the
// filter, and samples -4..3 transposed back (the outer two unchanged).
void DeblockVerticalEdgeSse2(uint8_t* p, int pitch, int s, int strongOff, int /*ignored*/, int outerToo) {
  s = Strength(s);
  __m128i row[8];
  for (int i = 0; i < 8; ++i) {
    const uint8_t* q = p + i * pitch;
    int32_t tail;
    std::memcpy(&tail, q + 2, 4);
    row[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 6)), _mm_cvtsi32_si128(tail));
  }
  __m128i e[4], f[4];
  for (int half = 0; half < 2; ++half) {
    const __m128i* r = row + 4 * half;
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
    const __m128i b0 = _mm_unpacklo_epi8(r[2], r[3]), b1 = _mm_unpackhi_epi8(r[2], r[3]);
    __m128i* out = half ? f : e;
    out[0] = _mm_unpacklo_epi16(a0, b0);
    out[1] = _mm_unpackhi_epi16(a0, b0);
    out[2] = _mm_unpacklo_epi16(a1, b1);
    out[3] = _mm_unpackhi_epi16(a1, b1);
  }
  Lanes x[12];
  const __m128i z = _mm_setzero_si128();
  for (int j = 0; j < 3; ++j) {
    const __m128i g0 = _mm_unpacklo_epi32(e[j], f[j]), g1 = _mm_unpackhi_epi32(e[j], f[j]);
    x[4 * j] = {_mm_unpacklo_epi8(g0, z)};
    x[4 * j + 1] = {_mm_unpackhi_epi8(g0, z)};
    x[4 * j + 2] = {_mm_unpacklo_epi8(g1, z)};
    x[4 * j + 3] = {_mm_unpackhi_epi8(g1, z)};
  }
  FilterEdgeLanes(x, s, strongOff == 0, kDeblockClampRows[2][s], kDeblockClampRows[2][s], outerToo,
                  EdgeBranch::kByStrength);
  __m128i t[4];
  for (int j = 0; j < 4; ++j) {
    const __m128i h = _mm_packus_epi16(x[2 + 2 * j].v, x[3 + 2 * j].v);
    t[j] = _mm_unpacklo_epi8(h, _mm_srli_si128(h, 8));
  }
  const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpackhi_epi16(t[0], t[1]);
  const __m128i u2 = _mm_unpacklo_epi16(t[2], t[3]), u3 = _mm_unpackhi_epi16(t[2], t[3]);
  const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                        _mm_unpackhi_epi32(u1, u3)};
  for (int i = 0; i < 8; ++i) {
    const __m128i w = (i & 1) ? _mm_srli_si128(v[i >> 1], 8) : v[i >> 1];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + i * pitch - 4), w);
  }
}

void DeblockScratchNormalSse2(uint8_t* scratch, int s, int strongOff, int qRow, int pRow, int outerToo) {
  qRow = ClampRow(qRow);
  pRow = ClampRow(pRow);
  s = Strength(s);
  FilterScratch(scratch, s, strongOff == 0 && (qRow == 2 || pRow == 2), kDeblockClampRows[qRow][s],
                kDeblockClampRows[pRow][s], outerToo, EdgeBranch::kNormal);
}
void DeblockScratchStrongSse2(uint8_t* scratch, int s, int qRow, int pRow) {
  qRow = ClampRow(qRow);
  pRow = ClampRow(pRow);
  s = Strength(s);
  FilterScratch(scratch, s, false, kDeblockClampRows[qRow][s], kDeblockClampRows[pRow][s], 0, EdgeBranch::kStrong);
}

void SmoothChromaHorizontalEdgeSse2(uint8_t* p, int pitch) {
  Lanes x[8];
  for (int k = 0; k < 8; ++k) x[k] = Load4Lanes(p + (k - 4) * pitch);
  SmoothLanes(x, 6);
  for (int k = 1; k < 7; ++k) Store4Lanes(p + (k - 4) * pitch, x[k]);
}

// 8 columns: the result of the chroma smoothing at p and at p + 4.
void SmoothWideHorizontalEdgeSse2(uint8_t* p, int pitch) {
  Lanes x[8];
  for (int k = 0; k < 8; ++k) x[k] = LoadBytes(p + (k - 4) * pitch);
  SmoothLanes(x, 6);
  for (int k = 1; k < 7; ++k) StoreBytes(p + (k - 4) * pitch, x[k]);
}

// 16 columns, each step as avg(avg(previous, current), avg(current, next))
// with rounding byte averages: up to 1 above the exact smoothing.
void SmoothWideHorizontalEdgeAvgSse2(uint8_t* p, int pitch) {
  __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4 * pitch));
  __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3 * pitch));
  for (int k = -3; k <= 2; ++k) {
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (k + 1) * pitch));
    const __m128i v = _mm_avg_epu8(_mm_avg_epu8(before, here), _mm_avg_epu8(here, after));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k * pitch), v);
    before = v;
    here = after;
  }
}

void SmoothChromaVerticalEdgeSse2(uint8_t* p, int pitch) {
  Lanes x[8];
  GatherColumns(p, pitch, 4, -4, 8, x);
  SmoothLanes(x, 6);
  ScatterColumns(p, pitch, 4, -3, 6, x + 1);
}

// 8 rows: the result of the chroma smoothing at p and p + 4 pitches.
void SmoothTallVerticalEdgeSse2(uint8_t* p, int pitch) {
  Lanes x[8];
  GatherColumns(p, pitch, 8, -4, 8, x);
  SmoothLanes(x, 6);
  ScatterColumns(p, pitch, 8, -3, 6, x + 1);
}

void SmoothLumaVerticalEdgeSse2(uint8_t* p, int pitch) {
  Lanes x[10];
  GatherColumns(p, pitch, 8, -5, 10, x);
  SmoothLanes(x, 8);
  ScatterColumns(p, pitch, 8, -4, 8, x + 1);
}
