#include "platform/ui/window.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/host.h"

namespace ui {

// ------------------------------------------------------------------ hosts
namespace detail {

namespace {

// A top-level window: double-buffered, its children drawn over its picture.
struct TopHost : Fl_Double_Window, Host {
  TopHost(Wnd* w, const Rect& r) : Fl_Double_Window(r.left, r.top, r.Width(), r.Height()), Host(w) {
    end();
    box(FL_NO_BOX);
    callback(&Closed, this);
  }
  Fl_Widget* Widget() override { return this; }
  Fl_Window* AsWindow() override { return this; }
  // Nothing is drawn on a lost display.
  void flush() override {
    if (!DisplayLost()) Fl_Double_Window::flush();
  }
  void draw() override {
    if (wnd && (damage() & ~FL_DAMAGE_CHILD)) Push(wnd, 0, 0);
    draw_children();
  }
  int handle(int event) override {
    if (!wnd) return Fl_Double_Window::handle(event);
    // A disabled window (the owner of a modal dialog) takes no clicks.
    if (!active_r() && (event == FL_PUSH || event == FL_DRAG || event == FL_RELEASE)) return 1;
    if (event == FL_PUSH || event == FL_DRAG || event == FL_RELEASE || event == FL_MOVE) {
      // Children first; what no child takes is the window's own.
      if (event != FL_DRAG && event != FL_RELEASE && Fl_Double_Window::handle(event)) return 1;
      if ((event == FL_DRAG || event == FL_RELEASE) && Fl::pushed() != this) return Fl_Double_Window::handle(event);
      return Route(wnd, event, Point{Fl::event_x(), Fl::event_y()});
    }
    if (event == FL_ENTER || event == FL_LEAVE) {
      Fl_Double_Window::handle(event);
      return 1;
    }
    if (event == FL_SHOW || event == FL_HIDE) Mapped(event == FL_SHOW);
    // Enter is the window's own key (a dialog's OK), never a move to the
    // next control.
    if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) &&
        !Fl::event_state(FL_SHIFT | FL_CTRL | FL_ALT | FL_META))
      return wnd->SendMessage(kWmKeyDown, kKeyReturn, 0) != 0 ? 1 : 0;
    return Fl_Double_Window::handle(event);
  }
  // The first show makes the X window. The toolkit writes its properties and
  // maps it in one go, and marks every window without a frame as one the
  // taskbar leaves out; with the server held, the properties are put right
  // before the window manager and the taskbar read any of them.
  void show() override {
    if (shown() || parent() || !fl_display) {
      Fl_Double_Window::show();
      return;
    }
    ServerHold hold;
    Fl_Double_Window::show();
    if (shown()) PrepareForManager();
  }
  void PrepareForManager();
  // The window is shown or hidden on the screen: by us, or by the window
  // manager (minimised and restored from its taskbar, which the program
  // hears of only here).
  void Mapped(bool shown) {
    if (!shown) {
      // Hidden while we keep it shown: minimised.
      if (mapped && this->shown()) iconic = true;
      return;
    }
    if (!this->shown()) return;
    if (iconic && mapped) {
      iconic = false;
      wnd->Invalidate(true);
    }
    if (activateWhenMapped) ActivateWhenViewable();
  }
  // The manager takes the request once it has shown the window: the window
  // is mapped into the manager's frame before the frame itself is mapped.
  void ActivateWhenViewable() {
    if (!wnd || !WindowManagerRuns()) return;
    if (Viewable(this)) {
      activateWhenMapped = false;
      RequestActivation(this);
      return;
    }
    if (activationChecks++ < kActivationChecks)
      Fl::add_timeout(0.02, &CheckViewable, reinterpret_cast<void*>(uintptr_t(wnd->GetSafeHandle())));
  }
  static void CheckViewable(void* data) {
    Wnd* w = Wnd::FromHandle(WindowHandle(reinterpret_cast<uintptr_t>(data)));
    auto* self = w ? dynamic_cast<TopHost*>(w->Host()) : nullptr;
    if (self && self->activateWhenMapped) self->ActivateWhenViewable();
  }
  static constexpr int kActivationChecks = 150;  // 3 s
  // The window manager's close button and Escape.
  static void Closed(Fl_Widget*, void* data) {
    auto* self = static_cast<TopHost*>(data);
    if (!self->wnd) return;
    const bool escape = (Fl::event() == FL_KEYBOARD || Fl::event() == FL_SHORTCUT) && Fl::event_key() == FL_Escape;
    if (escape)
      self->wnd->SendMessage(kWmKeyDown, kKeyEscape, 0);
    else
      self->wnd->SendMessage(kWmSysCommand, kScClose, 0);
  }
};

// A child with an X window of its own.
struct NativeHost : Fl_Window, Host {
  NativeHost(Wnd* w, const Rect& r) : Fl_Window(r.left, r.top, r.Width(), r.Height()), Host(w) {
    end();
    box(FL_NO_BOX);
  }
  Fl_Widget* Widget() override { return this; }
  Fl_Window* AsWindow() override { return this; }
  void flush() override {
    if (!DisplayLost()) Fl_Window::flush();
  }
  void draw() override {
    if (wnd && (damage() & ~FL_DAMAGE_CHILD)) Push(wnd, 0, 0);
    draw_children();
  }
  int handle(int event) override {
    if (!wnd) return Fl_Window::handle(event);
    if (event == FL_PUSH || event == FL_DRAG || event == FL_RELEASE || event == FL_MOVE || event == FL_ENTER ||
        event == FL_LEAVE) {
      if (event == FL_PUSH && Fl_Window::handle(event)) return 1;
      return Route(wnd, event, Point{Fl::event_x(), Fl::event_y()});
    }
    return Fl_Window::handle(event);
  }
};

// A child control drawn into its parent's window.
struct ChildHost : Fl_Widget, Host {
  ChildHost(Wnd* w, const Rect& r) : Fl_Widget(r.left, r.top, r.Width(), r.Height()), Host(w) { box(FL_NO_BOX); }
  Fl_Widget* Widget() override { return this; }
  void draw() override {
    if (wnd) Push(wnd, x(), y());
  }
  int handle(int event) override {
    if (!wnd) return 0;
    switch (event) {
      case FL_ENTER: {
        Wnd* parent = wnd->GetParent();
        if (parent && parent->ToolTipsEnabled()) {
          const std::string tip = wnd->ToolTipText();
          if (!tip.empty()) {
            tipText = tip;
            // The area is the widget's own, in its coordinates: the toolkit
            // adds the widget's place in its window and the window's on the
            // screen, and opens the tip just below it.
            Fl_Tooltip::enter_area(this, 0, 0, w(), h(), tipText.c_str());
          }
        }
        [[fallthrough]];
      }
      case FL_PUSH:
      case FL_DRAG:
      case FL_RELEASE:
      case FL_MOVE:
      case FL_LEAVE:
        // The tip goes with the pointer and at a click.
        if (event == FL_LEAVE || event == FL_PUSH) DropToolTipOf(this);
        // A disabled control takes no mouse input (it is not lit under the
        // pointer either); only the pointer leaving it reaches it.
        if (!active_r() && event != FL_LEAVE) return 1;
        if (event == FL_PUSH && TabStop() && Fl::focus() != this) take_focus();
        return Route(wnd, event, Point{Fl::event_x() - x(), Fl::event_y() - y()});
      case FL_FOCUS:
      case FL_UNFOCUS:
        if (!TabStop()) return 0;
        wnd->SendMessage(event == FL_FOCUS ? kWmSetFocus : kWmKillFocus);
        return 1;
      case FL_KEYBOARD: {
        Message m;
        if (!TabStop() || !KeyMessageOfEvent(&m)) return 0;
        return wnd->SendMessage(m) != 0 ? 1 : 0;
      }
      default:
        return 0;
    }
  }
  bool TabStop() const { return wnd && (wnd->GetStyle() & kStyleTabStop) && active_r(); }
  std::string tipText;
};

}  // namespace

