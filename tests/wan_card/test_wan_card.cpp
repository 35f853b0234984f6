// The T1/E1 card through a scripted driver: the command, line and transmit
// blocks byte for byte, the open sequence with each of its failures, the
// presence test, the receive callback's checks, the socket that carries the
// driver's calls to another process, and the quellvane program's "/t1" with
// no card, with a card whose start fails, and with a card behind a socket
// that plays a stream file's packets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder_core.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "foundation/test_hooks.h"
#include "transport/packet_header.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"
#include "transport/wan_card.h"

#include "../end_to_end/e2e_support.h"

using Bytes = std::vector<uint8_t>;

namespace {

std::string console;
std::mutex consoleMutex;
void Capture(const char* text) {
  std::lock_guard<std::mutex> g(consoleMutex);
  console += text;
}
std::string Console() {
  std::lock_guard<std::mutex> g(consoleMutex);
  return console;
}

// A card played by the test: which device names open, the result of each
// command, whether the framer answers the presence byte, and the receive
// blocks it hands out (then "no data"): those fed for one device to that
// device, the others to any device.
class ScriptedCard : public platform::WanDriver {
 public:
  int Open(const std::string& name) override {
    std::lock_guard<std::mutex> g(mu_);
    opens.push_back(name);
    if (!present.count(name)) return -1;
    names_[next_] = name;
    return next_++;
  }
  void Close(int handle) override {
    std::lock_guard<std::mutex> g(mu_);
    closes.push_back(handle);
    names_.erase(handle);
  }
  bool Control(int handle, uint32_t code, uint8_t* buffer, size_t size) override {
    std::lock_guard<std::mutex> g(mu_);
    calls.push_back({code, Bytes(buffer, buffer + size)});
    if (!names_.count(handle)) return false;
    if (code == kWanCommandCode) {
      auto it = results.find(buffer[1]);
      if (it != results.end() && it->second < 0) return false;  // the call itself fails
      buffer[4] = it == results.end() ? 0 : uint8_t(it->second);
    } else if (code == kWanLineConfigCode && framerPresent) {
      buffer[12] = 0;
    } else if (code == kWanStatusCode) {
      for (size_t k = 0; k < size; ++k) buffer[k] = uint8_t(k * 7 + handle);
    }
    return true;
  }
  bool Read(int handle, uint8_t* buffer, size_t size) override {
    std::unique_lock<std::mutex> g(mu_);
    ++reads;
    if (!names_.count(handle) || failReads) return false;
    const std::string& device = names_[handle];
    std::deque<Bytes>& queue = deviceBlocks.count(device) ? deviceBlocks[device] : blocks;
    Loop* loop = loops.count(device) ? &loops[device] : loops.count("") ? &loops[""] : nullptr;
    if (queue.empty() && loop && !loop->packets.empty()) {
      // A live source: the stream again and again, its sequence numbers and
      // time stamps going on, each packet arriving at its time (the read
      // waits for it, as a line delivers no faster).
      const size_t n = loop->next % loop->packets.size(), pass = loop->next / loop->packets.size();
      ++loop->next;
      Bytes packet = loop->packets[n];
      TransportPacketHeader h;
      ReadPacketHeader(&h, packet.data());
      h.SequenceNumber = uint16_t(h.SequenceNumber + pass * loop->passPackets);
      h.TimeStamp += uint32_t(pass) * loop->spanMs;
      WritePacketHeader(&h, packet.data());
      const auto now = std::chrono::steady_clock::now();
      if (loop->next == 1) {
        loop->start = now;
        loop->firstMs = h.TimeStamp;
      }
      const auto due = loop->start + std::chrono::milliseconds(h.TimeStamp - loop->firstMs);
      if (due > now) {
        g.unlock();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::seconds(1)));
        g.lock();
      }
      const Bytes b = Block(packet);
      std::memcpy(buffer, b.data(), std::min(size, b.size()));
      return true;
    }
    if (queue.empty()) {
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a driver read waits a little
      std::memset(buffer, 0, 16);
      return true;
    }
    const Bytes b = queue.front();
    queue.pop_front();
    std::memcpy(buffer, b.data(), std::min(size, b.size()));
    return true;
  }
  bool Write(int handle, const uint8_t* block, size_t size) override {
    std::lock_guard<std::mutex> g(mu_);
    if (!names_.count(handle)) return false;
    writes.push_back({names_[handle], Bytes(block, block + size)});
    return true;
  }

  // A receive block holding one frame (with the 2-byte trailer counted).
  static Bytes Block(const Bytes& frame, uint8_t status = 1, uint8_t errors = 0, int length = -1) {
    Bytes b(size_t(kWanReceiveHeader) + frame.size() + 2, 0);
    b[0] = status;
    WriteLE16(&b[1], uint32_t(length >= 0 ? length : int(frame.size()) + 2));
    b[3] = errors;
    std::memcpy(&b[16], frame.data(), frame.size());
    return b;
  }
  // A block for the next read of the device ("": of any device without
  // blocks of its own).
  void Feed(const Bytes& block, const std::string& device = "") {
    std::lock_guard<std::mutex> g(mu_);
    (device.empty() ? blocks : deviceBlocks[device]).push_back(block);
  }
  // The commands sent, in order.
  std::vector<int> Commands() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<int> v;
    for (const auto& c : calls) v.push_back(c.first == kWanCommandCode ? c.second[1] : c.first == kWanLineConfigCode ? 'L' : '?');
    return v;
  }
  int Reads() {
    std::lock_guard<std::mutex> g(mu_);
    return reads;
  }

  // Packets handed out in a loop once the blocks ran out (LoopStreamFile).
  struct Loop {
    std::vector<Bytes> packets;
    uint32_t spanMs = 0;      // the time of one pass
    size_t passPackets = 0;   // the packets of one pass over all devices
    size_t next = 0;
    std::chrono::steady_clock::time_point start;
    uint32_t firstMs = 0;
  };

  std::set<std::string> present{kWanStreamDevice};
  std::map<int, int> results;  // command -> result code (-1: the call fails)
  bool framerPresent = true;
  bool failReads = false;
  std::vector<std::string> opens;
  std::vector<int> closes;
  std::vector<std::pair<uint32_t, Bytes>> calls;
  std::vector<std::pair<std::string, Bytes>> writes;  // device, transmit block
  std::deque<Bytes> blocks;
  std::map<std::string, std::deque<Bytes>> deviceBlocks;
  int reads = 0;
  std::map<std::string, Loop> loops;  // by device; "" for every other device

 private:
  std::mutex mu_;
  std::map<int, std::string> names_;  // the open handles' devices
  int next_ = 3;
};

