// The standard controls of dialogs. Edits, push buttons, check boxes, radio
// buttons, static texts and group boxes are the toolkit's own widgets: they
// take the keyboard focus (Tab moves between them, Space presses a button)
// and tell their parent of a click with kWmCommand. List boxes and combo
// boxes are drawn by the layer, item by item through DrawItem, which a
// subclass replaces to draw its items itself. Colours and the font of every
// control, menu and message box come from one control scheme.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

struct ControlScheme {
  Colour face = Rgb(240, 240, 240);  // behind dialogs, menus and message boxes
  Colour text = Rgb(0, 0, 0);
  Colour field = Rgb(255, 255, 255);  // edits and lists
  Colour fieldText = Rgb(0, 0, 0);
  Colour buttonTop = Rgb(250, 250, 250), buttonBottom = Rgb(220, 220, 220);  // push buttons, top to bottom
  Colour edge = Rgb(122, 122, 122);  // frames
  Colour light = Rgb(255, 255, 255);  // the light top edge of a button
  Colour accent = Rgb(0, 120, 215);  // marks, focus, selection, the default button
  Colour accentText = Rgb(255, 255, 255);  // text on the accent colour
  Colour inactiveText = Rgb(160, 160, 160);
  Font font;  // of every control's text
};
// Takes effect for controls made afterwards and for every menu and message box.
void SetControlScheme(const ControlScheme& scheme);
const ControlScheme& CurrentControlScheme();
// Width of a vertical scroll bar and of a control's edge, in pixels.
int ScrollBarWidth();
constexpr int kEdgeWidth = 2;

// Notification codes in the high word of kWmCommand's WParam (the low word
// holds the control's id).
constexpr unsigned kNotifyClicked = 0;    // a button
constexpr unsigned kNotifySelChange = 1;  // a list or combo box's selection
constexpr unsigned NotifyCodeOf(WParam w) { return unsigned(w >> 16) & 0xFFFF; }

// A single-line edit; its text scrolls sideways.
class Edit : public Wnd {
 public:
  static constexpr unsigned kPassword = 1;  // control style: the characters are hidden
  void SetText(const std::string& utf8);
  std::string GetText() const;
  // At most this many characters can be typed or pasted in (0: no limit).
  void SetLimitText(int characters);
  void SetFocus();

 protected:
  detail::Host* MakeHost(const Rect& r) override;
};

// A push button, check box or radio button; the kind is its control style.
// Radio buttons that follow one another among their parent's children form
// a group: a click checks one and clears the others.
class Button : public Wnd {
 public:
  enum Kind : unsigned { kPushButton = 0, kDefaultButton = 1, kCheckBox = 2, kRadioButton = 3 };
  Kind GetKind() const { return Kind(ControlStyleOf(GetStyle()) & 3); }
  void SetCheck(bool checked);
  bool GetCheck() const;
  void SetText(const std::string& text);
  void SetFocus();
  // Clears the other radio buttons of this one's group.
  void ClearGroupExceptThis();

 protected:
  detail::Host* MakeHost(const Rect& r) override;
};

// A line of text on the dialog's face (a longer one runs on past the control).
class Static : public Wnd {
 public:
  enum Align : unsigned { kLeft = 0, kCentre = 1, kRight = 2 };  // control style
  static constexpr unsigned kBold = 4;                          // control style: bold text
  void SetText(const std::string& text);

 protected:
  detail::Host* MakeHost(const Rect& r) override;
};

// A frame round a group of controls with its title in the top edge.
class GroupBox : public Wnd {
 protected:
  detail::Host* MakeHost(const Rect& r) override;
};