void Host::Push(Wnd* w, int x, int y) {
  const Bitmap& picture = w->PaintNow();
  if (!w->HasPicture() || picture.IsEmpty()) return;
  int cx, cy, cw, ch;
  fl_clip_box(x, y, picture.Width(), picture.Height(), cx, cy, cw, ch);
  if (cw <= 0 || ch <= 0) return;
  const int px = cx - x, py = cy - y;
  fl_draw_image(reinterpret_cast<const uchar*>(picture.Row(py) + px), cx, cy, cw, ch, 4,
                picture.Width() * int(sizeof(Colour)));
}

int Host::Route(Wnd* w, int event, Point client) {
  // A child the mouse passes through: the event is its parent's.
  if ((w->GetStyle() & kStyleMouseTransparent) && w->GetParent()) {
    Wnd* parent = w->GetParent();
    const Rect r = w->GetWindowRect();
    const Point origin = parent->ScreenToClient(Point{r.left, r.top});
    return Route(parent, event, Point{client.x + origin.x, client.y + origin.y});
  }
  Host* host = w->Host();
  const Point screen{Fl::event_x_root(), Fl::event_y_root()};
  const LParam at = PackPoint(client);
  switch (event) {
    case FL_PUSH: {
      const int button = Fl::event_button();
      if (button != FL_LEFT_MOUSE && button != FL_RIGHT_MOUSE) return 1;
      if (host->IsTopLevel()) {
        const int hit = int(w->SendMessage(kWmNcHitTest, 0, PackPoint(screen)));
        if (hit == kHitCaption) {
          w->SendMessage(button == FL_LEFT_MOUSE ? kWmNcLButtonDown : kWmNcRButtonDown, WParam(hit),
                         PackPoint(screen));
          return 1;
        }
      }
      w->SendMessage(button == FL_LEFT_MOUSE ? kWmLButtonDown : kWmRButtonDown,
                     button == FL_LEFT_MOUSE ? kMouseLeft : kMouseRight, at);
      return 1;
    }
    case FL_DRAG:
      if (host && host->dragging) {
        host->Widget()->position(screen.x - host->dragOffset.x, screen.y - host->dragOffset.y);
        return 1;
      }
      w->SendMessage(kWmMouseMove, kMouseLeft, at);
      return 1;
    case FL_RELEASE:
      if (host && host->dragging) {
        host->dragging = false;
        return 1;
      }
      if (Fl::event_button() == FL_LEFT_MOUSE) w->SendMessage(kWmLButtonUp, 0, at);
      return 1;
    case FL_MOVE:
    case FL_ENTER:
    case FL_LEAVE:
      w->SendMessage(kWmMouseMove, 0, at);
      return 1;
    default:
      return 0;
  }
}

