// Panel sharing: which applications the INI file's entries make peers, and
// the hand-over of the panel between this process (the decoder) and a
// second process (panel_peer, playing the encoder) through the shared
// named events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "panel/front_panel.h"
#include "panel/test_hooks.h"
#include "platform/profile.h"
#include "platform/shared_event.h"
#include "tests/front_panel/panel_fixture.h"

extern char** environ;

using panel_test::PanelDevice;
using panel_test::PanelTest;

namespace {

std::atomic<int> decoderTaken{0};
void CountTaken() { ++decoderTaken; }

// A child process with its standard input and output on pipes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      int status;
      for (int k = 0; k < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  bool Running() const { return pid_ > 0; }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) < 0) ADD_FAILURE() << "cannot write to the peer";
  }
  // The next line the child prints, or "" after timeoutMs.
  std::string Line(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return "";
      char chunk[256];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

class PanelSharing : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // Events of this test only.
    instance_ = "paneltest" + std::to_string(getpid()) + std::to_string(++runs_);
    setenv("QUELLVANE_INSTANCE", instance_.c_str(), 1);
    decoderTaken = 0;
    SetPanelTakenHookForTest(&CountTaken);
  }
  void TearDown() override {
    SetPanelTakenHookForTest(nullptr);
    PanelTest::TearDown();
    for (const char* name : {"ENCODER", "DECODER", "STUDIO", "PLAYOUT", "RECORDER"})
      platform::SharedEvent::Unlink(std::string(name) + "_LCD");
    unsetenv("QUELLVANE_INSTANCE");
  }
  void Enter(const char* application) {
    ASSERT_TRUE(platform::WriteProfileText(PanelSharingFile(), kPanelSharingSection, std::string(application) + "_LCD",
                                           "1"));
  }
  static bool WaitFor(const std::atomic<int>& counter, int value, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (counter.load() >= value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string instance_;
  static int runs_;
};
int PanelSharing::runs_ = 0;

std::vector<std::string> MenuTexts(const MenuItem* menu) {
  std::vector<std::string> texts;
  for (; menu->text; ++menu) texts.push_back(menu->text);
  return texts;
}

TEST_F(PanelSharing, WithoutEntriesNoPeerAndTheNextStartSetsUpAgain) {
  EXPECT_EQ(InitLCDSharing("DECODER"), 0);
  EXPECT_EQ(Panel.PanelPeerCount.load(), 0);
  EXPECT_EQ(PanelInitialised.load(), 1);
  EXPECT_TRUE(MenuTexts(Panel.PanelApplicationTable).empty());
  // The count stayed 0, so the next call looks at the entries again.
  Enter("ENCODER");
  EXPECT_EQ(InitLCDSharing("DECODER"), 1);
}

TEST_F(PanelSharing, OnlyTheApplicationsWithEntriesStayInTheMenu) {
  Enter("ENCODER");
  Enter("DECODER");  // the own entry never counts
  EXPECT_EQ(InitLCDSharing("DECODER"), 1);
  EXPECT_EQ(MenuTexts(Panel.PanelApplicationTable), std::vector<std::string>{"ENCODER"});
  // A second start keeps what it found.
  EXPECT_EQ(InitLCDSharing("DECODER"), 1);
  EXPECT_TRUE(WaitFor(decoderTaken, 1));  // the own event starts set
  EXPECT_EQ(SelectLCDTarget(10000), 1);
  EXPECT_EQ(Panel.LCDTargetIndex.load(), 0);
  EXPECT_EQ(SelectLCDTarget(10004), 1);
  EXPECT_EQ(Panel.LCDTargetIndex.load(), 4);
  EXPECT_EQ(SelectLCDTarget(10005), 0);
  EXPECT_EQ(SelectLCDTarget(6002), 0);
  EXPECT_EQ(Panel.LCDTargetIndex.load(), 4);
}

TEST_F(PanelSharing, HandsThePanelToAnotherProcessAndGetsItBack) {
  Enter("ENCODER");
  Enter("DECODER");
  Child peer(QV_PANEL_PEER_PATH, {dir_ + "/", "ENCODER"});
  ASSERT_TRUE(peer.Running());
  ASSERT_EQ(peer.Line(), "PEERS 1");
  ASSERT_EQ(peer.Line(), "TAKEN");  // its own event starts set

  ASSERT_EQ(InitLCDSharing("DECODER"), 1);
  ASSERT_TRUE(WaitFor(decoderTaken, 1));

  // The decoder hands the panel to the encoder, which takes it.
  SelectLCDTarget(10000);
  const auto start = std::chrono::steady_clock::now();
  SwitchLCDTo(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(peer.Line(), "TAKEN");
  EXPECT_EQ(decoderTaken.load(), 1);

  // The encoder hands it back.
  peer.Send("switch 10001");
  EXPECT_EQ(peer.Line(), "SWITCHED");
  EXPECT_TRUE(WaitFor(decoderTaken, 2));

  // Once the encoder has left, nobody takes the panel: after 2 s the
  // decoder takes it back itself.
  peer.Send("quit");
  EXPECT_EQ(peer.Line(), "BYE");
  SwitchLCDTo(0);
  EXPECT_TRUE(WaitFor(decoderTaken, 3));
}

// Leaving the panel shows the shutdown banner and releases the panel; with
// the switch it also tells the target, and with release the sharing thread
// ends.
TEST_F(PanelSharing, LeavingShowsTheBannerAndReleaseEndsTheSharingThread) {
  PanelDevice device;
  ASSERT_TRUE(device.Ok());
  Enter("ENCODER");
  ASSERT_EQ(InitLCDSharing("DECODER"), 1);
  ASSERT_TRUE(WaitFor(decoderTaken, 1));
  auto encoder = platform::SharedEvent::Create("ENCODER_LCD", false);
  ASSERT_TRUE(encoder);
  encoder->Reset();
  SelectLCDTarget(10000);
  for (const int switchPanel : {0, 1}) {
    SCOPED_TRACE(switchPanel);
    if (switchPanel) {
      ASSERT_EQ(InitLCD(), 1);
    }
    ASSERT_EQ(OpenLCDPort(device.SlavePath().c_str()), 0);
    WriteLCDLine1("PLAYING");
    WriteLCDLine2("STREAM");
    EXPECT_EQ(LeavePanel(switchPanel, 1), 1);
    EXPECT_FALSE(IsLCDPortOpen());
    EXPECT_EQ(PanelInitialised.load(), 0);
    device.WaitQuiet(50);
    EXPECT_EQ(device.Line(0), "SHUTDOWN        ");
    EXPECT_EQ(device.Line(1), "........        ");
    EXPECT_EQ(encoder->IsSet(), switchPanel == 1);  // the encoder was told only with the switch
  }
  // The thread ends: a hand-back no longer reaches it.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto own = platform::SharedEvent::Create("DECODER_LCD", false);
  own->Set();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(decoderTaken.load(), 1);
}

}  // namespace
