/*
 * Asks the X server named by DISPLAY about its windows, properties and pixels, as a client
 * separate from the program under test. A query opens a Connection, walks or reads through the
 * static helpers, and closes it again on return. X errors arrive later than the request that
 * caused them, so helpers call XSync before they look at the thread's failed flag, which NoteError
 * sets for registered connections. WindowStateWatch instead keeps one Connection for its lifetime
 * and hands it to a thread that collects sightings under a mutex.
 */
#include "tests/support/x_readback.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <mutex>
#include <set>

namespace qvtest {

namespace {
// One handler for the test process, installed with the first connection and
// kept (Xlib has one for every connection, and a watch of its own runs on
// another thread): an error of a read-back's connection marks that read as
// failed on its thread; another connection's error goes to the handler that
// was there before (the program's window layer in a test of windows in this
// process), never to Xlib's own, which ends the process.
thread_local bool failed = false;
// Guards Readers(), since Xlib calls NoteError on whichever thread meets the error. It is not
// recursive: no Xlib call that may deliver an error can be made while holding it.
std::mutex readersMutex;
// Allocated once and not freed, so that an error or a closing connection during static destruction
// still finds the set.
std::set<Display*>& Readers() {
  static auto* readers = new std::set<Display*>;
  return *readers;
}
// Null when the handler found at installation was Xlib's default; NoteError then swallows errors
// of other connections.
std::atomic<XErrorHandler> replaced{nullptr};
int NoteError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard<std::mutex> g(readersMutex);
    if (Readers().count(d)) {
      failed = true;
      return 0;
    }
  }
  // Outside the lock, so the other handler does not run with readersMutex held.
  XErrorHandler next = replaced.load();
  return next ? next(d, e) : 0;
}
void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting null returns the current handler and puts Xlib's default in place; the next call
    // returns that default, which gives a pointer to compare with.
    XErrorHandler previous = XSetErrorHandler(nullptr);
    XErrorHandler xlibDefault = XSetErrorHandler(&NoteError);
    if (previous != xlibDefault) replaced = previous;
  });
}

// Depth-first, a window before its children, siblings from the bottom of the stack upwards; 0 when
// nothing matches. With the root at depth 0, names are compared down to depth 4, but the children
// of a depth 4 window are not asked for.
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
    InstallHandler();
    d = XOpenDisplay(nullptr);
    if (d) {
      std::lock_guard<std::mutex> g(readersMutex);
      Readers().insert(d);
    }
    // An error left by an earlier read on this thread must not count against this one.
    failed = false;
  }
  ~Connection() {
    if (!d) return;
    // Brings in outstanding errors while the display is still registered; after the erase they
    // would go to the replaced handler. It must stay outside the lock, which NoteError takes.
    XSync(d, False);
    {
      std::lock_guard<std::mutex> g(readersMutex);
      Readers().erase(d);
    }
    XCloseDisplay(d);
  }
  Display* d = nullptr;
};
}  // namespace

bool XWindowState::ShapeCovers(int px, int py) const {
  // Rectangles are relative to the window's origin and exclude their right and bottom edges: 10,
  // 0, 5, 5 covers px 10 to 14, not 15.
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
  // The attributes give a position relative to the parent, which may be a manager's frame; this
  // turns the window's origin into root coordinates.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
  s.w = a.width;
  s.h = a.height;
  s.viewable = a.map_state == IsViewable;
  int bShaped = 0, cShaped = 0, xbs, ybs, xcs, ycs;
  unsigned wbs, hbs, wcs, hcs;
  XShapeQueryExtents(d, w, &bShaped, &xbs, &ybs, &wbs, &hbs, &cShaped, &xcs, &ycs, &wcs, &hcs);
  s.shaped = bShaped != 0;
  int count = 0, ordering = 0;
  // A window without a shape still yields its default outline as one rectangle, so shaped, not an
  // empty list, tells the two apart.
  XRectangle* r = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i) s.shapeRects.insert(s.shapeRects.end(), {r[i].x, r[i].y, r[i].width, r[i].height});
  if (r) XFree(r);
  // Waits for errors of the requests above, so that found is false if the window went away halfway
  // through.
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

namespace {
// Unlike FindNamed it goes on below a match, so a parent and child of the same name are both
// listed.
void FindAllNamed(Display* d, Window w, const std::string& name, int depth, std::vector<Window>* out) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool same = name == title;
    XFree(title);
    if (same) out->push_back(w);
  }
  if (depth > 3) return;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) FindAllNamed(d, children[i], name, depth + 1, out);
  if (children) XFree(children);
}
}  // namespace

