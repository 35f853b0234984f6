// The player window without a display, against a fake decoder and a
// settings file of the test's own: what the tests of the window, its menu
// and its dialogs share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "platform/sync.h"
#include "platform/test_hooks.h"
#include "platform/ui/app.h"
#include "platform/volume_mixer.h"
#include "player/player_window.h"
#include "player/skin_art.h"
#include "tests/support/temp_folder.h"

namespace playertest {

using Args = std::vector<std::string>;

// What the window asked of the decoder.
struct Fake {
  inline static std::vector<Args> starts;
  inline static std::vector<int> stops;
  inline static int closeRequests = 0;
  inline static std::vector<int> reopens;  // full-screen flag of each re-open
  static int Start(int argc, const char* const argv[]) {
    starts.emplace_back(argv, argv + argc);
    return 0;
  }
  static void Stop(int code) { stops.push_back(code); }
  static void Close() { ++closeRequests; }
  static void Hold(int) {}
  static int Reopen(uintptr_t, int, int fullScreen) {
    reopens.push_back(fullScreen);
    return 1;
  }
  static void Window(uintptr_t) {}
};

class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InitGuiThread();
    player::RegisterPlayerBitmaps();
    dir_ = qvtest::ProcessTempFolder() + "window-" + std::to_string(++count_) + "/";
    mkdir(dir_.c_str(), 0700);
    SetSettingsFolderForTest(dir_);
    initXML();
    saved_ = player::PlayerDecoderControl;
    player::PlayerDecoderControl =
        player::DecoderControl{&Fake::Start, &Fake::Stop, &Fake::Close, &Fake::Hold, &Fake::Reopen, &Fake::Window};
    Fake::starts.clear();
    Fake::stops.clear();
    Fake::closeRequests = 0;
    Fake::reopens.clear();
    platform::SetVolumeMixerFactoryForTest(
        [](platform::VolumeChangeCallback) -> std::unique_ptr<platform::VolumeMixer> { return nullptr; });
  }
  void TearDown() override {
    player::PlayerDecoderControl = saved_;
    platform::SetVolumeMixerFactoryForTest(nullptr);
    SetSettingsFolderForTest("");
  }
  // Opens the window (no modal loop) and starts playback as its first
  // paint does.
  void Open(player::CQuellvaneMPDlg& w) {
    ASSERT_TRUE(w.Create());
    platform::CsGuard g(player::CQuellvaneMPDlg::WindowLock());
    w.StartChannelPlayback();
  }
  player::DecoderControl saved_{};
  std::string dir_;
  inline static int count_ = 0;
};

}  // namespace playertest
