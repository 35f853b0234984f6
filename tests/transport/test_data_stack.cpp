// The jitter buffer against the insertion rules it must follow exactly: a
// plain array model that appends, walks back and shifts on removal.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "transport_fixture.h"
#include "tests/support/temp_folder.h"

using transport_test::StackTest;

namespace {

struct ModelPacket {
  uint16_t seq;
  uint32_t ts;
  uint8_t type;
};

// The ordering rules written out again, independently of the code under test.
bool ModelBefore(const ModelPacket& p, const ModelPacket& q) {
  int64_t diff = int64_t(int32_t(p.ts - q.ts));
  if (std::llabs(diff) >= 5000) {
    uint64_t mag = p.ts > q.ts ? uint64_t(p.ts) - q.ts : uint64_t(q.ts) - p.ts;
    return mag > 0x7FFFFFFEu ? q.ts < p.ts : p.ts < q.ts;
  }
  int d = std::abs(int(p.seq) - int(q.seq));
  return d > 32766 ? q.seq < p.seq : p.seq < q.seq;
}

class Model {
 public:
  // Returns the re-order depth, or -1 when the packet is a duplicate.
  int Store(const ModelPacket& p, bool dropDuplicates) {
    uint32_t sig = uint32_t(p.seq) << 16 | (p.ts & 0xFFFF);
    if (dropDuplicates && std::find(sigs_.begin(), sigs_.end(), sig) != sigs_.end()) return -1;
    sigs_.push_back(sig);
    if (sigs_.size() > size_t(kStackSlots)) sigs_.erase(sigs_.begin());
    v.push_back(p);
    int i = int(v.size()) - 1, depth = 0;
    while (i > 0 && ModelBefore(v[size_t(i)], v[size_t(i - 1)])) {
      if (v[size_t(i - 1)].type != 0xFF) depth++;
      std::swap(v[size_t(i)], v[size_t(i - 1)]);
      i--;
    }
    return depth;
  }
  void RemoveOldest() { v.erase(v.begin()); }
  std::vector<ModelPacket> v;

 private:
  std::vector<uint32_t> sigs_;
};

// Packets in sending order with sequence numbers from 65,000 on (so they
// wrap), a time jump now and then, link packets among them, and every
// packet displaced by up to `window` places.
std::vector<ModelPacket> Arrivals(std::mt19937& rng, int n, int window, bool duplicates) {
  std::vector<ModelPacket> sent;
  uint16_t seq = 65000;
  uint32_t ts = 0xFFFF0000u;  // the time stamps wrap too
  for (int i = 0; i < n; i++) {
    ts += 2 + rng() % 4;
    if (rng() % 5000 == 0) ts += 6000 + rng() % 20000;
    uint8_t type = rng() % 50 == 0 ? 0xFF : (rng() % 7 == 0 ? 0xA0 : 0x32);
    sent.push_back({seq++, ts, type});
  }
  for (int i = 0; i + 1 < n; i++) {
    int j = i + int(rng() % uint32_t(window + 1));
    if (j < n) std::swap(sent[size_t(i)], sent[size_t(j)]);
  }
  if (duplicates)
    for (int i = 0; i < n / 50; i++) {
      size_t at = rng() % sent.size();
      sent.insert(sent.begin() + long(at), sent[at > 30 ? at - rng() % 30 : at]);
    }
  return sent;
}

}  // namespace

