// Composition of decoded slices into one output picture.
#pragma once

#include <cstdint>

// Copies one decoded slice (planes at the slice width as pitch) into the
// output picture (planes at the output width as pitch). A frame of `tileCount`
// slices is split into bands of ((outHeight / d + 15) & ~15) rows, d being the
// slice count, or half of it in 3D mode, where the second half of the slices
// is the right view. With `halve` (3D) each row is squeezed to half width and
// the right view goes to the right half of the same rows.
// Returns 1 when the slice was placed, 0 when the layout is invalid (d not 2,
// 4 or 8, index outside the slice count) or the band starts at or below the
// last output row (nothing is written then).
int ComposeTile(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* srcY,
                const uint8_t* srcU, const uint8_t* srcV, int outWidth, int outHeight,
                int sliceWidth, int sliceRows, int colorSpace, int tileIndex, int tileCount,
                int halve, int highDefinition, int threeD);

// dst[i] = (src[2i] + src[2i + 1]) >> 1 for n bytes; returns n.
int HalveLine(uint8_t* dst, const uint8_t* src, int n);

// First output row of a tile, or -1 when the layout is invalid.
int TileFirstRow(int outHeight, int tileIndex, int tileCount, int threeD);
