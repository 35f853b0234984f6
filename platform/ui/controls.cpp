/*
 * Implements the basic controls on top of FLTK. Edit fields, buttons, static texts and group boxes
 * each have MakeHost create an FLTK widget, which the control later reaches by casting Host(), so
 * their setters do nothing until that host exists. List and combo boxes instead keep their rows in
 * an ItemList and paint them through a Dc, with MeasureItem, DrawItem and CompareItem as the
 * points a derived class can override. Button clicks and selection changes made by the user go to
 * the parent window as kWmCommand messages. One shared ControlScheme supplies the colours and the
 * font.
 */
#include "platform/ui/controls.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "platform/ui/app.h"
#include "platform/ui/host.h"

namespace ui {

namespace {

// The scheme is created on first use and never deleted, so references to it stay valid even while
// other static objects are being destroyed at exit.
ControlScheme& Scheme() {
  static auto* s = new ControlScheme;
  return *s;
}

// Blends each channel linearly: t = 0 gives a, t = 255 gives b. With t = 128, a channel of 0 in a
// and 255 in b becomes (0 * 127 + 255 * 128) / 255 = 128.
Colour Mix(Colour a, Colour b, int t /* 0..255 of b */) {
  return Rgb((RedOf(a) * (255 - t) + RedOf(b) * t) / 255, (GreenOf(a) * (255 - t) + GreenOf(b) * t) / 255,
             (BlueOf(a) * (255 - t) + BlueOf(b) * t) / 255);
}

// The part of the parent's picture under a widget: a control drawn on its
// own (a click, a new text) first puts back what lies behind it.
void DrawParentPart(Wnd* wnd, int x, int y, int w, int h) {
  Wnd* parent = wnd ? wnd->GetParent() : nullptr;
  if (!parent || !parent->HasPicture()) return;
  const Bitmap& picture = parent->Picture();
  // The picture is addressed in the same coordinates as the widget, so the wanted area is cut to
  // the picture's bounds. Without this the pointer passed to fl_draw_image could lie outside the
  // pixels.
  const Rect r = Rect::FromSize(x, y, w, h).Intersect(Rect{0, 0, picture.Width(), picture.Height()});
  if (r.IsEmpty()) return;
  // The start pointer is the first wanted pixel, while the last argument is the full row length in
  // bytes, so FLTK steps over the pixels left and right of the part. This relies on rows being
  // stored without gaps and on Colour taking 4 bytes.
  fl_draw_image(reinterpret_cast<const uchar*>(picture.Row(r.top) + r.left), r.left, r.top, r.Width(), r.Height(), 4,
                picture.Width() * int(sizeof(Colour)));
}

void SetFont(const Font& f) { fl_font(detail::ToolkitFont(f), f.height); }

// A rectangle with corners cut by one pixel, filled top to bottom.
void RoundedFill(int x, int y, int w, int h, Colour top, Colour bottom) {
  for (int row = 0; row < h; ++row) {
    // The blend runs from 0 on the first row to 255 on the last; with h = 5 the middle row gets 2
    // * 255 / 4 = 127. A height of 1 takes the top colour and avoids dividing by zero.
    fl_color(detail::ToolkitColour(Mix(top, bottom, h > 1 ? row * 255 / (h - 1) : 0)));
    const int inset = (row == 0 || row == h - 1) ? 1 : 0;
    fl_xyline(x + inset, y + row, x + w - 1 - inset);
  }
}

// The four lines stop one pixel short of each corner, matching the corners RoundedFill leaves out,
// so the background shows through there.
void RoundedFrame(int x, int y, int w, int h, Colour c) {
  fl_color(detail::ToolkitColour(c));
  fl_xyline(x + 1, y, x + w - 2);
  fl_xyline(x + 1, y + h - 1, x + w - 2);
  fl_yxline(x, y + 1, y + h - 2);
  fl_yxline(x + w - 1, y + 1, y + h - 2);
}

// ------------------------------------------------------------------ hosts
struct EditWidget : Fl_Input, detail::Host {
  // Field colours and font are copied into the widget once, at creation, whereas draw() reads the
  // frame colours from the scheme each time. FL_WHEN_NEVER means that typing triggers no callback;
  // the text is fetched through Edit::GetText.
  EditWidget(Wnd* w, const Rect& r, bool password) : Fl_Input(r.left, r.top, r.Width(), r.Height()), Host(w) {
    if (password) type(FL_SECRET_INPUT);
    const ControlScheme& s = Scheme();
    box(FL_FLAT_BOX);
    color(detail::ToolkitColour(s.field));
    textcolor(detail::ToolkitColour(s.fieldText));
    cursor_color(detail::ToolkitColour(s.fieldText));
    selection_color(detail::ToolkitColour(s.accent));
    textfont(detail::ToolkitFont(s.font));
    textsize(s.font.height);
    when(FL_WHEN_NEVER);
  }
  Fl_Widget* Widget() override { return this; }
  void draw() override {
    const ControlScheme& s = Scheme();
    // The background is filled only on a full redraw. For smaller damage, such as a typed
    // character, drawtext repaints the part that changed by itself.
    if (damage() & FL_DAMAGE_ALL) {
      fl_color(color());
      fl_rectf(x(), y(), w(), h());
    }
    const bool focused = Fl::focus() == this && active_r();
    fl_color(detail::ToolkitColour(focused ? s.accent : s.edge));
    fl_rect(x(), y(), w(), h());
    // The text area is inset by 3 pixels at the sides and 1 at top and bottom, so it does not
    // paint over the frame drawn just before.
    drawtext(x() + 3, y() + 1, w() - 6, h() - 2);
  }
  int handle(int event) override {
    const int r = Fl_Input::handle(event);
    if (event == FL_FOCUS || event == FL_UNFOCUS) redraw();  // the frame shows the focus
    return r;
  }
};

// One widget serves all button kinds: kind decides whether a click toggles the value, whether it
// clears a radio group, and which shape draw() paints.
struct ButtonWidget : Fl_Button, detail::Host {
  ButtonWidget(Wnd* w, const Rect& r, Button::Kind kind)
      : Fl_Button(r.left, r.top, r.Width(), r.Height()), Host(w), kind(kind) {
    copy_label(w->GetWindowText().c_str());
    // A toggle button keeps its value after the mouse is released, which is what holds the checked
    // state. Push buttons keep the plain type, so their value is set only while they are held
    // down.
    if (kind == Button::kCheckBox || kind == Button::kRadioButton) type(FL_TOGGLE_BUTTON);
    const ControlScheme& s = Scheme();
    labelfont(detail::ToolkitFont(s.font));
    labelsize(s.font.height);
    callback(&Clicked);
    when(FL_WHEN_RELEASE);
  }
  Fl_Widget* Widget() override { return this; }

