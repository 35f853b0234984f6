/*
 * Paints skinned buttons, sliders and dialogs from resource bitmaps whose red pixels are
 * transparent, and turns mouse input into messages for the parent window. A button reduces its
 * kind, state, hover and press flags to one picture id, which painting then looks up. Buttons and
 * sliders compose off screen over a saved crop of the skin, so a control has to be created, given
 * its bitmaps, placed and then told to save its background, in that order. The dialog holds a skin
 * and a region per size; its layout step fits the window to the skin, places the drawers and joins
 * their shapes to its own.
 */
#include "player/riru_controls.h"

#include <algorithm>

#include "platform/ui/app.h"
#include "player/resources.h"
#include "player/riru_extra_controls.h"

namespace player {

// ------------------------------------------------------------------ bitmap
bool CRiruBitmap::LoadFromResource(int id) {
  // Loads into a local first, so a failed or empty load leaves the previous picture and its size
  // in place.
  auto bits = ui::LoadBitmapResource(id);
  if (!bits || bits->IsEmpty()) return false;
  bits_ = std::move(bits);
  width_ = bits_->Width();
  height_ = bits_->Height();
  return true;
}

void CRiruBitmap::Draw(ui::Dc& dc, int x, int y) const {
  if (bits_) dc.DrawBitmap(*bits_, x, y);
}

void CRiruBitmap::DrawKeyed(ui::Dc& dc, int x, int y, ui::Colour key, int sx, int sy) const {
  if (bits_) dc.DrawKeyed(x, y, width_ - sx, height_ - sy, *bits_, sx, sy, key);
}

ui::Region CRiruBitmap::CreateKeyRegion(ui::Colour key) const {
  return bits_ ? bits_->KeyRegion(key) : ui::Region();
}

void DrawTransparent(ui::Dc& dc, const CRiruBitmap& bitmap, int x, int y, int width, int height, ui::Colour key) {
  if (bitmap.Bits()) dc.DrawKeyed(x, y, width, height, *bitmap.Bits(), 0, 0, key);
}

ui::Region BitmapToRegion(const CRiruBitmap& bitmap, ui::Colour key, bool includeNonKey) {
  // KeyRegion's second argument has the opposite sense of includeNonKey, hence the negation.
  return bitmap.Bits() ? bitmap.Bits()->KeyRegion(key, !includeNonKey) : ui::Region();
}

// ------------------------------------------------------------------ button
int CRiruButton::OnCreate() {
  const unsigned style = ui::ControlStyleOf(GetStyle());
  // The check bits are tested before the radio bit: style 0x2 gives a check button, 0x4 a radio
  // button, and 0x6 a check button too.
  kind_ = (style & 0x3) ? kCheck : (style & 0x4) ? kRadio : kPush;
  return 0;
}

void CRiruButton::Load(Picture slot, int id) {
  // Picture and id change together and after a successful load, so a slot with a nonzero id has a
  // bitmap to draw. OnPaint relies on this.
  CRiruBitmap b;
  if (!b.LoadFromResource(id)) {
    ui::MessageBox(this, "error", "");
    return;
  }
  pictures_[slot] = b;
  ids_[slot] = id;
}

void CRiruButton::SizeToNormal() {
  const CRiruBitmap& n = pictures_[kNormal];
  const ui::Rect r = GetWindowRect();
  // A child window is moved in its parent's client coordinates, while GetWindowRect gives screen
  // ones. Without the conversion the button would jump when it is resized.
  const ui::Point at = GetParent() ? GetParent()->ScreenToClient(ui::Point{r.left, r.top}) : ui::Point{r.left, r.top};
  MoveWindow(ui::Rect::FromSize(at.x, at.y, n.Width(), n.Height()), true);
}

void CRiruButton::SetBitmaps(int normal, int pressed, int hover, int checkedSet) {
  Load(kNormal, normal);
  Load(kPressed, pressed);
  Load(kHover, hover);
  // Without checkedSet this call leaves the checked slots alone. If they were never loaded, their
  // ids are 0 and a check or radio button paints nothing while it is down.
  if (checkedSet != 0) {
    Load(kChecked, pressed);
    Load(kCheckedPressed, pressed);
    Load(kCheckedHover, pressed);
    Load(kDisabled, checkedSet);
  }
  SizeToNormal();
}

void CRiruButton::SetCheckBitmaps(int checked, int checkedPressed, int checkedHover, int normal, int pressed,
                                  int hover, int disabled) {
  Load(kNormal, normal);
  Load(kPressed, pressed);
  Load(kHover, hover);
  Load(kChecked, checked);
  Load(kCheckedPressed, checkedPressed);
  Load(kCheckedHover, checkedHover);
  if (disabled != 0) Load(kDisabled, disabled);
  SizeToNormal();
}

void CRiruButton::SaveBackground(const CRiruBitmap& skin) {
  if (skin.Bits()) SaveBackground(*skin.Bits());
}

// Crops at the button's present position and size, so call it again after moving or resizing the
// button. Without a parent nothing is saved.
void CRiruButton::SaveBackground(const ui::Bitmap& skin) {
  const ui::Rect r = GetWindowRect();
  if (!GetParent()) return;
  const ui::Point at = GetParent()->ScreenToClient(ui::Point{r.left, r.top});
  background_ = skin.Crop(at.x, at.y, r.Width(), r.Height());
}

// Changes the look without sending a command, so the parent can call this from its own command
// handler without setting off another one.
void CRiruButton::SetState(int state) {
  state_ = state;
  Redraw();
}

int CRiruButton::PictureId() const {
  Picture p;
  // The disabled picture wins over every state, but a button that has none goes on to the ordinary
  // choice. For check and radio buttons the pressed pictures need the pointer over the button as
  // well: checked, hovering and not pressed gives kCheckedHover, and without the hover kChecked.
  if (ids_[kDisabled] && !IsWindowEnabled()) {
    p = kDisabled;
  } else if (kind_ == kPush) {
    p = state_ == kDown ? kPressed : hover_ ? kHover : kNormal;
  } else if (state_ == kUp) {
    p = !hover_ ? kNormal : pressed_ ? kPressed : kHover;
  } else {
    p = !hover_ ? kChecked : pressed_ ? kCheckedPressed : kCheckedHover;
  }
  return ids_[p];
}

void CRiruButton::OnPaint(ui::Dc& dc) {
  const int id = PictureId();
  if (!id) return;
  // An id may fill several slots, as after SetBitmaps with checkedSet; the first match will do
  // because equal ids load the same resource. The id came from ids_ and is not 0, so the search
  // finds a picture.
  const CRiruBitmap* picture = nullptr;
  for (int k = 0; k < kPictures && !picture; ++k)
    if (ids_[k] == id) picture = &pictures_[k];
  // Off screen: the saved background, the picture keyed over it.
  const ui::Rect client = GetClientRect();
  // A saved background is used if it still has the client area's size; otherwise composition
  // starts from a new bitmap of that size.
  ui::Bitmap composed = background_.Width() == client.Width() && background_.Height() == client.Height()
                            ? background_
                            : ui::Bitmap(client.Width(), client.Height());
  ui::Dc off(&composed);
  picture->DrawKeyed(off, 0, 0);
  dc.DrawBitmap(composed, 0, 0);
}

void CRiruButton::SendCommandToParent() {
  if (ui::Wnd* parent = GetParent())
    parent->SendMessage(ui::kWmCommand, ui::WParam(GetDlgCtrlID()), ui::LParam(GetSafeHandle()));
}

void CRiruButton::OnLButtonDown(unsigned, ui::Point p) {
  if (!Inside(p)) return;
  pressed_ = true;
  // A push button just goes down here and sends its command on release. Check and radio buttons
  // change state and send theirs at once, on the press.
  switch (kind_) {
    case kPush:
      state_ = kDown;
      Redraw();
      break;
    case kCheck:
      state_ = state_ == kUp ? kDown : kUp;
      Redraw();
      SendCommandToParent();
      break;
    case kRadio:
      // A checked radio button ignores the click.
      if (state_ == kUp) {
        state_ = kDown;
        Redraw();
        SendCommandToParent();
      }
      break;
  }
}

void CRiruButton::OnLButtonUp(unsigned, ui::Point p) {
  if (!Inside(p)) {
    pressed_ = false;
    return;
  }
  pressed_ = false;
  if (kind_ == kPush) {
    // The button goes up and is redrawn before the command is sent, so it does not look stuck
    // while the parent handles a long command.
    state_ = kUp;
    Redraw();
    SendCommandToParent();
  } else {
    Redraw();
  }
}

void CRiruButton::OnMouseMove(unsigned, ui::Point p) {
  // The capture taken on entry keeps moves coming after the pointer has left, and that is how the
  // button learns that the hover is over. Leaving also raises a push button, so dragging off it
  // drops the pressed look.
  if (!Inside(p)) {
    hover_ = false;
    pressed_ = false;
    if (kind_ == kPush) state_ = kUp;
    if (ui::Wnd::GetCapture() == this) ui::Wnd::ReleaseCapture();
  } else if (!hover_) {
    hover_ = true;
    SetCapture();
  }
  Redraw();
}

void CRiruButton::OnCaptureChanged() {
  // Losing the capture to another window ends the hover here, since no further move outside the
  // button may arrive. state_ stays, so a check or radio button keeps its value.
  hover_ = false;
  pressed_ = false;
  if (ui::Wnd::GetCapture() == this) ui::Wnd::ReleaseCapture();
  Redraw();
}

void CChannelBtn::OnRButtonDown(unsigned buttons, ui::Point p) {
  const int id = GetDlgCtrlID();
  // Five consecutive ids qualify, and the offset from 2100 picks the command: id 2102 posts
  // kCmdShowAudioLevel + 2. The command is posted, so this handler finishes before the parent acts
  // on it.
  if (id >= kIdChannelButton1 && id <= kIdChannelButton1 + 4 && GetParent())
    GetParent()->PostMessage(ui::kWmCommand, ui::WParam(kCmdShowAudioLevel + (id - 2100)),
                             ui::LParam(GetSafeHandle()));
  CRiruButton::OnRButtonDown(buttons, p);
}

// ------------------------------------------------------------------ slider
void CRiruSlider::SetBitmaps(int fill, int track, int thumb) {
  fill_.LoadFromResource(fill);
  track_.LoadFromResource(track);
  thumb_.LoadFromResource(thumb);
  const ui::Rect r = GetWindowRect();
  const ui::Point at = GetParent() ? GetParent()->ScreenToClient(ui::Point{r.left, r.top}) : ui::Point{r.left, r.top};
  // The fill bitmap sets the window's size, so SaveBackground belongs after this call.
  MoveWindow(ui::Rect::FromSize(at.x, at.y, fill_.Width(), fill_.Height()), true);
}

void CRiruSlider::SaveBackground(const CRiruBitmap& skin) {
  const ui::Rect r = GetWindowRect();
  if (!skin.Bits() || !GetParent()) return;
  const ui::Point at = GetParent()->ScreenToClient(ui::Point{r.left, r.top});
  background_ = skin.Bits()->Crop(at.x, at.y, r.Width(), r.Height());
}

void CRiruSlider::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
  RedrawWindow();
}

