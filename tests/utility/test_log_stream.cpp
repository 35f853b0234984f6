// The log stream (appending, CR/LF conversion, when it flushes, several
// writers at once) and the named time stamps on a clock the test moves.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "utility/log_stream.h"

namespace {

// Opens the file afresh on each call, so it sees what the log has flushed and not what still waits
// in its buffer. A missing file reads as empty.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempPath(const std::string& name) { return qvtest::ProcessTempFolder() + name; }

TEST(LogStream, WriteTextConvertsLineEndsAndFlushesOnThem) {
  const std::string path = TempPath("crlf.log");
  {
    LogStream log(path, true);
    ASSERT_TRUE(log.IsOpen());
    log.WriteText("a\nb");
    EXPECT_EQ(FileText(path), "a\r\nb") << "a text with a line end is flushed at once";
    log.WriteText("no line end");
    EXPECT_EQ(FileText(path), "a\r\nb") << "a text without CR or LF waits in the buffer";
    // The text has no line end, so it is the true flag that flushes, and the waiting "no line end"
    // goes out with it.
    log.Write("!", true);
    EXPECT_EQ(FileText(path), "a\r\nbno line end!");
  }
  // Without the flag LF stays LF; the file is appended to.
  {
    LogStream log(path, false);
    log.WriteText("\nc\n");
  }
  EXPECT_EQ(FileText(path), "a\r\nbno line end!\nc\n");
}

TEST(LogStream, NameListOpensTheFirstThatOpens) {
  const std::string good = TempPath("second.log");
  {
    // The first name lies in a folder that doesn't exist, so it can't be opened. The list stops at
    // the second, and the third file must not even be created.
    LogStream log({TempPath("no-such-folder/first.log"), good, TempPath("third.log")});
    ASSERT_TRUE(log.IsOpen());
    log.WriteText("x\n");
  }
  EXPECT_EQ(FileText(good), "x\n");
  EXPECT_FALSE(std::ifstream(TempPath("third.log")).good());

  LogStream none({TempPath("missing/a.log"), TempPath("missing/b.log")});
  EXPECT_FALSE(none.IsOpen());
  none.WriteText("nothing\n");  // silently nothing
  none.Write("nothing", true);
}

TEST(LogStream, WholeTextsFromSeveralThreadsDoNotInterleave) {
  const std::string path = TempPath("threads.log");
  constexpr int kThreads = 4, kLines = 300;
  {
    LogStream log(path, true);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&log, t] {
        // Each writer has its own digit and letter, for example writer 2 with forty times "c", so
        // a mixed line can't match any expected text.
        const std::string text = "writer " + std::to_string(t) + " says " + std::string(40, char('a' + t)) + "\n";
        for (int i = 0; i < kLines; ++i) log.WriteText(text);
      });
    for (auto& w : writers) w.join();
  }
  std::istringstream lines(FileText(path));
  std::string line;
  int count[kThreads] = {};
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    // getline splits at LF only, so the CR of each converted line end stays on the line.
    ASSERT_EQ(line.back(), '\r');
    // "writer " has seven characters, so the digit is at index 7. This holds for up to ten
    // writers.
    const int t = line[7] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(line, "writer " + std::to_string(t) + " says " + std::string(40, char('a' + t)) + "\r");
    ++count[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kLines);
}

TEST(NamedTimeStamps, TouchAcceptsANameOnceItsIntervalHasPassed) {
  int64_t now = 1'800'000'000;
  // The clock reads now by reference, so changing the variable moves the time.
  NamedTimeStamps stamps([&now] { return FileTimeFromUnix(now); });
  EXPECT_TRUE(stamps.Touch("link", 5));
  now += 5;
  EXPECT_FALSE(stamps.Touch("link", 5)) << "5 seconds are not more than 5";
  EXPECT_TRUE(stamps.Touch("other", 5)) << "names are independent";
  now += 1;
  // Six seconds after the accepted touch. The refused one a second earlier didn't restart the
  // interval, or this would be refused too.
  EXPECT_TRUE(stamps.Touch("link", 5));
  // A clock set back is no wrap-around to a huge interval.
  now -= 3600;
  EXPECT_FALSE(stamps.Touch("link", 5));
  now += 3600 + 6;
  EXPECT_TRUE(stamps.Touch("link", 5));
}

}  // namespace
