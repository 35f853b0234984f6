// The window layer on a virtual X server: a shaped undecorated window as the
// server holds it, text drawn in the display's fonts, the radio marks of a
// popup menu on a dark scheme, and the clipboard as another program (xclip)
// sees it.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "foundation/xml_document.h"
#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "tests/support/virtual_display.h"
#include "tests/support/x_readback.h"

namespace {

using ui::Bitmap;
using ui::Dc;
using ui::PumpMessages;
using ui::Rect;
using ui::Rgb;
using ui::Size;
using ui::Wnd;
using ui::kStylePopup;
using ui::kStyleVisible;
using ui::OpenDisplay;

bool Ready() {
  if (!VirtualDisplay::Get().Ok()) return false;
  return OpenDisplay();
}

TEST(UiDisplay, ShapedUndecoratedWindowAsTheServerHoldsIt) {
  if (!Ready()) GTEST_SKIP() << "no virtual X server";
  Wnd w;
  ASSERT_TRUE(w.CreateTopLevel("shape test", Rect::FromSize(40, 30, 120, 80), kStylePopup));
  ui::Region shape(Rect{0, 0, 120, 40});
  shape.Add(Rect{20, 40, 100, 80});
  w.SetWindowRgn(shape, true);
  w.ShowWindow(true);
  PumpMessages(200);
  ASSERT_NE(w.NativeWindow(), 0u);
  const qvtest::XWindowState a = qvtest::ReadXWindow(w.NativeWindow());
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.w, 120);
  EXPECT_EQ(a.h, 80);
  EXPECT_TRUE(a.shaped);
  EXPECT_TRUE(a.ShapeCovers(5, 5));
  EXPECT_TRUE(a.ShapeCovers(50, 60));
  EXPECT_FALSE(a.ShapeCovers(5, 60));  // cut out
  EXPECT_FALSE(a.ShapeCovers(110, 70));

  // Hidden and shown again, the window keeps its X window.
  const uintptr_t id = w.NativeWindow();
  w.ShowWindow(false);
  PumpMessages(50);
  w.ShowWindow(true);
  PumpMessages(50);
  EXPECT_EQ(w.NativeWindow(), id);
  w.DestroyWindow();
}

TEST(UiDisplay, TextIsDrawnInTheColourAsked) {
  if (!Ready()) GTEST_SKIP() << "no virtual X server";
  Bitmap b(120, 30, Rgb(93, 93, 115));
  Dc dc(&b);
  dc.SetTextColour(Rgb(210, 210, 210));
  const Size s = dc.GetTextExtent("WAITING FOR DATA");
  EXPECT_GT(s.cx, 40);
  EXPECT_GT(s.cy, 8);
  EXPECT_LT(s.cy, 25);
  dc.TextOut(2, 2, "WAITING FOR DATA");
  int bright = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) bright += b.At(x, y) == Rgb(210, 210, 210);
  EXPECT_GT(bright, 20);  // whole pixels of the text colour
}

// The menu's pixels, read on a timer of the menu's own loop, which then
// closes it.
struct ShownMenu {
  inline static qvtest::XWindowState window;
  inline static std::vector<uint8_t> pixels;
  static void Read(void*) {
    for (const auto& u : qvtest::UnmanagedWindows())
      if (u.w > 40 && u.h > 40) window = u;
    if (window.found) pixels = qvtest::ReadScreen(window.x, window.y, window.w, window.h);
    system("xdotool key Escape >/dev/null 2>&1");
  }
};

