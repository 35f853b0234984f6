/*
 * Checks small decoder helpers through their visible effects: the instance prefix text and number,
 * the clock thread with its run flag, and the menu and dialog helpers, which are driven through
 * recording implementations of their interfaces. The clock test shares the flag with a live
 * thread, so it has to clear the flag before joining, or the join would wait on a thread that is
 * still running.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "decoder/utility_routines.h"

TEST(UtilityRoutines, InstancePrefixAndTheEmptyRoutines) {
  SetInstancePrefix(0x2a);
  EXPECT_STREQ(InstancePrefix(), "0000002a_");
  EXPECT_EQ(InstanceNumber(), 0x2a);
  EmptyRoutine();  // does nothing
  EXPECT_STREQ(InstancePrefix(), "0000002a_");
  SetInstancePrefix(0);
  EXPECT_STREQ(InstancePrefix(), "");
  EXPECT_EQ(ReturnZero(), 0);
}

TEST(UtilityRoutines, PerfClockRunsUntilItsFlagClears) {
  PerfClockRun = 1;
  std::thread t(PerfClockThread);
  while (GetPerfClockSeconds() == 0) std::this_thread::yield();
  const double first = GetPerfClockSeconds();
  while (GetPerfClockSeconds() == first) std::this_thread::yield();
  EXPECT_GT(GetPerfClockSeconds(), first);
  PerfClockRun = 0;
  t.join();
  EXPECT_EQ(PerfClockRunning.load(), 0);
}

namespace {
struct RecordingMenu : WindowMenuItems {
  std::vector<std::string> items{"a", "b", "c"};
  std::vector<int> removedAt;
  int ItemCount() override { return int(items.size()); }
  bool RemoveItemAt(int position) override {
    removedAt.push_back(position);
    if (position >= int(items.size())) return false;
    items.erase(items.begin() + position);
    return true;
  }
};
struct RecordingDialog : DialogItemTexts {
  std::map<int, std::string> texts;
  void SetItemText(int id, const char* text) override { texts[id] = text; }
};
}  // namespace

TEST(UtilityRoutines, MenuAndDialogItems) {
  RecordingMenu menu;
  RemoveAllMenuItems(menu);
  EXPECT_TRUE(menu.items.empty());
  // Removing position 0 moves the rest down, so three items take three calls at 0, with no extra
  // call that would return false.
  EXPECT_EQ(menu.removedAt, (std::vector<int>{0, 0, 0}));
  RecordingDialog dialog;
  SetDialogItemNumber(dialog, 1, -42);
  // 7.25 is exact in binary and so a tie at one decimal; the expected text is the even 7.2, not
  // 7.3.
  SetDialogItemPercent(dialog, 2, 7.25);
  SetDialogItemPercent(dialog, 3, 100);
  SetDialogItemText(dialog, 4, "text");
  EXPECT_EQ(dialog.texts[1], "-42");
  EXPECT_EQ(dialog.texts[2], "7.2%");
  EXPECT_EQ(dialog.texts[3], "100.0%");
  EXPECT_EQ(dialog.texts[4], "text");
}
