// What is done to a decoded picture before it is shown.
#include "picture/decoded_picture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Odd rows are copied unchanged and the neighbours are read from src, so no smoothed value feeds
// another. With neighbours 100 and 103 the mean is 102: a sample of 113 (11 away) becomes 102,
// while 112 (10 away) stays.
void SmoothRepeatedLuma(uint8_t* dst, const uint8_t* src, int w, int h) {
  std::memcpy(dst, src, size_t(w) * size_t(h));
  // The bound keeps a row below in reach, so an even last row stays as copied.
  for (int y = 2; y + 1 < h; y += 2) {
    const uint8_t* above = src + size_t(y - 1) * w;
    const uint8_t* below = src + size_t(y + 1) * w;
    uint8_t* row = dst + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      const int mean = (above[x] + below[x] + 1) >> 1;
      if (std::abs(int(row[x]) - mean) > kRepeatSmoothingThreshold) row[x] = uint8_t(mean);
    }
  }
}

void CopyAs422(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h, int colorSpace,
               bool copyLuma) {
  const size_t luma = size_t(w) * h;
  if (copyLuma) std::memcpy(dst, y, luma);
  uint8_t* du = dst + luma;
  uint8_t* dv = du + luma / 2;
  const int cw = w / 2;
  if (colorSpace == 1) {
    std::memcpy(du, u, size_t(cw) * h);
    std::memcpy(dv, v, size_t(cw) * h);
    return;
  }
  // Integer halving repeats the chroma: output rows 0 and 1 read source row 0, rows 2 and 3 read
  // row 1.
  for (int row = 0; row < h; ++row) {
    std::memcpy(du + size_t(row) * cw, u + size_t(row / 2) * cw, cw);
    std::memcpy(dv + size_t(row) * cw, v + size_t(row / 2) * cw, cw);
  }
}

// One luma-width buffer serves all three planes, since chroma rows are half as wide. Rows of the
// other parity are untouched in both pictures.
void DelayField(uint8_t* picture, uint8_t* previous, int w, int h, int parity) {
  const size_t luma = size_t(w) * size_t(h);
  std::vector<uint8_t> line(static_cast<size_t>(w), uint8_t(0));
  auto swapRows = [&](uint8_t* a, uint8_t* b, int width) {
    for (int y = parity; y < h; y += 2) {
      uint8_t* ra = a + size_t(y) * width;
      uint8_t* rb = b + size_t(y) * width;
      std::memcpy(line.data(), ra, width);
      std::memcpy(ra, rb, width);
      std::memcpy(rb, line.data(), width);
    }
  };
  swapRows(picture, previous, w);
  swapRows(picture + luma, previous + luma, w / 2);
  swapRows(picture + luma + luma / 2, previous + luma + luma / 2, w / 2);
}
