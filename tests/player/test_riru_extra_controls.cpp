// The further skinned controls without a display: the static's shortened
// text and edge, the list box's rows and order, the combo box's measures,
// order and drawn items, and drawers opening and closing below a skinned dialog.
#include <gtest/gtest.h>

#include "platform/ui/app.h"
#include "player/resources.h"
#include "player/riru_extra_controls.h"
#include "player/skin_art.h"

namespace {

using namespace player;

constexpr ui::Colour kGreen = ui::Rgb(0, 160, 0);

// Bitmaps of the tests' own: a 10 x 12 square, and drawers 80 (open) and 60
// (closed) high, 100 wide with their top left pixel of the key colour at
// size 1, 70 wide with their top right one at size 2.
void RegisterTestBitmaps() {
  ui::RegisterBitmapResource(9101, [] { return ui::Bitmap(10, 12, ui::Rgb(1, 2, 3)); });
  for (int id : {9111, 9112, 9113, 9114}) {
    const int h = id <= 9112 ? 80 : 60;
    const int w = id % 2 ? 100 : 70;
    ui::RegisterBitmapResource(id, [w, h] {
      ui::Bitmap b(w, h, ui::Rgb(40, 40, 40));
      b.Set(w == 100 ? 0 : w - 1, 0, ui::kKeyRed);
      return b;
    });
  }
}

class RiruExtra : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InitGuiThread();
    RegisterPlayerBitmaps();
    RegisterTestBitmaps();
    ASSERT_TRUE(parent.CreateTopLevel("p", ui::Rect::FromSize(0, 0, 300, 300), ui::kStylePopup));
  }
  ui::Wnd parent;
};

TEST_F(RiruExtra, StaticShortensItsTextWithAnEllipsis) {
  ui::Dc dc(nullptr);
  dc.SelectFont(ui::CurrentControlScheme().font);
  const std::string text = "Channel configuration of the studio";
  EXPECT_EQ(CRiruStatic::FitText(dc, "Short", 60), "Short");
  const std::string fitted = CRiruStatic::FitText(dc, text, 60);
  ASSERT_GT(fitted.size(), 3u);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
  const std::string kept = fitted.substr(0, fitted.size() - 3);
  EXPECT_EQ(text.rfind(kept, 0), 0u) << "the text is cut from its end";
  EXPECT_LE(dc.GetTextExtent(fitted).cx, 60);
  EXPECT_GT(dc.GetTextExtent(text.substr(0, kept.size() + 1) + "...").cx, 60) << "as much as fits is kept";
  EXPECT_EQ(CRiruStatic::FitText(dc, text, 1), "...") << "no character fits";

  // The bump edge round a static with a border, and its background.
  CRiruStatic s;
  ASSERT_TRUE(s.CreateChild(&parent, 50, ui::Rect::FromSize(5, 5, 80, 20), ui::kStyleVisible | ui::ControlStyle(CRiruStatic::kBorder),
                            text));
  const ui::Bitmap& p = s.PaintNow();
  EXPECT_EQ(p.At(0, 0), ui::Rgb(255, 255, 255));
  EXPECT_EQ(p.At(79, 19), ui::Rgb(105, 105, 105));
  EXPECT_EQ(p.At(1, 1), ui::Rgb(160, 160, 160));
  EXPECT_EQ(p.At(40, 3), kRiruBackground);

  // Another background, and a bitmap drawn at x = 2, vertically centred
  // (10 x 12 in 20 lines: lines 4..15); both show at once.
  s.SetBackgroundColour(kGreen);
  EXPECT_EQ(s.PaintNow().At(40, 3), kGreen);
  EXPECT_EQ(s.PaintNow().At(2, 4), kGreen);
  EXPECT_TRUE(s.SetBitmap(9101));
  const ui::Bitmap& withBitmap = s.PaintNow();
  EXPECT_EQ(withBitmap.At(2, 4), ui::Rgb(1, 2, 3));
  EXPECT_EQ(withBitmap.At(11, 15), ui::Rgb(1, 2, 3));
  EXPECT_EQ(withBitmap.At(12, 15), kGreen);
  EXPECT_EQ(withBitmap.At(2, 3), kGreen);
  EXPECT_FALSE(s.SetBitmap(9199)) << "no such bitmap";

  // New text in place of the old.
  s.SetTextAndRedraw("Short");
  EXPECT_EQ(s.GetWindowText(), "Short");
}

