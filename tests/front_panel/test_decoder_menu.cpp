// The decoder's menu: value texts and actions as tables against a settings
// store of the test's own (the settings written, the restarts asked for),
// the editors behind the address and port entries, the upgrade program's
// checks, the choice and pruning of the tree, and the whole tree walked
// through a pseudo-terminal with the display's lines checked at every step.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "panel/adapter_config.h"
#include "decoder/decoder_core.h"
#include "panel/decoder_menu.h"
#include "panel/front_panel.h"
#include "panel/power_actions.h"
#include "decoder/startup_settings.h"
#include "foundation/settings.h"
#include "tests/front_panel/fake_panel_io.h"
#include "tests/front_panel/panel_fixture.h"
#include "transport/data_stack.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"

using panel_test::FakePanelIo;
using panel_test::PanelDevice;
using panel_test::PanelTest;

namespace {

// The stop hook is a free function with no object to keep state in, so the count lives here. It is
// atomic because a stop may be asked for from a thread other than the test's own, and the fixture
// zeroes it before every test.
std::atomic<int> stops{0};
void CountStop(int) { ++stops; }

// Stands in for the machine's power control: each request is only written down and reported as
// successful, so a test can reach the reboot entry without the machine going down.
class RecordingPower : public PowerActionDriver {
 public:
  bool Shutdown() override { return Note("shutdown"); }
  bool Reboot() override { return Note("reboot"); }
  bool Logoff() override { return Note("logoff"); }
  std::vector<std::string> calls;

 private:
  bool Note(const char* what) {
    calls.push_back(what);
    return true;
  }
};

// A machine with one adapter, for the menu's adapter entries.
class OneAdapter : public AdapterLister {
 public:
  // Replaces whatever the caller's list held and reports success, so the adapter entries see the
  // same single adapter on every machine the tests run on.
  bool List(std::vector<AdapterRecord>* adapters) override {
    AdapterRecord r;
    r.name = "eth0";
    r.description = "eth0";
    r.addresses = {{"10.1.2.3", "255.255.0.0"}};
    r.gateways = {"10.1.0.1"};
    *adapters = {r};
    return true;
  }
};

class DecoderMenuTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    stops = 0;
    // Starting from a default set drops any hook an earlier test installed, such as a watchdog
    // starter; only the stop hook is then filled in.
    DecoderHooksInUse = DecoderHooks();
    DecoderHooksInUse.onStop = &CountStop;
    SetPowerActionDriver(&power_);
    Panel.NetworkConfigPortsInUse = NetworkConfigPorts();
    Panel.NetworkConfigPortsInUse.lister = &adapters_;
    // Cleared before and after each test, because restart actions leave their exit code in this
    // global and a later check would read the old one.
    EmergencyExit = 0;
  }
  void TearDown() override {
    SetPowerActionDriver(nullptr);
    DecoderHooksInUse = DecoderHooks();
    Panel.NetworkConfigPortsInUse = NetworkConfigPorts();
    EmergencyExit = 0;
    PanelTest::TearDown();
  }
  RecordingPower power_;
  OneAdapter adapters_;
};

