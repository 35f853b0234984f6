// The encoder's side of block-fill pictures: the exact inverses of the
// block-fill readers (split values, bit arrays, value arrays, coefficient
// positions, the quadtree partition) and a picture encoder that splits a byte
// budget over the three planes, chooses each plane's partition from the
// distortion of its squares, transforms, quantises and writes their
// coefficients, and leaves in the target planes exactly what the decoder
// will reconstruct. Nothing in decoding calls it.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecContext;
struct TextureBlock;

// Bits least significant first within each byte (as FillBitReader reads
// them) into a caller's buffer. Bits beyond its capacity are dropped and mark
// the writer overflowed.
class FillBitWriter {
 public:
  FillBitWriter(uint8_t* data, size_t capacityBytes) : data_(data), capacity_(capacityBytes * 8) {}
  void Bit(int b) {
    if (pos_ >= capacity_) {
      overflow_ = true;
      ++pos_;
      return;
    }
    const uint8_t mask = uint8_t(1u << (pos_ & 7));
    if (b)
      data_[pos_ >> 3] |= mask;
    else
      data_[pos_ >> 3] &= uint8_t(~mask);
    ++pos_;
  }
  // value (0..bits) as `bits` bits, least significant first.
  void Bits(uint32_t value, int bits) {
    for (int b = 0; b < bits; ++b) Bit(int((value >> b) & 1));
  }
  size_t BitsWritten() const { return pos_; }
  size_t CapacityBits() const { return capacity_; }
  bool Overflowed() const { return overflow_; }
  // Goes back to bit position `bits` (earlier bits stay).
  void Rewind(size_t bits) {
    pos_ = bits;
    overflow_ = pos_ > capacity_;
  }
  // Rewrites `count` bits at an earlier position.
  void Patch(size_t at, uint32_t value, int count);

 private:
  uint8_t* data_;
  size_t capacity_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

// value in 0..a as ReadSplitValue(a) reads it (nothing for a <= 0).
void WriteSplitValue(FillBitWriter& bits, int64_t value, int64_t a);
// in: n entries 0/1 with k ones, as DecodeBitArray reads them.
void EncodeBitArray(FillBitWriter& bits, const uint8_t* in, int64_t n, int64_t k);
// in: n entries 0..maximum summing to total, as DecodeValueArray reads them.
void EncodeValueArray(FillBitWriter& bits, const int32_t* in, int64_t n, int64_t maximum, int64_t total);
// One zigzag position of k coded squares: values at the inverse transform's
// scale. Picks the step (1..511, or 0 when every value quantises to 0) from
// the values' mean magnitude, starting at fineStep and coarsening while the
// estimated bits exceed bitBudget; writes it with the values and stores the
// values the decoder will read in quantised. Returns the step.
int WriteFillCoefficients(FillBitWriter& bits, const int32_t* values, int16_t* quantised, int64_t k, int fineStep,
                          int64_t bitBudget);
// Writes fill codes (cells row by row, as ParseFillPartition leaves them) for
// minLevel..maxLevel, which must cover every leaf.
void WriteFillPartition(FillBitWriter& bits, const uint8_t* codes, int planeWidth, int planeHeight, int minLevel,
                        int maxLevel);

// Sum of absolute differences of a w x h area of two planes (each with its
// pitch), scaled to 256 samples (x 256 / (w x h); a 16x16 area is taken as
// it is); the largest difference goes to *largest when given.
int FillBlockDistortion(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int w, int h,
                        int* largest = nullptr);
// The difference source - prediction of a w x h square (w, h multiples of 8)
// averaged down to 8x8: each value the mean of its (w/8) x (h/8) group,
// rounded half away from zero.
void AverageTo8x8(const uint8_t* source, const uint8_t* prediction, int pitch, int w, int h, int16_t* out);
// Forward transform (InverseTransformTable slot 3, eight times the inverse's
// scale) of an 8x8 difference block, or of a square's difference averaged
// down to 8x8.
void ForwardDctDifference(const uint8_t* source, const uint8_t* prediction, int pitch, int16_t* out);
void ForwardDctAveraged(const uint8_t* source, const uint8_t* prediction, int pitch, int w, int h, int16_t* out);

// What the partition decision weighs: squares from 2^minLevel to 2^maxLevel
// pixels; a square whose prediction is within skipDistortion (scaled SAD)
// and skipLargest (largest difference) stays uncoded; a square whose
// distortion after one stretched block is within splitDistortion is a leaf;
// others split.
struct FillPartitionChoice {
  int minLevel = 3;
  int maxLevel = 6;
  int skipDistortion = 64;
  int skipLargest = 4;
  int splitDistortion = 512;
};
// Fills codes (planeWidth/8 x planeHeight/8 cells) for the residual
// source - prediction (both planeWidth wide).
void ChooseFillPartition(uint8_t* codes, const uint8_t* source, const uint8_t* prediction, int planeWidth,
                         int planeHeight, const FillPartitionChoice& choice);

// Encodes one plane of a block-fill picture into out (at most capacity bytes;
// at least 2): plane holds the prediction and is left holding the decoder's
// reconstruction; the records of its cells get their coded flags. A raw
// partition: the 16-bit word 0x8000 plus the length of the bits in 16-bit
// words, then the bits. With nothing to code, or a budget that takes no
// partition, a chroma plane is sent in its 2-byte empty form (plane and
// records stay); a luma plane never is (in a picture's packets an empty
// first plane reads as a picture without texture) and becomes one uncoded
// square per largest square. Returns the bytes written, 0 when capacity is
// below what the plane needs at least.
size_t EncodeBlockFillPlane(CodecContext* context, const uint8_t* source, uint8_t* plane, int planeWidth,
                            int planeHeight, int isLuma, TextureBlock* records, uint8_t* out, size_t capacity);

// Encodes the residual of a picture in block-fill mode: the target planes
// hold the prediction (motion compensation's) and are left holding the
// decoder's reconstruction, post filter included. Luma gets 9/10 of the byte
// budget, U half of what luma leaves, V the rest. Sources are planes of the
// context's size. Returns the bytes written, 0 when capacity is too small.
size_t EncodeBlockFillPicture(CodecContext* context, const uint8_t* sourceY, const uint8_t* sourceU,
                              const uint8_t* sourceV, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                              uint8_t* out, size_t capacity);