  // FLTK calls this after the widget's value has changed, so the group is already consistent when
  // the parent hears of the click and asks for the check state.
  static void Clicked(Fl_Widget* widget, void*) {
    auto* self = static_cast<ButtonWidget*>(widget);
    Wnd* w = self->wnd;
    if (!w) return;
    if (self->kind == Button::kRadioButton) {
      // A click on a radio button always checks it.
      self->value(1);
      static_cast<Button*>(w)->ClearGroupExceptThis();
    }
    // The low 16 bits of the parameter carry the control id and the bits above them the
    // notification code. The mask keeps a negative id from spilling into the code: -1 becomes
    // 0xFFFF.
    if (Wnd* parent = w->GetParent())
      parent->SendMessage(kWmCommand, WParam(unsigned(w->GetDlgCtrlID()) & 0xFFFF) | (WParam(kNotifyClicked) << 16),
                          LParam(w->GetSafeHandle()));
  }

  // The parent's picture is put back first because neither the cut corners of a push button nor
  // the area around a mark and its text is filled here.
  void draw() override {
    const ControlScheme& s = Scheme();
    DrawParentPart(wnd, x(), y(), w(), h());
    const bool focused = Fl::focus() == this && active_r();
    const Colour text = active_r() ? s.text : s.inactiveText;
    SetFont(s.font);
    if (kind == Button::kPushButton || kind == Button::kDefaultButton) {
      // While pressed, the gradient is turned upside down, the light line under the top edge is
      // left out and the label moves by one pixel right and down, which together make the button
      // look sunken.
      const bool down = value() != 0;
      RoundedFill(x(), y(), w(), h(), down ? s.buttonBottom : s.buttonTop, down ? s.buttonTop : s.buttonBottom);
      if (!down) {
        fl_color(detail::ToolkitColour(s.light));
        fl_xyline(x() + 2, y() + 1, x() + w() - 3);
      }
      RoundedFrame(x(), y(), w(), h(), kind == Button::kDefaultButton || focused ? s.accent : s.edge);
      if (focused) RoundedFrame(x() + 1, y() + 1, w() - 2, h() - 2, Mix(s.accent, s.buttonTop, 128));
      fl_color(detail::ToolkitColour(text));
      fl_draw(label(), x() + (down ? 1 : 0), y() + (down ? 1 : 0), w(), h(), FL_ALIGN_CENTER);
      return;
    }
    // A mark of 13 pixels at the left, the text beside it.
    const int m = 13, mx = x(), my = y() + (h() - m) / 2;
    const bool on = value() != 0;
    if (kind == Button::kCheckBox) {
      RoundedFill(mx, my, m, m, on ? s.accent : s.field, on ? Mix(s.accent, s.buttonBottom, 96) : s.field);
      RoundedFrame(mx, my, m, m, on ? s.accent : s.edge);
      if (on) {
        fl_color(detail::ToolkitColour(s.accentText));
        // The line style is state shared by all FLTK drawing, so it is set back to the default
        // after the tick; otherwise later frames would be drawn 2 pixels thick.
        fl_line_style(FL_SOLID, 2);
        fl_line(mx + 3, my + 6, mx + 5, my + 9, mx + 10, my + 3);
        fl_line_style(0);
      }
    } else {
      fl_color(detail::ToolkitColour(s.field));
      fl_pie(mx, my, m, m, 0, 360);
      fl_color(detail::ToolkitColour(on ? s.accent : s.edge));
      fl_arc(mx, my, m, m, 0, 360);
      if (on) fl_pie(mx + 3, my + 3, m - 6, m - 6, 0, 360);
    }
    fl_color(detail::ToolkitColour(text));
    const int tx = mx + m + 6;
    // The text starts 19 pixels from the left edge, 13 for the mark and 6 for the gap, and its
    // width is reduced by the same amount so that it ends at the widget's right edge.
    fl_draw(label(), tx, y(), w() - (tx - x()), h(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    if (focused) {
      // fl_measure treats a width other than 0 on entry as a wrapping width, so lw has to start at
      // 0 to measure unwrapped lines.
      int lw = 0, lh = 0;
      fl_measure(label(), lw, lh);
      fl_color(detail::ToolkitColour(s.accent));
      // The focus line runs along the bottom of the vertically centred text: with h() = 20 and lh
      // = 14 it lies 17 pixels below y(). Its length is limited to the room beside the mark.
      fl_xyline(tx, y() + (h() + lh) / 2, tx + std::min(lw, w() - (tx - x())) - 1);
    }
  }
  int handle(int event) override {
    const int r = Fl_Button::handle(event);
    if (event == FL_FOCUS || event == FL_UNFOCUS) redraw();
    return r;
  }
  Button::Kind kind;
};

struct StaticWidget : Fl_Widget, detail::Host {
  StaticWidget(Wnd* w, const Rect& r, unsigned style) : Fl_Widget(r.left, r.top, r.Width(), r.Height()), Host(w) {
    copy_label(w->GetWindowText().c_str());
    const Font& f = Scheme().font;
    labelfont(detail::ToolkitFont(Font{f.face, f.height, (style & Static::kBold) != 0}));
    labelsize(f.height);
    labelcolor(detail::ToolkitColour(Scheme().text));
    // The two lowest style bits hold the alignment as a number, not as separate flags, so they are
    // compared as a whole; a value that is neither kCentre nor kRight aligns left.
    const unsigned a = style & 3;
    align(FL_ALIGN_INSIDE | FL_ALIGN_TOP |
          (a == Static::kCentre ? FL_ALIGN_CENTER : a == Static::kRight ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT));
    // Without visible focus, keyboard navigation passes over the text.
    clear_visible_focus();
  }
  Fl_Widget* Widget() override { return this; }
  void draw() override {
    DrawParentPart(wnd, x(), y(), w(), h());
    draw_label();
  }
};

struct GroupBoxWidget : Fl_Widget, detail::Host {
  GroupBoxWidget(Wnd* w, const Rect& r) : Fl_Widget(r.left, r.top, r.Width(), r.Height()), Host(w) {
    copy_label(w->GetWindowText().c_str());
    clear_visible_focus();
  }
  Fl_Widget* Widget() override { return this; }
  void draw() override {
    const ControlScheme& s = Scheme();
    SetFont(s.font);
    const int th = fl_height();
    // The frame's top edge runs through the middle of the title line, so a title 16 pixels high
    // puts it 8 pixels below y(). The frame's height is shortened to match, which keeps the bottom
    // edge at the widget's own.
    const int top = y() + th / 2;
    // Only the frame's band is put back: the controls inside stay drawn.
    DrawParentPart(wnd, x(), y(), w(), th + 2);
    DrawParentPart(wnd, x(), y(), 2, h());
    DrawParentPart(wnd, x() + w() - 2, y(), 2, h());
    DrawParentPart(wnd, x(), y() + h() - 2, w(), 2);
    RoundedFrame(x(), top, w(), y() + h() - top, s.edge);
    const int tw = int(fl_width(label() ? label() : ""));
    if (tw > 0) {
      // The title sits in a gap of the top edge.
      DrawParentPart(wnd, x() + 6, top, tw + 8, 1);
      fl_color(detail::ToolkitColour(s.text));
      // The gap spans x() + 6 to x() + tw + 14, leaving 4 pixels on both sides of the text.
      // fl_draw takes a baseline, hence the descent subtracted from the bottom of the title line.
      fl_draw(label(), x() + 10, y() + th - fl_descent());
    }
  }
};

}  // namespace

namespace detail {

// Copies the scheme into FLTK's global colours and font sizes, for the parts that FLTK draws
// itself, such as its message boxes. It returns early when no display is open.
void ApplyControlScheme() {
  if (!DisplayOpen()) return;
  const ControlScheme& s = Scheme();
  Fl::background(uchar(RedOf(s.face)), uchar(GreenOf(s.face)), uchar(BlueOf(s.face)));
  Fl::background2(uchar(RedOf(s.field)), uchar(GreenOf(s.field)), uchar(BlueOf(s.field)));
  Fl::foreground(uchar(RedOf(s.text)), uchar(GreenOf(s.text)), uchar(BlueOf(s.text)));
  Fl::set_color(FL_SELECTION_COLOR, uchar(RedOf(s.accent)), uchar(GreenOf(s.accent)), uchar(BlueOf(s.accent)));
  Fl::set_color(FL_INACTIVE_COLOR, uchar(RedOf(s.inactiveText)), uchar(GreenOf(s.inactiveText)),
                uchar(BlueOf(s.inactiveText)));
  FL_NORMAL_SIZE = s.font.height;
  fl_message_font(ToolkitFont(s.font), s.font.height);
}

}  // namespace detail

// The scheme is stored before it is applied, so it takes effect for CurrentControlScheme even when
// no display is open and ApplyControlScheme returns early.
void SetControlScheme(const ControlScheme& scheme) {
  Scheme() = scheme;
  detail::ApplyControlScheme();
}

const ControlScheme& CurrentControlScheme() { return Scheme(); }

int ScrollBarWidth() { return Fl::scrollbar_size(); }

// ------------------------------------------------------------------ edit
detail::Host* Edit::MakeHost(const Rect& r) {
  // The casts in the methods below depend on this host being an EditWidget. The window text
  // becomes the first content of the field.
  auto* e = new EditWidget(this, r, (ControlStyleOf(GetStyle()) & kPassword) != 0);
  e->value(GetWindowText().c_str());
  return e;
}

void Edit::SetText(const std::string& utf8) {
  if (Host()) static_cast<EditWidget*>(Host())->value(utf8.c_str());
}

std::string Edit::GetText() const {
  if (!Host()) return std::string();
  auto* e = static_cast<EditWidget*>(Host());
  // The length is passed along with the pointer, so a zero byte inside the text does not cut the
  // result short.
  return std::string(e->value(), size_t(e->size()));
}

void Edit::SetLimitText(int characters) {
  // A limit of zero or less selects 32767 instead of blocking all input.
  if (Host()) static_cast<EditWidget*>(Host())->maximum_size(characters > 0 ? characters : 32767);
}

void Edit::SetFocus() {
  // The keyboard is the display's: without one there is no focus.
  if (Host() && DisplayOpen()) Host()->Widget()->take_focus();
}

// ------------------------------------------------------------------ button
detail::Host* Button::MakeHost(const Rect& r) { return new ButtonWidget(this, r, GetKind()); }

// Setting the value from code does not run the FLTK callback, so the parent gets no click message.
// Checking a radio button still has to clear its neighbours here, because Clicked is not involved.
void Button::SetCheck(bool checked) {
  if (!Host()) return;
  static_cast<ButtonWidget*>(Host())->value(checked ? 1 : 0);
  if (checked && GetKind() == kRadioButton) ClearGroupExceptThis();
}

bool Button::GetCheck() const { return Host() && static_cast<ButtonWidget*>(Host())->value() != 0; }

void Button::SetText(const std::string& text) {
  if (!Host()) return;
  Host()->Widget()->copy_label(text.c_str());
  Host()->Widget()->redraw();
}

void Button::SetFocus() {
  if (Host() && DisplayOpen()) Host()->Widget()->take_focus();
}

// A group is the unbroken run of radio buttons around this one in the parent's child list, so the
// order of creation and any other control in between matter. With children A, B, a label and C,
// where A, B and C are radio buttons, checking A clears B but leaves C alone.
void Button::ClearGroupExceptThis() {
  Wnd* parent = GetParent();
  if (!parent) return;
  const auto isRadio = [](Wnd* w) {
    auto* b = dynamic_cast<Button*>(w);
    return b && b->GetKind() == kRadioButton;
  };
  const std::vector<Wnd*>& c = parent->Children();
  const auto self = std::find(c.begin(), c.end(), static_cast<Wnd*>(this));
  if (self == c.end()) return;
  auto first = self, last = self;
  while (first != c.begin() && isRadio(*(first - 1))) --first;
  while (last + 1 != c.end() && isRadio(*(last + 1))) ++last;
  for (auto it = first; it <= last; ++it)
    if (*it != this) {
      auto* b = static_cast<Button*>(*it);
      // A neighbour without a host has no value to clear and is skipped.
      if (b->Host() && static_cast<ButtonWidget*>(b->Host())->value()) static_cast<ButtonWidget*>(b->Host())->value(0);
    }
}

// ------------------------------------------------------------------ static
detail::Host* Static::MakeHost(const Rect& r) { return new StaticWidget(this, r, ControlStyleOf(GetStyle())); }

void Static::SetText(const std::string& text) {
  if (!Host()) return;
  Host()->Widget()->copy_label(text.c_str());
  Host()->Widget()->redraw();
}

detail::Host* GroupBox::MakeHost(const Rect& r) { return new GroupBoxWidget(this, r); }

// ------------------------------------------------------------------ item lists
int ItemList::Insert(int index, Item item) {
  if (index < 0 || index > Count()) index = Count();
  items_.insert(items_.begin() + index, std::move(item));
  if (selected >= index) ++selected;
  return index;
}

bool ItemList::Erase(int index) {
  if (!Valid(index)) return false;
  items_.erase(items_.begin() + index);
  if (selected == index)
    selected = -1;
  else if (selected > index)
    --selected;
  // Removing items can leave top past the end, so it is pulled back to the last item, or to 0 when
  // the list is empty.
  top = std::clamp(top, 0, std::max(Count() - 1, 0));
  return true;
}

void ItemList::Clear() {
  items_.clear();
  selected = -1;
  top = 0;
}

bool ItemList::SetData(int index, uintptr_t data) {
  if (!Valid(index)) return false;
  items_[size_t(index)].data = data;
  return true;
}

// The new item has no index yet, so CompareItem gets -1 for it and has to judge by the data
// values. An item equal to existing ones lands behind them. If no comparison is negative, as with
// the base CompareItem, at stays -1 and the item is appended.
int ListControl::AddString(const std::string& text, uintptr_t data) {
  int at = -1;
  if (ControlStyleOf(GetStyle()) & kSort) {
    // Before the first item the new one compares below.
    for (int i = 0; i < items_.Count() && at < 0; ++i)
      if (CompareItem(CompareItemStruct{-1, data, i, items_.At(i).data}) < 0) at = i;
  }
  return InsertString(at, text, data);
}

int ListControl::InsertString(int index, const std::string& text, uintptr_t data) {
  const int at = items_.Insert(index, ItemList::Item{text, data});
  Invalidate(true);
  return at;
}

// Returns the number of items left, or -1 if the index was not valid.
int ListControl::DeleteString(int index) {
  if (!items_.Erase(index)) return -1;
  Invalidate(true);
  return items_.Count();
}

void ListControl::ResetContent() {
  items_.Clear();
  Invalidate(true);
}

std::string ListControl::GetText(int index) const { return items_.Valid(index) ? items_.At(index).text : std::string(); }

uintptr_t ListControl::GetItemData(int index) const { return items_.Valid(index) ? items_.At(index).data : 0; }

bool ListControl::SetItemData(int index, uintptr_t data) { return items_.SetData(index, data); }

// An invalid index clears the selection. The parent is not told; callers that act for the user
// send NotifySelChange themselves.
int ListControl::SetCurSel(int index) {
  items_.selected = items_.Valid(index) ? index : -1;
  Invalidate(true);
  return items_.selected;
}

// MeasureItem receives a default of font height plus 4 and may change it. The lower limit of 1
// gives each row some height, so painting and hit testing always move forward.
int ListControl::GetItemHeight(int index) {
  MeasureItemStruct m;
  m.itemId = index;
  m.itemData = GetItemData(index);
  m.itemWidth = GetClientRect().Width();
  m.itemHeight = CurrentControlScheme().font.height + 4;
  MeasureItem(m);
  return std::max(m.itemHeight, 1);
}

// Unselected rows are filled with the Dc's background colour, so whoever calls this must set it
// first, as the OnPaint methods do.
void ListControl::DrawItem(DrawItemStruct& d) {
  if (d.itemId < 0 || !d.dc) return;
  const ControlScheme& s = CurrentControlScheme();
  const bool selected = d.state & DrawItemStruct::kSelected;
  d.dc->FillSolidRect(d.item, selected ? s.accent : d.dc->BkColour());
  d.dc->SelectFont(s.font);
  d.dc->SetTextColour(selected ? s.accentText : s.fieldText);
  d.dc->DrawText(GetText(d.itemId), Rect{d.item.left + 2, d.item.top, d.item.right, d.item.bottom},
                 Dc::kTextVCentre);
}

void ListControl::MeasureItem(MeasureItemStruct&) {}

int ListControl::CompareItem(const CompareItemStruct&) { return 0; }

void ListControl::NotifySelChange() {
  if (Wnd* parent = GetParent())
    parent->SendMessage(kWmCommand, WParam(unsigned(GetDlgCtrlID()) & 0xFFFF) | (WParam(kNotifySelChange) << 16),
                        LParam(GetSafeHandle()));
}

// ------------------------------------------------------------------ list box
int ListBox::OnCreate() {
  SetBackgroundColour(CurrentControlScheme().field);
  return 0;
}

void ListBox::SetTopIndex(int index) {
  items_.top = std::clamp(index, 0, std::max(items_.Count() - 1, 0));
  Invalidate(true);
}

// Positions are relative to the first visible item, so rows scrolled off the top get negative
// coordinates. With top = 2 and rows of 18 pixels, item 4 spans 36 to 54 and item 0 spans -36 to
// -18. An invalid index gives an empty rectangle.
Rect ListBox::GetItemRect(int index) {
  const Rect c = GetClientRect();
  if (!items_.Valid(index)) return Rect{};
  int y = 0;
  if (index >= items_.top) {
    for (int i = items_.top; i < index; ++i) y += GetItemHeight(i);
  } else {
    for (int i = index; i < items_.top; ++i) y -= GetItemHeight(i);
  }
  return Rect{0, y, c.Width(), y + GetItemHeight(index)};
}

// Walks the rows just as OnPaint lays them out; the two must stay in step, or clicks would hit the
// wrong item. A point below the last row gives -1.
int ListBox::ItemFromPoint(Point p) {
  const Rect c = GetClientRect();
  if (!c.Contains(p)) return -1;
  int y = 0;
  for (int i = items_.top; i < items_.Count() && y < c.bottom; ++i) {
    const int h = GetItemHeight(i);
    if (p.y >= y && p.y < y + h) return i;
    y += h;
  }
  return -1;
}

bool ListBox::OnEraseBkgnd(Dc& dc) {
  dc.FillSolidRect(GetClientRect(), CurrentControlScheme().field);
  return true;
}

void ListBox::OnPaint(Dc& dc) {
  const Rect c = GetClientRect();
  dc.SetBkColour(CurrentControlScheme().field);
  int y = 0;
  for (int i = items_.top; i < items_.Count() && y < c.bottom; ++i) {
    const int h = GetItemHeight(i);
    DrawItemStruct d;
    d.itemId = i;
    d.action = DrawItemStruct::kDrawEntire;
    // With nothing selected, the focus mark goes to the first row, which is also where the arrow
    // keys start.
    d.state = (i == items_.selected ? unsigned(DrawItemStruct::kSelected) : 0u) |
              (focused_ && i == std::max(items_.selected, 0) ? unsigned(DrawItemStruct::kFocused) : 0u);
    d.dc = &dc;
    d.item = Rect{0, y, c.Width(), y + h};
    d.itemData = items_.At(i).data;
    d.control = this;
    DrawItem(d);
    y += h;
  }
}

// An invalid index is ignored, so a click below the last row keeps the selection. Scrolling down
// moves top until the item's bottom fits: with a height of 50, rows of 18 and item 3 chosen from
// top 0, the bottom goes 72, 54, 36 and top ends at 2. It stops at the item itself, so one taller
// than the box shows its upper part. The parent is told last, when the new state is complete.
void ListBox::Select(int index) {
  if (!items_.Valid(index) || index == items_.selected) return;
  items_.selected = index;
  // Keep the chosen item in view.
  if (index < items_.top) items_.top = index;
  while (items_.top < index && GetItemRect(index).bottom > GetClientRect().Height()) ++items_.top;
  Invalidate(true);
  NotifySelChange();
}

void ListBox::OnLButtonDown(unsigned, Point p) { Select(ItemFromPoint(p)); }

bool ListBox::OnKeyDown(int key, unsigned modifiers) {
  if (modifiers != 0 || items_.Count() == 0) return false;
  const int at = items_.selected;
  switch (key) {
    // With no selection at is -1, and both arrow keys then choose item 0. At either end the key is
    // still consumed, although Select finds nothing to change.
    case kKeyUp: Select(std::max(at - 1, 0)); return true;
    case kKeyDown: Select(std::min(at + 1, items_.Count() - 1)); return true;
    default: return false;
  }
}

LResult ListBox::WindowProc(Message& m) {
  if (m.id == kWmSetFocus || m.id == kWmKillFocus) {
    focused_ = m.id == kWmSetFocus;
    Invalidate(true);
    return 0;
  }
  return ListControl::WindowProc(m);
}

// ------------------------------------------------------------------ combo box
// The list a combo box drops: a window of its own below the face, drawn
// with the combo box's items; it takes every click until it closes.
class ComboBox::DropList : public Wnd {
 public:
  explicit DropList(ComboBox* owner) : owner_(owner) { SetBackgroundColour(CurrentControlScheme().field); }
  // Rows start at 1, below the frame line, as in OnPaint. The walk begins at the combo box's top
  // item.
  int ItemAt(Point p) const {
    if (!GetClientRect().Contains(p)) return -1;
    int y = 1;
    for (int i = owner_->items_.top; i < owner_->items_.Count(); ++i) {
      const int h = owner_->GetItemHeight(i);
      if (p.y >= y && p.y < y + h) return i;
      y += h;
    }
    return -1;
  }
  // The row highlighted by the pointer or the arrow keys. While it is -1, the combo box's selected
  // item is highlighted instead.
  int hot = -1;

