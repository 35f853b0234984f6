// Release by depth, late repeats, retransmission requests on a real UDP
// socket, and FEC restoration on the way out, with streams made by our own
// stream writer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <isa-l/erasure_code.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "foundation/byte_order.h"
#include "foundation/settings_registry.h"
#include "foundation/test_hooks.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/metadata.h"
#include "transport/retransmit_channel.h"
#include "transport/test_hooks.h"
#include "transport_fixture.h"

using transport_test::g_fakeMs;
using transport_test::StackTest;

namespace {

int Pull(TransportPacketHeader* h, std::vector<uint8_t>* payload = nullptr) {
  uint8_t buffer[kMaxPacketSize];
  int n = PullOldestPacket(buffer, h, 0);
  if (payload) payload->assign(buffer, buffer + n);
  return n;
}

// A UDP socket on a loopback port the system picks, standing in for the
// encoder's back channel.
class EncoderPort {
 public:
  EncoderPort() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~EncoderPort() { close(fd_); }
  int port() const { return port_; }
  // The next datagram, or empty when none is waiting (dontWait) or none
  // comes within the time-out.
  std::vector<uint8_t> Receive(bool dontWait = false) {
    uint8_t b[64];
    ssize_t n = recv(fd_, b, sizeof b, dontWait ? MSG_DONTWAIT : 0);
    return n > 0 ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

// The depth is NETWORK_JITTER + 1 without FEC, and a packet leaves only while
// more than the depth are held: with NETWORK_JITTER 5 the seventh stored
// packet releases the first.
TEST_F(StackTest, ReleasesOnceTheDepthIsReached) {
  TransportPacketHeader h;
  for (uint16_t s = 0; s <= 5; s++) {
    Store(s, s);
    EXPECT_EQ(Pull(&h), 0) << "held " << s;
  }
  Store(6, 6);
  EXPECT_EQ(Pull(&h), 10);
  EXPECT_EQ(h.SequenceNumber, 0);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 6);
  EXPECT_EQ(Rx().BufferedBytes.load(), 60u);
  // Beyond the prebuffer + 2,048 bytes a packet leaves below the depth too.
  InitDataStack();
  ResetPacketPull();
  Rx().NETWORK_JITTER = 10;
  Rx().BYTES_PREBUFFER = 0;
  for (uint16_t s = 0; s <= 2; s++) Store(s, s, 0x32, 30);
  EXPECT_EQ(Pull(&h), 0);
  Store(3, 3, 0x32, 2000);  // 2,090 bytes held
  EXPECT_EQ(Pull(&h), 30);
  EXPECT_EQ(h.SequenceNumber, 0);
  // At the end of a file the rest leaves one by one.
  Rx().BYTES_PREBUFFER = 1 << 30;
  EXPECT_EQ(Pull(&h), 0);
  Rx().EndOfFileReached = 1;
  for (uint16_t s = 1; s <= 3; s++) {
    EXPECT_GT(Pull(&h), 0);
    EXPECT_EQ(h.SequenceNumber, s);
  }
  EXPECT_EQ(Pull(&h), 0);
}

// A live stream that sends nothing for half a second lets go of what the
// depth holds back (its last picture is shown); while packets keep coming,
// the depth holds. The receive thread notes a packet's time with the low bit
// set, so a packet of this very millisecond lies one after the clock.
TEST_F(StackTest, OnlyALivePauseLetsTheDepthGo) {
  Rx().StreamFileActive = 0;
  TransportPacketHeader h;
  for (uint16_t s = 0; s <= 5; s++) Store(s, s);
  const uint32_t start = g_fakeMs;
  struct Step {
    uint32_t lastPacket;  // LastPacketTime, as the receive thread notes it
    uint32_t clock;
    bool released;
  } steps[] = {
      {start | 1, start & ~1u, false},     // noted in the millisecond read
      {start | 1, (start | 1) + 499, false},
      {0, start + 5000, false},            // nothing received since the reset
      {start | 1, (start | 1) + 500, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "clock " << s.clock - start << " after the start");
    Rx().LastPacketTime = s.lastPacket;
    g_fakeMs = s.clock;
    EXPECT_EQ(LiveInputPaused(), s.released);
    EXPECT_EQ(Pull(&h) > 0, s.released);
  }
  Rx().LastPacketTime = 0;
  g_fakeMs = start;
}

// The time since the last packet, as the pause, the stream time-out and the
// panel read it: noted with the low bit set, 0 for nothing since the reset.
TEST_F(StackTest, MsSinceLastPacketReadsTheNotedTimeSigned) {
  struct Case {
    uint32_t lastPacket, now;
    int32_t since;
  } cases[] = {
      {0, 5000, -1},                     // nothing received
      {1001, 1000, 0},                   // noted in the millisecond read
      {1001, 1001, 0},
      {1001, 1501, 500},
      {0xFFFFFFF1u, 0x10, 31},           // across the clock's wrap
      {0x10 | 1, 0xFFFFFFF0u, 0},        // noted after the clock read (a race)
      {1, 0x7FFFFFFFu + 1, 0x7FFFFFFF},  // the longest silence it reads
  };
  for (const Case& c : cases) {
    Rx().LastPacketTime = c.lastPacket;
    EXPECT_EQ(MsSinceLastPacket(c.now), c.since) << c.lastPacket << " read at " << c.now;
  }
  Rx().LastPacketTime = 0;
}

TEST_F(StackTest, LateRepeatsAreRemovedNotReturned) {
  Rx().EndOfFileReached = 1;
  TransportPacketHeader h;
  // The very first packet may carry any number, 65,535 included.
  Store(65535, 1);
  EXPECT_EQ(Pull(&h), 10);
  EXPECT_EQ(h.SequenceNumber, 65535);
  Store(10, 2);
  EXPECT_EQ(Pull(&h), 10);
  struct Case {
    uint16_t seq;
    int returned;
  } cases[] = {{10, 0}, {6, 0}, {9, 0}, {5, 10}, {20, 10}, {16, 0}, {15, 10}};
  for (const Case& c : cases) {
    Store(c.seq, 3);
    EXPECT_EQ(Pull(&h), c.returned) << c.seq;
    EXPECT_EQ(Rx().ThreadedIndex.load(), 0);
  }
}

// A packet arriving as the receive thread stores it: the store, then the
// requests for the gaps behind the newest packets.
void Arrive(uint16_t seq, uint32_t ts, uint8_t type = 0x32) {
  StackTest::StoreBytesPublic([&] {
    std::vector<uint8_t> p(18, uint8_t(seq));
    TransportPacketHeader h;
    h.SequenceNumber = seq;
    h.TimeStamp = ts;
    h.Type = type;
    WritePacketHeader(&h, p.data());
    return p;
  }());
  platform::CsGuard guard(Rx().DataStackLock);
  RequestRetransmissionsBehindNewest();
}

// The requests waiting at the encoder port: (first missing, count).
std::vector<std::pair<int, int>> Requests(EncoderPort& encoder) {
  std::vector<std::pair<int, int>> asked;
  for (std::vector<uint8_t> r = encoder.Receive(true); !r.empty(); r = encoder.Receive(true))
    asked.push_back({ReadLE16(&r[1]), ReadLE16(&r[3])});
  return asked;
}

// A gap is asked for where a stack of the release depth would hold it at
// three quarters (slot 0) and half (slot 1) of the depth, counted back from
// the newest packet: as its followers arrive, however many packets the
// stack holds (frames waiting for the decoder keep hundreds there).
TEST_F(StackTest, RetransmissionRequestsGoToTheEncoderPort) {
  EncoderPort encoder;
  ASSERT_EQ(OpenReliableChannel("127.0.0.1", encoder.port()), 1);
  Rx().NETWORK_JITTER = 19;  // depth 20: slots at positions 15 and 10 of the newest 20
  TransportPacketHeader h;

  // Reliable IP off: nothing is sent.
  for (uint16_t s = 90; s <= 100; s++) Arrive(s, s);
  for (uint16_t s = 104; s <= 120; s++) Arrive(s, s);
  EXPECT_GT(Pull(&h), 0);
  EXPECT_TRUE(encoder.Receive(true).empty());

  // On, with 300 packets held ahead of the gap: 101-103 are asked for when
  // the fourth packet behind it arrives (the gap then sits at position 15 of
  // the newest 20), and again at the ninth (position 10).
  for (int start = 0; start < 2; start++) {
    InitDataStack();
    ResetPacketPull();
    Rx().EnableReliableIP = 1;
    const uint16_t counter = RetransmitRequestCounter();
    // Time stamps rise with the sequence numbers, across their wrap.
    for (uint16_t s = 65336; s != 101; s++) Arrive(s, uint16_t(s + 200u));
    for (uint16_t s = 104; s <= 106; s++) Arrive(s, s + 200);
    EXPECT_TRUE(Requests(encoder).empty());
    Arrive(107, 307);
    std::vector<uint8_t> req = encoder.Receive();
    ASSERT_EQ(req.size(), 7u);
    EXPECT_EQ(req[0], 0xFB);
    EXPECT_EQ(ReadLE16(&req[1]), 101);
    EXPECT_EQ(ReadLE16(&req[3]), 3);
    EXPECT_EQ(ReadLE16(&req[5]), counter);
    for (uint16_t s = 108; s <= 111; s++) Arrive(s, s + 200);
    EXPECT_TRUE(Requests(encoder).empty());
    Arrive(112, 312);
    EXPECT_EQ(Requests(encoder), (std::vector<std::pair<int, int>>{{101, 3}}));
    for (uint16_t s = 113; s <= 140; s++) Arrive(s, s + 200);
    EXPECT_TRUE(Requests(encoder).empty()) << "once per gap and slot";
  }

  // Across the wrap: 65,525..65,535 then 2..: 0 and 1 are missing.
  InitDataStack();
  ResetPacketPull();
  for (uint16_t s = 65525; s != 0; s++) Arrive(s, 100);
  for (uint16_t s = 2; s <= 20; s++) Arrive(s, 100);
  std::vector<uint8_t> req = encoder.Receive();
  ASSERT_EQ(req.size(), 7u);
  EXPECT_EQ(ReadLE16(&req[1]), 0);
  EXPECT_EQ(ReadLE16(&req[3]), 2);

  // The writer answers a request with the packets as first sent.
  qvw::StreamPacketizer writer(1, qvw::FecConfig{}, 65530);
  for (int i = 0; i < 10; i++) writer.Add(0x32, uint32_t(i), nullptr, 0);
  std::vector<qvw::Packet> answer = writer.Answer(req.data(), req.size());
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(ReadLE16(answer[0].data()), 0);
  EXPECT_EQ(ReadLE16(answer[1].data()), 1);
  CloseReliableChannel();
}

// With reliable IP the packet behind an asked-for gap waits at the front for
// the answer: up to ReliableIPWaitMs after the gap's first request, asked
// for once more halfway; an answer lets the gap's packets leave in order,
// none lets the packet go at the end of the wait. Without reliable IP, or at
// the end of a stream file, nothing waits.
TEST_F(StackTest, APacketBehindAnAskedForGapWaitsForTheAnswer) {
  EncoderPort encoder;
  ASSERT_EQ(OpenReliableChannel("127.0.0.1", encoder.port()), 1);
  TransportPacketHeader h;
  std::vector<uint16_t> out;
  auto PullAll = [&] {
    while (Pull(&h) > 0) out.push_back(h.SequenceNumber);
  };
  ASSERT_EQ(SettingRow(Setting::ReliableIPWaitMs).intDefault, 300);
  SetLogClockForTest([] { return transport_test::g_fakeMs + 1000000u; });
  for (const bool reliable : {true, false}) {
    InitDataStack();
    ResetPacketPull();
    Rx().EnableReliableIP = reliable ? 1 : 0;
    Requests(encoder);
    out.clear();
    for (uint16_t s = 0; s <= 9; s++) Arrive(s, s);
    PullAll();  // 0..3 leave, the depth of 6 stays
    for (uint16_t s = 12; s <= 20; s++) Arrive(s, s);
    if (!reliable) {
      PullAll();
      EXPECT_EQ(out.back(), 14) << "the gap passes at once";
      EXPECT_TRUE(Requests(encoder).empty());
      continue;
    }
    EXPECT_EQ(Requests(encoder), (std::vector<std::pair<int, int>>{{10, 2}, {10, 2}}));
    PullAll();
    EXPECT_EQ(out.back(), 9) << "12 waits for 10 and 11";
    transport_test::g_fakeMs += 149;
    PullAll();
    EXPECT_TRUE(Requests(encoder).empty());
    transport_test::g_fakeMs += 1;
    PullAll();
    EXPECT_EQ(Requests(encoder), (std::vector<std::pair<int, int>>{{10, 2}})) << "asked again halfway";
    Arrive(11, 11);
    Arrive(10, 10);
    PullAll();
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

    // No answer: 30 waits until 300 ms after the first request of 29.
    for (uint16_t s = 21; s <= 28; s++) Arrive(s, s);
    for (uint16_t s = 30; s <= 40; s++) Arrive(s, s);
    out.clear();
    PullAll();
    EXPECT_EQ(out.back(), 28);
    transport_test::g_fakeMs += 299;
    PullAll();
    EXPECT_EQ(out.back(), 28);
    transport_test::g_fakeMs += 1;
    PullAll();
    EXPECT_EQ(out.back(), 34);
    EXPECT_NE(transport_test::g_console.find("NO ANSWER after 300 ms: seq#   28  seq1=30"), std::string::npos)
        << transport_test::g_console;
    // An answer that comes after its gap was let go still goes out while
    // its picture is the one collected (29 of the picture 34 is in: it may
    // wait for it); a packet of a picture passed already (a second answer,
    // 33 resent once more) would end that picture short, and does not. None
    // sends the stream back: the packets delivered since are not asked for
    // or waited on as a gap.
    Requests(encoder);
    Arrive(29, 34);
    Arrive(33, 33);
    Arrive(27, 27);
    out.clear();
    PullAll();
    PullAll();
    PullAll();
    EXPECT_EQ(out, std::vector<uint16_t>{29});
    EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{35, 36, 37, 38, 39, 40}));
    EXPECT_TRUE(Requests(encoder).empty());

