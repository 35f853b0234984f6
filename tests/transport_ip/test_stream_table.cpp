// The stream table and demultiplexer of the UDP input, driven through
// ReceiveIpPacket with datagrams from a fake source and a clock the test
// moves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ip_test_support.h"

namespace {

std::string ReadWholeLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using iptest::Identity;
using iptest::Ip;
using iptest::Metadata;
using iptest::Video;
using qvw::Packet;

class StreamTable : public iptest::StreamTableTest {
 protected:
  static constexpr uint16_t kPort = 5000;
  const uint32_t a_ = Ip("10.0.0.1"), b_ = Ip("10.0.0.2");
  int Count() const { return IncomingStreams.Count; }
};

TEST_F(StreamTable, TwoEncodersOnOnePortTheFirstPlaysAndTheOtherTakesOverWhenItFallsSilent) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  EXPECT_FALSE(TakeStreamChange()) << "the first stream that qualifies is selected, and nothing of another stream "
                                      "was delivered since the input opened: no restart";
  EXPECT_GT(Receive(Video(1), a_, kPort), 0);
  EXPECT_EQ(Receive(Metadata(2, Identity(222)), b_, kPort), 0);
  EXPECT_EQ(Receive(Video(1, 2), b_, kPort), 0);
  EXPECT_EQ(Count(), 2);
  EXPECT_FALSE(TakeStreamChange());

  // The first encoder falls silent. Within 5 s it stays active.
  iptest::g_now += 4999;
  EXPECT_EQ(Receive(Video(2, 2), b_, kPort), 0);
  // After 5 s it stays while the decoder still took a media frame 500 ms ago.
  iptest::g_now += 1;
  Rx().LastMediaFrameTime.store(iptest::g_now - 500);
  EXPECT_EQ(Receive(Video(3, 2), b_, kPort), 0);
  EXPECT_FALSE(TakeStreamChange());
  // Then the second encoder takes over, with a stream change (restart 3).
  Rx().LastMediaFrameTime.store(iptest::g_now - 501);
  EXPECT_GT(Receive(Video(4, 2), b_, kPort), 0);
  EXPECT_TRUE(TakeStreamChange());
  EXPECT_EQ(Receive(Video(3), a_, kPort), 0) << "the first encoder is no longer played";
  // A stream silent for 10 s is erased.
  for (int i = 0; i < 10; i++) {
    iptest::g_now += 1000;
    EXPECT_GT(Receive(Video(uint16_t(5 + i), 2), b_, kPort), 0);
  }
  EXPECT_EQ(Count(), 1);
  EXPECT_FALSE(TakeStreamChange());
}

// Datagrams that have arrived are read one a call without a poll; the
// socket is waited on only when it is empty.
TEST_F(StreamTable, ArrivedDatagramsAreReadWithoutAPollEach) {
  io_.Queue(Metadata(1, Identity(111)), a_, kPort);
  for (uint16_t s = 1; s <= 3; s++) io_.Queue(Video(s), a_, kPort);
  for (int i = 0; i < 4; i++) EXPECT_GT(ReceiveIpPacket(3, buffer_), 0) << i;
  EXPECT_EQ(io_.TakeWaits(), 0);
  EXPECT_EQ(ReceiveIpPacket(3, buffer_), 0);
  EXPECT_EQ(io_.TakeWaits(), 1);
}

TEST_F(StreamTable, ASilentActiveStreamStaysWhileTheDecoderStillPlaysIt) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  EXPECT_EQ(Receive(Metadata(2, Identity(222)), b_, kPort), 0);
  TakeStreamChange();
  for (int i = 0; i < 12; i++) {
    iptest::g_now += 1000;
    Rx().LastMediaFrameTime.store(iptest::g_now - 100);
    EXPECT_EQ(Receive(Video(uint16_t(i), 2), b_, kPort), 0);
  }
  EXPECT_EQ(Count(), 2) << "the active stream is kept beyond the 10 s dead time-out";
  EXPECT_FALSE(TakeStreamChange());
}

