// The menu engine with fake panel I/O: navigation and the two lines of each
// position, value entries and their refresh, removal of entries, and the
// editors' known answers.
#include <map>
#include <string>
#include <vector>

#include "panel/front_panel.h"
#include "panel/menu_engine.h"
#include "panel/test_hooks.h"
#include "tests/front_panel/fake_panel_io.h"
#include "tests/front_panel/panel_fixture.h"

using panel_test::FakePanelIo;
using panel_test::PanelTest;

namespace {

std::map<int, std::string> values;
std::vector<int> actions, entered;
const char* Value(int id) {
  static std::string text;
  text = values.count(id) ? values[id] : "v" + std::to_string(id);
  return text.c_str();
}
int Action(int id) {
  actions.push_back(id);
  return 0;
}
void Enter(int id) { entered.push_back(id); }

MenuItem sub[] = {{"X", nullptr, 21}, {"Y", Panel.ValueMarkerPlain, 22}, {nullptr, nullptr, 0}};
MenuItem mainMenu[] = {
    {"A", nullptr, 11}, {"B", sub, 12}, {"C", Panel.ValueMarkerNumbered, 13}, {"", nullptr, 14}, {nullptr, nullptr, 0}};
MenuItem root[] = {{"ROOT", mainMenu, 0}, {nullptr, nullptr, 0}};

class MenuEngine : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    SetPanelIo(&io_);
    Panel.MenuCallbacksInUse = MenuCallbacks{&Value, &Action, &Enter};
    values.clear();
    actions.clear();
    entered.clear();
    ResetMenuPosition(root);
  }
  void TearDown() override {
    Panel.MenuCallbacksInUse = MenuCallbacks();
    PanelTest::TearDown();
  }
  std::string Lines() { return io_.Line(0) + "|" + io_.Line(1); }
  FakePanelIo io_;
};

std::string Pad(const std::string& a, const std::string& b) {
  std::string x = a, y = b;
  x.resize(16, ' ');
  y.resize(16, ' ');
  return x + "|" + y;
}

TEST_F(MenuEngine, NavigationShowsEachPosition) {
  Panel.PanelStatusMode = 1;
  // The first key only takes the panel from the status lines.
  MenuKey(kKeyNext);
  EXPECT_EQ(Panel.PanelStatusMode.load(), 0);
  // The root entry's id is 0: the current entry's value stands in for its own.
  EXPECT_EQ(Lines(), Pad("ROOT v11", "1.A v11"));
  MenuKey(kKeyPrevious);  // at the first entry: stays
  EXPECT_EQ(Lines(), Pad("ROOT v11", "1.A v11"));
  MenuKey(kKeyNext);
  MenuKey(kKeyNext);
  EXPECT_EQ(Lines(), Pad("ROOT v13", "3.C v13"));
  MenuKey(kKeyNext);  // an empty text ends the menu for the next key
  EXPECT_EQ(Panel.MenuStack.index[1], 2);
  // A value entry: its title and its value, redrawn with the value of the moment.
  MenuKey(kKeyEnter);
  EXPECT_EQ(entered, std::vector<int>{13});
  EXPECT_EQ(Lines(), Pad("3.C", "v13"));
  values[13] = "42";
  ShowMenuItem();
  EXPECT_EQ(Lines(), Pad("3.C", "42"));
  MenuKey(kKeyBack);
  MenuKey(kKeyPrevious);
  EXPECT_EQ(Lines(), Pad("ROOT v12", "2.B v12"));
  // A submenu: its first entry under the parent's text and value.
  MenuKey(kKeyEnter);
  EXPECT_EQ(Panel.MenuStack.level, 2);
  EXPECT_EQ(Lines(), Pad("B v12", "1.X v21"));
  // A plain value entry shows its text and value.
  MenuKey(kKeyNext);
  EXPECT_EQ(Lines(), Pad("Y", "v22"));
  MenuKey(kKeyPrevious);
  io_.ClearWrites();
  MenuKey(kKeyEnter);  // an action
  EXPECT_EQ(actions, std::vector<int>{21});
  ASSERT_FALSE(io_.Writes().empty());
  EXPECT_EQ(io_.Writes()[0], "1:PLEASE WAIT");
  EXPECT_EQ(Lines(), Pad("B v12", "1.X v21"));
  MenuKey(kKeyBack);
  MenuKey(kKeyBack);  // at level 1: the status lines take the panel back
  EXPECT_EQ(Panel.PanelStatusMode.load(), 1);
  EXPECT_EQ(Lines(), Pad("", ""));
  // The next key, of any kind, re-enters at the same entry.
  MenuKey(kKeyEnter);
  EXPECT_EQ(Lines(), Pad("ROOT v12", "2.B v12"));
  EXPECT_EQ(actions.size(), 1u);
  MenuKey(7);  // no such key: nothing
  EXPECT_EQ(Lines(), Pad("ROOT v12", "2.B v12"));
}

