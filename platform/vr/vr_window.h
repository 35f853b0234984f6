// The window the VR renderer presents into, on an X display connection of
// its own: either a top-level window of its own (title, client size, closed
// by the user) or a child window covering a window given to it (the video
// output's), which it follows when that window is resized, replaced or
// destroyed. The window has a visual OpenGL can draw to; its events (close,
// keys, mouse) come out as WindowEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::vr {

enum class Key { Other, Space, F11, Left, Right, Up, Down, R };

struct WindowEvent {
  enum class Kind { Close, KeyDown, ButtonDown, ButtonUp, Motion };
  Kind kind = Kind::KeyDown;
  Key key = Key::Other;
  int button = 0;  // 1 = left
  int x = 0, y = 0;
};

class VrWindow {
 public:
  VrWindow();
  ~VrWindow();
  VrWindow(const VrWindow&) = delete;
  VrWindow& operator=(const VrWindow&) = delete;

  // True when an X display can be opened.
  static bool DisplayAvailable();

  // parent 0: a top-level window titled `title` with a client area of
  // clientWidth x clientHeight (not shown yet). Otherwise a child covering
  // `parent`. False when no display opens or no visual suits OpenGL.
  bool Open(unsigned long parent, const char* title, int clientWidth, int clientHeight);
  void Close();
  // Moves into another window (0: none, the picture then goes nowhere).
  // The drawable changes under the drawable lock, so a present never draws
  // into a window being destroyed. Only for a window opened with a parent.
  void Retarget(unsigned long parent);

  // The window being drawn into (0 when none).
  unsigned long Drawable() const;
  // The top-level window of its own, or the parent; 0 when none.
  unsigned long TitledWindow() const;
  // The visual the window was made with (an OpenGL context must match it).
  unsigned long VisualId() const;

  void Show();
  void Minimise();
  void SetTitle(const std::string& title);
  void CaptureMouse();
  void ReleaseMouse();

  // Waits up to timeoutMs for the next event for the caller. Resizes and the
  // destruction of the covered window are handled here and not reported.
  // Once the X server went away it reports Close, and the other calls but
  // Close make no request.
  bool NextEvent(WindowEvent* event, int timeoutMs);

  // Held by the presenting thread while it draws into Drawable(); the
  // drawable does not change while it is held.
  std::unique_lock<std::mutex> LockDrawable() { return std::unique_lock<std::mutex>(drawMutex_); }

  struct State;

 private:
  std::mutex drawMutex_;
  std::unique_ptr<State> s_;
};

}  // namespace platform::vr
