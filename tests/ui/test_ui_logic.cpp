// The window layer without a display: what a window is told and in what
// order, and the drawing into its picture.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/app.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dc.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace {

using namespace ui;

// The file dialog's filters: each entry shows its pattern; "*.*" is every
// file here, the dialog's own entry, which then takes the given label.
TEST(UiFileDialog, FilterEntries) {
  // Filters are label and pattern pairs split by bars; the wanted form joins its entries with
  // tabs. "Pictures" gains " (*.bmp)", while a label that already shows its pattern is not given
  // it twice. An entry with an empty pattern ("no pattern||") drops out. Both "*" and "*.*" become
  // a bare *, and their label goes to allFiles ending in "(*)".
  const struct {
    const char* filter;
    const char* want;
    const char* allFiles;
  } cases[] = {
      {"Stream file (*.rvxq)|*.rvxq|RAW RVX-Q7 file (*.rvxq7)|*.rvxq7|All files (*.*)|*.*|",
       "Stream file (*.rvxq)\tRAW RVX-Q7 file (*.rvxq7)\t*", "All files (*)"},
      {"Pictures|*.bmp|", "Pictures (*.bmp)", ""},
      {"Everything|*|", "*", "Everything (*)"},
      {"no pattern||Text (*.txt)|*.txt", "Text (*.txt)", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // A text no case expects: the cases without an all-files entry want "", so the function has to
    // clear the string and not just leave it alone.
    std::string all = "unchanged";
    EXPECT_EQ(FileChooserFilter(c.filter, &all), c.want) << c.filter;
    EXPECT_EQ(all, c.allFiles) << c.filter;
  }
}

TEST(UiBitmap, KeyRegionLeavesOutTheKeyColour) {
  Bitmap b(3, 1, Rgb(10, 20, 30));
  b.Set(1, 0, kKeyRed);
  const Region r = b.KeyRegion(kKeyRed);
  EXPECT_TRUE(r.Contains({0, 0}));
  EXPECT_FALSE(r.Contains({1, 0}));
  EXPECT_TRUE(r.Contains({2, 0}));
  // With true as the second argument the region is turned round: it holds the key-coloured pixels
  // and leaves out the rest.
  const Region key = b.KeyRegion(kKeyRed, true);
  EXPECT_TRUE(key.Contains({1, 0}));
  EXPECT_FALSE(key.Contains({0, 0}));

  // Rows that repeat make one rectangle; a bitmap of key colour only, none.
  Bitmap square(40, 30, Rgb(1, 2, 3));
  EXPECT_EQ(square.KeyRegion(kKeyRed).Rects().size(), 1u);
  EXPECT_EQ(square.KeyRegion(kKeyRed).Bounds(), (Rect{0, 0, 40, 30}));
  EXPECT_TRUE(Bitmap(5, 5, kKeyRed).KeyRegion(kKeyRed).IsEmpty());
}

TEST(UiDc, DrawsClippedOpaqueAndKeyed) {
  Bitmap target(8, 4, Rgb(0, 0, 0));
  Bitmap src(4, 2, Rgb(9, 9, 9));
  src.Set(1, 0, kKeyRed);
  // The clip is narrower than the target, so columns 6 and 7 exist and can be checked for staying
  // black.
  const Rect clip{0, 0, 6, 4};
  Dc dc(&target, {}, &clip);
  // Source columns 0 to 3 fall on target columns 4 to 7: column 4 is copied, column 5 meets the
  // key colour, 6 and 7 lie beyond the clip.
  dc.DrawKeyed(4, 1, 4, 2, src, 0, 0);  // half of it beyond the clip
  EXPECT_EQ(target.At(4, 1), Rgb(9, 9, 9));
  EXPECT_EQ(target.At(5, 1), Rgb(0, 0, 0));  // key colour: left as it was
  EXPECT_EQ(target.At(6, 1), Rgb(0, 0, 0));  // outside the clip
  // Starting at -2, source columns 2 and 3 land on target columns 0 and 1; the source must be
  // shifted by the part cut off, and column 2 stays black.
  dc.BitBlt(-2, 0, 4, 2, src, 0, 0);         // partly outside the target
  EXPECT_EQ(target.At(0, 0), Rgb(9, 9, 9));
  EXPECT_EQ(target.At(0, 1), Rgb(9, 9, 9));
  EXPECT_EQ(target.At(2, 0), Rgb(0, 0, 0));
  // The right and bottom edges are exclusive, so clipping to 6 by 4 leaves the single pixel (5, 3)
  // of this rectangle.
  dc.FillSolidRect(Rect{5, 3, 20, 20}, Rgb(1, 1, 1));
  EXPECT_EQ(target.At(5, 3), Rgb(1, 1, 1));
  EXPECT_EQ(target.At(7, 3), Rgb(0, 0, 0));
  EXPECT_TRUE(dc.Drawn());
}

TEST(UiResources, BitmapsAreMadeOnceById) {
  int made = 0;
  RegisterBitmapResource(9001, [&made] {
    ++made;
    return Bitmap(2, 2, Rgb(1, 2, 3));
  });
  auto a = LoadBitmapResource(9001);
  auto b = LoadBitmapResource(9001);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(LoadBitmapResource(9002), nullptr);
}

// A window that records what it is told.
struct Recorder : Wnd {
  // Tests compare this list whole or look at its last entry, so the order counts, and another
  // override that logs can change what they expect.
  std::vector<std::string> log;
  int OnCreate() override {
    log.push_back("create");
    return 0;
  }
  void OnDestroy() override { log.push_back("destroy"); }
  // The base class still does the erasing; only the record is added.
  bool OnEraseBkgnd(Dc& dc) override {
    log.push_back("erase");
    return Wnd::OnEraseBkgnd(dc);
  }
  void OnPaint(Dc&) override { log.push_back("paint"); }
  void OnTimer(unsigned id) override { log.push_back("timer " + std::to_string(id)); }
  bool OnCommand(WParam w, LParam) override {
    log.push_back("command " + std::to_string(w));
    return true;
  }
  void OnCaptureChanged() override { log.push_back("capture lost"); }
  // Only id 7 has a text. False means no tooltip, which lets a test set one child against another.
  bool OnToolTipText(int id, char* text, size_t size) override {
    if (id != 7) return false;
    snprintf(text, size, "tip of %d", id);
    return true;
  }
};

TEST(UiWindow, CreationPaintingAndDestruction) {
  InitGuiThread();
  Recorder w;
  ASSERT_TRUE(w.CreateTopLevel("t", Rect::FromSize(10, 10, 50, 40), kStylePopup));
  Recorder child;
  ASSERT_TRUE(child.CreateChild(&w, 7, Rect::FromSize(5, 5, 10, 10), 0));
  EXPECT_EQ(w.GetDlgItem(7), &child);
  // Child positions are relative to the parent: 10 + 5 gives 15 on the screen, and the child's
  // point (1, 1) is then 16.
  EXPECT_EQ(child.GetWindowRect(), Rect::FromSize(15, 15, 10, 10));
  EXPECT_EQ(child.ClientToScreen({1, 1}), (Point{16, 16}));

  // The first paint erases; an invalidation without erasing only paints.
  w.PaintNow();
  w.Invalidate(false);
  w.PaintNow();
  w.Invalidate(true);
  w.PaintNow();
  // After "create" the three paints add two, one and two entries. The child writes to its own log,
  // so nothing of it shows here.
  EXPECT_EQ(w.log, (std::vector<std::string>{"create", "erase", "paint", "paint", "erase", "paint"}));
  EXPECT_EQ(w.Picture().Width(), 50);

  // Taken while the window lives, since the lookup after destruction has to give null for this
  // same handle.
  const WindowHandle h = w.GetSafeHandle();
  EXPECT_EQ(Wnd::FromHandle(h), &w);
  EXPECT_TRUE(w.DestroyWindow());
  EXPECT_EQ(Wnd::FromHandle(h), nullptr);
  EXPECT_EQ(w.log.back(), "destroy");
  // Destroying the parent takes the child along, and the child gets its own OnDestroy.
  EXPECT_EQ(child.log.back(), "destroy");
  EXPECT_FALSE(child.IsWindow());
  EXPECT_FALSE(w.DestroyWindow());
}

TEST(UiWindow, CommandMapsComeBeforeTheHandler) {
  InitGuiThread();
  Recorder w;
  ASSERT_TRUE(w.CreateTopLevel("t", Rect::FromSize(0, 0, 10, 10), 0));
  int single = 0, ranged = 0;
  w.MapCommand(100, [&] { ++single; });
  w.MapCommandRange(200, 205, [&](int id) { ranged += id; });
  // SendMessage runs the handler before it returns, so the counts can be checked without pumping.
  w.SendMessage(kWmCommand, 100);
  w.SendMessage(kWmCommand, 203);
  w.SendMessage(kWmCommand, 300);
  EXPECT_EQ(single, 1);
  // The range handler gets the actual id, so the sum 203 shows one call with the right number.
  EXPECT_EQ(ranged, 203);
  EXPECT_EQ(w.log.back(), "command 300");
}

// A payload that counts its living instances. It is made on one thread and may be destroyed on
// another, hence the atomic; the counter must outlive every payload that points to it.
struct Owned : MessagePayload {
  explicit Owned(std::atomic<int>* alive, std::string t) : alive(alive), text(std::move(t)) { ++*alive; }
  ~Owned() override { --*alive; }
  std::atomic<int>* alive;
  std::string text;
};

TEST(UiWindow, PostedMessagesCarryTheirPayloadToTheGuiThread) {
  InitGuiThread();
  Recorder w;
  ASSERT_TRUE(w.CreateTopLevel("t", Rect::FromSize(0, 0, 10, 10), 0));
  std::vector<std::string> got;
  std::thread::id handledOn;
  w.MapMessage(kWmUser + 600, [&](Message& m) -> LResult {
    handledOn = std::this_thread::get_id();
    // The handler only borrows the payload; it stays with the message and is freed along with it.
    got.push_back(static_cast<Owned*>(m.payload.get())->text);
    return 0;
  });
  std::atomic<int> alive{0};
  const WindowHandle h = w.GetSafeHandle();
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      PostMessageTo(h, Message{kWmUser + 600, 0, 0, std::make_unique<Owned>(&alive, "request " + std::to_string(i))});
  });
  // Joined before any pumping, so all three messages are already queued when the list is found
  // empty.
  poster.join();
  EXPECT_TRUE(got.empty());  // nothing runs on the posting thread
  PumpMessages(50);
  EXPECT_EQ(got, (std::vector<std::string>{"request 0", "request 1", "request 2"}));
  EXPECT_EQ(handledOn, std::this_thread::get_id());
  EXPECT_EQ(alive.load(), 0);

  // A message to a window that is gone is dropped with its payload.
  w.PostMessage(kWmUser + 600, 0, 0, std::make_unique<Owned>(&alive, "late"));
  w.DestroyWindow();
  PumpMessages(20);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(alive.load(), 0);
  // Handle 0 names no window, so the post is refused at once.
  EXPECT_FALSE(PostMessageTo(0, Message{kWmUser}));
}

