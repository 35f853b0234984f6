#include "platform/x11_display.h"

#include "platform/x11_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xvlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// LockDisplay: Xlib's own lock of a connection, as extensions take it.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform {

namespace {
constexpr int kFourccYuy2 = 0x32595559;  // 'YUY2'
constexpr int kFourccI420 = 0x30323449;  // 'I420'

// The process's one X error handler (Xlib keeps one for every connection),
// installed before the first connection opens. Errors of requests made
// under an ErrorTrap are expected (a window of another program that goes
// away while we look at it, a shared-memory attachment a remote server
// refuses): they report failure. Connections registered with
// x11::TolerateErrors (the VR renderer's, whose window may be destroyed under
// it) have every error dropped. Other errors go to a handler that another
// part of the program installed before ours (a test's read-back), or else
// (a window of ours that another client destroyed, and the requests still
// made on it) the first one is written to standard error and the request
// is dropped: Xlib's own handler would end the process.
std::mutex trapMutex;
std::atomic<Display*> trapDisplay{nullptr};
std::atomic<bool> trapFailed{false};
std::atomic<XErrorHandler> chainedHandler{nullptr};
std::atomic<XErrorHandler> xlibDefaultHandler{nullptr};
std::atomic<unsigned> strayErrors{0};
constexpr int kToleratedSlots = 8;
std::atomic<Display*> toleratedDisplays[kToleratedSlots];

void ReportStrayError(Display* dpy, XErrorEvent* ev) {
  // No request may be made here: the names come from Xlib's own tables.
  char code[160] = "", request[160] = "", number[32];
  XGetErrorText(dpy, ev->error_code, code, sizeof code);
  if (ev->request_code < 128) {
    std::snprintf(number, sizeof number, "%d", ev->request_code);
    XGetErrorDatabaseText(dpy, "XRequest", number, number, request, sizeof request);
  } else {
    std::snprintf(request, sizeof request, "%d.%d of an extension", ev->request_code, ev->minor_code);
  }
  char line[512];
  const int n = std::snprintf(line, sizeof line,
                              "X error: %s, request %s, resource 0x%lx; the request is dropped (further X errors "
                              "are not reported)\n",
                              code, request, ev->resourceid);
  if (n > 0) {
    const ssize_t written = ::write(2, line, std::min(size_t(n), sizeof line - 1));
    (void)written;
  }
}

int TrapHandler(Display* dpy, XErrorEvent* ev) {
  if (dpy == trapDisplay.load()) {
    trapFailed = true;
    return 0;
  }
  for (auto& slot : toleratedDisplays)
    if (slot.load() == dpy) return 0;
  // A handler that handed the error back here (it replaced ours, and ours
  // it) does not get it again.
  thread_local bool chained = false;
  XErrorHandler next = chainedHandler.load();
  if (next && !chained) {
    chained = true;
    const int result = next(dpy, ev);
    chained = false;
    return result;
  }
  if (strayErrors.fetch_add(1) == 0) ReportStrayError(dpy, ev);
  return 0;
}

// Installs TrapHandler (trapMutex held), keeping a handler it replaces that
// is neither ours nor Xlib's own.
void InstallTrapHandlerLocked() {
  XErrorHandler previous = XSetErrorHandler(&TrapHandler);
  if (previous != &TrapHandler && previous != xlibDefaultHandler.load()) chainedHandler = previous;
}

// A connection whose server went away. Xlib calls the process's I/O error
// handler, then the connection's exit handler, which by default ends the
// process (exit, with the other threads still running: recordings are cut
// and static objects destroyed under them). Every connection we open gets
// an exit handler that returns instead; Xlib then marks the connection dead
// and each later call on it fails at once. The first loss in the process is
// handed to the handler the program set (its stop), once.
std::atomic<x11::DisplayLostHandler> lostHandler{nullptr};
std::atomic<bool> displayLost{false};
char lostDisplayName[256];  // written once, before displayLost is set
// The connections whose server went away, until they are closed.
constexpr int kLostSlots = 16;
std::atomic<Display*> lostConnections[kLostSlots];

int OnConnectionLost(Display* dpy) {
  // With every slot taken, ConnectionLost answers yes for all.
  for (auto& slot : lostConnections) {
    Display* none = nullptr;
    if (slot.load() == dpy || slot.compare_exchange_strong(none, dpy)) break;
  }
  static std::atomic_flag first = ATOMIC_FLAG_INIT;
  if (first.test_and_set()) return 0;
  // The name Xlib keeps with the connection; no request can be made now.
  const char* name = DisplayString(dpy);
  std::snprintf(lostDisplayName, sizeof lostDisplayName, "%s", name ? name : "");
  displayLost.store(true);
  if (x11::DisplayLostHandler handler = lostHandler.load()) {
    handler(lostDisplayName);
  } else {
    char line[400];
    const int n = std::snprintf(line, sizeof line, "lost the connection to the X display %s (the X server ended)\n",
                                lostDisplayName);
    if (n > 0) {
      const ssize_t written = ::write(2, line, std::min(size_t(n), sizeof line - 1));
      (void)written;
    }
  }
  return 0;
}

// Xlib hands the connection over for the exit it expects: locked for the
// thread that met the loss (as XLockDisplay would), and with the lock of the
// call that met it let go, which that call still lets go of when it
// returns. XLockDisplay's lock is given back (every other thread's next
// call on the connection would wait for it forever), and the call's own
// taken again, so that its release finds it held: the connection's mutex is
// unlocked once for each lock, and a call another thread still makes on the
// dead connection fails at once.
void KeepProcessOnLostConnection(Display* dpy, void*) {
  XUnlockDisplay(dpy);
  LockDisplay(dpy);
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy) : lock_(trapMutex) {
    XSync(dpy, False);  // earlier requests' errors are not this trap's
    trapDisplay = dpy;
    trapFailed = false;
    InstallTrapHandlerLocked();
  }
  ~ErrorTrap() {
    XSync(trapDisplay.load(), False);
    trapDisplay = nullptr;
  }
  // Waits for the server to answer every request so far; true when one failed.
  bool Failed() {
    XSync(trapDisplay.load(), False);
    return trapFailed.load();
  }