std::vector<XWindowState> FindXWindows(const std::string& name) {
  std::vector<XWindowState> found;
  Connection c;
  if (!c.d) return found;
  std::vector<Window> windows;
  FindAllNamed(c.d, DefaultRootWindow(c.d), name, 0, &windows);
  for (Window w : windows) {
    // A window that vanished during the walk or the previous Read has set the flag, which would
    // make this one count as not found.
    failed = false;
    XWindowState s = Read(c.d, w);
    if (s.found) found.push_back(s);
  }
  return found;
}

XWindowState ReadXWindow(unsigned long id) {
  Connection c;
  return c.d ? Read(c.d, Window(id)) : XWindowState{};
}

std::vector<uint8_t> ReadScreen(int x, int y, int w, int h) {
  std::vector<uint8_t> rgb;
  Connection c;
  if (!c.d || w <= 0 || h <= 0) return rgb;
  // The server refuses a rectangle reaching outside the root window, which ends in the empty
  // result below.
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
      // The shifts expect red, green and blue in bits 16, 8 and 0: pixel 0x102030 gives 16, 32,
      // 48. Pixel (col, row) starts at byte (row * w + col) * 3.
      rgb.push_back(uint8_t((p & img->red_mask) >> 16));
      rgb.push_back(uint8_t((p & img->green_mask) >> 8));
      rgb.push_back(uint8_t(p & img->blue_mask));
    }
  XDestroyImage(img);
  return rgb;
}

namespace {
// Empty when the property is missing, has another type or format, or the window is gone. At most
// 4096 items are read.
std::vector<unsigned long> Property32(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> items;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    // Xlib delivers format 32 items as longs, even where a long has 64 bits, so count is in longs
    // and not in 4-byte units.
    const unsigned long* words = reinterpret_cast<const unsigned long*>(data);
    items.assign(words, words + count);
  }
  if (data) XFree(data);
  XSync(d, False);
  return failed ? std::vector<unsigned long>{} : items;
}
}  // namespace

