// Reconstruction of the macroblock texture, plain: dequantisation, the add
// of a residual, flat macroblocks spread over 16x16 and smoothed against
// their finished neighbours, and the deblocking and deringing that follow
// each block once its neighbours exist.
#pragma once

#include <cstdint>

#include "tools/reference/model.h"

namespace qvw::ref {

// The coefficients (raster order) of a block's levels (scan order, `count`
// of them): the DC is dcMultiplier x level 0 + dcOffset, wrapping to 16
// bits; an AC level v at raster position c becomes v x Q / 8 with its
// magnitude rounded half up, Q the set's quantiser entry.
void Dequantise(const int16_t* levels, int count, int set, int quantIndex, int dcMultiplier, int dcOffset,
                int16_t out[64]);

// clip(prediction + residual) over an 8x8 block.
void AddResidual(uint8_t* dst, const int16_t residual[64], int pitch);

// A flat macroblock: each value covers a 2x2 group of its 16x16 area, every
// pixel smoothed with the pixel above it (same field) and the one before it
// as they stand: clip((U + L + 30 v + 16) >> 5); the inter form adds the
// value to the prediction P first: clip((U + L + 30 (P + v) + 16) >> 5).
// frameCoded false: the two fields' lines are kept apart.
void PutFlatMacroblock(uint8_t* dst, const int16_t values[64], int pitch, bool frameCoded);
void PutFlatResidual(uint8_t* dst, const int16_t values[64], int pitch, bool frameCoded);

// One plane of the picture being made, for the deblocking.
struct TexturePlane {
  uint8_t* origin;
  int width;  // samples per row (the pitch)
  TextureRecord* records;
  int bw, bh;  // blocks per row and rows of blocks
  uint8_t* At(int bx, int by) const { return origin + (by * 8) * width + bx * 8; }
};

// Called after block (bx, by) is reconstructed: filters the blocks that
// have now got all their neighbours (one block row and column behind).
void DeblockAfterBlock(const TexturePlane& p, int bx, int by);
// The same in pictures with a region header: whole macroblock rows behind,
// sparing the first and last macroblock columns and the edges between the
// region and the rest.
void RegionDeblockAfterBlock(const SliceModel& m, const TexturePlane& p, int plane, int bx, int by);

}  // namespace qvw::ref
