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
// Bytes of one chroma plane: a quarter (4:2:0) or half (4:2:2) of the luma
// plane. For even sizes that is width / 2 x ChromaHeight; for odd ones it is
// a little more, and it is the area the conversions clear when they set a
// destination to black.
inline size_t ChromaPlaneBytes(int width, int height, int colorSpace) {
  const size_t luma = size_t(width) * size_t(height);
  return colorSpace == RVXQ_YUV422 ? luma / 2 : luma / 4;
}
inline size_t PlanarPictureBytes(int width, int height, int colorSpace) {
  return size_t(width) * height + 2 * ChromaPlaneBytes(width, height, colorSpace);
}
// Points y, u, v into one buffer laid out as a PlanarPicture: U at w*h, V at
// w*h + w*h/4 (4:2:0) or w*h + w*h/2 (4:2:2).
inline PlanarPicture PlanarPictureAt(uint8_t* base, int width, int height, int colorSpace) {
  PlanarPicture p;
  p.width = width;
  p.height = height;
  p.colorSpace = colorSpace;
  p.y = base;
  p.u = base + size_t(width) * height;
  p.v = p.u + ChromaPlaneBytes(width, height, colorSpace);
  return p;
}