 private:
  std::lock_guard<std::mutex> lock_;
};

struct ShmSegment {
  XShmSegmentInfo info{};
  bool attached = false;

  bool Create(Display* dpy, size_t bytes) {
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return false;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(info.shmid, IPC_RMID, nullptr);
      info.shmaddr = nullptr;
      return false;
    }
    info.readOnly = False;
    bool failed;
    {
      ErrorTrap trap(dpy);
      XShmAttach(dpy, &info);
      failed = trap.Failed();
    }
    // Marked for removal now: the segment goes away with the last detach.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (failed) {
      shmdt(info.shmaddr);
      info.shmaddr = nullptr;
      return false;
    }
    attached = true;
    return true;
  }
  void Destroy(Display* dpy) {
    if (attached && !x11::ConnectionLost(dpy)) {
      XShmDetach(dpy, &info);
      XSync(dpy, False);
    }
    if (info.shmaddr) shmdt(info.shmaddr);
    info = XShmSegmentInfo{};
    attached = false;
  }
};
}  // namespace

namespace x11 {

void InitThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    std::lock_guard<std::mutex> lock(trapMutex);
    // Xlib's own handler (which ends the process) is what it hands back
    // after its default is put in place.
    XErrorHandler previous = XSetErrorHandler(nullptr);
    xlibDefaultHandler = XSetErrorHandler(previous);
    InstallTrapHandlerLocked();
    XSetIOErrorHandler(&OnConnectionLost);
  });
}

void* OpenConnection() {
  InitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy) XSetIOErrorExitHandler(dpy, &KeepProcessOnLostConnection, nullptr);
  return dpy;
}

void CloseConnection(void* display) {
  if (!display) return;
  Display* dpy = static_cast<Display*>(display);
  StopToleratingErrors(dpy);
  for (auto& slot : lostConnections) {
    Display* mine = dpy;
    slot.compare_exchange_strong(mine, nullptr);
  }
  XCloseDisplay(dpy);
}

bool ConnectionLost(void* display) {
  if (!display || !displayLost.load()) return false;
  int taken = 0;
  for (auto& slot : lostConnections) {
    Display* d = slot.load();
    if (d == display) return true;
    taken += d != nullptr;
  }
  return taken == kLostSlots;
}

void SetDisplayLostHandler(DisplayLostHandler handler) { lostHandler.store(handler); }

