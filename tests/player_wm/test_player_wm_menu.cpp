// The player window's popup menu shown by ShowPopupMenu in this process, on
// the virtual X server under the window manager: at the cursor, or at a
// given point of the screen; where it opened is read back from the server.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "player/player_window.h"
#include "tests/player_wm/player_in_process.h"
#include "tests/support/x_readback.h"

namespace {

using namespace player;
using namespace playertest;

using PlayerPopupMenu = PlayerInProcessUnderWm;

// Where the menu opened: the unmanaged window that came up while it is
// tracked. Read on a timer of the menu's own loop, which then closes it.
struct Opened {
  inline static qvtest::XWindowState menu;
  static void Read(void*) {
    for (const auto& u : qvtest::UnmanagedWindows())
      if (u.w > 60 && u.h > 60) menu = u;
    system("xdotool key Escape >/dev/null 2>&1");
  }
};

TEST_F(PlayerPopupMenu, ShownAtTheCursorOrAtAPoint) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  ui::PumpMessages(500);
  w.OnMove();
  const struct {
    bool atCursor;
    int x, y;
    int cursorX, cursorY;
  } cases[] = {{false, 300, 200, 1500, 900}, {true, 0, 0, 640, 480}};
  for (const auto& c : cases) {
    system(("xdotool mousemove " + std::to_string(c.cursorX) + " " + std::to_string(c.cursorY) + " >/dev/null 2>&1")
               .c_str());
    ui::PumpMessages(200);
    Opened::menu = qvtest::XWindowState{};
    Fl::add_timeout(1.0, &Opened::Read);
    w.ShowPopupMenu(c.atCursor, c.x, c.y);
    EXPECT_FALSE(w.MoveMode()) << "move mode ends when the menu shows";
    ASSERT_TRUE(Opened::menu.found) << "no menu came up";
    const int wantX = c.atCursor ? c.cursorX : c.x, wantY = c.atCursor ? c.cursorY : c.y;
    EXPECT_NEAR(Opened::menu.x, wantX, 2) << (c.atCursor ? "at the cursor" : "at the point");
    EXPECT_NEAR(Opened::menu.y, wantY, 2) << (c.atCursor ? "at the cursor" : "at the point");
    w.OnMove();
  }
  w.DestroyWindow();
}

}  // namespace
