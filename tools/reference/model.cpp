/*
 * Holds the state a decoder keeps between pictures: three framed picture buffers, records per 8x8
 * block and a macroblock map. A region header marks its macroblocks in the map and leaves its
 * bounds in the model, where the later reset finds them. Rotation changes buffer indexes only, so
 * no samples move and margins stay with their planes.
 */
#include "tools/reference/model.h"

#include <cstring>

namespace qvw::ref {

// Row 0 starts marginRows rows into the storage, so rows -marginRows to height + marginRows - 1
// are addressable.
Plane::Plane(int width, int height, int marginRows, uint8_t fill)
    : width_(width),
      height_(height),
      bytes_(size_t(width) * size_t(height + 2 * marginRows), fill),
      origin_(size_t(marginRows) * size_t(width)) {}

namespace {

// A decoder frames its luma planes with 128 rows; its chroma planes with 64
// rows of the luma width's worth of samples per 16 lines (64 chroma rows in
// 4:2:0, 128 in 4:2:2).
int ChromaMarginRows(int chromaFormat) { return chromaFormat == 1 ? 128 : 64; }
int ChromaHeightOf(int height, int chromaFormat) { return chromaFormat == 1 ? height : height / 2; }

}  // namespace

PictureBuffer::PictureBuffer(int width, int height, int chromaFormat, uint8_t lumaFill, uint8_t chromaFill)
    : y(width, height, 128, lumaFill),
      u(width / 2, ChromaHeightOf(height, chromaFormat), ChromaMarginRows(chromaFormat), chromaFill),
      v(width / 2, ChromaHeightOf(height, chromaFormat), ChromaMarginRows(chromaFormat), chromaFill) {}

SliceModel::SliceModel(int width, int height, int chromaFormat) : width_(width), height_(height), chroma_(chromaFormat) {
  // A fresh decoder: the current picture grey throughout, the other two
  // black luma and grey chroma, margins alike.
  buffers_[0] = std::make_unique<PictureBuffer>(width, height, chromaFormat, 128, 128);
  buffers_[1] = std::make_unique<PictureBuffer>(width, height, chromaFormat, 0, 128);
  buffers_[2] = std::make_unique<PictureBuffer>(width, height, chromaFormat, 0, 128);
  records_[0].resize(size_t(width / 8) * size_t(height / 8));
  records_[1].resize(size_t(chromaWidth() / 8) * size_t(chromaHeight() / 8));
  records_[2].resize(records_[1].size());
  motion_.resize(records_[0].size());
  map_.assign(size_t(width / 16) * size_t(height / 16), 3);
}

// The pointers don't own: both slices must outlive their use of each other.
void SliceModel::Link(SliceModel& upper, SliceModel& lower) {
  upper.below = &lower;
  lower.above = &upper;
}

int SliceModel::ApplyRegionHeader(const uint8_t* b, size_t size) {
  if (size < 6) return 0;
  const int kind = b[0];
  if (kind != 2 && kind != 3) return 0;
  blockFillMode = kind == 3 ? 1 : 0;
  if (b[1] != 0x80) return 0;
  // Low byte first: 0x34, 0x12 gives 0x1234.
  regionEnd = b[2] | b[3] << 8;
  regionCount = b[4] | b[5] << 8;
  int extra = 0;
  if (kind == 3) {
    if (size < 8) return 0;
    extra = b[6] | b[7] << 8;
  }
  const int total = (height_ / 16) * (width_ / 16);
  if (regionEnd >= total || regionCount > total || extra != 0) return 0;
  if (regionCount != 0) {
    // The end is exclusive and 0 stands for the whole picture: with total 99 and count 10, entries
    // 89..98 are marked.
    const int end = regionEnd != 0 ? regionEnd : total;
    // A count above the end starts below zero: end 5, count 8 runs from -3 and marks 0..4.
    for (int k = end - regionCount; k < end; ++k)
      if (k >= 0) map_[size_t(k)] = 1;
  }
  return kind == 3 ? 8 : 6;
}

// Relies on the bounds of the last region header, so it must run before another is applied.
void SliceModel::ResetMacroblockMap() {
  if (regionEnd != 0) {
    for (int k = regionEnd - regionCount; k < regionEnd; ++k)
      if (k >= 0) map_[size_t(k)] = 0;
  } else {
    std::memset(map_.data(), 3, map_.size());
  }
}

void SliceModel::Rotate() {
  if (pictureType == 4) return;
  const int oldCurrent = current_, oldTarget = target_, oldOlder = older_;
  current_ = oldTarget;
  target_ = oldOlder;
  older_ = oldCurrent;
  // current_, target_ and older_ stay distinct; previous_ only aliases one. From 0, 1, 2 an inter
  // picture gives 1, 2, 0 with previous_ 0, an intra picture previous_ 1.
  previous_ = pictureType == 1 ? oldTarget : oldCurrent;
}

void MirrorTargetEdges(SliceModel& m) {
  for (int k = 0; k < 3; ++k) {
    Plane& p = m.target().plane(k);
    const size_t w = size_t(p.width());
    const int h = p.height();
    for (int r = 1; r <= 3; ++r) {
      std::memcpy(p.Row(-r), p.Row(r), w);
      std::memcpy(p.Row(h - 1 + r), p.Row(h - 1 - r), w);
    }
  }
}

}  // namespace qvw::ref
