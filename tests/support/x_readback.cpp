#include "tests/support/x_readback.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstring>

namespace qvtest {

namespace {
bool failed = false;
int NoteError(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}

Window FindNamed(Display* d, Window w, const std::string& name, int depth) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool same = name == title;
    XFree(title);
    if (same) return w;
  }
  if (depth > 3) return 0;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(d, children[i], name, depth + 1);
  if (children) XFree(children);
  return found;
}

struct Connection {
  Connection() {
    d = XOpenDisplay(nullptr);
    if (d) {
      old = XSetErrorHandler(&NoteError);
      failed = false;
    }
  }
  ~Connection() {
    if (!d) return;
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
  }
  Display* d = nullptr;
  XErrorHandler old = nullptr;
};
}  // namespace

bool XWindowState::ShapeCovers(int px, int py) const {
  for (size_t i = 0; i + 3 < shapeRects.size(); i += 4)
    if (px >= shapeRects[i] && px < shapeRects[i] + shapeRects[i + 2] && py >= shapeRects[i + 1] &&
        py < shapeRects[i + 1] + shapeRects[i + 3])
      return true;
  return false;
}

namespace {
XWindowState Read(Display* d, Window w) {
  XWindowState s;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return s;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
  s.w = a.width;
  s.h = a.height;
  s.viewable = a.map_state == IsViewable;
  int bShaped = 0, cShaped = 0, xbs, ybs, xcs, ycs;
  unsigned wbs, hbs, wcs, hcs;
  XShapeQueryExtents(d, w, &bShaped, &xbs, &ybs, &wbs, &hbs, &cShaped, &xcs, &ycs, &wcs, &hcs);
  s.shaped = bShaped != 0;
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i) s.shapeRects.insert(s.shapeRects.end(), {r[i].x, r[i].y, r[i].width, r[i].height});
  if (r) XFree(r);
  XSync(d, False);
  s.id = w;
  s.found = !failed;
  return s;
}
}  // namespace

XWindowState FindXWindow(const std::string& name) {
  Connection c;
  if (!c.d) return XWindowState{};
  const Window w = FindNamed(c.d, DefaultRootWindow(c.d), name, 0);
  return w ? Read(c.d, w) : XWindowState{};
}

XWindowState ReadXWindow(unsigned long id) {
  Connection c;
  return c.d ? Read(c.d, Window(id)) : XWindowState{};
}

std::vector<uint8_t> ReadScreen(int x, int y, int w, int h) {
  std::vector<uint8_t> rgb;
  Connection c;
  if (!c.d || w <= 0 || h <= 0) return rgb;
  XImage* img = XGetImage(c.d, DefaultRootWindow(c.d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  XSync(c.d, False);
  if (!img || failed) {
    if (img) XDestroyImage(img);
    return rgb;
  }
  rgb.reserve(size_t(w) * size_t(h) * 3);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(img, col, row);
      rgb.push_back(uint8_t((p & img->red_mask) >> 16));
      rgb.push_back(uint8_t((p & img->green_mask) >> 8));
      rgb.push_back(uint8_t(p & img->blue_mask));
    }
  XDestroyImage(img);
  return rgb;
}

}  // namespace qvtest
