// The player window in this process, on the virtual X server under the
// window manager, driven with xdotool: skipped where one of them is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/app.h"
#include "tests/player/player_fixture.h"
#include "tests/support/window_manager.h"

namespace playertest {

class PlayerInProcessUnderWm : public PlayerFixture {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::Get().Ok()) GTEST_SKIP() << "no virtual X server";
    if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    if (!WindowManager::Get().Ok()) GTEST_SKIP() << "openbox and tint2 are not installed or do not start";
    PlayerFixture::SetUp();
    ASSERT_TRUE(ui::OpenDisplay());
  }
};

}  // namespace playertest
