#include "platform/ui/menu.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cctype>
#include <deque>

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/host.h"
#include "platform/ui/window.h"

namespace ui {

void Menu::AppendItem(int id, const std::string& text, unsigned flags) {
  Item item;
  item.id = id;
  item.text = text;
  item.flags = flags;
  items_.push_back(std::move(item));
}

void Menu::AppendSeparator() {
  Item item;
  item.separator = true;
  items_.push_back(std::move(item));
}

Menu& Menu::AppendPopup(const std::string& text) {
  Item item;
  item.text = text;
  item.popup = std::make_unique<Menu>();
  items_.push_back(std::move(item));
  return *items_.back().popup;
}

Menu* Menu::GetSubMenu(int position) const {
  if (position < 0 || position >= int(items_.size())) return nullptr;
  return items_[size_t(position)].popup.get();
}

Menu::Item* Menu::Find(int id) {
  for (Item& i : items_) {
    if (!i.separator && !i.popup && i.id == id) return &i;
    if (i.popup)
      if (Item* found = i.popup->Find(id)) return found;
  }
  return nullptr;
}

const Menu::Item* Menu::Find(int id) const { return const_cast<Menu*>(this)->Find(id); }

Menu* Menu::Holder(int id) {
  for (Item& i : items_) {
    if (!i.separator && !i.popup && i.id == id) return this;
    if (i.popup)
      if (Menu* m = i.popup->Holder(id)) return m;
  }
  return nullptr;
}

bool Menu::CheckItem(int id, bool checked) {
  Item* i = Find(id);
  if (!i) return false;
  i->flags = checked ? (i->flags | kChecked | kCheckable) : ((i->flags & ~unsigned(kChecked)) | kCheckable);
  return true;
}

bool Menu::IsChecked(int id) const {
  const Item* i = Find(id);
  return i && (i->flags & kChecked);
}

bool Menu::CheckRadioItem(int first, int last, int id) {
  Menu* holder = Holder(id);
  if (!holder) return false;
  for (Item& i : holder->items_) {
    if (i.separator || i.popup || i.id < first || i.id > last) continue;
    i.flags |= kRadio;
    i.flags = i.id == id ? (i.flags | kChecked) : (i.flags & ~unsigned(kChecked));
  }
  return true;
}

bool Menu::SetItemText(int id, const std::string& text) {
  Item* i = Find(id);
  if (!i) return false;
  i->text = text;
  return true;
}

std::string Menu::ItemText(int id) const {
  const Item* i = Find(id);
  return i ? i->text : std::string();
}

bool Menu::HasItem(int id) const { return Find(id) != nullptr; }

namespace {

// The toolkit's key of a shortcut text such as "Ctrl+M" or "Alt+1"; 0 when
// the text is none.
int ShortcutOf(const std::string& text) {
  int modifiers = 0;
  size_t at = 0;
  for (;;) {
    if (text.compare(at, 5, "Ctrl+") == 0) {
      modifiers |= FL_CTRL;
      at += 5;
    } else if (text.compare(at, 4, "Alt+") == 0) {
      modifiers |= FL_ALT;
      at += 4;
    } else if (text.compare(at, 6, "Shift+") == 0) {
      modifiers |= FL_SHIFT;
      at += 6;
    } else {
      break;
    }
  }
  if (modifiers == 0 || at + 1 != text.size() || !std::isalnum(static_cast<unsigned char>(text[at]))) return 0;
  return modifiers | std::tolower(static_cast<unsigned char>(text[at]));
}

// Radio items carry their mark in the label. The toolkit's own mark is a
// dot of a few pixels in a hole of the field colour: on a dark scheme it is
// dark on dark. This one is a ring in the text's colour (the colour the
// toolkit gives the label, so it stays readable on the highlighted row), filled
// when the item is chosen, as large as the text's lower-case letters.
constexpr Fl_Labeltype kRadioOnLabel = FL_FREE_LABELTYPE;
constexpr Fl_Labeltype kRadioOffLabel = Fl_Labeltype(FL_FREE_LABELTYPE + 1);

int RadioMarkSize(const Fl_Label* l) { return std::max(7, (l->size * 2 / 3) | 1); }

Fl_Label PlainLabel(const Fl_Label* l) {
  Fl_Label plain = *l;
  plain.type = FL_NORMAL_LABEL;
  return plain;
}

void DrawRadioLabel(const Fl_Label* l, int x, int y, int w, int h, Fl_Align align) {
  const int d = RadioMarkSize(l), top = y + (h - d) / 2;
  fl_color(l->color);
  if (l->type == kRadioOnLabel) fl_pie(x + 2, top, d, d, 0, 360);
  fl_arc(x + 2, top, d, d, 0, 360);
  PlainLabel(l).draw(x + d + 6, y, std::max(0, w - d - 6), h, align);
}

void MeasureRadioLabel(const Fl_Label* l, int& w, int& h) {
  PlainLabel(l).measure(w, h);
  w += RadioMarkSize(l) + 6;
}

void RegisterRadioLabels() {
  static const bool done = [] {
    Fl::set_labeltype(kRadioOnLabel, DrawRadioLabel, MeasureRadioLabel);
    Fl::set_labeltype(kRadioOffLabel, DrawRadioLabel, MeasureRadioLabel);
    return true;
  }();
  (void)done;
}

}  // namespace

// The toolkit's menu array of a menu: labels kept alive beside it.
struct MenuBuilder {
  std::deque<std::string> labels;
  std::vector<Fl_Menu_Item> items;

