// The player window's controls hidden and shown together, without a
// display.
#include <gtest/gtest.h>

#include "player/player_window.h"
#include "player/resources.h"
#include "tests/player/player_fixture.h"

namespace {

using namespace player;

class PlayerControlsShown : public playertest::PlayerFixture {};

// The five channel buttons, the three title buttons, the slider and the
// speaker go together; the video frame stays.
TEST_F(PlayerControlsShown, HideAndShowTheControlsTogether) {
  CQuellvaneMPDlg w;
  Open(w);
  std::vector<ui::Wnd*> controls = {&w.VolumeSlider(), &w.SpeakerButton()};
  for (int n = 1; n <= 5; ++n) controls.push_back(&w.ChannelButton(n));
  for (int id : {kIdMinimiseButton, kIdMaximiseButton, kIdCloseButton}) {
    ASSERT_NE(w.GetDlgItem(id), nullptr) << id;
    controls.push_back(w.GetDlgItem(id));
  }
  for (const bool show : {false, true, false}) {
    w.ShowControls(show);
    for (size_t i = 0; i < controls.size(); ++i)
      EXPECT_EQ(controls[i]->IsWindowVisible(), show) << "control " << i << (show ? " hidden" : " shown");
    EXPECT_TRUE(w.VideoFrame().IsWindowVisible());
  }
  w.DestroyWindow();
}

}  // namespace