TEST_F(MenuEngine, KeypadLoopTakesKeyChangesAndRefreshesValues) {
  Panel.PanelStatusMode = 1;
  Panel.MenuRoot = root;
  Panel.KeypadLoopRun = 1;
  // A held key counts once; the release and the next press count again.
  io_.Press({kKeyNext, kKeyNext});
  io_.Idle(400);
  int redraws = 0;
  values[12] = "";
  // Count the refreshes of the entry B as its value changes.
  KeypadLoop(nullptr);
  for (const std::string& w : io_.Writes())
    if (w.rfind("2:2.B", 0) == 0) ++redraws;
  EXPECT_EQ(Panel.MenuStack.index[1], 1);
  // About every 0.7 s (each poll here takes 5 ms of the clock).
  EXPECT_GE(redraws, 3);
  EXPECT_LE(redraws, 4);
  EXPECT_EQ(Panel.KeypadLoopRunning.load(), 0);
  Panel.KeypadLoopRun = 0;
  Panel.MenuRoot = nullptr;
}

TEST(MenuRemoval, RemovesTheFirstEntryWithTheIdAndMovesTheRestUp) {
  MenuItem menu[] = {{"A", nullptr, 1}, {"B", nullptr, 2}, {"B2", nullptr, 2}, {"C", nullptr, 3}, {nullptr, nullptr, 0}};
  EXPECT_EQ(RemoveMenuItem(menu, 9), 0);
  EXPECT_STREQ(menu[3].text, "C");
  EXPECT_EQ(RemoveMenuItem(menu, 2), 1);
  EXPECT_STREQ(menu[1].text, "B2");
  EXPECT_STREQ(menu[2].text, "C");
  EXPECT_EQ(menu[3].text, nullptr);
  EXPECT_EQ(RemoveMenuItem(menu, 3), 1);
  EXPECT_EQ(menu[2].text, nullptr);
  EXPECT_EQ(RemoveMenuItem(menu, 3), 0);
  EXPECT_EQ(RemoveMenuItem(menu, 1), 1);
  EXPECT_EQ(RemoveMenuItem(menu, 2), 1);
  EXPECT_EQ(menu[0].text, nullptr);
}

class Editors : public MenuEngine {};

uint32_t Ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