void ApplyShape(Fl_Window* window, const std::optional<Region>& region) {
  if (!window || !window->shown() || !DisplayOpen()) return;
  const Window xid = fl_xid(window);
  if (!region) {
    XShapeCombineMask(fl_display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rects;
  rects.reserve(region->Rects().size());
  for (const Rect& r : region->Rects())
    rects.push_back(XRectangle{short(r.left), short(r.top), (unsigned short)r.Width(), (unsigned short)r.Height()});
  XShapeCombineRectangles(fl_display, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
}

void DropToolTipOf(Fl_Widget* widget) {
  // The tip's window went with a lost display.
  if (widget && Fl_Tooltip::current() == widget && !DisplayLost()) Fl_Tooltip::enter_area(nullptr, 0, 0, 0, 0, nullptr);
}

namespace {

// A property of 32-bit items of a window (atoms, windows); empty when it has none.
std::vector<unsigned long> WindowProperty32(Window window, Atom property, Atom type) {
  std::vector<unsigned long> items;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(fl_display, window, property, 0, 1024, False, type, &actualType, &actualFormat, &count,
                         &after, &data) == Success &&
      data && actualFormat == 32) {
    const unsigned long* words = reinterpret_cast<const unsigned long*>(data);
    items.assign(words, words + count);
  }
  if (data) XFree(data);
  return items;
}

void SendToWindowManager(Window window, Atom message, long d0, long d1, long d2 = 0, long d3 = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = message;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = d0;
  ev.xclient.data.l[1] = d1;
  ev.xclient.data.l[2] = d2;
  ev.xclient.data.l[3] = d3;
  XSendEvent(fl_display, DefaultRootWindow(fl_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XFlush(fl_display);
}

}  // namespace

bool WindowManagerRuns() {
  if (!DisplayOpen()) return false;
  const Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
  const std::vector<unsigned long> root = WindowProperty32(DefaultRootWindow(fl_display), check, XA_WINDOW);
  if (root.size() != 1) return false;
  // The window named there names itself while the manager runs.
  const std::vector<unsigned long> self = WindowProperty32(Window(root[0]), check, XA_WINDOW);
  return self.size() == 1 && self[0] == root[0];
}

void RequestActivation(Fl_Window* window) {
  if (!window || !window->shown() || !DisplayOpen()) return;
  // Source 1, the application's request, with the time of the user's last
  // action: the event being handled (a key, a click that closed a dialog),
  // or the action that showed the window.
  auto* host = dynamic_cast<Host*>(static_cast<Fl_Widget*>(window));
  const unsigned long time = fl_event_time ? fl_event_time : host ? host->userTime : 0;
  SendToWindowManager(fl_xid(window), XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False), 1, long(time));
}

ServerHold::ServerHold() {
  if (DisplayOpen()) XGrabServer(fl_display);
}

ServerHold::~ServerHold() {
  if (!DisplayOpen()) return;
  XUngrabServer(fl_display);
  XFlush(fl_display);
}

Rect PlaceOver(Wnd* owner, int width, int height) {
  while (owner && owner->GetParent()) owner = owner->GetParent();
  const Rect area = DisplayOpen() ? WorkArea() : Rect{0, 0, 1920, 1080};
  const Rect o = owner && owner->IsWindow() && owner->IsWindowVisible() ? owner->GetWindowRect() : area;
  int x = o.left + (o.Width() - width) / 2, y = o.top + (o.Height() - height) / 2;
  x = std::max(area.left, std::min(x, area.right - width));
  y = std::max(area.top, std::min(y, area.bottom - height));
  return Rect::FromSize(x, y, width, height);
}

void MarkAsDialogOf(Fl_Window* window, Wnd* owner) {
  while (owner && owner->GetParent()) owner = owner->GetParent();
  if (!window || !window->shown() || !DisplayOpen() || !owner || !owner->NativeWindow()) return;
  const Window xid = fl_xid(window);
  if (xid == Window(owner->NativeWindow())) return;
  XSetTransientForHint(fl_display, xid, Window(owner->NativeWindow()));
  const Atom dialog = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
  // Opened by a key or a click of the user's: the window manager gives it
  // the keyboard as it would to the window of that action.
  if (fl_event_time) {
    const unsigned long time = fl_event_time;
    XChangeProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&time), 1);
  }
}

namespace {
int NoteDestroyedOutside(void* event, void*) {
  const XEvent* e = static_cast<const XEvent*>(event);
  if (e->type != DestroyNotify || e->xdestroywindow.event != e->xdestroywindow.window) return 0;
  // The toolkit forgets a window it destroys itself before the event comes.
  Fl_Window* window = fl_find(e->xdestroywindow.window);
  auto* host = window ? dynamic_cast<TopHost*>(static_cast<Fl_Widget*>(window)) : nullptr;
  if (!host || !host->wnd || host->destroyedOutside) return 0;
  host->destroyedOutside = true;
  host->wnd->PostMessage(kWmSysCommand, kScClose, 0);
  return 0;
}

int DropEventOfALostDisplay(void*, void*) { return DisplayLost() ? 1 : 0; }
}  // namespace

void WatchWindowsDestroyedOutside() { Fl::add_system_handler(&NoteDestroyedOutside, nullptr); }

// Added last, so asked first.
void DropEventsOfALostDisplay() { Fl::add_system_handler(&DropEventOfALostDisplay, nullptr); }

bool Viewable(Fl_Window* window) {
  if (!window || !window->shown() || !DisplayOpen()) return false;
  XWindowAttributes a;
  return XGetWindowAttributes(fl_display, fl_xid(window), &a) && a.map_state == IsViewable;
}

namespace {
// The server's time now: the time stamp of a change of a property of the
// window (made under a ServerHold, so nobody else sees it).
unsigned long ServerTimeNow(Window xid) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(fl_display, xid, &a)) return 0;
  if (!(a.your_event_mask & PropertyChangeMask)) XSelectInput(fl_display, xid, a.your_event_mask | PropertyChangeMask);
  const Atom stamp = XInternAtom(fl_display, "_QUELLVANE_TIME_STAMP", False);
  XChangeProperty(fl_display, xid, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XDeleteProperty(fl_display, xid, stamp);
  XSync(fl_display, False);
  struct Match {
    Window window;
    Atom atom;
  } match{xid, stamp};
  XEvent ev;
  unsigned long time = 0;
  while (XCheckIfEvent(
      fl_display, &ev,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        const auto* m = reinterpret_cast<const Match*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
      },
      reinterpret_cast<XPointer>(&match)))
    if (!time) time = ev.xproperty.time;
  return time;
}
}  // namespace