    // At the end of a stream file the rest leaves without waiting.
    for (uint16_t s = 42; s <= 50; s++) Arrive(s, s);
    Rx().EndOfFileReached = 1;
    out.clear();
    PullAll();
    EXPECT_EQ(out.front(), 35);
    EXPECT_EQ(out.back(), 50);
    Rx().EndOfFileReached = 0;
  }
  SetLogClockForTest(nullptr);
  CloseReliableChannel();
}

// A packet behind the last one delivered goes out only when it never did and
// belongs to the slice being collected. Two frames in two slices each (0x48
// and 0x49): frame 60 is 0..9, frame 100 is 10..14 (slice 0) and 15.. (slice
// 1); 12 and 18 are lost and let go unanswered, and 0..24 have left. A second
// answer to one gap (a gap may be asked for twice) comes after the first went
// out, and all slices of a frame share its time stamp: either would end the
// slice collected short.
TEST_F(StackTest, ALatePacketGoesOutOnceAndOnlyIntoTheSliceCollected) {
  EncoderPort encoder;
  ASSERT_EQ(OpenReliableChannel("127.0.0.1", encoder.port()), 1);
  SetLogClockForTest([] { return transport_test::g_fakeMs + 1000000u; });
  auto Frame = [](uint16_t s) { return s < 10 ? 60u : 100u; };
  auto Slice = [](uint16_t s) { return uint8_t(s % 10 < 5 && s < 15 ? 0x48 : 0x49); };
  struct Case {
    const char* what;
    std::vector<uint16_t> late, out;
  } cases[] = {
      {"an answer of the slice collected, its gap let go", {18}, {18}},
      {"the same answer twice", {18, 18}, {18}},
      {"a second answer to a packet of the slice collected", {16}, {}},
      {"a packet of the frame's slice passed already, its gap let go", {12}, {}},
      {"a second answer to a packet of that slice", {11}, {}},
      {"a packet of the frame before", {7}, {}},
      {"both let-go packets", {12, 18}, {18}},
  };
  for (const Case& c : cases) {
    InitDataStack();
    ResetPacketPull();
    Rx().EnableReliableIP = 1;
    TransportPacketHeader h;
    std::vector<uint16_t> out;
    for (uint16_t s = 0; s <= 30; s++)
      if (s != 12 && s != 18) Arrive(s, Frame(s), Slice(s));
    while (Pull(&h) > 0) out.push_back(h.SequenceNumber);
    transport_test::g_fakeMs += SettingRow(Setting::ReliableIPWaitMs).intDefault;
    while (Pull(&h) > 0) out.push_back(h.SequenceNumber);
    ASSERT_EQ(out.back(), 24);
    ASSERT_EQ(out.size(), 23u);
    Requests(encoder);

    out.clear();
    for (uint16_t s : c.late) Arrive(s, Frame(s), Slice(s));
    for (size_t k = 0; k <= c.late.size(); k++)
      if (Pull(&h) > 0) out.push_back(h.SequenceNumber);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(HeldSequence(), (std::vector<uint16_t>{25, 26, 27, 28, 29, 30})) << c.what;
    EXPECT_TRUE(Requests(encoder).empty()) << c.what << ": the stream does not go back";
  }
  SetLogClockForTest(nullptr);
  CloseReliableChannel();
}

