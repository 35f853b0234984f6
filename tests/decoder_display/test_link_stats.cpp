// Link statistics: the loss count of a sent-packet bitmap, the one-way delay,
// the sequence window, and the receive rates with their decaying window.
// Link-information packets are made by our stream writer and go through the
// same receive step the receive thread gives every packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "foundation/settings.h"
#include "foundation/status_lines.h"
#include "foundation/test_hooks.h"
#include "platform/zero_pages.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

namespace {

// ---- the loss count ----

struct LossCase {
  const char* name;
  // Numbers that arrived over the link, oldest first in wrap order, so 0 may follow 65534.
  std::vector<uint16_t> window;
  // The number bit 0 of the bitmap stands for; bit k stands for base + k modulo 65536.
  uint16_t base;
  std::vector<uint8_t> bitmap;
  int lost;
};

TEST(LinkLoss, KnownAnswers) {
  // A number is lost when its bit is set, it lies between the window's first and last number, and
  // the window lacks it. In the case where the bitmap wraps, 16 set bits from 65530 cover 65530 to
  // 9. 65530 lies before the window's start at 65531, which leaves 15 numbers, and 3 of those
  // arrived, so 12 are lost.
  const LossCase cases[] = {
      {"packet 4 of 1..6", {1, 2, 3, 5, 6}, 1, {0x3F}, 1},
      {"bit k is base + k, least significant bit first", {100, 102}, 100, {0x02}, 1},
      {"a packet not sent over the link is not lost", {100, 102}, 100, {0x05}, 0},
      {"sent beyond the newest number: not counted", {10, 11}, 10, {0xFF}, 0},
      {"the window starts after the base", {5, 6, 8, 9}, 7, {0x0F}, 1},
      {"a window of one number counts nothing", {7}, 5, {0xFF}, 0},
      {"the window starts beyond the bitmap", {40, 41, 43}, 0, {0xFF}, 0},
      {"sequence numbers wrap inside the window", {65533, 65534, 0, 2}, 65533, {0x3F}, 2},
      {"the bitmap wraps", {65531, 3, 9}, 65530, {0xFF, 0xFF}, 12},
      {"window before the wrap, bitmap after it", {65534, 65535, 1}, 0, {0x03}, 1},
  };
  for (const LossCase& c : cases)
    EXPECT_EQ(CountLostFromBitmap(c.window.data(), int(c.window.size()), c.base, c.bitmap.data(),
                                  int(c.bitmap.size())),
              c.lost)
        << c.name;
}

// ---- the one-way delay ----

TEST(LinkDelay, MicrosecondBorrow) {
  // The sender's time comes as seconds and microseconds, the receiver's as one microsecond count.
  // At 10.2 s, a packet sent at 8.7 s has the larger fraction, so one second is borrowed: 10 - 8 -
  // 1 = 1 s and 1200000 - 700000 = 500 ms. Part milliseconds are cut off, not rounded: 499.5 gives
  // 499.
  struct Case {
    const char* name;
    int64_t nowUs;
    uint32_t sentS, sentUs;
    int seconds, ms;
  } cases[] = {
      {"1.5 s ago, microseconds above the receiver's", 10200000, 8, 700000, 1, 500},
      {"borrow keeps the fraction", 10200000, 8, 700500, 1, 499},
      {"a microsecond short of a second", 10000000, 9, 1, 0, 999},
      {"no borrow", 10700000, 10, 200000, 0, 500},
      {"sent in the future", 10000000, 12, 0, -2, 0},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a result that was left unwritten fails the comparison.
    int s = -1, ms = -1;
    ComputeLinkDelay(c.nowUs, c.sentS, c.sentUs, &s, &ms);
    EXPECT_EQ(s, c.seconds) << c.name;
    EXPECT_EQ(ms, c.ms) << c.name;
  }
}

// ---- the receive step with link-information packets ----

uint32_t g_ms = 1000;
// Time stands still between the steps that move g_ms, so the intervals the tests rely on are
// exact.
uint32_t FakeMs() { return g_ms; }
int64_t g_wallUs = 0;
int64_t FakeWallUs() { return g_wallUs; }

std::vector<std::string>& ConsoleLines() {
  static std::vector<std::string> lines;
  return lines;
}

// The settings folder is made once and shared by the whole suite, so a setting changed in one test
// stays for the next unless it is put back. Clocks, console lines and receive state are set up
// afresh for each test.
class LinkStats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qv-linkstats-XXXXXX";
    folder_ = mkdtemp(tmpl);
    // The folder has to be set before initXML, so that the settings store opens in the temporary
    // folder.
    SetSettingsFolderForTest(folder_ + "/");
    initXML();
  }
  static void TearDownTestSuite() {
    closeXML();
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  void SetUp() override {
    ConsoleLines().clear();
    SetConsoleSinkForTest([](const char* t) { ConsoleLines().emplace_back(t); });
    SetReceiveClocksForTest(&FakeMs, nullptr);
    SetLinkStatsWallClockForTest(&FakeWallUs);
    g_ms = 1000;
    EmergencyExit.store(0);
    Rx().TransportStop.store(0);
    Rx().StreamFilePath[0] = 0;
    Rx().StreamFilePathSet.store(0);
    Rx().Metadata = MetadataValues();
    ResetMetadata(0);
    Rx().MetadataChecksum.store(0);
    Rx().CurrentStreamId.store(-1);
    InitDataStack();
    // Has to come before ResetReceiveState, which reaches the link statistics through a hook.
    AddTransportResetHooks();
    ResetReceiveState();  // resets the link statistics through its hook
    RxFeedback().RebufferRequest.store(0);
    Rx().NETWORK_JITTER.store(1000);
  }
  void TearDown() override {
    SetReceiveClocksForTest(nullptr, nullptr);
    SetLinkStatsWallClockForTest(nullptr);
    SetConsoleSinkForTest(nullptr);
    FreeDataStack();
  }
  // One packet through the receive step, in a buffer of its exact size.
  static void Receive(const qvw::Packet& p, uint32_t address, uint16_t port) {
    std::vector<uint8_t> buffer(p);
    HandleReceivedPacket(buffer.data(), int(buffer.size()), address, port);
  }
  static qvw::Packet Video(uint16_t seq) {
    const uint8_t payload[16] = {1, 2, 3};
    return qvw::MakeTransportPacket(seq, 7, PT_VIDEO_420, 40u * seq, payload, sizeof payload);
  }
  // A packet that counts toward none of the media rates.
  static qvw::Packet Other(uint16_t seq) {
    const uint8_t payload[4] = {0x80, 0x80, 0, 0};
    return qvw::MakeTransportPacket(seq, 7, PT_CAPTIONS, 40u * seq, payload, sizeof payload);
  }
  static bool Console(const std::string& needle) {
    for (const auto& l : ConsoleLines())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  static std::string folder_;
};
std::string LinkStats::folder_;

// Addresses hold their first octet in the low byte: 0x0B00000A read from the low end is 0A, 00,
// 00, 0B, which is 10.0.0.11.
constexpr uint32_t kLinkA = 0x0A00000A;  // 10.0.0.10
constexpr uint32_t kLinkB = 0x0B00000A;  // 10.0.0.11

TEST_F(LinkStats, TwoLinksReportTheirNamesDelaysAndLosses) {
  // The encoder sends 1..20 alternately over two links; link A loses 5 and 9
  // of its packets, link B loses 14. Each link's bitmap names its packets.
  qvw::LinkInfo a, b;
  a.Name = "Cell-1";
  a.Provider = "Carrier A";
  b.Name = "Sat";
  b.Provider = "Carrier B";
  a.BitmapBase = b.BitmapBase = 1;
  a.Bitmap.assign(3, 0);
  b.Bitmap.assign(3, 0);
  for (uint16_t s = 1; s <= 20; ++s) {
    // Number s has bit (s - 1) % 8 of byte (s - 1) / 8, as the base is 1: packet 9 is bit 0 of
    // byte 1, and packet 20 is bit 3 of byte 2.
    const bool onA = s % 2 == 1;
    (onA ? a : b).Bitmap[(s - 1) / 8] |= uint8_t(1u << ((s - 1) % 8));
    // The skip comes after the bit is set, so these three are marked as sent but do not arrive.
    // Skipping earlier would leave them unmarked and they would not count as lost.
    if (s == 5 || s == 9 || s == 14) continue;
    Receive(Video(s), onA ? kLinkA : kLinkB, 1770);
  }
  g_wallUs = 1000LL * 1000000 + 250000;
  a.HasSendTime = true;
  a.SendSeconds = 999;
  a.SendMicroseconds = 750000;  // 0.5 s earlier: borrows a second
  Receive(qvw::MakeLinkInfoPacket(21, 7, 840, a), kLinkA, 1770);
  Receive(qvw::MakeLinkInfoPacket(22, 7, 880, b), kLinkB, 1770);

  // Entries follow the order in which the addresses were first heard: packet 1 came over link A,
  // so A is entry 0 and B is entry 1.
  ASSERT_EQ(CountInterfaces(), 2);
  char text[300];
  GetInterfaceName(0, text, sizeof text);
  EXPECT_STREQ(text, "Cell-1");
  GetInterfaceProvider(1, text, sizeof text);
  EXPECT_STREQ(text, "Carrier B");
  GetInterfaceAddress(1, text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.11");
  EXPECT_EQ(GetInterfaceDelay(0), 500);
  EXPECT_EQ(GetInterfaceDelay(1), kDelayUnknown);  // no send time seen
  int sequences = 0;
  EXPECT_EQ(GetInterfaceLoss(0, &sequences), 2);
  EXPECT_EQ(sequences, 9);  // 1..19 odd but 5 and 9, and the link-information packet
  EXPECT_EQ(GetInterfaceLoss(1, &sequences), 1);
  EXPECT_EQ(GetInterfaceState(0), kInterfaceActive);
  EXPECT_EQ(GetInterfaceBitrate(5), 0);  // no such entry
}

TEST_F(LinkStats, RepeatsAddBytesWithoutASecondEntryAndOrderWraps) {
  Receive(Video(65534), kLinkA, 1);
  Receive(Video(1), kLinkA, 1);
  Receive(Video(65535), kLinkA, 1);
  Receive(Video(0), kLinkA, 1);
  // From here the test reads and changes the shared table directly, so it holds the table's lock.
  platform::CsGuard g(Rx().InterfaceStatsLock);
  InterfaceEntry& e = InterfaceInfo[0];
  ASSERT_EQ(e.WindowCount, 4);
  // The arrival order was 65534, 1, 65535, 0; the window is kept in sequence order across the
  // wrap, as the loss count expects of it.
  EXPECT_EQ(e.Window[0], 65534);
  EXPECT_EQ(e.Window[1], 65535);
  EXPECT_EQ(e.Window[2], 0);
  EXPECT_EQ(e.Window[3], 1);
  const uint32_t bytes = e.ByteCount;
  // A repeat returns 0 and leaves the window and the count as they were, but its 100 bytes are
  // still added, since they did use the link.
  EXPECT_EQ(TrackInterfaceSequence(&e, 65535, 100), 0);
  EXPECT_EQ(e.WindowCount, 4);
  EXPECT_EQ(GetSequenceCount(&e), 4);
  EXPECT_EQ(e.ByteCount, bytes + 100);
}

TEST_F(LinkStats, AFullWindowDropsItsOlderHalf) {
  platform::CsGuard g(Rx().InterfaceStatsLock);
  InterfaceEntry& e = InterfaceInfo[0];
  for (int s = 0; s < kInterfaceWindowLimit; ++s) TrackInterfaceSequence(&e, uint16_t(s), 10);
  ASSERT_EQ(e.WindowCount, kInterfaceWindowLimit);
  // The window is full with 0 to limit - 1. One more number drops the older half, so limit / 2
  // numbers and the new one remain, and the oldest left is limit / 2.
  TrackInterfaceSequence(&e, uint16_t(kInterfaceWindowLimit), 10);
  EXPECT_EQ(e.WindowCount, kInterfaceWindowLimit / 2 + 1);
  EXPECT_EQ(e.Window[0], kInterfaceWindowLimit / 2);
  // The count covers the numbers dropped from the window too, so it can exceed WindowCount.
  EXPECT_EQ(e.SequenceCount, kInterfaceWindowLimit + 1);
}

// A reset forgets what an entry held; the window room of an entry that never
// held a link is not written (it stays out of memory).
TEST_F(LinkStats, AResetClearsWhatAnEntryHeldAndLeavesUnusedRoomUntouched) {
  {
    // The guard sits in its own block so that the lock is released before ResetStatData runs.
    platform::CsGuard g(Rx().InterfaceStatsLock);
    InterfaceEntry& e = InterfaceInfo[0];
    for (int s = 0; s < 3000; ++s) TrackInterfaceSequence(&e, uint16_t(s), 10);
    e.State = kInterfaceActive;
    e.LostCount = 5;
    std::strcpy(e.Name, "link");
    e.Bitrate = 900;
  }
  ResetStatData();
  platform::CsGuard g(Rx().InterfaceStatsLock);
  const InterfaceEntry& e = InterfaceInfo[0];
  EXPECT_EQ(e.WindowCount, 0);
  EXPECT_EQ(e.SequenceCount, 0);
  EXPECT_EQ(e.State, kInterfaceFree);
  EXPECT_EQ(e.ByteCount, 0u);
  EXPECT_EQ(e.LostCount, 0);
  EXPECT_EQ(e.Name[0], 0);
  EXPECT_EQ(e.Bitrate, 0);
  // Unknown has a value of its own, because a delay of 0 would be a valid measurement.
  EXPECT_EQ(e.DelaySeconds, kDelayUnknown);
  EXPECT_EQ(e.MaxDelay, kDelayUnknown);
  for (int s = 0; s < 3000; ++s) ASSERT_EQ(e.Window[s], 0) << s;
  // Pages wholly inside the last entry's window.
  const uint8_t* room = reinterpret_cast<const uint8_t*>(InterfaceInfo[kInterfaceEntries - 1].Window);
  // 8192 bytes are left out at each end, since the window need not start or end on a page boundary
  // and a page shared with other fields may be resident.
  EXPECT_EQ(platform::ResidentBytes(room + 8192, sizeof InterfaceInfo[0].Window - 16384), 0u);
}

// An item is a type byte, a two-byte length with the low byte first, and its data. The first case
// claims 200 bytes but holds two. The last one is well formed in length, but its microseconds are
// 0x0F4240 = 1000000, one above the largest valid fraction of a second.
TEST_F(LinkStats, MalformedItemsAreRefusedWithinThePayload) {
  // Each payload is held in a buffer of its own size, so a read past it is
  // caught by the address sanitizer.
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"item longer than the payload", {0, 200, 0, 'a', 'b'}},
      {"item header cut short", {0, 1}},
      {"bitmap longer than its item", {3, 6, 0, 1, 0, 200, 0, 0xFF, 0xFF}},
      {"bitmap item without its lengths", {3, 2, 0, 1, 0}},
      {"send time item too short", {2, 4, 0, 1, 2, 3, 4}},
      {"send time microseconds out of range", {2, 8, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0}},
  };
  // Packets 1 and 3 leave a gap at 2. If the overlong bitmap with base 1 were used in part, its
  // set bits would make 2 a lost packet, so the zero loss at the end shows that nothing was taken
  // from it.
  Receive(Video(1), kLinkA, 5);
  Receive(Video(3), kLinkA, 5);
  uint16_t seq = 10;
  for (const Case& c : cases) {
    qvw::Packet p = qvw::MakeTransportPacket(seq++, 7, PT_LINK_INFO, 400, c.payload.data(), c.payload.size());
    // Cleared for each case, so that a refusal found below belongs to this packet and not to an
    // earlier one.
    ConsoleLines().clear();
    SetLogClockForTest([] { return g_ms += 2000; });  // each refusal passes the throttle
    Receive(p, kLinkA, 5);
    SetLogClockForTest(nullptr);
    EXPECT_TRUE(Console("Link information packet refused")) << c.name;
  }
  int sequences = 0;
  EXPECT_EQ(GetInterfaceLoss(0, &sequences), 0);
  EXPECT_EQ(GetInterfaceDelay(0), kDelayUnknown);
}