class WanCard : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvwanXXXXXX";
    dir_ = mkdtemp(tmpl);
    closeXML();
    SetSettingsFolderForTest(dir_ + "/");
    initXML();
    console.clear();
    SetConsoleSinkForTest(&Capture);
    ResetWanCardForTest();
    SetWanDriver(&card_);
    Rx().DaisyChainMode = 0;
    EmergencyExit = 0;
  }
  void TearDown() override {
    ResetWanCardForTest();
    SetWanDriver(nullptr);
    Rx().ReceiveCallbackA = nullptr;
    Rx().ReceiveCallbackB = nullptr;
    Rx().DaisyChainMode = 0;
    SetConsoleSinkForTest(nullptr);
    closeXML();
    EmergencyExit = 0;
    e2e::Shell("rm -rf '" + dir_ + "'");
  }
  ScriptedCard card_;
  std::string dir_;
};

TEST_F(WanCard, BlocksByteForByte) {
  EXPECT_EQ(WanCommandBlock(kWanDisableHdlc), Bytes({0, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes hdlc(64, 0);
  hdlc[1] = 0x22, hdlc[2] = 48;
  const uint8_t config[] = {0x30, 0xF6, 0x29, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x80, 0x32, 0x00, 0, 0, 0xD0, 0x07};
  std::memcpy(&hdlc[16], config, sizeof config);
  EXPECT_EQ(WanCommandBlock(kWanSetHdlcConfig), hdlc);
  Bytes readFt1(28, 0);
  readFt1[1] = 0x19, readFt1[2] = 12;
  EXPECT_EQ(WanCommandBlock(kWanReadFt1Config), readFt1);
  Bytes setFt1 = readFt1;
  setFt1[1] = 0x18;
  setFt1[16 + 6] = 0x01;  // 0x10000
  setFt1[16 + 9] = 0x06;  // 0x600
  EXPECT_EQ(WanCommandBlock(kWanSetFt1Config), setFt1);
  EXPECT_EQ(WanLineConfigBlock(false, 0), Bytes({0x01, 0x02, 0x01, 0x01, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0, 0, 0}));
  EXPECT_EQ(WanLineConfigBlock(false, 2)[4], 2);  // master clock
  EXPECT_EQ(WanLineConfigBlock(true, 2), Bytes({0x02, 0x03, 0x05, 0x01, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0, 0, 0}));
  const uint8_t frame[3] = {7, 8, 9};
  const Bytes tx = WanTransmitBlock(frame, 3);
  ASSERT_EQ(tx.size(), size_t(kWanTransmitBlockSize));
  EXPECT_EQ(Bytes(tx.begin(), tx.begin() + 8), Bytes({0, 0, 3, 0, 7, 8, 9, 0}));
  EXPECT_TRUE(WanTransmitBlock(frame, 0).empty());
  Bytes big(2049, 1);
  EXPECT_TRUE(WanTransmitBlock(big.data(), 2049).empty());
}

TEST_F(WanCard, OpenSequenceAndEachFailure) {
  struct Case {
    std::map<int, int> results;
    bool framer;
    bool opens;
    std::vector<int> commands;
    const char* message;
  };
  const int L = 'L';
  const Case cases[] = {
      {{}, true, true, {0x25, L, 0x22, 0x24}, "ENABLE_CHDLC_COMMUNICATIONS: Success\n"},
      // Without the T1/E1 framer the FT1 configuration is read and set first.
      {{}, false, true, {0x25, L, 0x19, 0x18, 0x22, 0x24}, "ET1 not present, trying FT1 config\n"},
      {{{0x19, 4}}, false, false, {0x25, L, 0x19}, "READ_FT1_CONFIGURATION failed\ntrying to reboot the system\n"},
      {{{0x18, -1}}, false, false, {0x25, L, 0x19, 0x18}, "SET_FT1_CONFIGURATION failed\n"},
      {{{0x22, 1}}, true, false, {0x25, L, 0x22}, "Performing SET_CHDLC_CONFIGURATION\n"},
      {{{0x22, -1}}, true, false, {0x25, L, 0x22}, "Performing SET_CHDLC_CONFIGURATION\n"},
      {{{0x24, 2}}, true, false, {0x25, L, 0x22, 0x24}, "ENABLE_CHDLC_COMMUNICATIONS failed\n"},
      // A failing disable at the start only prints its result.
      {{{0x25, -1}}, true, true, {0x25, L, 0x22, 0x24}, "DISABLE_CHDLC_COMMUNICATIONS: Failure,code=, 0x7D\n"},
  };
  for (const Case& c : cases) {
    card_.calls.clear();
    card_.closes.clear();
    card_.results = c.results;
    card_.framerPresent = c.framer;
    console.clear();
    const int h = OpenWanDevice(1, kWanStreamDevice, 0, kT1Rate);
    EXPECT_EQ(h >= 0, c.opens) << c.message;
    EXPECT_EQ(card_.Commands(), c.commands) << c.message;
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(card_.closes.size(), c.opens ? 0u : 1u) << c.message;
    if (h >= 0) card_.Close(h);
  }
  // E1: the line word and the status lines say so; the device that does
  // not open gives none.
  card_.calls.clear();
  card_.results.clear();
  TakeStatusLines();  // status lines are kept once a panel (or the decoder) takes them
  const int h = OpenWanDevice(1, kWanStreamDevice, 0, kE1Rate);
  const std::string line1 = PendingStatusLine1, line2 = PendingStatusLine2;
  PanelReady = 0;
  ASSERT_GE(h, 0);
  EXPECT_EQ(card_.calls[1].second, WanLineConfigBlock(true, 0));
  EXPECT_NE(Console().find("E1 mode ____"), std::string::npos);
  EXPECT_EQ(line1.rfind("Starting", 0), 0u) << line1;
  EXPECT_EQ(line2.rfind("E1 interface 1", 0), 0u) << line2;
  EXPECT_EQ(OpenWanDevice(1, kWanStreamDeviceB, 0, kE1Rate), -1);
  EXPECT_NE(Console().find("Unable to open \\\\.\\SANGSTRM1!"), std::string::npos) << Console();
}

TEST_F(WanCard, PresenceIsAskedOnce) {
  card_.present = {kWanInterfaceDevice3};
  EXPECT_EQ(DetectWanCard(), 1);
  EXPECT_EQ(Rx().WanInterfaceVariant.load(), 1);
  EXPECT_EQ(card_.opens, (std::vector<std::string>{kWanStreamDevice, kWanInterfaceDevice1, kWanInterfaceDevice3}));
  EXPECT_EQ(card_.closes.size(), 1u);
  EXPECT_EQ(DetectWanCard(), 1);
  EXPECT_EQ(card_.opens.size(), 3u);  // not asked again
  // Found through an interface device: the input neither starts nor stops.
  EXPECT_EQ(InitWanCard(0, kT1Rate), 0);
  EXPECT_EQ(CloseWanCard(), 0);
  EXPECT_EQ(card_.opens.size(), 3u);
  // The card's one flag that nothing sets passes no value through.
  for (int value : {1, 7, -1}) EXPECT_EQ(WanFlagValue(1, value), 0) << value;
  ResetWanCardForTest();
  card_.present.clear();
  EXPECT_EQ(DetectWanCard(), 0);
  // Without a configured device file the card of this platform is absent.
  SetWanDriver(nullptr);
  ResetWanCardForTest();
  EXPECT_EQ(DetectWanCard(), 0);
  // At a configured path it is found; its control calls fail, so it does
  // not start.
  const std::string device = dir_ + "/sangstrm0";
  e2e::Shell("touch '" + device + "'");
  SetTextSetting("WanDevice_SANGSTRM0", device.c_str());
  ResetWanCardForTest();
  EXPECT_EQ(DetectWanCard(), 1);
  EXPECT_EQ(Rx().WanInterfaceVariant.load(), 0);
  EXPECT_EQ(InitWanCard(0, kT1Rate), 0);
  EXPECT_NE(Console().find("DISABLE_CHDLC_COMMUNICATIONS: Failure,code=, 0x7D"), std::string::npos);
}

TEST_F(WanCard, ReceiveCallbackChecksWhatTheDriverHands) {
  ASSERT_EQ(DetectWanCard(), 1);
  TakeStatusLines();
  ASSERT_EQ(InitWanCard(0, kT1Rate), 1);
  const std::string line1 = PendingStatusLine1, line2 = PendingStatusLine2;
  PanelReady = 0;
  // The card's start ends with the interface on the first line; the second
  // still names the interface the open chose.
  EXPECT_EQ(line1.rfind("T1 interface ", 0), 0u) << line1;
  EXPECT_EQ(line2.rfind("T1 interface 1", 0), 0u) << line2;
  EXPECT_EQ(Rx().ReceiveCallbackA.load(), &ReadWanFrame);
  std::vector<uint8_t> buffer(4096, 0xEE);
  // A frame: its bytes without the trailer, then no source address.
  card_.Feed(ScriptedCard::Block({1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadWanFrame(buffer.data()), 5);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes({1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadLE32(buffer.data() + 2048), 0u);
  // Flagged frames are counted and dropped.
  card_.Feed(ScriptedCard::Block({1, 2, 3}, 1, 1));
  card_.Feed(ScriptedCard::Block({1, 2, 3}, 1, 4));
  card_.Feed(ScriptedCard::Block({1, 2, 3}, 1, 3));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
  EXPECT_EQ(Rx().WanReceiveErrors[0].load(), 2);
  EXPECT_EQ(Rx().WanReceiveErrors[1].load(), 1);
  // Data stops: said once.
  EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
  EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
  EXPECT_EQ(e2e::Count(Console(), "NO INCOMING DATA.........."), 1);
  // A length the frame cannot have is refused (the copy stays within the
  // 2,048 bytes of the frame).
  card_.Feed(ScriptedCard::Block(Bytes(100, 9), 1, 0, 2051));
  card_.Feed(ScriptedCard::Block(Bytes(100, 9), 1, 0, 65535));
  card_.Feed(ScriptedCard::Block(Bytes(2048, 9), 1, 0, 2050));
  EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
  EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
  EXPECT_EQ(ReadWanFrame(buffer.data()), 2048);
  EXPECT_EQ(EmergencyExit.load(), 0);
  // A failed read asks the decoder to restart through the exit code.
  card_.failReads = true;
  EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
  EXPECT_NE(Console().find("error DoReadCommand"), std::string::npos);
  EXPECT_EQ(EmergencyExit.load(), kExitStop);
  // Closing disables the HDLC communications and resets the devices.
  card_.calls.clear();
  EXPECT_EQ(CloseWanCard(), 1);
  EXPECT_NE(Console().find("Disable HDLC-A, rcode = 00."), std::string::npos);
  EXPECT_EQ(card_.Commands(), (std::vector<int>{0x25, 0x25}));  // A, then the stream device's reset
}

// The card's second interface: a second input read by ReadWanFrameB, or in
// daisy-chain mode the interface that interface A's frames are passed on to;
// without it ReadWanFrameB only waits.
TEST_F(WanCard, TheSecondInterfaceIsASecondInputOrTheDaisyChainsRelay) {
  std::vector<uint8_t> buffer(4096, 0xEE);
  const auto timed = [&](int* got) {
    const auto start = std::chrono::steady_clock::now();
    *got = ReadWanFrameB(buffer.data());
    return std::chrono::steady_clock::now() - start;
  };
  int got = -1;
  // No second interface: A plays alone, and B's reader waits 1 ms.
  ASSERT_EQ(DetectWanCard(), 1);
  ASSERT_EQ(InitWanCard(0, kT1Rate), 1);
  EXPECT_EQ(Rx().ReceiveCallbackB.load(), nullptr);
  const int reads = card_.Reads();
  EXPECT_GE(timed(&got), std::chrono::milliseconds(1));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(card_.Reads(), reads);
  ASSERT_EQ(CloseWanCard(), 1);

  // With it: both interfaces start, B is read by the second receive thread's
  // callback, without the data-arriving message or a relay.
  card_.present.insert(kWanStreamDeviceB);
  card_.calls.clear();
  ASSERT_EQ(InitWanCard(0, kE1Rate), 1);
  EXPECT_EQ(card_.Commands(), (std::vector<int>{0x25, 'L', 0x22, 0x24, 0x25, 'L', 0x22, 0x24}));
  EXPECT_EQ(Rx().ReceiveCallbackA.load(), &ReadWanFrame);
  EXPECT_EQ(Rx().ReceiveCallbackB.load(), &ReadWanFrameB);
  EXPECT_NE(Console().find("Handle tp \\\\.\\SANGSTRM1 is opened !"), std::string::npos) << Console();
  card_.Feed(ScriptedCard::Block({9, 8, 7}), kWanStreamDeviceB);
  card_.Feed(ScriptedCard::Block({1, 2}, 1, 1), kWanStreamDeviceB);
  card_.Feed(ScriptedCard::Block({6, 5, 4, 3}), kWanStreamDevice);
  EXPECT_EQ(ReadWanFrameB(buffer.data()), 3);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), Bytes({9, 8, 7}));
  EXPECT_EQ(ReadLE32(buffer.data() + 2048), 0u);
  EXPECT_EQ(ReadWanFrameB(buffer.data()), 0);  // flagged: counted and dropped
  EXPECT_EQ(Rx().WanReceiveErrors[0].load(), 1);
  EXPECT_EQ(ReadWanFrameB(buffer.data()), 0);  // no data, and nothing said
  EXPECT_EQ(ReadWanFrame(buffer.data()), 4);   // A's frame stays A's
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Bytes({6, 5, 4, 3}));
  EXPECT_EQ(e2e::Count(Console(), "NO INCOMING DATA"), 0);
  EXPECT_TRUE(card_.writes.empty());
  console.clear();
  ASSERT_EQ(CloseWanCard(), 1);
  EXPECT_NE(Console().find("Disable HDLC-A, rcode = 00.\nDisable HDLC-B, rcode = 00.\n"), std::string::npos)
      << Console();

  // Daisy chain: B's line is driven (master clock with "/dc1"), A's frames
  // go out on it, and B's reader waits 10 ms without reading.
  Rx().DaisyChainMode = 2;
  card_.calls.clear();
  console.clear();
  ASSERT_EQ(InitWanCard(0, kT1Rate), 1);
  EXPECT_NE(Console().find("Daisy chaning inteface (B)!\nMaster mode, (telco)!\n"), std::string::npos) << Console();
  EXPECT_EQ(card_.calls[5].second, WanLineConfigBlock(false, 2));
  card_.Feed(ScriptedCard::Block({1, 2, 3, 4, 5}), kWanStreamDevice);
  EXPECT_EQ(ReadWanFrame(buffer.data()), 5);
  ASSERT_EQ(card_.writes.size(), 1u);
  EXPECT_EQ(card_.writes[0].first, kWanStreamDeviceB);
  const uint8_t frame[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(card_.writes[0].second, WanTransmitBlock(frame, 5));
  card_.Feed(ScriptedCard::Block({7}), kWanStreamDeviceB);
  const int before = card_.Reads();
  EXPECT_GE(timed(&got), std::chrono::milliseconds(10));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(card_.Reads(), before);
  ASSERT_EQ(CloseWanCard(), 1);
  // Asked for without a second interface: said once at the start.
  card_.present.erase(kWanStreamDeviceB);
  ASSERT_EQ(InitWanCard(0, kT1Rate), 1);
  EXPECT_NE(Console().find("No second T1/E1 interface (\\\\.\\SANGSTRM1): the frames are not passed on"),
            std::string::npos)
      << Console();
}

// The packets of a stream file as the card's frames, handed out as a live
// encoder sends them, the stream going on and on: a restart for the
// stream's format misses what the card handed over meanwhile, and a later
// pass is played whole. Records: 0xB6, a 32-bit length, one packet.
// The packets go to the devices in turn (one device: all of them).
void LoopStreamFile(const std::string& path, ScriptedCard* card, const std::vector<std::string>& devices = {""}) {
  const std::string file = e2e::ReadFile(path);
  size_t p = 12, count = 0;
  TransportPacketHeader first{}, last{};
  while (p + 5 <= file.size() && uint8_t(file[p]) == 0xB6) {
    const uint32_t n = ReadLE32(reinterpret_cast<const uint8_t*>(file.data()) + p + 1);
    if (p + 5 + n > file.size()) break;
    const Bytes packet(file.begin() + long(p) + 5, file.begin() + long(p) + 5 + long(n));
    ReadPacketHeader(count == 0 ? &first : &last, packet.data());
    card->loops[devices[count % devices.size()]].packets.push_back(packet);
    ++count;
    p += 5 + n;
  }
  for (const std::string& d : devices) {
    card->loops[d].spanMs = last.TimeStamp - first.TimeStamp + 40;
    card->loops[d].passPackets = count;
  }
}

// Whether one recording of the file (the last decoder start's, or any
// before it) shows every picture of recon in order.
bool ShowsEveryPicture(const std::string& recording, const e2e::Video& recon) {
  for (const e2e::Video& out : e2e::SplitY4m(e2e::ReadFile(recording))) {
    size_t next = 0;
    for (const std::string& f : out.frames)
      if (next < recon.frames.size() && f == recon.frames[next]) ++next;
    if (next == recon.frames.size()) return true;
  }
  return false;
}

// A card played behind a Unix socket, as QUELLVANE_WAN_DEVICE=socket:PATH
// reaches it: each connection's calls answered through the scripted card.
class CardBehindSocket {
 public:
  CardBehindSocket(const std::string& path, ScriptedCard* card) : card_(card) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener_, 4) == 0;
    serve_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        platform::ServeWanDriverCalls(c, *card_);
        close(c);
      }
    });
  }
  ~CardBehindSocket() {
    stop_ = true;
    serve_.join();
    close(listener_);
  }
  bool Bound() const { return bound_; }

 private:
  ScriptedCard* card_;
  int listener_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread serve_;
};