TEST(UiWindow, TimersRepeatUntilKilled) {
  InitGuiThread();
  Recorder w;
  ASSERT_TRUE(w.CreateTopLevel("t", Rect::FromSize(0, 0, 10, 10), 0));
  w.SetTimer(11, 20);
  // Two ticks, however late a busy machine lets them come (a stalled
  // process may see one tick for several periods).
  long ticks = 0;
  // Stops at the second tick, or after 200 rounds of 50 ms.
  for (int waited = 0; waited < 10000 && ticks < 2; waited += 50) {
    PumpMessages(50);
    ticks = long(std::count(w.log.begin(), w.log.end(), "timer 11"));
  }
  EXPECT_GE(ticks, 2);
  w.KillTimer(11);
  const size_t before = w.log.size();
  // Four periods of 20 ms: a timer still running would have added to the log.
  PumpMessages(80);
  EXPECT_EQ(w.log.size(), before);
}

TEST(UiWindow, CaptureChangesAndTooltipRequests) {
  InitGuiThread();
  Recorder parent;
  ASSERT_TRUE(parent.CreateTopLevel("t", Rect::FromSize(0, 0, 100, 100), 0));
  Recorder a, b;
  ASSERT_TRUE(a.CreateChild(&parent, 7, Rect::FromSize(0, 0, 10, 10), 0));
  ASSERT_TRUE(b.CreateChild(&parent, 8, Rect::FromSize(20, 0, 10, 10), 0));
  a.SetCapture();
  // Taking the capture tells the window that held it; releasing it tells the last holder in the
  // same way.
  b.SetCapture();
  EXPECT_EQ(Wnd::GetCapture(), &b);
  EXPECT_EQ(a.log.back(), "capture lost");
  Wnd::ReleaseCapture();
  EXPECT_EQ(b.log.back(), "capture lost");
  EXPECT_EQ(Wnd::GetCapture(), nullptr);

  EXPECT_EQ(a.ToolTipText(), "");  // the parent answers no tooltips yet
  parent.EnableToolTips();
  // The child's tooltip comes from its parent, which is asked with the child's id.
  EXPECT_EQ(a.ToolTipText(), "tip of 7");
  EXPECT_EQ(b.ToolTipText(), "");  // the parent has no text for it
}