 protected:
  void OnPaint(Dc& dc) override {
    const ControlScheme& s = CurrentControlScheme();
    const Rect c = GetClientRect();
    dc.FillSolidRect(c, s.field);
    dc.SetBkColour(s.field);
    int y = 1;
    for (int i = owner_->items_.top; i < owner_->items_.Count() && y < c.bottom; ++i) {
      const int h = owner_->GetItemHeight(i);
      DrawItemStruct d;
      d.itemId = i;
      d.state = i == (hot >= 0 ? hot : owner_->items_.selected) ? unsigned(DrawItemStruct::kSelected) : 0u;
      d.dc = &dc;
      d.item = Rect{1, y, c.Width() - 1, y + h};
      d.itemData = owner_->items_.At(i).data;
      d.control = owner_;
      owner_->DrawItem(d);
      y += h;
    }
    for (const Rect& edge : {Rect{0, 0, c.right, 1}, Rect{0, c.bottom - 1, c.right, c.bottom}, Rect{0, 0, 1, c.bottom},
                             Rect{c.right - 1, 0, c.right, c.bottom}})
      dc.FillSolidRect(edge, s.edge);
  }
  void OnMouseMove(unsigned, Point p) override {
    // Moving off the rows gives -1, which is ignored, so the last highlighted row stays marked.
    const int at = ItemAt(p);
    if (at != hot && at >= 0) {
      hot = at;
      Invalidate(false);
    }
  }
  void OnLButtonDown(unsigned, Point p) override {
    const int at = ItemAt(p);
    // Closing destroys this window: nothing of it is used afterwards.
    ComboBox* owner = owner_;
    // The grab also delivers clicks made outside the list. They match no row and simply close it.
    if (at >= 0)
      owner->Choose(at);
    else
      owner->ShowDropDown(false);
  }
  bool OnKeyDown(int key, unsigned modifiers) override {
    if (key == kKeyEscape && modifiers == 0) {
      owner_->ShowDropDown(false);
      return true;
    }
    // Keys other than Escape go to the combo box, which handles the arrows and Return for the open
    // list.
    return owner_->OnKeyDown(key, modifiers);
  }

