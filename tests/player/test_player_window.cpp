// The player window's link to the decoder, against a fake decoder, without
// a display: what a start hands over, channel changes, the control
// listener's requests, the restarts the decoder asks for, full screen, the
// volume and the close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <thread>

#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "platform/test_hooks.h"
#include "platform/ui/app.h"
#include "platform/volume_mixer.h"
#include "player/player_window.h"
#include "player/resources.h"
#include "player/skin_art.h"
#include "tests/player/player_fixture.h"
#include "tests/support/temp_folder.h"
#include "transport/shared_values.h"

namespace {

using namespace player;
using namespace playertest;

class PlayerWindow : public PlayerFixture {};

const Args kChannel1{"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1"};

TEST_F(PlayerWindow, StartsTheCurrentChannelWithTheDisplayOptions) {
  SetIntSetting("LOG", 1);
  CQuellvaneMPDlg w;
  Open(w);
  // The start's early log: a file in the settings folder.
  struct stat st;
  EXPECT_EQ(stat((dir_ + "tranport_log.txt").c_str(), &st), 0);
  CloseLogFile();
  LogLevel = 0;
  ASSERT_EQ(Fake::starts.size(), 1u);
  Args want = kChannel1;
  want.push_back("/x");
  EXPECT_EQ(Fake::starts[0], want);
  EXPECT_TRUE(w.DecoderRunning());
  // A second start while the decoder runs does nothing.
  w.StartChannelPlayback();
  EXPECT_EQ(Fake::starts.size(), 1u);
  char text[kSettingTextSize];
  EXPECT_STREQ(GetTextSetting("MulticastIP", text, "?"), "");
  EXPECT_STREQ(GetTextSetting("EnableMulticastIP", text, "gone"), "gone");
}

TEST_F(PlayerWindow, AudioLevelTimerAndFullScreenOptions) {
  SetIntSetting("ShowAudioLevel", 1);
  SetIntSetting("ShowTimer", 1);
  CQuellvaneMPDlg w;
  Open(w);
  w.OnFullScreen();
  EXPECT_TRUE(w.FullScreenMode());
  EXPECT_TRUE(w.FullScreenWindowsShown());
  EXPECT_EQ(Fake::reopens, std::vector<int>{1});
  EXPECT_TRUE(w.Popup()->IsChecked(kCmdFullScreen));
  w.PlayChannel(1);
  Args want = kChannel1;
  for (const char* o : {"/audiolevel", "/timer", "/x", "/fs"}) want.push_back(o);
  EXPECT_EQ(Fake::starts.back(), want);
  EXPECT_EQ(Fake::stops, std::vector<int>{-1});
  // Back to a window size: full screen ends, the video moves to the frame.
  w.OnWindowSize(2);
  EXPECT_FALSE(w.FullScreenMode());
  EXPECT_FALSE(w.FullScreenWindowsShown());
  EXPECT_EQ(w.SizeIndex(), 2);
  EXPECT_EQ(w.GetClientRect(), (ui::Rect{0, 0, 444, 350}));
  EXPECT_TRUE(w.Popup()->IsChecked(kCmdWindowSize2));
  EXPECT_EQ(Fake::reopens, (std::vector<int>{1, 0, 0}));
}

TEST_F(PlayerWindow, FullScreenWithoutADecoderOnlyMarksTheMenu) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  w.OnFullScreen();
  EXPECT_FALSE(w.FullScreenMode());
  EXPECT_FALSE(w.FullScreenWindowsShown());
  EXPECT_TRUE(w.Popup()->IsChecked(kCmdFullScreen));
  EXPECT_TRUE(Fake::reopens.empty());
}

TEST_F(PlayerWindow, ArgumentListKeepsToFortyEntries) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  Args forty(40, "a");
  w.Record(1).arguments = forty;
  EXPECT_EQ(w.BuildArgumentList(), forty);  // no room for "/x"
  Args many(38, "a");
  w.Record(1).arguments = many;
  SetIntSetting("ShowAudioLevel", 1);
  w.LoadPlayerMenu();
  const Args list = w.BuildArgumentList();
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list[38], "/audiolevel");
  EXPECT_EQ(list[39], "/x");
}