// What an owner-drawn item is drawn with.
struct DrawItemStruct {
  enum Action : unsigned { kDrawEntire = 1, kSelect = 2, kFocus = 4 };
  enum State : unsigned { kSelected = 1, kFocused = 0x10, kComboBoxEdit = 0x1000 };
  int itemId = -1;  // -1: no item (an empty list or face)
  unsigned action = kDrawEntire;
  unsigned state = 0;
  Dc* dc = nullptr;  // its background colour is the control's
  Rect item;
  uintptr_t itemData = 0;
  Wnd* control = nullptr;
};
struct MeasureItemStruct {
  int itemId = 0;
  int itemWidth = 0, itemHeight = 0;
  uintptr_t itemData = 0;
};
struct CompareItemStruct {
  int itemId1 = -1;
  uintptr_t itemData1 = 0;
  int itemId2 = -1;
  uintptr_t itemData2 = 0;
};

// The items of a list: texts with a value each, the selection and the first
// item shown.
class ItemList {
 public:
  struct Item {
    std::string text;
    uintptr_t data = 0;
  };
  int Count() const { return int(items_.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  const Item& At(int i) const { return items_[size_t(i)]; }
  int Insert(int index, Item item);  // -1 or past the end: at the end
  bool Erase(int index);
  void Clear();
  bool SetData(int index, uintptr_t data);
  int selected = -1;
  int top = 0;

 private:
  std::vector<Item> items_;
};

// Owner-drawn list and combo boxes share what a list does.
class ListControl : public Wnd {
 public:
  static constexpr unsigned kSort = 1;  // control style: CompareItem places new items
  int AddString(const std::string& text, uintptr_t data = 0);
  int InsertString(int index, const std::string& text, uintptr_t data = 0);
  int DeleteString(int index);  // the count left, or -1
  void ResetContent();
  int GetCount() const { return items_.Count(); }
  std::string GetText(int index) const;
  uintptr_t GetItemData(int index) const;
  bool SetItemData(int index, uintptr_t data);
  int GetCurSel() const { return items_.selected; }
  int SetCurSel(int index);  // -1 clears; returns the selection or -1
  // The height an item is drawn with (MeasureItem).
  int GetItemHeight(int index);

  // What a subclass draws: a plain text by default.
  virtual void DrawItem(DrawItemStruct& d);
  virtual void MeasureItem(MeasureItemStruct& m);
  virtual int CompareItem(const CompareItemStruct& c);

 protected:
  void NotifySelChange();
  ItemList items_;
};

class ListBox : public ListControl {
 public:
  int GetTopIndex() const { return items_.top; }
  void SetTopIndex(int index);
  Rect GetItemRect(int index);
  // The item at a client point, or -1.
  int ItemFromPoint(Point p);
  bool HasFocus() const { return focused_; }

 protected:
  int OnCreate() override;
  bool OnEraseBkgnd(Dc& dc) override;
  void OnPaint(Dc& dc) override;
  void OnLButtonDown(unsigned buttons, Point p) override;
  bool OnKeyDown(int key, unsigned modifiers) override;
  LResult WindowProc(Message& m) override;

 private:
  void Select(int index);
  bool focused_ = false;
};

// A drop-down list: the face shows the chosen item; a click drops the list
// below it, where a click chooses.
class ComboBox : public ListControl {
 public:
  ComboBox();
  ~ComboBox() override;
  void ShowDropDown(bool show);
  bool GetDroppedState() const;
  Wnd* GetDroppedList() const;  // the dropped list's window, or null
  int GetDroppedWidth() const { return droppedWidth_; }
  int SetDroppedWidth(int width);
  int GetTopIndex() const { return items_.top; }
  void SetTopIndex(int index);

 protected:
  int OnCreate() override;
  bool OnEraseBkgnd(Dc& dc) override;
  void OnPaint(Dc& dc) override;
  void OnLButtonDown(unsigned buttons, Point p) override;
  bool OnKeyDown(int key, unsigned modifiers) override;
  LResult WindowProc(Message& m) override;

 private:
  class DropList;
  friend class DropList;
  void Choose(int index);
  std::unique_ptr<DropList> drop_, closed_;
  int droppedWidth_ = 0;
};

}  // namespace ui
