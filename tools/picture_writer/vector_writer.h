// Block modes, motion vectors and flat colours of inter pictures, written as
// the five partitions (ids 16 to 20) the decoder reads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/picture_writer/picture_writer.h"

namespace qvw {

// What the writer wants for one block it visits (blocks covered by an
// earlier block's mode are not visited).
struct VectorChoice {
  int mode = 1;            // 0 single block, 1 covers 2x2, 2 covers 4x4, 3 covers 8x8
  int twoVectors = 0;
  int flatOrPrevious = 0;  // block-fill: flat block; otherwise: predict from the previous picture
  int vector1X = 4096, vector1Y = 4096, vector2X = 4096, vector2Y = 4096;  // biased half-pels, 0..8191
  int flatY = 128, flatU = 128, flatV = 128;  // flat blocks (block-fill mode)
  bool zeroBin = false;    // code the vector from a zero prediction
};

// The record the decoder leaves per block (the motionField's fields).
struct VectorResult {
  int vector1X = 4096, vector1Y = 4096, vector2X = 4096, vector2Y = 4096;
  int twoVectors = 0, flatOrPrevious = 0;
};

void EncodeSignedValue(BinEncoder& magnitude, BinEncoder& sign, int value, int prediction, int base);
// One vector (x, y) from its predictions: the zero bin, then both components
// with the bases the predictions' signs choose; fromZero codes it from the
// zero vector instead (base 1).
void EncodeVectorPair(BinEncoder& sign, BinEncoder& zero, BinEncoder& first, BinEncoder& second, int x, int y,
                      int px, int py, bool fromZero);

// Encodes the vector data of a picture of width x height. choose(i, j) is
// asked for every visited block in the decoder's order (column by column).
// Appends the five partitions to picture; fills result with the field the
// decoder builds (width/8 x height/8 records, row by row). Every field of
// result starts from previous (the field of the picture before), or from
// zero vectors when previous is empty.
void EncodeBlockVectors(CodedPictureWriter& picture, int width, int height, bool blockFill,
                        const std::function<VectorChoice(int i, int j)>& choose,
                        const std::vector<VectorResult>& previous, std::vector<VectorResult>* result);

}  // namespace qvw
