// The popup menu, the accelerators and the commands of the player window,
// and its Configure Channel and Network Jitter dialogs, against a settings
// file of the test's own and a fake decoder, without a display.
#include <gtest/gtest.h>

#include "decoder/channel_arguments.h"
#include "decoder/decoder_core.h"
#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "output/output_globals.h"
#include "player/configure_channel_dialog.h"
#include "player/network_jitter_dialog.h"
#include "player/player_app.h"
#include "player/player_window.h"
#include "player/resources.h"
#include "tests/player/player_fixture.h"
#include "transport/receive_state.h"

namespace {

using namespace player;
using namespace playertest;

class PlayerMenu : public PlayerFixture {};

// A window that records the commands it is sent.
struct Commands : ui::Wnd {
  std::vector<int> got;
  bool OnCommand(ui::WParam w, ui::LParam) override {
    got.push_back(int(w));
    return true;
  }
};

TEST(PlayerAccelerators, EachKeySendsItsCommand) {
  ui::InitGuiThread();
  Commands w;
  ASSERT_TRUE(w.CreateTopLevel("t", ui::Rect::FromSize(0, 0, 10, 10), 0));
  using ui::kModAlt;
  using ui::kModCtrl;
  const struct {
    unsigned modifiers;
    int key;
    int command;  // 0: no accelerator
  } table[] = {
      {kModCtrl, '1', 32777}, {kModCtrl, '2', 32778}, {kModCtrl, '3', 32779}, {kModCtrl, '4', 32780},
      {kModCtrl, '5', 32781}, {kModCtrl, 'M', 1010},  {kModAlt, 'M', 32782},  {kModAlt, 'S', 32774},
      {kModAlt, 'X', 32785},  {kModAlt, 'V', 32791},  {kModAlt, '1', 32772},  {kModAlt, '2', 32787},
      {kModAlt, '3', 32788},  {kModAlt, 'A', 32776},  {kModAlt, 'F', 32773},  {kModAlt, 'J', 32789},
      {kModAlt, 'O', 32771},  {kModAlt, 'T', 32775},  {kModAlt, 'C', 32790},
      // The modifiers must match exactly; other keys are no accelerators.
      {kModCtrl | kModAlt, '1', 0}, {0, 'M', 0}, {kModCtrl, '6', 0}, {kModAlt, 'Z', 0}, {0, ui::kKeyLeft, 0},
  };
  const ui::AcceleratorTable accelerators = PlayerAccelerators();
  for (const auto& a : table) {
    w.got.clear();
    const ui::Message key((a.modifiers & kModAlt) ? ui::kWmSysKeyDown : ui::kWmKeyDown, ui::WParam(a.key),
                          ui::LParam(a.modifiers));
    EXPECT_EQ(accelerators.Translate(&w, key), a.command != 0) << a.modifiers << " " << char(a.key);
    EXPECT_EQ(w.got, a.command ? std::vector<int>{a.command} : std::vector<int>{}) << a.modifiers << " " << char(a.key);
  }
}

TEST_F(PlayerMenu, MarksAndJitterTextComeFromTheSettings) {
  {
    // A first start: nothing stored, the defaults.
    CQuellvaneMPDlg w;
    ASSERT_TRUE(w.Create());
    ui::Menu& m = *w.Popup();
    EXPECT_EQ(m.ItemText(kCmdNetworkJitter), "Network Jitter (5/5)\tAlt+J");
    for (int id : {kCmdFullScreenOnStart, kCmdShowTimer, kCmdShowAudioLevel, kCmdShowConsole, kCmdEnableVr,
                   kCmdAlwaysOnTop})
      EXPECT_FALSE(m.IsChecked(id)) << id;
    EXPECT_TRUE(m.IsChecked(kCmdDirectX));
    EXPECT_TRUE(m.IsChecked(kCmdWindowItem));
  }
  SetIntSetting("ShowTimer", 1);
  SetIntSetting("VR", 1);
  SetIntSetting("FullScreenOnStart", 0);
  SetIntSetting("NETWORK_JITTER", 7);
  SetIntSetting("NETWORK_JITTER2", 9);
  SetIntSetting("window_size", 2);
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  ui::Menu& m = *w.Popup();
  EXPECT_TRUE(m.IsChecked(kCmdShowTimer));
  EXPECT_TRUE(m.IsChecked(kCmdEnableVr));
  EXPECT_FALSE(m.IsChecked(kCmdShowAudioLevel));
  EXPECT_EQ(m.ItemText(kCmdNetworkJitter), "Network Jitter (7/9)\tAlt+J");
  EXPECT_EQ(Rx().NETWORK_JITTER.load(), 7);
  EXPECT_EQ(RxFeedback().NETWORK_JITTER2.load(), 9);
  // The view mark shows "100%" after a start at size 2, until a size command.
  EXPECT_EQ(w.SizeIndex(), 2);
  EXPECT_TRUE(m.IsChecked(kCmdWindowSize1));
  EXPECT_FALSE(m.IsChecked(kCmdWindowSize2));
  w.SendMessage(ui::kWmCommand, kCmdWindowSize2);
  EXPECT_TRUE(m.IsChecked(kCmdWindowSize2));
  EXPECT_FALSE(m.IsChecked(kCmdWindowSize1));
}

// The two queries of the menu's marks follow "Always On Top" and any item.
TEST_F(PlayerMenu, QueriesOfTheMarks) {
  SetIntSetting("ShowAudioLevel", 1);
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  EXPECT_FALSE(w.IsAlwaysOnTop());
  w.SendMessage(ui::kWmCommand, kCmdAlwaysOnTop);
  EXPECT_TRUE(w.IsAlwaysOnTop());
  EXPECT_TRUE(w.IsItemChecked(kCmdAlwaysOnTop));
  EXPECT_TRUE(w.IsItemChecked(kCmdShowAudioLevel));
  EXPECT_FALSE(w.IsItemChecked(kCmdShowTimer));
  EXPECT_TRUE(w.IsItemChecked(kCmdDirectX));
  EXPECT_FALSE(w.IsItemChecked(12345)) << "no such item";
  w.SendMessage(ui::kWmCommand, kCmdAlwaysOnTop);
  EXPECT_FALSE(w.IsAlwaysOnTop());
  // Without a display the popup shows nothing, and move mode ends all the same.
  w.OnMove();
  EXPECT_TRUE(w.MoveMode());
  w.ShowPopupMenu(false, 10, 10);
  EXPECT_FALSE(w.MoveMode());
}

std::string consoleText;
void KeepConsole(const char* text) { consoleText += text; }

TEST_F(PlayerMenu, CheckItemsToggleTheirSettingsAndTheDecoderValues) {
  CQuellvaneMPDlg w;
  Open(w);
  ui::Menu& m = *w.Popup();
  const struct {
    int command;
    const char* key;
    const std::atomic<int32_t>* value;  // the value the decoder reads at once, if any
  } items[] = {{kCmdFullScreenOnStart, "FullScreenOnStart", nullptr},
               {kCmdShowTimer, "ShowTimer", &Options.ShowTimer},
               {kCmdShowAudioLevel, "ShowAudioLevel", &Out().ShowAudioLevel},
               {kCmdShowConsole, "ShowConsole", nullptr}};
  Options.ShowTimer = 0;
  Out().ShowAudioLevel = 0;
  for (const auto& item : items) {
    w.SendMessage(ui::kWmCommand, item.command);
    EXPECT_TRUE(m.IsChecked(item.command)) << item.key;
    EXPECT_EQ(GetIntSetting(item.key, -1), 1) << item.key;
    if (item.value) {
      EXPECT_EQ(item.value->load(), 1) << item.key;
    }
    w.SendMessage(ui::kWmCommand, item.command);
    EXPECT_FALSE(m.IsChecked(item.command)) << item.key;
    EXPECT_EQ(GetIntSetting(item.key, -1), 0) << item.key;
    if (item.value) {
      EXPECT_EQ(item.value->load(), 0) << item.key;
    }
  }
  // The next start passes the checked items as options.
  w.SendMessage(ui::kWmCommand, kCmdShowAudioLevel);
  w.PlayChannel(1);
  EXPECT_EQ(Fake::starts.back(), (Args{"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1", "/audiolevel", "/x"}));
  // Show Console frees the console when it was checked and opens it again.
  SetConsoleSinkForTest(&KeepConsole);
  consoleText.clear();
  w.SendMessage(ui::kWmCommand, kCmdShowConsole);  // opened
  ConsoleWrite("shown ");
  w.SendMessage(ui::kWmCommand, kCmdShowConsole);  // freed
  ConsoleWrite("dropped ");
  w.SendMessage(ui::kWmCommand, kCmdShowConsole);
  ConsoleWrite("shown again");
  SetConsoleSinkForTest(nullptr);
  EXPECT_EQ(consoleText, "shown shown again");
  // Always On Top only marks the item: it is not saved.
  w.SendMessage(ui::kWmCommand, kCmdAlwaysOnTop);
  EXPECT_TRUE(m.IsChecked(kCmdAlwaysOnTop));
  EXPECT_EQ(GetIntSetting("AlwaysOnTop", -1), -1);
  // The two items without effect change nothing.
  w.SendMessage(ui::kWmCommand, kCmdDirectX);
  EXPECT_TRUE(m.IsChecked(kCmdDirectX));
}

TEST_F(PlayerMenu, EnableVrSavesTheSettingAndClosesTheProgram) {
  CQuellvaneMPDlg w;
  Open(w);
  w.SendMessage(ui::kWmCommand, kCmdEnableVr);
  EXPECT_EQ(GetIntSetting("VR", -1), 1);
  // As the close command: the close requests and the stop, then the
  // dialog's end, which sends the requests once more.
  EXPECT_EQ(Fake::closeRequests, 32);
  EXPECT_EQ(Fake::stops.front(), 0);
  EXPECT_FALSE(w.DecoderRunning());
}

TEST_F(PlayerMenu, KeyboardMoveAndMoveToOrigin) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  w.SetPosition(100, 200);
  // Outside move mode the arrows are not the window's.
  EXPECT_FALSE(w.MoveByArrowKey(ui::kKeyRight, 1));
  w.SendMessage(ui::kWmCommand, kCmdMove);
  EXPECT_TRUE(w.MoveMode());
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(w.MoveByArrowKey(ui::kKeyRight, 1));
  EXPECT_TRUE(w.MoveByArrowKey(ui::kKeyUp, 1));
  EXPECT_FALSE(w.MoveByArrowKey('A', 1));
  EXPECT_EQ(w.GetWindowRect().left, 115);
  EXPECT_EQ(w.GetWindowRect().top, 195);
  // Any mouse movement over the window ends move mode.
  w.SendMessage(ui::kWmMouseMove, 0, ui::PackPoint({50, 50}));
  EXPECT_FALSE(w.MoveMode());
  EXPECT_FALSE(w.MoveByArrowKey(ui::kKeyRight, 1));
  EXPECT_EQ(w.GetWindowRect().left, 115);
  // Move To Origin: (0, 1), not (0, 0).
  w.SendMessage(ui::kWmCommand, kCmdMoveToOrigin);
  EXPECT_EQ(w.GetWindowRect().left, 0);
  EXPECT_EQ(w.GetWindowRect().top, 1);
}

