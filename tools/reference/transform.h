// The 8x8 transforms of the format, plain: the integer inverse DCT (a row
// pass with per-row constants and rounders, then a column pass in tangent
// form), its weighted form, the integer forward DCT, and the store of a
// block clamped to bytes. Blocks are 64 signed 16-bit values, raster order.
#pragma once

#include <cstdint>

namespace qvw::ref {

void InverseDct(const int16_t in[64], int16_t out[64]);
// Each coefficient first scaled by its weight (x W / 32768).
void InverseDctWeighted(const int16_t in[64], int16_t out[64]);
// The inverse a texture block of quantiser index q goes through: the plain
// one at index 0, the weighted one above.
void InverseDctForIndex(int quantIndex, const int16_t in[64], int16_t out[64]);
// Eight times the scale of the inverse: a flat block of 128 gives a DC of
// 1024 and nothing else.
void ForwardDct(const int16_t in[64], int16_t out[64]);
// 8 rows of 8 bytes at dst, pitch apart, each value clamped to 0..255.
void StoreClamped(const int16_t values[64], uint8_t* dst, int pitch);

inline uint8_t Clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace qvw::ref