TEST_F(StreamTable, TwoLinksOfOneEncoderBecomeOneStreamAndBothAreDelivered) {
  const uint32_t link2 = Ip("192.168.7.9");
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  // The second link announces the same identity; its position, link role
  // and ABN items are not part of the identity.
  std::vector<qvw::MetadataItem> items = Identity(111);
  items.push_back(qvw::Tag32(153, 12345));
  items.push_back(qvw::Tag8(160, 1));
  items.push_back(qvw::Tag8(173, 2));
  iptest::g_now += 2000;
  EXPECT_GT(Receive(Metadata(1, items, 1), link2, 6000), 0);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(IncomingStreams.Streams[0].FlowCount, 2);
  EXPECT_EQ(IncomingStreams.Streams[0].Flows[1].Role, 2);
  EXPECT_GT(Receive(Video(2), a_, kPort), 0);
  EXPECT_GT(Receive(Video(3), link2, 6000), 0);
  EXPECT_FALSE(TakeStreamChange());
}

TEST_F(StreamTable, AChangedIdentityReplacesTheStream) {
  EXPECT_FALSE(ActiveStreamCarriesMetadata());
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  EXPECT_TRUE(ActiveStreamCarriesMetadata());
  TakeStreamChange();
  const int serial = IncomingStreams.Streams[0].Serial;
  // The encoder restarted: a new start time.
  EXPECT_GT(Receive(Metadata(1, Identity(112)), a_, kPort), 0);
  ASSERT_EQ(Count(), 1);
  EXPECT_NE(IncomingStreams.Streams[0].Serial, serial);
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), IncomingStreams.Streams[0].Serial);
  EXPECT_TRUE(TakeStreamChange()) << "the played stream was replaced";

  // A stream without a start time is replaced when its header stream id changes.
  const uint32_t c = Ip("10.0.0.3");
  EXPECT_EQ(Receive(Video(1, 7), c, kPort), 0);
  const int silent = IncomingStreams.Streams[1].Serial;
  EXPECT_EQ(Receive(Video(2, 8), c, kPort), 0);
  ASSERT_EQ(Count(), 2);
  EXPECT_NE(IncomingStreams.Streams[1].Serial, silent);
  EXPECT_EQ(IncomingStreams.Streams[1].HeaderStreamId, 8);
}

// Start times 2044 ms apart fold into the same identity hash (the four
// bytes go in with one-bit rotations): the encoder that started over is
// still a new run, and another source with a later start time is no
// further link of the run that plays.
TEST_F(StreamTable, StartTimesWhoseIdentityHashesMeetAreStillTwoRuns) {
  const uint32_t first = 0x12345678u, again = first + 2044, third = again + 2044;
  EXPECT_GT(Receive(Metadata(1, Identity(first)), a_, kPort), 0);
  TakeStreamChange();
  ASSERT_EQ(Count(), 1);
  const int serial = IncomingStreams.Streams[0].Serial;
  const uint32_t hash = IncomingStreams.Streams[0].IdentityHash;

  // From the same source: the run is replaced and the decoder restarts.
  iptest::g_now += 2044;
  EXPECT_GT(Receive(Metadata(1, Identity(again)), a_, kPort), 0);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(IncomingStreams.Streams[0].IdentityHash, hash) << "the hashes meet, as the comment says";
  EXPECT_NE(IncomingStreams.Streams[0].Serial, serial);
  EXPECT_EQ(IncomingStreams.Streams[0].EncoderStartTime, again);
  EXPECT_TRUE(TakeStreamChange()) << "the played run was replaced";

  // From another source: a stream of its own, not one more link.
  iptest::g_now += 100;
  EXPECT_EQ(Receive(Metadata(1, Identity(third)), b_, kPort), 0);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(IncomingStreams.Streams[1].IdentityHash, hash);
  EXPECT_EQ(IncomingStreams.Streams[0].FlowCount, 1);
  EXPECT_FALSE(TakeStreamChange());
}

TEST_F(StreamTable, AStreamWithoutMetadataIsHeldBackForSixSeconds) {
  EXPECT_EQ(Receive(Video(1), a_, kPort), 0);
  iptest::g_now += 5999;
  EXPECT_EQ(Receive(Video(2), a_, kPort), 0);
  EXPECT_FALSE(IsStreamMature(0));
  EXPECT_FALSE(TakeStreamChange());
  iptest::g_now += 1;
  EXPECT_TRUE(IsStreamMature(0));
  EXPECT_GT(Receive(Video(3), a_, kPort), 0);
  EXPECT_FALSE(TakeStreamChange());
  // The decoder waits for no metadata of this stream.
  EXPECT_FALSE(ActiveStreamCarriesMetadata());
  // A stream with metadata is mature at once.
  EXPECT_EQ(Receive(Metadata(1, Identity(222)), b_, kPort), 0);
  ASSERT_EQ(Count(), 2);
  EXPECT_TRUE(IsStreamMature(1));
  iptest::g_console.clear();
  PrintNewSource(b_, 5004);
  EXPECT_EQ(iptest::g_console, "New source: 10.0.0.2:5004\n");
}

