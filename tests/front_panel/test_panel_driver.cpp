// The panel driver against a panel device on a pseudo-terminal: the exact
// bytes of each command, the character sets, the key replies of both
// keypads, the closed port, and the status lines' way to the shown texts
// and the display.
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder_thread.h"
#include "panel/front_panel.h"
#include "decoder/startup_settings.h"
#include "panel/test_hooks.h"
#include "foundation/status_lines.h"
#include "tests/front_panel/panel_fixture.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"

using panel_test::PanelDevice;
using panel_test::PanelTest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class PanelDriver : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    ASSERT_TRUE(device_.Ok());
    ASSERT_EQ(OpenLCDPort(device_.SlavePath().c_str()), 0);
    ASSERT_TRUE(IsLCDPortOpen());
  }
  // Bytes the device received since the last call.
  Bytes Take(size_t atLeast) {
    EXPECT_TRUE(device_.WaitBytes(atLeast));
    Bytes b = device_.Bytes();
    device_.ClearBytes();
    return b;
  }
  PanelDevice device_;
};

TEST_F(PanelDriver, LineWritesCursorAndTextAreTheProtocolsBytes) {
  WriteLCDLine1("HELLO");
  EXPECT_EQ(Take(9), Join({{0xFE, 0x02, 0xFE, 0x80}, Text("HELLO")}));
  // Only the first 16 characters of a line are sent.
  WriteLCDLine2("ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Take(20), Join({{0xFE, 0x02, 0xFE, 0xC0}, Text("ABCDEFGHIJKLMNOP")}));
  // Show pads to 17 characters, of which 16 reach the display.
  ShowLCDLine2("%d KB", 42);
  EXPECT_EQ(Take(20), Join({{0xFE, 0x02, 0xFE, 0xC0}, Text("42 KB           ")}));
  EXPECT_EQ(device_.Line(1), "42 KB           ");
  EXPECT_EQ(device_.Line(0), "HELLO           ");
  SetLCDEditCursor(5);
  EXPECT_EQ(Take(4), (Bytes{0xFE, 0xC5, 0xFE, 0x0D}));
  EXPECT_TRUE(device_.Blinking());
  EXPECT_EQ(device_.CursorLine(), 1);
  EXPECT_EQ(device_.CursorColumn(), 5);
  WriteLCDText("7");
  EXPECT_EQ(Take(1), Text("7"));
  EXPECT_EQ(device_.Line(1), "42 KB7          ");
}

TEST_F(PanelDriver, CharacterSetsReachTheCharacterGenerator) {
  LoadBarGlyphs();
  const Bytes bar = Take(64 * 3);
  ASSERT_EQ(bar.size(), 64u * 3);
  // One write of three bytes per row, the address running from 0 upward.
  for (int a = 0; a < 64; ++a) {
    EXPECT_EQ(bar[size_t(a) * 3], 0xFE);
    EXPECT_EQ(bar[size_t(a) * 3 + 1], 0x40 + a);
  }
  // Each row is 5 pixels, bit 4 the leftmost. Bars: cells 1 to 4 are framed
  // (full top and bottom rows) with that many columns lit from the left,
  // 5 is full, 6 an empty frame and 7 the left edge alone.
  auto barRow = [](int glyph, int row) -> int {
    const bool edge = row == 0 || row == 7;
    if (glyph == 0) return 0;
    if (glyph == 5 || (edge && glyph != 7)) return 0x1F;
    if (glyph == 6) return 0;
    if (glyph == 7) return 0x10;
    return 0x1F & ~((1 << (5 - glyph)) - 1);
  };
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(device_.GlyphRow(c, r), barRow(c, r)) << c << "/" << r;
  LoadEditorGlyphs();
  EXPECT_EQ(Take(5 * 8 * 3).size(), 5u * 8 * 3);
  // The editor's cells as they look on the display ('#' lit).
  const char* const editor[5][8] = {
      {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."},  // blank
      {"....#", "..#.#", ".#..#", "#####", ".#...", "..#..", ".....", "....."},  // enter
      {"..#..", ".###.", "#.#.#", "..#..", "..#..", "##.##", ".....", "....."},  // up
      {".....", "###..", "..#..", "#.#.#", ".###.", "..#..", ".....", "....."},  // down, from the left
      {".....", "..###", "..#..", "#.#.#", ".###.", "..#..", ".....", "....."},  // down, from the right
  };
  auto drawn = [](const char* row) {
    int bits = 0;
    for (int k = 0; k < 5; ++k) bits = bits << 1 | (row[k] == '#');
    return bits;
  };
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r)
      EXPECT_EQ(device_.GlyphRow(c, r), c < 5 ? drawn(editor[c][r]) : barRow(c, r)) << c << "/" << r;
}

// Bytes that write character rows from address 0 upward, one write each.
Bytes GlyphWrites(const std::vector<std::vector<uint8_t>>& glyphs) {
  Bytes b;
  int a = 0;
  for (const auto& rows : glyphs)
    for (uint8_t row : rows) b.insert(b.end(), {0xFE, uint8_t(0x40 + a++), row});
  return b;
}

// An editor on the panel itself (the menu's way to a number): its arrows go
// to the character generator before it shows anything, the bars come back
// when it ends, and its accept mark shows as the enter arrow's cell.
TEST_F(PanelDriver, EditorLoadsItsArrowsAndPutsTheBarsBack) {
  const Bytes editorSet = GlyphWrites({{0, 0, 0, 0, 0, 0, 0, 0},
                                       {0x01, 0x05, 0x09, 0x1F, 0x08, 0x04, 0x00, 0x00},
                                       {0x04, 0x0E, 0x15, 0x04, 0x04, 0x1B, 0x00, 0x00},
                                       {0x00, 0x1C, 0x04, 0x15, 0x0E, 0x04, 0x00, 0x00},
                                       {0x00, 0x07, 0x04, 0x15, 0x0E, 0x04, 0x00, 0x00}});
  const Bytes barSet = GlyphWrites({{0, 0, 0, 0, 0, 0, 0, 0},
                                    {0x1F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
                                    {0x1F, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1F},
                                    {0x1F, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1F},
                                    {0x1F, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1F},
                                    {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F},
                                    {0x1F, 0, 0, 0, 0, 0, 0, 0x1F},
                                    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}});
  // Enter on the accept mark at the end takes the number as it is.
  device_.QueueKeys({0xBB});
  int value = 42;
  EXPECT_EQ(EditNumberText(&value, "PORT:", 1), 1);
  EXPECT_EQ(value, 42);
  device_.WaitQuiet(50);
  const Bytes sent = device_.Bytes();
  ASSERT_GT(sent.size(), editorSet.size() + barSet.size());
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(editorSet.size())), editorSet) << "the arrows first";
  EXPECT_EQ(Bytes(sent.end() - long(barSet.size()), sent.end()), barSet) << "the bars last";
  EXPECT_EQ(device_.Line(0), "PORT:           ");
  EXPECT_EQ(device_.Line(1), "42              ");
  EXPECT_EQ(device_.GlyphRow(1, 0), 0x1F) << "the bars stay loaded";
}

