// The front panel's menu engine and editors.
#include "panel/menu_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "panel/front_panel.h"
#include "panel/test_hooks.h"
#include "platform/time.h"


namespace {

// The title and id outlive the list screen because a value marker has no entries of its own.
// ShowMenuItem fills them while the marker's entry is displayed and reads them back once that
// entry has been entered.
char savedTitle[256] = "";
int savedId = 0;

}  // namespace


namespace {

class DriverIo : public PanelIo {
 public:
  // The "%s" keeps a percent sign in a menu or value text from being taken as a format directive.
  void ShowLine1(const char* text) override { ShowLCDLine1("%s", text); }
  void ShowLine2(const char* text) override { ShowLCDLine2("%s", text); }
  void WriteLine2(const char* text) override { WriteLCDLine2(text); }
  void WriteText(const char* text) override { WriteLCDText(text); }
  void SetEditCursor(int column) override { SetLCDEditCursor(column); }
  int ReadKey() override { return ReadLCDKey(); }
  // The leading :: picks the driver's free function; without it the method would call itself
  // without end.
  void LoadBarGlyphs() override { ::LoadBarGlyphs(); }
  void LoadEditorGlyphs() override { ::LoadEditorGlyphs(); }
  bool PortOpen() override { return IsLCDPortOpen(); }
  uint32_t Now() override { return platform::TimeGetTime(); }
  void Sleep(uint32_t ms) override { platform::SleepMs(ms); }
};

std::atomic<PanelIo*> panelIo{nullptr};

// Copies the callback's text into a string of its own; a missing callback and a null result both
// become an empty text.
std::string ValueText(int id) {
  const char* text = Panel.MenuCallbacksInUse.valueText ? Panel.MenuCallbacksInUse.valueText(id) : "";
  return text ? text : "";
}

MenuItem& CurrentEntry() { return Panel.MenuStack.menu[Panel.MenuStack.level][Panel.MenuStack.index[Panel.MenuStack.level]]; }

// Markers are recognised by address alone, so an entry's submenu must point to the very marker
// object.
bool IsValueMarker(const MenuItem* menu) { return menu == Panel.ValueMarkerNumbered || menu == Panel.ValueMarkerPlain; }

// The editors act on every poll that reports a key, without comparing it with the previous one as
// KeypadLoop does, so this pause sets how fast a held key can repeat.
constexpr uint32_t kEditorPollMs = 130;

}  // namespace

PanelIo& DriverPanelIo() {
  static DriverIo io;
  return io;
}
// Stores the pointer without taking ownership, so the object must outlive its use. KeypadLoop and
// the editors fetch the reference once at their start and keep it for their whole run.
void SetPanelIo(PanelIo* io) { panelIo.store(io); }
PanelIo& PanelIoInUse() {
  PanelIo* io = panelIo.load();
  return io ? *io : DriverPanelIo();
}

void ResetMenuPosition(MenuItem* root) {
  Panel.MenuStack = MenuStackState();
  Panel.MenuStack.menu[0] = root;
  Panel.MenuStack.menu[1] = root ? root[0].submenu : nullptr;
  Panel.MenuStack.level = 1;
}

void ShowMenuItem() {
  PanelIo& io = PanelIoInUse();
  const int level = Panel.MenuStack.level;
  MenuItem* menu = Panel.MenuStack.menu[level];
  if (!menu) return;
  const int index = Panel.MenuStack.index[level];
  const MenuItem& entry = menu[index];
  // An entered value marker: the saved title stays and the value is fetched anew on each call, so
  // KeypadLoop's periodic refresh keeps it current.
  if (IsValueMarker(menu)) {
    io.ShowLine1(savedTitle);
    std::snprintf(Panel.liveValue, sizeof Panel.liveValue, "%s", ValueText(savedId).c_str());
    io.ShowLine2(Panel.liveValue);
    return;
  }
  const std::string value = ValueText(entry.id);
  const char* text = entry.text ? entry.text : "";
  // A plain marker shows title and value over both lines already in the list, without number or
  // parent.
  if (entry.submenu == Panel.ValueMarkerPlain) {
    savedId = entry.id;
    std::snprintf(savedTitle, sizeof savedTitle, "%s", text);
    io.ShowLine1(text);
    io.ShowLine2(value.c_str());
    return;
  }
  // A numbered marker only saves its title here, such as "3.Volume" for index 2, and then goes on
  // to the ordinary list display below.
  if (entry.submenu == Panel.ValueMarkerNumbered) {
    savedId = entry.id;
    std::snprintf(savedTitle, sizeof savedTitle, "%d.%s", index + 1, text);
  }
  char line[1024];
  std::snprintf(line, sizeof line, "%d.%s %s", index + 1, text, value.c_str());
  io.ShowLine2(line);
  // The level never falls below 1, so level - 1 is a valid index.
  const MenuItem& parent = Panel.MenuStack.menu[level - 1][Panel.MenuStack.index[level - 1]];
  // A parent with id 0 has no value of its own; its line repeats the value of the current entry.
  const std::string parentValue = parent.id == 0 ? value : ValueText(parent.id);
  std::snprintf(line, sizeof line, "%s %s", parent.text ? parent.text : "", parentValue.c_str());
  io.ShowLine1(line);
}