// The socket driver carries every call to the process behind the socket and
// its answer back; an answer of the wrong size fails the call.
TEST_F(WanCard, TheSocketCarriesTheCallsAndRefusesMalformedAnswers) {
  const std::string path = dir_ + "/card.sock";
  std::unique_ptr<platform::WanDriver> driver = platform::MakeSocketWanDriver(path);
  EXPECT_EQ(driver->Open(kWanStreamDevice), -1);  // nothing listens yet
  {
    CardBehindSocket behind(path, &card_);
    ASSERT_TRUE(behind.Bound());
    SetWanDriver(driver.get());
    ASSERT_EQ(DetectWanCard(), 1);
    ASSERT_EQ(InitWanCard(0, kT1Rate), 1);
    EXPECT_EQ(card_.Commands(), (std::vector<int>{0x25, 'L', 0x22, 0x24}));
    EXPECT_EQ(card_.calls[1].second, WanLineConfigBlock(false, 0));
    card_.Feed(ScriptedCard::Block({1, 2, 3, 4, 5}));
    std::vector<uint8_t> buffer(4096, 0xEE);
    EXPECT_EQ(ReadWanFrame(buffer.data()), 5);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes({1, 2, 3, 4, 5}));
    // The status read: the card's 2,048-byte block comes back whole.
    const int h = WanDriverInUse().Open(kWanStreamDevice);
    ASSERT_GE(h, 0);
    Bytes status(kWanStatusSize, 0), expected(kWanStatusSize);
    for (size_t k = 0; k < expected.size(); ++k) expected[k] = uint8_t(k * 7 + size_t(h));
    WanGetStatus(h, status.data());
    EXPECT_EQ(status, expected);
    EXPECT_EQ(card_.calls.back().first, kWanStatusCode);
    EXPECT_EQ(card_.calls.back().second.size(), size_t(kWanStatusSize));
    WanDriverInUse().Close(h);
    card_.failReads = true;
    EXPECT_EQ(ReadWanFrame(buffer.data()), 0);
    EXPECT_EQ(EmergencyExit.load(), kExitStop);
    SetWanDriver(&card_);
    driver.reset();  // its connection ends, and with it the serving
  }
  // A peer that answers every call with a block of the wrong size.
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::thread peer([listener] {
    const int c = accept(listener, nullptr, nullptr);
    uint8_t in[70000];
    while (recv(c, in, sizeof in, 0) > 0) {
      uint8_t answer[5 + 40000] = {1};
      send(c, answer, sizeof answer, MSG_NOSIGNAL);  // longer than any call asked for
    }
    close(c);
  });
  std::unique_ptr<platform::WanDriver> other = platform::MakeSocketWanDriver(path);
  uint8_t block[16] = {};
  EXPECT_FALSE(other->Control(3, kWanLineConfigCode, block, sizeof block));
  uint8_t receive[kWanReceiveBlockSize];
  EXPECT_FALSE(other->Read(3, receive, sizeof receive));
  other.reset();
  peer.join();
  close(listener);
}