// The rows are cumulative: each one changes only what it names and reads on top of the state left
// by the rows before it. Rows with an empty setter therefore depend on their position, and moving
// or removing a row can change the answers below it.
TEST_F(DecoderMenuTest, ValueTextsFollowTheSettingsInEffect) {
  struct Case {
    std::function<void()> set;
    int id;
    const char* text;
  };
  // The number formats follow from the rows: 1250 ms reads "1.2 sec", 125.5 s reads "2:5" (two
  // minutes, five seconds, no leading zero), and 5000 bytes read "4 KB", the fraction of 5000 /
  // 1024 being dropped.
  const Case cases[] = {
      {[] { Rx().NetworkTransport = 0, Options.EnableMulticastIP = 0; }, 1, "IP"},
      {[] { Options.EnableMulticastIP = 1; }, 1, "IP M-CAST"},
      {[] {}, 5, "ON"},
      {[] { Rx().NetworkTransport = 1, Options.E1_transport = 1; }, 1, "E1"},
      {[] {}, 5, "OFF"},
      {[] {}, 1003, "OFF"},
      {[] {}, 1004, "ON"},
      {[] { Rx().NetworkTransport = 2; }, 1, "ASI"},
      {[] { Rx().NetworkTransport = 0, Options.EnableMulticastIP = 0, Rx().TCP = 1; }, 1008, "ON"},
      {[] {}, 1005, "OFF"},
      {[] { Options.PanelStateFlags = kPanelSdiVideo | kPanelSdiAudio; }, 2, "SDI-AUD+V"},
      {[] { Options.PanelStateFlags = kPanelXlrAudio; }, 2, "COM-XLR"},
      {[] { Options.PanelStateFlags = 0; }, 2, "COM-RCA"},
      // No output hardware here.
      {[] {}, 4001, "N/A"},
      {[] {}, 4002, "N/A"},
      {[] {}, 4004, "N/A"},
      {[] {}, 4005, "N/A"},
      {[] {}, 4009, "N/A"},
      {[] {}, 4003, "ON"},
      {[] { Rx().ResW = 1280, Rx().ResH = 720; }, 6, "1280x720"},
      {[] { Out().InputStandard = kStandardPal; }, 7, "50.00 fps"},
      {[] { Out().InputStandard = kStandard60; }, 7, "UKNOWN"},
      {[] { Rx().ReceiveStats.LostPictures = 7; }, 8, "7"},
      {[] { Rx().DecoderLatencyMs = 1250; }, 9, "1.2 sec"},
      {[] { Rx().ReceiveUptimeSeconds = 125.5; }, 10, "2:5"},
      {[] { Rx().ReceiveMbps = 3.25; }, 11, "3.2M"},
      {[] { Rx().BufferedBytes = 5000; }, 17, "4 KB"},
      {[] {}, 32, "3.164.03"},
      {[] { Rx().InvertFields = 1; }, 4006, "INV1"},
      {[] { Out().OutputAuto = 1, Options.NTSCJ = 1; }, 4011, "AUTO,+JAPAN"},
      {[] { Out().OutputAuto = 0, Out().OutputStandard = 2; }, 4011, "1080p23.98"},
      {[] { SetIntSetting("UsePSF", 1); }, 4011, "1080psf23.98"},
      {[] { Out().OutputStandard = 1, Out().Fix1080i = 1; }, 4011, "1080i25"},
      {[] { Out().Fix1080i = 0, Out().Fix720p = 0; }, 4011, "NOT-SET"},
      {[] { Out().Fix720p = 1, Out().OutputStandard = 4; }, 4011, "720p24"},
      {[] { Out().AV_SyncAdjust = -2; }, 4017, "-2 FRM"},
      {[] { Out().AV_SyncAdjust = 3; }, 4017, "+3 FRM"},
      {[] { Options.AV_TimingRefAdjust = 0; }, 4021, "0 LN"},
      {[] { Options.AV_TimingRefAdjustH = 5; }, 4028, "+5 PX"},
      {[] { SetIntSetting("SMPTEcomp", 1); }, 4030, "RGB"},
      {[] { SetIntSetting("SMPTEcomp", 7); }, 4030, "UNKNOWN"},
      {[] { Options.SDI2_Mode = 3; }, 4040, "SD-ANAMORPHIC"},
      {[] { Options.Enable24BitsAudio = 0; }, 4048, "20"},
      {[] { Options.EnableVANC = 2; }, 4049, "ON-DITHER"},
      {[] { Options.EnableVANC = 5; }, 4049, ""},
      {[] { Options.SdiAudChannels = 8; }, 4050, "8"},
      {[] { Rx().ColorSpace = 1; }, 5013, "4:2:2"},
      {[] { Rx().FEC_Shuffle = 1; }, 5113, "OFF"},
      {[] { Rx().FEC_Shuffle = 4; }, 5113, "4"},
      {[] { Rx().FEC_P_Enable = 1, Rx().FEC_Distance = 10, Rx().FEC_Packets = 1; }, 5114, "PAR 10/1"},
      {[] { Rx().FEC_P_Enable = 2, Rx().FEC_Distance = 20, Rx().FEC_Packets = 4; }, 5114, "R/S 20/4"},
      {[] { Rx().FEC_P_Enable = 0; }, 5114, "OFF"},
      {[] {}, 5117, "10"},
      {[] { SetIntSetting("AUTOJITTERTIMEOUT", 9999); }, 5117, "9999"},
      {[] { Rx().NETWORK_JITTER = 30; }, 5001, "30"},
      {[] { std::snprintf(Rx().Metadata.Texts[0], kMetadataTextSize, "SLUG ONE"); }, 5201, "SLUG ONE"},
      {[] {}, 5202, "N/A"},
      {[] { std::snprintf(Rx().Metadata.Texts[9], kMetadataTextSize, "12.5"); }, 4200, "SLUG ONE 12.5 "},
      {[] { Rx().Metadata.Texts[0][0] = Rx().Metadata.Texts[9][0] = '\0'; }, 4200, "N/A"},
      {[] {}, 7001, "1"},
      {[] { Options.TargetPort = 1800; }, 7009, "1800"},
      {[] {}, 7012, "HALF"},
      {[] {}, 9999, ""},
  };
  int k = 0;
  for (const Case& c : cases) {
    c.set();
    // Ids such as 1, 2 and 4011 occur in several rows, so the row number is needed in the message
    // to tell which one failed.
    EXPECT_STREQ(MenuValueText(c.id), c.text) << "case " << k << ", id " << c.id;
    ++k;
  }
  // The ten metadata texts at their longest stay within the value text.
  for (auto& t : Rx().Metadata.Texts) {
    // Fills all but the last byte and terminates there, the longest text a metadata slot can hold.
    std::memset(t, 'X', kMetadataTextSize - 1);
    t[kMetadataTextSize - 1] = '\0';
  }
  // Joined at full length, the texts end at 1023 characters, which with the terminator makes 1024
  // bytes. A change to the buffer size or to the cutting shows up here.
  EXPECT_EQ(std::strlen(MenuValueText(4200)), 1023u);
  for (auto& t : Rx().Metadata.Texts) t[0] = '\0';
  // The build date in upper case, its words joined by "-".
  const std::string date = MenuValueText(33);
  EXPECT_EQ(date.find(' '), std::string::npos);
  // Month, day and year need exactly two hyphens. The exact count also catches a doubled
  // separator, for instance from a day padded with an extra space.
  EXPECT_EQ(std::count(date.begin(), date.end(), '-'), 2) << date;
  // The rows above leave TCP and E1_transport at 1; the transport choice goes back to plain IP so
  // that it does not carry over.
  Rx().NetworkTransport = 0;
  Options.EnableMulticastIP = 0;
  Rx().TCP = 0;
  Options.E1_transport = 0;
}

