#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/status_lines.h"
#include "foundation/test_hooks.h"
#include "platform/test_hooks.h"
#include "platform/time.h"
#include "xml_test_util.h"

namespace {

std::string consoleText;
void CaptureConsole(const char* text) { consoleText += text; }

uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

platform::LocalTime FixedTime() { return platform::LocalTime{2016, 8, 19, 14, 3, 7, 45}; }

std::string ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs each test in a fresh temporary folder (removed afterwards) with the
// log at level 2.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousFolder_ = cwd;
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    SetSettingsFolderForTest(dir_.Path());
    initXML();
    SetIntSetting("LOG", 2);
    platform::SetLocalTimeSourceForTest(&FixedTime);
    SetConsoleSinkForTest(&CaptureConsole);
    consoleText.clear();
    PanelReady = 0;
    OpenLogFile(-1);
  }
  void TearDown() override {
    CloseLogFile();
    SetConsoleSinkForTest(nullptr);
    SetLogClockForTest(nullptr);
    platform::SetLocalTimeSourceForTest(nullptr);
    PanelReady = 0;
    SetIntSetting("LOG", 0);
    closeXML();
    // Leave the folder so that it can be removed.
    EXPECT_EQ(chdir(previousFolder_.c_str()), 0);
  }
  std::string Log() { return ReadFile("qvp_log.txt"); }
  xmltest::TempFolder dir_;
  std::string previousFolder_;
};

}  // namespace

TEST_F(LogTest, LineFormatStampAndTrailingLineEnds) {
  EXPECT_EQ(LogLevel.load(), 2);
  EXPECT_NE(consoleText.find("LOG file is ON:<qvp_log.txt>, Log level=2\n"), std::string::npos);
  LogLine("hello %d%%\r\n\n\r", 5);
  LogLine("[bracketed");
  LogLine("\n\r");
  WriteLogFile("as is\n");
  EXPECT_EQ(Log(),
            "[2016.08.19 14:03:07.045] hello 5%\n"
            " [bracketed\n"
            "[2016.08.19 14:03:07.045] \n"
            "[2016.08.19 14:03:07.045] as is\n\n");
}

TEST_F(LogTest, ConsoleReachesTheFileOnlyOncePanelIsReady) {
  LogConsole("before %s\n", "panel");
  EXPECT_EQ(consoleText.substr(consoleText.size() - 13), "before panel\n");
  EXPECT_EQ(Log(), "");
  PanelReady = 1;
  LogConsole("100%% %s\n", "%d");  // the text is never used as a format again
  EXPECT_EQ(Log(), "[2016.08.19 14:03:07.045] 100% %d\n\n");
}

TEST_F(LogTest, ThrottlePassesOneMessagePerSecond) {
  SetLogClockForTest(&FakeClock);
  consoleText.clear();
  fakeNow = 5000;
  LogConsoleThrottled("a");   // first ever message passes (stamp may be set by earlier tests)
  fakeNow = 6000;
  LogConsoleThrottled("b");   // 1,000 ms later: dropped
  fakeNow = 6001;
  LogConsoleThrottled("c");   // 1,001 ms: passes
  fakeNow = 6500;
  LogConsoleThrottled("d");   // dropped; does not move the stamp
  fakeNow = 7002;
  LogConsoleThrottled("e");
  EXPECT_EQ(consoleText, "ace");
}

// A block of lines that repeats at once (a flood of one event) is written
// twice, then counted; the count is written before the next other line or
// at the close. Something between, or a second's pause, starts it anew.
TEST_F(LogTest, ABlockRepeatedAtOnceIsWrittenTwiceThenCounted) {
  SetLogClockForTest(&FakeClock);
  fakeNow = 10000;
  auto block = [](int n) {
    if (LogBlockRepeats("the flood")) return;
    LogLine("event %d", n);
    LogLine("detail");
    EndLogBlock("the flood");
  };
  for (int n = 0; n < 100; ++n) {
    block(n);
    fakeNow += 5;
  }
  LogLine("other");
  block(100);
  block(101);
  fakeNow += 1001;
  block(102);  // more than a second after the one before
  block(103);
  block(104);
  CloseLogFile();
  const std::string s = "[2016.08.19 14:03:07.045] ";
  std::string want;
  for (int n : {0, 1}) want += s + "event " + std::to_string(n) + "\n" + s + "detail\n";
  want += s + "... (the flood: repeated 98 times)\n" + s + "other\n";
  for (int n : {100, 101, 102, 103}) want += s + "event " + std::to_string(n) + "\n" + s + "detail\n";
  want += s + "... (the flood: repeated 1 times)\n" + s + "==== log session end ====\n";
  EXPECT_EQ(Log(), want);
}