TEST_F(PanelDriver, KeyRepliesOfBothKeypads) {
  struct Case {
    int variant;
    uint8_t reply;
    int key;
  };
  const Case cases[] = {
      {1, 0xB7, 1}, {1, 0xBB, 2}, {1, 0xBE, 3}, {1, 0xBD, 4}, {1, 0xBF, 0}, {1, 'G', 0}, {7, 0xBD, 4},
      {0, 'N', 1},  {0, 'K', 2},  {0, 'M', 3},  {0, 'G', 4},  {0, 'O', 0},  {0, 0xB7, 0},
  };
  for (const Case& c : cases) {
    Panel.KeypadVariant = c.variant;
    device_.QueueKeys({c.reply});
    EXPECT_EQ(ReadLCDKey(), c.key) << "variant " << c.variant << " reply " << int(c.reply);
    EXPECT_EQ(Take(2), (Bytes{0xFE, 0x06}));
  }
  // A reply that does not start with 0xFD is no key.
  Panel.KeypadVariant = 1;
  device_.SetReplyMarker(0xFC);
  device_.QueueKeys({0xB7});
  EXPECT_EQ(ReadLCDKey(), 0);
}

TEST_F(PanelDriver, SilentDeviceMeansNoKey) {
  // With the panel's own time-outs a poll gives up after about 54 ms.
  Panel.LCDPortTimeouts = platform::SerialTimeouts{20, 2, 50, 2, 20};
  ASSERT_EQ(OpenLCDPort(device_.SlavePath().c_str()), 0);
  device_.SetSilent(true);
  EXPECT_EQ(ReadLCDKey(), 0);
  EXPECT_EQ(device_.Polls(), 1);
}