TEST_F(DecoderMenuTest, ActionsWriteTheSettingsAndRestart) {
  struct Case {
    int id;
    std::vector<std::pair<const char*, int>> settings;
    int restarts;
  };
  // Each row gives the entry, the settings that must be in the store afterwards and the number of
  // stops it may cause. Ids written as a sum are the first entry of a choice list plus the
  // position in it, so 4031 + 2 must store SMPTEcomp 2. Rows with 0 restarts and settings are
  // changes taken up while the decoder runs.
  const Case cases[] = {
      {1003, {{"NetworkTransport", 1}, {"E1_transport", 0}}, 1},
      {1004, {{"NetworkTransport", 1}, {"E1_transport", 1}}, 1},
      {1005, {{"NetworkTransport", 0}, {"EnableMulticastIP", 0}, {"TCP", 0}}, 1},
      {1006, {{"NetworkTransport", 0}, {"EnableMulticastIP", 1}, {"TCP", 0}}, 1},
      {1008, {{"NetworkTransport", 0}, {"EnableMulticastIP", 0}, {"TCP", 1}}, 1},
      {4107, {{"NetworkTransport", 2}}, 1},
      {4003, {{"EnableXLR", 0}, {"EnableAES", 0}}, 1},
      {4005, {{"EnableSDI", 1}, {"EnableSDIAudio", 1}, {"EnableMAPCA", 0}}, 1},
      {4031 + 2, {{"SMPTEcomp", 2}}, 1},
      {4043, {{"SDI2_Mode", 2}}, 1},
      {5002 + 3, {{"NETWORK_JITTER", 30}}, 0},
      {5102 + 10, {{"NETWORK_JITTER2", 2000}}, 0},
      {5303 + 8, {{"StandbyDelayTimeSec", 60}}, 0},
      {5407, {{"AUTOJITTERTIMEOUT", 9999}}, 1},
      {5400, {{"AUTOJITTERTIMEOUT", 0}}, 1},
      {5500, {{"NTSCJ", 0}, {"OutputAuto", 1}}, 1},
      {5503, {{"OutputAuto", 0}, {"OutputStandard", 1}, {"Fix1080i", 1}, {"Fix720p", 0}}, 1},
      {5502, {{"OutputAuto", 0}, {"OutputStandard", 0}, {"Fix1080i", 0}, {"Fix720p", 1}}, 1},
      {5505, {{"UsePSF", 1}}, 1},
      {4019, {{"AV_SyncAdjust", 1}}, 0},
      {4020, {{"AV_SyncAdjust", 0}}, 0},
      {4024, {{"AV_TimingRefAdjust", -1}}, 0},
      {4026, {{"AV_TimingRefAdjustH", 1}}, 0},
      {4050, {{"SdiAudChannels", 8}}, 1},
      {4051, {{"Enable10bitDither", 1}, {"EnableVANC", 0}}, 1},
      {1073, {}, 1},
      {1001, {}, 0},
      // Hardware this machine does not have: nothing at all.
      {4001, {}, 0},
      {4002, {}, 0},
      {4004, {}, 0},
      {4009, {}, 0},
      {9999, {}, 0},
  };
  // Starting points for the entries that step or toggle from the current value: 6 channels become
  // 8, dither 0 becomes 1, and the adjustments move by one from 0. Entry 4020 undoes the step of
  // 4019, so those two rows must stay in this order.
  Options.SdiAudChannels = 6;
  Options.Enable10bitDither = 0;
  Out().AV_SyncAdjust = Options.AV_TimingRefAdjust = Options.AV_TimingRefAdjustH = 0;
  for (const Case& c : cases) {
    // Zeroed for each row, so the count compared below belongs to this entry alone.
    stops = 0;
    MenuAction(c.id);
    // The default -12345 is expected by no row, so a setting that was never written fails the
    // comparison instead of passing through its default.
    for (const auto& s : c.settings)
      EXPECT_EQ(GetIntSetting(s.first, -12345), s.second) << "id " << c.id << " " << s.first;
    EXPECT_EQ(stops.load(), c.restarts) << "id " << c.id;
  }
  // 1001 restarts through the exit code, as the decoder's own restarts do.
  EXPECT_EQ(EmergencyExit.load(), kExitStop);
  // Entry 5005 must reach the running receiver as well as the store. The live value is still 30 at
  // the end because entry 5112 writes NETWORK_JITTER2, not this one.
  EXPECT_EQ(Rx().NETWORK_JITTER.load(), 30);
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);
  // None of the entries in the table, including the restart by 1001, may go as far as the power
  // driver.
  EXPECT_TRUE(power_.calls.empty());
}