void TopHost::PrepareForManager() {
  const Window xid = fl_xid(this);
  if (taskbarEntry) {
    // The toolkit's mark of a window without a frame goes before anyone reads it.
    const Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
    const unsigned long skip = XInternAtom(fl_display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    std::vector<unsigned long> items = WindowProperty32(xid, state, XA_ATOM);
    const auto kept = std::remove(items.begin(), items.end(), skip);
    if (kept != items.end()) {
      items.erase(kept, items.end());
      if (items.empty())
        XDeleteProperty(fl_display, xid, state);
      else
        XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
    }
  }
  if (Wnd* owner = Wnd::FromHandle(dialogOf)) {
    MarkAsDialogOf(this, owner);
    userTime = fl_event_time;
    return;
  }
  // A window of its own: shown by the user's last action, or (the program's
  // first window, before any event) by the start the user asked for just now.
  userTime = fl_event_time ? fl_event_time : ServerTimeNow(xid);
  if (userTime)
    XChangeProperty(fl_display, xid, XInternAtom(fl_display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&userTime), 1);
}

namespace {
std::vector<ModalLoop*>& ModalLoops() {
  static auto* loops = new std::vector<ModalLoop*>;
  return *loops;
}
}  // namespace

void EnterModalLoop(ModalLoop* loop) { ModalLoops().push_back(loop); }

void LeaveModalLoop(ModalLoop* loop) {
  auto& loops = ModalLoops();
  loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
}

void CancelModalLoopsInside(ModalLoop* loop) {
  auto& loops = ModalLoops();
  auto it = loop ? std::find(loops.begin(), loops.end(), loop) : loops.begin();
  if (it == loops.end()) return;
  for (auto inner = loop ? it + 1 : it; inner != loops.end(); ++inner) (*inner)->cancelled = true;
  // A popup menu still open is over the window whose loop ends (a close
  // that came from outside, a timer): it ends too, or its own loop would
  // wait for a choice and keep the ending loop from ever being left.
  EndPopupMenu();
  // The loops wake from their wait.
  if (DisplayOpen()) Fl::awake();
}

namespace {
std::unordered_map<WindowHandle, Wnd*>& Handles() {
  static auto* m = new std::unordered_map<WindowHandle, Wnd*>;
  return *m;
}
WindowHandle nextHandle = 0;
}  // namespace

void RegisterHandle(Wnd* w, WindowHandle* handle) {
  do {
    ++nextHandle;
  } while (nextHandle == 0 || Handles().count(nextHandle));
  *handle = nextHandle;
  Handles()[nextHandle] = w;
}

void UnregisterHandle(WindowHandle handle) { Handles().erase(handle); }

void CloseWindowsOfLostDisplay() {
  std::vector<WindowHandle> made;
  for (const auto& [handle, w] : Handles()) {
    Fl_Window* win = w->Host() ? w->Host()->AsWindow() : nullptr;
    if (!w->GetParent() && win && win->shown()) made.push_back(handle);
  }
  for (WindowHandle h : made) PostMessageTo(h, Message{kWmSysCommand, kScClose, 0, nullptr});
}

}  // namespace detail

Wnd* Wnd::FromHandle(WindowHandle h) {
  auto it = detail::Handles().find(h);
  return it == detail::Handles().end() ? nullptr : it->second;
}

// ------------------------------------------------------------------ timers
struct Wnd::Timer {
  WindowHandle window;
  unsigned id;
  double period;
  static void Fired(void* data) {
    auto* t = static_cast<Timer*>(data);
    Fl::repeat_timeout(t->period, &Fired, data);
    // The handler may kill this timer: nothing of it is read afterwards.
    const unsigned id = t->id;
    if (Wnd* w = FromHandle(t->window)) w->SendMessage(kWmTimer, id, 0);
  }
};

void Wnd::SetTimer(unsigned id, unsigned periodMs) {
  KillTimer(id);
  if (!handle_) return;
  auto t = std::make_unique<Timer>(Timer{handle_, id, std::max(1u, periodMs) / 1000.0});
  Fl::add_timeout(t->period, &Timer::Fired, t.get());
  timers_[id] = std::move(t);
}

void Wnd::KillTimer(unsigned id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  Fl::remove_timeout(&Timer::Fired, it->second.get());
  timers_.erase(it);
}

// ------------------------------------------------------------------ window
namespace {
Wnd* captureWnd = nullptr;

void RedrawLater(void* data) {
  if (Wnd* w = Wnd::FromHandle(WindowHandle(reinterpret_cast<uintptr_t>(data)))) w->Invalidate(false);
}
}  // namespace

Wnd::Wnd() = default;

Wnd::~Wnd() {
  Wnd::DestroyWindow();
  if (parent_) parent_->ForgetChild(this);
}