void CRiruSlider::SetPos(int position) {
  // The parent is told on each call, even when the value is unchanged or was set by code. A
  // kWmHScroll handler that calls SetPos on the same slider would therefore recurse. The position
  // travels in the bits above the low 16 of WParam, the scroll code below them.
  pos_ = std::max(std::min(position, max_), min_);
  if (ui::Wnd* parent = GetParent())
    parent->SendMessage(ui::kWmHScroll, ui::WParam(ui::kScrollThumbTrack) | (ui::WParam(unsigned(pos_)) << 16),
                        ui::LParam(GetSafeHandle()));
  RedrawWindow();
}

void CRiruSlider::OnPaint(ui::Dc& dc) {
  if (!fill_.IsLoaded() || !track_.IsLoaded() || !thumb_.IsLoaded()) return;
  const ui::Rect c = GetClientRect();
  const int W = c.Width(), H = c.Height(), S = Span();
  // Width of the filled part: with W 200, the default range 0 to 100 and position 50, f is 100. A
  // zero span gives 0 instead of a division by zero.
  const int f = S != 0 ? W * pos_ / S : 0;
  ui::Bitmap composed = background_.Width() == W && background_.Height() == H ? background_ : ui::Bitmap(W, H);
  ui::Dc off(&composed);
  DrawTransparent(off, track_, 0, 0, W, H);
  DrawTransparent(off, fill_, 0, 0, std::max(f, 0), H);
  const int tw = thumb_.Width(), th = thumb_.Height();
  // The thumb is centred on the end of the fill but kept within the window. With W 200 and a thumb
  // 20 wide, f = 0 puts it at 0 and f = 200 at 180, not 190.
  DrawTransparent(off, thumb_, std::min(W - tw, std::max(0, f - tw / 2)), (H - th) / 2, tw, th);
  dc.DrawBitmap(composed, 0, 0);
}