TEST_F(DecoderMenuTest, TogglesAndCycles) {
  // VANC steps 0, 1, 2, 0 with a restart each.
  Options.EnableVANC = 0;
  std::vector<std::string> shown;
  // The text is read after each action, so starting from 0 the first one seen is "ON", and the
  // third action wraps round to "OFF".
  for (int k = 0; k < 3; ++k) {
    MenuAction(4049);
    shown.push_back(MenuValueText(4049));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"ON", "ON-DITHER", "OFF"}));
  EXPECT_EQ(stops.load(), 3);
  // WIDE changes only "Wide" and restarts once.
  closeXML();
  // The store is closed, its file deleted and the store opened again, so that the file holds
  // nothing but what the next action writes. Without this, settings saved by the fixture or the
  // steps above would spoil the count of attributes below.
  std::remove((dir_ + "/qvn_mplayer.xml").c_str());
  initXML();
  stops = 0;
  Rx().Wide = 0;
  MenuAction(5509);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(GetIntSetting("Wide", -1), 1);
  // The file is read while the store is still open, so the action must have written it to disk by
  // itself.
  std::ifstream file(dir_ + "/qvn_mplayer.xml");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t element = text.find("<settings");
  ASSERT_NE(element, std::string::npos) << text;
  // Cuts out the opening tag from "<settings" up to its ">". Every attribute in it has one "=", so
  // a count of 1 means a single setting was saved.
  const std::string settings = text.substr(element, text.find('>', element) - element);
  EXPECT_EQ(std::count(settings.begin(), settings.end(), '='), 1) << text;
  // Field order 0, 1, 2 in turn, saved, with the start-up watchdog started.
  static int watchdogs = 0;
  DecoderHooksInUse.startWatchDog = [] { ++watchdogs; };
  // Starts at the last value, so the one press tests the wrap from 2 to 0.
  Rx().InvertFields = 2;
  MenuAction(4006);
  EXPECT_EQ(Rx().InvertFields.load(), 0);
  EXPECT_EQ(GetIntSetting("InvertFields", -1), 0);
  EXPECT_EQ(watchdogs, 1);
  // Shown on screen, not saved.
  Options.ShowTimer = 0;
  MenuAction(4008);
  EXPECT_EQ(Options.ShowTimer.load(), 1);
  // Getting the default -1 back shows that the store has no such setting; the stand-by image
  // below, in contrast, must be saved.
  EXPECT_EQ(GetIntSetting("ShowTimer", -1), -1);
  Options.EnableStandByImage = 1;
  MenuAction(4029);
  EXPECT_STREQ(MenuValueText(4029), "OFF");
  EXPECT_EQ(GetIntSetting("EnableStandByImage", -1), 0);
  MenuAction(7012);
  EXPECT_STREQ(MenuValueText(7012), "FULL");
  // Signal tests.
  const int signals[] = {0, 102, 101, 103, 104, 105};
  for (int k = 0; k < 6; ++k) {
    MenuAction(4201 + k);
    EXPECT_EQ(PanelTestSignal.load(), signals[k]);
  }
  // The signal number is a global, so it is put back to 0 rather than left at 105.
  PanelTestSignal = 0;
  // "SYSTEM": the decoder stops and the machine is asked to reboot (the
  // recording power driver stands in).
  MenuAction(1002);
  EXPECT_EQ(EmergencyExit.load(), kExitStop);
  // Comparing the whole list shows that exactly one request was made, and that none of the toggles
  // above made one.
  EXPECT_EQ(power_.calls, std::vector<std::string>{"reboot"});
}