// The Configure Channel dialog, opened without a modal loop.
struct OpenDialog {
  OpenDialog(ChannelRecord& record, int channel, ui::Wnd* owner) : dialog(record, channel, owner) {
    EXPECT_TRUE(dialog.Create());
  }
  ~OpenDialog() { dialog.DestroyWindow(); }
  ui::Edit& Edit(int id) { return *static_cast<ui::Edit*>(dialog.GetDlgItem(id)); }
  ui::Button& Button(int id) { return *static_cast<ui::Button*>(dialog.GetDlgItem(id)); }
  bool Ok() {
    dialog.SendMessage(ui::kWmCommand, ui::kIdOk);
    return dialog.LastMessage().empty();
  }
  CConfigureChannelDlg dialog;
};

TEST_F(PlayerMenu, ConfigureChannelShowsThePresetAndRebuildsIt) {
  CQuellvaneMPDlg w;
  Open(w);
  {
    // The default preset of channel 1 as a form.
    OpenDialog d(w.Record(1), 1, &w);
    EXPECT_EQ(d.Edit(1011).GetText(), "Channel #1");
    EXPECT_EQ(d.Edit(1015).GetText(), "224.1.1.1");
    EXPECT_EQ(d.Edit(1016).GetText(), "1770");
    EXPECT_TRUE(d.Button(kKindMulticast).GetCheck());
    EXPECT_FALSE(d.Button(kKindUnicast).GetCheck());
    EXPECT_EQ(static_cast<ui::Static*>(d.dialog.GetDlgItem(1010))->GetWindowText(), "Configure Channel #1");
    // A new name only: the multicast arguments stay.
    d.Edit(1011).SetText("Caf\xC3\xA9 Nord");
    EXPECT_TRUE(d.Ok());
  }
  EXPECT_EQ(w.Record(1).name, "Caf\xC3\xA9 Nord");
  EXPECT_EQ(w.Record(1).arguments, (Args{"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1"}));
  // Saved; channel 1 plays, so it starts again with its preset.
  w.SaveChannelPreset(1);
  char text[kSettingTextSize];
  EXPECT_STREQ(GetTextSetting("channel_name_1", text, "?"), "Caf\xC3\xA9 Nord");
  EXPECT_EQ(Fake::stops, std::vector<int>{-1});
  ASSERT_EQ(Fake::starts.size(), 2u);

  {
    // To a stream server with a login; the radio group keeps one choice.
    OpenDialog d(w.Record(2), 2, &w);
    d.Button(kKindServer).SetCheck(true);
    EXPECT_FALSE(d.Button(kKindMulticast).GetCheck());
    d.Edit(1015).SetText("10.1.1.1");
    d.Edit(1017).SetText("John Smith");
    d.Edit(1023).SetText("secret word");
    EXPECT_TRUE(d.Ok());
  }
  const Args server{"QuellvaneTransport", "/p", "1770", "/server", "10.1.1.1", "1770", "/s_login", "John Smith",
                    "/s_pass", "secret word"};
  EXPECT_EQ(w.Record(2).arguments, server);
  w.SaveChannelPreset(2);
  EXPECT_EQ(Fake::starts.size(), 2u) << "channel 2 does not play: no restart";
  // The stored string reads back as the same list, the password protected.
  const std::string stored = GetTextSetting("channel_arguments_2", text, "?");
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  ChannelRecord again[kChannelRecords];
  LoadChannels(again);
  EXPECT_EQ(again[2].arguments, server);
  EXPECT_EQ(again[1].name, "Caf\xC3\xA9 Nord");

  {
    // A refused OK: the dialog stays open and the preset is as it was.
    OpenDialog d(w.Record(2), 2, &w);
    d.Edit(1011).SetText("");
    EXPECT_FALSE(d.Ok());
    EXPECT_EQ(d.dialog.LastMessage(), "Channel's name is empty");
    EXPECT_TRUE(d.dialog.IsWindow());
    d.Edit(1011).SetText("Studio");
    d.Edit(1016).SetText("");
    EXPECT_FALSE(d.Ok());
    EXPECT_EQ(d.dialog.LastMessage(), "\"UDP Port\" field is empty");
    // Cancel leaves it too.
    d.dialog.SendMessage(ui::kWmCommand, ui::kIdCancel);
  }
  EXPECT_EQ(w.Record(2).arguments, server);
  EXPECT_EQ(w.Record(2).name, "Channel #2");
}

