// Pixel bitmaps of the window layer and the program's bitmap resources by id.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace ui {

// Top-down pixels (Colour: red, green, blue bytes in memory).
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int width, int height, Colour fill = 0);
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }
  Colour At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
  void Set(int x, int y, Colour c) { pixels_[size_t(y) * size_t(width_) + size_t(x)] = c; }
  Colour* Row(int y) { return pixels_.data() + size_t(y) * size_t(width_); }
  const Colour* Row(int y) const { return pixels_.data() + size_t(y) * size_t(width_); }
  // The part (x, y, w, h), clipped to the bitmap.
  Bitmap Crop(int x, int y, int w, int h) const;
  // The pixels that differ from the key colour (includeKey false) or equal
  // it (true), as rectangles: one per run of pixels in a row, runs of equal
  // rows merged.
  Region KeyRegion(Colour key, bool includeKey = false) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Colour> pixels_;
};

// Resources: the program registers how each bitmap id is made; a load makes
// it once and hands out the same pixels afterwards.
using BitmapMaker = std::function<Bitmap()>;
void RegisterBitmapResource(int id, BitmapMaker make);
// Null when no bitmap of that id is registered.
std::shared_ptr<const Bitmap> LoadBitmapResource(int id);

}  // namespace ui