// The quellvane program with "/t1": no card, a card whose start fails, and a
// card that plays the stream (behind a socket, played by the test).
class WanProgram : public e2e::PlayerFolder {
 protected:
  WanProgram() : PlayerFolder("wan") {}
  // Starts the program in the background with the card behind `device`
  // ("": none) and extra options.
  void Start(const std::string& device, const std::string& args) {
    const std::string env = "QUELLVANE_INSTANCE=" + Instance() +
                            " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none" +
                            (device.empty() ? "" : " QUELLVANE_WAN_DEVICE=" + device);
    ASSERT_EQ(e2e::Shell("cd '" + dir_ + "' && rm -f rc pid && (sh -c '" + env + " ./quellvane " + args +
                         " > out.txt 2> err.txt & echo $! > pid; wait $!; echo $? > rc' &)"),
              0);
  }
  // Waits for the program's end (at most `seconds`); its exit code, or -1.
  int WaitForEnd(int seconds) {
    for (int k = 0; k < seconds * 10; ++k) {
      const std::string rc = e2e::ReadFile(dir_ + "/rc");
      if (!rc.empty()) {
        out_ = e2e::ReadFile(dir_ + "/out.txt");
        err_ = e2e::ReadFile(dir_ + "/err.txt");
        return std::atoi(rc.c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  void Stop() { e2e::Shell("kill -TERM $(cat '" + dir_ + "/pid') 2>/dev/null"); }
  std::string LastLine() const {
    std::string e = err_;
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return e.substr(e.rfind('\n') == std::string::npos ? 0 : e.rfind('\n') + 1);
  }
  std::string out_, err_;
};

// Without a card the start fails once, says so on the status lines and in
// its last line, and ends with 1 (it does not start again and again).
TEST_F(WanProgram, StartsThatFindNoUsableCardEndWithOneAndTheReason) {
  ScriptedCard failing;
  failing.results = {{kWanEnableHdlc, 2}};
  CardBehindSocket behind(dir_ + "/failing.sock", &failing);
  ASSERT_TRUE(behind.Bound());
  const struct {
    const char* device;
    const char* args;
    std::string last;
  } cases[] = {
      {"", "/t1",
       "quellvane: Cannot initialize T1/E1 stack: no T1/E1 card at the device files the settings "
       "WanDevice_SANGSTRM0, WanDevice_WANPIPE1_IF0 and WanDevice_WANPIPE3_IF0 name (Linux has no driver for "
       "such a card)"},
      {"socket:nobody.sock", "/e1",
       "quellvane: Cannot initialize T1/E1 stack: no T1/E1 card behind the socket nobody.sock"},
      {"socket:failing.sock", "/t1",
       "quellvane: Cannot initialize T1/E1 stack: the T1/E1 card behind the socket failing.sock did not start (the "
       "lines above say at which step)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + std::string(" ") + c.device);
    e2e::Shell("rm -f '" + dir_ + "/qvp_log.txt'");
    Start(c.device, std::string(c.args) + " /log2");
    EXPECT_EQ(WaitForEnd(60), 1);
    EXPECT_EQ(LastLine(), c.last) << err_;
    EXPECT_NE(out_.find("Cannot initialize T1/E1 stack\n"), std::string::npos) << out_;
    EXPECT_EQ(e2e::Count(out_, "Restarting the decoder"), 0) << out_;
    // The status lines (which the log holds at level 2).
    const std::string log = e2e::ReadFile(dir_ + "/qvp_log.txt");
    EXPECT_NE(log.find("] Cannot initialize\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] T1/E1 stack      \n"), std::string::npos) << log;
  }
  EXPECT_NE(out_.find("ENABLE_CHDLC_COMMUNICATIONS failed"), std::string::npos) << out_;
}

// A card behind a socket plays a stream file's packets as the program's
// "/t1" input, every other packet on its second interface (which the second
// receive thread reads): every picture of the writer's reconstruction is
// shown, in order.
TEST_F(WanProgram, AStreamPlaysThroughTheCardFromTheCommandLine) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 20 --size 320x240"));
  ScriptedCard card;
  card.present = {kWanStreamDevice, kWanStreamDeviceB};
  LoopStreamFile(dir_ + "/s.rvxq", &card, {kWanStreamDevice, kWanStreamDeviceB});
  ASSERT_GT(card.loops[kWanStreamDevice].packets.size(), 10u);
  ASSERT_GT(card.loops[kWanStreamDeviceB].packets.size(), 10u);
  CardBehindSocket behind(dir_ + "/card.sock", &card);
  ASSERT_TRUE(behind.Bound());
  const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  ASSERT_EQ(recon.frames.size(), 20u);
  Start("socket:card.sock", "/t1 /if0");
  bool all = false;
  // At most 90 s (the recording grows, and each look reads it whole).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline && !(all = ShowsEveryPicture(dir_ + "/out.y4m", recon))) {
    if (!e2e::ReadFile(dir_ + "/rc").empty()) break;  // it ended by itself
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Stop();
  EXPECT_EQ(WaitForEnd(60), kStoppedBySignal + SIGTERM) << err_;
  EXPECT_TRUE(all) << out_ << err_;
  EXPECT_NE(out_.find("T1 Transport enabled"), std::string::npos);
  EXPECT_NE(out_.find("INITIALIZAING T1/E1 DONE"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Handle tp \\\\.\\SANGSTRM1 is opened !"), std::string::npos) << out_;
  // The card's status lines are not looked for here: the console prints
  // the lines shown every half second, and the stream's own lines replace
  // the card's within that time on a fast start.
}

}  // namespace
