// The frame of the player's own dialogs (Configure Channel, Network Jitter,
// About): a window of the skin with a title bar of its own (the logo, the
// caption and a close button) above a body laid out in dialog units, and
// the standard controls in the skin's colours.
#pragma once

#include <string>

#include "platform/ui/controls.h"
#include "player/riru_controls.h"

namespace player {

// The dialogs' base units: the average character width and the line
// height of the controls' font. A dialog unit is a quarter of the first
// across and an eighth of the second down.
ui::Size DialogBaseUnits();

class CPlayerDialog : public ui::Dialog {
 public:
  // The body is widthDlu x heightDlu dialog units under a title bar.
  CPlayerDialog(int widthDlu, int heightDlu, std::string caption, ui::Wnd* parent);
  // A rectangle of the body in dialog units, in client pixels.
  ui::Rect Dlu(int x, int y, int w, int h) const;

 protected:
  bool OnInitDialog() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  int OnNcHitTest(ui::Point screen) override;
  void OnSysCommand(unsigned id, ui::LParam lParam) override;
  // The picture of the frame and the body (made by OnInitDialog).
  ui::Bitmap& Face() { return face_; }

 private:
  int DluX(int x) const { return (x * base_.cx + 2) / 4; }
  int DluY(int y) const { return (y * base_.cy + 4) / 8; }
  ui::Size base_;
  std::string caption_;
  ui::Bitmap face_;
  CRiruBitmap logo_;
  CRiruButton close_;
};

// The dialogs' controls, made at a rectangle of the body.
template <class Control>
bool MakeControl(Control& c, ui::Wnd* parent, int id, const ui::Rect& r, unsigned controlStyle = 0,
                 const std::string& text = "") {
  return c.CreateChild(parent, id, r, ui::kStyleVisible | ui::ControlStyle(controlStyle), text);
}

}  // namespace player
