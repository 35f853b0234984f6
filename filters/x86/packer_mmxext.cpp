// MMXEXT macroblock packer: the MMX interleaving with non-temporal stores
// (the packed picture is not read back), whole macroblocks two rows of 16
// pixels a step.
#include <xmmintrin.h>

#include "filters/packer.h"
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/lanes.h"

namespace filters {

using namespace lanes;

namespace {
// Non-temporal stores are weakly ordered, so a public form built on this must end with _mm_sfence
// before the pixels are announced to another thread.
inline void Stream8(uint8_t* p, __m64 v) { _mm_stream_pi(reinterpret_cast<__m64*>(p), v); }

inline void StreamRow8(uint8_t* out, __m64 luma, __m64 uv) {
  Stream8(out, _mm_unpacklo_pi8(luma, uv));
  Stream8(out + 8, _mm_unpackhi_pi8(luma, uv));
}

// The row writers without their closing fence: the macroblock packer fences
// once after all its rows.
void RowPair(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB, const uint8_t* u,
             const uint8_t* v) {
  const __m64 uv = _mm_unpacklo_pi8(Load4(u), Load4(v));
  StreamRow8(first, Load8(lumaA), uv);
  StreamRow8(second, Load8(lumaB), uv);
}

// Writes 32 bytes at out and 32 at out + pitch. Both rows use the same eight U and eight V bytes,
// the first four of each for the left block and the last four for the right.
void RowPairWide(uint8_t* out, const uint8_t* lumaLeft, const uint8_t* lumaRight, const uint8_t* u, const uint8_t* v,
                 int pitch) {
  const __m64 uvLeft = _mm_unpacklo_pi8(Load4(u), Load4(v)), uvRight = _mm_unpacklo_pi8(Load4(u + 4), Load4(v + 4));
  for (int k = 0; k < 2; ++k) {
    uint8_t* row = out + ptrdiff_t(k) * pitch;
    // Luma blocks have ten bytes to a row, so the second row starts 10 bytes on whatever the
    // output pitch is.
    StreamRow8(row, Load8(lumaLeft + 10 * k), uvLeft);
    StreamRow8(row + 16, Load8(lumaRight + 10 * k), uvRight);
  }
}

// Each step writes two picture rows from one chroma row. For i = 5 the lower blocks are read from
// offset 10 * 3 + 1 = 31 (row 3, column 1), chroma from 61 (row 6, column 1), and output goes to
// rows 10 and 11.
void WholeMmxExt(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight, const uint8_t* lowerLeft,
                 const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v, int pitch) {
  for (int i = 0; i < 8; ++i) {
    const uint8_t* left = i < 4 ? upperLeft : lowerLeft;
    const uint8_t* right = i < 4 ? upperRight : lowerRight;
    const int luma = 10 * (2 * (i % 4) + 1) + 1, chroma = 10 * (i + 1) + 1;
    RowPairWide(dst + ptrdiff_t(2 * i) * pitch, left + luma, right + luma, u + chroma, v + chroma, pitch);
  }
}

// The callback for the clipped path, built on the unfenced RowPair; the fence and the MMX release
// are left to MMXEXT_PackMacroblockYUY2.
void ClippedWholeMmxExt(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight, const uint8_t* lowerLeft,
                        const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v, int pitch) {
  PackWholeByRowPairs(dst, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch, &RowPair);
}
}  // namespace

void MMXEXT_PackRowPairYUY2(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                            const uint8_t* u, const uint8_t* v) {
  RowPair(first, second, lumaA, lumaB, u, v);
  // The fence must follow the last streamed store; _mm_empty then releases the MMX state, which
  // RowPair leaves in use.
  _mm_sfence();
  _mm_empty();
}

void MMXEXT_PackRowPairWideYUY2(uint8_t* out, const uint8_t* lumaLeft, const uint8_t* lumaRight, const uint8_t* u,
                                const uint8_t* v, int pitch) {
  RowPairWide(out, lumaLeft, lumaRight, u, v, pitch);
  _mm_sfence();
  _mm_empty();
}

void MMXEXT_PackMacroblockYUY2(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                               const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                               const uint8_t* v, int offset, int pitch, int startRow, int endRow) {
  if (whole != 0)
    WholeMmxExt(dst + offset, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch);
  else
    PackMacroblockClippedYUY2(dst, upperLeft, upperRight, lowerLeft, lowerRight, u, v, offset, pitch, startRow,
                              endRow, &ClippedWholeMmxExt);
  // Both branches leave their stores unfenced and the MMX state in use, so these two calls must
  // stay outside the if.
  _mm_sfence();
  _mm_empty();
}

}  // namespace filters
