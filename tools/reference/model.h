// The writer's model of one slice decoder: what a decoder holds between and
// during pictures, kept by plain code of the writer's own so that every
// prediction and reconstruction the writer makes is the one the format
// prescribes. Three picture buffers circulate as the current (reference),
// target and previous pictures; each plane is framed by margin rows that
// travel with it, because the format reads and writes rows beyond a plane
// (border extension, mirrored rows, filters at the last row) and addresses
// them linearly (the sample before a row's first one is the last one of the
// row above).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvw::ref {

class Plane {
 public:
  Plane(int width, int height, int marginRows, uint8_t fill);
  int width() const { return width_; }
  int height() const { return height_; }
  // Row y (negative, or height and beyond, within the margins).
  uint8_t* Row(int y) { return Origin() + ptrdiff_t(y) * width_; }
  const uint8_t* Row(int y) const { return Origin() + ptrdiff_t(y) * width_; }
  uint8_t* Origin() { return bytes_.data() + origin_; }
  const uint8_t* Origin() const { return bytes_.data() + origin_; }

 private:
  int width_, height_;
  std::vector<uint8_t> bytes_;
  size_t origin_;  // offset of row 0
};

// One picture buffer: Y, U and V with their margins.
struct PictureBuffer {
  PictureBuffer(int width, int height, int chromaFormat, uint8_t lumaFill, uint8_t chromaFill);
  Plane y, u, v;
  Plane& plane(int k) { return k == 0 ? y : k == 1 ? u : v; }
  const Plane& plane(int k) const { return k == 0 ? y : k == 1 ? u : v; }
};

// Per 8x8 block of each plane: what the texture (or the block-fill planes)
// said of it. Read back by the DC prediction, the deblocking and the
// block-fill post filter.
struct TextureRecord {
  uint8_t coded = 0;
  uint8_t plane = 0;
  uint8_t quantIndex = 0;
  uint8_t intra = 0;
  uint8_t flat = 0;        // luma only: one DC over the macroblock
  uint8_t frameCoded = 0;  // 0: a field block (every other line)
  int16_t dcValue = 0;
};

// Per 8x8 luma block: the vectors (half-pels biased by 4096) or, for a flat
// block, its Y, U and V values in vector1Y, vector2X, vector2Y.
struct MotionRecord {
  int16_t vector1X = 0, vector1Y = 0, vector2X = 0, vector2Y = 0;
  uint8_t twoVectors = 0;
  uint8_t flatOrPrevious = 0;  // block-fill mode: flat; otherwise: predict from the previous picture
  uint8_t overlapLuma = 0, overlapChroma = 0;  // left to the overlapped-block pass
};

class SliceModel {
 public:
  SliceModel(int width, int height, int chromaFormat);
  SliceModel(const SliceModel&) = delete;
  SliceModel& operator=(const SliceModel&) = delete;

  // Slices of one frame: each reads its neighbours' pictures at its edges.
  static void Link(SliceModel& upper, SliceModel& lower);

  int width() const { return width_; }
  int height() const { return height_; }
  int chromaFormat() const { return chroma_; }
  int chromaWidth() const { return width_ / 2; }
  int chromaHeight() const { return chroma_ == 1 ? height_ : height_ / 2; }
  int macroblockRows() const { return height_ / 16; }
  int macroblockColumns() const { return width_ / 16; }

  PictureBuffer& current() { return *buffers_[current_]; }
  PictureBuffer& target() { return *buffers_[target_]; }
  PictureBuffer& previous() { return *buffers_[previous_]; }
  const PictureBuffer& current() const { return *buffers_[current_]; }
  const PictureBuffer& target() const { return *buffers_[target_]; }

  std::vector<TextureRecord>& records(int plane) { return records_[plane]; }
  std::vector<MotionRecord>& motion() { return motion_; }
  const std::vector<MotionRecord>& motion() const { return motion_; }
  MotionRecord& block(int i, int j) { return motion_[size_t(j) * size_t(width_ / 8) + size_t(i)]; }
  const MotionRecord& block(int i, int j) const { return motion_[size_t(j) * size_t(width_ / 8) + size_t(i)]; }
  // The macroblock map, column-major (column x rows + row): 3 normal, 1 in
  // the region of the picture being made, 0 in the last finished region.
  std::vector<uint8_t>& macroblockMap() { return map_; }
  const std::vector<uint8_t>& macroblockMap() const { return map_; }
  // (A position beyond the whole macroblocks of a picture whose size is no
  // multiple of 16 reads as normal.)
  uint8_t MapAt(int lumaX, int lumaY) const {
    if ((lumaX >> 4) >= (width_ >> 4) || (lumaY >> 4) >= (height_ >> 4)) return 3;
    return map_[size_t(lumaX >> 4) * size_t(height_ >> 4) + size_t(lumaY >> 4)];
  }

  // A type-5 picture's region header (bytes as written). Returns its size
  // (6 or 8), or 0 when a decoder rejects it; what it stored before the
  // failing check stays, as in a decoder.
  int ApplyRegionHeader(const uint8_t* bytes, size_t size);
  // After every inter picture.
  void ResetMacroblockMap();

  int regionMode = 0;  // the picture being made carries a region header
  int blockFillMode = 0;
  int regionEnd = 0, regionCount = 0;
  int pictureType = 0;  // of the picture just made: decides the rotation
  // Prediction reads outside a reference's columns or border rows, which
  // the format leaves undefined (a writer that needs one is at fault).
  int readsOutside = 0;

  // The picture just made becomes the reference (repeat pictures change
  // nothing; after an intra picture it is the previous picture as well).
  void Rotate();

  SliceModel* above = nullptr;
  SliceModel* below = nullptr;

 private:
  int width_, height_, chroma_;
  std::unique_ptr<PictureBuffer> buffers_[3];
  int current_ = 0, target_ = 1, previous_ = 2, older_ = 2;
  std::vector<TextureRecord> records_[3];
  std::vector<MotionRecord> motion_;
  std::vector<uint8_t> map_;
};

// Rows -1..-3 of each target plane copy rows 1..3, rows h..h+2 copy rows
// h-2..h-4: done before the texture of every picture that carries the
// macroblock texture.
void MirrorTargetEdges(SliceModel& m);

}  // namespace qvw::ref