void CRiruSlider::OnLButtonDown(unsigned, ui::Point p) {
  const int W = GetClientRect().Width(), S = Span();
  if (W <= 0) return;
  const int c = pos_ * W / (S != 0 ? S : 1);
  const int tw = thumb_.Width();
  // A press on the thumb starts a drag and leaves the position alone; a press elsewhere jumps
  // there. With W 200 and span 100, x = 150 sets 75.
  if (p.x >= c - tw / 2 && p.x <= c + tw / 2) {
    SetCapture();
    dragging_ = true;
  } else {
    SetPos(p.x * S / W);
  }
}

void CRiruSlider::OnMouseMove(unsigned, ui::Point p) {
  const int W = GetClientRect().Width();
  // With the mouse captured, x can lie outside the window; SetPos limits the result to the range.
  if (dragging_ && W > 0) SetPos(p.x * Span() / W);
}

void CRiruSlider::OnLButtonUp(unsigned, ui::Point) {
  if (!dragging_) return;
  if (ui::Wnd::GetCapture() == this) ui::Wnd::ReleaseCapture();
  dragging_ = false;
}

// ------------------------------------------------------------------ dialog
CRiruDialog::CRiruDialog(Template t, ui::Wnd* parent, int skin3, int skin2, int skin1)
    : ui::Dialog(std::move(t), parent) {
  // Stored from large index to small, so size n is found at 3 - n in both skins_ and regions_. The
  // starting skin, skins_[2], matches sizeIndex_ 1.
  const int ids[3] = {skin3, skin2, skin1};
  for (int k = 0; k < 3; ++k) {
    skins_[k].LoadFromResource(ids[k]);
    regions_[k] = skins_[k].CreateKeyRegion(ui::kKeyRed);
  }
  currentSkin_ = &skins_[2];
  sizeIndex_ = 1;
  MapMessage(kWmRiruDrawer, [this](ui::Message& m) -> ui::LResult {
    // The cast yields null for a window that is not a drawer, and OnDrawerClick ignores null.
    return OnDrawerClick(dynamic_cast<CRiruDrawer*>(FromHandle(ui::WindowHandle(m.wParam))));
  });
}