// A read takes what the device sent, as much as came within the read
// time-outs; a closed port reads nothing.
TEST_F(PanelDriver, ReadsWhatTheDeviceSent) {
  Panel.LCDPortTimeouts = platform::SerialTimeouts{20, 2, 50, 2, 20};  // the panel's own
  ASSERT_EQ(OpenLCDPort(device_.SlavePath().c_str()), 0);
  uint8_t buffer[16] = {};
  int read = -1;
  ASSERT_TRUE(device_.Send({0x41, 0xFD, 0x00, 0x7F}));
  EXPECT_EQ(ReadLCDPort(buffer, 4, &read), 0);
  ASSERT_EQ(read, 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes({0x41, 0xFD, 0x00, 0x7F}));
  ASSERT_TRUE(device_.Send({0x11, 0x22}));
  EXPECT_EQ(ReadLCDPort(buffer, sizeof buffer, &read), 0);
  ASSERT_EQ(read, 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), Bytes({0x11, 0x22}));
  EXPECT_EQ(ReadLCDPort(buffer, sizeof buffer, &read), 0);
  EXPECT_EQ(read, 0);
  CloseLCDPort();
  ASSERT_TRUE(device_.Send({0x33}));
  read = -1;
  EXPECT_EQ(ReadLCDPort(buffer, 1, &read), 0);
  EXPECT_EQ(read, 0);
}