namespace {

// Writes `groups` FEC groups of random video packets, loses packets of the
// groups after the first three as `lose` says, stores the rest in wire order
// and pulls everything. Returns the delivered packets by sequence number.
// Paced: one pull after every store, as when the parser keeps up with a
// receiver that brings one packet at a time; the rest leaves at the end.
using LossRule = std::function<std::vector<int>(int groupSize, std::mt19937&)>;
std::map<uint16_t, std::vector<uint8_t>> RunStream(const qvw::FecConfig& fec, int groups, uint16_t firstSeq,
                                                   const LossRule& lose, std::mt19937& rng,
                                                   std::map<uint16_t, std::vector<uint8_t>>* sent,
                                                   std::vector<std::vector<int>>* lostPerGroup,
                                                   bool paced = false, int minPayload = 20) {
  qvw::StreamPacketizer writer(3, fec, firstSeq);
  int groupSize = fec.K + (fec.Mode == 2 ? fec.M : 1);
  std::vector<qvw::Packet> wire;
  for (int g = 0; g < groups; g++) {
    for (int i = 0; i < fec.K; i++) {
      std::vector<uint8_t> payload(size_t(minPayload) + rng() % 1200);
      for (auto& b : payload) b = uint8_t(rng());
      writer.Add(0x32, uint32_t(g * 40 + i), payload.data(), payload.size());
    }
    std::vector<qvw::Packet> out = writer.Take();
    EXPECT_EQ(int(out.size()), groupSize);
    std::vector<int> lost = g < 3 ? std::vector<int>() : lose(groupSize, rng);
    lostPerGroup->push_back(lost);
    for (int i = 0; i < int(out.size()); i++) {
      TransportPacketHeader h;
      ReadPacketHeader(&h, out[size_t(i)].data());
      if (h.Type == 0x32) (*sent)[h.SequenceNumber] = out[size_t(i)];
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) wire.push_back(out[size_t(i)]);
    }
  }
  std::map<uint16_t, std::vector<uint8_t>> delivered;
  TransportPacketHeader h;
  std::vector<uint8_t> payload;
  auto pullOne = [&]() {
    int n = Pull(&h, &payload);
    if (n == 0 || h.Type != 0x32) return;
    std::vector<uint8_t> packet(8);
    WritePacketHeader(&h, packet.data());
    packet.insert(packet.end(), payload.begin(), payload.end());
    EXPECT_EQ(delivered.count(h.SequenceNumber), 0u);
    delivered[h.SequenceNumber] = packet;
  };
  for (const qvw::Packet& p : wire) {
    transport_test::StackTest::StoreBytesPublic(p);
    if (paced) pullOne();
  }
  Rx().EndOfFileReached = 1;
  while (Rx().ThreadedIndex.load() > 0) pullOne();
  return delivered;
}

}  // namespace