TEST_F(DecoderMenuTest, RoleFileAndStatistics) {
  MenuAction(4108);
  std::ifstream role(dir_ + "/" + ApplianceRoleFile);
  std::string text((std::istreambuf_iterator<char>(role)), std::istreambuf_iterator<char>());
  // The space after the role name is part of the file's content, so the comparison includes it.
  EXPECT_EQ(text, "ENCODER ");
  EXPECT_EQ(stops.load(), 1);
  // A second choice must replace the file's content: text appended to the old role would read
  // "ENCODER SD_DECODER ".
  MenuAction(4112);
  std::ifstream again(dir_ + "/" + ApplianceRoleFile);
  text.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "SD_DECODER ");
  // With half duplex disabled, entries 4112 and 4109 together may add only one stop, taking the
  // count from 1 to 2.
  SetIntSetting("DisableHalfDuplex", 1);
  MenuAction(4109);
  EXPECT_EQ(stops.load(), 2);
  // Statistics: cleared once, then nothing is left to clear.
  Rx().ReceiveStats.LostPictures = 3;
  Rx().ReceiveMbps = 1.5;
  // The result tells whether there was anything to clear: 1 with a lost picture and a rate on
  // record, 0 on the second call when both are already zero.
  EXPECT_EQ(ClearReceiveCounters(), 1);
  EXPECT_STREQ(MenuValueText(8), "0");
  EXPECT_EQ(ClearReceiveCounters(), 0);
}