bool DisplayLost(std::string* name) {
  if (!displayLost.load()) return false;
  if (name) *name = lostDisplayName;
  return true;
}

void TolerateErrors(void* display) {
  std::lock_guard<std::mutex> lock(trapMutex);
  for (auto& slot : toleratedDisplays) {
    Display* none = nullptr;
    if (slot.compare_exchange_strong(none, static_cast<Display*>(display))) break;
  }
  InstallTrapHandlerLocked();
}

void StopToleratingErrors(void* display) {
  std::lock_guard<std::mutex> lock(trapMutex);
  for (auto& slot : toleratedDisplays) {
    Display* mine = static_cast<Display*>(display);
    slot.compare_exchange_strong(mine, nullptr);
  }
}

}  // namespace x11

struct X11VideoWindow::State {
  Display* dpy = nullptr;
  Window win = 0;
  bool own = false;
  GC gc = nullptr;
  Atom wmDelete = 0;
  bool closed = false;
  // The own window's border around the picture, and whether it was asked
  // to cover the screen (then it has none). The border drawn is the one
  // asked for, unless the work area had no room for it (ResizeClient).
  int borderAsked = 0;
  int border = 0;
  bool fullScreen = false;
  // The own window asked the window manager for no frame, as its frame
  // (left, right, top, bottom, as the manager last gave them) had no room.
  bool frameless = false;
  long frame[4] = {0, 0, 0, 0};
  // Where the last picture went in the client area (a new place clears the
  // window, so the border shows the background again).
  int drawnX = -1, drawnY = -1, drawnW = 0, drawnH = 0;

  // XVideo image
  XvPortID port = 0;
  bool portGrabbed = false;
  XvImage* xvImage = nullptr;
  ShmSegment xvShm;
  std::vector<uint8_t> xvPlain;  // when shared memory is not available
  int xvW = 0, xvH = 0;

  // RGB image, sized to the picture's area of the client area
  XImage* rgbImage = nullptr;
  ShmSegment rgbShm;
  int rgbW = 0, rgbH = 0;
  bool shmUsable = false;
};

namespace {
// No display, or one whose server went away: no request is made on it.
bool Lost(const X11VideoWindow::State* s) { return !s->dpy || x11::ConnectionLost(s->dpy); }

void DestroyRgbImage(X11VideoWindow::State* s) {
  if (!s->rgbImage) return;
  if (s->rgbShm.info.shmaddr) {
    s->rgbShm.Destroy(s->dpy);
    s->rgbImage->data = nullptr;  // shared memory, not the image's to free
  }
  XDestroyImage(s->rgbImage);  // frees plain image memory
  s->rgbImage = nullptr;
}
}  // namespace

X11VideoWindow::X11VideoWindow() : s_(std::make_unique<State>()) {}
X11VideoWindow::~X11VideoWindow() { Close(); }

bool X11VideoWindow::DisplayAvailable() {
  void* d = x11::OpenConnection();
  if (!d) return false;
  x11::CloseConnection(d);
  return true;
}

namespace {
Window FindNamed(Display* dpy, Window w, const char* name, int depth) {
  char* title = nullptr;
  if (XFetchName(dpy, w, &title) && title) {
    bool same = std::strcmp(title, name) == 0;
    XFree(title);
    if (same) return w;
  }
  if (depth > 8) return 0;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(dpy, children[i], name, depth + 1);
  if (children) XFree(children);
  return found;
}
}  // namespace

unsigned long X11VideoWindow::FindWindowByName(const char* name) {
  Display* d = static_cast<Display*>(x11::OpenConnection());
  if (!d) return 0;
  Window w;
  {
    // Windows come and go while the tree is walked.
    ErrorTrap trap(d);
    w = FindNamed(d, DefaultRootWindow(d), name, 0);
  }
  x11::CloseConnection(d);
  return w;
}