TEST_F(RiruExtra, ListBoxRowsAlternateAndTheChosenOneStandsOut) {
  CRiruListBox list;
  ASSERT_TRUE(list.CreateChild(&parent, 51, ui::Rect::FromSize(0, 0, 120, 100), ui::kStyleVisible));
  ASSERT_TRUE(list.SetBitmaps(9101, 9101));
  for (int i = 0; i < 6; ++i) list.AddString("row " + std::to_string(i));
  EXPECT_EQ(list.GetItemHeight(0), 14);  // the bitmap's 12 and 2
  // Without alternating, every row has a frame of the text colour.
  const ui::Bitmap& framed = list.PaintNow();
  EXPECT_EQ(framed.At(60, 14), kRiruText);
  EXPECT_EQ(framed.At(110, 14 + 7), kRiruBackground);

  list.SetAlternateColour(kGreen);
  list.SetCurSel(4);
  const ui::Bitmap& p = list.PaintNow();
  for (int row = 0; row < 6; ++row) {
    const ui::Colour want = row == 4 ? ui::Rgb(255, 255, 255) : row % 2 ? kGreen : kRiruBackground;
    EXPECT_EQ(p.At(110, row * 14 + 7), want) << "row " << row;
  }
  EXPECT_EQ(p.At(3, 4 * 14 + 7), ui::Rgb(1, 2, 3)) << "the bitmap at left + 2";
  // Rows are no longer framed, and the area below the rows is the background.
  EXPECT_EQ(p.At(60, 14), kGreen);
  EXPECT_EQ(p.At(60, 95), kRiruBackground);

  // Other colours; the odd rows keep theirs while alternating is on, and a
  // list without alternating frames its rows in the new text colour.
  const ui::Colour back = ui::Rgb(10, 20, 30), text = ui::Rgb(200, 200, 0), chosen = ui::Rgb(0, 0, 120);
  list.SetColours(back, text, chosen, ui::Rgb(250, 250, 250));
  list.Invalidate();
  const ui::Bitmap& recoloured = list.PaintNow();
  for (int row = 0; row < 6; ++row) {
    const ui::Colour want = row == 4 ? chosen : row % 2 ? kGreen : back;
    EXPECT_EQ(recoloured.At(110, row * 14 + 7), want) << "row " << row;
  }
  EXPECT_EQ(recoloured.At(60, 95), back);
  // A new background alone: the even rows and the area below the rows take
  // it at once; the chosen and the odd rows keep theirs.
  const ui::Colour back2 = ui::Rgb(60, 0, 60);
  list.SetBackgroundColour(back2);
  const ui::Bitmap& rebacked = list.PaintNow();
  EXPECT_EQ(rebacked.At(110, 2 * 14 + 7), back2);
  EXPECT_EQ(rebacked.At(110, 1 * 14 + 7), kGreen);
  EXPECT_EQ(rebacked.At(110, 4 * 14 + 7), chosen);
  EXPECT_EQ(rebacked.At(60, 95), back2);
  CRiruListBox plain;
  ASSERT_TRUE(plain.CreateChild(&parent, 54, ui::Rect::FromSize(130, 0, 120, 100), ui::kStyleVisible));
  ASSERT_TRUE(plain.SetBitmaps(9101, 9101));
  for (int i = 0; i < 3; ++i) plain.AddString("row " + std::to_string(i));
  plain.SetColours(back, text, chosen, ui::Rgb(250, 250, 250));
  const ui::Bitmap& framedAnew = plain.PaintNow();
  EXPECT_EQ(framedAnew.At(60, 14), text);
  EXPECT_EQ(framedAnew.At(110, 14 + 7), back);
}