TEST_F(StackTest, RandomArrivalOrdersFollowTheInsertionRules) {
  struct Case {
    int packets, window, held;
    bool autojitter;
  } cases[] = {
      {80000, 12, 700, false},   // the ring's base goes round more than twice
      {40000, 40, 30000, false}, // a deep buffer
      {30000, 8, 300, true},     // duplicates dropped by signature
  };
  for (const Case& c : cases) {
    SetUp();
    std::mt19937 rng(uint32_t(c.packets + c.window));
    RxFeedback().AUTOJITTER = c.autojitter ? 1 : 0;
    Rx().NETWORK_JITTER = 1 << 20;  // the learning must not matter here
    Model model;
    std::vector<ModelPacket> arrivals = Arrivals(rng, c.packets, c.window, c.autojitter);
    int stored = 0;
    for (const ModelPacket& p : arrivals) {
      int before = Rx().ThreadedIndex.load();
      int depth = model.Store(p, c.autojitter);
      Store(p.seq, p.ts, p.type);
      if (depth < 0) {
        ASSERT_EQ(Rx().ThreadedIndex.load(), before) << "duplicate kept, seq " << p.seq;
        continue;
      }
      ASSERT_EQ(Rx().ThreadedIndex.load(), before + 1);
      ASSERT_EQ(LastReorderDepth(), depth) << "seq " << p.seq;
      if (int(model.v.size()) > c.held) {
        model.RemoveOldest();
        platform::CsGuard guard(Rx().DataStackLock);
        Rx().BufferedBytes -= uint32_t(StackLength(0));
        RemovePacket(0);
      }
      if (++stored % 997 == 0 || stored == int(arrivals.size())) {
        std::vector<uint16_t> held = HeldSequence();
        ASSERT_EQ(held.size(), model.v.size());
        for (size_t i = 0; i < held.size(); i++) ASSERT_EQ(held[i], model.v[i].seq) << "slot " << i;
      }
    }
  }
}

TEST_F(StackTest, ReorderDepthAndAutoJitterLearning) {
  RxFeedback().AUTOJITTER = 1;
  PacketSource src{0x0100007F, 5000};
  for (uint16_t s = 2; s <= 8; s++) Store(s, 100 + s, 0x32, 10, &src);
  Store(1, 101, 0x32, 10, &src);
  EXPECT_EQ(LastReorderDepth(), 7);
  EXPECT_EQ(Rx().NETWORK_JITTER.load(), 7);
  EXPECT_EQ(Rx().MaxReorderDepth.load(), 7);
  EXPECT_NE(transport_test::g_console.find("----- New Max JITTER detected: 7 NETWORK_JITTER=7 NETWORK_JITTER2=5 if=127.0.0.1:5000"),
            std::string::npos)
      << transport_test::g_console;
  JitterSourceStats s = GetJitterStats(kSinceStart, src.Address, src.Port);
  EXPECT_TRUE(s.Present);
  EXPECT_EQ(s.Count, 8u);
  EXPECT_EQ(s.Sum, 7u);
  EXPECT_EQ(s.Peak, 7u);
  EXPECT_EQ(s.Last, 7u);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Link packets passed on the way back are not counted.
  Store(20, 200, 0xFF);
  Store(19, 199);
  EXPECT_EQ(LastReorderDepth(), 0);

  // Every 10 calendar seconds the per-source figures are reported and the
  // current window becomes the previous one.
  transport_test::g_fakeSeconds += 10;
  Store(21, 201, 0x32, 10, &src);
  EXPECT_NE(transport_test::g_console.find("127.0.0.1:5000 || AVG_10=0|PEAK_10=7 || AVG=0|PEAK=7 || LAST_JITTER=0 || "
                                           "NETWORK_JITTER=7|NETWORK_JITTER2=5 ||"),
            std::string::npos)
      << transport_test::g_console;
  EXPECT_FALSE(GetJitterStats(kCurrentWindow, src.Address, src.Port).Present);
  EXPECT_EQ(GetJitterStats(kPreviousWindow, src.Address, src.Port).Count, 9u);

  // The learning ends after AUTOJITTERTIMEOUT seconds; what it learnt stays.
  RxFeedback().RebufferRequest = 0;
  transport_test::g_fakeMs += 10001;
  Store(30, 300, 0x32, 10, &src);
  EXPECT_EQ(RxFeedback().AUTOJITTER.load(), 0);
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);
  EXPECT_EQ(Rx().NETWORK_JITTER.load(), 7);
  EXPECT_NE(transport_test::g_console.find("AUTOJITTER SET AND DISABLED"), std::string::npos);
}

