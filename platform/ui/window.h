// Windows of the window layer: a window class with message handlers (as the
// desktop framework the player was designed on has them), child controls,
// shaped top-level windows, timers, posting from any thread, tooltips, and
// modal dialogs. Every call but PostMessage and PostMessageTo runs on the
// GUI thread (the thread that opened the display).
//
// A window paints into a picture of its own (a Bitmap) through a Dc, in
// kWmEraseBkgnd (when an erase is pending) and kWmPaint; the layer puts the
// picture on the screen. Child controls are drawn into their parent's X
// window, except children of style kStyleNativeWindow, which have an X
// window of their own (another thread may draw into it, as the video output
// does).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/dc.h"
#include "platform/ui/geometry.h"
#include "platform/ui/messages.h"

namespace ui {

enum Style : unsigned {
  kStyleVisible = 1u << 0,
  kStyleDisabled = 1u << 1,
  kStylePopup = 1u << 2,             // top-level: no frame, no title bar
  kStyleNativeWindow = 1u << 3,      // child: an X window of its own
  kStyleMouseTransparent = 1u << 4,  // child: the mouse acts on the parent
  kStyleTabStop = 1u << 5,           // child: takes the keyboard focus (Tab, a click)
};
// The control's own style bits (a button's kind, ...), kept in bits 16 to 31.
constexpr unsigned ControlStyle(unsigned bits) { return bits << 16; }
constexpr unsigned ControlStyleOf(unsigned style) { return style >> 16; }

class Wnd;
namespace detail {
struct Host;
struct ModalLoop;
}

class Wnd {
 public:
  Wnd();
  virtual ~Wnd();
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  // A top-level window at a screen rectangle. False when it exists already.
  bool CreateTopLevel(const std::string& title, const Rect& screen, unsigned style);
  // A child control at a rectangle of the parent's client area.
  bool CreateChild(Wnd* parent, int id, const Rect& rect, unsigned style, const std::string& text = "");
  // Destroys the window and its children (kWmDestroy to each). True when it existed.
  virtual bool DestroyWindow();
  bool IsWindow() const;

  // The handle other threads post to; 0 before creation and after destruction.
  WindowHandle GetSafeHandle() const { return handle_; }
  // The X window of a shown top-level window or native child (0 otherwise).
  uintptr_t NativeWindow() const;
  int GetDlgCtrlID() const { return id_; }
  unsigned GetStyle() const { return style_; }
  Wnd* GetParent() const { return parent_; }
  Wnd* GetDlgItem(int id) const;
  const std::vector<Wnd*>& Children() const { return children_; }

  // Geometry: a child's rectangle is in its parent's client coordinates, a
  // top-level window's on the screen.
  void MoveWindow(const Rect& r, bool repaint = true);
  void SetPosition(int x, int y);
  Rect GetWindowRect() const;  // on the screen
  Rect GetClientRect() const;  // (0, 0, width, height)
  Point ClientToScreen(Point p) const;
  Point ScreenToClient(Point p) const;

  void ShowWindow(bool show);
  bool IsWindowVisible() const;
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  void Minimise();
  bool IsIconic() const;
  void SetForeground();  // raises a top-level window
  // Raises a top-level window and asks for the keyboard to go to it (at
  // once, or as soon as the window manager shows it).
  void Activate();
  // Asks the window manager to show the window over everything, its panels
  // too, at the size of the screen (before or after it is shown).
  void SetFullScreen(bool fullScreen);
  // Whether the desktop's taskbar lists the top-level window (the default;
  // set before the window is first shown).
  void SetTaskbarEntry(bool entry);
  void BringToTop();     // a child: drawn over its siblings; a top-level window: raised
  void SetTopMost(bool topMost);
  void SetCursorVisible(bool visible);  // over this top-level window and its children
  void SetWindowText(const std::string& text);
  const std::string& GetWindowText() const { return text_; }
  // The shape of a top-level window (nullopt: rectangular).
  void SetWindowRgn(std::optional<Region> region, bool redraw);
  const std::optional<Region>& WindowRgn() const { return region_; }
  // Background of the default erase.
  void SetBackgroundColour(Colour c) { background_ = c; }

  // Painting.
  void Invalidate(bool erase = true);
  void InvalidateRect(const Rect& r, bool erase = true);
  void UpdateWindow();  // paints what is invalid now (later when called while painting)
  void RedrawWindow() {
    Invalidate(true);
    UpdateWindow();
  }
  // Runs the erase (when pending) and paint handlers into the window's
  // picture and returns it: what the layer puts on the screen. Works
  // without a display (tests).
  const Bitmap& PaintNow();
  const Bitmap& Picture() const { return picture_; }