TEST(UiDisplay, RadioMarksOfAPopupMenuShowInTheTextColourOnADarkScheme) {
  if (!Ready()) GTEST_SKIP() << "no virtual X server";
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ui::ControlScheme dark;
  dark.face = Rgb(30, 33, 40);
  dark.text = Rgb(206, 212, 222);
  dark.field = Rgb(12, 14, 18);
  ui::SetControlScheme(dark);
  ui::Menu bar;
  ui::Menu& menu = bar.AppendPopup("Sizes");
  menu.AppendItem(1, "Full Screen");
  menu.AppendItem(2, "100%");
  menu.AppendItem(3, "50%");
  ASSERT_TRUE(menu.CheckRadioItem(1, 3, 2));
  Wnd owner;  // a menu opens over a window of the program
  ASSERT_TRUE(owner.CreateTopLevel("menu owner", Rect::FromSize(200, 100, 300, 300), kStylePopup | kStyleVisible));
  // The pointer away from the menu: no row is highlighted.
  system("xdotool mousemove 5 5 >/dev/null 2>&1");
  PumpMessages(100);
  Fl::add_timeout(1.0, &ShownMenu::Read);
  menu.TrackPopupMenu(ui::Point{300, 200}, &owner);
  ui::SetControlScheme(ui::ControlScheme{});
  owner.DestroyWindow();
  ASSERT_TRUE(ShownMenu::window.found) << "no menu came up";
  const auto& m = ShownMenu::window;
  ASSERT_EQ(ShownMenu::pixels.size(), size_t(m.w) * m.h * 3);
  // Pixels of the text colour in the mark's column (left of the labels),
  // row by row of the three items.
  const auto marked = [&](int row) {
    int n = 0;
    for (int y = m.h * row / 3; y < m.h * (row + 1) / 3; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* p = &ShownMenu::pixels[(size_t(y) * m.w + x) * 3];
        n += std::abs(p[0] - 206) < 40 && std::abs(p[1] - 212) < 40 && std::abs(p[2] - 222) < 40;
      }
    return n;
  };
  // The chosen item: a filled disc; the others a ring, fewer pixels.
  EXPECT_GE(marked(1), 40) << "the chosen item's mark is not in the text colour";
  EXPECT_GE(marked(0), 16) << "the other items show no mark";
  EXPECT_GE(marked(2), 16) << "the other items show no mark";
  EXPECT_GT(marked(1), marked(0) + 20);
}

// Runs a command while the GUI thread answers the clipboard's requests.
std::string RunPumping(const std::string& command) {
  auto result = std::async(std::launch::async, [command] {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  });
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) PumpMessages(20);
  return result.get();
}

// Puts text on the clipboard as another program does. xclip goes into the
// background and takes the selection from there, after the command has
// ended: it holds the text once the clipboard reads back as it (within
// 10 s).
bool PutOnTheClipboard(const std::string& text) {
  RunPumping("printf '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RunPumping("xclip -selection clipboard -o 2>/dev/null") != text)
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

TEST(UiDisplay, XmlElementsThroughTheClipboard) {
  if (!Ready()) GTEST_SKIP() << "no virtual X server";
  if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  Wnd w;  // reading needs a window of ours on the screen
  ASSERT_TRUE(w.CreateTopLevel("clipboard", Rect::FromSize(0, 0, 20, 20), kStylePopup | kStyleVisible));
  PumpMessages(50);

  XmlDocument doc("<?xml version=\"1.0\" ?>\r\n<settings a=\"1\"><channel name=\"x &amp; y\"/></settings>",
                  kXmlLoadText);
  ASSERT_NE(doc.root, nullptr);
  ASSERT_EQ(XmlCopyToClipboard(doc.root), 1);
  const std::string seen = RunPumping("xclip -selection clipboard -o 2>/dev/null");
  EXPECT_NE(seen.find("<settings a=\"1\">"), std::string::npos) << seen;
  EXPECT_NE(seen.find("<channel name=\"x &amp; y\"/>"), std::string::npos) << seen;

  // Text another program put there reads back as an element.
  ASSERT_TRUE(PutOnTheClipboard("<preset n=\"5\"><p v=\"a\"/></preset>"));
  XmlElement* e = XmlReadFromClipboard();
  ASSERT_NE(e, nullptr);
  XmlDocument back("<?xml version=\"1.0\" ?>\r\n<preset n=\"5\"><p v=\"a\"/></preset>", kXmlLoadText);
  EXPECT_FALSE(e->IsDifferent(*back.root));
  delete e;

  ASSERT_TRUE(PutOnTheClipboard("<preset><p>"));
  EXPECT_EQ(XmlReadFromClipboard(), nullptr);  // no end tag
  w.DestroyWindow();
}

}  // namespace
