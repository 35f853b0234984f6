// Tools that hide block structure in a picture.
//
// Ring smoothing smooths a square block ring by ring with the kernel
// [1 2 1; 2 4 2; 1 2 1] / 16: for 8-bit blocks from the outer ring inwards
// and back out again (values carry 24 fraction bits meanwhile); a quadtree
// walk applies it to the leaf blocks of a BlockLevelMap. Radial blending
// mixes a picture with a smooth version of itself by the squared distance of
// each pixel from its block's centre: corners most, centres not at all.
// Smooth maps are 16-bit, value * 256, pitch = their width.
//
// The level map and the two smooth maps are process-wide and sized from the
// picture; one thread at a time. Widths and heights are even, block masks
// one less than a power of two from 3 to 32767 (others leave everything
// unchanged).
#pragma once

#include <cstdint>

namespace filters {

// The n x n block (n = 4 or 8) at `block` in place, reading one pixel around
// it: rings of side n, n-2, ..., 2, the centre 2x2 again, then 4, ..., n.
void SmoothBlockRings(uint8_t* block, int pitch, int n);
// One ring of side a (top row left to right, right column down, bottom row
// right to left, left column up), each value from its neighbourhood as it is
// at that moment; corners twice. Sums are formed in 64 bits.
void SmoothRingInPlace(uint32_t* array, int a, int stride);
// Rings of side a, a-2, ... down to lowerBound (array at ring a's top-left),
// or a, a+2, ... up to upperBound (array at ring a's top-left, moving out).
void SmoothRingsInward(uint32_t* array, int a, int lowerBound, int stride);
void SmoothRingsOutward(uint32_t* array, int a, int upperBound, int stride);
// A ring of a 16-bit map from the unchanged map, written afterwards (corners
// once), and the inward series of them.
void SmoothRing16(uint16_t* map, int a, int stride);
void SmoothRingsInward16(uint16_t* map, int a, int lowerBound, int stride);
// One smoothed value of a 16-bit map appended to a list, and the next list
// value stored back into the map: the two halves of SmoothRing16.
void SmoothValue16(const uint16_t* at, int stride, uint16_t*& next);
void StoreSmoothedValue16(uint16_t* at, const uint16_t*& next);

// The quadtree levels of a picture: one byte per 2x2 cell, (width/2) x
// (height/2); the byte of cell (x/2, y/2) is the level n of the block
// covering it (a block of level n is 2^n pixels on a side).
void SetBlockLevelMap(const uint8_t* levels, int width, int height);

// Smooths the leaf blocks (levels 1..3 whose map entry equals their level)
// of the block at (x, y) of the given level that lie wholly inside the
// picture with a pixel to spare on every side, rings inwards to side 2.
void SmoothQuadtreeLeaves(int x, int y, int level, uint16_t* map, int width, int height);
// Blends the map values of every level-1 cell under the block at (x, y)
// that no leaf of levels 1..3 covers: each becomes RadialBlendValue of the
// picture pixel * 256 and the map value. map and picture point at the block.
void BlendMapQuadtree(int x, int y, int level, uint16_t* map, const uint8_t* picture, int width, int height,
                      int mask);
// (old h + new (K - h)) / K, h the squared distance of (x, y) from its block
// centre, K = 4 g^2, g = mask >> 1; new for a mask that is not one less than
// a power of two from 3 to 32767.
int RadialBlendValue(int x, int y, int newValue, int oldValue, int mask);
// Every pixel: ((r h + (K - h) pixel 256) / K) >> 8 with r the map value.
void BlendMapRadial(const uint16_t* map, uint8_t* picture, int width, int height, int mask);
// Smooths the interior of the half map in place (row by row, each value
// seeing its smoothed upper and left neighbours), then spreads each value
// into a 2x2 square of the full map (edges repeated, the rest extrapolated
// from the far-side neighbours with weights 25, -5, -5, 1, / 16).
void SmoothAndUpscaleMap(uint16_t* full, uint16_t* half, int halfWidth, int halfHeight);
// Half map from the 2x2 cell sums, smoothed and upscaled, blended into the
// picture.
void SmoothBlockCorners(uint8_t* picture, int width, int height, int mask);

// The level map and both smooth maps released.
void ResetRingSmoothingState();

}  // namespace filters
