// MMX macroblock packer: chroma bytes interleaved U, V, then luma interleaved
// with them, eight pixels a step.
#include "filters/packer.h"
#include "filters/x86/filter_forms_x86.h"
#include "filters/x86/lanes.h"

namespace filters {

using namespace lanes;

// One chroma row serves both luma rows: four U and four V bytes become U0 V0 U1 V1 ..., and each
// luma row is interleaved with that, giving A0 U0 A1 V0 A2 U1 A3 V1 ... in 16 bytes per row.
void MMX_PackRowPairYUY2(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                         const uint8_t* u, const uint8_t* v) {
  const __m64 uv = _mm_unpacklo_pi8(Load4(u), Load4(v));
  const __m64 a = Load8(lumaA), b = Load8(lumaB);
  Store8(first, _mm_unpacklo_pi8(a, uv));
  Store8(first + 8, _mm_unpackhi_pi8(a, uv));
  Store8(second, _mm_unpacklo_pi8(b, uv));
  Store8(second + 8, _mm_unpackhi_pi8(b, uv));
  // MMX registers share storage with the x87 stack, so later floating-point code could fail
  // without this.
  _mm_empty();
}

namespace {
void WholeMmx(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight, const uint8_t* lowerLeft,
              const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v, int pitch) {
  PackWholeByRowPairs(dst, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch, &MMX_PackRowPairYUY2);
}
}  // namespace

void MMX_PackMacroblockYUY2(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                            const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v,
                            int offset, int pitch, int startRow, int endRow) {
  // On the whole path the offset is added here and startRow and endRow are ignored; the clipped
  // path passes all three on with dst unmoved.
  if (whole != 0)
    WholeMmx(dst + offset, upperLeft, upperRight, lowerLeft, lowerRight, u, v, pitch);
  else
    PackMacroblockClippedYUY2(dst, upperLeft, upperRight, lowerLeft, lowerRight, u, v, offset, pitch, startRow,
                              endRow, &WholeMmx);
}

}  // namespace filters
