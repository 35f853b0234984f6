// SSE2 forms of the scalers' row kernels, the horizontal engine and the byte
// transposition. Every form gives the bytes of its plain twin and touches
// only the bytes its plain twin touches: a row's last group of fewer than 16
// bytes goes through a scratch block.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/line_decimators.h"
#include "picture/scaler_kernels.h"

namespace {

// The weight pairs (wA, wB) and (wC, 16384): the second madd of each lane
// pair adds the rounding half with the third difference.
struct Weights128 {
  // Each 32-bit lane holds two signed 16-bit weights, the low one first, in the order
  // _mm_madd_epi16 pairs them with interleaved differences.
  __m128i ab, c0;
  // The uint16_t casts keep a negative low weight from sign-extending over the high one: wA = -1,
  // wB = 2 packs to 0x0002FFFF, where a plain OR would give 0xFFFFFFFF. Weights must fit in 16
  // signed bits.
  Weights128(int wA, int wB, int wC)
      : ab(_mm_set1_epi32(int32_t((uint32_t(uint16_t(wB)) << 16) | uint16_t(wA)))),
        c0(_mm_set1_epi32(int32_t((uint32_t(16384) << 16) | uint16_t(wC)))) {}
};

// R(S) from S + 16384: halves away from zero is floor((S + 16384 - [S < 0]) / 32768),
// and S < 0 is S + 16384 < 16384.
inline __m128i Round15(__m128i biased) {
  // The mask is -1 where S is negative, so adding it lowers only those lanes. S = -16384 gives
  // biased 0, then -1, and shifts to -1; S = -16383 gives 1, then 0, and shifts to 0; S = 16384
  // gives 32768 and shifts to 1.
  const __m128i negative = _mm_cmplt_epi32(biased, _mm_set1_epi32(16384));
  return _mm_srai_epi32(_mm_add_epi32(biased, negative), 15);
}

// Eight 16-bit columns: r1 + sat16(R(wA (r1 - r0) + wB (r2 - r1) + wC (r3 - r2))), saturated.
inline __m128i Cubic8(__m128i a0, __m128i a1, __m128i a2, __m128i a3, const Weights128& w) {
  const __m128i one = _mm_set1_epi16(1);
  // The inputs are widened bytes, so each difference lies in -255..255. Three products with 16-bit
  // weights stay within about 25 million, far inside 32 bits.
  const __m128i d0 = _mm_sub_epi16(a1, a0), d1 = _mm_sub_epi16(a2, a1), d2 = _mm_sub_epi16(a3, a2);
  // Pairing d2 with the constant one makes the second madd yield wC * d2 + 16384, so the rounding
  // bias costs no extra addition.
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d0, d1), w.ab),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(d2, one), w.c0));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d0, d1), w.ab),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(d2, one), w.c0));
  return _mm_adds_epi16(a1, _mm_packs_epi32(Round15(lo), Round15(hi)));
}

// Sixteen byte columns.
inline __m128i Cubic16(__m128i r0, __m128i r1, __m128i r2, __m128i r3, const Weights128& w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = Cubic8(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero),
                            _mm_unpacklo_epi8(r2, zero), _mm_unpacklo_epi8(r3, zero), w);
  const __m128i hi = Cubic8(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero),
                            _mm_unpackhi_epi8(r2, zero), _mm_unpackhi_epi8(r3, zero), w);
  // Packing with unsigned saturation is the clamp to 0..255, which overshoot from negative weights
  // needs. The low half goes first to keep column order.
  return _mm_packus_epi16(lo, hi);
}

// The differences of four source lines of 16 rows, widened and paired for
// the multiply-adds, so that output columns that read the same four source
// columns (every enlargement has runs of them) share the work.
struct Prepared {
  __m128i base[2], p01[2][2], p2[2][2];  // [rows 0-7 / 8-15][lanes 0-3 / 4-7]
};