TEST_F(Editors, IpAddressDigitsStayWithinAnOctet) {
  uint32_t value = Ip(10, 0, 0, 1);
  // 010 -> 110 -> 210 -> (310..910 skipped) 010, then 110 again.
  io_.Press({kKeyPrevious});
  io_.Press({kKeyPrevious});
  io_.Press({kKeyPrevious});
  io_.Press({kKeyPrevious});
  // Lowering the last digit of the second octet wraps 0 to 9; going back
  // from the second octet's first digit lands on the first octet's last.
  io_.Press({kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyNext});
  io_.Press({kKeyBack, kKeyBack, kKeyBack, kKeyNext});
  for (int k = 0; k < 10; ++k) io_.Press({kKeyEnter});
  EXPECT_EQ(EditIpAddress(&value, nullptr), 1);
  EXPECT_EQ(value, Ip(119, 9, 0, 1));
  EXPECT_EQ(io_.Line(0), "ENTER IP ADDR:  ");
  EXPECT_EQ(io_.Writes()[1], "2:010.000.000.001");
  EXPECT_EQ(io_.Line(1), "119.009.000.001 ");
  // Back from the first digit of the first octet cancels; the value stays.
  io_.Press({kKeyPrevious, kKeyBack});
  EXPECT_EQ(EditIpAddress(&value, "GATEWAY"), 0);
  EXPECT_EQ(value, Ip(119, 9, 0, 1));
  EXPECT_EQ(io_.Line(0), "GATEWAY         ");
}

TEST_F(Editors, IpAddressSkipsValuesAbove255) {
  uint32_t value = Ip(250, 0, 0, 0);
  // The tens digit of 250 steps up: 260 and above are skipped to 200.
  io_.Press({kKeyEnter, kKeyPrevious});
  for (int k = 0; k < 11; ++k) io_.Press({kKeyEnter});
  EXPECT_EQ(EditIpAddress(&value, nullptr), 1);
  EXPECT_EQ(value, Ip(200, 0, 0, 0));
}

TEST_F(Editors, NumberStepsDigitsWithinTheRange) {
  int port = 1770;
  // Thousands up: 2770, 3770, 4770, then 1770 (5770 is above 5000).
  for (int k = 0; k < 4; ++k) io_.Press({kKeyPrevious});
  io_.Press({kKeyEnter, kKeyNext});  // hundreds down: 1670 is below 1700, so 1970
  io_.Press({kKeyEnter, kKeyEnter, kKeyEnter});
  EXPECT_EQ(EditNumber(&port, "ENTER PORT:", 1700, 5000, 0), 1);
  EXPECT_EQ(port, 1970);
  EXPECT_EQ(io_.Line(0), "ENTER PORT:     ");
  EXPECT_EQ(io_.Line(1), "1970            ");
  // Starting at the last digit; back past the first digit cancels.
  io_.Press({kKeyPrevious, kKeyBack, kKeyBack, kKeyBack, kKeyBack});
  EXPECT_EQ(EditNumber(&port, nullptr, 1700, 5000, 1), 0);
  EXPECT_EQ(port, 1970);
  EXPECT_EQ(io_.Line(0), "ENTER NUMBER:   ");
  EXPECT_EQ(io_.Line(1), "1971            ");
}

TEST_F(Editors, NumberTextEditsDigitsAndCodes) {
  struct Case {
    int start;
    bool atEnd;
    std::vector<int> keys;
    int accepted;
    int result;
  };
  const int U = kKeyPrevious, D = kKeyNext, R = kKeyEnter, L = kKeyBack;
  const Case cases[] = {
      // At the end: the enter code accepts at once.
      {12, true, {R}, 1, 12},
      // A digit in place of the enter code extends the text: "12" + "0".
      {12, true, {U, R, R}, 1, 120},
      // Down from the enter code: cancel code, then erase code.
      {12, true, {D, R}, 0, 12},
      {12, true, {D, D, R, R}, 1, 1},
      // From the start: "-" only at position 0 ("12" -> "-2").
      // (down from "1": "0", enter, cancel, delete (erase only at the end), "-")
      {12, false, {D, D, D, D, D, R, R, R}, 1, -2},
      // Delete the first digit with the delete code (only where digits follow).
      {123, false, {D, D, D, D, R, R, R, R}, 1, 23},
      // Back at position 0 cancels.
      {5, false, {L}, 0, 5},
  };
  for (const Case& c : cases) {
    int value = c.start;
    for (int k : c.keys) io_.Press({k});
    io_.Idle(1);
    EXPECT_EQ(EditNumberText(&value, nullptr, c.atEnd), c.accepted) << c.start << " keys " << c.keys.size();
    EXPECT_EQ(value, c.result) << c.start << " keys " << c.keys.size();
    EXPECT_EQ(io_.Glyphs(), "bar");
  }
}