// The close-wait (a thread's routine) ends once the port is closed or
// forgotten, and not before; on a closed port it returns at once.
TEST_F(PanelDriver, TheCloseWaitEndsWithThePort) {
  for (void (*close)() : {&CloseLCDPort, &ForgetLCDPort}) {
    ASSERT_EQ(OpenLCDPort(device_.SlavePath().c_str()), 0);
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      WaitLCDPortClosed();
      ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past its first look
    EXPECT_FALSE(ended.load());
    const auto closed = std::chrono::steady_clock::now();
    close();
    waiter.join();
    // One look every 400 ms; the bound leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(3));
  }
  const auto start = std::chrono::steady_clock::now();
  WaitLCDPortClosed();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(PanelDriver, ClosedPortSendsNothingAndTheDeviceSettingsComeBack) {
  termios before;
  ASSERT_EQ(OpenLCDPort(""), 0);  // an empty name closes the open port
  EXPECT_FALSE(IsLCDPortOpen());
  int fd = open(device_.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  ASSERT_EQ(OpenLCDPort(device_.SlavePath().c_str()), 0);
  CloseLCDPort();
  termios after;
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  close(fd);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  device_.ClearBytes();
  EXPECT_EQ(ReadLCDKey(), 0);
  WriteLCDLine1("NOTHING");
  LoadBarGlyphs();
  device_.WaitQuiet(50);
  EXPECT_TRUE(device_.Bytes().empty());
  EXPECT_EQ(device_.Polls(), 0);
  EXPECT_EQ(OpenLCDPort((dir_ + "/no-such-device").c_str()), 1);
}

// Also for the superuser, whom the terminal's exclusive mode lets in.
TEST_F(PanelDriver, PortIsNotShared) {
  platform::SerialPort second;
  EXPECT_EQ(second.Open(device_.SlavePath(), B2400, Panel.LCDPortTimeouts), platform::SerialPort::kOpenFailed);
  CloseLCDPort();
  EXPECT_EQ(second.Open(device_.SlavePath(), B2400, Panel.LCDPortTimeouts), platform::SerialPort::kOpened);
}

TEST_F(PanelDriver, StatusLinesMoveToTheShownTextsAndTheDisplay) {
  ReleaseLCD();
  SetStatusLine1("DROPPED");
  EXPECT_EQ(FlushStatusLines(), 0);  // before InitLCD
  ASSERT_EQ(InitLCD(), 1);
  EXPECT_EQ(PendingStatusLine1[0], '\0');
  SetStatusLine1("abc");
  SetStatusLine2("%s", "SECOND LINE LONGER THAN SIXTEEN");
  EXPECT_EQ(FlushStatusLines(), 1);
  EXPECT_STREQ(ShownStatusLine1, "abc              ");
  EXPECT_STREQ(ShownStatusLine2, "SECOND LINE LONGER THAN SIXTEEN");
  EXPECT_EQ(PendingStatusLine1[0], '\0');
  device_.WaitQuiet(50);
  EXPECT_EQ(device_.Line(0), "abc             ");
  EXPECT_EQ(device_.Line(1), "SECOND LINE LONG");
  EXPECT_EQ(FlushStatusLines(), 0);  // nothing new
  // While the menu owns the panel the lines wait.
  Panel.PanelStatusMode = 0;
  SetStatusLine1("WAITS");
  EXPECT_EQ(FlushStatusLines(), 0);
  EXPECT_STREQ(ShownStatusLine1, "abc              ");
  Panel.PanelStatusMode = 1;
  EXPECT_EQ(FlushStatusLines(), 1);
  EXPECT_STREQ(ShownStatusLine1, "WAITS            ");
}

TEST_F(PanelDriver, ReleaseShowsTheBannerAndClosesThePort) {
  ASSERT_EQ(InitLCD(), 1);
  Panel.KeypadLoopRun = 1;
  EXPECT_EQ(ReleaseLCDWithBanner(), 1);
  EXPECT_FALSE(IsLCDPortOpen());
  EXPECT_EQ(PanelInitialised.load(), 0);
  EXPECT_EQ(Panel.KeypadLoopRun.load(), 0);
  device_.WaitQuiet(50);
  EXPECT_EQ(device_.Line(0), "SHUTDOWN        ");
  EXPECT_EQ(device_.Line(1), "........        ");
  // Released already: nothing to do, and the callback does not run.
  EXPECT_EQ(ReleaseLCD([] { return 7; }), 1);
}

// The panel's locks live for the process: status lines set and flushed on
// other threads while the panel starts and is released again and again
// keep whole texts, and the panel works afterwards.
TEST_F(PanelTest, PanelLocksOutliveReleases) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int k = 0; !stop; ++k) {
      SetStatusLine1("LINE %d", k);
      LogConsole("console %d\n", k);
    }
  });
  std::vector<std::string> torn;
  std::thread flusher([&] {
    while (!stop) {
      if (!FlushStatusLines()) continue;
      const std::string shown = ShownStatusLine1;
      int n = -1, used = 0;
      if (shown.size() != 17 || std::sscanf(shown.c_str(), "LINE %d%n", &n, &used) != 1 ||
          shown.find_first_not_of(' ', size_t(used)) != std::string::npos)
        torn.push_back(shown);
    }
  });
  for (int k = 0; k < 200; ++k) {
    InitLCD();
    ReleaseLCD();
  }
  stop = true;
  writer.join();
  flusher.join();
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn texts, the first \"" << torn[0] << "\"";
  // Every console line came whole and in order.
  std::istringstream lines(panel_test::Console());
  int last = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("console") == std::string::npos) continue;  // the panel's own lines
    int n = -1, used = 0;
    ASSERT_TRUE(std::sscanf(line.c_str(), "console %d%n", &n, &used) == 1 && size_t(used) == line.size()) << line;
    ASSERT_GT(n, last) << line;
    last = n;
  }
  EXPECT_GE(last, 0);
  ASSERT_EQ(InitLCD(), 1);
  SetStatusLine1("AFTER");
  EXPECT_EQ(FlushStatusLines(), 1);
  EXPECT_STREQ(ShownStatusLine1, "AFTER            ");
}

uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

