// The layer's own list and combo boxes without a display: items, the
// selection and what the parent is told, owner drawing, sorting, and the
// list a combo box drops.
#include <gtest/gtest.h>

#include "platform/ui/app.h"
#include "platform/ui/controls.h"

namespace {

using namespace ui;

// A parent that records the commands its controls send.
struct Parent : Wnd {
  std::vector<WParam> commands;
  bool OnCommand(WParam w, LParam) override {
    commands.push_back(w);
    return true;
  }
};

// A list that draws each item as a bar of its own data's colour, 10 pixels high.
template <class Base>
struct Painted : Base {
  std::vector<std::pair<int, unsigned>> drawn;  // item, state
  void DrawItem(DrawItemStruct& d) override {
    drawn.emplace_back(d.itemId, d.state);
    d.dc->FillSolidRect(d.item, (d.state & DrawItemStruct::kSelected) ? Rgb(255, 255, 255) : Colour(d.itemData));
  }
  void MeasureItem(MeasureItemStruct& m) override { m.itemHeight = 10; }
};

class UiControls : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGuiThread();
    ASSERT_TRUE(parent.CreateTopLevel("p", Rect::FromSize(100, 100, 200, 200), kStylePopup));
  }
  Parent parent;
};

TEST_F(UiControls, ListBoxSelectsByClickAndKeysAndTellsItsParent) {
  Painted<ListBox> list;
  ASSERT_TRUE(list.CreateChild(&parent, 31, Rect::FromSize(10, 10, 80, 35), kStyleVisible | kStyleTabStop));
  for (int i = 0; i < 6; ++i) list.AddString("item " + std::to_string(i), Rgb(10 * i, 0, 0));
  EXPECT_EQ(list.GetCount(), 6);
  EXPECT_EQ(list.GetCurSel(), -1);

  // Three and a half items fit; the click at y 25 lands on item 2.
  list.SendMessage(kWmLButtonDown, kMouseLeft, PackPoint({5, 25}));
  EXPECT_EQ(list.GetCurSel(), 2);
  ASSERT_EQ(parent.commands.size(), 1u);
  EXPECT_EQ(parent.commands[0] & 0xFFFF, 31u);
  EXPECT_EQ(NotifyCodeOf(parent.commands[0]), kNotifySelChange);
  // A click on the chosen item again, or below the last, tells nothing.
  list.SendMessage(kWmLButtonDown, kMouseLeft, PackPoint({5, 25}));
  EXPECT_EQ(parent.commands.size(), 1u);

  // The down arrow walks on and scrolls the chosen item into view.
  list.SendMessage(kWmKeyDown, kKeyDown, 0);
  EXPECT_EQ(list.GetCurSel(), 3);
  EXPECT_EQ(list.GetTopIndex(), 1);
  EXPECT_EQ(list.ItemFromPoint({5, 5}), 1);
  EXPECT_EQ(list.GetItemRect(3), (Rect{0, 20, 80, 30}));

  // Painting draws the items from the top one, the chosen one selected.
  list.drawn.clear();
  const Bitmap& picture = list.PaintNow();
  ASSERT_EQ(list.drawn.size(), 4u);  // items 1 to 4 (the last one cut)
  EXPECT_EQ(list.drawn[0].first, 1);
  EXPECT_EQ(list.drawn[2], std::make_pair(3, unsigned(DrawItemStruct::kSelected)));
  EXPECT_EQ(picture.At(5, 5), Rgb(10, 0, 0));
  EXPECT_EQ(picture.At(5, 25), Rgb(255, 255, 255));

  // With the keyboard focus, the chosen item is drawn focused too.
  list.SendMessage(kWmSetFocus);
  list.drawn.clear();
  list.PaintNow();
  EXPECT_EQ(list.drawn[2].second, unsigned(DrawItemStruct::kSelected | DrawItemStruct::kFocused));

  // Deleting an item before the selection moves it; deleting it clears it.
  EXPECT_EQ(list.DeleteString(0), 5);
  EXPECT_EQ(list.GetCurSel(), 2);
  EXPECT_EQ(list.GetText(2), "item 3");
  list.DeleteString(2);
  EXPECT_EQ(list.GetCurSel(), -1);
  list.ResetContent();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(list.SendMessage(kWmKeyDown, kKeyDown, 0));
}

// Places new items before the first one whose data is larger.
struct SortedByData : Painted<ListBox> {
  int CompareItem(const CompareItemStruct& c) override {
    return c.itemData1 < c.itemData2 ? -1 : c.itemData1 > c.itemData2 ? 1 : 0;
  }
};