TEST(UiAccelerators, ExactModifiersSendTheCommand) {
  InitGuiThread();
  Recorder w;
  ASSERT_TRUE(w.CreateTopLevel("t", Rect::FromSize(0, 0, 10, 10), 0));
  AcceleratorTable table({{kModAlt, '2', 32787}, {kModCtrl, '1', 32777}});
  // A key pressed with Alt comes as a system key message, and the table accepts that kind too.
  EXPECT_TRUE(table.Translate(&w, Message{kWmSysKeyDown, '2', kModAlt}));
  EXPECT_EQ(w.log.back(), "command 32787");
  EXPECT_FALSE(table.Translate(&w, Message{kWmKeyDown, '2', 0}));
  // Modifiers must match as a whole: the extra Shift spoils the Ctrl entry.
  EXPECT_FALSE(table.Translate(&w, Message{kWmKeyDown, '1', kModCtrl | kModShift}));
  EXPECT_TRUE(table.Translate(&w, Message{kWmKeyDown, '1', kModCtrl}));
  // Key and modifiers would fit, but only key messages are translated.
  EXPECT_FALSE(table.Translate(&w, Message{kWmTimer, '1', kModCtrl}));
}

TEST(UiMenu, ChecksRadioGroupsAndTexts) {
  Menu bar;
  Menu& menu = bar.AppendPopup("Menu");
  menu.AppendItem(1010, "&Move\tCtrl+M");
  menu.AppendSeparator();
  Menu& view = menu.AppendPopup("View");
  view.AppendItem(32773, "Full Screen\tAlt+F");
  view.AppendItem(32772, "100%\tAlt+1");
  view.AppendItem(32787, "50%\tAlt+2");
  EXPECT_EQ(bar.GetSubMenu(0), &menu);
  // A separator takes up a position, so View is at 2 and not at 1.
  EXPECT_EQ(menu.GetSubMenu(1), nullptr);  // the separator
  EXPECT_EQ(menu.GetSubMenu(2), &view);

  // Called on the bar, though the items lie two levels down: the search goes through the submenus.
  // Checking one item of the range unchecks the one checked before.
  EXPECT_TRUE(bar.CheckRadioItem(32772, 32788, 32787));
  EXPECT_TRUE(bar.IsChecked(32787));
  EXPECT_TRUE(bar.CheckRadioItem(32772, 32788, 32772));
  EXPECT_TRUE(bar.IsChecked(32772));
  EXPECT_FALSE(bar.IsChecked(32787));
  EXPECT_FALSE(bar.IsChecked(32773));  // outside the range

  EXPECT_TRUE(bar.CheckItem(1010, true));
  EXPECT_TRUE(bar.IsChecked(1010));
  // No item has this id, so the call reports false.
  EXPECT_FALSE(bar.CheckItem(4242, true));
  EXPECT_TRUE(bar.SetItemText(1010, "Moved"));
  EXPECT_EQ(bar.ItemText(1010), "Moved");
}

}  // namespace
