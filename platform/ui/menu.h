// Popup menus: items with command ids, check and radio marks, separators and
// sub-menus, shown at a screen point; the chosen item's command reaches the
// owner window as kWmCommand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace ui {

class Wnd;

class Menu {
 public:
  // kCheckable: shows an empty mark while not checked (CheckItem sets it).
  enum ItemFlags : unsigned { kChecked = 1, kRadio = 2, kGrayed = 4, kCheckable = 8 };
  // Item texts may carry "&" before the key letter and, after a tab, the
  // shortcut shown beside the text (for example "&Move\tCtrl+M").
  void AppendItem(int id, const std::string& text, unsigned flags = 0);
  void AppendSeparator();
  // Appends a sub-menu and returns it.
  Menu& AppendPopup(const std::string& text);
  int ItemCount() const { return int(items_.size()); }
  // The sub-menu at a position (null when the item there is none).
  Menu* GetSubMenu(int position) const;

  // By command id, in this menu and its sub-menus; false when no item has it.
  bool CheckItem(int id, bool checked);
  bool IsChecked(int id) const;
  // Marks id as the chosen one of the radio group first..last (the items
  // with those ids in the menu that holds id) and clears the others.
  bool CheckRadioItem(int first, int last, int id);
  bool SetItemText(int id, const std::string& text);
  std::string ItemText(int id) const;  // "" when missing
  bool HasItem(int id) const;

  // Shows the menu at the screen point and waits for a choice; the chosen
  // command is sent to the owner (kWmCommand). Returns it, or 0.
  int TrackPopupMenu(Point screen, Wnd* owner);

 private:
  struct Item {
    int id = 0;
    std::string text;
    unsigned flags = 0;
    bool separator = false;
    std::unique_ptr<Menu> popup;
  };
  Item* Find(int id);
  const Item* Find(int id) const;
  Menu* Holder(int id);
  std::vector<Item> items_;
  friend struct MenuBuilder;
};

}  // namespace ui