// A source without metadata qualifies once it has sent for six seconds,
// and the stream that plays keeps the port while it sends: one that took
// the port while the encoder was silent for five seconds keeps it against
// the encoder when it sends again (metadata and all), and the encoder gets
// it back once the source falls silent.
TEST_F(StreamTable, ASourceWithoutMetadataThatTookThePortKeepsItWhileItSends) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  uint16_t seq = 1;
  // The stray sends beside the encoder: held back, then mature but not
  // played while the encoder sends.
  for (int i = 0; i < 7; i++) {
    iptest::g_now += 1000;
    EXPECT_EQ(Receive(Video(seq++, 9), b_, kPort), 0);
    Rx().LastMediaFrameTime.store(iptest::g_now);
    EXPECT_GT(Receive(Video(seq++), a_, kPort), 0);
  }
  EXPECT_FALSE(TakeStreamChange());
  // The encoder pauses: five seconds later the stray plays.
  for (int i = 0; i < 4; i++) {
    iptest::g_now += 1000;
    EXPECT_EQ(Receive(Video(seq++, 9), b_, kPort), 0);
  }
  iptest::g_now += 1000;
  EXPECT_GT(Receive(Video(seq++, 9), b_, kPort), 0);
  EXPECT_TRUE(TakeStreamChange());
  // The encoder sends again; the stray keeps the port while it sends.
  for (int i = 0; i < 8; i++) {
    iptest::g_now += 1000;
    EXPECT_EQ(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
    EXPECT_EQ(Receive(Video(seq++), a_, kPort), 0);
    Rx().LastMediaFrameTime.store(iptest::g_now);
    EXPECT_GT(Receive(Video(seq++, 9), b_, kPort), 0);
  }
  EXPECT_FALSE(TakeStreamChange());
  // The stray falls silent: the encoder plays again five seconds later.
  for (int i = 0; i < 4; i++) {
    iptest::g_now += 1000;
    EXPECT_EQ(Receive(Video(seq++), a_, kPort), 0);
  }
  iptest::g_now += 1000;
  EXPECT_GT(Receive(Video(seq++), a_, kPort), 0);
  EXPECT_TRUE(TakeStreamChange());
}

// A stream chosen while none is active restarts the decoder only when
// something was delivered since the input opened (a decoder start).
TEST_F(StreamTable, AStreamChosenAfterDeliveriesRestartsTheDecoderAndAFreshStartDoesNot) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  EXPECT_FALSE(TakeStreamChange());
  // The played stream is erased (it went silent for 10 s and the decoder
  // took no frame); the next one is chosen with a change.
  EXPECT_EQ(Receive(Metadata(2, Identity(222)), b_, kPort), 0);
  for (int i = 0; i < 10; i++) {
    iptest::g_now += 1000;
    Receive(Video(uint16_t(i), 2), b_, kPort);
  }
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), IncomingStreams.Streams[0].Serial);
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(TakeStreamChange());
  // After the restart the input opens again: a stream chosen then raises none.
  ResetStreamTable();
  NoteIpInputOpened();
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  EXPECT_FALSE(TakeStreamChange());
}