TEST_F(StackTest, ErasureGroupsRestoreEveryLossTheParityCovers) {
  std::mt19937 rng(5);
  qvw::FecConfig fec{2, 8, 3, 1};
  // Up to three of the eleven packets of a group lost, data or parity.
  auto lose = [](int groupSize, std::mt19937& r) {
    std::vector<int> all(static_cast<size_t>(groupSize));
    for (int i = 0; i < groupSize; i++) all[size_t(i)] = i;
    std::shuffle(all.begin(), all.end(), r);
    return std::vector<int>(all.begin(), all.begin() + long(r() % 4));
  };
  std::map<uint16_t, std::vector<uint8_t>> sent;
  std::vector<std::vector<int>> lost;
  auto delivered = RunStream(fec, 120, 65000, lose, rng, &sent, &lost);
  int restoredGroups = 0;
  for (auto& [seq, packet] : sent) {
    auto it = delivered.find(seq);
    ASSERT_NE(it, delivered.end()) << "packet " << seq << " neither arrived nor was rebuilt";
    EXPECT_EQ(it->second, packet) << "packet " << seq;
  }
  for (auto& l : lost) restoredGroups += std::any_of(l.begin(), l.end(), [](int i) { return i < 8; });
  EXPECT_GT(restoredGroups, 50);
  EXPECT_EQ(delivered.size(), sent.size());
  EXPECT_GT(FecLookAheadWidth(), 8);
}