void CRiruDialog::AttachDrawer(CRiruDrawer* drawer) {
  // Null and repeated drawers are ignored. The dialog keeps plain pointers, does not delete them
  // and has no way to detach one, so a drawer must outlive its use here.
  if (drawer && std::find(drawers_.begin(), drawers_.end(), drawer) == drawers_.end()) drawers_.push_back(drawer);
}

ui::LResult CRiruDialog::OnDrawerClick(CRiruDrawer* drawer) {
  if (!drawer) return 0;
  // An open drawer that is not active stays open and merely comes to the front. The others lose
  // the active mark but are not closed. The layout is redone because the tallest drawer may have
  // changed.
  if (!drawer->IsOpen())
    drawer->SetOpen(true);
  else if (drawer->IsActive())
    drawer->SetOpen(false);
  for (CRiruDrawer* other : drawers_)
    if (other != drawer) other->SetActive(false);
  drawer->SetActive(true);
  ApplySizeSkin();
  return 0;
}

void CRiruDialog::SelectSkin(int sizeIndex) {
  // sizeIndex_ is not touched. ApplySizeSkin takes the window size from currentSkin_ but the shape
  // from sizeIndex_, so a caller has to keep the two in step.
  if (sizeIndex >= 1 && sizeIndex <= 3) currentSkin_ = &skins_[3 - sizeIndex];
}