// Wrapped datagrams of a stream and of a source without one: which are
// delivered and how each is acknowledged.
TEST_F(StreamTable, WrapperKindsAreAcknowledgedAndDeliveredByKind) {
  struct Case {
    int kind;
    bool longForm;
    bool delivered;
    bool acknowledged;
  };
  const Case cases[] = {
      {1, false, true, true},  {1, true, true, true},   {2, false, false, false},
      {2, true, false, false}, {3, false, false, true}, {3, true, false, true},
  };
  EXPECT_GT(Receive(qvw::WrapMpudp(Metadata(1, Identity(111)), 100, 1, 0x5A, false), a_, kPort), 0);
  io_.TakeSent();
  uint16_t wseq = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.longForm ? " 0xF6" : " 0xF7"));
    const Packet d = qvw::WrapMpudp(Video(wseq), wseq, uint8_t(c.kind), 0x77, c.longForm);
    const int n = Receive(d, a_, kPort);
    EXPECT_EQ(n, c.delivered ? int(d.size()) : 0);
    const std::vector<iptest::Datagram> sent = io_.TakeSent();
    ASSERT_EQ(sent.size(), c.acknowledged ? 1u : 0u);
    if (c.acknowledged) {
      const std::vector<uint8_t>& ack = sent[0].bytes;
      ASSERT_GE(ack.size(), 9u) << "a stream's datagram gets the long acknowledgement";
      EXPECT_EQ(ReadLE16(ack.data()), wseq);
      EXPECT_EQ(ack[2], c.kind);
      EXPECT_EQ(ack[3], 0xF4);
      EXPECT_EQ(ack[4], 0x77);
      EXPECT_EQ(sent[0].address, a_);
      EXPECT_EQ(sent[0].port, kPort);
    }
    wseq++;
  }

  // A source without a stream gets the short form for kinds 1 and 3 and
  // none for kind 2; its datagrams create no stream.
  const uint32_t c = Ip("10.0.0.3");
  for (int kind : {1, 2, 3}) {
    EXPECT_EQ(Receive(qvw::WrapMpudp(Video(9), 300, uint8_t(kind), 0x11, false), c, 7000), 0);
    const std::vector<iptest::Datagram> sent = io_.TakeSent();
    if (kind == 2) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x2C, 0x01, uint8_t(kind), 0xF4, 0x11}));
  }
  EXPECT_EQ(Count(), 1);
  // A link that announces role 1 joins no stream and gets no acknowledgement.
  std::vector<qvw::MetadataItem> role1 = Identity(999);
  role1.push_back(qvw::Tag8(173, 1));
  EXPECT_EQ(Receive(qvw::WrapMpudp(Metadata(5, role1), 301, 1, 0, false), c, 7000), 0);
  EXPECT_TRUE(io_.TakeSent().empty());
  EXPECT_EQ(Count(), 1);
}

TEST_F(StreamTable, AcknowledgementsCarryTheLatencyAndTheLast32WrapperNumbersOldestFirst) {
  Rx().DecoderLatencyMs.store(0x123456);
  std::vector<std::vector<uint8_t>> acks;
  for (int i = 0; i < 33; i++) {
    const Packet p = i == 0 ? Metadata(1, Identity(111)) : Video(uint16_t(i));
    Receive(qvw::WrapMpudp(p, uint16_t(1000 + i), 1, 0, true), a_, kPort);
    std::vector<iptest::Datagram> sent = io_.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    acks.push_back(sent[0].bytes);
  }
  ASSERT_EQ(acks[0].size(), 9u + 2);
  EXPECT_EQ(acks[0][5], 0x56);
  EXPECT_EQ(acks[0][6], 0x34);
  EXPECT_EQ(acks[0][7], 0x12);
  EXPECT_EQ(acks[0][8], 0);
  EXPECT_EQ(ReadLE16(acks[0].data() + 9), 1000);
  ASSERT_EQ(acks[32].size(), 9u + 64);
  for (int k = 0; k < 32; k++) EXPECT_EQ(ReadLE16(acks[32].data() + 9 + 2 * k), 1001 + k);

  // A latency beyond the 24-bit field is sent as its largest value.
  Rx().DecoderLatencyMs.store(0x1234567);
  Receive(qvw::WrapMpudp(Video(40), 2000, 1, 0, false), a_, kPort);
  const std::vector<iptest::Datagram> sent = io_.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[5], 0xFF);
  EXPECT_EQ(sent[0].bytes[6], 0xFF);
  EXPECT_EQ(sent[0].bytes[7], 0xFF);
}

TEST_F(StreamTable, AcknowledgementsOfALinkGoToTheStreamsReturnLink) {
  const uint32_t back = Ip("10.9.9.9");
  EXPECT_GT(Receive(qvw::WrapMpudp(Metadata(1, Identity(111)), 1, 1, 0, false), a_, kPort), 0);
  std::vector<qvw::MetadataItem> items = Identity(111);
  items.push_back(qvw::Tag8(173, 2));
  Receive(qvw::WrapMpudp(Metadata(1, items, 1), 2, 1, 0, false), back, 4444);
  io_.TakeSent();
  Receive(qvw::WrapMpudp(Video(5), 3, 1, 0, false), a_, kPort);
  const std::vector<iptest::Datagram> sent = io_.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, back);
  EXPECT_EQ(sent[0].port, 4444);
}

