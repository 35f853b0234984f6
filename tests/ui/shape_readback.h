// The geometry and bounding shape of an X window as the server holds it,
// read on a connection of its own under an error handler.
#pragma once

#include <vector>

namespace qvtest {

struct ShapeRect {
  int x, y, w, h;
};
struct ShapeAnswer {
  bool ok = false;
  bool shaped = false;
  int x = 0, y = 0, w = 0, h = 0;  // x, y relative to the parent window
  std::vector<ShapeRect> rects;
};
ShapeAnswer ReadShape(unsigned long window);
inline bool Covered(const ShapeAnswer& a, int x, int y) {
  for (const ShapeRect& r : a.rects)
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  return false;
}

}  // namespace qvtest