void MenuKey(int key) {
  PanelIo& io = PanelIoInUse();
  // In status mode the first key only brings the menu back, at the position where it was left; it
  // has no further effect.
  if (Panel.PanelStatusMode.load() == 1) {
    Panel.PanelStatusMode = 0;
    io.Sleep(5);
    ShowMenuItem();
    return;
  }
  int& level = Panel.MenuStack.level;
  switch (key) {
    case kKeyBack:
      // Back on the top menu leaves the level unchanged and switches to status mode, with both
      // lines blanked.
      if (level <= 1) {
        Panel.PanelStatusMode = 1;
        io.ShowLine1("");
        io.ShowLine2("");
        io.Sleep(5);
        return;
      }
      --level;
      break;
    case kKeyEnter: {
      const MenuItem& entry = CurrentEntry();
      if (entry.submenu) {
        if (level + 1 >= kMenuLevels) return;  // the levels end here
        // The callback runs while the level is still the old one. The submenu is read from the
        // entry after it returns, so a submenu pointer it changes in that entry takes effect at
        // once.
        if (Panel.MenuCallbacksInUse.enterSubmenu) Panel.MenuCallbacksInUse.enterSubmenu(entry.id);
        ++level;
        Panel.MenuStack.menu[level] = entry.submenu;
        Panel.MenuStack.index[level] = 0;
      } else {
        io.ShowLine1("PLEASE WAIT");
        if (Panel.MenuCallbacksInUse.action) Panel.MenuCallbacksInUse.action(entry.id);
      }
      break;
    }
    case kKeyPrevious:
      if (Panel.MenuStack.index[level] > 0) --Panel.MenuStack.index[level];
      break;
    case kKeyNext: {
      const MenuItem& next = Panel.MenuStack.menu[level][Panel.MenuStack.index[level] + 1];
      // The current text is tested first, so in an empty menu the entry behind the end entry is
      // not read. There is no wrap-around: the index stays on the last entry with a text.
      if (CurrentEntry().text && next.text && next.text[0]) ++Panel.MenuStack.index[level];
      break;
    }
    default:
      return;
  }
  ShowMenuItem();
}

int KeypadLoop(void*) {
  PanelIo& io = PanelIoInUse();
  ResetMenuPosition(Panel.MenuRoot.load());
  int previous = kKeyNone;
  uint32_t reference = io.Now();
  while (Panel.KeypadLoopRun.load() && io.PortOpen() && Panel.MenuStack.menu[1]) {
    const int key = io.ReadKey();
    io.Sleep(5);
    // Only a change of key counts, so a held key acts once; the reading of no key after its
    // release lets the same key act again.
    if (key != previous) {
      previous = key;
      if (key != kKeyNone) {
        MenuKey(key);
        reference = io.Now();
      }
    }
    // Each pass moves the reference on by 1 ms, which stretches the refresh interval beyond 700
    // ms. With passes of exactly 5 ms the difference grows by 4 per pass and exceeds 700 after 176
    // passes, or 880 ms.
    reference += 1;
    // The signed difference stays right when the 32-bit millisecond clock wraps to zero.
    if (int32_t(io.Now() - reference) > 700 && Panel.PanelStatusMode.load() == 0) {
      reference = io.Now();
      ShowMenuItem();
    }
  }
  Panel.KeypadLoopRunning = 0;
  return 0;
}