TEST_F(RiruExtra, ComboBoxMeasuresByItsBitmapAndPutsNewItemsFirst) {
  CRiruComboBox combo;
  ASSERT_TRUE(combo.CreateChild(&parent, 52, ui::Rect::FromSize(0, 0, 90, 20), ui::kStyleVisible | ui::ControlStyle(ui::ListControl::kSort)));
  combo.AddString("one");
  EXPECT_EQ(combo.GetItemHeight(0), ui::CurrentControlScheme().font.height + 4) << "without a bitmap, the default";
  ASSERT_TRUE(combo.SetItemBitmap(9101));
  EXPECT_EQ(combo.GetItemHeight(0), 16);
  combo.AddString("a much longer item");
  EXPECT_EQ(combo.GetText(0), "a much longer item") << "CompareItem puts each new item first";
  combo.AdjustDroppedWidth();
  ui::Dc dc(nullptr);
  dc.SelectFont(ui::CurrentControlScheme().font);
  EXPECT_EQ(combo.GetDroppedWidth(), dc.GetTextExtent("a much longer item").cx + 2 * ui::kEdgeWidth + ui::ScrollBarWidth());
}

TEST_F(RiruExtra, ComboBoxDrawsItsBitmapBesideEachItemAndTheChosenOneInTheAccent) {
  const ui::ControlScheme& scheme = ui::CurrentControlScheme();
  CRiruComboBox combo;
  ASSERT_TRUE(combo.CreateChild(&parent, 55, ui::Rect::FromSize(10, 10, 90, 20), ui::kStyleVisible));
  ASSERT_TRUE(combo.SetItemBitmap(9101));
  for (int i = 0; i < 3; ++i) combo.AddString("item " + std::to_string(i));
  combo.SetCurSel(1);
  // The face (1..18 high): the chosen item on the face's own colour, its
  // bitmap at the left, centred (lines 4..15).
  const ui::Bitmap& face = combo.PaintNow();
  EXPECT_EQ(face.At(1, 4), ui::Rgb(1, 2, 3));
  EXPECT_EQ(face.At(10, 15), ui::Rgb(1, 2, 3));
  EXPECT_EQ(face.At(1, 3), scheme.field);
  EXPECT_EQ(face.At(11, 4), scheme.field);
  // The dropped list, 16 lines an item from line 1: the chosen item filled
  // with the accent, the others with the list's colour, each with its
  // bitmap centred at the left.
  combo.ShowDropDown(true);
  ui::Wnd* drop = combo.GetDroppedList();
  ASSERT_NE(drop, nullptr);
  const ui::Bitmap& list = drop->PaintNow();
  for (int item = 0; item < 3; ++item) {
    const int top = 1 + 16 * item;
    const ui::Colour fill = item == 1 ? scheme.accent : scheme.field;
    EXPECT_EQ(list.At(80, top + 1), fill) << "item " << item;
    EXPECT_EQ(list.At(1, top + 1), fill) << "item " << item;
    EXPECT_EQ(list.At(1, top + 2), ui::Rgb(1, 2, 3)) << "item " << item;
    EXPECT_EQ(list.At(10, top + 13), ui::Rgb(1, 2, 3)) << "item " << item;
    EXPECT_EQ(list.At(11, top + 2), fill) << "item " << item;
  }
  combo.ShowDropDown(false);
}

TEST_F(RiruExtra, SortedListBoxKeepsTheOrderItemsComeIn) {
  // Its comparison finds no item below another: each new one goes last.
  CRiruListBox list;
  ASSERT_TRUE(list.CreateChild(&parent, 56, ui::Rect::FromSize(0, 0, 120, 100),
                               ui::kStyleVisible | ui::ControlStyle(ui::ListControl::kSort)));
  for (const char* text : {"c", "a", "b"}) list.AddString(text);
  EXPECT_EQ(list.GetText(0), "c");
  EXPECT_EQ(list.GetText(1), "a");
  EXPECT_EQ(list.GetText(2), "b");
}

