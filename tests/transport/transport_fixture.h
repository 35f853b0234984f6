// Shared set-up of the jitter buffer tests: a clean buffer, fixed clocks and
// the console captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "transport/data_stack.h"
#include "transport/fec.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/test_hooks.h"

namespace transport_test {

// Swaps the receive clocks and the console for process-wide variables, puts packets into the data
// stack and reads back the sequence numbers it holds. SetUp clears the console text but leaves
// both clocks alone, so a time changed by one test carries into the next in the same process.
inline uint32_t g_fakeMs = 100000;
inline int64_t g_fakeSeconds = 1000;
inline std::string g_console;

class StackTest : public ::testing::Test {
 public:
  // Lets code outside the fixture's subclasses, such as a free helper function, reach the
  // protected StoreBytes.
  static void StoreBytesPublic(const std::vector<uint8_t>& packet) { StoreBytes(packet); }

 protected:
  // The clock lambdas read the globals at each call, so a test moves time by assigning to them.
  void SetUp() override {
    SetReceiveClocksForTest([] { return g_fakeMs; }, [] { return g_fakeSeconds; });
    g_console.clear();
    SetConsoleSinkForTest([](const char* text) { g_console += text; });
    InitDataStack();
    ResetPacketPull();
    FecReset();
    Rx().LastRestoredGroup = Rx().LastUnrestorableGroup = -1;
    RxFeedback().AUTOJITTER = 0;
    Rx().NETWORK_JITTER = 5;
    RxFeedback().NETWORK_JITTER2 = 5;
    Rx().FEC_SIZE = 0;
    Rx().FEC_P_Enable = 0;
    Rx().BYTES_PREBUFFER = 1 << 30;
    Rx().EndOfFileReached = 0;
    Rx().EnableReliableIP = 0;
    Rx().MetadataAbn = 0;
    Rx().MetadataMinJitter1 = Rx().MetadataMinJitter2 = 0;
    Rx().Last_Decoded_Time_Stamp = 0;
    Rx().LastDecodedAudioTimeStamp = 0;
    Rx().MaxReorderDepth = 0;
  }
  void TearDown() override {
    SetConsoleSinkForTest(nullptr);
    SetReceiveClocksForTest(nullptr, nullptr);
    InitDataStack();
  }

  // The payload repeats the low byte of seq: 0x0102 gives ten bytes of 0x02, the same as 0x0202. A
  // negative length would throw when the vector is built.
  static void Store(uint16_t seq, uint32_t ts, uint8_t type = 0x32, int length = 10,
                    const PacketSource* source = nullptr, int restored = 0) {
    TransportPacketHeader h;
    h.SequenceNumber = seq;
    h.TimeStamp = ts;
    h.Type = type;
    std::vector<uint8_t> payload(static_cast<size_t>(length), static_cast<uint8_t>(seq));
    platform::CsGuard guard(Rx().DataStackLock);
    StoreReceivedPacket(&h, payload.data(), source, length, restored);
  }
  // Needs at least 8 bytes, the header; a 20-byte packet stores 12 bytes of payload.
  static void StoreBytes(const std::vector<uint8_t>& packet) {
    TransportPacketHeader h;
    ReadPacketHeader(&h, packet.data());
    platform::CsGuard guard(Rx().DataStackLock);
    StoreReceivedPacket(&h, packet.data() + 8, nullptr, int(packet.size()) - 8, 0);
  }
  // One lock spans the count and the walk, so both describe the same state.
  static std::vector<uint16_t> HeldSequence() {
    platform::CsGuard guard(Rx().DataStackLock);
    std::vector<uint16_t> out;
    for (int i = 0; i < Rx().ThreadedIndex.load(); i++) out.push_back(StackHeader(i).SequenceNumber);
    return out;
  }
};

}  // namespace transport_test