  void Add(const Menu& menu) {
    for (size_t k = 0; k < menu.items_.size(); ++k) {
      const Menu::Item& i = menu.items_[k];
      if (i.separator) {
        if (!items.empty()) items.back().flags |= FL_MENU_DIVIDER;
        continue;
      }
      // "Text\tShortcut": the toolkit shows the shortcut of a key it knows
      // at the right; any other text after the tab stays in the label.
      std::string label = i.text;
      int shortcut = 0;
      const size_t tab = label.find('\t');
      if (tab != std::string::npos) {
        shortcut = ShortcutOf(label.substr(tab + 1));
        if (shortcut) label.erase(tab);
      }
      for (char& c : label)
        if (c == '\t') c = ' ';
      // The toolkit sizes the menu to its longest label and its shortcuts
      // with no room between them: a gap of its own keeps them apart.
      if (shortcut) label += "      ";
      labels.push_back(label);
      Fl_Menu_Item item{};
      item.text = labels.back().c_str();
      item.shortcut_ = shortcut;
      item.user_data_ = reinterpret_cast<void*>(intptr_t(i.id));
      if (i.popup) {
        item.flags = FL_SUBMENU;
        items.push_back(item);
        Add(*i.popup);
        items.push_back(Fl_Menu_Item{});
        continue;
      }
      if (i.flags & Menu::kRadio)
        item.labeltype_ = (i.flags & Menu::kChecked) ? kRadioOnLabel : kRadioOffLabel;
      else if (i.flags & (Menu::kChecked | Menu::kCheckable))
        item.flags |= FL_MENU_TOGGLE;
      if ((i.flags & Menu::kChecked) && !(i.flags & Menu::kRadio)) item.flags |= FL_MENU_VALUE;
      if (i.flags & Menu::kGrayed) item.flags |= FL_MENU_INACTIVE;
      items.push_back(item);
    }
  }
};

namespace {
// The button whose popup menu is open: the toolkit ends a menu's loop once
// it is deleted.
Fl_Menu_Button* openPopup = nullptr;
}  // namespace

namespace detail {
void EndPopupMenu() {
  if (!openPopup) return;
  Fl::delete_widget(openPopup);
  openPopup = nullptr;
}
}  // namespace detail

int Menu::TrackPopupMenu(Point screen, Wnd* owner) {
  if (!DisplayOpen() || items_.empty()) return 0;
  RegisterRadioLabels();
  MenuBuilder b;
  b.Add(*this);
  b.items.push_back(Fl_Menu_Item{});
  // The toolkit places a popup in the coordinates of the window that took
  // the last event (a child with a window of its own, too).
  const int x = screen.x - (Fl::event_x_root() - Fl::event_x());
  const int y = screen.y - (Fl::event_y_root() - Fl::event_y());
  // The look: the control scheme's colours and font.
  const ControlScheme& s = CurrentControlScheme();
  Fl_Group::current(nullptr);
  auto* look = new Fl_Menu_Button(0, 0, 0, 0);
  look->box(FL_BORDER_BOX);
  look->color(detail::ToolkitColour(s.face));
  look->textcolor(detail::ToolkitColour(s.text));
  look->selection_color(detail::ToolkitColour(s.accent));
  look->textfont(detail::ToolkitFont(s.font));
  look->textsize(s.font.height + 1);
  Fl_Menu_Button* outer = openPopup;
  openPopup = look;
  const Fl_Menu_Item* chosen = b.items.front().popup(x, y, nullptr, nullptr, look);
  // Deleted here, unless the display's loss ended the menu by deleting it.
  if (openPopup == look) delete look;
  openPopup = outer;
  if (!chosen) return 0;
  const int id = int(reinterpret_cast<intptr_t>(chosen->user_data_));
  if (owner && id != 0) owner->SendMessage(kWmCommand, WParam(id), 0);
  return id;
}

}  // namespace ui