// This is the part of Cubic16 that does not depend on the weights; Apply does the rest. One
// Prepare can serve any number of Apply calls.
inline void Prepare(Prepared& p, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  for (int h = 0; h < 2; ++h) {
    const __m128i a0 = h ? _mm_unpackhi_epi8(r0, zero) : _mm_unpacklo_epi8(r0, zero);
    const __m128i a1 = h ? _mm_unpackhi_epi8(r1, zero) : _mm_unpacklo_epi8(r1, zero);
    const __m128i a2 = h ? _mm_unpackhi_epi8(r2, zero) : _mm_unpacklo_epi8(r2, zero);
    const __m128i a3 = h ? _mm_unpackhi_epi8(r3, zero) : _mm_unpacklo_epi8(r3, zero);
    const __m128i d0 = _mm_sub_epi16(a1, a0), d1 = _mm_sub_epi16(a2, a1), d2 = _mm_sub_epi16(a3, a2);
    // The second line is the base to which the weighted differences are added, so all-zero weights
    // return r1 unchanged: 16384 >> 15 is 0.
    p.base[h] = a1;
    p.p01[h][0] = _mm_unpacklo_epi16(d0, d1);
    p.p01[h][1] = _mm_unpackhi_epi16(d0, d1);
    p.p2[h][0] = _mm_unpacklo_epi16(d2, one);
    p.p2[h][1] = _mm_unpackhi_epi16(d2, one);
  }
}

// Takes ab and c0 packed as in Weights128 and gives the same bytes as Cubic16 on the four lines
// last prepared. It leaves p untouched.
inline __m128i Apply(const Prepared& p, __m128i ab, __m128i c0) {
  __m128i r[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p.p01[h][0], ab), _mm_madd_epi16(p.p2[h][0], c0));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p.p01[h][1], ab), _mm_madd_epi16(p.p2[h][1], c0));
    r[h] = _mm_adds_epi16(p.base[h], _mm_packs_epi32(Round15(lo), Round15(hi)));
  }
  return _mm_packus_epi16(r[0], r[1]);
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Clamps v to the span of the old output and the reference lines. With old 100 and references 120
// and 90, a v of 130 becomes 120 and 80 becomes 90. A refB without a refA is ignored, so callers
// must fill refA first. The offset j applies to the references only, as v and old are already
// loaded.
inline __m128i Limit(__m128i v, __m128i old, const uint8_t* refA, const uint8_t* refB, int j) {
  if (!refA) return v;
  __m128i lo = old, hi = old;
  const __m128i a = Load(refA + j);
  lo = _mm_min_epu8(lo, a);
  hi = _mm_max_epu8(hi, a);
  if (refB) {
    const __m128i b = Load(refB + j);
    lo = _mm_min_epu8(lo, b);
    hi = _mm_max_epu8(hi, b);
  }
  return _mm_min_epu8(_mm_max_epu8(v, lo), hi);
}

// 16 x 16 bytes: out[c] = byte c of every in[r], r = 0..15.
inline void Transpose16(const __m128i in[16], __m128i out[16]) {
  __m128i a[16], b[16];
  for (int i = 0; i < 8; ++i) {
    // Each of the four stages doubles the run of rows gathered per column: 2, 4, 8, then 16 bytes.
    a[2 * i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);      // cols 0-7, rows 2i, 2i+1
    a[2 * i + 1] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);  // cols 8-15
  }
  // Rows 4g..4g+3: b[4g + q] holds columns 4q .. 4q+3, four bytes each.
  for (int g = 0; g < 4; ++g) {
    b[4 * g + 0] = _mm_unpacklo_epi16(a[4 * g + 0], a[4 * g + 2]);
    b[4 * g + 1] = _mm_unpackhi_epi16(a[4 * g + 0], a[4 * g + 2]);
    b[4 * g + 2] = _mm_unpacklo_epi16(a[4 * g + 1], a[4 * g + 3]);
    b[4 * g + 3] = _mm_unpackhi_epi16(a[4 * g + 1], a[4 * g + 3]);
  }
  // Rows 8h..8h+7: a[8h + 2q + e] holds columns 4q + 2e, 4q + 2e + 1, eight bytes each.
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < 4; ++q) {
      a[8 * h + 2 * q] = _mm_unpacklo_epi32(b[8 * h + q], b[8 * h + 4 + q]);
      a[8 * h + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * h + q], b[8 * h + 4 + q]);
    }
  for (int p = 0; p < 8; ++p) {
    // Here a[p] has rows 0-7 and a[8 + p] rows 8-15 of columns 2p and 2p + 1, so joining the low
    // halves completes the even column and the high halves the odd one.
    out[2 * p] = _mm_unpacklo_epi64(a[p], a[8 + p]);
    out[2 * p + 1] = _mm_unpackhi_epi64(a[p], a[8 + p]);
  }
}

}  // namespace

