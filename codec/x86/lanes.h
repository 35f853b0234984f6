// Eight signed 16-bit lanes, in three instruction-set flavours, so that the
// filters with per-lane decisions (deblocking, deringing, edge smoothing,
// the block-fill post filter) are written once and compiled at each level:
//   LanesMmx     two 64-bit MMX registers, MMX instructions only
//   LanesMmxExt  the same with the MMXEXT minimum and maximum
//   LanesSse2    one 128-bit register
// Include this header only from the file of the matching level (the
// intrinsics of a level need that level's compiler flags). Everything here
// has internal linkage, so that two levels never share a compiled helper.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(QV_LANES_MMX) || defined(QV_LANES_MMXEXT)
#include <mmintrin.h>
#endif
#if defined(QV_LANES_MMXEXT)
#include <xmmintrin.h>
#endif
#if defined(QV_LANES_SSE2)
#include <emmintrin.h>
#endif

namespace {

#if defined(QV_LANES_MMX) || defined(QV_LANES_MMXEXT)
struct LanesM {
  __m64 lo, hi;
};
inline LanesM Make(__m64 lo, __m64 hi) { return LanesM{lo, hi}; }
#define QV_LANES_BINARY(Name, Intrinsic) \
  inline LanesM Name(LanesM a, LanesM b) { return {Intrinsic(a.lo, b.lo), Intrinsic(a.hi, b.hi)}; }
QV_LANES_BINARY(Add, _mm_add_pi16)
QV_LANES_BINARY(Sub, _mm_sub_pi16)
QV_LANES_BINARY(AddS, _mm_adds_pi16)
QV_LANES_BINARY(SubS, _mm_subs_pi16)
QV_LANES_BINARY(MulLo, _mm_mullo_pi16)
QV_LANES_BINARY(MulHi, _mm_mulhi_pi16)
QV_LANES_BINARY(And, _mm_and_si64)
QV_LANES_BINARY(Or, _mm_or_si64)
QV_LANES_BINARY(Xor, _mm_xor_si64)
QV_LANES_BINARY(AndNot, _mm_andnot_si64)  // ~a & b
QV_LANES_BINARY(CmpGt, _mm_cmpgt_pi16)
QV_LANES_BINARY(CmpEq, _mm_cmpeq_pi16)
#undef QV_LANES_BINARY
inline LanesM Splat(int v) { return {_mm_set1_pi16(int16_t(v)), _mm_set1_pi16(int16_t(v))}; }
inline LanesM Zero() { return {_mm_setzero_si64(), _mm_setzero_si64()}; }
template <int N>
inline LanesM Sra(LanesM a) {
  return {_mm_srai_pi16(a.lo, N), _mm_srai_pi16(a.hi, N)};
}
template <int N>
inline LanesM Sll(LanesM a) {
  return {_mm_slli_pi16(a.lo, N), _mm_slli_pi16(a.hi, N)};
}
inline LanesM Select(LanesM mask, LanesM a, LanesM b) { return Or(And(mask, a), AndNot(mask, b)); }
#if defined(QV_LANES_MMXEXT)
inline LanesM Min(LanesM a, LanesM b) { return {_mm_min_pi16(a.lo, b.lo), _mm_min_pi16(a.hi, b.hi)}; }
inline LanesM Max(LanesM a, LanesM b) { return {_mm_max_pi16(a.lo, b.lo), _mm_max_pi16(a.hi, b.hi)}; }
#else
inline LanesM Min(LanesM a, LanesM b) { return Select(CmpGt(a, b), b, a); }
inline LanesM Max(LanesM a, LanesM b) { return Select(CmpGt(a, b), a, b); }
#endif
// |a| as (a xor s) - s with s the sign of a.
inline LanesM Abs(LanesM a) {
  const LanesM s = Sra<15>(a);
  return Sub(Xor(a, s), s);
}
// Eight bytes, zero-extended to the eight lanes, and back with unsigned saturation.
inline LanesM LoadBytes(const uint8_t* p) {
  __m64 b;
  std::memcpy(&b, p, 8);
  const __m64 z = _mm_setzero_si64();
  return {_mm_unpacklo_pi8(b, z), _mm_unpackhi_pi8(b, z)};
}
inline void StoreBytes(uint8_t* p, LanesM a) {
  const __m64 b = _mm_packs_pu16(a.lo, a.hi);
  std::memcpy(p, &b, 8);
}
inline bool AnyLane(LanesM mask) {
  const __m64 m = _mm_or_si64(mask.lo, mask.hi);
  return _mm_cvtsi64_si32(_mm_or_si64(m, _mm_srli_si64(m, 32))) != 0;
}
using Lanes = LanesM;

// An 8x8 byte transpose: out[j] byte i = in[i] byte j.
inline void Transpose8x8Bytes(const __m64* in, __m64* out) {
  __m64 t8[8], t16[8];
  for (int i = 0; i < 8; i += 2) {
    t8[i] = _mm_unpacklo_pi8(in[i], in[i + 1]);
    t8[i + 1] = _mm_unpackhi_pi8(in[i], in[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    t16[i] = _mm_unpacklo_pi16(t8[i], t8[i + 2]);
    t16[i + 1] = _mm_unpackhi_pi16(t8[i], t8[i + 2]);
    t16[i + 2] = _mm_unpacklo_pi16(t8[i + 1], t8[i + 3]);
    t16[i + 3] = _mm_unpackhi_pi16(t8[i + 1], t8[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = _mm_unpacklo_pi32(t16[i], t16[i + 4]);
    out[2 * i + 1] = _mm_unpackhi_pi32(t16[i], t16[i + 4]);
  }
}
#endif

#if defined(QV_LANES_SSE2)
struct LanesX {
  __m128i v;
};
#define QV_LANES_BINARY(Name, Intrinsic) \
  inline LanesX Name(LanesX a, LanesX b) { return {Intrinsic(a.v, b.v)}; }
QV_LANES_BINARY(Add, _mm_add_epi16)
QV_LANES_BINARY(Sub, _mm_sub_epi16)
QV_LANES_BINARY(AddS, _mm_adds_epi16)
QV_LANES_BINARY(SubS, _mm_subs_epi16)
QV_LANES_BINARY(MulLo, _mm_mullo_epi16)
QV_LANES_BINARY(MulHi, _mm_mulhi_epi16)
QV_LANES_BINARY(And, _mm_and_si128)
QV_LANES_BINARY(Or, _mm_or_si128)
QV_LANES_BINARY(Xor, _mm_xor_si128)
QV_LANES_BINARY(AndNot, _mm_andnot_si128)
QV_LANES_BINARY(CmpGt, _mm_cmpgt_epi16)
QV_LANES_BINARY(CmpEq, _mm_cmpeq_epi16)
QV_LANES_BINARY(Min, _mm_min_epi16)
QV_LANES_BINARY(Max, _mm_max_epi16)
#undef QV_LANES_BINARY
inline LanesX Splat(int v) { return {_mm_set1_epi16(int16_t(v))}; }
inline LanesX Zero() { return {_mm_setzero_si128()}; }
template <int N>
inline LanesX Sra(LanesX a) {
  return {_mm_srai_epi16(a.v, N)};
}
template <int N>
inline LanesX Sll(LanesX a) {
  return {_mm_slli_epi16(a.v, N)};
}
inline LanesX Select(LanesX mask, LanesX a, LanesX b) { return Or(And(mask, a), AndNot(mask, b)); }
inline LanesX Abs(LanesX a) {
  const LanesX s = Sra<15>(a);
  return Sub(Xor(a, s), s);
}
inline LanesX LoadBytes(const uint8_t* p) {
  return {_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128())};
}
inline void StoreBytes(uint8_t* p, LanesX a) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a.v, a.v));
}
inline bool AnyLane(LanesX mask) { return _mm_movemask_epi8(mask.v) != 0; }
using Lanes = LanesX;

// An 8x8 byte transpose of rows held in the low halves: out[j] byte i =
// in[i] byte j (in and out may be the same array).
inline void Transpose8x8Bytes(const __m128i* in, __m128i* out) {
  const __m128i a0 = _mm_unpacklo_epi8(in[0], in[1]), a1 = _mm_unpacklo_epi8(in[2], in[3]);
  const __m128i a2 = _mm_unpacklo_epi8(in[4], in[5]), a3 = _mm_unpacklo_epi8(in[6], in[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  out[0] = c0;
  out[1] = _mm_srli_si128(c0, 8);
  out[2] = c1;
  out[3] = _mm_srli_si128(c1, 8);
  out[4] = c2;
  out[5] = _mm_srli_si128(c2, 8);
  out[6] = c3;
  out[7] = _mm_srli_si128(c3, 8);
}
inline __m128i LoadRow8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void StoreRow8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// Eight bytes of a transposed row as lanes, and lanes back to eight bytes.
inline LanesX Widen(__m128i bytes) { return {_mm_unpacklo_epi8(bytes, _mm_setzero_si128())}; }
inline __m128i Narrow(LanesX a) { return _mm_packus_epi16(a.v, a.v); }
#endif

// Clamps every lane to lo..hi (lanes).
inline Lanes Clamp(Lanes v, Lanes lo, Lanes hi) { return Min(Max(v, lo), hi); }

}  // namespace
