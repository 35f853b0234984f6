// Macroblock packer: one 16x16 macroblock, held as four luma bordered blocks
// (upper-left, upper-right, lower-left, lower-right) and two 4:2:0 chroma
// bordered blocks (U, V), written into a packed 4:2:2 picture in YUY2 byte
// order (Y0 U Y1 V per pixel pair). Chroma row k (1..8) serves macroblock
// rows 2k-2 and 2k-1; chroma columns 1..4 the left 8 pixels, 5..8 the right.
// The macroblock's first byte lies at destination + offset, its rows pitch
// bytes apart.
//
// Whole (whole != 0): all 16 rows of 32 bytes. Clipped: with r = end - start
// rows left and d = pitch - offset bytes left in the row, the upper half
// writes min(r >> 1, 4) row pairs and the lower half min((r - 8) >> 1, 4)
// (none when negative), each row pair min(d / 4, 4) four-byte groups on the
// left and the same for d - 16 on the right (none when negative); only whole
// row pairs are written. The processor-specific forms (filters/x86) share
// the clipped path and give the same bytes.
#pragma once

#include <cstdint>

namespace filters {

// The plain form of the packers.
void PackMacroblockYUY2(int whole, uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                        const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v,
                        int offset, int pitch, int startRow, int endRow);
// n four-byte groups of one output row from 2n luma samples and n of each chroma.
void PackGroupsYUY2(uint8_t* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v, int n);

// Two output rows of 8 pixels sharing 4 chroma samples: the plain row-pair
// writer, and the type every form's row-pair writer has.
using RowPairWriter = void (*)(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB,
                               const uint8_t* u, const uint8_t* v);
void PackRowPairYUY2(uint8_t* first, uint8_t* second, const uint8_t* lumaA, const uint8_t* lumaB, const uint8_t* u,
                     const uint8_t* v);
// All 16 rows at dst (the macroblock's first byte), row pair by row pair.
void PackWholeByRowPairs(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight, const uint8_t* lowerLeft,
                         const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v, int pitch,
                         RowPairWriter rowPair);

// Writes all 16 rows at dst (the macroblock's first byte).
using WholeMacroblockWriter = void (*)(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                                       const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                                       const uint8_t* v, int pitch);
void PackWholeMacroblockYUY2(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                             const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u, const uint8_t* v,
                             int pitch);
// The clipped path every form shares; a macroblock that turns out whole goes
// to `whole`.
void PackMacroblockClippedYUY2(uint8_t* dst, const uint8_t* upperLeft, const uint8_t* upperRight,
                               const uint8_t* lowerLeft, const uint8_t* lowerRight, const uint8_t* u,
                               const uint8_t* v, int offset, int pitch, int startRow, int endRow,
                               WholeMacroblockWriter whole);

}  // namespace filters
