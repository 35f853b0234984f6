#include "platform/ui/app.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"
#include "platform/key_store.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "platform/x11_errors.h"
#include "platform/ui/dc.h"
#include "platform/ui/host.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

std::atomic<App*> currentApp{nullptr};
std::atomic<WindowHandle> mainHandle{0};
std::atomic<bool> guiReady{false};
std::atomic<bool> displayOpen{false};
// The toolkit's connection, once opened.
std::atomic<void*> guiConnection{nullptr};
std::thread::id guiThread;
std::once_flag guiOnce;

// Messages posted from any thread, delivered on the GUI thread.
struct Posted {
  WindowHandle target;
  Message message;
};
std::mutex postedMutex;
std::deque<Posted>& PostedQueue() {
  static auto* q = new std::deque<Posted>;
  return *q;
}
// Calls handed to the GUI thread by RunOnGuiThread.
struct GuiCall {
  const std::function<void()>* fn;
  bool done = false;
};
std::deque<GuiCall*>& GuiCalls() {
  static auto* q = new std::deque<GuiCall*>;
  return *q;
}
std::condition_variable guiCallDone;
// A message or call queued (the loop waits on it once the display is lost).
std::condition_variable postedArrived;

// The display's loss, taken on the GUI thread: every window the server's
// end destroyed ends as a close ends it (once), and a popup menu that is
// open ends (the toolkit's loop of it would wait for its events forever).
void TakeDisplayLoss() {
  if (!DisplayLost()) return;
  static bool closed = false;
  if (!closed) {
    closed = true;
    detail::CloseWindowsOfLostDisplay();
  }
  detail::EndPopupMenu();
}

void DeliverPosted(void* = nullptr) {
  TakeDisplayLoss();
  for (;;) {
    Posted p;
    GuiCall* call = nullptr;
    {
      std::lock_guard<std::mutex> g(postedMutex);
      if (!GuiCalls().empty()) {
        call = GuiCalls().front();
        GuiCalls().pop_front();
      } else if (!PostedQueue().empty()) {
        p = std::move(PostedQueue().front());
        PostedQueue().pop_front();
      } else {
        return;
      }
    }
    if (call) {
      (*call->fn)();
      std::lock_guard<std::mutex> g(postedMutex);
      call->done = true;
      guiCallDone.notify_all();
      continue;
    }
    // A message for a window that is gone is dropped with its payload.
    if (Wnd* w = Wnd::FromHandle(p.target)) w->SendMessage(p.message);
  }
}

// The key of the toolkit's current event as our key code; 0 for keys that
// are only modifiers.
int KeyCode(int key) {
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  if (key >= '0' && key <= '9') return key;
  if (key >= FL_KP + '0' && key <= FL_KP + '9') return key - FL_KP;
  switch (key) {
    case FL_BackSpace: return kKeyBack;
    case FL_Tab: return kKeyTab;
    case FL_Enter:
    case FL_KP_Enter: return kKeyReturn;
    case FL_Escape: return kKeyEscape;
    case ' ': return kKeySpace;
    case FL_Left: return kKeyLeft;
    case FL_Up: return kKeyUp;
    case FL_Right: return kKeyRight;
    case FL_Down: return kKeyDown;
    default: break;
  }
  if (key >= FL_F + 1 && key <= FL_F + 12) return kKeyF1 + (key - FL_F - 1);
  if (key >= FL_Shift_L && key <= FL_Alt_R) return 0;
  if (key == FL_Meta_L || key == FL_Meta_R || key == FL_Caps_Lock || key == FL_Num_Lock) return 0;
  return key < 0x80 ? key : 0;
}

Wnd* WndOfWindow(Fl_Window* w) {
  for (Fl_Window* win = w; win; win = win->window()) {
    auto* host = dynamic_cast<detail::Host*>(static_cast<Fl_Widget*>(win));
    if (host && host->wnd) {
      Wnd* wnd = host->wnd;
      while (wnd->GetParent()) wnd = wnd->GetParent();
      return wnd;
    }
  }
  return nullptr;
}

// Every event passes here: keys go to the application's message filter
// first, then to the toolkit, then (when nobody took them) to the window.
int Dispatch(int event, Fl_Window* window) {
  if (event == FL_KEYDOWN) {
    Message m;
    if (detail::KeyMessageOfEvent(&m)) {
      if (App* app = currentApp.load())
        if (app->ProcessMessageFilter(0, m)) return 1;
      if (Fl::handle_(event, window)) return 1;
      if (Wnd* w = WndOfWindow(window)) return w->SendMessage(m) != 0 ? 1 : 0;
      return 0;
    }
  }
  // The window manager's close (WM_DELETE_WINDOW). The toolkit hands it
  // only to its modal window, which the program's main window is while it
  // runs as a dialog; a dialog disables only its owner, so another
  // top-level window of ours that takes input (the main window's
  // full-screen window) hears its own close.
  if (event == FL_CLOSE && window && !window->parent() && !Fl::grab() && Fl::modal() && window != Fl::modal()) {
    auto* host = dynamic_cast<detail::Host*>(static_cast<Fl_Widget*>(window));
    if (host && host->wnd && host->wnd->IsWindowEnabled()) {
      window->do_callback();
      return 1;
    }
  }
  return Fl::handle_(event, window);
}