TEST_F(PlayerWindow, ChannelButtonsRestartTheirPreset) {
  SetTextSetting("channel_arguments_3", "QuellvaneTransport /p 5000");
  CQuellvaneMPDlg w;
  Open(w);
  // The button of the current channel ignores its click; another starts its preset.
  w.ChannelButton(1).SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, ui::PackPoint({3, 3}));
  EXPECT_EQ(Fake::starts.size(), 1u);
  w.ChannelButton(3).SendMessage(ui::kWmLButtonDown, ui::kMouseLeft, ui::PackPoint({3, 3}));
  ASSERT_EQ(Fake::starts.size(), 2u);
  EXPECT_EQ(Fake::starts[1], (Args{"QuellvaneTransport", "/p", "5000", "/x"}));
  EXPECT_EQ(w.CurrentChannel(), 3);
  EXPECT_EQ(w.ChannelButton(3).GetState(), CRiruButton::kDown);
  EXPECT_EQ(w.ChannelButton(1).GetState(), CRiruButton::kUp);
  EXPECT_EQ(GetIntSetting("current_channel", 0), 3);
  // PlayChannel of the current one stops and starts it again.
  w.PlayChannel(3);
  EXPECT_EQ(Fake::starts.size(), 3u);
  EXPECT_EQ(Fake::stops, (std::vector<int>{-1, -1}));
  // The tooltip of a channel button.
  EXPECT_EQ(w.ChannelButton(3).ToolTipText(), "Channel #3: UNICAST, No server, port 5000");
}

TEST_F(PlayerWindow, ControlListenerRequestsArriveAsOwnedCopies) {
  CQuellvaneMPDlg w;
  Open(w);
  ui::App* app = nullptr;
  struct NoApp : ui::App {
    bool InitInstance() override { return false; }
  } holder;
  app = &holder;
  app->SetMainWnd(&w);
  SetControlRequestSink(&PostControlRequestToPlayer);
  // From another thread, as the listener hands them over.
  std::thread listener([] {
    const char* list[] = {"QuellvaneTransport", "/p", "1770", "/server", "10.1.2.3", "1770", "/s_pass", "pw"};
    PlayArgumentsFromControl(8, list);
  });
  listener.join();
  EXPECT_EQ(Fake::starts.size(), 1u);  // nothing happens on the listener's thread
  ui::PumpMessages(50);
  ASSERT_EQ(Fake::starts.size(), 2u);
  EXPECT_EQ(Fake::starts[1], (Args{"QuellvaneTransport", "/p", "1770", "/server", "10.1.2.3", "1770", "/s_pass", "pw", "/x"}));
  EXPECT_EQ(w.CurrentChannel(), 6);
  EXPECT_EQ(GetIntSetting("current_channel", 0), 6);

  std::thread file([] { PlayFileFromControl("/media/a \"b\".rvxq", "ann", "key"); });
  file.join();
  ui::PumpMessages(50);
  ASSERT_EQ(Fake::starts.size(), 3u);
  EXPECT_EQ(Fake::starts[2], (Args{"QuellvaneTransport", "/file", "/media/a \"b\".rvxq", "/x"}));
  EXPECT_EQ(w.CurrentChannel(), 0);
  char text[kSettingTextSize];
  EXPECT_STREQ(GetTextSetting("AuthLogin_dyn", text, "?"), "ann");
  SetControlRequestSink(nullptr);
  app->SetMainWnd(nullptr);
}

