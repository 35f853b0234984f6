// Inside the window layer: the toolkit widgets that stand for windows.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include "platform/ui/window.h"

namespace ui::detail {

struct Host {
  explicit Host(Wnd* w) : wnd(w) {}
  virtual ~Host() = default;
  virtual Fl_Widget* Widget() = 0;
  // The toolkit window of a top-level window or a native child.
  virtual Fl_Window* AsWindow() { return nullptr; }
  bool IsTopLevel() const { return wnd && !wnd->GetParent(); }

  // Paints the window's picture and puts it on the screen at (x, y) of the
  // toolkit window being drawn.
  static void Push(Wnd* w, int x, int y);
  // Delivers a mouse event at a client point; 1 when taken.
  static int Route(Wnd* w, int event, Point client);

  Wnd* wnd;               // null once the window is destroyed
  bool dragging = false;  // a top-level window follows the mouse
  Point dragOffset;
  bool mapped = false;    // a window shown by us (kept created while hidden)
  bool iconic = false;
  bool taskbarEntry = true;  // a top-level window listed by the desktop's taskbar
  bool activateWhenMapped = false;  // takes the keyboard once the window manager shows it
};

// The GUI thread's bookkeeping, shared by window.cpp and app.cpp.
void RegisterHandle(Wnd* w, WindowHandle* handle);
void UnregisterHandle(WindowHandle handle);
// Key messages of the toolkit's current event.
bool KeyMessageOfEvent(Message* m);
// Applies a shape to a shown top-level window (none: rectangular).
void ApplyShape(Fl_Window* window, const std::optional<Region>& region);
// Hides the tooltip when it belongs to the widget (the pointer left it, or
// it moves, hides or goes).
void DropToolTipOf(Fl_Widget* widget);
// Whether a window manager that follows the desktop conventions runs.
bool WindowManagerRuns();
// Asks the window manager to give a shown top-level window the keyboard.
void RequestActivation(Fl_Window* window);
// Whether a window is on the screen (its manager has shown it).
bool Viewable(Fl_Window* window);
// The modal loops running, innermost last: ending one ends those inside it.
struct ModalLoop {
  bool cancelled = false;
};
void EnterModalLoop(ModalLoop* loop);
void LeaveModalLoop(ModalLoop* loop);
// Ends every modal loop that runs inside the given one (all when null).
void CancelModalLoopsInside(ModalLoop* loop);
// The toolkit's face of a font and its colour of ours.
inline int ToolkitFont(const Font& f) { return f.bold ? FL_HELVETICA_BOLD : FL_HELVETICA; }
inline Fl_Color ToolkitColour(Colour c) { return fl_rgb_color(uchar(RedOf(c)), uchar(GreenOf(c)), uchar(BlueOf(c))); }
// Gives the toolkit the control scheme's colours and font (controls.cpp);
// run when the display opens and whenever the scheme changes.
void ApplyControlScheme();

}  // namespace ui::detail
