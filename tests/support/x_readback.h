// What a virtual X server shows: top-level windows by name with their
// geometry, map state and shape, and the screen's pixels; each read on a
// connection of its own under an error handler (a window may go away while
// it is read).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

struct XWindowState {
  bool found = false;
  unsigned long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
  bool shaped = false;
  std::vector<int> shapeRects;  // x, y, w, h of each rectangle
  bool ShapeCovers(int px, int py) const;
};
// The first top-level window (or child of one) with this name.
XWindowState FindXWindow(const std::string& name);
// Every top-level window (or child of one) with this name.
std::vector<XWindowState> FindXWindows(const std::string& name);
// The window of an id (found false when the server has none).
XWindowState ReadXWindow(unsigned long id);
// The screen's pixels of a rectangle as R, G, B bytes; empty on failure.
std::vector<uint8_t> ReadScreen(int x, int y, int w, int h);

// What a window manager keeps on the windows (the desktop conventions):
// the names of a window's _NET_WM_STATE atoms, the root's active window and
// client list, and whether a manager runs.
std::vector<std::string> WindowStateNames(unsigned long id);
// The names of the atoms of a window's property (_NET_WM_WINDOW_TYPE,
// _NET_WM_ALLOWED_ACTIONS, ...), and the window it is transient for (0: none).
std::vector<std::string> WindowAtomNames(unsigned long id, const std::string& property);
unsigned long TransientFor(unsigned long id);
unsigned long ActiveWindow();
std::vector<unsigned long> ClientList();
bool WindowManagerRunning();
// The first shown window of the type _NET_WM_WINDOW_TYPE_DOCK (a panel).
XWindowState FindDock();
// The shown top-level windows the window manager does not manage
// (override-redirect: menus, tooltips), topmost last.
std::vector<XWindowState> UnmanagedWindows();

// Asks a top-level window to close as a window manager asks it (its close
// button, Alt+F4): the client message WM_DELETE_WINDOW of WM_PROTOCOLS.
// False when it could not be sent (no such window).
bool SendCloseRequest(unsigned long id);

// Watches the top-level windows made on the server from its start on, on a
// connection and a thread of its own: for each, the names of its
// _NET_WM_STATE atoms when it is first seen, after every change and when it
// is mapped, as any other client (a window manager, a taskbar) could read
// them at those moments.
class WindowStateWatch {
 public:
  WindowStateWatch();
  ~WindowStateWatch();
  WindowStateWatch(const WindowStateWatch&) = delete;
  WindowStateWatch& operator=(const WindowStateWatch&) = delete;
  struct Sighting {
    std::string when;  // "seen", "changed", "mapped"
    std::vector<std::string> state;
  };
  std::vector<Sighting> Of(unsigned long window) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvtest
