// Block-fill writer: the exact inverses of the block-fill readers (split
// values, bit arrays, value arrays, coefficient positions, the quadtree
// partition) and a plane encoder that chooses a partition, quantises the
// stretched transform coefficients and predicts the decoder's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/reference/model.h"

namespace qvw {

// Bits least significant first within each byte.
class FillBitWriter {
 public:
  void Bit(int b);
  // v in 0..a, as the reader's split value reads it.
  void SplitValue(int64_t v, int64_t a);
  size_t Bits() const { return bits_; }
  // The bytes written, padded with zero bits to whole 16-bit words.
  std::vector<uint8_t> Words() const;

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// bits: n entries 0/1 with k ones.
void EncodeBitArray(FillBitWriter& w, const uint8_t* bits, int64_t n, int64_t k);
// values: n entries 0..maximum summing to total.
void EncodeValueArray(FillBitWriter& w, const int32_t* values, int64_t n, int64_t maximum, int64_t total);
// One zigzag position: values are multiples of step (step 0..511).
void WriteFillCoefficients(FillBitWriter& w, const int16_t* values, int64_t k, int step);
// codes as the decoder's fill codes (cells row by row); minLevel..maxLevel
// must cover every leaf.
void WriteFillPartition(FillBitWriter& w, const uint8_t* codes, int planeWidth, int planeHeight, int minLevel,
                        int maxLevel);

struct FillPlaneOptions {
  int minLevel = 3;
  int maxLevel = 5;
  int n = 5;              // highest zigzag position sent
  int step = 8;           // quantiser step of every position (1..511)
  int splitThreshold = 24;  // a square whose residual spans more is split
  int skipThreshold = 2;    // a square whose residual stays within this is left uncoded
  bool allowEmpty = true;   // a plane with nothing to code may be sent as its 2-byte empty form
};

// Encodes the residual source - prediction of one plane (both planeWidth x
// planeHeight, row by row). Appends the plane bytes to out and writes the
// decoder's reconstruction (prediction plus the coded residual) to recon.
// A plane with nothing to code is sent as its 2-byte empty form when the
// options allow it. records (one per 8x8 cell, row by row), when given, get
// the coded flags the decoder leaves in them.
void EncodeBlockFillPlane(std::vector<uint8_t>& out, const uint8_t* source, const uint8_t* prediction,
                          uint8_t* recon, int planeWidth, int planeHeight, const FillPlaneOptions& options,
                          ref::TextureRecord* records = nullptr);

// A binary mask (0/1 per sample) as the quadtree the mask decoder reads,
// appended to out as a raw partition. False when it does not fit one.
bool AppendMaskPartition(std::vector<uint8_t>& out, const uint8_t* mask, int width, int height);

// The plane of a picture that keeps its prediction: 2 bytes.
void AppendEmptyFillPlane(std::vector<uint8_t>& out);

}  // namespace qvw