// A packet rebuilt on the way out is stored as a received one is, and with
// the ABN flag up that store lets go of every held packet, the one being
// pulled too: the pull then gives nothing rather than reading a slot that
// holds no packet any more.
TEST_F(StackTest, AStackEmptiedByARebuiltPacketEndsThePull) {
  qvw::FecConfig fec{2, 8, 3, 1};
  qvw::StreamPacketizer writer(3, fec, 100);
  std::vector<uint8_t> payload(100, 0x5A);
  for (int g = 0; g < 4; g++) {
    for (int i = 0; i < fec.K; i++) writer.Add(0x32, uint32_t(g * 40 + i), payload.data(), payload.size());
    int data = 0;
    for (const qvw::Packet& p : writer.Take()) {
      TransportPacketHeader h;
      ReadPacketHeader(&h, p.data());
      // The last group loses a data packet, which its parity can rebuild.
      if (g == 3 && h.Type == 0x32 && data++ == 2) continue;
      StoreBytesPublic(p);
    }
  }
  Rx().MetadataAbn = 1;
  Rx().EndOfFileReached = 1;
  TransportPacketHeader h;
  int pulls = 0;
  while (Rx().ThreadedIndex.load() > 0 && pulls < 100) {
    Pull(&h);
    pulls++;
  }
  EXPECT_EQ(Rx().ThreadedIndex.load(), 0);
  EXPECT_LT(pulls, 100);
}