TEST_F(StackTest, OrderingEdgeCases) {
  // 65,535 right after 0 moves before it.
  Store(0, 1000);
  Store(65535, 999);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{65535, 0}));
  // Time stamps 6,000 ms apart decide by time even against the sequence numbers.
  InitDataStack();
  Store(10, 7000);
  Store(11, 1000);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{11, 10}));
  // Under 5,000 ms apart the sequence number decides.
  InitDataStack();
  Store(10, 5000);
  Store(11, 1000);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{10, 11}));
  // Time stamps across the signed extreme do not overflow the distance.
  InitDataStack();
  Store(1, 0x7FFFFFFFu);
  Store(2, 0x80000000u);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(StackTest, DropsLatePacketsAndDuplicates) {
  Rx().Last_Decoded_Time_Stamp = 1000;
  Store(1, 999);          // video before the video reference
  Store(2, 999, 0xA0);    // audio is held to its own reference (none)
  Store(3, 1001);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{2, 3}));
  Rx().LastDecodedAudioTimeStamp = 1000;
  Store(4, 998, 0xA0);
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{2, 3}));

  RxFeedback().AUTOJITTER = 1;
  Store(3, 1001);  // same sequence number and time stamp
  EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{2, 3}));
  RxFeedback().AUTOJITTER = 0;
  Store(3, 1001);  // without AUTOJITTER duplicates are kept
  EXPECT_EQ(Rx().ThreadedIndex.load(), 3);
  // A never-written signature slot matches nothing: sequence 0 with a time
  // stamp ending in 0x0000 is a packet like any other.
  RxFeedback().AUTOJITTER = 1;
  Store(0, 0x20000);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 4);
}

TEST_F(StackTest, PurgeRemoveAndAbn) {
  for (int i = 0; i < 150; i++) Store(uint16_t(i), uint32_t(i), 0x32, 100);
  EXPECT_EQ(Rx().BufferedBytes.load(), 15000u);
  {
    platform::CsGuard guard(Rx().DataStackLock);
    ReleasePacketBytes(5);  // the packet's bytes leave the buffered count
    EXPECT_EQ(StackLength(5), 0);
    EXPECT_EQ(Rx().BufferedBytes.load(), 14900u);
    RemovePacket(5);  // a removal from the middle keeps the order
    EXPECT_EQ(StackHeader(5).SequenceNumber, 6);
    EXPECT_EQ(StackHeader(4).SequenceNumber, 4);
  }
  PurgeStackReset(3);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 0);
  EXPECT_EQ(Rx().BufferedBytes.load(), 0u);

  Rx().MetadataAbn = 1;
  Store(1, 1);
  Store(2, 2);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 0);  // received, but nothing stays
  EXPECT_EQ(Rx().BufferedBytes.load(), 0u);
}

TEST_F(StackTest, ResetReadsAndLimitsTheJitterSettings) {
  std::string folder = qvtest::ProcessTempFolder() + "transport_settings/";
  std::system(("mkdir -p " + folder).c_str());
  SetSettingsFolderForTest(folder);
  initXML();
  struct Case {
    int autojitter, j1, j2, want1, want2;
  } cases[] = {
      {0, 34000, 5000, 34000, 900}, {0, 40000, 10, 34000, 10}, {0, -3, -1, 0, 0}, {0, 7, 9, 7, 9}, {1, 40, 40, 5, 5},
  };
  for (const Case& c : cases) {
    SetIntSetting("AUTOJITTER", c.autojitter);
    SetIntSetting("NETWORK_JITTER", c.j1);
    SetIntSetting("NETWORK_JITTER2", c.j2);
    Store(1, 1);
    ResetReceiveState();
    EXPECT_EQ(Rx().NETWORK_JITTER.load(), c.want1) << c.j1 << "," << c.j2;
    EXPECT_EQ(RxFeedback().NETWORK_JITTER2.load(), c.want2) << c.j1 << "," << c.j2;
    EXPECT_EQ(Rx().ThreadedIndex.load(), 0);
    EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);
  }
  EXPECT_NE(transport_test::g_console.find("AUTO JITTER START TIME RESET! LEFT=10"), std::string::npos);
  closeXML();
}