TEST_F(LinkStats, AThirtyThirdSourceIsNotTracked) {
  for (uint32_t i = 0; i < 33; ++i) Receive(Video(uint16_t(i)), 0x0100000A + (i << 24), 1770);
  EXPECT_EQ(CountInterfaces(), kInterfaceEntries);
}

TEST_F(LinkStats, PerLinkLogAndStaleLinks) {
  const std::string log = folder_ + "/links.txt";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The log file is created in the current folder, so the test moves into the temporary one and
  // returns before it reads the file.
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  SetIntSetting("LOG", 1);
  OpenLogFile(-1);
  qvw::LinkInfo a;
  a.Name = "Cell-1";
  a.Provider = "Carrier A";
  a.HasSendTime = true;
  g_wallUs = 2000LL * 1000000;
  // Sent at 1998.5 s and received at 2000 s: the delay is 1.5 s, which the log shows as 1.50 and
  // the maximum as 1500 ms.
  a.SendSeconds = 1998;
  a.SendMicroseconds = 500000;
  Receive(qvw::MakeLinkInfoPacket(1, 7, 0, a), kLinkA, 1770);  // the first packet after a reset logs
  g_ms += 6000;  // no packet for six seconds
  // A packet from the other link is what brings the statistics up to date: link A, silent for six
  // seconds, turns stale while B is active.
  Receive(Video(2), kLinkB, 1770);
  // Closing the log writes out what is still buffered before the file is read.
  CloseLogFile();
  SetIntSetting("LOG", 0);
  ASSERT_EQ(chdir(cwd), 0);
  std::string text;
  if (std::FILE* f = std::fopen((folder_ + "/qvp_log.txt").c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  EXPECT_NE(text.find("--- STATS----AJ("), std::string::npos) << text;
  EXPECT_NE(text.find("if0 delay = 1.50; name=Cell-1; provider=Carrier A; bitrate="), std::string::npos) << text;
  EXPECT_NE(text.find("ip=10.0.0.10"), std::string::npos);
  EXPECT_EQ(GetInterfaceState(0), kInterfaceStale);
  EXPECT_EQ(GetInterfaceState(1), kInterfaceActive);
  EXPECT_EQ(GetInterfaceMaxDelay(0), 1500);
}

// ---- the receive rates ----

TEST_F(LinkStats, RatesDecayOverTheirWindowAndShowOnTheStatusLines) {
  PanelReady.store(1);
  Rx().ResW.store(720);
  Rx().ResH.store(480);
  Rx().ColorSpace.store(0);
  UpdateReceiveStats();  // the statistics start now
  Receive(Other(1), kLinkA, 1);  // the receive thread stored something new
  // Set after the packet was received, so these round figures replace whatever it added; the
  // packet itself serves to let the next update compute.
  Rx().ReceiveStats.TotalBytes = 10000;
  Rx().ReceiveStats.VideoBytes = 10000;
  Rx().ReceiveStats.VideoPackets = 10;
  g_ms += 2000;
  UpdateReceiveStats();
  // 10000 bytes are 80000 bits, over 2 s 40000 bits per second. Divided by 1048576 that is 0.038,
  // and by 1024 it is the 39 on the status line.
  EXPECT_NEAR(Rx().ReceiveMbps.load(), 0.038, 0.0005);
  // Each computation takes a tenth off the byte counters, so older traffic fades out instead of
  // being dropped at once: 10000 becomes 9000.
  EXPECT_EQ(Rx().ReceiveStats.VideoBytes.load(), 9000u);
  EXPECT_EQ(Rx().ReceiveStats.TotalBytes.load(), 9000u);
  EXPECT_NE(std::string(Rx().StatsLine).find("|0.04 Mbps|720x480-4:2:0|FEC=OFF%|"), std::string::npos) << Rx().StatsLine;
  EXPECT_NE(std::string(Rx().StatsLine).find("[L=0 R=0] OV=0|0h: 0m: 2s|"), std::string::npos) << Rx().StatsLine;
  // rfind from position 0 can match at the start alone, so this tests the beginning of the line
  // and leaves its tail open.
  EXPECT_EQ(std::string(PendingStatusLine1).rfind("Kbps:  39 Video:  39 Audio: 0 FEC:  0 Ovr: 0% L=0,R=0", 0), 0u)
      << PendingStatusLine1;
  EXPECT_EQ(std::string(PendingStatusLine2).rfind("720x480 BUF=0K[1 pkts] J=(1000/", 0), 0u) << PendingStatusLine2;

  // 400 ms later nothing is computed; nor without new packets.
  Receive(Other(2), kLinkA, 1);
  g_ms += 400;
  UpdateReceiveStats();
  EXPECT_EQ(Rx().ReceiveStats.VideoBytes.load(), 9000u);
  // Now 1000 ms have passed since the last computation and packet 2 is still waiting to be
  // counted, so the update runs: 9000 becomes 8100.
  g_ms += 600;
  UpdateReceiveStats();
  EXPECT_EQ(Rx().ReceiveStats.VideoBytes.load(), 8100u);
  // No packet has come since that computation, so the counter stays at 8100 instead of falling to
  // 7290.
  g_ms += 600;
  UpdateReceiveStats();
  EXPECT_EQ(Rx().ReceiveStats.VideoBytes.load(), 8100u);
  // PanelReady is global and SetUp does not reset it, so the test puts it back itself.
  PanelReady.store(0);
}

TEST_F(LinkStats, RebufferingShowsBuffering) {
  PanelReady.store(1);
  UpdateReceiveStats();
  // The update needs both a new packet and enough elapsed time; without this packet the status
  // line would not be rebuilt.
  Receive(Video(1), kLinkA, 1);
  RxFeedback().RebufferRequest.store(1);
  g_ms += 600;
  UpdateReceiveStats();
  EXPECT_EQ(Rx().StatsBuffering.load(), 1);
  EXPECT_EQ(std::string(PendingStatusLine1).rfind("Buffering ...", 0), 0u);
  PanelReady.store(0);
}

}  // namespace