TEST_F(StreamTable, LegacyTypesArriveWithTheirCurrentCodes) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  const struct {
    uint8_t legacy, current;
  } cases[] = {{1, 0x32}, {2, 0x33}, {5, 0xA2}, {10, 0xB3}, {11, 0xFE}, {12, 0xF9}};
  for (const auto& c : cases) {
    EXPECT_GT(Receive(Video(1, 1, c.legacy), a_, kPort), 0);
    EXPECT_EQ(buffer_[3], c.current) << int(c.legacy);
    const Packet wrapped = qvw::WrapMpudp(Video(2, 1, c.legacy), 9, 1, 0, true);
    EXPECT_GT(Receive(wrapped, a_, kPort), 0);
    EXPECT_EQ(buffer_[13 + 3], c.current) << int(c.legacy);
  }
  // A legacy packet of a new source creates no stream.
  EXPECT_EQ(Receive(Video(1, 1, 5), b_, kPort), 0);
  EXPECT_EQ(Count(), 1);
}

// Datagrams too short for their wrapper and a packet header, and datagrams
// too long for the buffer.
TEST_F(StreamTable, DatagramsTooShortOrTooLongAreNeverDelivered) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  const Packet header = Video(1);
  const std::vector<std::vector<uint8_t>> tooShort = {
      {1, 2, 3},
      std::vector<uint8_t>(header.begin(), header.begin() + 7),
      qvw::WrapMpudp(Packet(header.begin(), header.begin() + 7), 1, 1, 0, false),
      qvw::WrapMpudp(Packet(header.begin(), header.begin() + 7), 1, 1, 0, true),
      {0x01, 0x00, 0x01, 0xF6, 0x00},
  };
  io_.TakeSent();
  for (const std::vector<uint8_t>& d : tooShort) {
    SCOPED_TRACE(d.size());
    EXPECT_EQ(Receive(d, a_, kPort), 0);
    EXPECT_EQ(Receive(d, b_, 9999), 0);
  }
  EXPECT_EQ(Count(), 1) << "no stream for a datagram without a header";
  EXPECT_TRUE(io_.TakeSent().empty()) << "and no acknowledgement";
  EXPECT_EQ(Receive(qvw::WrapMpudp(Packet(header.begin(), header.begin() + 8), 1, 1, 0, false), a_, kPort), 13)
      << "a header-only packet is delivered";

  std::vector<uint8_t> huge(3000, 0);
  std::copy(header.begin(), header.begin() + 8, huge.begin());
  EXPECT_EQ(Receive(huge, a_, kPort), 0);
  huge.resize(kCallbackDataSize);
  EXPECT_EQ(Receive(huge, a_, kPort), 0);
  huge.resize(kCallbackDataSize - 1);
  EXPECT_EQ(Receive(huge, a_, kPort), kCallbackDataSize - 1);
}

// A flood of datagrams from spoofed source ports fills the table to its cap;
// it never pushes out the played stream, and a stream with metadata still
// finds room in place of a silent one.
TEST_F(StreamTable, TheTableIsCappedAndAFloodCannotPushOutThePlayedStream) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  const int played = Rx().ActiveStreamSerial.load();
  for (int p = 0; p < kMaxStreams + 20; p++) Receive(Video(1, 9), b_, uint16_t(10000 + p));
  EXPECT_EQ(Count(), kMaxStreams);
  EXPECT_EQ(iptest::Count(iptest::g_console, "Stream table full"), 1) << iptest::g_console;
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), played);
  EXPECT_GT(Receive(Video(2), a_, kPort), 0);

  const uint32_t c = Ip("10.0.0.3");
  Receive(Metadata(3, Identity(333)), c, kPort);
  EXPECT_EQ(Count(), kMaxStreams);
  EXPECT_EQ(IncomingStreams.Streams[kMaxStreams - 1].Flows[0].Address, c);
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), played);

  // One encoder over more links than a stream holds.
  std::vector<qvw::MetadataItem> items = Identity(111);
  for (int link = 0; link < kMaxFlowsPerStream + 2; link++)
    Receive(Metadata(1, items), Ip("10.1.1.1"), uint16_t(20000 + link));
  const int index = FindStreamBySerial(played);
  ASSERT_GE(index, 0);
  EXPECT_EQ(IncomingStreams.Streams[index].FlowCount, kMaxFlowsPerStream);
}

