// The macroblock texture of a picture as the format lays it out, for the
// writers: the order in which blocks are coded, the flag partitions
// (quantiser nibbles, field bits, pattern bytes, intra bins) and the DC
// prediction from the neighbours.
// Written from the format's rules and not from the decoder's loops, so that
// a decoder that reads them otherwise fails the round trips. Test and demo
// tooling only.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/picture_writer/picture_writer.h"
#include "tools/reference/model.h"

namespace qvw {

// Luma blocks are coded macroblock by macroblock, row by row, and inside a
// macroblock top-left, bottom-left, top-right, bottom-right; chroma blocks
// row by row. fn(bx, by) for each block of a plane of bw x bh blocks.
template <class Fn>
void ForEachCodedBlock(int plane, int bw, int bh, Fn&& fn) {
  if (plane != 0) {
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) fn(bx, by);
    return;
  }
  static constexpr int kInMacroblock[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // (column, row)
  for (int my = 0; my < bh / 2; ++my)
    for (int mx = 0; mx < bw / 2; ++mx)
      for (const auto& at : kInMacroblock) fn(2 * mx + at[0], 2 * my + at[1]);
}

// A partition of bit fields, each value's bits least significant first,
// bytes filled from their lowest bit: the quantiser nibbles (two to a byte,
// low nibble first) and the field bits travel so.
class BitPartition {
 public:
  void Put(unsigned value, int bits);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits taken
};

// The blocks of a macroblock in the order its flags are coded.
enum MacroblockBlock { kL00, kL01, kL10, kL11, kU, kV, kU2, kV2, kMacroblockBlocks };

// The flag partitions of a picture's macroblocks, visited row by row.
class MacroblockFlagWriter {
 public:
  explicit MacroblockFlagWriter(bool fourTwoTwo) : fourTwoTwo_(fourTwoTwo) {}
  // Intra picture: quantiser index, flat luma (only L00 carries
  // coefficients) and whether the left and right luma halves are frame
  // blocks (false: their rows are the two fields).
  void Intra(int quantIndex, bool flat, bool leftFrame, bool rightFrame);
  // Inter picture: which blocks carry coefficients and which of those are
  // intra blocks; U2 and V2 count in 4:2:2 only. The quantiser index is
  // coded only when a block is coded, the frame bits only when a luma block
  // is.
  void Inter(const bool coded[kMacroblockBlocks], const bool intra[kMacroblockBlocks], int quantIndex, bool leftFrame,
             bool rightFrame);
  const std::vector<uint8_t>& QuantIndexes() const { return quant_.Bytes(); }  // partition 4
  const std::vector<uint8_t>& FieldBits() const { return field_.Bytes(); }     // partition 58
  const std::vector<uint8_t>& Patterns() const { return patterns_; }           // partition 2
  // The intra bins (partition 3); false when the bin stream has no code.
  bool FinishIntraBins(std::vector<uint8_t>* out) { return intraBins_.Finish(out); }

 private:
  bool fourTwoTwo_;
  BitPartition quant_, field_;
  std::vector<uint8_t> patterns_;
  BinEncoder intraBins_;
};

// A block's DC level, coded from zero or from the prediction, whichever is
// nearer; context 1 for intra blocks, 0 for inter blocks.
void EncodeDcValue(BinEncoder& encoder, int value, int prediction, int context);
// The AC levels at scan positions 1..count-1 (levels by scan index): for
// each coefficient an end-of-block decision, the run of zero positions
// before it, its magnitude and its sign, then the end of the block. mask
// holds the position modes (0 not coded, 1 magnitude always 1, -1 general).
void EncodeAcCoefficients(BinEncoder& encoder, int contextBase, int count, const int16_t* levels, const int16_t* mask);

// The prediction of a block's DC value from the values already coded in its
// plane (records of bw per row; the block at (bx, by)). Intra pictures take
// the neighbours to the left and above; inter pictures the nearest coded
// block of the same class along the row and along the column, weighted
// toward the nearer one when they are more than two blocks apart.
int PredictedDc(const ref::TextureRecord* records, int bx, int by, int bw, bool interPicture);

}  // namespace qvw
