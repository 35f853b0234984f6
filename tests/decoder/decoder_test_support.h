// Shared helpers of the decoder tests: a temporary working folder with a
// fresh settings store, and console capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"

namespace decoder_test {

inline std::string& Console() {
  static std::string text;
  return text;
}
inline void CaptureConsole(const char* text) { Console() += text; }

// Each test runs in its own temporary folder with an empty settings store
// kept there, and with the console captured.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvdecXXXXXX";
    dir_ = mkdtemp(tmpl);
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    closeXML();
    SetSettingsFolderForTest(dir_ + "/");
    initXML();
    Console().clear();
    SetConsoleSinkForTest(&CaptureConsole);
  }
  // Empties the settings store (its file is removed, then reopened).
  void ResetSettings() {
    closeXML();
    std::remove((dir_ + "/qvn_mplayer.xml").c_str());
    initXML();
  }
  void TearDown() override {
    SetConsoleSinkForTest(nullptr);
    closeXML();
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  std::string dir_, old_;
};

}  // namespace decoder_test