int RemoveMenuItem(MenuItem* menu, int id) {
  for (int k = 0; menu[k].text; ++k) {
    if (menu[k].id != id) continue;
    int j = k;
    // Moves entries up until the end entry has been copied as well: A, B, C, end without B becomes
    // A, C, end, end. The array must therefore end with a null text; an empty text does not stop
    // the search or the move.
    do {
      menu[j] = menu[j + 1];
    } while (menu[j++].text);
    return 1;
  }
  return 0;
}

// ---- digits

namespace {
int PowerOfTen(int n) {
  int p = 1;
  while (n-- > 0) p *= 10;
  return p;
}
// Zero counts as one digit and a sign is not counted: 0 gives 1, 255 gives 3.
int DecimalDigits(int value) {
  int n = 1;
  for (value = std::abs(value); value >= 10; value /= 10) ++n;
  return n;
}
}  // namespace

// Position 0 is the leftmost digit of a field padded to width: DigitAt(192, 1, 3) is 192 / 10 % 10
// = 9.
int DigitAt(int value, int position, int width) { return value / PowerOfTen(width - 1 - position) % 10; }

// Swaps one digit and leaves the others: position 1 of 192 at width 3 with digit 5 gives 192 - 90
// + 50 = 152.
int ReplaceDigit(int value, int position, int width, int digit) {
  const int p = PowerOfTen(width - 1 - position);
  return value - DigitAt(value, position, width) * p + digit * p;
}

void CutAtEditorCode(char* text) {
  for (char* c = text; *c; ++c)
    if (*c >= 1 && *c <= 4) {
      *c = '\0';
      return;
    }
}

// ---- IP address and number editors

namespace {

// An editor whose panel went away (released, port closed) cancels.
constexpr int kPanelGone = -2;

// Edits the three digits of one octet; -1 when the cursor left it to the
// left, 1 when it left it to the right, kPanelGone.
int EditOctetDigits(int octets[4], int octet, int digit) {
  PanelIo& io = PanelIoInUse();
  // The digits are edited apart from the octet and written back only when the cursor leaves it, so
  // a lost panel leaves the octet as it was.
  int d[3] = {octets[octet] / 100, octets[octet] / 10 % 10, octets[octet] % 10};
  // Each octet takes three digits and a dot, so digit 1 of octet 2 is in column 9. This relies on
  // the zero-padded line EditIpAddress draws.
  auto column = [&] { return 4 * octet + digit; };
  io.SetEditCursor(column());
  for (;;) {
    if (!io.PortOpen()) return kPanelGone;
    const int key = io.ReadKey();
    if (key == kKeyBack) {
      if (digit == 0) {
        octets[octet] = d[0] * 100 + d[1] * 10 + d[2];
        return -1;
      }
      --digit;
      io.SetEditCursor(column());
    } else if (key == kKeyEnter) {
      if (++digit > 2) {
        octets[octet] = d[0] * 100 + d[1] * 10 + d[2];
        return 1;
      }
      io.SetEditCursor(column());
    } else if (key == kKeyPrevious || key == kKeyNext) {
      // Skips digits that would take the octet above 255. For 192 with the cursor on the 1, the
      // previous key passes 2 to 9 and stops at 0, giving 092. Adding 9 modulo 10 counts down. Ten
      // steps lead back to the starting digit, so the loop always ends on a valid octet.
      for (int k = 0; k < 10; ++k) {
        d[digit] = (d[digit] + (key == kKeyPrevious ? 1 : 9)) % 10;
        if (d[0] * 100 + d[1] * 10 + d[2] <= 255) break;
      }
      const char c[2] = {char('0' + d[digit]), '\0'};
      io.SetEditCursor(column());
      io.WriteText(c);
      io.SetEditCursor(column());
    }
    io.Sleep(kEditorPollMs);
  }
}

}  // namespace