TEST_F(PlayerWindow, RestartRequestsOfTheDecoder) {
  // The restart request is a per-user event: this process's own.
  setenv("QUELLVANE_INSTANCE", ("playerwindow" + std::to_string(getpid())).c_str(), 1);
  CQuellvaneMPDlg w;
  Open(w);
  CreateProcessEvents();
  // A restart at the end of a stream file: the record is emptied.
  SystemReqStartEvent.load()->Set();
  Rx().SystemEndOfFileEvent.load()->Set();
  w.OnStatusTimer(kStatusTimerId);
  ASSERT_EQ(Fake::starts.size(), 2u);
  EXPECT_EQ(Fake::starts[1], Args{"/x"});
  EXPECT_EQ(w.Record(1).Count(), 0);
  // Another process asks for the restart: record 0 becomes "/player", the
  // channel stays and the decoder thread is told to end.
  EmergencyExit = kExitRunning;
  RestartDecoderEvent.load()->Set();
  // The request crosses processes: it arrives a moment later, at one of the
  // timer's polls (any timer polls the events).
  for (int tick = 0; tick < 100 && w.Record(0).Count() == 0; ++tick) {
    w.OnStatusTimer(99);
    if (w.Record(0).Count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(w.Record(0).arguments, (Args{"QuellvaneTransport", "/player"}));
  EXPECT_EQ(w.CurrentChannel(), 1);
  EXPECT_EQ(EmergencyExit.load(), kExitStop);
  EmergencyExit = kExitRunning;
}

TEST_F(PlayerWindow, WithoutAMixerTheSliderMovesOnlyTheIcon) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  EXPECT_EQ(w.VolumeSlider().GetPos(), 50);
  w.VolumeSlider().SetPos(200);
  EXPECT_EQ(w.VolumeSlider().GetPos(), 200);
  EXPECT_EQ(w.SpeakerButton().PictureId(), kBmpSpeakerHigh);
  EXPECT_EQ(w.SendMessage(kWmMixerControlChange), 0);
}

struct ChangingMixer : platform::VolumeMixer {
  static long value;
  long Minimum() const override { return 0; }
  long Maximum() const override { return 100; }
  bool Read(long* v) override {
    *v = value;
    return true;
  }
};
long ChangingMixer::value = 50;

TEST_F(PlayerWindow, MixerSetsTheSliderAndReportsChanges) {
  platform::SetVolumeMixerFactoryForTest(
      [](platform::VolumeChangeCallback) -> std::unique_ptr<platform::VolumeMixer> { return std::make_unique<ChangingMixer>(); });
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  EXPECT_EQ(w.VolumeSlider().GetPos(), 127);
  EXPECT_EQ(w.SpeakerButton().PictureId(), kBmpSpeakerMid);
  ChangingMixer::value = 80;
  EXPECT_EQ(w.SendMessage(kWmMixerControlChange), 1);
  EXPECT_EQ(w.PendingMixerVolume(), 204);
  w.OnStatusTimer(kStatusTimerId);
  EXPECT_EQ(w.PendingMixerVolume(), -1);
}

TEST_F(PlayerWindow, CloseSendsTheCloseRequestsAndStopsTheDecoder) {
  CQuellvaneMPDlg w;
  Open(w);
  w.SendMessage(ui::kWmCommand, kIdCloseButton);
  EXPECT_EQ(Fake::closeRequests, 16);
  EXPECT_EQ(Fake::stops, std::vector<int>{-1});
  EXPECT_FALSE(w.DecoderRunning());
  w.SetPosition(120, 80);
  w.DestroyWindow();
  EXPECT_EQ(GetIntSetting("window_left", 0), 120);
  EXPECT_EQ(GetIntSetting("window_top", 0), 80);
}

// "Show Full Screen on Start": the first start, which the first paint asks
// for, is made in full screen from the window's loop, the video output
// opened in the full-screen window; the View menu marks what the window
// shows throughout.
TEST_F(PlayerWindow, FullScreenOnStartMakesTheFirstStartInFullScreen) {
  SetIntSetting("FullScreenOnStart", 1);
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  ui::PumpMessages(20);
  EXPECT_FALSE(w.Popup()->IsChecked(kCmdFullScreen)) << "the menu marks full screen while the window shows";
  {
    // The first paint.
    platform::CsGuard g(CQuellvaneMPDlg::WindowLock());
    w.StartChannelPlayback();
  }
  EXPECT_TRUE(Fake::starts.empty()) << "started in the window";
  EXPECT_FALSE(w.Popup()->IsChecked(kCmdFullScreen)) << "the menu marks full screen while the window shows";
  ui::PumpMessages(20);
  ASSERT_EQ(Fake::starts.size(), 1u);
  EXPECT_EQ(Fake::starts[0].back(), "/fs");
  EXPECT_TRUE(w.FullScreenMode());
  EXPECT_TRUE(w.FullScreenWindowsShown());
  EXPECT_TRUE(w.Popup()->IsChecked(kCmdFullScreen));
  EXPECT_TRUE(Fake::reopens.empty()) << "the video output is moved after its start";
  {
    // Paints after it start nothing more.
    platform::CsGuard g(CQuellvaneMPDlg::WindowLock());
    w.StartChannelPlayback();
  }
  ui::PumpMessages(20);
  EXPECT_EQ(Fake::starts.size(), 1u);
  // Back in the window, a later start stays there.
  w.OnWindowSize(1);
  w.PlayChannel(1);
  ui::PumpMessages(20);
  EXPECT_FALSE(w.FullScreenWindowsShown());
  EXPECT_EQ(Fake::starts.back().back(), "/x");
  EXPECT_TRUE(w.Popup()->IsChecked(kCmdWindowSize1));
}

// The full-screen window stands for the hidden player window: its close
// (the window manager's, or another program destroying it) is the window's
// close, which stops the decoder and ends the window's loop.
TEST_F(PlayerWindow, TheFullScreenWindowsCloseIsTheWindowsClose) {
  CQuellvaneMPDlg w;
  Open(w);
  w.OnFullScreen();
  ASSERT_TRUE(w.FullScreenWindowsShown());
  w.FullScreenBackgroundWindow()->SendMessage(ui::kWmSysCommand, ui::kScClose);
  ui::PumpMessages(20);
  EXPECT_EQ(Fake::closeRequests, 16);
  EXPECT_EQ(Fake::stops, std::vector<int>{-1});
  EXPECT_FALSE(w.DecoderRunning());
  w.DestroyWindow();
}

}  // namespace
