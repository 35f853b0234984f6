/*
 * Creates and runs an X11 window that OpenGL can draw to, either top-level or as a child laid over
 * another window, and turns X events into WindowEvents. Open makes the connection, visual,
 * colormap and window, and Close gives them all back and resets the state so that Open can follow
 * again. While covering, NextEvent must be called regularly, as it is what follows the parent's
 * resizes and destruction. Changes to the covering child are made under drawMutex_, which a
 * presenting thread holds while drawing. Requests are skipped once the connection is lost.
 */
#include "platform/vr/vr_window.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include "platform/x11_display.h"
#include "platform/x11_errors.h"

namespace platform::vr {

// A null dpy means not open. Either own is set, or parent and child are used; child can be 0 while
// parent is set, when the parent could not be covered.
struct VrWindow::State {
  Display* dpy = nullptr;
  Window own = 0;       // top-level window of its own
  Window parent = 0;    // the window covered
  Window child = 0;     // the window drawn into when covering a parent
  Visual* visual = nullptr;
  int depth = 0;
  VisualID visualId = 0;
  Colormap colormap = 0;
  Atom wmDelete = 0;
  bool grabbed = false;
};

VrWindow::VrWindow() : s_(std::make_unique<State>()) {}
VrWindow::~VrWindow() { Close(); }

bool VrWindow::DisplayAvailable() { return X11VideoWindow::DisplayAvailable(); }

namespace {

// No display, or one whose server went away: no request is made on it.
bool Gone(const VrWindow::State* s) { return !s->dpy || x11::ConnectionLost(s->dpy); }

// Key releases are not selected, so only presses reach NextEvent.
constexpr long kInputMask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

// A double-buffered 8-bit RGB visual OpenGL can draw to, of the screen's
// default depth where one is offered (so the window reads back like others).
XVisualInfo* ChooseVisual(Display* dpy) {
  const int attributes[] = {GLX_X_RENDERABLE, True,  GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,     GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                            GLX_DOUBLEBUFFER, True, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), attributes, &count);
  if (!configs) return nullptr;
  XVisualInfo* chosen = nullptr;
  for (int i = 0; i < count; ++i) {
    XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, configs[i]);
    // A config may have no X visual, and no window can be made from it.
    if (!vi) continue;
    // The first visual is kept as a fallback and gives way only to one of default depth. With a
    // default of 24 and depths 32, 24, 24, the 32 is taken, then replaced by the first 24, and the
    // second 24 is freed.
    if (!chosen || (chosen->depth != DefaultDepth(dpy, DefaultScreen(dpy)) &&
                    vi->depth == DefaultDepth(dpy, DefaultScreen(dpy)))) {
      if (chosen) XFree(chosen);
      chosen = vi;
    } else {
      XFree(vi);
    }
  }
  XFree(configs);
  return chosen;
}

// The visual and depth may differ from the parent's. X then refuses the window unless it has a
// matching colormap and a border pixel of its own, so both are given. X also refuses a zero width
// or height, hence the minimum of 1.
Window CreateWindowIn(VrWindow::State* s, Window parent, int width, int height, long eventMask) {
  XSetWindowAttributes attrs{};
  attrs.colormap = s->colormap;
  attrs.border_pixel = 0;
  attrs.background_pixel = 0;
  attrs.event_mask = eventMask;
  return XCreateWindow(s->dpy, parent, 0, 0, unsigned(width > 0 ? width : 1), unsigned(height > 0 ? height : 1), 0,
                       s->depth, InputOutput, s->visual, CWColormap | CWBorderPixel | CWBackPixel | CWEventMask,
                       &attrs);
}

// A child covering `parent` (0 when the parent is gone), following its size.
Window CoverParent(VrWindow::State* s, Window parent) {
  XWindowAttributes a;
  // Fails when the parent is already destroyed, which is survivable because Open had errors
  // tolerated on this connection.
  if (!XGetWindowAttributes(s->dpy, parent, &a)) return 0;
  // Asks for the parent's ConfigureNotify and DestroyNotify, which NextEvent uses to resize or
  // forget the child.
  XSelectInput(s->dpy, parent, StructureNotifyMask);
  Window child = CreateWindowIn(s, parent, a.width, a.height, kInputMask | StructureNotifyMask);
  XMapWindow(s->dpy, child);
  // Waits until the server has handled the requests, so the child exists before its id is handed
  // to other users.
  XSync(s->dpy, False);
  return child;
}

// Leaves s->parent set: Retarget overwrites it and Close resets the whole state. Callers hold
// drawMutex_, since the drawable goes away here.
void LeaveParent(VrWindow::State* s) {
  if (s->child) XDestroyWindow(s->dpy, s->child);
  if (s->parent) XSelectInput(s->dpy, s->parent, NoEventMask);  // may be gone already
  XSync(s->dpy, False);
  s->child = 0;
}

}  // namespace