bool X11VideoWindow::Open(unsigned long window, const char* title, uint32_t backgroundRgb, int width,
                          int height) {
  Close();
  s_->dpy = static_cast<Display*>(x11::OpenConnection());
  if (!s_->dpy) return false;
  Display* dpy = s_->dpy;
  int screen = DefaultScreen(dpy);
  s_->shmUsable = XShmQueryExtension(dpy) != False;
  if (window == 0) {
    XSetWindowAttributes attrs{};
    // The background pixel in a TrueColor visual of depth 24 is 0xRRGGBB.
    attrs.background_pixel = backgroundRgb & 0xFFFFFF;
    attrs.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
    s_->win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(width > 0 ? width : 200),
                            unsigned(height > 0 ? height : 200), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    s_->own = true;
    XStoreName(dpy, s_->win, title ? title : "");
    XClassHint hint;
    hint.res_name = const_cast<char*>("quellvane");
    hint.res_class = const_cast<char*>("Quellvane");
    XSetClassHint(dpy, s_->win, &hint);
    s_->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, s_->win, &s_->wmDelete, 1);
  } else {
    s_->win = Window(window);
    s_->own = false;
    // The window's owner may destroy it while a picture is on its way (the
    // player leaving full screen): an error of this connection then loses
    // that picture, not the process.
    x11::TolerateErrors(dpy);
    // Another program's window may be gone already.
    bool failed;
    {
      ErrorTrap trap(dpy);
      s_->gc = XCreateGC(dpy, s_->win, 0, nullptr);
      failed = trap.Failed();
      if (failed) {
        XFreeGC(dpy, s_->gc);  // the client side; the server's refusal is trapped
        s_->gc = nullptr;
      }
    }
    if (failed) {
      Close();
      return false;
    }
    return true;
  }
  s_->gc = XCreateGC(dpy, s_->win, 0, nullptr);
  XSync(dpy, False);
  return true;
}

void X11VideoWindow::Close() {
  if (!s_->dpy) return;
  DestroyXvImage();
  DestroyRgbImage(s_.get());
  if (s_->gc) XFreeGC(s_->dpy, s_->gc);
  if (!Lost(s_.get())) {
    if (s_->own && s_->win) XDestroyWindow(s_->dpy, s_->win);
    XSync(s_->dpy, False);  // errors still on their way are dropped too
  }
  x11::CloseConnection(s_->dpy);
  *s_ = State{};
}

bool X11VideoWindow::IsOpen() const { return s_->dpy != nullptr; }
unsigned long X11VideoWindow::WindowId() const { return s_->win; }
bool X11VideoWindow::OwnWindow() const { return s_->own; }

void X11VideoWindow::Show() {
  if (Lost(s_.get()) || !s_->own) return;
  XMapRaised(s_->dpy, s_->win);
  XSync(s_->dpy, False);
}

namespace {
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

// The 32-bit values of a window's property of that type (CARDINAL,
// WINDOW), at most `most`; empty when it has none.
std::vector<long> Cardinals(Display* dpy, Window w, const char* name, long most, Atom wanted = XA_CARDINAL) {
  std::vector<long> values;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, most, False, wanted, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == wanted && format == 32)
    values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return values;
}