// Computes one output row from four source rows at a fixed weight set. When a reference is given,
// out is an input too: its previous bytes help to set the limits.
void CubicRowsKernelSse2(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                         const uint8_t* r3, int n, int wA, int wB, int wC, const uint8_t* refA,
                         const uint8_t* refB) {
  if (n <= 0) return;
  // Limit tests refA alone to decide whether to clamp, so a single reference has to sit there.
  if (!refA && refB) std::swap(refA, refB);
  const Weights128 w(wA, wB, wC);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i v = Cubic16(Load(r0 + j), Load(r1 + j), Load(r2 + j), Load(r3 + j), w);
    Store(out + j, refA ? Limit(v, Load(out + j), refA, refB, j) : v);
  }
  if (j < n) {
    const size_t rest = size_t(n - j);
    // Blocks 0-3 take the source rows, 4 the old output and later the result, 5 and 6 the
    // references. With n = 40 the loop above covers 32 columns and the last 8 come through here.
    alignas(16) uint8_t t[7][16] = {};
    std::memcpy(t[0], r0 + j, rest);
    std::memcpy(t[1], r1 + j, rest);
    std::memcpy(t[2], r2 + j, rest);
    std::memcpy(t[3], r3 + j, rest);
    std::memcpy(t[4], out + j, rest);
    if (refA) std::memcpy(t[5], refA + j, rest);
    if (refB) std::memcpy(t[6], refB + j, rest);
    __m128i v = Cubic16(Load(t[0]), Load(t[1]), Load(t[2]), Load(t[3]), w);
    // A missing refB must stay null here; passing its zero-filled block would pull the lower limit
    // down to 0.
    if (refA) v = Limit(v, Load(t[4]), t[5], refB ? t[6] : nullptr, 0);
    Store(t[4], v);
    std::memcpy(out + j, t[4], rest);
  }
}

// Makes several output rows from the same four source rows, one per weight set, preparing the
// differences once for each 16 columns. There is no limiting in this form.
void CubicRowsKernelRunSse2(uint8_t* const* outs, const CubicWeights* w, int count, const uint8_t* r0,
                            const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int n) {
  if (n <= 0 || count <= 0) return;
  __m128i ab[8], c0[8];
  // ab and c0 have eight slots. Outputs past the eighth are not written, so a longer run has to be
  // split by the caller.
  count = std::min(count, 8);
  for (int k = 0; k < count; ++k) {
    ab[k] = _mm_set1_epi32(int32_t((uint32_t(uint16_t(w[k].b)) << 16) | uint16_t(w[k].a)));
    c0[k] = _mm_set1_epi32(int32_t((uint32_t(16384) << 16) | uint16_t(w[k].c)));
  }
  Prepared prep;
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    Prepare(prep, Load(r0 + j), Load(r1 + j), Load(r2 + j), Load(r3 + j));
    for (int k = 0; k < count; ++k) Store(outs[k] + j, Apply(prep, ab[k], c0[k]));
  }
  if (j < n) {
    const size_t rest = size_t(n - j);
    alignas(16) uint8_t t[5][16] = {};
    std::memcpy(t[0], r0 + j, rest);
    std::memcpy(t[1], r1 + j, rest);
    std::memcpy(t[2], r2 + j, rest);
    std::memcpy(t[3], r3 + j, rest);
    Prepare(prep, Load(t[0]), Load(t[1]), Load(t[2]), Load(t[3]));
    // t[4] is reused as the landing block of every output; only its first rest bytes are copied
    // on, so nothing past column n - 1 is written.
    for (int k = 0; k < count; ++k) {
      Store(t[4], Apply(prep, ab[k], c0[k]));
      std::memcpy(outs[k] + j, t[4], rest);
    }
  }
}