void Wnd::ForgetChild(Wnd* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

bool Wnd::CreateTopLevel(const std::string& title, const Rect& screen, unsigned style) {
  return Create(nullptr, 0, screen, style, title);
}

bool Wnd::CreateChild(Wnd* parent, int id, const Rect& rect, unsigned style, const std::string& text) {
  if (!parent || !parent->host_ || !parent->host_->AsWindow()) return false;
  return Create(parent, id, rect, style, text);
}

bool Wnd::Create(Wnd* parent, int id, const Rect& rect, unsigned style, const std::string& text) {
  if (host_) return false;
  InitGuiThread();
  Fl_Group::current(nullptr);
  parent_ = parent;
  id_ = id;
  style_ = style;
  text_ = text;
  erasePending_ = true;
  hasPicture_ = false;
  // A standard control brings its own host; the layer makes the others.
  detail::Host* host = parent ? MakeHost(rect) : nullptr;
  if (!host && !parent) {
    auto* top = new detail::TopHost(this, rect);
    if (style & kStylePopup) top->border(0);
    top->copy_label(text.c_str());
    top->xclass("quellvane");
    host = top;
  } else if (!host && (style & kStyleNativeWindow)) {
    host = new detail::NativeHost(this, rect);
  } else if (!host) {
    host = new detail::ChildHost(this, rect);
  }
  host_ = host;
  detail::RegisterHandle(this, &handle_);
  if (parent) {
    parent->host_->AsWindow()->add(host->Widget());
    parent->children_.push_back(this);
  }
  if (style & kStyleDisabled) host->Widget()->deactivate();
  if (!(style & kStyleVisible)) host->Widget()->hide();
  if (SendMessage(kWmCreate) < 0) {
    DestroyWindow();
    return false;
  }
  if (style & kStyleVisible) ShowWindow(true);
  return true;
}

bool Wnd::DestroyWindow() {
  if (!host_) return false;
  SendMessage(kWmDestroy);
  while (!children_.empty()) {
    Wnd* child = children_.back();
    child->DestroyWindow();
    child->parent_ = nullptr;
    children_.pop_back();
  }
  while (!timers_.empty()) KillTimer(timers_.begin()->first);
  if (captureWnd == this) captureWnd = nullptr;
  detail::UnregisterHandle(handle_);
  handle_ = 0;
  detail::Host* host = host_;
  host_ = nullptr;
  host->wnd = nullptr;
  Fl_Widget* widget = host->Widget();
  detail::DropToolTipOf(widget);
  if (Fl_Group* group = widget->parent()) group->remove(widget);
  // A lost display's windows went with it: the toolkit's window that had
  // one is kept (hiding or deleting it asks the dead connection to destroy
  // it), in the toolkit's list of its windows.
  Fl_Window* win = host->AsWindow();
  if (win && win->shown() && DisplayLost()) return true;
  if (win) win->hide();
  // Deleted once the toolkit is out of its handlers: the window may be
  // destroyed from inside one of its own events.
  Fl::delete_widget(widget);
  return true;
}

bool Wnd::IsWindow() const { return host_ != nullptr; }

uintptr_t Wnd::NativeWindow() const {
  if (!host_) return 0;
  Fl_Window* win = host_->AsWindow();
  return win && win->shown() ? uintptr_t(fl_xid(win)) : 0;
}

Wnd* Wnd::GetDlgItem(int id) const {
  for (Wnd* c : children_)
    if (c->id_ == id) return c;
  return nullptr;
}

void Wnd::MoveWindow(const Rect& r, bool repaint) {
  // A window's move asks the display, which is lost.
  if (!host_ || (host_->AsWindow() && DisplayLost())) return;
  Fl_Widget* w = host_->Widget();
  detail::DropToolTipOf(w);
  const bool resized = w->w() != r.Width() || w->h() != r.Height();
  w->resize(r.left, r.top, std::max(r.Width(), 0), std::max(r.Height(), 0));
  if (resized) erasePending_ = true;
  if (repaint) {
    Invalidate(true);
    // A child leaves its old place: the parent's picture shows there again.
    if (parent_) parent_->Invalidate(false);
  }
}

void Wnd::SetPosition(int x, int y) {
  if (host_ && !(host_->AsWindow() && DisplayLost())) host_->Widget()->position(x, y);
}

Rect Wnd::GetWindowRect() const {
  if (!host_) return Rect{};
  Fl_Widget* w = host_->Widget();
  if (!parent_) return Rect::FromSize(w->x(), w->y(), w->w(), w->h());
  const Point p = parent_->ClientToScreen(Point{w->x(), w->y()});
  return Rect::FromSize(p.x, p.y, w->w(), w->h());
}

Rect Wnd::GetClientRect() const {
  if (!host_) return Rect{};
  return Rect{0, 0, host_->Widget()->w(), host_->Widget()->h()};
}

Point Wnd::ClientToScreen(Point p) const {
  const Rect r = GetWindowRect();
  return Point{p.x + r.left, p.y + r.top};
}

Point Wnd::ScreenToClient(Point p) const {
  const Rect r = GetWindowRect();
  return Point{p.x - r.left, p.y - r.top};
}

void Wnd::ShowWindow(bool show) {
  if (!host_) return;
  Fl_Widget* widget = host_->Widget();
  Fl_Window* win = host_->AsWindow();
  if (!win) {
    if (show) {
      widget->show();
      style_ |= kStyleVisible;
    } else {
      detail::DropToolTipOf(widget);
      widget->hide();
      style_ &= ~kStyleVisible;
      if (parent_) parent_->Invalidate(false);
    }
    return;
  }
  if (show) {
    style_ |= kStyleVisible;
    host_->iconic = false;
    if (parent_ && !parent_->NativeWindow()) {
      widget->set_visible();
      return;  // made when the parent is shown
    }
    if (!DisplayOpen()) {
      widget->set_visible();
      return;
    }
    if (!win->shown()) {
      win->show();
      // Native children get their X windows now, so that their ids hold
      // from here on.
      for (Wnd* c : children_)
        if (c->host_ && c->host_->AsWindow() && (c->style_ & kStyleVisible)) c->ShowWindow(true);
    } else if (!host_->mapped) {
      XMapRaised(fl_display, fl_xid(win));
      win->set_visible();
    }
    host_->mapped = true;
    if (!parent_) detail::ApplyShape(win, region_);
    win->redraw();
  } else {
    style_ &= ~kStyleVisible;
    if (Fl_Tooltip::current() && Fl_Tooltip::current()->window() == win) detail::DropToolTipOf(Fl_Tooltip::current());
    // Hidden, not destroyed: the X window (and with it the window another
    // thread may draw into) keeps its id.
    if (win->shown() && DisplayOpen()) {
      XUnmapWindow(fl_display, fl_xid(win));
      XFlush(fl_display);
    }
    host_->mapped = false;
    win->clear_visible();
  }
}

bool Wnd::IsWindowVisible() const { return host_ && (style_ & kStyleVisible); }

void Wnd::EnableWindow(bool enable) {
  if (!host_) return;
  if (enable) {
    host_->Widget()->activate();
    style_ &= ~kStyleDisabled;
  } else {
    host_->Widget()->deactivate();
    style_ |= kStyleDisabled;
  }
  Invalidate(true);
}

bool Wnd::IsWindowEnabled() const { return host_ && !(style_ & kStyleDisabled); }

void Wnd::Minimise() {
  if (!host_ || parent_) return;
  Fl_Window* win = host_->AsWindow();
  if (win->shown() && DisplayOpen()) win->iconize();
  host_->iconic = true;
}

bool Wnd::IsIconic() const { return host_ && host_->iconic; }

void Wnd::SetForeground() {
  if (!host_ || !DisplayOpen()) return;
  Fl_Window* win = host_->AsWindow();
  if (win && win->shown()) XRaiseWindow(fl_display, fl_xid(win));
}

void Wnd::Activate() {
  if (!host_ || parent_ || !DisplayOpen()) return;
  Fl_Window* win = host_->AsWindow();
  if (!win->shown()) return;
  XRaiseWindow(fl_display, fl_xid(win));
  if (!detail::WindowManagerRuns()) {
    // Without a window manager the keys go to the window under the pointer.
    XFlush(fl_display);
    return;
  }
  if (detail::Viewable(win)) {
    detail::RequestActivation(win);
    return;
  }
  // Asked for once the manager has shown it (and looked for from now on:
  // the manager may have mapped the window into its frame already).
  host_->activateWhenMapped = true;
  host_->activationChecks = 0;
  if (host_->mapped) {
    if (auto* top = dynamic_cast<detail::TopHost*>(host_)) top->ActivateWhenViewable();
  }
}

void Wnd::SetFullScreen(bool fullScreen) {
  if (!host_ || parent_ || !DisplayOpen()) return;
  Fl_Window* win = host_->AsWindow();
  // Only a window manager can lift a window over its panels; without one
  // the window keeps the rectangle it was made with.
  if (!detail::WindowManagerRuns()) return;
  if (fullScreen)
    win->fullscreen();
  else if (win->fullscreen_active())
    win->fullscreen_off();
}

void Wnd::SetTaskbarEntry(bool entry) {
  if (host_ && !parent_) host_->taskbarEntry = entry;
}

void Wnd::BringToTop() {
  if (!host_) return;
  if (!parent_) {
    SetForeground();
    return;
  }
  // The last child is drawn last.
  Fl_Widget* widget = host_->Widget();
  if (Fl_Group* group = widget->parent()) {
    group->remove(widget);
    group->add(widget);
  }
  parent_->ForgetChild(this);
  parent_->children_.push_back(this);
  Invalidate(false);
}

void Wnd::SetTopMost(bool topMost) {
  if (!host_ || parent_ || !DisplayOpen()) return;
  Fl_Window* win = host_->AsWindow();
  if (!win->shown()) return;
  // Asks the window manager; without one nothing changes.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = fl_xid(win);
  ev.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = topMost ? 1 : 0;
  ev.xclient.data.l[1] = long(XInternAtom(fl_display, "_NET_WM_STATE_ABOVE", False));
  XSendEvent(fl_display, DefaultRootWindow(fl_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XFlush(fl_display);
}

void Wnd::SetCursorVisible(bool visible) {
  if (!host_) return;
  if (Fl_Window* win = host_->AsWindow(); win && !DisplayLost())
    win->cursor(visible ? FL_CURSOR_DEFAULT : FL_CURSOR_NONE);
}

void Wnd::SetWindowText(const std::string& text) {
  text_ = text;
  if (host_ && !parent_ && !DisplayLost()) host_->Widget()->copy_label(text.c_str());
  Invalidate(true);
}

void Wnd::SetWindowRgn(std::optional<Region> region, bool redraw) {
  region_ = std::move(region);
  if (host_ && !parent_) detail::ApplyShape(host_->AsWindow(), region_);
  if (redraw) Invalidate(true);
}

void Wnd::Invalidate(bool erase) {
  if (!host_) return;
  if (erase) erasePending_ = true;
  if (painting_) {
    // The toolkit clears the damage after the paint: ask again once it is done.
    Fl::add_timeout(0.0, &RedrawLater, reinterpret_cast<void*>(uintptr_t(handle_)));
    return;
  }
  host_->Widget()->redraw();
}

void Wnd::InvalidateRect(const Rect& r, bool erase) {
  if (!host_) return;
  if (erase) erasePending_ = true;
  if (painting_ || r.IsEmpty()) {
    Invalidate(erase);
    return;
  }
  Fl_Widget* w = host_->Widget();
  if (host_->AsWindow())
    w->damage(FL_DAMAGE_ALL, r.left, r.top, r.Width(), r.Height());
  else
    w->redraw();
}

void Wnd::UpdateWindow() {
  if (!host_ || painting_ || !DisplayOpen()) return;
  Fl::flush();
}

const Bitmap& Wnd::PaintNow() {
  // What the toolkit holds of a window's size may be a lost display's
  // failed answer: nothing is painted.
  if (DisplayLost()) return picture_;
  const Rect client = GetClientRect();
  if (picture_.Width() != client.Width() || picture_.Height() != client.Height()) {
    picture_ = Bitmap(client.Width(), client.Height(), background_);
    erasePending_ = true;
    hasPicture_ = false;
  }
  if (picture_.IsEmpty()) return picture_;
  painting_ = true;
  Dc dc(&picture_);
  if (erasePending_) {
    erasePending_ = false;
    SendMessage(kWmEraseBkgnd, reinterpret_cast<WParam>(&dc));
  }
  SendMessage(kWmPaint, reinterpret_cast<WParam>(&dc));
  if (dc.Drawn()) hasPicture_ = true;
  painting_ = false;
  return picture_;
}

LResult Wnd::SendMessage(unsigned msg, WParam wParam, LParam lParam) {
  Message m{msg, wParam, lParam, nullptr};
  return SendMessage(m);
}

LResult Wnd::SendMessage(Message& m) {
  if (!IsGuiThread()) {
    // Another thread waits for nothing: its message is posted.
    PostMessageTo(handle_, Message{m.id, m.wParam, m.lParam, std::move(m.payload)});
    return 0;
  }
  return WindowProc(m);
}

bool Wnd::PostMessage(unsigned msg, WParam wParam, LParam lParam, std::unique_ptr<MessagePayload> payload) {
  return PostMessageTo(handle_, Message{msg, wParam, lParam, std::move(payload)});
}

void Wnd::SetCapture() {
  if (captureWnd == this) return;
  Wnd* previous = captureWnd;
  captureWnd = this;
  if (previous) previous->SendMessage(kWmCaptureChanged);
}

void Wnd::ReleaseCapture() {
  Wnd* previous = captureWnd;
  captureWnd = nullptr;
  if (previous) previous->SendMessage(kWmCaptureChanged);
}

Wnd* Wnd::GetCapture() { return captureWnd; }

std::string Wnd::ToolTipText() {
  if (!parent_ || !parent_->toolTips_) return std::string();
  ToolTipRequest request;
  request.controlId = id_;
  if (!parent_->SendMessage(kWmNotify, WParam(id_), reinterpret_cast<LParam>(&request))) return std::string();
  request.text[sizeof request.text - 1] = '\0';
  return request.text;
}

void Wnd::MapCommand(int id, std::function<void()> h) { commandMap_[id] = std::move(h); }

void Wnd::MapCommandRange(int first, int last, std::function<void(int)> h) {
  commandRanges_.push_back(CommandRange{first, last, std::move(h)});
}

void Wnd::BeginWindowDrag(Point screen) {
  Wnd* top = this;
  while (top->parent_) top = top->parent_;
  if (!top->host_) return;
  const Rect r = top->GetWindowRect();
  top->host_->dragging = true;
  top->host_->dragOffset = Point{screen.x - r.left, screen.y - r.top};
}

LResult Wnd::WindowProc(Message& m) {
  auto mapped = messageMap_.find(m.id);
  if (mapped != messageMap_.end()) return mapped->second(m);
  switch (m.id) {
    case kWmCreate:
      return OnCreate();
    case kWmDestroy:
      OnDestroy();
      return 0;
    case kWmPaint:
      OnPaint(*reinterpret_cast<Dc*>(m.wParam));
      return 0;
    case kWmEraseBkgnd:
      return OnEraseBkgnd(*reinterpret_cast<Dc*>(m.wParam)) ? 1 : 0;
    case kWmNcHitTest:
      return OnNcHitTest(UnpackPoint(m.lParam));
    case kWmNcLButtonDown:
      OnNcLButtonDown(int(m.wParam), UnpackPoint(m.lParam));
      return 0;
    case kWmNcRButtonDown:
      OnNcRButtonDown(int(m.wParam), UnpackPoint(m.lParam));
      return 0;
    case kWmLButtonDown:
      OnLButtonDown(unsigned(m.wParam), UnpackPoint(m.lParam));
      return 0;
    case kWmLButtonUp:
      OnLButtonUp(unsigned(m.wParam), UnpackPoint(m.lParam));
      return 0;
    case kWmMouseMove:
      OnMouseMove(unsigned(m.wParam), UnpackPoint(m.lParam));
      return 0;
    case kWmRButtonDown:
      OnRButtonDown(unsigned(m.wParam), UnpackPoint(m.lParam));
      return 0;
    case kWmCaptureChanged:
      OnCaptureChanged();
      return 0;
    case kWmTimer:
      OnTimer(unsigned(m.wParam));
      return 0;
    case kWmCommand: {
      const int id = int(m.wParam & 0xFFFF);
      auto c = commandMap_.find(id);
      if (c != commandMap_.end()) {
        c->second();
        return 1;
      }
      for (const CommandRange& r : commandRanges_)
        if (id >= r.first && id <= r.last) {
          r.handler(id);
          return 1;
        }
      return OnCommand(m.wParam, m.lParam) ? 1 : 0;
    }
    case kWmSysCommand:
      OnSysCommand(unsigned(m.wParam), m.lParam);
      return 0;
    case kWmHScroll:
      OnHScroll(int(m.wParam & 0xFFFF), int(m.wParam >> 16), FromHandle(WindowHandle(m.lParam)));
      return 0;
    case kWmClose:
      OnClose();
      return 0;
    case kWmKeyDown:
    case kWmSysKeyDown:
      return OnKeyDown(int(m.wParam), unsigned(m.lParam)) ? 1 : 0;
    case kWmNotify: {
      auto* request = reinterpret_cast<ToolTipRequest*>(m.lParam);
      if (request && request->code == kNotifyToolTipText)
        return OnToolTipText(request->controlId, request->text, sizeof request->text) ? 1 : 0;
      return 0;
    }
    default:
      return 0;
  }
}

void Wnd::OnPaint(Dc&) {}

bool Wnd::OnEraseBkgnd(Dc& dc) {
  dc.FillSolidRect(GetClientRect(), background_);
  return true;
}

int Wnd::OnNcHitTest(Point) { return kHitClient; }

void Wnd::OnNcLButtonDown(int hit, Point screen) {
  if (hit == kHitCaption) BeginWindowDrag(screen);
}

void Wnd::OnNcRButtonDown(int, Point) {}
void Wnd::OnLButtonDown(unsigned, Point) {}
void Wnd::OnLButtonUp(unsigned, Point) {}
void Wnd::OnMouseMove(unsigned, Point) {}
void Wnd::OnRButtonDown(unsigned, Point) {}
void Wnd::OnTimer(unsigned) {}
bool Wnd::OnCommand(WParam, LParam) { return false; }

void Wnd::OnSysCommand(unsigned id, LParam) {
  switch (id & 0xFFF0) {
    case kScClose:
      SendMessage(kWmClose);
      break;
    case kScMinimise:
      Minimise();
      break;
    default:
      break;
  }
}

void Wnd::OnHScroll(int, int, Wnd*) {}
void Wnd::OnClose() { DestroyWindow(); }
bool Wnd::OnKeyDown(int, unsigned) { return false; }
bool Wnd::OnToolTipText(int, char*, size_t) { return false; }

// ------------------------------------------------------------------ dialog
bool Dialog::Create() {
  // Centred on the owner (on the screen without one).
  const Rect at = detail::PlaceOver(owner_ && owner_->IsWindow() ? owner_ : nullptr, template_.width, template_.height);
  ended_ = false;
  result_ = kIdCancel;
  if (!CreateTopLevel(template_.title, at, template_.style & ~kStyleVisible)) return false;
  if (owner_ && owner_->IsWindow()) {
    // A dialog of a window is reached through that window, not the taskbar;
    // the window manager keeps it over that window, at its own size.
    SetTaskbarEntry(false);
    Wnd* top = owner_;
    while (top->GetParent()) top = top->GetParent();
    Host()->dialogOf = top->GetSafeHandle();
    if (Fl_Window* win = Host()->AsWindow()) win->resizable(nullptr);
  }
  // A modal dialog takes the keyboard and the mouse of the whole program.
  if (inModal_ && Host()->AsWindow()) Host()->AsWindow()->set_modal();
  SendMessage(kWmInitDialog);
  OnInitDialog();
  if ((template_.style & kStyleVisible) && !ended_ && IsWindow()) {
    ShowWindow(true);
    // A window that opens takes the keyboard, whatever the window manager
    // makes of new windows.
    Activate();
  }
  return true;
}

intptr_t Dialog::DoModal() {
  // The owner's window takes no input while the dialog runs.
  Wnd* owner = owner_ && owner_->IsWindow() ? owner_ : nullptr;
  while (owner && owner->GetParent()) owner = owner->GetParent();
  const WindowHandle disabled = owner && owner->IsWindowEnabled() ? owner->GetSafeHandle() : 0;
  if (disabled) owner->EnableWindow(false);
  inModal_ = true;
  if (!Create()) {
    inModal_ = false;
    if (Wnd* w = FromHandle(disabled)) w->EnableWindow(true);
    return -1;
  }
  detail::ModalLoop loop;
  detail::EnterModalLoop(&loop);
  loop_ = &loop;
  // The display's loss closes the windows it had; a dialog still running then
  // (or opened after it) ends as cancelled.
  while (!ended_ && IsWindow() && !loop.cancelled && !DisplayLost()) PumpMessages(200);
  loop_ = nullptr;
  detail::LeaveModalLoop(&loop);
  // A loop ended from outside (the program closes) counts as Cancel.
  if (!ended_) result_ = kIdCancel;
  inModal_ = false;
  if (Wnd* w = FromHandle(disabled)) w->EnableWindow(true);
  DestroyWindow();
  // The keyboard goes back to the window the dialog came from.
  if (Wnd* w = FromHandle(disabled)) w->Activate();
  return result_;
}

void Dialog::EndModalLoop(int result) {
  result_ = result;
  ended_ = true;
  // Dialogs and boxes still open over this one end with it.
  if (loop_) detail::CancelModalLoopsInside(loop_);
}

bool Dialog::OnCommand(WParam wParam, LParam) {
  switch (int(wParam & 0xFFFF)) {
    case kIdOk:
      OnOK();
      return true;
    case kIdCancel:
      OnCancel();
      return true;
    default:
      return false;
  }
}

bool Dialog::OnKeyDown(int key, unsigned modifiers) {
  if (modifiers != 0) return false;
  if (key == kKeyReturn) return SendMessage(kWmCommand, kIdOk) != 0;
  if (key == kKeyEscape) return SendMessage(kWmCommand, kIdCancel) != 0;
  return false;
}

}  // namespace ui