TEST_F(DecoderMenuTest, AddressAndPortEditors) {
  FakePanelIo io;
  SetPanelIo(&io);
  // The target port: 1770, thousands up once, accepted.
  io.Press({kKeyPrevious, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter});
  MenuAction(7010);
  // An accepted port goes to the store and to the live options alike, and it also turns multicast
  // on.
  EXPECT_EQ(GetIntSetting("TargetPort", 0), 2770);
  EXPECT_EQ(Options.TargetPort.load(), 2770);
  EXPECT_EQ(GetIntSetting("EnableMulticastIP", 0), 1);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(io.Line(0), "ENTER PORT:     ");
  // The multicast group from its default; the last octet's units up.
  io.Press({kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter,
            kKeyEnter, kKeyEnter, kKeyPrevious, kKeyEnter});
  MenuAction(2000);
  char text[kSettingTextSize];
  // The stored text drops the leading zeros that the editor shows.
  EXPECT_STREQ(GetTextSetting("MulticastIP", text, ""), "224.1.1.2");
  EXPECT_STREQ(Options.MulticastIP, "224.1.1.2");
  EXPECT_EQ(stops.load(), 2);
  // Cancelled: nothing changes.
  io.Press({kKeyBack});
  MenuAction(7011);
  EXPECT_STREQ(GetTextSetting("SecondIP", text, "none"), "none");
  EXPECT_EQ(stops.load(), 2);
  // io is local to this test, so the panel must let go of it before it is destroyed.
  SetPanelIo(nullptr);
  Options.MulticastIP[0] = '\0';
}