// Scales horizontally by turning columns into lines, so that the vertical arithmetic of Prepare
// and Apply can be used, and turning the result back. m is the number of source columns and n of
// output columns; every tap's c0 to c3 must lie in 0..m - 1, since they index the lines of T.
void ScaleColumnsTapsSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int m, int rows,
                          int n, const ColumnTap* taps) {
  if (n <= 0 || m <= 0 || rows <= 0) return;
  // Per band of 16 rows: the band's source columns as 16-byte lines (T),
  // one output column per kernel step, then back into rows.
  uint8_t* T = ScalerScratch(0, size_t(m) * 16 + 16);
  // The weight pairs of every output, as the multiply-adds take them.
  // The third word is the first of the four source columns when they differ
  // from the previous output's, else -1.
  int32_t* packed = reinterpret_cast<int32_t*>(ScalerScratch(5, sizeof(int32_t) * 3 * size_t(n)));
  for (int i = 0; i < n; ++i) {
    const ColumnTap& t = taps[i];
    packed[3 * i] = int32_t((uint32_t(uint16_t(t.w.b)) << 16) | uint16_t(t.w.a));
    packed[3 * i + 1] = int32_t((uint32_t(16384) << 16) | uint16_t(t.w.c));
    const bool same = i > 0 && t.c0 == taps[i - 1].c0 && t.c1 == taps[i - 1].c1 && t.c2 == taps[i - 1].c2 &&
                      t.c3 == taps[i - 1].c3;
    // The stored value is the tap's index i, through which the output loop finds the four columns.
    // If taps 0 and 1 share their columns and tap 2 does not, the words are 0, -1, 2. Entry 0 is
    // never -1, so every band prepares afresh before its first Apply.
    packed[3 * i + 2] = same ? -1 : i;
  }
  __m128i in[16], out[16];
  for (int band = 0; band < rows; band += 16) {
    const int br = std::min(16, rows - band);
    const uint8_t* row[16];
    // A short last band repeats its final row to fill the 16 pointers. With rows = 20 the second
    // band has br = 4, and entries 4 to 15 all point at row 19; their results are dropped when
    // rows are stored.
    for (int r = 0; r < 16; ++r) row[r] = src + size_t(band + std::min(r, br - 1)) * srcPitch;
    int c = 0;
    for (; c + 16 <= m; c += 16) {
      for (int r = 0; r < 16; ++r) in[r] = Load(row[r] + c);
      Transpose16(in, out);
      // Line c + k of T now holds source column c + k, with byte r coming from band row r.
      for (int k = 0; k < 16; ++k) Store(T + size_t(c + k) * 16, out[k]);
    }
    if (c < m) {
      alignas(16) uint8_t tile[16][16] = {};
      // Only the m - c bytes that exist are read from each row, so the last columns never cause a
      // read past the row's end.
      for (int r = 0; r < 16; ++r) std::memcpy(tile[r], row[r] + c, size_t(m - c));
      for (int r = 0; r < 16; ++r) in[r] = Load(tile[r]);
      Transpose16(in, out);
      for (int k = 0; k < m - c; ++k) Store(T + size_t(c + k) * 16, out[k]);
    }
    // Sixteen output columns at a time, turned back into the band's rows.
    Prepared prep = {};
    // prep lives across these groups: output 16 may carry -1 and reuse what was prepared for
    // output 15. The outputs therefore have to be processed in ascending order.
    for (int i0 = 0; i0 < n; i0 += 16) {
      const int count = std::min(16, n - i0);
      for (int q = 0; q < count; ++q) {
        const int32_t* k = packed + 3 * (i0 + q);
        if (k[2] >= 0) {
          const ColumnTap& t = taps[k[2]];
          Prepare(prep, Load(T + size_t(t.c0) * 16), Load(T + size_t(t.c1) * 16), Load(T + size_t(t.c2) * 16),
                  Load(T + size_t(t.c3) * 16));
        }
        in[q] = Apply(prep, _mm_set1_epi32(k[0]), _mm_set1_epi32(k[1]));
      }
      // The transposition reads all 16 lines, so the unused ones are given a defined value; their
      // columns are not copied to dst.
      for (int q = count; q < 16; ++q) in[q] = _mm_setzero_si128();
      Transpose16(in, out);
      if (count == 16) {
        // Stops at br, so the repeated rows of a short band never reach dst.
        for (int r = 0; r < br; ++r) Store(dst + size_t(band + r) * dstPitch + i0, out[r]);
      } else {
        alignas(16) uint8_t tile[16];
        for (int r = 0; r < br; ++r) {
          Store(tile, out[r]);
          std::memcpy(dst + size_t(band + r) * dstPitch + i0, tile, size_t(count));
        }
      }
    }
  }
}

