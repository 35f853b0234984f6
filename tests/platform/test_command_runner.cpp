// The command runner on harmless programs of the system: argument vectors
// reach the program as they are (no shell), the output comes back, a
// missing program does not start, the time-out ends a program, and the
// child gets none of our open files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/command_runner.h"
#include "tests/support/temp_folder.h"

namespace {

platform::CommandRunner& Runner() { return platform::SystemCommandRunner(); }

TEST(CommandRunner, ArgumentsAreNotInterpreted) {
  const auto r = Runner().Run({"echo", "a;b", "$HOME", "*", "`id`"}, 5000);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "a;b $HOME * `id`\n");
  EXPECT_FALSE(r.timedOut);
  const auto f = Runner().Run({"false"}, 5000);
  EXPECT_TRUE(f.started);
  EXPECT_EQ(f.exitCode, 1);
}

TEST(CommandRunner, MissingProgramsAreFoundOnlyInTheSystemFolders) {
  const auto r = Runner().Run({"no-such-program-qv"}, 1000);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.startError, ENOENT);
  EXPECT_FALSE(Runner().Available("no-such-program-qv"));
  EXPECT_TRUE(Runner().Available("sh"));
  EXPECT_EQ(platform::FindSystemProgram("./relative/program"), "");
  // A name with a folder is taken as it is.
  EXPECT_TRUE(Runner().Run({"/bin/true"}, 5000).started);
}

TEST(CommandRunner, TimeOutEndsTheProgram) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = Runner().Run({"sleep", "20"}, 200);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(CommandRunner, ChildGetsNoneOfOurFiles) {
  // Opened without close-on-exec on purpose, at a number of its own.
  const std::string path = qvtest::ProcessTempFolder() + "held-open";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const int high = fcntl(fd, F_DUPFD, 60);
  ASSERT_GE(high, 60);
  const auto r = Runner().Run({"ls", "/proc/self/fd"}, 5000);
  close(fd);
  close(high);
  ASSERT_EQ(r.exitCode, 0);
  std::string listing = "\n";
  listing += r.output;
  EXPECT_EQ(listing.find('\n' + std::to_string(high) + '\n'), std::string::npos) << r.output;
  // Standard input, output and error, and what ls itself opens.
  int count = 0;
  for (char c : r.output) count += c == '\n';
  EXPECT_LE(count, 4) << r.output;
}

// The programs ignore SIGPIPE for themselves; a program they run gets the
// default action (an ignored signal would stay ignored across exec).
TEST(CommandRunner, ChildGetsTheDefaultActionOfSigpipe) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const auto r = Runner().Run({"grep", "^SigIgn:", "/proc/self/status"}, 5000);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const unsigned long long ignored = std::stoull(r.output.substr(r.output.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.output;
}

TEST(CommandRunner, StartDoesNotWait) {
  const std::string marker = qvtest::ProcessTempFolder() + "started";
  const auto start = std::chrono::steady_clock::now();
  const auto r = Runner().Start({"touch", marker});
  EXPECT_TRUE(r.started);
  for (int k = 0; k < 500 && access(marker.c_str(), F_OK) != 0; ++k) usleep(10000);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(Runner().Start({"no-such-program-qv"}).started);
}

}  // namespace
