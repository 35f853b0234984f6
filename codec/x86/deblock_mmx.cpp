// MMX forms of the edge filters: one general routine across a horizontal or
// (through a transposed copy) a vertical edge, and two small byte movers.
// Every routine returns with the MMX state released.
#define QV_LANES_MMX 1
#include "codec/x86/lanes.h"
#include "codec/x86/deblock_lanes.h"
#include "codec/x86/codec_forms.h"

// qRow and pRow pick the clamp rows of the q and p sides; nothing happens
// when both and force are 0.
void DeblockEdgeMmx(uint8_t* p, int s, int strongOff, int qRow, int pRow, int force, int horizontal, int pitch,
                    int outerToo) {
  if (qRow == 0 && pRow == 0 && force == 0) return;
  qRow = ClampRow(qRow);
  pRow = ClampRow(pRow);
  if (horizontal == 1)
    FilterHorizontalEdge(p, pitch, s, strongOff, qRow, pRow, outerToo);
  else
    FilterVerticalEdgeByCopy(p, pitch, s, strongOff, qRow, pRow, outerToo);
  _mm_empty();
}

void DeblockVerticalEdgeMmx(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int outerToo) {
  DeblockEdgeMmx(dst, s, strongOff, 2, 2, 1, 0, pitch, outerToo);
}
void DeblockHorizontalEdgeMmx(uint8_t* dst, int pitch, int s, int strongOff, int /*ignored*/, int outerToo) {
  DeblockEdgeMmx(dst, s, strongOff, 2, 2, 1, 1, pitch, outerToo);
}

// dst row r (0..3), column c (0..7) = scratch byte 8c + r.
void StoreScratchColumnsMmx(const uint8_t* scratch, uint8_t* dst, int pitch) {
  __m64 rows[8];
  for (int c = 0; c < 8; ++c) std::memcpy(&rows[c], scratch + 8 * c, 8);
  // Bytes 0..3 of the eight scratch rows, transposed into four rows of eight.
  const __m64 a = _mm_unpacklo_pi8(rows[0], rows[1]), b = _mm_unpacklo_pi8(rows[2], rows[3]);
  const __m64 c = _mm_unpacklo_pi8(rows[4], rows[5]), d = _mm_unpacklo_pi8(rows[6], rows[7]);
  const __m64 ab0 = _mm_unpacklo_pi16(a, b), ab1 = _mm_unpackhi_pi16(a, b);
  const __m64 cd0 = _mm_unpacklo_pi16(c, d), cd1 = _mm_unpackhi_pi16(c, d);
  const __m64 out[4] = {_mm_unpacklo_pi32(ab0, cd0), _mm_unpackhi_pi32(ab0, cd0), _mm_unpacklo_pi32(ab1, cd1),
                        _mm_unpackhi_pi32(ab1, cd1)};
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * pitch, &out[r], 8);
  _mm_empty();
}

// An 8x8 byte transpose: with dstPitch 8 the source rows lie srcPitch apart
// (its low three bits dropped) and the destination is 64 packed bytes;
// otherwise the source is 64 packed bytes and the destination rows lie
// dstPitch apart.
void TransposeBlock8x8Mmx(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch) {
  const bool packedOut = dstPitch == 8;
  const int inStep = packedOut ? (srcPitch & ~7) : 8;
  const int outStep = packedOut ? 8 : dstPitch;
  __m64 r[8];
  for (int i = 0; i < 8; ++i) std::memcpy(&r[i], src + i * inStep, 8);
  __m64 t8[8], t16[8], t32[8];
  for (int i = 0; i < 8; i += 2) {
    t8[i] = _mm_unpacklo_pi8(r[i], r[i + 1]);
    t8[i + 1] = _mm_unpackhi_pi8(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    t16[i] = _mm_unpacklo_pi16(t8[i], t8[i + 2]);
    t16[i + 1] = _mm_unpackhi_pi16(t8[i], t8[i + 2]);
    t16[i + 2] = _mm_unpacklo_pi16(t8[i + 1], t8[i + 3]);
    t16[i + 3] = _mm_unpackhi_pi16(t8[i + 1], t8[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    t32[2 * i] = _mm_unpacklo_pi32(t16[i], t16[i + 4]);
    t32[2 * i + 1] = _mm_unpackhi_pi32(t16[i], t16[i + 4]);
  }
  for (int i = 0; i < 8; ++i) std::memcpy(dst + i * outStep, &t32[i], 8);
  _mm_empty();
}
