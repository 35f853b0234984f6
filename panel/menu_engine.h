// The front panel's menu: a tree of menus driven by the four keys (back,
// enter, previous, next), a value text beside each entry, and editors for
// IP addresses, numbers, short texts and levels.
//
// The engine reaches the panel through PanelIo (the panel driver by
// default; tests install a fake with a clock of their own) and the owner of
// the tree through three callbacks (value text, action, submenu entered).
#pragma once

#include <atomic>
#include <cstdint>

// One menu entry. A menu is an array of entries ending at the first entry
// without a text (for the "next" key also at an empty text).
struct MenuItem {
  const char* text;
  MenuItem* submenu;
  int32_t id;
};

constexpr int kMenuLevels = 10;
struct MenuStackState {
  int level = 1;
  MenuItem* menu[kMenuLevels] = {};
  int index[kMenuLevels] = {};
};

// The callbacks (null: the defaults, an empty text, 0, nothing).
struct MenuCallbacks {
  const char* (*valueText)(int id) = nullptr;
  int (*action)(int id) = nullptr;
  void (*enterSubmenu)(int id) = nullptr;
};

// What the engine does to the panel. The default forwards to the panel
// driver and the millisecond clock.
class PanelIo {
 public:
  virtual ~PanelIo() = default;
  virtual void ShowLine1(const char* text) = 0;   // padded text, first 16 characters shown
  virtual void ShowLine2(const char* text) = 0;
  virtual void WriteLine2(const char* text) = 0;  // raw line 2 write (editors, bars)
  virtual void WriteText(const char* text) = 0;   // at the cursor
  virtual void SetEditCursor(int column) = 0;     // line 2, blinking
  virtual int ReadKey() = 0;                      // 0: no key
  virtual void LoadBarGlyphs() = 0;
  virtual void LoadEditorGlyphs() = 0;
  virtual bool PortOpen() = 0;
  virtual uint32_t Now() = 0;                     // ms clock
  virtual void Sleep(uint32_t ms) = 0;
};
PanelIo& DriverPanelIo();
// Replaces the panel I/O (null: the driver).
void SetPanelIo(PanelIo* io);
PanelIo& PanelIoInUse();

// The root list: one entry "DECODER MENU" whose submenu is the main menu.
// The engine starts at Panel.MenuStack level 1 on the root's submenu.
void ResetMenuPosition(MenuItem* root);

void ShowMenuItem();
void MenuKey(int key);
// The keypad thread: polls keys while Panel.KeypadLoopRun is set and the
// port is open. Its argument is ignored; returns 0.
int KeypadLoop(void* ignored);

// Removes the first entry with that id (the entries behind it move up,
// the end entry included). 1 when removed, 0 when there is none.
int RemoveMenuItem(MenuItem* menu, int id);

// Editors: 1 accepted (the result written), 0 cancelled. A null title takes
// the editor's own.
int EditIpAddress(uint32_t* value, const char* title);
int EditNumber(int* value, const char* title, int minimum, int maximum, int startAtLastDigit);
int EditNumberText(int* value, const char* title, int startAtEnd);
int EditText(char* text, const char* title, int startAtEnd);  // text: 256 bytes
int EditVolume(int* value, const char* title, int minimum, int maximum);

int DigitAt(int value, int position, int width);
int ReplaceDigit(int value, int position, int width, int digit);
// Cuts the text at the first character with code 1, 2, 3 or 4.
void CutAtEditorCode(char* text);
void DrawLevelBar(int value, int range);
