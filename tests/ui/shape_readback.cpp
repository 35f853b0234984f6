/*
 * Asks the server for a window's geometry and bounding shape over a short-lived connection, and
 * marks the answer ok only if no X error arrived meanwhile.
 */
#include "tests/ui/shape_readback.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace qvtest {

namespace {
bool failed = false;
// X errors on the read-back connection are answers (the window is gone).
int NoteXError(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}
}  // namespace

ShapeAnswer ReadShape(unsigned long window) {
  ShapeAnswer a;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return a;
  // Xlib keeps one handler for the whole process, so the old one goes back before returning.
  XErrorHandler old = XSetErrorHandler(&NoteXError);
  failed = false;
  Window root;
  unsigned w = 0, h = 0, border, depth;
  XGetGeometry(d, Window(window), &root, &a.x, &a.y, &w, &h, &border, &depth);
  a.w = int(w);
  a.h = int(h);
  int bShaped = 0, cShaped = 0, xbs, ybs, xcs, ycs;
  unsigned wbs, hbs, wcs, hcs;
  XShapeQueryExtents(d, Window(window), &bShaped, &xbs, &ybs, &wbs, &hbs, &cShaped, &xcs, &ycs, &wcs, &hcs);
  a.shaped = bShaped != 0;
  int count = 0, ordering = 0;
  // Relative to the window's own origin, unlike a.x and a.y; an unshaped window gives its one
  // default rectangle.
  XRectangle* r = XShapeGetRectangles(d, Window(window), ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i) a.rects.push_back(ShapeRect{r[i].x, r[i].y, r[i].width, r[i].height});
  if (r) XFree(r);
  // Brings in any outstanding error before failed is read and the handler restored.
  XSync(d, False);
  a.ok = !failed;
  XSetErrorHandler(old);
  XCloseDisplay(d);
  return a;
}

}  // namespace qvtest
