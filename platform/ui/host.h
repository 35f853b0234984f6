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
  WindowHandle dialogOf = 0;        // the window a dialog belongs to (none: a window of its own)
  unsigned long userTime = 0;       // the X time of the user's action that showed the window
  int activationChecks = 0;         // looks for the window on the screen since activation was asked
  bool destroyedOutside = false;    // another client destroyed the X window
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
// Asks the window manager to give a shown top-level window the keyboard, as
// the application's request (source 1) with the time of the user's last
// action: the event being handled, or the action that showed the window.
void RequestActivation(Fl_Window* window);
// Holds the X server while a window is made: no other client (the window
// manager, the taskbar) is served until the window's properties are ours.
class ServerHold {
 public:
  ServerHold();
  ~ServerHold();
  ServerHold(const ServerHold&) = delete;
  ServerHold& operator=(const ServerHold&) = delete;
};
// Where a dialog of the size goes: centred on its owner's window (on the
// screen without one), inside the work area.
Rect PlaceOver(Wnd* owner, int width, int height);
// Makes a top-level window just made (under a ServerHold, before the window
// manager has seen it) a dialog of the owner's window: WM_TRANSIENT_FOR, the
// type _NET_WM_WINDOW_TYPE_DIALOG and the user's time of the action that
// opened it.
void MarkAsDialogOf(Fl_Window* window, Wnd* owner);
// Watches the X events for a top-level window of ours that another client
// destroys: the window then ends as a close ends it. Installed when the
// display opens.
void WatchWindowsDestroyedOutside();
// Once the display is lost, the toolkit handles none of the events Xlib
// still holds (what it does for them asks the dead connection about the
// windows, and takes its failed answers as their places and sizes).
// Installed when the display opens.
void DropEventsOfALostDisplay();
// Posts a close to every top-level window that has an X window: the
// display's loss (the server's end) destroyed them all.
void CloseWindowsOfLostDisplay();
// Ends the popup menu that is open (menu.cpp): the toolkit's loop of it
// would wait forever for events of a lost display.
void EndPopupMenu();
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
