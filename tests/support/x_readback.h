// What a virtual X server shows: top-level windows by name with their
// geometry, map state and shape, and the screen's pixels; each read on a
// connection of its own under an error handler (a window may go away while
// it is read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct XWindowState {
  bool found = false;
  unsigned long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
  bool shaped = false;
  std::vector<int> shapeRects;  // x, y, w, h of each rectangle
  bool ShapeCovers(int px, int py) const;
};
// The first top-level window (or child of one) with this name.
XWindowState FindXWindow(const std::string& name);
// The window of an id (found false when the server has none).
XWindowState ReadXWindow(unsigned long id);
// The screen's pixels of a rectangle as R, G, B bytes; empty on failure.
std::vector<uint8_t> ReadScreen(int x, int y, int w, int h);

}  // namespace qvtest