int EditIpAddress(uint32_t* value, const char* title) {
  PanelIo& io = PanelIoInUse();
  // The most significant byte is the first octet: 0xC0A8010A shows as 192.168.001.010.
  int octets[4] = {int(*value >> 24 & 0xFF), int(*value >> 16 & 0xFF), int(*value >> 8 & 0xFF), int(*value & 0xFF)};
  io.ShowLine1(title ? title : "ENTER IP ADDR:");
  char line[32];
  std::snprintf(line, sizeof line, "%03d.%03d.%03d.%03d", octets[0], octets[1], octets[2], octets[3]);
  io.ShowLine2(line);
  int octet = 0, digit = 0;
  while (octet < 4) {
    const int result = EditOctetDigits(octets, octet, digit);
    if (result == kPanelGone) return 0;
    if (result < 0) {
      // Back from the first digit of the first octet cancels; from a later octet it goes to the
      // last digit of the one before. The caller's value is written only after the fourth octet.
      if (octet == 0) return 0;
      --octet;
      digit = 2;
    } else {
      ++octet;
      digit = 0;
    }
  }
  *value = uint32_t(octets[0]) << 24 | uint32_t(octets[1]) << 16 | uint32_t(octets[2]) << 8 | uint32_t(octets[3]);
  return 1;
}

int EditNumber(int* value, const char* title, int minimum, int maximum, int startAtLastDigit) {
  PanelIo& io = PanelIoInUse();
  // The field is as wide as the maximum, and this width gives every digit position its place
  // value.
  const int width = DecimalDigits(maximum);
  io.ShowLine1(title ? title : "ENTER NUMBER:");
  int v = *value;
  if (v < 0 || v >= PowerOfTen(width)) v = minimum;  // a value the field cannot show starts at the minimum
  char line[32];
  std::snprintf(line, sizeof line, "%0*d", width, v);
  io.ShowLine2(line);
  int position = startAtLastDigit ? width - 1 : 0;
  io.SetEditCursor(position);
  for (;;) {
    if (!io.PortOpen()) return 0;
    const int key = io.ReadKey();
    if (key == kKeyBack) {
      if (position == 0) return 0;
      --position;
    } else if (key == kKeyEnter) {
      if (++position >= width) {
        *value = v;
        return 1;
      }
    } else if (key == kKeyPrevious || key == kKeyNext) {
      // Turns the digit until the number is within the limits. With limits 0 and 150, the previous
      // key on the 1 of 120 tries 220 to 920 and settles on 020. If no digit fits, the tenth step
      // restores the old number.
      for (int k = 0; k < 10; ++k) {
        const int d = (DigitAt(v, position, width) + (key == kKeyPrevious ? 1 : 9)) % 10;
        v = ReplaceDigit(v, position, width, d);
        if (v >= minimum && v <= maximum) break;
      }
      const char c[2] = {char('0' + DigitAt(v, position, width)), '\0'};
      io.SetEditCursor(position);
      io.WriteText(c);
    }
    if (key != kKeyNone) io.SetEditCursor(position);
    io.Sleep(kEditorPollMs);
  }
}

// ---- text editors

namespace {

// The editor codes at the end of each character set: 4 delete here,
// 3 erase back, 2 cancel (up arrow), 1 accept (enter arrow).
const char kNumericSet[] = "0123456789-\4\3\2\1";
// Lower case runs backwards, so stepping down from the accept code passes the other codes and then
// a, b, c, while stepping up wraps to A, B, C.
const char kTextSet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "`~!@#$%^&*()[]{}_+-=:;\"',.<>?/\\|"
    "0123456789+-"
    "zyxwvutsrqponmlkjihgfedcba"
    "\4\3\2\1";
constexpr int kNumericSetLength = sizeof kNumericSet - 1;
constexpr int kTextSetLength = sizeof kTextSet - 1;
static_assert(kNumericSetLength == 15 && kTextSetLength == 100, "the editors' character sets");

// Edits a line as cells, each an index into the character set; "12" with its accept code is 1, 2,
// 14 in the numeric set. There is always at least one cell and at most limit + 1, the extra one
// being for the closing code.
class TextLineEditor {
 public:
  TextLineEditor(char* text, int limit, const char* set, int setLength)
      : text_(text), limit_(limit), set_(set), setLength_(setLength) {
    // Reads one cell beyond the limit so that a full line keeps its code: with limit 5, "12345"
    // plus code fits as it is, while "-12345" is cut to "-1234" and given an accept code.
    for (const char* c = text; *c && int(cells_.size()) <= limit; ++c) {
      cells_.push_back(IndexOf(*c));
      if (IsCode(cells_.back())) break;
    }
    if (cells_.empty() || !IsCode(cells_.back())) {
      if (int(cells_.size()) > limit) cells_.resize(size_t(limit));
      cells_.push_back(setLength - 1);  // accept
    }
  }

