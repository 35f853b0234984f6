/*
 * Draws list items, a text label and a sliding drawer in the style of the skinned controls. The
 * combo and list boxes are measured from their bitmaps and then drawn item by item, so the bitmaps
 * should be loaded before items are measured. The label paints its whole area itself and shortens
 * its text to fit. A drawer derives its picture, window size and region from its size index and
 * open flag; a click on its handle is sent to the parent dialog, which decides what opens and then
 * lays everything out again.
 */
#include "player/riru_extra_controls.h"

#include <algorithm>

#include "player/resources.h"

namespace player {

namespace {

// A bitmap drawn opaque at x, centred in the rectangle's height.
void DrawCentred(ui::Dc& dc, const CRiruBitmap& b, int x, const ui::Rect& r) {
  // A picture 16 high in a row 20 high starts 2 pixels below the top. An unloaded bitmap is
  // skipped.
  if (b.IsLoaded()) b.Draw(dc, x, r.top + (r.Height() - b.Height()) / 2);
}

ui::Rect Shrunk(const ui::Rect& r, int dy) { return ui::Rect{r.left, r.top + dy, r.right, r.bottom - dy}; }

void Frame(ui::Dc& dc, const ui::Rect& r, ui::Colour c) {
  // Right and bottom edges lie outside a rectangle, hence the - 1 that keeps the frame within the
  // item.
  dc.FillSolidRect(ui::Rect{r.left, r.top, r.right, r.top + 1}, c);
  dc.FillSolidRect(ui::Rect{r.left, r.bottom - 1, r.right, r.bottom}, c);
  dc.FillSolidRect(ui::Rect{r.left, r.top, r.left + 1, r.bottom}, c);
  dc.FillSolidRect(ui::Rect{r.right - 1, r.top, r.right, r.bottom}, c);
}

// A dotted frame, every other pixel (the mark of the item with the focus).
void FocusFrame(ui::Dc& dc, const ui::Rect& r, ui::Colour c) {
  for (int x = r.left; x < r.right; x += 2) {
    dc.FillSolidRect(ui::Rect::FromSize(x, r.top, 1, 1), c);
    dc.FillSolidRect(ui::Rect::FromSize(x, r.bottom - 1, 1, 1), c);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    dc.FillSolidRect(ui::Rect::FromSize(r.left, y, 1, 1), c);
    dc.FillSolidRect(ui::Rect::FromSize(r.right - 1, y, 1, 1), c);
  }
}

}  // namespace

// ------------------------------------------------------------------ combo box
bool CRiruComboBox::SetItemBitmap(int id) { return itemBitmap_.LoadFromResource(id); }

void CRiruComboBox::DrawItem(ui::DrawItemStruct& d) {
  // A negative id means there is no item to draw.
  if (d.itemId < 0 || !d.dc) return;
  ui::Dc& dc = *d.dc;
  const std::string text = GetText(d.itemId);
  const ui::Colour oldText = dc.SetTextColour(ui::Rgb(0, 0, 0));
  const ui::Colour oldBack = dc.SetBkColour(ui::Rgb(255, 255, 255));
  dc.FillSolidRect(d.item, ui::Rgb(255, 255, 255));
  if (d.state & ui::DrawItemStruct::kSelected) {
    const ui::ControlScheme& s = ui::CurrentControlScheme();
    dc.SetTextColour(s.accentText);
    dc.SetBkColour(s.accent);
    dc.FillSolidRect(d.item, s.accent);
  } else {
    // An unselected row ends up in the background colour the dc had on entry, covering the white
    // fill above.
    dc.FillSolidRect(d.item, oldBack);
  }
  DrawCentred(dc, itemBitmap_, d.item.left, d.item);
  // The text starts one pixel after the picture. An unloaded bitmap has width 0, so the text then
  // starts one pixel from the left edge.
  const ui::Rect textRect = Shrunk(ui::Rect{d.item.left + itemBitmap_.Width() + 1, d.item.top, d.item.right, d.item.bottom}, 1);
  dc.SelectFont(ui::CurrentControlScheme().font);
  dc.DrawText(text, textRect, ui::Dc::kTextVCentre);
  // Puts back the two colours changed above, so the next user of the dc finds them as they were.
  dc.SetTextColour(oldText);
  dc.SetBkColour(oldBack);
}

void CRiruComboBox::MeasureItem(ui::MeasureItemStruct& m) {
  // Without a bitmap the caller's measurements stand. Otherwise a 16 pixel picture gives a row of
  // 20.
  if (!itemBitmap_.IsLoaded()) return;
  m.itemHeight = itemBitmap_.Height() + 4;
  m.itemWidth = GetClientRect().Width();
}

void CRiruComboBox::AdjustDroppedWidth() {
  ui::Dc dc(nullptr);
  // Measures in the same font as DrawItem uses, or the widths would not match the drawn text. Room
  // for both edges and a scroll bar is added: a text of 120 with edges of 2 and a bar of 17 gives
  // 141.
  dc.SelectFont(ui::CurrentControlScheme().font);
  int widest = 0;
  for (int i = 0; i < GetCount(); ++i) widest = std::max(widest, dc.GetTextExtent(GetText(i)).cx);
  SetDroppedWidth(widest + 2 * ui::kEdgeWidth + ui::ScrollBarWidth());
}

// ------------------------------------------------------------------ list box
bool CRiruListBox::SetBitmaps(int selected, int normal) {
  // Both loads run before the results are combined; joining the calls with && would skip the
  // second after a failure of the first.
  const bool a = selectedBitmap_.LoadFromResource(selected);
  const bool b = normalBitmap_.LoadFromResource(normal);
  return a && b;
}

void CRiruListBox::SetColours(ui::Colour background, ui::Colour text, ui::Colour selectedBackground,
                              ui::Colour selectedText) {
  background_ = background;
  text_ = text;
  selectedBackground_ = selectedBackground;
  selectedText_ = selectedText;
  // Until alternating rows are turned on, the alternate colour follows the background. Unlike the
  // setters below, this one does not redraw.
  if (!alternating_) alternate_ = background;
}

void CRiruListBox::SetAlternateColour(ui::Colour colour) {
  alternating_ = true;
  alternate_ = colour;
  RedrawWindow();
}

void CRiruListBox::SetBackgroundColour(ui::Colour colour) {
  background_ = colour;
  RedrawWindow();
}

void CRiruListBox::DrawItem(ui::DrawItemStruct& d) {
  if (!(d.action & ui::DrawItemStruct::kDrawEntire) || d.itemId < 0 || !d.dc) return;
  ui::Dc& dc = *d.dc;
  const bool selected = d.state & ui::DrawItemStruct::kSelected;
  const CRiruBitmap& bitmap = selected ? selectedBitmap_ : normalBitmap_;
  // Selection beats the row colour. With alternating on, row 3 gets the alternate colour and rows
  // 0 and 2 the background.
  const ui::Colour fill = selected ? selectedBackground_ : (alternating_ && d.itemId % 2 == 1) ? alternate_ : background_;
  dc.SetTextColour(selected ? selectedText_ : text_);
  dc.SetBkColour(fill);
  dc.FillSolidRect(d.item, fill);
  DrawCentred(dc, bitmap, d.item.left + 2, d.item);
  // The focused row has the dotted frame in place of the solid one. Rows told apart by alternating
  // colours need no solid frame.
  if (d.state & ui::DrawItemStruct::kFocused)
    FocusFrame(dc, d.item, text_);
  else if (!alternating_)
    Frame(dc, d.item, text_);
  dc.SelectFont(ui::CurrentControlScheme().font);
  const ui::Rect textRect =
      Shrunk(ui::Rect{d.item.left + selectedBitmap_.Width() + 4, d.item.top, d.item.right, d.item.bottom}, 1);
  dc.DrawText(GetText(d.itemId), textRect, ui::Dc::kTextVCentre);
}

void CRiruListBox::MeasureItem(ui::MeasureItemStruct& m) {
  m.itemHeight = selectedBitmap_.Height() + 2;
  m.itemWidth = GetClientRect().Width();
}

bool CRiruListBox::OnEraseBkgnd(ui::Dc& dc) {
  // Covers the area that no row fills, such as the space below the last item.
  dc.FillSolidRect(GetClientRect(), background_);
  return true;
}

// ------------------------------------------------------------------ static
void CRiruStatic::SetBackgroundColour(ui::Colour colour) {
  background_ = colour;
  RedrawWindow();
}

bool CRiruStatic::SetBitmap(int id) {
  // After a failed load the label keeps its former picture, and the result tells the caller so.
  const bool loaded = bitmap_.LoadFromResource(id);
  RedrawWindow();
  return loaded;
}

void CRiruStatic::SetTextAndRedraw(const std::string& text) {
  SetWindowText(text);
  RedrawWindow();
}

std::string CRiruStatic::FitText(ui::Dc& dc, const std::string& text, int width) {
  if (dc.GetTextExtent(text).cx <= width) return text;
  std::string shown = text;
  // The full text is already known to be too wide, so a character goes before each measurement. In
  // UTF-8 the bytes 10xxxxxx continue a character, and the inner loop steps back over them: "abé"
  // has 4 bytes, cut moves from 3 to 2, and "ab" remains. If nothing fits, the result is the bare
  // "...", even when that is wider than the width.
  while (!shown.empty()) {
    // One character less (never half of one), then the ellipsis.
    size_t cut = shown.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.erase(cut);
    if (dc.GetTextExtent(shown + "...").cx <= width) break;
  }
  return shown + "...";
}

void CRiruStatic::OnPaint(ui::Dc& dc) {
  const ui::Rect c = GetClientRect();
  // OnEraseBkgnd claims the work is done without painting, so this fill has to cover the whole
  // client area.
  dc.FillSolidRect(c, background_);
  if (ui::ControlStyleOf(GetStyle()) & kBorder) {
    // A bump edge: raised outside, sunken inside.
    const ui::Colour light = ui::Rgb(255, 255, 255), shadow = ui::Rgb(160, 160, 160);
    const ui::Colour dark = ui::Rgb(105, 105, 105), lighter = ui::Rgb(227, 227, 227);
    // The bottom and right lines are drawn last, so they own the corners they share with the top
    // and left lines.
    const auto edge = [&dc](const ui::Rect& r, ui::Colour topLeft, ui::Colour bottomRight) {
      dc.FillSolidRect(ui::Rect{r.left, r.top, r.right, r.top + 1}, topLeft);
      dc.FillSolidRect(ui::Rect{r.left, r.top, r.left + 1, r.bottom}, topLeft);
      dc.FillSolidRect(ui::Rect{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
      dc.FillSolidRect(ui::Rect{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    };
    edge(c, light, dark);
    edge(ui::Rect{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1}, shadow, lighter);
  }
  // With a picture 16 wide the text starts at 20: a margin of 2, the picture, and a gap of 2.
  const int textX = bitmap_.IsLoaded() ? 2 + bitmap_.Width() + 2 : 2;
  DrawCentred(dc, bitmap_, 2, c);
  const ui::Rect textRect = Shrunk(ui::Rect{textX, c.top, c.right, c.bottom}, 2);
  // The font must be selected before FitText measures with this dc.
  dc.SelectFont(ui::CurrentControlScheme().font);
  dc.SetTextColour(kRiruText);
  dc.DrawText(FitText(dc, GetWindowText(), textRect.Width()), textRect, ui::Dc::kTextLeft | ui::Dc::kTextVCentre);
}

// ------------------------------------------------------------------ drawer
CRiruDrawer::CRiruDrawer() { own_.LoadFromResource(kBmpDrawer); }

void CRiruDrawer::SetBitmaps(int open1, int open2, int closed1, int closed2) {
  // The order has to match kOpen1, kOpen2, kClosed1, kClosed2, because ApplyState indexes both
  // arrays with those values.
  const int ids[4] = {open1, open2, closed1, closed2};
  for (int k = 0; k < 4; ++k) {
    bitmaps_[k].LoadFromResource(ids[k]);
    regions_[k] = bitmaps_[k].CreateKeyRegion(ui::kKeyRed);
  }
  ApplyState();
}

void CRiruDrawer::SetSizeIndex(int size) {
  size_ = size;
  // The picture and window are updated first, so that OnStateChanged sees the new CurrentBitmap.
  ApplyState();
  OnStateChanged();
}

void CRiruDrawer::SetOpen(bool open) {
  // The parent is not laid out again from here. CRiruDialog does that itself after a handle click;
  // other callers need to call its ApplySizeSkin.
  open_ = open;
  ApplyState();
  OnStateChanged();
}

void CRiruDrawer::SetActive(bool active) {
  // Attached drawers share one position below the skin, so the active one has to be raised to be
  // seen. OnStateChanged is not called for this change.
  if (active) BringToTop();
  active_ = active;
}

void CRiruDrawer::ApplyState() {
  // Sizes other than 1 and 2 leave which at -1, and the drawer keeps its last picture and region.
  // Before the window exists just current_ is set, so call this again after creation to give the
  // window its size and shape.
  int which = -1;
  if (size_ == 1) which = open_ ? kOpen1 : kClosed1;
  if (size_ == 2) which = open_ ? kOpen2 : kClosed2;
  if (which >= 0) current_ = &bitmaps_[which];
  if (!current_ || !IsWindow()) return;
  const ui::Rect r = GetWindowRect();
  const ui::Point at = GetParent() ? GetParent()->ScreenToClient(ui::Point{r.left, r.top}) : ui::Point{r.left, r.top};
  MoveWindow(ui::Rect::FromSize(at.x, at.y, current_->Width(), current_->Height()), true);
  if (which >= 0) SetWindowRgn(regions_[which], false);
}

bool CRiruDrawer::OnEraseBkgnd(ui::Dc& dc) {
  // Red pixels are skipped, so whatever was under the drawer stays there.
  if (current_) current_->DrawKeyed(dc, 0, 0);
  return true;
}

void CRiruDrawer::OnLButtonDown(unsigned, ui::Point p) {
  // Only the bottom 45 pixels are the drawer's handle.
  if (!current_ || p.y < current_->Height() - 45) return;
  // The drawer does not open itself, because the dialog must also update the other drawers and its
  // own shape. With a picture 200 high, clicks from y = 155 down get this far.
  if (ui::Wnd* parent = GetParent()) parent->SendMessage(kWmRiruDrawer, ui::WParam(GetSafeHandle()), 0);
}

}  // namespace player
