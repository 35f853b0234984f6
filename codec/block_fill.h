// Block-fill picture mode: a second way of coding the residual of a picture.
// Each plane is cut into squares by a quadtree; every coded square carries
// one 8x8 block of transform coefficients whose inverse transform is
// stretched over the square and added to the prediction. The coefficients of
// all squares are sent position by position with an enumerative code built
// on recursive binary splitting, read least significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/partitions.h"
#include "codec/kernel_slots.h"

struct CodecContext;
struct CodecPool;

// The residual of a picture: block-fill mode when the context has it on,
// else the macroblock texture. Returns the bytes used, or -1 when the data is
// damaged (a reader ran past end, or counts no encoder can produce).
int DecodeTexture(CodecContext* context, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                  const uint8_t* data, const uint8_t* end);
int DecodeBlockFillPicture(CodecContext* context, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                           const uint8_t* data, const uint8_t* end);
int DecodeBlockFillPlane(CodecContext* context, uint8_t* plane, const uint8_t* data, const uint8_t* end,
                         int planeWidth, int planeHeight, int isLuma, TextureBlock* records);

// Fill codes of the cells of a plane: 0 inside a square whose top-left cell
// is elsewhere; L (3..10) top-left of a coded square of side 2^L; L + 128 of
// an uncoded one.
constexpr int kFillMinLevel = 3;
constexpr int kFillMaxLevel = 10;
constexpr int kFillUncoded = 128;

// The bit reader and scratch of one plane's decoding. Reads past the limit
// give 0 bits and mark the decoder damaged.
class FillBitReader {
 public:
  FillBitReader(const uint8_t* data, size_t bytes) : data_(data), limit_(bytes * 8) {}
  int Bit() {
    if (pos_ >= limit_) {
      damaged_ = true;
      return 0;
    }
    const int b = (data_[pos_ >> 3] >> (pos_ & 7)) & 1;
    ++pos_;
    return b;
  }
  // A value in 0..a (0 for a <= 0).
  int64_t SplitValue(int64_t a);
  size_t BitsRead() const { return pos_; }
  bool Damaged() const { return damaged_; }
  void MarkDamaged() { damaged_ = true; }

 private:
  const uint8_t* data_;
  size_t limit_;
  size_t pos_ = 0;
  bool damaged_ = false;
};

// Scratch taken and given back in stack order; a request beyond its capacity
// fails (and the caller marks the data damaged).
class FillScratch {
 public:
  FillScratch(uint8_t* base, size_t capacity) : base_(base), capacity_(capacity) {}
  void* Take(size_t bytes);
  size_t Mark() const { return used_; }
  void Release(size_t mark) { used_ = mark; }

 private:
  uint8_t* base_;
  size_t capacity_;
  size_t used_ = 0;
};

// n bits with k ones into out (one byte per bit). False when damaged.
bool DecodeBitArray(uint8_t* out, int64_t n, int64_t k, FillBitReader& bits, FillScratch& scratch, int depth = 0);
// n values, each 0..maximum, summing to total. False when damaged.
bool DecodeValueArray(int32_t* out, int64_t n, int64_t maximum, int64_t total, FillBitReader& bits,
                      FillScratch& scratch, int depth = 0);
// The values of one zigzag position for k coded squares.
bool DecodeFillCoefficients(int16_t* out, int64_t k, FillBitReader& bits, FillScratch& scratch);
// Fills codes (cellsAcross x cellsDown bytes). False when damaged.
bool ParseFillPartition(uint8_t* codes, FillBitReader& bits, int planeWidth, int planeHeight, FillScratch& scratch);
// The squares of side 2^level that the partition's quadtree walk meets, in
// its order: from a root square at the plane's origin into the quadrants
// top-left, top-right, bottom-left, bottom-right, entering a quadrant only
// when its top-left lies on a whole cell, and stopping at a square whose
// top-left cell holds its own level's code (uncoded or not). Stores the top-
// left cell index of the first `capacity` in found; returns their number.
int64_t CollectOpenFillSquares(const uint8_t* codes, int cellsAcross, int cellsDown, int level, int32_t* found,
                               int64_t capacity);
// Inverse transform (InverseTransformTable slot 2) of the raster-order
// coefficients whose zigzag rank is at most n (the others taken as 0) into
// an 8x8 block of 16-bit values, rows `pitch` values apart.
void InverseDctLimited(const int16_t* coefficients, int n, int16_t* out, int pitch);
// Adds the stretched inverse transform of one coded square to the w x h area
// at dst (rows `pitch` apart): the value of raster position i is
// coefficients[i * stride], taken for the zigzag positions 0..n and 0 past
// them. A plane's squares sit in 64 arrays of `stride` entries each (one
// array per raster position, one entry per square), so a square's values
// are found from arrays + square; a square's 64 values in a row have stride
// 1. The transform's value (r, c) covers rows r h/8 .. (r + 1) h/8 - 1 and
// columns c w/8 .. (c + 1) w/8 - 1; a square clipped to a plane edge that is
// no multiple of 8 leaves the plane's last few samples as they are.
void ReconstructFillSquare(uint8_t* dst, const int16_t* coefficients, size_t stride, int n, int w, int h,
                           int pitch);
// The plain form of ExtraKernelTable slot 12 (kernel_slots.h): a square's
// transform output spread over its w x h area and added.
void SpreadFillSquare(uint8_t* dst, const int16_t* out, int w, int h, int pitch);
// Reconstructs a plane from its fill codes: every coded square, in the order
// cells are visited (row by row), adds its coefficients (arrays: 64 arrays,
// one per raster position, of one entry per cell of the plane, squares
// numbered in that order) with n; every cell's record gets coded 1 in a
// coded square, 0 in an uncoded one.
void ReconstructFillPlane(uint8_t* plane, const uint8_t* codes, const int16_t* arrays, int n, int planeWidth,
                          int planeHeight, TextureBlock* records);

// AuxKernelTable entry 0: a binary mask (one byte 0/1 per sample, width x
// height) coded as a quadtree of 1-bit flags, least significant bit first,
// in the partition at `partition` (stored or arithmetic-coded, opened like the
// texture partitions). A square of side 2 or more sends a split flag: 0 and
// one bit for the whole square, or 1 and its four quadrants (those whose
// top-left lies inside the mask), a square of side 2 as one bit per sample.
// Returns the bytes the partition occupies, or 0 when it is damaged or its
// bits run out. The decoding path does not call it.
int DecodeMaskPartition(CodecPool* pool, const uint8_t* partition, const uint8_t* end, int id, uint8_t* modelStore,
                        int mode, uint8_t* mask, int width, int height);
bool DecodeMaskQuadtree(PartitionReader* reader, uint8_t* mask, int width, int height);
// The same masks packed one bit per sample (sample i at bit i % 8 of byte
// i / 8; (width x height + 7) / 8 bytes).
int DecodeMaskPartitionBits(CodecPool* pool, const uint8_t* partition, const uint8_t* end, int id,
                            uint8_t* modelStore, int mode, uint8_t* mask, int width, int height);
bool DecodeMaskQuadtreeBits(PartitionReader* reader, uint8_t* mask, int width, int height);
using MaskPartitionDecoderFn = int (*)(CodecPool* pool, const uint8_t* partition, const uint8_t* end, int id,
                                       uint8_t* modelStore, int mode, uint8_t* mask, int width, int height);
template <>
struct AuxEntryType<kSlotAuxMaskPartitionDecoder> {
  using type = MaskPartitionDecoderFn;
};