  // 1 accepted, 0 cancelled; the text holds the edited line (with its code).
  int Run(bool startAtEnd) {
    PanelIo& io = PanelIoInUse();
    // Starting at the end puts the cursor on the closing code, so an immediate enter accepts the
    // text unchanged.
    position_ = startAtEnd ? Last() : 0;
    Redraw();
    for (;;) {
      if (!io.PortOpen()) {
        Store();
        return 0;
      }
      const int key = io.ReadKey();
      int outcome = -1;
      if (key == kKeyPrevious || key == kKeyNext) {
        Step(key == kKeyPrevious ? 1 : -1);
        Redraw();
      } else if (key == kKeyEnter) {
        outcome = Right();
        Redraw();
      } else if (key == kKeyBack) {
        outcome = Left();
        Redraw();
      }
      if (outcome >= 0) {
        Store();
        return outcome;
      }
      io.Sleep(kEditorPollMs);
    }
  }

 private:
  // A character missing from the set becomes index 0, the first of the set; of characters listed
  // twice, the first place is taken.
  int IndexOf(char c) const {
    for (int k = 0; k < setLength_; ++k)
      if (set_[k] == c) return k;
    return 0;
  }
  bool IsCode(int index) const { return index >= setLength_ - 4; }
  // The codes stand in falling order at the end of the set, so the distance from the end is the
  // code: in the numeric set, index 14 gives 1 and index 11 gives 4.
  int Code(int index) const { return IsCode(index) ? setLength_ - index : 0; }
  int Last() const { return int(cells_.size()) - 1; }

  bool Allowed(int index) const {
    const int code = Code(index);
    // The cell behind a full line can only close it: accept, cancel or erase.
    if (position_ >= limit_) return code >= 1 && code <= 3;
    if (code == 4) return Last() - position_ > 1;  // characters follow the cursor
    if (code == 3) return position_ == Last();     // the end of the text
    if (code) return true;
    // In both sets a minus can be chosen only in the first position.
    return set_[index] != '-' || position_ == 0;
  }

  void Step(int direction) {
    int& cell = cells_[size_t(position_)];
    for (int k = 0; k < setLength_; ++k) {
      // Adding the set length keeps the index from going negative: from 0 down in the numeric set,
      // (0 - 1 + 15) % 15 = 14.
      cell = (cell + direction + setLength_) % setLength_;
      if (Allowed(cell)) return;
    }
  }

  // The text ends at the cursor, which moves one back onto an accept code.
  void Erase() {
    // Drops the erase code and turns the character before it into the accept code: 1, 2, 3, erase
    // becomes 1, 2, accept. At position 0 a lone accept code remains.
    cells_.resize(size_t(position_));
    if (position_ > 0) --position_;
    if (cells_.empty())
      cells_.push_back(setLength_ - 1);
    else
      cells_.back() = setLength_ - 1;
  }
  // The delete code has already replaced the character under the cursor, so removing its cell
  // closes the gap: "123" with the 2 turned into delete becomes "13".
  void Delete() { cells_.erase(cells_.begin() + position_); }

  // Returns 1 for accept, 0 for cancel and -1 to go on editing, as Left does.
  int Right() {
    switch (Code(cells_[size_t(position_)])) {
      case 1: return 1;
      case 2: return 0;
      case 3: Erase(); return -1;
      case 4: Delete(); return -1;
      default: break;
    }
    if (position_ == Last()) cells_.push_back(setLength_ - 1);  // the text ended here
    if (++position_ > limit_) return 1;
    return -1;
  }

  int Left() {
    if (position_ == 0) return 0;
    switch (Code(cells_[size_t(position_)])) {
      case 1:
        // The accept code itself is kept as the new end of the line.
        cells_.resize(size_t(position_) + 1);  // the text behind the cursor goes
        --position_;
        return -1;
      case 2: return 0;
      case 3: Erase(); return -1;
      case 4: Delete(); return -1;
      default: break;
    }
    if (position_ == Last()) cells_.push_back(setLength_ - 1);
    --position_;
    return -1;
  }

  // Writes the codes too, which the callers cut off afterwards. The buffer needs limit + 2 bytes,
  // counting the closing code and the terminator.
  void Store() {
    size_t k = 0;
    for (int cell : cells_) text_[k++] = set_[cell];
    text_[k] = '\0';
  }