// ------------------------------------------------------------- text raster
Size MeasureText(const Font& font, const std::string& text) {
  // Without the display: about the size of the desktop's sans-serif face,
  // as a picture's text is measured without one.
  if (!DisplayOpen()) return Size{int(text.size()) * (font.height * 7 + 6) / 12, font.height + 3};
  fl_font(detail::ToolkitFont(font), font.height);
  int w = 0, h = 0;
  fl_measure(text.c_str(), w, h, 0);
  return Size{int(fl_width(text.c_str())), fl_height()};
}

bool RenderText(const Font& font, const std::string& text, int width, int height, std::vector<uint8_t>* coverage) {
  if (width <= 0 || height <= 0 || !DisplayOpen()) return false;
  Fl_Offscreen pixmap = fl_create_offscreen(width, height);
  std::vector<uchar> rgb(size_t(width) * size_t(height) * 3);
  {
    fl_begin_offscreen(pixmap);
    fl_color(FL_BLACK);
    fl_rectf(0, 0, width, height);
    fl_color(FL_WHITE);
    fl_font(detail::ToolkitFont(font), font.height);
    fl_draw(text.c_str(), 0, fl_height() - fl_descent());
    fl_read_image(rgb.data(), 0, 0, width, height);
    fl_end_offscreen();
  }
  fl_delete_offscreen(pixmap);
  coverage->resize(size_t(width) * size_t(height));
  for (size_t i = 0; i < coverage->size(); ++i) (*coverage)[i] = rgb[i * 3 + 1];
  return true;
}

// ------------------------------------------------------------- clipboard
struct PasteReceiver : Fl_Widget {
  PasteReceiver() : Fl_Widget(0, 0, 0, 0) {}
  void draw() override {}
  int handle(int event) override {
    if (event != FL_PASTE) return 0;
    text.assign(Fl::event_text() ? Fl::event_text() : "", size_t(std::max(Fl::event_length(), 0)));
    received = true;
    return 1;
  }
  std::string text;
  bool received = false;
};

bool SetClipboard(const std::string& text) {
  bool ok = false;
  RunOnGuiThread([&] {
    if (!DisplayOpen()) return;
    Fl::copy(text.data(), int(text.size()), 1);
    ok = true;
  });
  return ok;
}

bool GetClipboard(std::string* text) {
  bool ok = false;
  RunOnGuiThread([&] {
    // The request needs a window of ours on the screen to answer to.
    if (!DisplayOpen() || !Fl::first_window()) return;
    if (!Fl::clipboard_contains(Fl::clipboard_plain_text)) return;
    PasteReceiver receiver;
    Fl::paste(receiver, 1, Fl::clipboard_plain_text);
    for (int waited = 0; !receiver.received && waited < 1000 && DisplayOpen(); waited += 20) Fl::wait(0.02);
    if (!receiver.received) return;
    *text = receiver.text;
    ok = true;
  });
  return ok;
}

}  // namespace

namespace detail {

bool KeyMessageOfEvent(Message* m) {
  const int key = KeyCode(Fl::event_key());
  if (key == 0) return false;
  unsigned mods = 0;
  if (Fl::event_state(FL_SHIFT)) mods |= kModShift;
  if (Fl::event_state(FL_CTRL)) mods |= kModCtrl;
  if (Fl::event_state(FL_ALT)) mods |= kModAlt;
  m->id = (mods & kModAlt) ? kWmSysKeyDown : kWmKeyDown;
  m->wParam = WParam(key);
  m->lParam = LParam(mods);
  return true;
}

}  // namespace detail

void InitGuiThread() {
  std::call_once(guiOnce, [] {
    guiThread = std::this_thread::get_id();
    // Other threads wake the loop (Fl::awake) once this has run.
    Fl::lock();
    Fl::add_check(&DeliverPosted);
    Fl::event_dispatch(&Dispatch);
    guiReady = true;
  });
}

bool IsGuiThread() { return guiReady.load() && std::this_thread::get_id() == guiThread; }

bool OpenDisplay() {
  if (displayOpen.load()) return true;
  // The video output talks to the X server from its own thread: Xlib must
  // be told before its first call. A stray X error (a window another client
  // destroyed) is reported and ends nothing; a server that goes away is the
  // program's lost-display stop (OpenConnection), not Xlib's exit.
  platform::x11::InitThreads();
  InitGuiThread();
  if (!IsGuiThread()) return false;
  Display* d = static_cast<Display*>(platform::x11::OpenConnection());
  if (!d) return false;
  guiConnection = d;
  fl_open_display(d);
  detail::WatchWindowsDestroyedOutside();
  detail::DropEventsOfALostDisplay();
  Fl::visual(FL_RGB);
  InstallTextRaster(TextRaster{&MeasureText, &RenderText});
  detail::ApplyControlScheme();
  platform::InstallClipboardService(platform::ClipboardService{&SetClipboard, &GetClipboard});
  displayOpen = true;
  return true;
}

