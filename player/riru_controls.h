// The skinned control kit: bitmaps drawn with a key colour, buttons and a
// slider whose states are bitmaps drawn over a saved copy of the skin under
// them, and a dialog with three size skins, a shape cut out of the current
// skin by its pure-red pixels and three title buttons.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace player {

// A bitmap with its size (0 x 0 until loaded).
class CRiruBitmap {
 public:
  bool LoadFromResource(int id);
  bool IsLoaded() const { return bits_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const ui::Bitmap* Bits() const { return bits_.get(); }
  void Draw(ui::Dc& dc, int x, int y) const;
  // The part from (sx, sy) to the lower right corner at (x, y), leaving the
  // destination unchanged where the bitmap has the key colour.
  void DrawKeyed(ui::Dc& dc, int x, int y, ui::Colour key = ui::kKeyRed, int sx = 0, int sy = 0) const;
  // The pixels that differ from the key colour.
  ui::Region CreateKeyRegion(ui::Colour key = ui::kKeyRed) const;

 private:
  std::shared_ptr<const ui::Bitmap> bits_;
  int width_ = 0, height_ = 0;
};

// The top left width x height part of a bitmap at (x, y), key colour transparent.
void DrawTransparent(ui::Dc& dc, const CRiruBitmap& bitmap, int x, int y, int width, int height,
                     ui::Colour key = ui::kKeyRed);
// The pixels that equal the key colour (includeNonKey false) or differ from it.
ui::Region BitmapToRegion(const CRiruBitmap& bitmap, ui::Colour key, bool includeNonKey);

// Button control styles (the control style bits): bits 0 or 1 make a check
// button, bit 2 a radio button, none a push button.
constexpr unsigned kButtonCheck = 0x2;
constexpr unsigned kButtonRadio = 0x4;

class CRiruButton : public ui::Wnd {
 public:
  enum Kind { kPush = 0, kCheck = 1, kRadio = 2 };
  // State: 1 up or unchecked, 0 down or checked.
  static constexpr int kUp = 1;
  static constexpr int kDown = 0;

  // Normal, pressed and hover pictures; with checkedSet not 0 the three
  // checked pictures become `pressed` and the disabled one `checkedSet`.
  void SetBitmaps(int normal, int pressed, int hover, int checkedSet = 0);
  void SetCheckBitmaps(int checked, int checkedPressed, int checkedHover, int normal, int pressed, int hover,
                       int disabled = 0);
  // Copies the part of the parent's skin under the button.
  void SaveBackground(const CRiruBitmap& skin);
  void SaveBackground(const ui::Bitmap& skin);
  void SetState(int state);
  int GetState() const { return state_; }
  Kind GetKind() const { return kind_; }
  bool Hovering() const { return hover_; }
  // The bitmap id the button shows now (0: none).
  int PictureId() const;

 protected:
  int OnCreate() override;
  void OnPaint(ui::Dc& dc) override;
  bool OnEraseBkgnd(ui::Dc&) override { return true; }
  void OnLButtonDown(unsigned buttons, ui::Point p) override;
  void OnLButtonUp(unsigned buttons, ui::Point p) override;
  void OnMouseMove(unsigned buttons, ui::Point p) override;
  void OnCaptureChanged() override;
  void SendCommandToParent();

 private:
  enum Picture { kNormal, kPressed, kHover, kChecked, kCheckedPressed, kCheckedHover, kDisabled, kPictures };
  void Load(Picture slot, int id);
  void SizeToNormal();
  void Redraw() { RedrawWindow(); }
  bool Inside(ui::Point p) const { return GetClientRect().Contains(p); }
  ui::Bitmap background_;
  CRiruBitmap pictures_[kPictures];
  int ids_[kPictures] = {};
  Kind kind_ = kPush;
  int state_ = kUp;
  bool hover_ = false;
  bool pressed_ = false;
};

// A channel button: a right click asks for its Configure Channel command.
class CChannelBtn : public CRiruButton {
 protected:
  void OnRButtonDown(unsigned buttons, ui::Point p) override;
};

class CRiruSlider : public ui::Wnd {
 public:
  void SetBitmaps(int fill, int track, int thumb);
  void SaveBackground(const CRiruBitmap& skin);
  void SetRange(int minimum, int maximum);
  void GetRange(int* minimum, int* maximum) const {
    *minimum = min_;
    *maximum = max_;
  }
  // Limits to the range, tells the parent (kWmHScroll) and redraws.
  void SetPos(int position);
  int GetPos() const { return pos_; }
  bool Dragging() const { return dragging_; }

 protected:
  void OnPaint(ui::Dc& dc) override;
  bool OnEraseBkgnd(ui::Dc&) override { return false; }
  void OnLButtonDown(unsigned buttons, ui::Point p) override;
  void OnMouseMove(unsigned buttons, ui::Point p) override;
  void OnLButtonUp(unsigned buttons, ui::Point p) override;

 private:
  int Span() const { return max_ - min_; }
  ui::Bitmap background_;
  CRiruBitmap fill_, track_, thumb_;
  int min_ = 0, max_ = 100, pos_ = 50;
  bool dragging_ = false;
};

class CRiruDrawer;

class CRiruDialog : public ui::Dialog {
 public:
  CRiruDialog(Template t, ui::Wnd* parent, int skin3, int skin2, int skin1);
  // Drawers hang below the skin (none in the player window); the dialog
  // places them and adds them to its shape.
  void AttachDrawer(CRiruDrawer* drawer);
  // A click on a drawer's handle: opens it when closed, closes it when it
  // is the active one; it becomes the active drawer.
  ui::LResult OnDrawerClick(CRiruDrawer* drawer);
  // Sizes the window to the current skin (kept inside the work area) and
  // cuts its shape out of the skin of the size index.
  virtual void ApplySizeSkin();
  int SizeIndex() const { return sizeIndex_; }
  const CRiruBitmap& CurrentSkin() const { return *currentSkin_; }

 protected:
  bool OnInitDialog() override;
  // Enter and Escape never close a skinned dialog.
  void OnOK() override {}
  void OnCancel() override {}
  bool OnEraseBkgnd(ui::Dc& dc) override;
  int OnNcHitTest(ui::Point screen) override;
  void OnSysCommand(unsigned id, ui::LParam lParam) override;
  // Chooses the skin of a size index (1 to 3; 0 keeps the current skin).
  void SelectSkin(int sizeIndex);

  CRiruButton minimiseButton_, maximiseButton_, closeButton_;
  int sizeIndex_ = 1;

 private:
  std::vector<CRiruDrawer*> drawers_;
  CRiruBitmap skins_[3];  // size 3, size 2, size 1
  ui::Region regions_[3];
  const CRiruBitmap* currentSkin_;
};

}  // namespace player
