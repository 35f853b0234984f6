// Points, rectangles, colours and regions of the window layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ui {

// A colour as 0x00BBGGRR: in memory (little-endian) the bytes red, green,
// blue and one unused, as the display takes pixel rows.
using Colour = uint32_t;
constexpr Colour Rgb(int r, int g, int b) {
  return Colour(r & 0xFF) | (Colour(g & 0xFF) << 8) | (Colour(b & 0xFF) << 16);
}
constexpr int RedOf(Colour c) { return int(c & 0xFF); }
constexpr int GreenOf(Colour c) { return int((c >> 8) & 0xFF); }
constexpr int BlueOf(Colour c) { return int((c >> 16) & 0xFF); }
// The key colour of skinned drawing: pure red is transparent.
constexpr Colour kKeyRed = Rgb(255, 0, 0);

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};

// Left and top inside, right and bottom outside.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  static Rect FromSize(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Offset(int dx, int dy) const { return Rect{left + dx, top + dy, right + dx, bottom + dy}; }
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    return r.IsEmpty() ? Rect{} : r;
  }
  Rect Union(const Rect& o) const {
    if (IsEmpty()) return o;
    if (o.IsEmpty()) return *this;
    return Rect{std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
  }
  bool operator==(const Rect&) const = default;
};

// A set of pixels made of rectangles (a window's shape). The rectangles
// may overlap; a point is inside when any rectangle holds it.
class Region {
 public:
  Region() = default;
  explicit Region(const Rect& r) { Add(r); }
  void Add(const Rect& r) {
    if (!r.IsEmpty()) rects_.push_back(r);
  }
  void Unite(const Region& other) { rects_.insert(rects_.end(), other.rects_.begin(), other.rects_.end()); }
  Region Offset(int dx, int dy) const {
    Region out;
    for (const Rect& r : rects_) out.rects_.push_back(r.Offset(dx, dy));
    return out;
  }
  bool Contains(Point p) const {
    for (const Rect& r : rects_)
      if (r.Contains(p)) return true;
    return false;
  }
  bool IsEmpty() const { return rects_.empty(); }
  Rect Bounds() const {
    Rect b;
    for (const Rect& r : rects_) b = b.Union(r);
    return b;
  }
  const std::vector<Rect>& Rects() const { return rects_; }

 private:
  std::vector<Rect> rects_;
};

}  // namespace ui