bool DisplayOpen() { return displayOpen.load() && !DisplayLost(); }

bool DisplayLost() { return displayOpen.load() && platform::x11::ConnectionLost(guiConnection.load()); }

void PumpMessages(uint32_t ms) {
  InitGuiThread();
  const uint32_t start = platform::TimeGetTime();
  for (;;) {
    DeliverPosted();
    const uint32_t passed = platform::TimeGetTime() - start;
    if (passed >= ms) break;
    const uint32_t wait = std::min(50u, ms - passed);
    if (!DisplayLost()) {
      Fl::wait(wait / 1000.0);
      continue;
    }
    // The toolkit's loop asks the display for its events, and draws: with
    // the display lost, only what other threads post is run.
    std::unique_lock<std::mutex> g(postedMutex);
    postedArrived.wait_for(g, std::chrono::milliseconds(wait),
                           [] { return !PostedQueue().empty() || !GuiCalls().empty(); });
  }
  DeliverPosted();
}

void RunOnGuiThread(const std::function<void()>& fn) {
  if (IsGuiThread() || !guiReady.load()) {
    fn();
    return;
  }
  GuiCall call{&fn};
  std::unique_lock<std::mutex> g(postedMutex);
  GuiCalls().push_back(&call);
  postedArrived.notify_all();
  Fl::awake();
  guiCallDone.wait(g, [&] { return call.done; });
}

WindowHandle MainWindowHandle() { return mainHandle.load(); }

bool PostMessageTo(WindowHandle target, Message message) {
  if (target == 0) return false;
  {
    std::lock_guard<std::mutex> g(postedMutex);
    PostedQueue().push_back(Posted{target, std::move(message)});
    postedArrived.notify_all();
  }
  if (guiReady.load()) Fl::awake();
  return true;
}

bool AcceleratorTable::Translate(Wnd* target, const Message& key) const {
  if (!target || (key.id != kWmKeyDown && key.id != kWmSysKeyDown)) return false;
  for (const Accelerator& a : entries_)
    if (a.key == int(key.wParam) && a.modifiers == unsigned(key.lParam)) {
      target->SendMessage(kWmCommand, WParam(a.command), 0);
      return true;
    }
  return false;
}

App::App() { currentApp = this; }

App::~App() {
  if (currentApp.load() == this) currentApp = nullptr;
  if (mainHandle.load() && mainWnd_ && mainHandle.load() == mainWnd_->GetSafeHandle()) mainHandle = 0;
}

App* App::Current() { return currentApp.load(); }

int App::Run() {
  if (!OpenDisplay()) return 1;
  InitInstance();
  return exitCode_;
}

bool App::ProcessMessageFilter(int, Message&) { return false; }

std::string App::AppRegistryPath() const {
  if (registryKey_.empty()) return std::string();
  return platform::KeyPath({"Software", registryKey_, appName_});
}

std::string App::GetProfileString(const std::string& section, const std::string& entry,
                                  const std::string& defaultValue) const {
  std::string value;
  const std::string path = AppRegistryPath();
  if (path.empty() || !profileStore_ || !profileStore_->GetValue(platform::KeyPath({path, section}), entry, &value))
    return defaultValue;
  return value;
}

bool App::WriteProfileString(const std::string& section, const std::string& entry, const std::string& value) {
  const std::string path = AppRegistryPath();
  if (path.empty() || !profileStore_) return false;
  return profileStore_->SetValue(platform::KeyPath({path, section}), entry, value) && profileStore_->Save();
}

void App::SetMainWnd(Wnd* wnd) {
  mainWnd_ = wnd;
  mainHandle = wnd ? wnd->GetSafeHandle() : 0;
}

Rect DesktopRect() {
  if (!DisplayOpen()) return Rect{0, 0, 1920, 1080};
  int x, y, w, h;
  Fl::screen_xywh(x, y, w, h, 0);
  return Rect::FromSize(x, y, w, h);
}

Rect WorkArea() {
  if (!DisplayOpen()) return Rect{0, 0, 1920, 1080};
  int x, y, w, h;
  Fl::screen_work_area(x, y, w, h, 0);
  return Rect::FromSize(x, y, w, h);
}

Point CursorPos() {
  Point p;
  if (DisplayOpen()) Fl::get_mouse(p.x, p.y);
  return p;
}

void SetCursorPos(Point p) {
  if (!DisplayOpen()) return;
  XWarpPointer(fl_display, None, DefaultRootWindow(fl_display), 0, 0, 0, 0, p.x, p.y);
  XFlush(fl_display);
}

}  // namespace ui