TEST_F(StackTest, XorGroupsRestoreOneLoss) {
  std::mt19937 rng(9);
  qvw::FecConfig fec{1, 6, 0, 1};
  // Zero, one or two data packets lost (never the parity packet).
  auto lose = [](int groupSize, std::mt19937& r) {
    std::vector<int> data(static_cast<size_t>(groupSize - 1));
    for (int i = 0; i < groupSize - 1; i++) data[size_t(i)] = i;
    std::shuffle(data.begin(), data.end(), r);
    return std::vector<int>(data.begin(), data.begin() + long(r() % 3));
  };
  std::map<uint16_t, std::vector<uint8_t>> sent;
  std::vector<std::vector<int>> lost;
  auto delivered = RunStream(fec, 150, 100, lose, rng, &sent, &lost);
  int first = 100;
  int singles = 0, doubles = 0;
  for (size_t g = 0; g < lost.size(); g++) {
    for (int i = 0; i < 6; i++) {
      uint16_t seq = uint16_t(first + int(g) * 7 + i);
      bool wasLost = std::find(lost[g].begin(), lost[g].end(), i) != lost[g].end();
      auto it = delivered.find(seq);
      if (lost[g].size() <= 1 || !wasLost) {
        ASSERT_NE(it, delivered.end()) << "group " << g << " packet " << i;
        EXPECT_EQ(it->second, sent[seq]);
      } else {
        EXPECT_EQ(it, delivered.end()) << "two losses cannot be rebuilt";
      }
    }
    singles += lost[g].size() == 1;
    doubles += lost[g].size() == 2;
  }
  EXPECT_GT(singles, 20);
  EXPECT_GT(doubles, 20);
}