bool CRiruDialog::OnInitDialog() {
  struct {
    CRiruButton* button;
    int id, normal, pressed, hover;
    bool enabled;
  } const title[3] = {{&closeButton_, kIdCloseButton, kBmpClose, kBmpClosePressed, kBmpCloseHover, true},
                      {&maximiseButton_, kIdMaximiseButton, kBmpMaximise, kBmpMaximisePressed, kBmpMaximiseHover, false},
                      {&minimiseButton_, kIdMinimiseButton, kBmpMinimise, kBmpMinimisePressed, kBmpMinimiseHover, true}};
  for (const auto& t : title) {
    // The empty rectangle is enough because SetBitmaps sizes the button to its normal picture. All
    // three start at the same corner; code that places them afterwards must save their backgrounds
    // again.
    t.button->CreateChild(this, t.id, ui::Rect{}, ui::kStyleVisible);
    t.button->SetBitmaps(t.normal, t.pressed, t.hover);
    if (!t.enabled) t.button->EnableWindow(false);
    t.button->SaveBackground(*currentSkin_);
  }
  MapCommand(kIdMinimiseButton, [this] { Minimise(); });
  MapCommand(kIdMaximiseButton, [] {});  // its button is disabled
  // Calls the base class by name, since OnOK is overridden here to do nothing.
  MapCommand(kIdCloseButton, [this] { ui::Dialog::OnOK(); });
  return true;
}

void CRiruDialog::ApplySizeSkin() {
  const int cx = currentSkin_->Width(), cy = currentSkin_->Height();
  // The drawers hang below the skin: the window grows by the tallest.
  int a = 0;
  for (CRiruDrawer* d : drawers_)
    if (d->CurrentBitmap()) a = std::max(a, d->CurrentBitmap()->Height());
  ui::Rect r = GetWindowRect();
  const ui::Rect work = ui::WorkArea();
  // Pulls the window back when it would cross the right or bottom limit. With a work area 1920
  // wide and a skin 400 wide, left = 1700 becomes 1520. The height includes the drawers.
  if (r.left + cx >= work.Width()) r.left = work.Width() - cx;
  if (r.top + cy + a >= work.Height()) r.top = work.Height() - cy - a;
  MoveWindow(ui::Rect::FromSize(r.left, r.top, cx, cy + a), false);
  for (CRiruDrawer* d : drawers_) d->SetPosition(0, cy);
  std::optional<ui::Region> region;
  if (sizeIndex_ >= 1 && sizeIndex_ <= 3) region = regions_[3 - sizeIndex_];
  for (CRiruDrawer* d : drawers_) {
    // A drawer's region is relative to the drawer, so it is shifted down by the skin's height
    // before joining. An empty region is started if the size index supplied none; with no drawer
    // region either, it stays unset.
    if (!d->WindowRgn()) continue;
    if (!region) region = ui::Region();
    region->Unite(d->WindowRgn()->Offset(0, cy));
  }
  InvalidateRect(ui::Rect{0, 0, skins_[1].Width(), 50}, true);
  InvalidateRect(ui::Rect{0, 0, 3, GetClientRect().Height()}, true);
  SetWindowRgn(region, true);
}

bool CRiruDialog::OnEraseBkgnd(ui::Dc& dc) {
  currentSkin_->Draw(dc, 0, 0);
  return true;
}

int CRiruDialog::OnNcHitTest(ui::Point screen) {
  // Reporting the top 29 rows as caption lets the system drag the window by its skin: y = 28
  // drags, y = 29 is client area.
  return ScreenToClient(screen).y < 29 ? ui::kHitCaption : ui::kHitClient;
}

void CRiruDialog::OnSysCommand(unsigned id, ui::LParam lParam) {
  // The system uses the low four bits of the id itself, so they are masked off before comparing.
  // The dialog is ended directly because OnOK and OnCancel do nothing here.
  if ((id & 0xFFF0) == ui::kScClose) {
    EndDialog(ui::kIdOk);
    return;
  }
  ui::Dialog::OnSysCommand(id, lParam);
}

}  // namespace player