// The desktop's work area: the screen less the panels, as the window
// manager gives it for the current desktop (_NET_WORKAREA), else the screen.
Area WorkArea(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  const Area whole{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
  const Window root = RootWindow(dpy, screen);
  const std::vector<long> areas = Cardinals(dpy, root, "_NET_WORKAREA", 4 * 64);
  if (areas.size() < 4) return whole;
  const std::vector<long> desktop = Cardinals(dpy, root, "_NET_CURRENT_DESKTOP", 1);
  size_t at = desktop.empty() || desktop[0] < 0 ? 0 : size_t(desktop[0]) * 4;
  if (at + 4 > areas.size()) at = 0;
  Area a{int(areas[at]), int(areas[at + 1]), int(areas[at + 2]), int(areas[at + 3])};
  // Within the screen.
  a.x = std::clamp(a.x, 0, whole.w);
  a.y = std::clamp(a.y, 0, whole.h);
  a.w = std::min(a.w, whole.w - a.x);
  a.h = std::min(a.h, whole.h - a.y);
  return a.w > 0 && a.h > 0 ? a : whole;
}

// The frame the window manager puts around a window (left, right, top,
// bottom: _NET_FRAME_EXTENTS). The manager sets it as it takes the window;
// until then it is asked for (_NET_REQUEST_FRAME_EXTENTS) and waited for, a
// short while. False without a window manager, or one that does not say.
bool FrameExtents(Display* dpy, Window w, long extents[4]) {
  std::vector<long> e = Cardinals(dpy, w, "_NET_FRAME_EXTENTS", 4);
  if (e.size() < 4) {
    const Window root = DefaultRootWindow(dpy);
    if (Cardinals(dpy, root, "_NET_SUPPORTING_WM_CHECK", 1, XA_WINDOW).empty()) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
    ev.xclient.format = 32;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    for (int waited = 0; waited < 500 && e.size() < 4; waited += 10) {
      XSync(dpy, False);
      e = Cardinals(dpy, w, "_NET_FRAME_EXTENTS", 4);
      if (e.size() < 4) usleep(10000);
    }
    if (e.size() < 4) return false;
  }
  for (int k = 0; k < 4; ++k) extents[k] = std::max(0L, e[size_t(k)]);
  return true;
}

// Asks the window manager for a window without its frame, or with it again
// (the Motif hints every manager reads: decorations, flag 2).
void AskForFrame(Display* dpy, Window w, bool frame) {
  const Atom hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  if (frame) {
    XDeleteProperty(dpy, w, hints);
    return;
  }
  const long value[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
  XChangeProperty(dpy, w, hints, hints, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 5);
}
}  // namespace

void X11VideoWindow::ResizeClient(int width, int height) {
  if (Lost(s_.get()) || !s_->own || width <= 0 || height <= 0) return;
  Display* dpy = s_->dpy;
  // The picture's area, inside the border asked for.
  int b = s_->borderAsked;
  if (width - 2 * b <= 0 || height - 2 * b <= 0) b = 0;
  const int pw = width - 2 * b, ph = height - 2 * b;
  // Where the work area has no room for the window, the picture keeps its
  // size: the border gives way first, then the window manager's frame, and
  // the window goes to the work area's corner.
  const Area work = WorkArea(dpy);
  const bool roomy = pw + 2 * b <= work.w && ph + 2 * b <= work.h;
  while (b > 0 && (pw + 2 * b > work.w || ph + 2 * b > work.h)) --b;
  s_->border = b;
  const int cw = pw + 2 * b, ch = ph + 2 * b;
  // The frame as the manager draws it (while the window goes without one,
  // the one it had counts).
  long frame[4] = {0, 0, 0, 0};
  if (!s_->frameless && FrameExtents(dpy, s_->win, frame)) std::copy(frame, frame + 4, s_->frame);
  const long* f = s_->frame;
  const bool frameless = cw + f[0] + f[1] > work.w || ch + f[2] + f[3] > work.h;
  if (frameless != s_->frameless) {
    AskForFrame(dpy, s_->win, !frameless);
    s_->frameless = frameless;
  }
  if (roomy && !frameless)
    XResizeWindow(dpy, s_->win, unsigned(cw), unsigned(ch));
  else
    XMoveResizeWindow(dpy, s_->win, work.x, work.y, unsigned(cw), unsigned(ch));
  XSync(dpy, False);
}

void X11VideoWindow::SetBorder(int pixels) { s_->border = s_->borderAsked = pixels > 0 ? pixels : 0; }

void X11VideoWindow::SetFullScreen(bool fullScreen) {
  if (Lost(s_.get()) || !s_->own) return;
  s_->fullScreen = fullScreen;
  Display* dpy = s_->dpy;
  Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = s_->win;
  ev.xclient.message_type = state;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = fullScreen ? 1 : 0;
  ev.xclient.data.l[1] = long(full);
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  if (fullScreen) {
    // Without a window manager nobody acts on the request: cover the screen.
    int screen = DefaultScreen(dpy);
    XMoveResizeWindow(dpy, s_->win, 0, 0, unsigned(DisplayWidth(dpy, screen)),
                      unsigned(DisplayHeight(dpy, screen)));
  }
  XSync(dpy, False);
}

bool X11VideoWindow::ClientSize(int* width, int* height) {
  if (Lost(s_.get())) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(s_->dpy, s_->win, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

// The rectangle of the client area the picture goes into: inside the own
// window's border, unless it covers the screen or the border leaves no room.
// A picture placed anew clears the window first, so that nothing drawn
// before (a picture at another place) stays in the border.
static bool PictureArea(X11VideoWindow& window, X11VideoWindow::State* s, int* x, int* y, int* w, int* h) {
  int cw, ch;
  if (!window.ClientSize(&cw, &ch) || cw <= 0 || ch <= 0) return false;
  int b = s->own && !s->fullScreen ? s->border : 0;
  if (cw - 2 * b <= 0 || ch - 2 * b <= 0) b = 0;
  *x = b;
  *y = b;
  *w = cw - 2 * b;
  *h = ch - 2 * b;
  if (*x != s->drawnX || *y != s->drawnY || *w != s->drawnW || *h != s->drawnH) {
    if (s->own) XClearWindow(s->dpy, s->win);
    s->drawnX = *x;
    s->drawnY = *y;
    s->drawnW = *w;
    s->drawnH = *h;
  }
  return true;
}

namespace {
std::atomic<OwnWindowClosedHandler> ownWindowClosedHandler{nullptr};
}  // namespace

void SetOwnWindowClosedHandler(OwnWindowClosedHandler handler) { ownWindowClosedHandler.store(handler); }

bool X11VideoWindow::ProcessEvents() {
  if (Lost(s_.get())) return false;
  while (XPending(s_->dpy) > 0) {
    XEvent ev;
    XNextEvent(s_->dpy, &ev);
    if (s_->own && ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == s_->wmDelete && !s_->closed) {
      // The user closed the window through the window manager.
      s_->closed = true;
      XUnmapWindow(s_->dpy, s_->win);
      XFlush(s_->dpy);
      if (OwnWindowClosedHandler handler = ownWindowClosedHandler.load()) handler();
    }
  }
  return !s_->closed;
}

XvSupport X11VideoWindow::QueryXvSupport() {
  XvSupport support;
  if (Lost(s_.get())) return support;
  unsigned version, release, request, event, error;
  if (XvQueryExtension(s_->dpy, &version, &release, &request, &event, &error) != Success) return support;
  unsigned count = 0;
  XvAdaptorInfo* adaptors = nullptr;
  if (XvQueryAdaptors(s_->dpy, DefaultRootWindow(s_->dpy), &count, &adaptors) != Success) return support;
  for (unsigned a = 0; a < count; ++a) {
    if (!(adaptors[a].type & XvInputMask) || !(adaptors[a].type & XvImageMask)) continue;
    for (unsigned long p = 0; p < adaptors[a].num_ports; ++p) {
      int n = 0;
      XvImageFormatValues* formats = XvListImageFormats(s_->dpy, adaptors[a].base_id + p, &n);
      for (int f = 0; f < n; ++f) {
        support.available = true;
        if (formats[f].id == kFourccYuy2) support.yuy2 = true;
        if (formats[f].id == kFourccI420) support.i420 = true;
      }
      if (formats) XFree(formats);
    }
  }
  if (adaptors) XvFreeAdaptorInfo(adaptors);
  return support;
}

bool X11VideoWindow::CreateXvImage(XvLayout layout, int width, int height) {
  DestroyXvImage();
  if (Lost(s_.get()) || width <= 0 || height <= 0) return false;
  Display* dpy = s_->dpy;
  const int fourcc = layout == XvLayout::YUY2 ? kFourccYuy2 : kFourccI420;
  unsigned count = 0;
  XvAdaptorInfo* adaptors = nullptr;
  if (XvQueryAdaptors(dpy, DefaultRootWindow(dpy), &count, &adaptors) != Success) return false;
  for (unsigned a = 0; a < count && !s_->portGrabbed; ++a) {
    if (!(adaptors[a].type & XvInputMask) || !(adaptors[a].type & XvImageMask)) continue;
    for (unsigned long p = 0; p < adaptors[a].num_ports && !s_->portGrabbed; ++p) {
      XvPortID port = adaptors[a].base_id + p;
      int n = 0;
      bool has = false;
      XvImageFormatValues* formats = XvListImageFormats(dpy, port, &n);
      for (int f = 0; f < n; ++f) has |= formats[f].id == fourcc;
      if (formats) XFree(formats);
      if (has && XvGrabPort(dpy, port, CurrentTime) == Success) {
        s_->port = port;
        s_->portGrabbed = true;
      }
    }
  }
  if (adaptors) XvFreeAdaptorInfo(adaptors);
  if (!s_->portGrabbed) return false;

  if (s_->shmUsable) {
    XvImage* probe = XvShmCreateImage(dpy, s_->port, fourcc, nullptr, width, height, &s_->xvShm.info);
    if (probe && s_->xvShm.Create(dpy, size_t(probe->data_size))) {
      probe->data = s_->xvShm.info.shmaddr;
      s_->xvImage = probe;
    } else if (probe) {
      XFree(probe);
    }
  }
  if (!s_->xvImage) {
    XvImage* img = XvCreateImage(dpy, s_->port, fourcc, nullptr, width, height);
    if (!img) {
      DestroyXvImage();
      return false;
    }
    s_->xvPlain.assign(size_t(img->data_size), 0);
    img->data = reinterpret_cast<char*>(s_->xvPlain.data());
    s_->xvImage = img;
  }
  s_->xvW = width;
  s_->xvH = height;
  return true;
}

bool X11VideoWindow::LockXvImage(XvPlanes* planes) {
  if (!s_->xvImage) return false;
  planes->data = reinterpret_cast<uint8_t*>(s_->xvImage->data);
  for (int k = 0; k < 3; ++k) {
    planes->offset[k] = k < s_->xvImage->num_planes ? s_->xvImage->offsets[k] : 0;
    planes->pitch[k] = k < s_->xvImage->num_planes ? s_->xvImage->pitches[k] : 0;
  }
  return true;
}

bool X11VideoWindow::PresentXvImage() {
  if (!s_->xvImage || Lost(s_.get())) return false;
  int x, y, cw, ch;
  if (!PictureArea(*this, s_.get(), &x, &y, &cw, &ch)) return false;
  int rc;
  if (s_->xvShm.attached) {
    rc = XvShmPutImage(s_->dpy, s_->port, s_->win, s_->gc, s_->xvImage, 0, 0, unsigned(s_->xvW),
                       unsigned(s_->xvH), x, y, unsigned(cw), unsigned(ch), False);
  } else {
    rc = XvPutImage(s_->dpy, s_->port, s_->win, s_->gc, s_->xvImage, 0, 0, unsigned(s_->xvW),
                    unsigned(s_->xvH), x, y, unsigned(cw), unsigned(ch));
  }
  XSync(s_->dpy, False);  // the image memory is ours again once the server has read it
  return rc == Success;
}

void X11VideoWindow::DestroyXvImage() {
  if (!s_->dpy) return;
  if (s_->xvImage) {
    s_->xvShm.Destroy(s_->dpy);
    XFree(s_->xvImage);
    s_->xvImage = nullptr;
  }
  s_->xvPlain.clear();
  if (s_->portGrabbed) {
    if (!Lost(s_.get())) XvUngrabPort(s_->dpy, s_->port, CurrentTime);
    s_->portGrabbed = false;
  }
}

namespace {
std::atomic<PlaneScaler> gPlaneScaler{nullptr};
}  // namespace

void SetBitmapPlaneScaler(PlaneScaler scaler) { gPlaneScaler.store(scaler); }

void ScaleBgr24ToBgrx(const uint8_t* src, int srcW, int srcH, int srcPitch, uint8_t* dst, int dstW,
                      int dstH, int dstPitch) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  const PlaneScaler scaler = gPlaneScaler.load();
  if (scaler && (srcW != dstW || srcH != dstH)) {
    // The three colour planes, top-down, each scaled by itself.
    const size_t in = size_t(srcW) * size_t(srcH), out = size_t(dstW) * size_t(dstH);
    std::vector<uint8_t> planes(3 * in), scaled(3 * out);
    for (int y = 0; y < srcH; ++y) {
      const uint8_t* row = src + size_t(srcH - 1 - y) * size_t(srcPitch);
      for (int x = 0; x < srcW; ++x)
        for (int c = 0; c < 3; ++c) planes[size_t(c) * in + size_t(y) * size_t(srcW) + size_t(x)] = row[3 * x + c];
    }
    for (int c = 0; c < 3; ++c)
      scaler(scaled.data() + size_t(c) * out, dstW, dstH, dstW, planes.data() + size_t(c) * in, srcW, srcH, srcW);
    for (int y = 0; y < dstH; ++y) {
      uint8_t* o = dst + size_t(y) * size_t(dstPitch);
      const size_t at = size_t(y) * size_t(dstW);
      for (int x = 0; x < dstW; ++x) {
        o[4 * x + 0] = scaled[at + size_t(x)];
        o[4 * x + 1] = scaled[out + at + size_t(x)];
        o[4 * x + 2] = scaled[2 * out + at + size_t(x)];
        o[4 * x + 3] = 0;
      }
    }
    return;
  }
  std::vector<int> xmap(static_cast<size_t>(dstW));
  for (int x = 0; x < dstW; ++x) xmap[size_t(x)] = int((int64_t(2 * x + 1) * srcW) / (2 * int64_t(dstW))) * 3;
  for (int y = 0; y < dstH; ++y) {
    int sy = int((int64_t(2 * y + 1) * srcH) / (2 * int64_t(dstH)));
    const uint8_t* row = src + size_t(srcH - 1 - sy) * size_t(srcPitch);  // bottom-up
    uint8_t* out = dst + size_t(y) * size_t(dstPitch);
    for (int x = 0; x < dstW; ++x) {
      const uint8_t* p = row + xmap[size_t(x)];
      out[4 * x + 0] = p[0];
      out[4 * x + 1] = p[1];
      out[4 * x + 2] = p[2];
      out[4 * x + 3] = 0;
    }
  }
}

bool X11VideoWindow::PresentBgr24(const uint8_t* bits, int width, int height, int pitch) {
  if (Lost(s_.get())) return false;
  int x, y, cw, ch;
  if (!PictureArea(*this, s_.get(), &x, &y, &cw, &ch)) return false;
  Display* dpy = s_->dpy;
  int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  int depth = DefaultDepth(dpy, screen);
  if (depth < 24) return false;  // 32-bit pixels only
  if (!s_->rgbImage || s_->rgbW != cw || s_->rgbH != ch) {
    DestroyRgbImage(s_.get());
    if (s_->shmUsable) {
      XImage* img = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &s_->rgbShm.info,
                                    unsigned(cw), unsigned(ch));
      if (img && s_->rgbShm.Create(dpy, size_t(img->bytes_per_line) * size_t(ch))) {
        img->data = s_->rgbShm.info.shmaddr;
        s_->rgbImage = img;
      } else if (img) {
        img->data = nullptr;
        XDestroyImage(img);
      }
    }
    if (!s_->rgbImage) {
      char* data = static_cast<char*>(std::calloc(size_t(cw) * size_t(ch), 4));
      if (!data) return false;
      s_->rgbImage = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, data, unsigned(cw), unsigned(ch),
                                  32, 0);
      if (!s_->rgbImage) {
        std::free(data);
        return false;
      }
    }
    s_->rgbW = cw;
    s_->rgbH = ch;
  }
  ScaleBgr24ToBgrx(bits, width, height, pitch, reinterpret_cast<uint8_t*>(s_->rgbImage->data), cw, ch,
                   s_->rgbImage->bytes_per_line);
  if (s_->rgbShm.attached) {
    XShmPutImage(dpy, s_->win, s_->gc, s_->rgbImage, 0, 0, x, y, unsigned(cw), unsigned(ch), False);
  } else {
    XPutImage(dpy, s_->win, s_->gc, s_->rgbImage, 0, 0, x, y, unsigned(cw), unsigned(ch));
  }
  XSync(dpy, False);
  return true;
}

