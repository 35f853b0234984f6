// What the IP input tests share: a datagram source and acknowledgement sink
// in place of the sockets, a clock the test moves, and transport packets
// made with our stream writer.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/shared_values.h"
#include "transport/ip_sockets.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"

namespace iptest {

inline uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

struct Datagram {
  std::vector<uint8_t> bytes;
  uint32_t address = 0;
  uint16_t port = 0;
};

// Datagrams queued by the test come out of Receive one at a time; sends are
// recorded.
class FakeDatagrams : public DatagramIo {
 public:
  bool WaitReadable(int, int) override {
    std::lock_guard<std::mutex> g(mu_);
    ++waits_;
    return !queue_.empty();
  }
  // WaitReadable calls since the last call.
  int TakeWaits() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(waits_, 0);
  }
  int Receive(int, uint8_t* buffer, int size, uint32_t* address, uint16_t* port) override {
    std::lock_guard<std::mutex> g(mu_);
    if (queue_.empty()) return 0;
    Datagram d = queue_.front();
    queue_.pop_front();
    const int n = int(d.bytes.size());
    std::memcpy(buffer, d.bytes.data(), size_t(std::min(n, size)));
    *address = d.address;
    *port = d.port;
    return n;
  }
  int Send(int, const uint8_t* bytes, int length, uint32_t address, uint16_t port) override {
    std::lock_guard<std::mutex> g(mu_);
    sent_.push_back({std::vector<uint8_t>(bytes, bytes + length), address, port});
    return length;
  }
  void Queue(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back({bytes, address, port});
  }
  std::vector<Datagram> TakeSent() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Datagram> out;
    out.swap(sent_);
    return out;
  }

 private:
  std::mutex mu_;
  std::deque<Datagram> queue_;
  std::vector<Datagram> sent_;
  int waits_ = 0;
};

// The receive clock, moved by the test.
inline uint32_t g_now = 1000000;
inline uint32_t TestClock() { return g_now; }
inline int64_t TestSeconds() { return 0; }

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The settings store in a fresh temporary folder, for the whole run.
inline void OpenTestSettings() {
  static std::string folder;
  if (!folder.empty()) return;
  char tmpl[] = "/tmp/qv-ip-settings-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  folder = tmpl;
  SetSettingsFolderForTest(folder + "/");
  initXML();
  std::atexit([] {
    closeXML();
    std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) return;
  });
}

inline std::string g_console;
inline void CaptureConsole(const char* text) { g_console += text; }

// A fresh table, fake sockets, the test clock and a quiet console; the
// decoder has taken no media frame for a long time.
class StreamTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    SetReceiveClocksForTest(&TestClock, &TestSeconds);
    old_ = SetDatagramIoForTest(&io_);
    ResetStreamTable();
    SetStreamServerAddress(0);
    Rx().StreamChangeRequest.store(0);
    Rx().LastMediaFrameTime.store(0);
    Rx().DecoderLatencyMs.store(0);
    g_console.clear();
    SetConsoleSinkForTest(&CaptureConsole);
  }
  void TearDown() override {
    SetDatagramIoForTest(old_);
    SetReceiveClocksForTest(nullptr, nullptr);
    SetConsoleSinkForTest(nullptr);
    SetStreamServerAddress(0);
    ResetStreamTable();
  }
  // Queues one datagram and runs one receive call; returns the delivered
  // length (0 when nothing was delivered) and keeps the buffer.
  int Receive(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
    io_.Queue(bytes, address, port);
    std::fill(std::begin(buffer_), std::end(buffer_), 0);
    return ReceiveIpPacket(3, buffer_);
  }
  // Whether a stream change was raised since the last call.
  bool TakeStreamChange() { return Rx().StreamChangeRequest.exchange(0) == 3; }

  FakeDatagrams io_;
  DatagramIo* old_ = nullptr;
  uint8_t buffer_[kCallbackBufferSize + 16] = {};
};

// A metadata packet as our writer makes it, with the given items.
inline qvw::Packet Metadata(uint8_t streamId, const std::vector<qvw::MetadataItem>& items, uint16_t seq = 0) {
  qvw::MetadataFields f;
  return qvw::MakeMetadataPacket(seq, streamId, 0, f, items);
}

// An encoder's identity items: start time (tag 48), OS and version.
inline std::vector<qvw::MetadataItem> Identity(uint32_t startTime) {
  return {qvw::Tag16(38, 320), qvw::Tag16(37, 240), qvw::Tag8(113, 1), qvw::Tag16(114, 100),
          qvw::Tag32(48, startTime)};
}

inline qvw::Packet Video(uint16_t seq, uint8_t streamId = 1, uint8_t type = 0x32) {
  const uint8_t payload[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  return qvw::MakeTransportPacket(seq, streamId, type, seq * 40u, payload, sizeof payload);
}

}  // namespace iptest