TEST_F(UiControls, SortedListPlacesItemsByCompareItem) {
  SortedByData sorted;
  ASSERT_TRUE(sorted.CreateChild(&parent, 32, Rect::FromSize(0, 0, 50, 50), kStyleVisible | ControlStyle(ListBox::kSort)));
  for (uintptr_t d : {5u, 1u, 9u, 3u}) sorted.AddString(std::to_string(d), d);
  EXPECT_EQ(sorted.GetItemData(0), 1u);
  EXPECT_EQ(sorted.GetItemData(1), 3u);
  EXPECT_EQ(sorted.GetItemData(3), 9u);
  // Without the style, or with the default comparison, items go to the end.
  ListBox plain;
  ASSERT_TRUE(plain.CreateChild(&parent, 33, Rect::FromSize(0, 0, 50, 50), ControlStyle(ListBox::kSort)));
  plain.AddString("b");
  plain.AddString("a");
  EXPECT_EQ(plain.GetText(1), "a");
}

TEST_F(UiControls, PlainListDrawsItsItemsAtTheFontsHeightTheChosenOneInTheAccent) {
  const ControlScheme& scheme = CurrentControlScheme();
  ListBox list;
  ASSERT_TRUE(list.CreateChild(&parent, 34, Rect::FromSize(0, 0, 80, 100), kStyleVisible));
  for (int i = 0; i < 3; ++i) list.AddString("item " + std::to_string(i));
  const int h = scheme.font.height + 4;
  EXPECT_EQ(list.GetItemHeight(0), h);
  EXPECT_EQ(list.GetItemRect(2), (Rect{0, 2 * h, 80, 3 * h}));
  list.SetCurSel(1);
  const Bitmap& picture = list.PaintNow();
  EXPECT_EQ(picture.At(70, h / 2), scheme.field);
  EXPECT_EQ(picture.At(0, h + 1), scheme.accent);
  EXPECT_EQ(picture.At(70, 2 * h - 1), scheme.accent);
  EXPECT_EQ(picture.At(70, 2 * h), scheme.field);
}

TEST_F(UiControls, ComboBoxDropsItsListBelowAndAClickChooses) {
  Painted<ComboBox> combo;
  ASSERT_TRUE(combo.CreateChild(&parent, 40, Rect::FromSize(20, 30, 90, 20), kStyleVisible));
  for (int i = 0; i < 3; ++i) combo.AddString("c" + std::to_string(i), Rgb(0, 50 * i, 0));
  combo.SetDroppedWidth(150);
  EXPECT_FALSE(combo.GetDroppedState());

  // The face shows the chosen item as the face's own.
  combo.SetCurSel(1);
  combo.drawn.clear();
  combo.PaintNow();
  ASSERT_EQ(combo.drawn.size(), 1u);
  EXPECT_EQ(combo.drawn[0], std::make_pair(1, unsigned(DrawItemStruct::kComboBoxEdit)));

  combo.SendMessage(kWmLButtonDown, kMouseLeft, PackPoint({5, 5}));
  ASSERT_TRUE(combo.GetDroppedState());
  // The dropped list: a window of its own under the face, as wide as asked.
  Wnd* drop = combo.GetDroppedList();
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(drop->GetWindowRect().left, 120);
  EXPECT_EQ(drop->GetWindowRect().top, 150);
  EXPECT_EQ(drop->GetWindowRect().Width(), 150);
  combo.drawn.clear();
  drop->PaintNow();
  EXPECT_EQ(combo.drawn.size(), 3u);

  // A click on the third item chooses it and closes the list.
  drop->SendMessage(kWmLButtonDown, kMouseLeft, PackPoint({5, 1 + 20 + 5}));
  EXPECT_FALSE(combo.GetDroppedState());
  EXPECT_EQ(combo.GetCurSel(), 2);
  ASSERT_EQ(parent.commands.size(), 1u);
  EXPECT_EQ(parent.commands[0], WParam(40) | (WParam(kNotifySelChange) << 16));

  // A click outside the dropped list closes it and changes nothing.
  combo.ShowDropDown(true);
  ASSERT_TRUE(combo.GetDroppedState());
  drop = combo.GetDroppedList();
  ASSERT_NE(drop, nullptr);
  drop->SendMessage(kWmLButtonDown, kMouseLeft, PackPoint({-10, 5}));
  EXPECT_FALSE(combo.GetDroppedState());
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(parent.commands.size(), 1u);

  // Arrow keys on the closed face change the choice at once.
  combo.SendMessage(kWmKeyDown, kKeyUp, 0);
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_EQ(parent.commands.size(), 2u);
}

}  // namespace
