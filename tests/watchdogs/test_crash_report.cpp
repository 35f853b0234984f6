// The crash report: its texts on standard error and in the log, the exit
// status (never 0), and the codes and names of the failures it reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "decoder/crash_report.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"

namespace {

// The process ended by the report did not exit with code 0 (it ends by the
// signal, or by the sanitizer's report that the signal was handed on to).
bool NotExitZero(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

void WriteThroughBadAddress() {
  // The address comes through a register the compiler cannot see into, so
  // the store is made as written (and warned of by nothing).
  uintptr_t address = 16;
  asm volatile("" : "+r"(address));
  *reinterpret_cast<volatile int*>(address) = 1;
}

int g_depth = 0;
__attribute__((noinline)) int Recurse(int n) {
  volatile char frame[512];
  frame[0] = char(n);
  if (++g_depth < 0) return 0;
  return Recurse(n + 1) + frame[0];
}

class CrashReportDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashReportDeathTest, AnAccessViolationIsReportedWithItsAddress) {
  EXPECT_EXIT(
      {
        InstallCrashReport();
        WriteThroughBadAddress();
      },
      NotExitZero,
      "Exeption error: !\n Address=0x[0-9a-f]+\nAddress=0xc0000005\nAddress=0x10\n\n"
      "\\*\\*\\*UNHANDLED EXCEPTION\\*\\*\\*\\*\nReason: Access Violation At Address 0x[0-9a-f]+\n");
}

TEST_F(CrashReportDeathTest, AnAbortIsReportedAsACppException) {
  EXPECT_EXIT(
      {
        InstallCrashReport();
        std::abort();
      },
      NotExitZero, "Reason: C\\+\\+ Exception At Address");
}

TEST_F(CrashReportDeathTest, AnUncaughtExceptionIsReported) {
  EXPECT_EXIT(
      {
        InstallCrashReport();
        std::thread([] { throw std::runtime_error("left uncaught"); }).join();
      },
      NotExitZero, "Reason: C\\+\\+ Exception");
}

TEST_F(CrashReportDeathTest, AStackOverflowIsReportedFromTheAlternateStack) {
  EXPECT_EXIT(
      {
        InstallCrashReport();
        Recurse(0);
      },
      NotExitZero, "Reason: Stack Overflow At Address");
}

TEST_F(CrashReportDeathTest, TheReportGoesToTheLog) {
  // The child shares the folder made here (no re-run of the test body).
  GTEST_FLAG_SET(death_test_style, "fast");
  char tmpl[] = "/tmp/qv-crashlog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::_Exit(3);
        SetSettingsFolderForTest(dir + "/");
        initXML();
        SetIntSetting("LOG", 1);
        OpenLogFile(-1);
        InstallCrashReport();
        WriteThroughBadAddress();
      },
      NotExitZero, "Access Violation");
  std::string log;
  if (std::FILE* f = std::fopen((dir + "/qvp_log.txt").c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
    std::fclose(f);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  // Time-stamped lines as every log line: "[2024.05.01 12:00:00.000] text".
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      log, testing::internal::RE("\\[[0-9]+\\.[0-9][0-9]\\.[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]\\] "
                                 "Exeption error\n")))
      << log;
  EXPECT_NE(log.find("] Address=0xc0000005\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Address=0x10\n"), std::string::npos) << log;
}

TEST(CrashReport, NamesOfTheCodes) {
  EXPECT_STREQ(ExceptionCodeText(0xC0000005), "Access Violation");
  EXPECT_STREQ(ExceptionCodeText(0xC0000093), "Float Uderflow");
  EXPECT_STREQ(ExceptionCodeText(0x00000000), "Wait 0");
  EXPECT_STREQ(ExceptionCodeText(0xC000013A), "Ctrl+C Exit");
  EXPECT_STREQ(ExceptionCodeText(0x12345678), "C++ Exception");
  for (uint32_t unnamed : {0x40000005u, 0x80000003u, 0x80000004u}) {
    EXPECT_EQ(ExceptionCodeText(unnamed), nullptr);
    testing::internal::CaptureStderr();
    ExceptionCodeName(unnamed, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  testing::internal::CaptureStderr();
  ExceptionCodeName(0xC0000094, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n***UNHANDLED EXCEPTION****\nReason: Integer Divide by Zero At Address 0x1234\n\n");
}

TEST(CrashReport, SignalsMapToTheirCodes) {
  int stack = 0;
  const char* sp = reinterpret_cast<const char*>(&stack);
  struct Case {
    int signal, code;
    const void* fault;
    uint32_t expected;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, reinterpret_cast<void*>(16), 0xC0000005},
      {SIGSEGV, SEGV_MAPERR, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(sp) - 4096),
       0xC00000FD},  // just below the stack pointer
      {SIGBUS, BUS_ADRALN, nullptr, 0x80000002},
      {SIGBUS, BUS_ADRERR, nullptr, 0xC0000006},
      {SIGILL, ILL_ILLOPC, nullptr, 0xC000001D},
      {SIGILL, ILL_PRVOPC, nullptr, 0xC0000096},
      {SIGFPE, FPE_INTDIV, nullptr, 0xC0000094},
      {SIGFPE, FPE_INTOVF, nullptr, 0xC0000095},
      {SIGFPE, FPE_FLTDIV, nullptr, 0xC000008E},
      {SIGFPE, FPE_FLTUND, nullptr, 0xC0000093},
      {SIGFPE, FPE_FLTINV, nullptr, 0xC0000090},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExceptionCodeForSignal(c.signal, c.code, c.fault, sp), c.expected) << c.signal << "/" << c.code;
  EXPECT_STREQ(ExceptionCodeText(ExceptionCodeForSignal(SIGABRT, 0, nullptr, sp)), "C++ Exception");
}

}  // namespace
