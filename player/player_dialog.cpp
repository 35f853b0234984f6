/*
 * Draws a skinned dialog's whole frame once into a bitmap while the dialog opens, and afterwards
 * erases the background by copying that bitmap. The constructor measures the controls' font and
 * turns dialog units into pixels with it, and Dlu() puts a body rectangle on the same grid below
 * the title bar. A derived dialog must run this OnInitDialog before it draws on Face(), because
 * the picture is made there.
 */
#include "player/player_dialog.h"

#include <algorithm>

#include "player/resources.h"
#include "player/skin_palette.h"

namespace player {

namespace {
constexpr int kCloseMargin = 8;
}

// The 52 letters' width divided by 26 is twice the average width, so adding 1 and halving rounds
// it: an extent of 364 gives 14, then 15 / 2 = 7. The lower bound of 1 keeps every later size from
// collapsing to zero.
ui::Size DialogBaseUnits() {
  ui::Dc dc(nullptr);
  dc.SelectFont(ui::CurrentControlScheme().font);
  const ui::Size s = dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return ui::Size{std::max((s.cx / 26 + 1) / 2, 1), std::max(s.cy, 1)};
}

CPlayerDialog::CPlayerDialog(int widthDlu, int heightDlu, std::string caption, ui::Wnd* parent)
    : ui::Dialog(Template{0, 0, caption, ui::kStylePopup | ui::kStyleVisible}, parent),
      base_(DialogBaseUnits()),
      caption_(std::move(caption)) {
  // The template starts at size 0 because base_ is measured only after the base class is built.
  // The title bar is added in plain pixels and does not scale with the font.
  template_.width = DluX(widthDlu);
  template_.height = DluY(heightDlu) + skin::kTitleBarHeight;
}

ui::Rect CPlayerDialog::Dlu(int x, int y, int w, int h) const {
  return ui::Rect::FromSize(DluX(x), DluY(y) + skin::kTitleBarHeight, DluX(w), DluY(h));
}

bool CPlayerDialog::OnInitDialog() {
  const ui::Rect c = GetClientRect();
  face_ = skin::WindowFace(c.Width(), c.Height(), skin::kTitleBarHeight);
  logo_.LoadFromResource(kBmpLogo);
  // The title bar: the logo, the caption, the close button.
  ui::Dc dc(&face_);
  const int logoY = (skin::kTitleBarHeight - logo_.Height()) / 2;
  logo_.DrawKeyed(dc, 6, logoY);
  dc.SelectFont(ui::Font{"Arial", 13, true});
  dc.SetTextColour(skin::kTitleText);
  dc.DrawText(caption_, ui::Rect{6 + logo_.Width() + 6, 0, c.Width() - 40, skin::kTitleBarHeight},
              ui::Dc::kTextVCentre);
  SetWindowRgn(face_.KeyRegion(ui::kKeyRed), false);
  // Created empty: the size is read back once the bitmaps are set, and the background is saved
  // last, from the final place.
  close_.CreateChild(this, kIdCloseButton, ui::Rect{}, ui::kStyleVisible);
  close_.SetBitmaps(kBmpClose, kBmpClosePressed, kBmpCloseHover);
  const ui::Rect b = close_.GetClientRect();
  close_.MoveWindow(ui::Rect::FromSize(c.Width() - b.Width() - kCloseMargin, (skin::kTitleBarHeight - b.Height()) / 2,
                                       b.Width(), b.Height()),
                    false);
  close_.SaveBackground(face_);
  MapCommand(kIdCloseButton, [this] { OnCancel(); });
  return true;
}

bool CPlayerDialog::OnEraseBkgnd(ui::Dc& dc) {
  dc.DrawBitmap(face_, 0, 0);
  return true;
}

// Reporting the title bar as caption lets the user drag the window by it.
int CPlayerDialog::OnNcHitTest(ui::Point screen) {
  return ScreenToClient(screen).y < skin::kTitleBarHeight ? ui::kHitCaption : ui::kHitClient;
}

void CPlayerDialog::OnSysCommand(unsigned id, ui::LParam lParam) {
  // The low four bits of a system command are reserved for the system, so they are masked off
  // before comparing.
  if ((id & 0xFFF0) == ui::kScClose) {
    OnCancel();
    return;
  }
  ui::Dialog::OnSysCommand(id, lParam);
}

}  // namespace player