  // Messages.
  LResult SendMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0);
  LResult SendMessage(Message& m);
  // Any thread: queues the message for the window's GUI thread.
  bool PostMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0,
                   std::unique_ptr<MessagePayload> payload = nullptr);
  void SetTimer(unsigned id, unsigned periodMs);
  void KillTimer(unsigned id);

  // Mouse capture: the window that gets kWmCaptureChanged when another
  // takes the capture or it is released.
  void SetCapture();
  static void ReleaseCapture();
  static Wnd* GetCapture();

  // Tooltips of this window's child controls: a child asks for its text
  // (kWmNotify with a ToolTipRequest) when the mouse comes over it.
  void EnableToolTips(bool enable = true) { toolTips_ = enable; }
  bool ToolTipsEnabled() const { return toolTips_; }
  // What the parent answers for this child's tooltip ("" when nothing).
  std::string ToolTipText();

  // Message maps: a handler for a message id, a command id or a range of
  // command ids, consulted before the virtual handlers.
  using Handler = std::function<LResult(Message&)>;
  void MapMessage(unsigned msg, Handler h) { messageMap_[msg] = std::move(h); }
  void MapCommand(int id, std::function<void()> h);
  void MapCommandRange(int first, int last, std::function<void(int)> h);

  // The window of a handle, on the GUI thread; null when it is gone.
  static Wnd* FromHandle(WindowHandle h);

  // For the layer's hosts.
  detail::Host* Host() const { return host_; }
  bool HasPicture() const { return hasPicture_; }
  void BeginWindowDrag(Point screen);

 protected:
  virtual LResult WindowProc(Message& m);
  virtual int OnCreate() { return 0; }
  virtual void OnDestroy() {}
  virtual void OnPaint(Dc& dc);
  virtual bool OnEraseBkgnd(Dc& dc);
  virtual int OnNcHitTest(Point screen);
  virtual void OnNcLButtonDown(int hit, Point screen);
  virtual void OnNcRButtonDown(int hit, Point screen);
  virtual void OnLButtonDown(unsigned buttons, Point p);
  virtual void OnLButtonUp(unsigned buttons, Point p);
  virtual void OnMouseMove(unsigned buttons, Point p);
  virtual void OnRButtonDown(unsigned buttons, Point p);
  virtual void OnCaptureChanged() {}
  virtual void OnTimer(unsigned id);
  // True when the command was handled.
  virtual bool OnCommand(WParam wParam, LParam lParam);
  virtual void OnSysCommand(unsigned id, LParam lParam);
  virtual void OnHScroll(int code, int pos, Wnd* bar);
  virtual void OnClose();
  virtual bool OnKeyDown(int key, unsigned modifiers);
  // A child's tooltip text; true when text holds it.
  virtual bool OnToolTipText(int controlId, char* text, size_t size);
  // The host of a child made of one of the toolkit's own widgets (the
  // standard controls, controls.h); null: the layer's own kinds.
  virtual detail::Host* MakeHost(const Rect&) { return nullptr; }

 private:
  friend struct detail::Host;
  bool Create(Wnd* parent, int id, const Rect& rect, unsigned style, const std::string& text);
  void ForgetChild(Wnd* child);

  WindowHandle handle_ = 0;
  detail::Host* host_ = nullptr;
  Wnd* parent_ = nullptr;
  std::vector<Wnd*> children_;
  int id_ = 0;
  unsigned style_ = 0;
  std::string text_;
  std::optional<Region> region_;
  Colour background_ = Rgb(240, 240, 240);
  Bitmap picture_;
  bool erasePending_ = true;
  bool hasPicture_ = false;
  bool painting_ = false;
  bool toolTips_ = false;
  std::string toolTipText_;
  struct Timer;
  std::map<unsigned, std::unique_ptr<Timer>> timers_;
  std::map<unsigned, Handler> messageMap_;
  std::map<int, std::function<void()>> commandMap_;
  struct CommandRange {
    int first, last;
    std::function<void(int)> handler;
  };
  std::vector<CommandRange> commandRanges_;
};

// A top-level window that runs modally: the framework's dialog. The
// template gives its size and title; its controls are made in
// OnInitDialog. Enter sends kIdOk and Escape kIdCancel as commands.
class Dialog : public Wnd {
 public:
  struct Template {
    int width = 300, height = 200;
    std::string title;
    unsigned style = kStylePopup | kStyleVisible;
  };
  explicit Dialog(Template t, Wnd* parent = nullptr) : template_(std::move(t)), owner_(parent) {}
  // Creates the window, runs OnInitDialog, shows it and handles messages
  // until EndDialog; then destroys it and returns the result.
  virtual intptr_t DoModal();
  // Creates the window and runs OnInitDialog without a modal loop (a
  // modeless dialog; tests); shown when the template says so.
  bool Create();
  // Ends the modal loop with the result.
  void EndDialog(int result) { EndModalLoop(result); }
  bool InModalLoop() const { return inModal_; }

 protected:
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(kIdOk); }
  virtual void OnCancel() { EndDialog(kIdCancel); }
  // Called whenever the modal loop is to end.
  virtual void EndModalLoop(int result);
  bool OnCommand(WParam wParam, LParam lParam) override;
  void OnClose() override { OnCancel(); }
  bool OnKeyDown(int key, unsigned modifiers) override;
  Template template_;
  Wnd* owner_;

 private:
  bool inModal_ = false;
  bool ended_ = false;
  int result_ = 0;
  detail::ModalLoop* loop_ = nullptr;
};

}  // namespace ui