std::vector<std::string> WindowAtomNames(unsigned long id, const std::string& property) {
  std::vector<std::string> names;
  Connection c;
  if (!c.d) return names;
  for (unsigned long atom : Property32(c.d, Window(id), property.c_str(), XA_ATOM)) {
    char* name = XGetAtomName(c.d, Atom(atom));
    if (name) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

std::vector<std::string> WindowStateNames(unsigned long id) { return WindowAtomNames(id, "_NET_WM_STATE"); }

unsigned long TransientFor(unsigned long id) {
  Connection c;
  if (!c.d) return 0;
  const auto w = Property32(c.d, Window(id), "WM_TRANSIENT_FOR", XA_WINDOW);
  return w.empty() ? 0 : w[0];
}

unsigned long ActiveWindow() {
  Connection c;
  if (!c.d) return 0;
  const auto w = Property32(c.d, DefaultRootWindow(c.d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return w.empty() ? 0 : w[0];
}

std::vector<unsigned long> ClientList() {
  Connection c;
  return c.d ? Property32(c.d, DefaultRootWindow(c.d), "_NET_CLIENT_LIST", XA_WINDOW) : std::vector<unsigned long>{};
}

// The root's property can outlive the manager that set it. The window it names must therefore
// still exist and name itself: if the root says 0x400003, window 0x400003 must say 0x400003 too.
bool WindowManagerRunning() {
  Connection c;
  if (!c.d) return false;
  const auto check = Property32(c.d, DefaultRootWindow(c.d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.size() != 1) return false;
  const auto self = Property32(c.d, Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return self.size() == 1 && self[0] == check[0];
}

namespace {
// The root's children (and theirs: a manager's frames hold the clients).
void Windows(Display* d, Window w, int depth, std::vector<Window>* out) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    out->push_back(children[i]);
    if (depth < 1) Windows(d, children[i], depth + 1, out);
  }
  if (children) XFree(children);
}
}  // namespace

XWindowState FindDock() {
  Connection c;
  if (!c.d) return XWindowState{};
  const Atom dock = XInternAtom(c.d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  std::vector<Window> all;
  Windows(c.d, DefaultRootWindow(c.d), 0, &all);
  // The type property may list several atoms, and any of them may be the dock. A dock not yet
  // mapped is passed over, so a caller can poll until the panel shows.
  for (Window w : all)
    for (unsigned long type : Property32(c.d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM))
      if (Atom(type) == dock) {
        XWindowState s = Read(c.d, w);
        if (s.found && s.viewable) return s;
      }
  return XWindowState{};
}

std::vector<XWindowState> UnmanagedWindows() {
  std::vector<XWindowState> found;
  Connection c;
  if (!c.d) return found;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  // The server lists children from bottom to top, which puts the topmost last in the result.
  if (!XQueryTree(c.d, DefaultRootWindow(c.d), &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable) continue;
    XWindowState s = Read(c.d, children[i]);
    if (s.found) found.push_back(s);
  }
  if (children) XFree(children);
  return found;
}

// The constructor uses the connection until the thread starts, then the thread has it to itself
// until joined. The mutex guards seen, which Of reads from other threads.
struct WindowStateWatch::Impl {
  Connection c;
  int stop[2] = {-1, -1};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<Window, std::vector<Sighting>> seen;

  // Records the state as it is when the event is handled, which may be later than the change that
  // raised it. The names are fetched before locking, so Of does not wait for the server.
  void Note(Window w, const char* when) {
    std::vector<std::string> names;
    for (unsigned long atom : Property32(c.d, w, "_NET_WM_STATE", XA_ATOM)) {
      char* name = XGetAtomName(c.d, Atom(atom));
      if (name) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    XSync(c.d, False);
    if (failed) {  // gone already
      // The flag belongs to this thread and stays set until cleared; left so, Property32 would
      // return nothing for later windows.
      failed = false;
      return;
    }
    std::lock_guard<std::mutex> g(mutex);
    seen[w].push_back(Sighting{when, names});
  }
  void Run() {
    const Window root = DefaultRootWindow(c.d);
    const Atom state = XInternAtom(c.d, "_NET_WM_STATE", False);
    for (;;) {
      // Empties Xlib's own queue before polling: replies awaited in Note may have pulled events
      // off the socket already, and poll would not wake for those.
      while (XPending(c.d)) {
        XEvent e;
        XNextEvent(c.d, &e);
        if (e.type == CreateNotify && e.xcreatewindow.parent == root && !e.xcreatewindow.override_redirect) {
          // Selected before the first reading, so that a change just after it still arrives as a
          // PropertyNotify.
          XSelectInput(c.d, e.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
          Note(e.xcreatewindow.window, "seen");
        } else if (e.type == PropertyNotify && e.xproperty.atom == state) {
          Note(e.xproperty.window, "changed");
        } else if (e.type == MapNotify && e.xmap.event == e.xmap.window) {
          Note(e.xmap.window, "mapped");
        }
      }
      pollfd p[2] = {{ConnectionNumber(c.d), POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (poll(p, 2, 100) > 0 && (p[1].revents & POLLIN)) return;
    }
  }
};

WindowStateWatch::WindowStateWatch() : impl_(std::make_unique<Impl>()) {
  if (!impl_->c.d || pipe(impl_->stop) != 0) return;
  XSelectInput(impl_->c.d, DefaultRootWindow(impl_->c.d), SubstructureNotifyMask);
  // Once this returns the selection is in force, so top-level windows created afterwards are
  // reported.
  XSync(impl_->c.d, False);
  impl_->thread = std::thread([this] { impl_->Run(); });
}

WindowStateWatch::~WindowStateWatch() {
  // The thread uses the connection and the pipe, so it is woken and joined before either is
  // closed. It is not joinable when the constructor gave up early.
  if (impl_->thread.joinable()) {
    const char byte = 1;
    if (write(impl_->stop[1], &byte, 1) != 1) {}
    impl_->thread.join();
  }
  for (int fd : impl_->stop)
    if (fd >= 0) close(fd);
}

std::vector<WindowStateWatch::Sighting> WindowStateWatch::Of(unsigned long window) const {
  // Returns a copy, because the thread may append to the stored list as soon as the lock is
  // released.
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->seen.find(Window(window));
  return it == impl_->seen.end() ? std::vector<Sighting>{} : it->second;
}

bool SendCloseRequest(unsigned long id) {
  Connection c;
  if (!c.d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(id);
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. A nonzero
  // status does not prove that the window exists; that error shows after XSync. True means sent,
  // not that the window closed.
  const Status sent = XSendEvent(c.d, Window(id), False, NoEventMask, &e);
  XSync(c.d, False);
  return sent != 0 && !failed;
}

}  // namespace qvtest