TEST_F(DecoderMenuTest, UpgradeRunsOnlyATrustedProgram) {
  std::string why;
  const std::string script = dir_ + "/upgrade.sh";
  {
    // The inner block closes the stream, so the script is complete on disk and no longer open for
    // writing when it is run further down.
    std::ofstream s(script);
    s << "#!/bin/sh\necho ran > '" << dir_ << "/upgraded'\n";
  }
  // The modes are set explicitly, as those given at creation depend on the umask and the temporary
  // folder's own mode.
  chmod(dir_.c_str(), 0755);
  chmod(script.c_str(), 0755);
  EXPECT_TRUE(UpgradeProgramAcceptable(script, &why)) << why;
  chmod(script.c_str(), 0777);
  EXPECT_FALSE(UpgradeProgramAcceptable(script, &why));
  EXPECT_NE(why.find("changed by others"), std::string::npos) << why;
  chmod(script.c_str(), 0755);
  // The script itself is back at 0755 here. The folder alone must be enough to refuse it, since
  // whoever can write to a folder can replace the files in it.
  chmod(dir_.c_str(), 0777);
  EXPECT_FALSE(UpgradeProgramAcceptable(script, &why));
  chmod(dir_.c_str(), 0755);
  EXPECT_FALSE(UpgradeProgramAcceptable(dir_ + "/missing", &why));
  // A folder is refused although it exists and has its execute bits set: the program must be a
  // regular file.
  EXPECT_FALSE(UpgradeProgramAcceptable(dir_, &why));
  // Only root can give a file to another user, so this part is passed over when the tests run
  // under an ordinary account.
  if (geteuid() == 0) {
    // Owned by another user.
    ASSERT_EQ(chown(script.c_str(), 1, 1), 0);
    EXPECT_FALSE(UpgradeProgramAcceptable(script, &why));
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
    // Ownership goes back to root, because the same script has to be accepted and run below.
    ASSERT_EQ(chown(script.c_str(), 0, 0), 0);
  }

  FakePanelIo io;
  SetPanelIo(&io);
  // Not configured: not run, said on the panel, no restart.
  MenuAction(1072);
  EXPECT_EQ(stops.load(), 0);
  EXPECT_EQ(io.Line(0), "UPGRADE         ");
  // Configured and trusted: started, then the decoder restarts.
  SetTextSetting("UpgradeProgram", script.c_str());
  MenuAction(1072);
  EXPECT_EQ(stops.load(), 1);
  // The script runs on its own after the action returns, so its marker file is awaited for up to
  // 500 times 10 ms, about 5 seconds. The loop itself never fails; the check after it decides.
  for (int k = 0; k < 500 && access((dir_ + "/upgraded").c_str(), F_OK) != 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(access((dir_ + "/upgraded").c_str(), F_OK), 0);
  SetPanelIo(nullptr);
}

TEST_F(DecoderMenuTest, TreeChoiceAndPruning) {
  const std::string folder = dir_ + "/appliance/";
  SetTextSetting("ApplianceFolder", folder.c_str());
  // Neither program folder exists yet, so the choice falls to the plain decoder menu.
  ChooseDecoderMenu();
  EXPECT_EQ(DecoderMenuTree.root[0].submenu, DecoderMenuTree.mainMenu);
  mkdir(folder.c_str(), 0755);
  mkdir((folder + "transport").c_str(), 0755);
  // An empty file is enough, as the choice depends on the program being present and not on its
  // content. One name from the list, here the second, is sufficient.
  std::ofstream(folder + TransportProgramFiles[1]) << "";
  ChooseDecoderMenu();
  EXPECT_EQ(DecoderMenuTree.root[0].submenu, DecoderMenuTree.variantB);
  // The transport program is still there, so this also shows that an encoder program takes
  // precedence over it.
  mkdir((folder + "encoder").c_str(), 0755);
  std::ofstream(folder + EncoderProgramFiles[3]) << "";
  ChooseDecoderMenu();
  EXPECT_EQ(DecoderMenuTree.root[0].submenu, DecoderMenuTree.variantA);
  // The signal tests run on into the pattern tests: 18 entries.
  int signalEntries = 0;
  for (const MenuItem* m = DecoderMenuTree.signalTests; m->text; ++m) ++signalEntries;
  EXPECT_EQ(signalEntries, 18);

  // Collects the ids up to the entry with a null text, which ends every menu. Comparing these
  // lists checks the order of the entries that remain as well as which ones are gone.
  auto ids = [](const MenuItem* menu) {
    std::vector<int> v;
    for (; menu->text; ++menu) v.push_back(menu->id);
    return v;
  };
  PruneDecoderMenu();
  PruneDecoderMenu();  // a second start removes nothing more
  // Pruning shortens the menus in place, so the expected lists are what is left for this machine's
  // hardware and settings.
  EXPECT_EQ(ids(DecoderMenuTree.network),
            (std::vector<int>{1005, 1008, 5115, 5116, 5117, 5001, 5101, 7009, 7001, 1001}));
  EXPECT_EQ(ids(DecoderMenuTree.output), (std::vector<int>{4011, 4037, 4006, 4010, 4017, 4047, 4048, 4050, 4049,
                                                           4051, 4029, 4036, 4035, 4007, 4008, 7012}));
  EXPECT_EQ(ids(DecoderMenuTree.variantA), (std::vector<int>{1, 2, 1000, 0, 5120, 4112, 4109, 4110, 6002}));
  // Without a peer application the panel switch goes.
  RegisterDecoderMenu();
  EXPECT_EQ(ids(DecoderMenuTree.variantA), (std::vector<int>{1, 2, 1000, 0, 5120, 4112, 4109, 4110}));
  EXPECT_EQ(ids(DecoderMenuTree.mainMenu), (std::vector<int>{1, 2, 1000, 0, 5120, 5121}));
  EXPECT_EQ(Panel.MenuCallbacksInUse.valueText, &MenuValueText);
  EXPECT_EQ(PanelInitialised.load(), 1);
  // The tree is global and its root still points at variantA, so the choice is put back to the
  // main menu.
  DecoderMenuTree.root[0].submenu = DecoderMenuTree.mainMenu;
}

// ---- the whole tree through a pseudo-terminal

class MenuWalk : public DecoderMenuTest {
 protected:
  // Presses one key on the panel and waits until the keypad loop has taken
  // it and polled again (so its menu step is done).
  void Press(uint8_t key) {
    // The poll count has to be read before the key is queued, or polls made in between would be
    // missed. The wait ends when the queue is empty and three more polls have come. After 5000
    // times 2 ms it gives up silently, and the next display check reports the trouble.
    const int before = device_.Polls();
    device_.QueueKeys({key});
    // The poll after the key's poll comes once the key's menu step is shown.
    for (int k = 0; k < 5000 && (device_.QueuedKeys() > 0 || device_.Polls() < before + 3); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The display has 16 columns: longer text is cut and shorter text filled with blanks. Comparing
  // the full width also catches remains of a longer text shown before.
  static std::string Pad(const std::string& s) {
    std::string t = s.substr(0, 16);
    t.resize(16, ' ');
    return t;
  }
  void Expect(const std::string& line1, const std::string& line2, const std::string& where) {
    EXPECT_EQ(device_.Line(0), Pad(line1)) << where;
    EXPECT_EQ(device_.Line(1), Pad(line2)) << where;
  }
  // Visits every entry of menu (shown under parent), entering its submenus.
  void Walk(MenuItem* menu, const MenuItem& parent, const std::string& path) {
    // Declared outside the loop because afterwards it holds the number of entries, which the
    // checks at the end of the menu need.
    int k = 0;
    for (; menu[k].text; ++k) {
      const MenuItem& e = menu[k];
      const std::string where = path + "/" + e.text;
      // The first entry is already on the display when the menu is entered, so only the later ones
      // need the key.
      if (k > 0) Press(0xBD);  // next
      const std::string value = MenuValueText(e.id);
      if (e.submenu == Panel.ValueMarkerPlain) {
        Expect(e.text, value, where);
      } else {
        const std::string parentValue = parent.id == 0 ? value : MenuValueText(parent.id);
        Expect(std::string(parent.text) + " " + parentValue, std::to_string(k + 1) + "." + e.text + " " + value,
               where);
      }
      ++visited_;
      // An entry without a submenu is an action, and enter would carry it out. The walk only looks
      // at these, so it neither changes settings nor asks for restarts.
      if (!e.submenu) continue;
      Press(0xBB);  // enter
      if (e.submenu == Panel.ValueMarkerNumbered) {
        Expect(std::to_string(k + 1) + "." + e.text, MenuValueText(e.id), where + " (value)");
      } else if (e.submenu != Panel.ValueMarkerPlain && e.submenu[0].text) {
        Walk(e.submenu, e, where);
      }
      // Back returns to the entry that was entered, not to the top of its menu, so the walk can go
      // on from the same k.
      Press(0xB7);  // back
    }
    if (k > 1) {
      Press(0xBD);  // next at the last entry keeps it
      EXPECT_EQ(device_.Line(1).substr(0, std::to_string(k).size() + 1), std::to_string(k) + ".") << path;
      for (int j = 1; j < k; ++j) Press(0xBE);  // back to the first entry
    }
  }
  PanelDevice device_;
  int visited_ = 0;
};

TEST_F(MenuWalk, EveryEntryShowsOnTheDisplay) {
  ASSERT_TRUE(device_.Ok());
  // The port setting names the terminal side of the test device, and it must be in the store
  // before RegisterDecoderMenu, after which the port is expected to be open and the keypad loop
  // running.
  SetTextSetting("LCDPort", device_.SlavePath().c_str());
  // A folder that does not exist makes the choice fall to the main menu, whatever is installed on
  // the machine.
  SetTextSetting("ApplianceFolder", (dir_ + "/none/").c_str());
  AllowPanelDevice(true);
  ChooseDecoderMenu();
  PruneDecoderMenu();
  RegisterDecoderMenu();
  ASSERT_TRUE(IsLCDPortOpen());
  ASSERT_EQ(Panel.KeypadLoopRunning.load(), 1);
  // The first key takes the panel from the status lines.
  Press(0xBD);
  EXPECT_EQ(Panel.PanelStatusMode.load(), 0);
  // One step byte for byte: line 2, then line 1, each behind its commands.
  device_.ClearBytes();
  // Next and then previous end on the first entry again, so the bytes sent for it are known in
  // full.
  Press(0xBD);
  Press(0xBE);
  const std::vector<uint8_t> bytes = device_.Bytes();
  std::string shown(bytes.begin(), bytes.end());
  const std::string line2 = std::string("\xFE\x02\xFE\xC0", 4) + Pad("1.NETWORK IP");
  const std::string line1 = std::string("\xFE\x02\xFE\x80", 4) + Pad("DECODER MENU IP");
  EXPECT_NE(shown.find(line2 + line1), std::string::npos);
  Walk(DecoderMenuTree.root[0].submenu, DecoderMenuTree.root[0], "");
  // A lower bound rather than an exact count: it catches a walk that ended early without tying the
  // test to every entry of the tree.
  EXPECT_GT(visited_, 150);
  // Back at level 1 the back key gives the panel to the status lines.
  Press(0xB7);
  EXPECT_EQ(Panel.PanelStatusMode.load(), 1);
  Expect("", "", "status");
  // The keypad loop must have ended before the test does, as it polls the device that is destroyed
  // along with the fixture.
  ShutdownPanel();
  EXPECT_EQ(Panel.KeypadLoopRunning.load(), 0);
}

}  // namespace