  void Redraw() {
    PanelIo& io = PanelIoInUse();
    char line[64];
    size_t k = 0;
    for (int cell : cells_) line[k++] = set_[cell];
    line[k] = '\0';
    io.ShowLine2(line);
    io.SetEditCursor(position_);
  }

  char* text_;
  int limit_;
  const char* set_;
  int setLength_;
  std::vector<int> cells_;
  int position_ = 0;
};

// Holds for both text editors and excludes the closing code; a longer text is cut to five
// characters on entry.
constexpr int kEditorLimit = 5;

}  // namespace

int EditNumberText(int* value, const char* title, int startAtEnd) {
  PanelIo& io = PanelIoInUse();
  char text[100];
  std::snprintf(text, sizeof text, "%d\1", *value);
  // The editor codes 1 to 4 are also cell codes of the level bar, so the bar glyphs must be loaded
  // again before returning, accepted or not.
  io.LoadEditorGlyphs();
  io.ShowLine1(title ? title : "ENTER NUMBER:");
  io.ShowLine2(text);
  TextLineEditor editor(text, kEditorLimit, kNumericSet, kNumericSetLength);
  const int accepted = editor.Run(startAtEnd != 0);
  CutAtEditorCode(text);
  io.ShowLine2(text);
  // An empty text or a lone minus gives 0.
  if (accepted) *value = std::atoi(text);
  io.LoadBarGlyphs();
  return accepted;
}

int EditText(char* text, const char* title, int startAtEnd) {
  PanelIo& io = PanelIoInUse();
  // The editing happens in a copy, so a cancel leaves the caller's text untouched.
  char work[256];
  std::snprintf(work, sizeof work, "%s\1", text);
  io.LoadEditorGlyphs();
  io.ShowLine1(title ? title : "ENTER TEXT:");
  io.ShowLine2(work);
  TextLineEditor editor(work, kEditorLimit, kTextSet, kTextSetLength);
  const int accepted = editor.Run(startAtEnd != 0);
  CutAtEditorCode(work);
  io.ShowLine2(work);
  if (accepted) std::snprintf(text, 256, "%s", work);
  io.LoadBarGlyphs();
  return accepted;
}

// ---- level editor

void LevelBarCells(int value, int range, char cells[17]) {
  long long columns = 1;
  // Rounds up over 75 columns (15 cells of 5) and adds one, so the bar is never empty. Value 50 of
  // 100 gives 38 + 1 = 39: seven full cells and one with 4 columns. The 64-bit product cannot
  // overflow; a range or value of zero or less gives one column.
  if (range > 0 && value > 0) columns = (int64_t(value) * 75 + range - 1) / range + 1;
  if (columns > 75) columns = 75;
  const int n = int(columns);
  cells[0] = 1;
  for (int k = 1; k < 15; ++k) cells[k] = 6;
  cells[15] = 7;
  cells[16] = '\0';
  for (int k = 0; k < n / 5; ++k) cells[k] = 5;
  // Code 6 stands in for a remainder of 0, since a zero byte would end the text. The last cell,
  // code 7, is never overwritten.
  if (n / 5 < 15) cells[n / 5] = char(n % 5 ? n % 5 : 6);
}

void DrawLevelBar(int value, int range) {
  char cells[17];
  LevelBarCells(value, range, cells);
  PanelIoInUse().WriteLine2(cells);
}

int EditVolume(int* value, const char* title, int minimum, int maximum) {
  PanelIo& io = PanelIoInUse();
  io.ShowLine1(title ? title : "ADJUST VOLUME:");
  int v = *value;
  for (;;) {
    // The bar shows the distance from the minimum, so the lowest level draws a single column.
    DrawLevelBar(v - minimum, maximum - minimum);
    int key;
    // A closed port is noticed only while no key is read. The caller's value changes only on
    // enter.
    while ((key = io.ReadKey()) == kKeyNone) {
      if (!io.PortOpen()) return 0;
      io.Sleep(10);
    }
    if (key == kKeyBack) return 0;
    if (key == kKeyEnter) {
      *value = v;
      return 1;
    }
    if (key == kKeyPrevious && v < maximum) ++v;
    if (key == kKeyNext && v > minimum) --v;
    io.Sleep(10);
  }
}
