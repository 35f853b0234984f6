// Planar YUV pictures: Y plane, then U, then V, one after the other.
#pragma once

#include <cstddef>
#include <cstdint>

enum ColorSpaceCode : int { RVXQ_YUV420 = 0, RVXQ_YUV422 = 1 };

struct PlanarPicture {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int colorSpace = RVXQ_YUV420;
};

inline int ChromaHeight(int height, int colorSpace) {
  return colorSpace == RVXQ_YUV422 ? height : height / 2;
}
inline size_t PlanarPictureBytes(int width, int height, int colorSpace) {
  return size_t(width) * height + 2 * size_t(width / 2) * ChromaHeight(height, colorSpace);
}
// Points y, u, v into one buffer laid out as a PlanarPicture.
inline PlanarPicture PlanarPictureAt(uint8_t* base, int width, int height, int colorSpace) {
  PlanarPicture p;
  p.width = width;
  p.height = height;
  p.colorSpace = colorSpace;
  p.y = base;
  p.u = base + size_t(width) * height;
  p.v = p.u + size_t(width / 2) * ChromaHeight(height, colorSpace);
  return p;
}