// A small prebuffer lets packets leave below the jitter depth once its bytes
// are held, but a group's parity packets come after its data: every loss the
// parity covers is still rebuilt when the parser takes each packet as soon as
// the prebuffer allows (a packet of the group that left before its parity
// arrived could not be rebuilt any more).
TEST_F(StackTest, ASmallPrebufferStillWaitsForTheParityOfAGroup) {
  struct Case {
    const char* what;
    qvw::FecConfig fec;
    int lost;  // data packets lost per group
  } cases[] = {
      {"erasure 6 + 2", {2, 6, 2, 1}, 2},
      {"erasure 8 + 3", {2, 8, 3, 1}, 3},
      {"XOR over 10", {1, 10, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Rx().BYTES_PREBUFFER = 1024;
    Rx().FEC_P_Enable = c.fec.Mode;
    Rx().FEC_Packets = c.fec.Mode == 2 ? c.fec.M : 1;
    Rx().FEC_Shuffle = c.fec.Shuffle;
    Rx().FEC_SIZE = c.fec.Shuffle * (c.fec.K + (c.fec.Mode == 2 ? c.fec.M : 1));
    std::mt19937 rng(31);
    auto lose = [&c](int, std::mt19937& r) {
      std::vector<int> data(static_cast<size_t>(c.fec.K));
      for (int i = 0; i < c.fec.K; i++) data[size_t(i)] = i;
      std::shuffle(data.begin(), data.end(), r);
      return std::vector<int>(data.begin(), data.begin() + c.lost);
    };
    std::map<uint16_t, std::vector<uint8_t>> sent;
    std::vector<std::vector<int>> lost;
    auto delivered = RunStream(c.fec, 40, 300, lose, rng, &sent, &lost, true, 600);
    for (auto& [seq, packet] : sent) {
      auto it = delivered.find(seq);
      ASSERT_NE(it, delivered.end()) << "packet " << seq << " neither arrived nor was rebuilt";
      EXPECT_EQ(it->second, packet) << "packet " << seq;
    }
    EXPECT_GE(Rx().ReceiveStats.RestoredPackets.load(), uint64_t(37 * c.lost));
  }
}

// The look-ahead width is learnt from the FEC packets met and starts at 0
// with the process; the span the metadata announces still lets the first
// group of the first stream be rebuilt, with everything buffered.
TEST_F(StackTest, TheFirstGroupIsRebuiltBeforeTheWidthIsLearnt) {
  struct Case {
    const char* what;
    qvw::FecConfig fec;
    std::set<size_t> lost;  // wire positions in the first group
  } cases[] = {
      {"erasure 6 + 2", {2, 6, 2, 1}, {1, 3}},
      {"XOR over 8", {1, 8, 0, 1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetFecLookAheadWidthForTest(0);
    Rx().FEC_P_Enable = c.fec.Mode;
    Rx().FEC_Packets = c.fec.Mode == 2 ? c.fec.M : 1;
    Rx().FEC_SIZE = c.fec.K + (c.fec.Mode == 2 ? c.fec.M : 1);
    qvw::StreamPacketizer writer(3, c.fec, 10);
    std::map<uint16_t, std::vector<uint8_t>> sent;
    for (int i = 0; i < 5 * c.fec.K; i++) {
      std::vector<uint8_t> payload(100, uint8_t(i));
      writer.Add(0x32, uint32_t(i), payload.data(), payload.size());
    }
    writer.Flush();
    std::vector<qvw::Packet> wire = writer.Take();
    for (size_t i = 0; i < wire.size(); i++) {
      TransportPacketHeader h;
      ReadPacketHeader(&h, wire[i].data());
      if (h.Type == 0x32) sent[h.SequenceNumber] = wire[i];
      if (!c.lost.count(i)) StoreBytes(wire[i]);
    }
    Rx().EndOfFileReached = 1;
    std::map<uint16_t, std::vector<uint8_t>> delivered;
    TransportPacketHeader h;
    std::vector<uint8_t> payload;
    while (Rx().ThreadedIndex.load() > 0) {
      if (Pull(&h, &payload) == 0 || h.Type != 0x32) continue;
      std::vector<uint8_t> packet(8);
      WritePacketHeader(&h, packet.data());
      packet.insert(packet.end(), payload.begin(), payload.end());
      delivered[h.SequenceNumber] = packet;
    }
    EXPECT_EQ(delivered, sent);
    EXPECT_EQ(FecLookAheadWidth(), c.fec.K + (c.fec.Mode == 2 ? c.fec.M : 1));
  }
}

// A restart of a live stream: the start after it holds no FEC span from
// metadata until the stream's next metadata packet, and the parser takes each
// packet as soon as the prebuffer allows. The span comes from the width the
// start learns from its own FEC packets, so every loss after the first
// group is rebuilt, as in the start before (a width kept from that start was
// never raised again, the span stayed 0, and the data of each group left
// before its parity arrived).
TEST_F(StackTest, EveryStartLearnsItsFecSpanAnew) {
  struct Case {
    const char* what;
    qvw::FecConfig fec;
    int lost;  // data packets lost per group
  } cases[] = {
      {"erasure 10 + 4", {2, 10, 4, 1}, 2},
      {"XOR over 8", {1, 8, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lose = [&c](int, std::mt19937& r) {
      std::vector<int> data(static_cast<size_t>(c.fec.K));
      for (int i = 0; i < c.fec.K; i++) data[size_t(i)] = i;
      std::shuffle(data.begin(), data.end(), r);
      return std::vector<int>(data.begin(), data.begin() + c.lost);
    };
    std::mt19937 rng(47);
    for (int start = 0; start < 2; start++) {
      SCOPED_TRACE(start == 0 ? "first start" : "start after a restart");
      SetUp();
      Rx().BYTES_PREBUFFER = 1024;
      Rx().FEC_P_Enable = c.fec.Mode;
      Rx().FEC_Packets = c.fec.Mode == 2 ? c.fec.M : 1;
      Rx().FEC_Shuffle = c.fec.Shuffle;
      std::map<uint16_t, std::vector<uint8_t>> sent;
      std::vector<std::vector<int>> lost;
      auto delivered = RunStream(c.fec, 30, uint16_t(1000 + 5000 * start), lose, rng, &sent, &lost, true, 600);
      for (auto& [seq, packet] : sent) {
        auto it = delivered.find(seq);
        ASSERT_NE(it, delivered.end()) << "packet " << seq << " neither arrived nor was rebuilt";
        EXPECT_EQ(it->second, packet) << "packet " << seq;
      }
      EXPECT_EQ(FecLookAheadWidth(), c.fec.K + (c.fec.Mode == 2 ? c.fec.M : 1));
    }
  }
}

// FEC packets with arbitrary and with plausible fields among short data
// packets with gaps: the pull and the restoration read and write only within
// their buffers (the sanitizer build checks every access), and what they
// rebuild and store is always a whole packet of a valid length.
TEST_F(StackTest, GarbageFecPacketsAreHarmless) {
  std::mt19937 rng(21);
  uint64_t restored = 0;
  for (int round = 0; round < 60; round++) {
    SetUp();
    Rx().ReceiveStats.RestoredPackets = 0;
    uint16_t seq = uint16_t(rng());
    auto store = [&](uint8_t type, const std::vector<uint8_t>& payload) {
      TransportPacketHeader h{seq++, 0, type, 7};
      {
        platform::CsGuard guard(Rx().DataStackLock);
        StoreReceivedPacket(&h, payload.data(), nullptr, int(payload.size()), 0);
      }
      uint8_t buffer[kMaxPacketSize];
      TransportPacketHeader out;
      int n = PullOldestPacket(buffer, &out, 0);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, kMaxPacketSize - 8);
    };
    for (int i = 0; i < 300; i++) {
      if (rng() % 4 == 0) seq++;  // a gap
      int kind = int(rng() % 8);
      if (kind >= 2) {
        std::vector<uint8_t> payload(rng() % 60);
        for (auto& b : payload) b = uint8_t(rng());
        store(0x32, payload);
        continue;
      }
      bool plausible = rng() % 3 != 0;
      uint16_t S = uint16_t(seq - 1 - rng() % 8);
      int k = 1 + int(rng() % 7);
      if (kind == 0) {
        int B = plausible ? 12 + int(rng() % 70) : int(rng() % 8000);
        int burst = plausible ? 1 + int(rng() % 3) : 1;
        for (int r = 0; r < burst; r++) {
          std::vector<uint8_t> payload(plausible ? size_t(6 + B) : rng() % 60);
          for (auto& b : payload) b = uint8_t(rng());
          if (payload.size() >= 8) {
            WriteLE16(payload.data(), S);
            payload[2] = uint8_t(k);
            payload[3] = uint8_t(r);
            WriteLE16(payload.data() + 4, uint16_t(B));
            payload[7] = 0;  // rows whose length field stays small
          }
          store(0xF9, payload);
        }
      } else {
        std::vector<uint8_t> payload(rng() % 100);
        for (auto& b : payload) b = uint8_t(rng());
        if (plausible && payload.size() >= 5) {
          WriteLE16(payload.data(), S);
          payload[2] = uint8_t(k);
          WriteLE16(payload.data() + 3, rng() % 128);
        }
        store(0xFE, payload);
      }
    }
    platform::CsGuard guard(Rx().DataStackLock);
    for (int i = 0; i < Rx().ThreadedIndex.load(); i++) {
      EXPECT_GE(StackLength(i), 0);
      EXPECT_LE(StackLength(i), kMaxPacketSize);
    }
    restored += Rx().ReceiveStats.RestoredPackets.load();
  }
  // The rebuilding paths ran, on nonsense input. (An erasure group of
  // nonsense mostly rebuilds rows naming sequence numbers outside their
  // places, and those are not stored.)
  EXPECT_GT(restored, 10u);
}