// A drawer that counts its notifications.
struct Drawer : CRiruDrawer {
  int changes = 0;
  void OnStateChanged() override { ++changes; }
};

TEST_F(RiruExtra, DrawersOpenAndCloseByTheirHandle) {
  CRiruDialog dialog(ui::Dialog::Template{200, 100, "drawers", ui::kStylePopup}, nullptr, kBmpSkinSize3, kBmpSkinSize2,
                     kBmpSkinSize1);
  ASSERT_TRUE(dialog.Create());
  Drawer a, b;
  for (Drawer* d : {&a, &b}) {
    ASSERT_TRUE(d->CreateChild(&dialog, 0, ui::Rect{}, ui::kStyleVisible));
    d->SetBitmaps(9111, 9112, 9113, 9114);
    dialog.AttachDrawer(d);
  }
  dialog.ApplySizeSkin();
  const int skinH = dialog.CurrentSkin().Height();
  EXPECT_EQ(dialog.GetClientRect().Height(), skinH + 60);
  EXPECT_EQ(dialog.ScreenToClient(ui::Point{a.GetWindowRect().left, a.GetWindowRect().top}), (ui::Point{0, skinH}));
  // The dialog's shape takes in the drawers, less their key-colour pixels.
  ASSERT_TRUE(dialog.WindowRgn());
  EXPECT_TRUE(dialog.WindowRgn()->Contains({50, skinH + 30}));
  EXPECT_FALSE(dialog.WindowRgn()->Contains({0, skinH}));

  const auto click = [](Drawer& d, int y) { d.SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, ui::PackPoint({50, y})); };
  // The upper part is no handle.
  click(a, 10);
  EXPECT_FALSE(a.IsOpen());
  // The bottom 45 pixels open a closed drawer: it grows, and the window with it.
  click(a, 60 - 45);
  EXPECT_TRUE(a.IsOpen());
  EXPECT_TRUE(a.IsActive());
  EXPECT_EQ(a.GetClientRect().Height(), 80);
  EXPECT_EQ(dialog.GetClientRect().Height(), skinH + 80);
  // Another drawer opens and becomes the active one.
  click(b, 50);
  EXPECT_TRUE(b.IsOpen());
  EXPECT_FALSE(a.IsActive());
  // An open drawer that is not the active one stays open and becomes active.
  click(a, 70);
  EXPECT_TRUE(a.IsOpen());
  EXPECT_TRUE(a.IsActive());
  // A second click closes the active drawer.
  click(a, 70);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(a.GetClientRect().Height(), 60);
  EXPECT_EQ(dialog.GetClientRect().Height(), skinH + 80) << "the other drawer is still open";
  EXPECT_EQ(a.changes, 2);  // opened, closed

  // The size index chooses the bitmaps of size 1 or 2, with their shape;
  // size 3 has none and keeps what is shown.
  const struct {
    int size, width;
    ui::Point cut, kept;
  } sizes[] = {{2, 70, {69, 0}, {0, 0}}, {3, 70, {69, 0}, {0, 0}}, {1, 100, {0, 0}, {69, 0}}};
  for (const auto& row : sizes) {
    a.SetSizeIndex(row.size);
    EXPECT_EQ(a.SizeIndex(), row.size);
    EXPECT_EQ(a.GetClientRect(), ui::Rect::FromSize(0, 0, row.width, 60)) << "size " << row.size;
    ASSERT_TRUE(a.WindowRgn());
    EXPECT_FALSE(a.WindowRgn()->Contains(row.cut)) << "size " << row.size;
    EXPECT_TRUE(a.WindowRgn()->Contains(row.kept)) << "size " << row.size;
  }
  EXPECT_EQ(a.changes, 5);
  dialog.DestroyWindow();
}

}  // namespace