TEST_F(PanelTest, InputStatusTextByMode) {
  SetPanelClockForTest(&FakeClock);
  InitLCD();
  struct Case {
    int transport, e1, multicast, streamFile;
    const char* server;
    uint32_t resync;
    const char* line1;
    const char* line2;
  };
  std::snprintf(Options.MulticastIP, sizeof Options.MulticastIP, "239.1.2.3");
  std::snprintf(Options.LocalAddressText, sizeof Options.LocalAddressText, "10.0.0.5");
  const Case cases[] = {
      {0, 0, 0, 0, "", 0, "IP 10.0.0.5", "NO INCOMING DATA, Unicast: NO SERVER"},
      {0, 0, 0, 0, "192.168.1.9", 0, "IP 10.0.0.5", "NO INCOMING DATA, Unicast: 192.168.1.9"},
      // The second line-1 text replaces the multicast one.
      {0, 0, 1, 0, "", 0, "IP 10.0.0.5", "NO INCOMING DATA, Multicast: 239.1.2.3"},
      {1, 0, 0, 0, "", 0, "T1 mode", "NO INCOMING DATA, Unicast: NO SERVER"},
      {1, 1, 0, 0, "", 0, "E1 mode", "NO INCOMING DATA, Unicast: NO SERVER"},
      {2, 0, 0, 0, "", 0, "ASI mode", "NO INCOMING DATA, Unicast: NO SERVER"},
      // A stream file writes no line 2; while resynchronising nothing.
      {1, 1, 0, 1, "", 0, "E1 mode", ""},
      {1, 1, 0, 1, "", 1234, "", ""},
  };
  fakeNow = 100000;
  Rx().LastPacketTime = fakeNow - 5000;
  UpdateLCDStatus();  // the first call only takes the time
  for (const Case& c : cases) {
    Rx().NetworkTransport = c.transport;
    Options.E1_transport = c.e1;
    Options.EnableMulticastIP = c.multicast;
    Rx().StreamFileActive = c.streamFile;
    std::snprintf(Rx().ServerAddress, sizeof Rx().ServerAddress, "%s", c.server);
    ResyncTime = c.resync;
    PendingStatusLine1[0] = PendingStatusLine2[0] = '\0';
    fakeNow += 300;
    Rx().LastPacketTime = fakeNow - 3001;
    UpdateLCDStatus();
    EXPECT_EQ(std::string(PendingStatusLine1).substr(0, std::strlen(c.line1)), c.line1);
    EXPECT_EQ(std::string(PendingStatusLine2).substr(0, std::strlen(c.line2)), c.line2);
    if (!*c.line1) {
      EXPECT_EQ(PendingStatusLine1[0], '\0');
    }
    if (!*c.line2) {
      EXPECT_EQ(PendingStatusLine2[0], '\0');
    }
  }
  // Packets within the last 3 s, or less than 300 ms since the last look:
  // nothing.
  Rx().NetworkTransport = 0;
  Rx().StreamFileActive = 0;
  ResyncTime = 0;
  PendingStatusLine1[0] = '\0';
  fakeNow += 300;
  Rx().LastPacketTime = fakeNow - 3000;
  UpdateLCDStatus();
  fakeNow += 300;
  ASSERT_EQ(fakeNow % 2, 0u);
  Rx().LastPacketTime = fakeNow | 1;  // noted in this millisecond, with its low bit set
  UpdateLCDStatus();
  EXPECT_EQ(PendingStatusLine1[0], '\0');
  EXPECT_EQ(PendingStatusLine2[0], '\0');
  fakeNow += 299;
  Rx().LastPacketTime = 0;
  UpdateLCDStatus();
  EXPECT_EQ(PendingStatusLine1[0], '\0');
  fakeNow += 1;
  UpdateLCDStatus();
  EXPECT_NE(PendingStatusLine1[0], '\0');
  SetPanelClockForTest(nullptr);
  Rx().NetworkTransport = 0;
  Options.E1_transport = 0;
  Options.EnableMulticastIP = 0;
  Rx().ServerAddress[0] = Options.MulticastIP[0] = Options.LocalAddressText[0] = '\0';
}

}  // namespace
