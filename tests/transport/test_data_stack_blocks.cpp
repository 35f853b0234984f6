// Payload block ownership of the jitter buffer: blocks are recycled through
// removals, purges, resets and the ABN discard, never lost, and all of them
// are given back when the buffer is freed or the process ends. Also the
// stream time-out's clearing of the duplicate signatures.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "transport/shared_values.h"
#include "transport/metadata.h"
#include "transport/standard_switch.h"
#include "transport_fixture.h"

using transport_test::StackTest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif

void StorePacket(uint16_t seq, uint32_t ts, int length) {
  TransportPacketHeader h;
  h.SequenceNumber = seq;
  h.TimeStamp = ts;
  h.Type = 0x32;
  uint8_t payload[64] = {};
  platform::CsGuard guard(Rx().DataStackLock);
  StoreReceivedPacket(&h, payload, nullptr, length, 0);
}

void RemoveOldest(int count) {
  platform::CsGuard guard(Rx().DataStackLock);
  for (int k = 0; k < count && Rx().ThreadedIndex.load() > 0; k++) {
    Rx().BufferedBytes -= uint32_t(StackLength(0));
    RemovePacket(0);
  }
}

void RemoveAt(int index) {
  platform::CsGuard guard(Rx().DataStackLock);
  Rx().BufferedBytes -= uint32_t(StackLength(index));
  RemovePacket(index);
}

// A run of the buffer's life in which the ring's base stands somewhere else
// at every reset, with removals from the middle, purges, refused late
// packets and duplicates, and the ABN discard in between.
void ChurnTheBuffer(uint16_t& seq, uint32_t& ts, int& peakHeld, int rounds) {
  auto store = [&](int n) {
    for (int k = 0; k < n; k++) {
      StorePacket(seq++, ts += 3, 64);
      peakHeld = std::max(peakHeld, Rx().ThreadedIndex.load());
    }
  };
  for (int r = 0; r < rounds; r++) {
    store(40 + 7 * r);
    RemoveAt(3);
    RemoveOldest(25 + r);
    store(30);
    Rx().Last_Decoded_Time_Stamp = ts - 1;
    StorePacket(seq, ts - 2, 8);  // late
    Rx().Last_Decoded_Time_Stamp = 0;
    RxFeedback().AUTOJITTER = 1;
    StorePacket(uint16_t(seq - 1), ts, 8);  // duplicate
    RxFeedback().AUTOJITTER = 0;
    if (r % 3 == 1) PurgeStackReset(1);
    if (r % 4 == 2) {
      Rx().MetadataAbn = 1;
      store(5);
      Rx().MetadataAbn = 0;
    }
    ResetReceiveState();
    RxFeedback().AUTOJITTER = 0;
  }
}

}  // namespace

// The ring reuses the blocks of packets it no longer holds, whatever took
// them out, so the blocks in existence never outnumber the most packets held
// at any one time; freeing the buffer gives every one of them back.
TEST_F(StackTest, BlocksAreRecycledAndAllFreed) {
  ASSERT_EQ(DataStackLiveBlocks(), 0);
  uint16_t seq = 1;
  uint32_t ts = 1000;
  int peak = 0;
  ChurnTheBuffer(seq, ts, peak, 24);
  EXPECT_GT(peak, 0);
  EXPECT_LE(DataStackLiveBlocks(), peak);
  FreeDataStack();
  EXPECT_EQ(DataStackLiveBlocks(), 0);
  // A freed buffer starts over.
  InitDataStack();
  ChurnTheBuffer(seq, ts, peak, 3);
  EXPECT_LE(DataStackLiveBlocks(), peak);
  InitDataStack();
  EXPECT_EQ(DataStackLiveBlocks(), 0);
}

// A process that ends without freeing the buffer (an emergency exit, or a
// harness that never closes the transport) must not leave blocks that nothing
// points to. The leak checker of the sanitized build judges it at exit.
TEST_F(StackTest, BlocksStillHeldAtProcessExitAreNotLeaked) {
  if (!kLeakChecked) GTEST_SKIP() << "needs the leak checker of the sanitized build";
  // A fresh process: nothing but this test's own allocations is judged.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        uint16_t seq = 1;
        uint32_t ts = 1000;
        int peak = 0;
        ChurnTheBuffer(seq, ts, peak, 6);
        RemoveOldest(10);  // some blocks held by packets, some waiting for reuse
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// A stream that times out while rebuffering starts over: a packet that
// repeats one stored before the time-out is a new packet then, not a
// duplicate. Duplicates of packets stored after it are still refused.
TEST_F(StackTest, StreamTimeOutForgetsTheDuplicateSignatures) {
  Rx().StreamFilePath[0] = 0;
  const int timeout = Rx().AUTOJITTERTIMEOUT.load();
  // Duplicates are looked for while the jitter learning runs; it must not
  // end on its own during the test.
  RxFeedback().AUTOJITTER = 1;
  Rx().AUTOJITTERTIMEOUT = 1 << 20;
  Store(7, 700);
  Store(8, 703);
  Store(7, 700);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{7, 8}));

  Rx().STREAM_TIMEOUT = 15000;
  RxFeedback().RebufferRequest = 1;
  Rx().LastMediaFrameTime = transport_test::g_fakeMs;
  Rx().LastPacketTime = transport_test::g_fakeMs;
  transport_test::g_fakeMs += 16000;
  EXPECT_EQ(CheckStreamTimeouts(), 1);
  ASSERT_NE(transport_test::g_console.find("Stream time-out"), std::string::npos);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 0);

  // The reset read the settings (learning off); the test goes on with it on.
  RxFeedback().AUTOJITTER = 1;
  Rx().AUTOJITTERTIMEOUT = 1 << 20;
  Store(7, 700);
  Store(8, 703);
  Store(8, 703);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{7, 8}));

  // The direct call does the same.
  ClearDuplicateSignatures();
  Store(8, 703);
  Store(9, 706);
  Store(9, 706);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{7, 8, 8, 9}));
  RxFeedback().AUTOJITTER = 0;
  Rx().AUTOJITTERTIMEOUT = timeout;
}
