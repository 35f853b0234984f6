// Further classes of the skinned control kit: an owner-drawn combo box and
// list box with a bitmap beside each item, a static text with an optional
// bitmap that shortens itself with "...", and a drawer, a panel that slides
// out below a skinned dialog. No window of the player makes one; they share
// the kit's bitmaps and key colour.
#pragma once

#include <string>

#include "platform/ui/controls.h"
#include "player/riru_controls.h"

namespace player {

constexpr ui::Colour kRiruBackground = ui::Rgb(188, 188, 201);
constexpr ui::Colour kRiruText = ui::Rgb(102, 102, 102);

class CRiruComboBox : public ui::ComboBox {
 public:
  bool SetItemBitmap(int id);
  void DrawItem(ui::DrawItemStruct& d) override;
  void MeasureItem(ui::MeasureItemStruct& m) override;
  int CompareItem(const ui::CompareItemStruct&) override { return -1; }
  // The dropped list as wide as the widest item's text.
  virtual void AdjustDroppedWidth();

 private:
  CRiruBitmap itemBitmap_;
};

class CRiruListBox : public ui::ListBox {
 public:
  bool SetBitmaps(int selected, int normal);
  void SetColours(ui::Colour background, ui::Colour text, ui::Colour selectedBackground, ui::Colour selectedText);
  // Turns alternating rows on, odd rows in this colour.
  void SetAlternateColour(ui::Colour colour);
  void SetBackgroundColour(ui::Colour colour);
  void DrawItem(ui::DrawItemStruct& d) override;
  void MeasureItem(ui::MeasureItemStruct& m) override;
  int CompareItem(const ui::CompareItemStruct&) override { return 0; }

 protected:
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  CRiruBitmap selectedBitmap_, normalBitmap_;
  ui::Colour background_ = kRiruBackground, alternate_ = kRiruBackground, text_ = kRiruText;
  ui::Colour selectedBackground_ = ui::Rgb(255, 255, 255), selectedText_ = ui::Rgb(0, 0, 0);
  bool alternating_ = false;
};

class CRiruStatic : public ui::Wnd {
 public:
  static constexpr unsigned kBorder = 1;  // control style: a bump edge round it
  void SetBackgroundColour(ui::Colour colour);
  bool SetBitmap(int id);
  void SetTextAndRedraw(const std::string& text);
  // The text as it fits a width: shortened from its end and followed by
  // "..." when it is wider.
  static std::string FitText(ui::Dc& dc, const std::string& text, int width);

 protected:
  bool OnEraseBkgnd(ui::Dc&) override { return true; }
  void OnPaint(ui::Dc& dc) override;

 private:
  CRiruBitmap bitmap_;
  ui::Colour background_ = kRiruBackground;
};

// Sent by a drawer to its parent (WParam: the drawer's handle).
constexpr unsigned kWmRiruDrawer = 2024;

class CRiruDrawer : public ui::Wnd {
 public:
  CRiruDrawer();
  virtual void SetBitmaps(int open1, int open2, int closed1, int closed2);
  virtual void SetSizeIndex(int size);
  virtual void SetOpen(bool open);
  virtual void SetActive(bool active);
  // Told after every change of size or state.
  virtual void OnStateChanged() = 0;
  void ApplyState();
  bool IsOpen() const { return open_; }
  bool IsActive() const { return active_; }
  int SizeIndex() const { return size_; }
  const CRiruBitmap* CurrentBitmap() const { return current_; }

 protected:
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnLButtonDown(unsigned buttons, ui::Point p) override;

 private:
  enum { kOpen1, kOpen2, kClosed1, kClosed2 };
  const CRiruBitmap* current_ = nullptr;
  CRiruBitmap own_;
  CRiruBitmap bitmaps_[4];
  ui::Region regions_[4];
  int size_ = 1;
  bool open_ = false;
  bool active_ = false;
};

}  // namespace player