TEST_F(Editors, TextStopsAtFiveCharacters) {
  char text[256] = "ABCD";
  // At the end: "E" then, at position 5 (the limit), only the codes.
  io_.Press({kKeyPrevious, kKeyEnter});
  io_.Press({kKeyPrevious});  // up from the enter code at the limit lands on erase
  EXPECT_EQ(EditText(text, nullptr, 1), 0);  // the script ran out: cancelled
  EXPECT_STREQ(text, "ABCD");
  EXPECT_EQ(io_.Line(0), "ENTER TEXT:     ");
  // The cancelled text is shown cut at its first code.
  EXPECT_EQ(io_.Line(1), "ABCDA           ");
  io_.Press({kKeyPrevious, kKeyEnter, kKeyEnter});
  EXPECT_EQ(EditText(text, "NAME", 1), 1);
  EXPECT_STREQ(text, "ABCDA");
}

TEST(LevelBar, CellsFromValueAndRange) {
  struct Case {
    int value, range;
    const char* cells;
  };
  const Case cases[] = {
      {0, 100, "\1\6\6\6\6\6\6\6\6\6\6\6\6\6\6\7"},
      {50, 100, "\5\5\5\5\5\5\5\4\6\6\6\6\6\6\6\7"},    // 39 columns
      {6, 100, "\5\1\6\6\6\6\6\6\6\6\6\6\6\6\6\7"},     // 6 columns
      {100, 100, "\5\5\5\5\5\5\5\5\5\5\5\5\5\5\5\7"},
      {500, 100, "\5\5\5\5\5\5\5\5\5\5\5\5\5\5\5\7"},
      {7, 0, "\1\6\6\6\6\6\6\6\6\6\6\6\6\6\6\7"},       // min = max
      {-3, 10, "\1\6\6\6\6\6\6\6\6\6\6\6\6\6\6\7"},
  };
  for (const Case& c : cases) {
    char cells[17];
    LevelBarCells(c.value, c.range, cells);
    EXPECT_EQ(std::string(cells), std::string(c.cells)) << c.value << "/" << c.range;
  }
}

TEST_F(Editors, VolumeMovesWithinItsRange) {
  int volume = 9;
  io_.Press({kKeyPrevious, kKeyPrevious, kKeyNext, kKeyEnter});
  EXPECT_EQ(EditVolume(&volume, nullptr, 5, 10), 1);
  EXPECT_EQ(volume, 9);  // 10, not above the maximum, then 9
  EXPECT_EQ(io_.Line(0), "ADJUST VOLUME:  ");
  EXPECT_EQ(io_.Line(1), "\5\5\5\5\5\5\5\5\5\5\5\5\1\6\6\7");  // 4 of 5: 61 columns
  io_.Press({kKeyNext, kKeyBack});
  EXPECT_EQ(EditVolume(&volume, "LEVEL", 9, 9), 0);
  EXPECT_EQ(volume, 9);
}

TEST(Digits, DigitAtAndReplace) {
  EXPECT_EQ(DigitAt(1770, 0, 4), 1);
  EXPECT_EQ(DigitAt(1770, 3, 4), 0);
  EXPECT_EQ(DigitAt(42, 0, 4), 0);
  EXPECT_EQ(ReplaceDigit(1770, 0, 4, 3), 3770);
  EXPECT_EQ(ReplaceDigit(1770, 2, 4, 0), 1700);
  char text[] = "AB\3CD";
  CutAtEditorCode(text);
  EXPECT_STREQ(text, "AB");
}

}  // namespace