bool VrWindow::Open(unsigned long parent, const char* title, int clientWidth, int clientHeight) {
  // Reopening drops the earlier window and connection first. Close takes drawMutex_ itself, so it
  // must run before the lock further down.
  Close();
  State* s = s_.get();
  s->dpy = static_cast<Display*>(x11::OpenConnection());
  if (!s->dpy) return false;
  // The covered window belongs to another connection and may be destroyed
  // at any time: requests that meet it gone must not end the process.
  x11::TolerateErrors(s->dpy);
  XVisualInfo* vi = ChooseVisual(s->dpy);
  if (!vi) {
    Close();
    return false;
  }
  s->visual = vi->visual;
  s->depth = vi->depth;
  s->visualId = vi->visualid;
  XFree(vi);
  Window root = RootWindow(s->dpy, DefaultScreen(s->dpy));
  // A window whose visual is not the root's needs a colormap made for that visual.
  s->colormap = XCreateColormap(s->dpy, root, s->visual, AllocNone);
  if (parent == 0) {
    s->own = CreateWindowIn(s, root, clientWidth, clientHeight, kInputMask | StructureNotifyMask | ExposureMask);
    XStoreName(s->dpy, s->own, title ? title : "");
    XClassHint hint;
    hint.res_name = const_cast<char*>("quellvane-vr");
    hint.res_class = const_cast<char*>("Quellvane");
    XSetClassHint(s->dpy, s->own, &hint);
    // Announces that the window handles close requests, so the window manager sends a
    // ClientMessage instead of cutting the connection.
    s->wmDelete = XInternAtom(s->dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(s->dpy, s->own, &s->wmDelete, 1);
    XSync(s->dpy, False);
    return true;
  }
  std::lock_guard<std::mutex> lock(drawMutex_);
  s->parent = Window(parent);
  // May be 0 if the parent is already gone. Open still succeeds, Drawable() is then 0, and
  // Retarget can supply another window.
  s->child = CoverParent(s, s->parent);
  return true;
}

// Does nothing when not open, so repeated calls are harmless. The lock waits for a present in
// progress to finish. On a lost connection the requests are skipped, but the connection is still
// closed and the state reset.
void VrWindow::Close() {
  State* s = s_.get();
  if (!s->dpy) return;
  {
    std::lock_guard<std::mutex> lock(drawMutex_);
    if (!x11::ConnectionLost(s->dpy)) {
      if (s->grabbed) XUngrabPointer(s->dpy, CurrentTime);
      LeaveParent(s);
      if (s->own) XDestroyWindow(s->dpy, s->own);
      if (s->colormap) XFreeColormap(s->dpy, s->colormap);
      XSync(s->dpy, False);
    }
    x11::CloseConnection(s->dpy);
    *s = State{};
  }
}

void VrWindow::Retarget(unsigned long parent) {
  State* s = s_.get();
  if (Gone(s) || s->own) return;
  std::lock_guard<std::mutex> lock(drawMutex_);
  // The same parent is left alone only while its child exists; otherwise it is covered afresh.
  if (Window(parent) == s->parent && s->child) return;
  // Must come before s->parent changes, because it stops event delivery from the old parent.
  LeaveParent(s);
  s->parent = Window(parent);
  if (s->parent) s->child = CoverParent(s, s->parent);
}

unsigned long VrWindow::Drawable() const { return s_->own ? s_->own : s_->child; }
unsigned long VrWindow::TitledWindow() const { return s_->own ? s_->own : s_->parent; }
unsigned long VrWindow::VisualId() const { return s_->visualId; }

void VrWindow::Show() {
  State* s = s_.get();
  if (Gone(s)) return;
  // Only a top-level window needs mapping; a covering child was mapped when it was made.
  if (s->own) XMapRaised(s->dpy, s->own);
  XSync(s->dpy, False);
}

void VrWindow::Minimise() {
  State* s = s_.get();
  if (Gone(s) || !s->own) return;
  XIconifyWindow(s->dpy, s->own, DefaultScreen(s->dpy));
  XSync(s->dpy, False);
}

void VrWindow::SetTitle(const std::string& title) {
  State* s = s_.get();
  Window w = TitledWindow();
  if (Gone(s) || !w) return;
  // Sets the older WM_NAME; the UTF-8 _NET_WM_NAME below serves window managers that read it. When
  // covering, the title goes to the parent.
  XStoreName(s->dpy, w, title.c_str());
  Atom name = XInternAtom(s->dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(s->dpy, "UTF8_STRING", False);
  XChangeProperty(s->dpy, w, name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  int(title.size()));
  XFlush(s->dpy);
}

void VrWindow::CaptureMouse() {
  State* s = s_.get();
  Window w = Drawable();
  if (Gone(s) || !w || s->grabbed) return;
  // With owner events off, pointer events are reported relative to this window even when the
  // pointer is outside it. The server refuses the grab if the window is not viewable; grabbed then
  // stays false, and a later call tries again.
  s->grabbed = XGrabPointer(s->dpy, w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                            GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
}

void VrWindow::ReleaseMouse() {
  State* s = s_.get();
  if (Gone(s) || !s->grabbed) return;
  XUngrabPointer(s->dpy, CurrentTime);
  // Sends the release now, as no other request may follow soon to push it out.
  XFlush(s->dpy);
  s->grabbed = false;
}

namespace {
Key KeyOf(XKeyEvent* e) {
  // Index 0 is the key without Shift, so Shift+R still counts as R.
  switch (XLookupKeysym(e, 0)) {
    case XK_space: return Key::Space;
    case XK_F11: return Key::F11;
    case XK_Left: return Key::Left;
    case XK_Right: return Key::Right;
    case XK_Up: return Key::Up;
    case XK_Down: return Key::Down;
    case XK_r:
    case XK_R: return Key::R;
    default: return Key::Other;
  }
}
}  // namespace

// Fills in only the fields that belong to the event's kind; the others keep what the caller had in
// them.
bool VrWindow::NextEvent(WindowEvent* out, int timeoutMs) {
  State* s = s_.get();
  if (!s->dpy) return false;
  for (;;) {
    if (Gone(s)) {
      // The X server went away, and the window with it: closed.
      out->kind = WindowEvent::Kind::Close;
      return true;
    }
    // Xlib may already hold events it has read from the socket, and poll would not see those. The
    // queue is therefore emptied before waiting.
    while (XPending(s->dpy) > 0) {
      XEvent ev;
      XNextEvent(s->dpy, &ev);
      switch (ev.type) {
        case ClientMessage:
          if (Atom(ev.xclient.data.l[0]) == s->wmDelete) {
            out->kind = WindowEvent::Kind::Close;
            return true;
          }
          break;
        case KeyPress:
          // Covering another program's window, the keys the renderer has no
          // use for (and every key with Ctrl or Alt) are that window's:
          // they go on to it as if this child were not there.
          // (A key may still come for a child the window replaced.)
          if (!s->own && s->parent && (KeyOf(&ev.xkey) == Key::Other || (ev.xkey.state & (ControlMask | Mod1Mask)))) {
            // Ctrl+Space is passed on to the parent, while Space alone is reported to the caller.
            // The child is checked again under the lock, and a key that arrives without one is
            // dropped.
            std::lock_guard<std::mutex> lock(drawMutex_);
            if (s->child && s->parent) {
              XEvent forwarded = ev;
              // The event names this child as its window, so it is readdressed to the parent
              // before sending.
              forwarded.xkey.window = s->parent;
              forwarded.xkey.subwindow = None;
              XSendEvent(s->dpy, s->parent, True, KeyPressMask, &forwarded);
              XFlush(s->dpy);
            }
            break;
          }
          out->kind = WindowEvent::Kind::KeyDown;
          out->key = KeyOf(&ev.xkey);
          return true;
        case ButtonPress:
        case ButtonRelease:
          out->kind = ev.type == ButtonPress ? WindowEvent::Kind::ButtonDown : WindowEvent::Kind::ButtonUp;
          out->button = int(ev.xbutton.button);
          out->x = ev.xbutton.x;
          out->y = ev.xbutton.y;
          return true;
        case MotionNotify:
          out->kind = WindowEvent::Kind::Motion;
          out->x = ev.xmotion.x;
          out->y = ev.xmotion.y;
          return true;
        case ConfigureNotify:
          // Only the parent's resize matters here; one of the window itself is dropped without a
          // report.
          if (ev.xconfigure.window == s->parent && s->child) {
            std::lock_guard<std::mutex> lock(drawMutex_);
            if (s->child)
              XResizeWindow(s->dpy, s->child, unsigned(ev.xconfigure.width > 0 ? ev.xconfigure.width : 1),
                            unsigned(ev.xconfigure.height > 0 ? ev.xconfigure.height : 1));
          }
          break;
        case DestroyNotify:
          // The covered window went away, and our child with it.
          if (ev.xdestroywindow.window == s->parent || ev.xdestroywindow.window == s->child) {
            std::lock_guard<std::mutex> lock(drawMutex_);
            s->child = 0;
            s->parent = 0;
          }
          break;
        default:
          break;
      }
    }
    // Zero or a negative timeout returns at once, unlike poll, where a negative value waits
    // without limit.
    if (timeoutMs <= 0) return false;
    pollfd p{ConnectionNumber(s->dpy), POLLIN, 0};
    // Waits at most once per call. With a timeout of 100, a resize arriving after 20 ms is handled
    // and the call returns false without using the other 80. False therefore does not prove that
    // the full time has passed.
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    timeoutMs = 0;  // one more look at what arrived, then return
  }
}

}  // namespace platform::vr