bool X11VideoWindow::ReadBackRgb(std::string* rgb, int* width, int* height) {
  if (Lost(s_.get())) return false;
  XImage* img = nullptr;
  int cw = 0, ch = 0;
  {
    // The window may be unmapped, resized, made again or gone between the
    // questions: a read that fails is reported, not fatal.
    ErrorTrap trap(s_->dpy);
    XWindowAttributes a;
    if (!XGetWindowAttributes(s_->dpy, s_->win, &a) || trap.Failed()) return false;
    if (a.map_state != IsViewable || a.width <= 0 || a.height <= 0) return false;
    cw = a.width;
    ch = a.height;
    img = XGetImage(s_->dpy, s_->win, 0, 0, unsigned(cw), unsigned(ch), AllPlanes, ZPixmap);
    if (trap.Failed()) {
      if (img) XDestroyImage(img);
      return false;
    }
  }
  if (!img) return false;
  rgb->resize(size_t(cw) * size_t(ch) * 3);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      char* o = &(*rgb)[(size_t(y) * size_t(cw) + size_t(x)) * 3];
      o[0] = char((px >> 16) & 0xFF);
      o[1] = char((px >> 8) & 0xFF);
      o[2] = char(px & 0xFF);
    }
  XDestroyImage(img);
  *width = cw;
  *height = ch;
  return true;
}

}  // namespace platform
