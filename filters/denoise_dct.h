// DCT-domain denoiser of one 8-bit plane: overlapping 8x8 blocks on a
// 6-pixel grid, each weighted by DenoiseWindow; a block's 63 AC coefficients
// are each multiplied by a gain V / (V + T) read from DenoiseGainTable at the
// block's logarithmic energy index t plus the coefficient's offset, V growing
// with the block's windowed variance and T the coefficient's noise level; the
// inverse-transformed blocks are summed with the window weights and divided
// by the overlap (9 inside the plane). The transforms are the codec's
// (InverseTransformTable slots 3 and 2).
//
// The accumulator and the gain table come from a codec pool and are
// process-wide: BuildPerceptualTables before, FreeDenoiseBuffers after.
// Not re-entrant. Planes of at least 13 x 13 with an even width.
#pragma once

#include <cstdint>

#include "codec/codec_context.h"
#include "filters/filter_common.h"

namespace filters {

// Outer product of [1 2 3 3 3 3 2 1] with itself (row-major); sum 324.
extern const int16_t DenoiseWindow[64];
// The squared noise levels T of the two tables, coefficient order of the
// codec's forward DCT (row-major, DC first).
extern const int32_t (&CoefficientNoiseTable)[2][64];

// Frees earlier buffers, then takes an accumulator of rows x width 16-bit
// values and the 1600-entry gain table from the owner's pool and fills the
// gain table and both offset arrays. False (no buffers) when the pool cannot
// give them or the size is not positive.
bool BuildPerceptualTables(CodecContext* owner, int rows, int width);
// Returns both blocks to the pool they came from and forgets them.
void FreeDenoiseBuffers(CodecContext* owner);
// Forgets the buffers without freeing them (tests whose pool is gone).
void ResetDenoiseState();
// The gain table while built (entry i = floor(16384 e / (e + 1000) + 0.5),
// e = 10^((i - 200) 0.006)), else null; the offset array a flag selects.
const int16_t* DenoiseGainTable();
const int16_t* DenoiseOffsets(int flag);

// Denoises src into dst (same size, pitch = width). strength >= 0 (larger is
// stronger, x = 455 / (strength + 1)); flag non-zero selects the offsets of
// the second noise table. Returns false and leaves dst as it was when the
// plane is outside the filter's range (fewer than 13 rows or columns, an odd
// width, larger than the buffers), the strength is negative or the buffers
// are not built.
bool DenoisePlaneDct(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag);

// The per-block steps. An interior block at src (its top-left pixel, rows
// `width` apart) adds its window-weighted result at acc. Edge blocks are
// placed by their grid origin (column, row) and load with clamped
// coordinates; kind 0 top, 1 bottom, 2 left, 3 right, 4 corner.
enum DenoiseEdgeKind : int { kEdgeTop = 0, kEdgeBottom = 1, kEdgeLeft = 2, kEdgeRight = 3, kEdgeCorner = 4 };
void DenoiseInteriorBlock(const uint8_t* src, int16_t* acc, const int16_t* offsets, int width, float x);
void DenoiseEdgeBlock(const uint8_t* src, int16_t* acc, const int16_t* offsets, int width, int rows, float x,
                      int column, int row, int kind);
// out[j] = clamp((scale (bias + 2 acc[j])) >> 16, 0, 255) for j = 0..width-2.
void NormaliseDenoiseRow(const int16_t* acc, uint8_t* out, int width, int scale, int bias);

// The steps a processor-specific form replaces: the coefficient step of one
// block (forward DCT, gains at index t, inverse DCT, in place on 64 values)
// and the row normaliser. The plain forms are the defaults.
struct DenoiseSteps {
  void (*coefficients)(int16_t* block, const int16_t* offsets, int t);
  void (*normaliseRow)(const int16_t* acc, uint8_t* out, int width, int scale, int bias);
};
void DenoiseCoefficients(int16_t* block, const int16_t* offsets, int t);
bool DenoisePlaneDctWith(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag,
                         const DenoiseSteps& steps);

}  // namespace filters