TEST(PlayerChannelButton, RightClickAsksForItsConfigureCommand) {
  ui::InitGuiThread();
  Commands parent;
  ASSERT_TRUE(parent.CreateTopLevel("t", ui::Rect::FromSize(0, 0, 100, 40), 0));
  CChannelBtn button;
  ASSERT_TRUE(button.CreateChild(&parent, kIdChannelButton1 + 3, ui::Rect::FromSize(0, 0, 20, 20), ui::kStyleVisible));
  button.SendMessage(ui::kWmRButtonDown, ui::kMouseRight, ui::PackPoint({2, 2}));
  EXPECT_TRUE(parent.got.empty()) << "posted, not sent";
  ui::PumpMessages(20);
  ASSERT_EQ(parent.got.size(), 1u);
  EXPECT_EQ(parent.got[0] & 0xFFFF, 32780);
}

TEST_F(PlayerMenu, NetworkJitterDialogStoresTheDepths) {
  CQuellvaneMPDlg w;
  ASSERT_TRUE(w.Create());
  const auto run = [&](const char* first, const char* second, bool ok) {
    CConfigureJitterCfg d(&w);
    EXPECT_TRUE(d.Create());
    EXPECT_EQ(d.JitterEdit().GetText(), std::to_string(Rx().NETWORK_JITTER.load()));
    EXPECT_EQ(d.Jitter2Edit().GetText(), std::to_string(RxFeedback().NETWORK_JITTER2.load()));
    d.JitterEdit().SetText(first);
    d.Jitter2Edit().SetText(second);
    d.SendMessage(ui::kWmCommand, ok ? ui::kIdOk : ui::kIdCancel);
    d.DestroyWindow();
    if (ok) w.StoreJitterValues();
  };
  RxFeedback().RebufferRequest = 0;
  run("12", "3", true);
  EXPECT_EQ(GetIntSetting("NETWORK_JITTER", 0), 12);
  EXPECT_EQ(GetIntSetting("NETWORK_JITTER2", 0), 3);
  EXPECT_EQ(w.Popup()->ItemText(kCmdNetworkJitter), "Network Jitter (12/3)\tAlt+J");
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);
  RxFeedback().RebufferRequest = 0;
  run("40", "50", false);  // Cancel: nothing changes
  EXPECT_EQ(Rx().NETWORK_JITTER.load(), 12);
  EXPECT_EQ(GetIntSetting("NETWORK_JITTER2", 0), 3);
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 0);
  run("-4", "abc", true);
  EXPECT_EQ(GetIntSetting("NETWORK_JITTER", -1), 0);
  EXPECT_EQ(GetIntSetting("NETWORK_JITTER2", -1), 0);
  EXPECT_EQ(w.Popup()->ItemText(kCmdNetworkJitter), "Network Jitter (0/0)\tAlt+J");
}

}  // namespace