TEST_F(LogTest, LongTextIsCutToTheLineBuffer) {
  std::string longText(5000, 'x');
  LogLine("%s", longText.c_str());
  std::string log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  EXPECT_LE(log.size(), 1023u);  // stamp, blank, text and line feed within 1,024 bytes with the terminator
  EXPECT_EQ(log.find('x'), 26u);
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLinesOnly) {
  // Writers drop their line while the file is being reopened or another
  // line is written, so on a busy machine every line written during the
  // reopening may be dropped: each writer goes on until the reopening is
  // over, and whichever then holds the file writes its line.
  std::atomic<bool> reopened{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &reopened] {
      for (int i = 0;; ++i) {
        const bool last = i >= 499 && reopened.load();
        LogLine("thread %d line %d end", t, i);
        if (last) break;
      }
    });
  // Reopening the file while they write must neither crash nor tear lines.
  for (int i = 0; i < 20; ++i) OpenLogFile(-1);
  reopened = true;
  for (auto& th : threads) th.join();
  std::istringstream in(Log());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_EQ(line.rfind("[2016.08.19 14:03:07.045] thread ", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - 4), " end") << line;
  }
  EXPECT_GT(lines, 0);
}

TEST_F(LogTest, LevelZeroOpensNoFile) {
  CloseLogFile();
  std::remove("qvp_log.txt");
  SetIntSetting("LOG", 0);
  LogLevel = 2;
  OpenLogFile(-1);
  EXPECT_EQ(LogLevel.load(), 0);
  LogLine("nothing");
  EXPECT_EQ(ReadFile("qvp_log.txt"), "");
}

TEST_F(LogTest, StatusLinesArePaddedAndKeptOnlyOncePanelIsReady) {
  PendingStatusLine2[0] = '\0';
  SetStatusLine2("PLEASE WAIT");
  EXPECT_STREQ(PendingStatusLine2, "");  // dropped before the panel is ready
  EXPECT_EQ(Log(), "");
  PanelReady = 1;
  SetStatusLine2("PLEASE WAIT");
  EXPECT_STREQ(PendingStatusLine2, "PLEASE WAIT      ");
  SetStatusLine2("%dx%d BUF=%dK", 1920, 1080, 512);
  EXPECT_STREQ(PendingStatusLine2, "1920x1080 BUF=512K");  // 17 or more: unchanged
  SetStatusLine1("QUELLVANE");
  EXPECT_STREQ(PendingStatusLine1, "QUELLVANE        ");
  EXPECT_EQ(Log(),
            "[2016.08.19 14:03:07.045] PLEASE WAIT      \n"
            "[2016.08.19 14:03:07.045] 1920x1080 BUF=512K\n"
            "[2016.08.19 14:03:07.045] QUELLVANE        \n");
  // At level 1 status lines stay out of the file.
  LogLevel = 1;
  SetStatusLine1("QUIET");
  EXPECT_EQ(Log().find("QUIET"), std::string::npos);
}

// While the panel is initialised every line logged (LogLine, LogConsole) is
// also collected for it in PanelLogText, each with one line feed, and sets
// PanelEvent; a line that would not fit behind the others starts the text
// again, and one longer than the whole text is cut. Before the panel is
// initialised and after its release nothing is collected.
TEST_F(LogTest, PanelCollectsTheLogLinesWhileInitialised) {
  const auto text = [] {
    platform::CsGuard g(PanelTextLock);
    return std::string(PanelLogText);
  };
  {
    platform::CsGuard g(PanelTextLock);
    PanelLogText[0] = '\0';
  }
  PanelEvent.Reset();
  LogLine("before");
  LogConsole("console before\n");
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(PanelEvent.Wait(0));

  PanelReady = 1;
  LogLine("first %d\r\n", 1);
  EXPECT_TRUE(PanelEvent.Wait(0));
  LogConsole("second\n");
  EXPECT_TRUE(PanelEvent.Wait(0));
  LogLine("third");
  EXPECT_EQ(text(), "first 1\nsecond\nthird\n");
  // A line that just fits fills the text to its last byte but the terminator.
  const std::string filler(size_t(kPanelLogTextSize) - 2 - text().size(), 'f');
  LogLine("%s", filler.c_str());
  EXPECT_EQ(text(), "first 1\nsecond\nthird\n" + filler + "\n");
  EXPECT_EQ(text().size(), size_t(kPanelLogTextSize) - 1);
  LogLine("next");
  EXPECT_EQ(text(), "next\n");
  LogLine("%s", std::string(3000, 'y').c_str());
  EXPECT_EQ(text(), std::string(size_t(kPanelLogTextSize) - 2, 'y') + "\n");
  LogLine("after the long one");
  EXPECT_EQ(text(), "after the long one\n");
  EXPECT_TRUE(PanelEvent.Wait(0));

  PanelReady = 0;
  LogLine("released");
  EXPECT_EQ(text(), "after the long one\n");
  EXPECT_FALSE(PanelEvent.Wait(0));
}