// Scales a single row, where transposing would not pay: eight outputs at a time, each with its own
// source columns and weights.
void ScaleLineTapsSse2(uint8_t* out, const uint8_t* src, int n, const ColumnTap* taps) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const ColumnTap* t = taps + i;
    // Picks one of the four tap columns for eight outputs by member pointer. It loads single bytes
    // at the indexed positions, so nothing beside them is read.
    auto gather = [&](int32_t ColumnTap::*c) {
      return _mm_setr_epi16(src[t[0].*c], src[t[1].*c], src[t[2].*c], src[t[3].*c], src[t[4].*c], src[t[5].*c],
                            src[t[6].*c], src[t[7].*c]);
    };
    const __m128i a0 = gather(&ColumnTap::c0), a1 = gather(&ColumnTap::c1);
    const __m128i a2 = gather(&ColumnTap::c2), a3 = gather(&ColumnTap::c3);
    const __m128i wa = _mm_setr_epi16(t[0].w.a, t[1].w.a, t[2].w.a, t[3].w.a, t[4].w.a, t[5].w.a, t[6].w.a, t[7].w.a);
    const __m128i wb = _mm_setr_epi16(t[0].w.b, t[1].w.b, t[2].w.b, t[3].w.b, t[4].w.b, t[5].w.b, t[6].w.b, t[7].w.b);
    const __m128i wc = _mm_setr_epi16(t[0].w.c, t[1].w.c, t[2].w.c, t[3].w.c, t[4].w.c, t[5].w.c, t[6].w.c, t[7].w.c);
    const __m128i d0 = _mm_sub_epi16(a1, a0), d1 = _mm_sub_epi16(a2, a1), d2 = _mm_sub_epi16(a3, a2);
    const __m128i one = _mm_set1_epi16(1), half = _mm_set1_epi16(16384);
    // The weights vary per lane here, so they are interleaved like the differences instead of
    // being broadcast as in Weights128.
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d0, d1), _mm_unpacklo_epi16(wa, wb)),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(d2, one), _mm_unpacklo_epi16(wc, half)));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d0, d1), _mm_unpackhi_epi16(wa, wb)),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(d2, one), _mm_unpackhi_epi16(wc, half)));
    const __m128i v = _mm_adds_epi16(a1, _mm_packs_epi32(Round15(lo), Round15(hi)));
    // Only the low 8 bytes are stored, so packing v with itself merely fills the unused half.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
  }
  // The last n % 8 outputs go through the scalar sample function.
  for (; i < n; ++i) {
    const ColumnTap& t = taps[i];
    out[i] = CubicSample(src[t.c0], src[t.c1], src[t.c2], src[t.c3], t.w);
  }
}