// Garbage from one source carries a new stream id in every datagram: each
// erases the source's stream and creates it again. The log takes that
// twice, then counts it, and writes the count before the next other line.
TEST_F(StreamTable, AFloodOfStreamIdsFromOneSourceIsLoggedTwiceThenCounted) {
  char folder[] = "/tmp/qv-flood-log-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/qvp_log.txt";
  OpenLogFileAt(path);
  for (int k = 0; k < 200; k++) Receive(Video(uint16_t(k), uint8_t(k % 250 + 1)), b_, kPort);
  LogLine("next");
  CloseLogFile();
  const std::string log = ReadWholeLog(path);
  std::remove(path.c_str());
  rmdir(folder);
  EXPECT_EQ(iptest::Count(log, "Creating new silent udp stream:"), 2) << log.substr(0, 4000);
  EXPECT_EQ(iptest::Count(log, "Erasing stream by stream_id changed"), 1) << log.substr(0, 4000);
  const size_t counted = log.find("] ... (the stream of 10.0.0.2:5000 erased and created again: repeated 198 times)\n");
  ASSERT_NE(counted, std::string::npos) << log;
  EXPECT_EQ(log.find("] next\n"), log.find('\n', counted) + 25) << "the count comes right before the next line";
  EXPECT_LT(log.size(), 2000u);
}

// The table's own look-up of a source: the index of the stream that owns the
// flow (-1 for none), selecting a live stream in place of a silent active one
// and erasing streams silent for 10 s on the way.
TEST_F(StreamTable, FindingASourceSelectsAndErasesDeadStreams) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  EXPECT_EQ(Receive(Metadata(2, Identity(222)), b_, kPort), 0);
  ASSERT_EQ(Count(), 2);
  const int first = IncomingStreams.Streams[0].Serial, second = IncomingStreams.Streams[1].Serial;
  TakeStreamChange();
  EXPECT_EQ(IP_Src_Find(a_, kPort), 0);
  EXPECT_EQ(IP_Src_Find(b_, kPort), 1);
  EXPECT_EQ(IP_Src_Find(b_, kPort + 1), -1);
  EXPECT_EQ(IP_Src_Find(Ip("10.0.0.3"), kPort), -1);
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), first);
  EXPECT_FALSE(TakeStreamChange());

  // The active stream falls silent for 5 s while the other sends: the other
  // is chosen, with a stream change.
  iptest::g_now += 5000;
  IncomingStreams.Streams[1].LastPacketTime = iptest::g_now;
  EXPECT_EQ(IP_Src_Find(a_, kPort), 0);
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), second);
  EXPECT_TRUE(TakeStreamChange());
  // After 10 s of silence the first stream is erased: the second moves down.
  iptest::g_now += 5000;
  IncomingStreams.Streams[1].LastPacketTime = iptest::g_now;
  EXPECT_EQ(IP_Src_Find(b_, kPort), 0);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(IP_Src_Find(a_, kPort), -1);
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), second);
}

TEST_F(StreamTable, InServerModeOnlyTheServersAddressBecomesTheActiveStream) {
  const uint32_t server = Ip("10.5.5.5");
  SetStreamServerAddress(server);
  EXPECT_EQ(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  iptest::g_now += 7000;
  EXPECT_EQ(Receive(Video(1), a_, kPort), 0) << "a stream of another address never plays";
  EXPECT_FALSE(TakeStreamChange());
  EXPECT_GT(Receive(Metadata(2, Identity(222)), server, 7777), 0);
  EXPECT_FALSE(TakeStreamChange()) << "the first stream chosen";
  EXPECT_EQ(SelectStreamByIndex(0), 1);
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), IncomingStreams.Streams[1].Serial) << "nor by selection";
}

TEST_F(StreamTable, TheStreamServerMovesTheActiveStreamToItself) {
  EXPECT_GT(Receive(Metadata(1, Identity(111)), a_, kPort), 0);
  TakeStreamChange();
  // Server mode begins (a restart with the server option); the table keeps
  // the stream played before.
  const uint32_t server = Ip("10.5.5.5");
  SetStreamServerAddress(server);
  EXPECT_GT(Receive(Metadata(2, Identity(222)), server, 7777), 0);
  EXPECT_TRUE(TakeStreamChange());
  EXPECT_EQ(Rx().ActiveStreamSerial.load(), IncomingStreams.Streams[1].Serial);
  EXPECT_EQ(Receive(Video(3), a_, kPort), 0);
}

}  // namespace