 private:
  ComboBox* owner_;
};

// Constructor and destructor are defined here because the owning pointers to DropList need the
// complete class.
ComboBox::ComboBox() = default;
ComboBox::~ComboBox() { ShowDropDown(false); }

int ComboBox::OnCreate() {
  SetBackgroundColour(CurrentControlScheme().field);
  return 0;
}

bool ComboBox::GetDroppedState() const { return drop_ && drop_->IsWindow(); }

Wnd* ComboBox::GetDroppedList() const { return GetDroppedState() ? drop_.get() : nullptr; }

int ComboBox::SetDroppedWidth(int width) {
  droppedWidth_ = std::max(width, 0);
  return droppedWidth_;
}

void ComboBox::SetTopIndex(int index) { items_.top = std::clamp(index, 0, std::max(items_.Count() - 1, 0)); }

// Closing gives up the grab before the window is destroyed, and only if this list holds it. drop_
// is empty by the time the face is invalidated, so it is repainted in its closed look. Opening
// does nothing if the list is already open or the combo box has no window.
void ComboBox::ShowDropDown(bool show) {
  if (!show) {
    if (!drop_) return;
    if (DisplayOpen() && drop_->Host() && Fl::grab() == drop_->Host()->AsWindow()) Fl::grab(nullptr);
    drop_->DestroyWindow();
    // It may be closing from inside its own click: the object goes at the
    // next drop or with the combo box.
    closed_ = std::move(drop_);
    Invalidate(true);
    return;
  }
  if (GetDroppedState() || !IsWindow()) return;
  // Two pixels for the frame plus at most 12 rows, counted from top: 20 items of 18 pixels give 2
  // + 12 * 18 = 218.
  int h = 2;
  for (int i = items_.top; i < items_.Count() && i - items_.top < 12; ++i) h += GetItemHeight(i);
  const Rect r = GetWindowRect();
  closed_.reset();
  drop_ = std::make_unique<DropList>(this);
  // The list is never narrower than the face, so a dropped width of 0 means the face's own width.
  const int w = std::max(r.Width(), droppedWidth_);
  if (!drop_->CreateTopLevel("", Rect::FromSize(r.left, r.bottom, w, std::max(h, 8)), kStylePopup | kStyleVisible)) {
    drop_.reset();
    return;
  }
  if (DisplayOpen() && drop_->Host() && drop_->Host()->AsWindow()) Fl::grab(drop_->Host()->AsWindow());
  Invalidate(true);
}

// The list closes first, even for an invalid index. The comparison has to come before SetCurSel,
// which overwrites the old selection.
void ComboBox::Choose(int index) {
  ShowDropDown(false);
  if (!items_.Valid(index)) return;
  const bool changed = index != items_.selected;
  SetCurSel(index);
  if (changed) NotifySelChange();
}

bool ComboBox::OnEraseBkgnd(Dc& dc) {
  dc.FillSolidRect(GetClientRect(), CurrentControlScheme().field);
  return true;
}

void ComboBox::OnPaint(Dc& dc) {
  const ControlScheme& s = CurrentControlScheme();
  const Rect c = GetClientRect();
  const int bw = ScrollBarWidth();
  dc.SetBkColour(s.field);
  // The face: the chosen item, then the drop button.
  DrawItemStruct d;
  d.itemId = items_.selected;
  // This state is passed in place of kSelected, so a DrawItem override can tell the face from a
  // row in the list.
  d.state = DrawItemStruct::kComboBoxEdit;
  d.dc = &dc;
  d.item = Rect{1, 1, c.right - bw - 1, c.bottom - 1};
  d.itemData = GetItemData(items_.selected);
  d.control = this;
  if (d.itemId >= 0) DrawItem(d);
  const Rect button{c.right - bw - 1, 1, c.right - 1, c.bottom - 1};
  dc.FillSolidRect(button, s.buttonBottom);
  // A small arrow pointing down, centred in the button.
  const int ax = button.left + button.Width() / 2, ay = button.top + button.Height() / 2 - 2;
  // The rows are 7, 5, 3 and 1 pixels wide, each starting one pixel further right, and the last is
  // the tip at ax.
  for (int row = 0; row < 4; ++row) dc.FillSolidRect(Rect{ax - 3 + row, ay + row, ax + 4 - row, ay + row + 1}, s.text);
  const Colour frame = GetDroppedState() ? s.accent : s.edge;
  for (const Rect& edge : {Rect{0, 0, c.right, 1}, Rect{0, c.bottom - 1, c.right, c.bottom}, Rect{0, 0, 1, c.bottom},
                           Rect{c.right - 1, 0, c.right, c.bottom}})
    dc.FillSolidRect(edge, frame);
}

void ComboBox::OnLButtonDown(unsigned, Point) { ShowDropDown(!GetDroppedState()); }

bool ComboBox::OnKeyDown(int key, unsigned modifiers) {
  if ((key == kKeyDown && modifiers == kModAlt) || (key == kKeyF1 + 3 && modifiers == 0)) {
    ShowDropDown(!GetDroppedState());
    return true;
  }
  if (modifiers != 0 || items_.Count() == 0) return false;
  if (key == kKeyReturn && GetDroppedState()) {
    // Return takes the highlighted row, or the current selection if no row has been highlighted.
    Choose(drop_->hot >= 0 ? drop_->hot : items_.selected);
    return true;
  }
  if (key != kKeyUp && key != kKeyDown) return false;
  // With no selection, both arrows lead to item 0, since -2 and 0 are both clamped to 0.
  const int at = std::clamp(items_.selected + (key == kKeyUp ? -1 : 1), 0, items_.Count() - 1);
  if (GetDroppedState()) {
    drop_->hot = at;
    drop_->Invalidate(false);
    items_.selected = at;
    return true;
  }
  if (at != items_.selected) {
    SetCurSel(at);
    NotifySelChange();
  }
  return true;
}

LResult ComboBox::WindowProc(Message& m) {
  if (m.id == kWmSetFocus || m.id == kWmKillFocus) {
    // Losing the focus closes the list, which also releases its grab on the input.
    if (m.id == kWmKillFocus) ShowDropDown(false);
    Invalidate(true);
    return 0;
  }
  return ListControl::WindowProc(m);
}

}  // namespace ui