TEST_F(StackTest, MetadataMinimumsRaiseTheDepth) {
  Rx().MetadataMinJitter1 = 40;
  Rx().MetadataMinJitter2 = 3;  // below the current value: unchanged
  RxFeedback().RebufferRequest = 0;
  Store(1, 1);
  EXPECT_EQ(Rx().NETWORK_JITTER.load(), 40);
  EXPECT_EQ(RxFeedback().NETWORK_JITTER2.load(), 5);
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);
  EXPECT_NE(transport_test::g_console.find("----- New JITTER set: NETWORK_JITTER=40"), std::string::npos);
}

// Depths from the metadata beyond what the buffer can hold are limited so
// packets still come out; the buffer itself never passes its slots.
TEST_F(StackTest, DepthsAreLimitedToTheBufferAndStoresToItsSlots) {
  Rx().NETWORK_JITTER = 26250;
  RxFeedback().NETWORK_JITTER2 = 26250;
  Rx().FEC_SIZE = 20000;
  RxFeedback().RebufferRequest = 0;
  Rx().BYTES_PREBUFFER = 0;
  for (int i = 0; i < kMaxReleaseDepth + 1; i++) Store(uint16_t(i), uint32_t(i / 8), 0x32, 1);
  EXPECT_EQ(HasEnoughBuffered(), 1);
  Rx().BYTES_PREBUFFER = 1 << 30;
  uint8_t buffer[kMaxPacketSize];
  TransportPacketHeader h;
  EXPECT_EQ(PullOldestPacket(buffer, &h, 0), 1);
  EXPECT_EQ(h.SequenceNumber, 0);
  EXPECT_NE(transport_test::g_console.find("more than the packet buffer can hold"), std::string::npos);

  while (Rx().ThreadedIndex.load() < kStackSlots) Store(uint16_t(Rx().ThreadedIndex.load() + 1), 10000, 0x32, 1);
  Store(1, 10000, 0x32, 1);
  EXPECT_EQ(Rx().ThreadedIndex.load(), kStackSlots);
}

// Two receive threads store while the check-stack thread pulls: the buffer
// stays consistent under its lock, and every packet leaves once. The two
// producers stay within 500 packets of each other (on a busy machine one
// could otherwise run thousands ahead, and the other's packets would
// rightly come too late for the 3000-packet release depth), and wait while
// the stack holds 3000 packets more than that depth: a puller that gets
// little of the processors (an unoptimised build, a busy machine) would
// otherwise leave the stack to fill up to its limit, where packets are
// rightly dropped.
TEST_F(StackTest, TwoProducersAndAPuller) {
  Rx().NETWORK_JITTER = 3000;
  const int perThread = 20000;
  constexpr int kAhead = 500;
  constexpr int kMostHeld = 6000;
  static_assert(kMostHeld < kStackReceiveLimit);
  std::atomic<int> done{0};
  std::atomic<int> stored[2] = {0, 0};
  auto producer = [&](int parity) {
    for (int i = 0; i < perThread; i++) {
      while (i - stored[1 - parity].load() > kAhead || Rx().ThreadedIndex.load() >= kMostHeld)
        std::this_thread::yield();
      uint16_t seq = uint16_t(2 * i + parity);
      Store(seq, uint32_t(i));
      stored[parity].store(i + 1);
    }
    done++;
  };
  std::vector<int> seen(size_t(2 * perThread), 0);
  int delivered = 0;
  std::thread puller([&] {
    uint8_t buffer[kMaxPacketSize];
    TransportPacketHeader h;
    for (;;) {
      if (done.load() == 2) Rx().EndOfFileReached = 1;
      int n = PullOldestPacket(buffer, &h, 0);
      if (n > 0) {
        seen[h.SequenceNumber]++;
        delivered++;
      } else if (Rx().EndOfFileReached.load() && GetPacketCount() == 0) {
        break;
      }
    }
  });
  std::thread a(producer, 0), b(producer, 1);
  a.join();
  b.join();
  puller.join();
  for (int s : seen) ASSERT_LE(s, 1);
  EXPECT_EQ(delivered, 2 * perThread) << transport_test::g_console;
  EXPECT_EQ(Rx().BufferedBytes.load(), 0u);
}