// Byte c of source row r becomes byte r of destination row c, so dst needs room for columns rows
// of rows bytes each. Tiles are written as they are read, so dst must not overlap src.
void TransposeBytesSse2(uint8_t* dst, const uint8_t* src, int columns, int rows, int dstPitch,
                        int srcPitch) {
  __m128i in[16], out[16];
  for (int r = 0; r < rows; r += 16) {
    const int br = std::min(16, rows - r);
    for (int c = 0; c < columns; c += 16) {
      const int bc = std::min(16, columns - c);
      if (br == 16 && bc == 16) {
        for (int k = 0; k < 16; ++k) in[k] = Load(src + size_t(r + k) * srcPitch + c);
        Transpose16(in, out);
        for (int k = 0; k < 16; ++k) Store(dst + size_t(c + k) * dstPitch + r, out[k]);
        continue;
      }
      // An edge tile is read as br rows of bc bytes and written as bc rows of br bytes, both
      // through this block, to stay inside the two images.
      alignas(16) uint8_t tile[16][16] = {};
      for (int k = 0; k < br; ++k) std::memcpy(tile[k], src + size_t(r + k) * srcPitch + c, size_t(bc));
      for (int k = 0; k < 16; ++k) in[k] = Load(tile[k]);
      Transpose16(in, out);
      for (int k = 0; k < bc; ++k) {
        // The block can be overwritten at this point, because the transposed tile is already held
        // in out.
        Store(tile[k], out[k]);
        std::memcpy(dst + size_t(c + k) * dstPitch + r, tile[k], size_t(br));
      }
    }
  }
}

namespace {
// The even bytes of 32 bytes at p (as 16 bytes), and the odd bytes.
inline __m128i Evens(const uint8_t* p) {
  // The pack saturates signed words, so the odd byte must be cleared first: the pair 0x10, 0x01
  // reads as 0x0110 and would otherwise pack to 255 instead of 0x10.
  const __m128i mask = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(Load(p), mask), _mm_and_si128(Load(p + 16), mask));
}
// The logical shift leaves each odd byte as a word of 0..255, which the pack keeps exactly.
inline __m128i Odds(const uint8_t* p) {
  return _mm_packus_epi16(_mm_srli_epi16(Load(p), 8), _mm_srli_epi16(Load(p + 16), 8));
}
}  // namespace

// Keeps every even sample of whole 32-sample groups and returns the number of bytes written. For n
// = 70 it writes 32 outputs from 64 samples and leaves the last 6 samples to the caller.
int DecimateLine2To1PickSse2(const uint8_t* src, uint8_t* dst, int n) {
  const int groups = n / 32;
  for (int g = 0; g < groups; ++g) Store(dst + 16 * g, Evens(src + 32 * g));
  // A negative n can make groups negative, hence the test before multiplying.
  return groups > 0 ? 16 * groups : 0;
}

// Output k is the mean of samples 2k - 1 and 2k, with halves rounded up. For samples 10, 20, 31
// the first output is 10 and the second (20 + 31 + 1) / 2 = 26. The return value counts outputs as
// in the pick form.
int DecimateLine2To1Sse2(const uint8_t* src, uint8_t* dst, int n) {
  const int groups = n / 32;
  for (int g = 0; g < groups; ++g) {
    // Samples 32g - 1 .. 32g + 30: the evens are s[2k - 1], the odds s[2k].
    alignas(16) uint8_t first[32];
    const uint8_t* p = src + 32 * g - 1;
    if (g == 0) {
      // Output 0 would need the sample before the line, so the first sample is doubled in its
      // place and the group is read from this copy, never from src - 1.
      first[0] = src[0];
      std::memcpy(first + 1, src, 31);
      p = first;
    }
    Store(dst + 16 * g, _mm_avg_epu8(Evens(p), Odds(p)));
  }
  return groups > 0 ? 16 * groups : 0;
}

#endif  // __SSE2__
