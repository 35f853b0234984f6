// Routines that sit beside the block-fill mode and that no decoding path
// calls: a dequantiser for sign-magnitude values in raster order, run-level
// coefficient readers, the refinement pyramid over a fill partition, and
// small bit and array helpers.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecContext;

// The texture dequantiser's rules (DequantizeBlock) for a block given in
// raster order as sign-magnitude values (bit 15 the sign, bits 0..14 the
// magnitude): the DC with the block's multiplier (chroma intra blocks plus
// the transform self-test word), every other position v x Q rounded by
// (|d| + 3) >> 3 with the sign of v. Writes all 64 positions.
void DequantiseRasterBlock(const CodecContext* context, const uint16_t* values, int16_t* out, int quantIndex,
                           int plane, int intra);

// The three streams a run-level block is read from: 4-bit sizes (two per
// byte, low nibble first; 15 ends a block), run bytes (the zero coefficients
// before each value) and raw bits (least significant first). For each value
// of size s (1..14) the raw stream holds s bits v: v itself when its top bit
// is set, else v - (2^s - 1), as in JPEG's magnitude categories. A size of
// 0 stands for no value (a run of zeros only).
struct RunLevelStreams {
  const uint8_t* sizes = nullptr;
  size_t sizeCount = 0;  // nibbles
  const uint8_t* runs = nullptr;
  size_t runCount = 0;
  const uint8_t* bits = nullptr;
  size_t bitCount = 0;
  size_t sizePos = 0, runPos = 0, bitPos = 0;
};
// Reads one block into out (raster order through ZigzagScan, 64 values,
// cleared first), two's complement. Returns the scan positions used (the last
// value's index + 1, 0 for an empty block), or -1 when a stream ends early or
// a run passes position 63.
int ReadRunLevelCoefficients(RunLevelStreams& streams, int16_t* out);
// The same block as sign-magnitude values (DequantiseRasterBlock's input).
int ReadRunLevelCoefficientsSignMagnitude(RunLevelStreams& streams, uint16_t* out);

// Level-by-level 2x refinement of a 16-bit plane (planeWidth x planeHeight,
// rows planeWidth apart) over a fill partition (codes as the block-fill
// decoder leaves them). On entry every square of the partition holds one
// value over its area. From the largest squares' level down to single
// samples, every block of side 2^L inside a square of side 2^L or more is
// split into its four quadrants, each becoming (9 own + 3 beside + 3 above
// or below + 1 diagonal + 8) >> 4 of the values next to it, the neighbours'
// values borrowed from the samples just outside the block (the block's own
// value outside the plane), all read before the level changes anything.
void RefineFillPyramid(int16_t* plane, int planeWidth, int planeHeight, const uint8_t* codes);
// One level of it; snapshot holds the plane as it stood before the level.
void RefineFillLevel(int16_t* plane, const int16_t* snapshot, int planeWidth, int planeHeight, const uint8_t* codes,
                     int level);
// The sample at (x, y) of snapshot, or own when (x, y) lies outside the plane.
int FillEdgeSample(const int16_t* snapshot, int planeWidth, int planeHeight, int x, int y, int own);

// Single bits of a byte array (bit i is bit i % 8 of byte i / 8).
void SetBitInBytes(uint8_t* bytes, size_t bit);
void ClearBitInBytes(uint8_t* bytes, size_t bit);
// Nonzero when the bit is set (the bit's mask within its byte).
int TestBitInBytes(const uint8_t* bytes, size_t bit);
// The bit as 0 or 1.
int ReadBitOfBytes(const uint8_t* bytes, size_t bit);
// A routine that does nothing, and one that returns its argument.
void FillNoOperation();
int FillPassThrough(int value);
// Copies each value of an a x a array into a 2x2 group of a 2a x 2a array.
void ExpandTo2x2(const int16_t* in, int a, int16_t* out);
