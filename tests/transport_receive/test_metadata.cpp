// Metadata packets and the receive step: packets made by our stream writer
// go through the same handling the receive thread gives every packet.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "foundation/byte_order.h"
#include "receive_test_support.h"
#include "tests/support/held_port.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/ip_sockets.h"
#include "transport/receive_thread.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"

namespace {

struct MetadataPacket : rtest::ReceivePath {
  void SetUp() override {
    rtest::ReceivePath::SetUp();
    Rx().Metadata = MetadataValues();
    ResetMetadata(0);
    Rx().MetadataChecksum.store(0);
    Rx().MetadataTagsLogging.store(0);
    Rx().EncoderStartTime.store(0);
    Rx().CurrentStreamId.store(-1);
    Rx().PrebufferChanged.store(1);
    Rx().BYTES_PREBUFFER.store(0);
    Rx().FEC_P_Enable.store(0);
    Rx().FEC_Distance.store(0);
    Rx().FEC_Packets.store(1);
    Rx().FEC_Shuffle.store(1);
    Out().VRMode.store(0);
    Out().AutoFields.store(0);
    Rx().Enable2Slice.store(0);
    Rx().ResW.store(720);
    Rx().ResH.store(480);
    SetIntSetting("ResW", 720);
    SetIntSetting("ResH", 480);
    Rx().EndOfFileReached.store(0);
    Rx().NETWORK_JITTER.store(100);  // keep what is stored
  }
  // One packet through the receive step; returns whether the thread goes on.
  bool Receive(const qvw::Packet& p) {
    std::vector<uint8_t> buffer(p);
    buffer.resize(p.size() + 16);
    return HandleReceivedPacket(buffer.data(), int(p.size()), 0x0100007F, 1770);
  }
  static qvw::MetadataFields Fields(int fecFields = 4) {
    qvw::MetadataFields f;
    f.BufferKB = 64;
    f.DelayCentiSeconds = 150;
    f.BitRateKbps = 3000;
    f.FecFields = fecFields;
    return f;
  }
};

}  // namespace

TEST_F(MetadataPacket, SixBytesCarrySizeDelayAndBitRateOnly) {
  qvw::Packet p = qvw::MakeMetadataPacket(1, 7, 100, Fields(0), {});
  ASSERT_EQ(p.size(), 8u + 6u);
  EXPECT_TRUE(Receive(p));
  EXPECT_EQ(Rx().BYTES_PREBUFFER.load(), 64 * 1024);
  EXPECT_FLOAT_EQ(Rx().RequestedEncoderDelay.load(), 1.5f);
  EXPECT_EQ(Rx().Metadata.BitRate, 3000);
  EXPECT_EQ(Rx().FEC_P_Enable.load(), 0);
  EXPECT_EQ(Rx().MetadataChecksum.load(), 0u);
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);  // a new buffer size resynchronises
  EXPECT_EQ(GetPacketCount(), 1);        // and the packet is stored like others
  EXPECT_EQ(EmergencyExit.load(), 0);
}

TEST_F(MetadataPacket, TagListsAreReadFromVersion0x20WithTheWritersChecksum) {
  const std::vector<qvw::MetadataItem> items = {qvw::Tag16(38, 720), qvw::Tag16(37, 480), qvw::Tag8(113, 1),
                                                qvw::TagText(145, "Evening news"), qvw::Tag8(160, 0)};
  qvw::MetadataFields old = Fields();
  old.Version = 0x1F;
  Rx().MetadataAbn.store(5);
  Receive(qvw::MakeMetadataPacket(1, 7, 100, old, items));
  EXPECT_EQ(Rx().MetadataChecksum.load(), 0u);  // version 0x1F: no tag list
  EXPECT_EQ(Rx().MetadataAbn.load(), 5);        // and the ABN values stay

  Receive(qvw::MakeMetadataPacket(2, 7, 120, Fields(), items));
  EXPECT_EQ(Rx().MetadataChecksum.load(), qvw::MetadataChecksumOf(7, items));
  EXPECT_EQ(Rx().MetadataTagsLogging.load(), 1);
  EXPECT_EQ(Rx().Metadata.ResW, 720);
  EXPECT_STREQ(Rx().Metadata.Texts[0], "Evening news");
  EXPECT_EQ(TextOrNA(Rx().Metadata.Texts[0]), Rx().Metadata.Texts[0]);
  EXPECT_STREQ(TextOrNA(nullptr), "N/A");
  EXPECT_EQ(Rx().MetadataAbn.load(), 0);
  // The same list again: the tags are no longer logged.
  Receive(qvw::MakeMetadataPacket(3, 7, 140, Fields(), items));
  EXPECT_EQ(Rx().MetadataTagsLogging.load(), 0);
}

TEST_F(MetadataPacket, BoundedValues) {
  Rx().EncoderStartTime.store(0x5000);
  Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(),
                                  {qvw::Tag32(48, 0x4000), qvw::Tag16(164, 30000), qvw::Tag16(165, 200)}));
  EXPECT_EQ(Rx().EncoderStartTime.load(), 0x5000u);  // never goes back
  EXPECT_EQ(Rx().MetadataMinJitter1.load(), 26250);
  EXPECT_EQ(Rx().MetadataMinJitter2.load(), 200);
  Receive(qvw::MakeMetadataPacket(2, 7, 120, Fields(), {qvw::Tag32(48, 0x6000)}));
  EXPECT_EQ(Rx().EncoderStartTime.load(), 0x6000u);
}

TEST_F(MetadataPacket, ChangesRequestTheirRestartOnceAfterTheWholePacket) {
  struct Case {
    const char* what;
    std::vector<qvw::MetadataItem> items;
    int streamBefore;  // stream id seen before (-1 none)
    int exitCode;
  } cases[] = {
      {"PAL SD on an NTSC set-up", {qvw::Tag8(33, 0), qvw::Tag16(38, 720), qvw::Tag16(37, 576)}, -1, 3},
      {"4K UHD on an SD set-up", {qvw::Tag8(33, 0), qvw::Tag16(38, 3840), qvw::Tag16(37, 2160)}, -1, 3},
      // An HD stream on an SD set-up is shown scaled: no restart.
      {"HD on an SD set-up", {qvw::Tag8(33, 0), qvw::Tag16(38, 1280), qvw::Tag16(37, 720)}, -1, 0},
      {"VR mode", {qvw::Tag8(176, 1)}, -1, 3},
      {"a new stream id on the network", {qvw::Tag16(38, 720)}, 9, 3},
      {"nothing that needs a restart", {qvw::Tag16(38, 720), qvw::Tag16(37, 480)}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Rx().CurrentStreamId.store(c.streamBefore);
    const int before = GetPacketCount();
    const bool goesOn = Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(), c.items));
    EXPECT_EQ(EmergencyExit.load(), c.exitCode);
    EXPECT_EQ(goesOn, c.exitCode == 0);
    // A packet that ends with a restart is not stored.
    EXPECT_EQ(GetPacketCount(), before + (c.exitCode == 0 ? 1 : 0));
    // The same metadata again, after the restart: nothing more to change.
    EmergencyExit.store(0);
    Receive(qvw::MakeMetadataPacket(2, 7, 120, Fields(), c.items));
    EXPECT_EQ(EmergencyExit.load(), 0);
    TearDown();
  }
  SetUp();
  EXPECT_EQ(Rx().ResW.load(), 720);
}

// Before this start has assembled a picture, a restart the metadata asks for
// waits for the first picture (which then sets up the size and slice layout
// before the one restart): the packet is stored like others. A later request
// joins the held one, whatever pictures came meanwhile.
TEST_F(MetadataPacket, BeforeTheFirstPictureTheRestartWaitsForIt) {
  ResetParserState();  // a new start: no picture yet
  const int before = GetPacketCount();
  EXPECT_TRUE(Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(),
                                              {qvw::Tag8(33, 0), qvw::Tag16(38, 720), qvw::Tag16(37, 576)})));
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(HeldFormatRestart(nullptr), 3);
  EXPECT_EQ(GetPacketCount(), before + 1);
  EXPECT_EQ(Rx().ResH.load(), 576);  // planned for the restart all the same
  Rx().CompletedPictureCount++;
  EXPECT_TRUE(Receive(qvw::MakeMetadataPacket(2, 7, 120, Fields(), {qvw::Tag8(176, 1)})));  // VR mode
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(HeldFormatRestart(nullptr), 3);
  // Once the held restart was made (or without one), a request after a
  // picture restarts at once.
  ClearHeldFormatRestart();
  EXPECT_FALSE(Receive(qvw::MakeMetadataPacket(3, 7, 140, Fields(), {qvw::Tag8(176, 0)})));
  EXPECT_EQ(EmergencyExit.load(), 3);
}

// While a restart waits for the first picture, the picture's own slices
// plan the layout: the metadata of a sliced 1080-line stream (544 and 536
// lines from the stated height) leaves the 544 and 544 its pictures are
// coded at, whichever thread comes last.
TEST_F(MetadataPacket, AHeldRestartLeavesTheSliceLayoutToThePicture) {
  ResetParserState();
  SetIntSetting("ResW", 720);
  SetIntSetting("ResH", 576);
  Rx().ResW.store(720);
  Rx().Enable2Slice.store(2);  // as the parser has seen
  Rx().SliceH[0] = Rx().SliceH[1] = 544;
  ASSERT_TRUE(HoldFormatRestartForFirstPicture(3));
  EXPECT_TRUE(Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(),
                                              {qvw::Tag8(33, 1), qvw::Tag16(38, 1920), qvw::Tag16(37, 1080)})));
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(HeldFormatRestart(nullptr), 3);
  EXPECT_EQ(Rx().SliceH[0], 544);
  EXPECT_EQ(Rx().SliceH[1], 544);
  EXPECT_EQ(Rx().Enable2Slice.load(), 2);
  ClearHeldFormatRestart();
  // Without a held restart the stated height lays the slices out (and the
  // restart it asks for waits for the first picture).
  Receive(qvw::MakeMetadataPacket(2, 7, 120, Fields(), {qvw::Tag8(33, 1), qvw::Tag16(38, 1920), qvw::Tag16(37, 1080)}));
  EXPECT_EQ(HeldFormatRestart(nullptr), 3);
  EXPECT_EQ(Rx().SliceH[1], 536);
  ClearHeldFormatRestart();
}

TEST_F(MetadataPacket, ResolutionAndFieldOrderFollowTheTags) {
  Out().AutoFields.store(1);
  Rx().InvertFields.store(2);
  Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(), {qvw::Tag8(33, 0), qvw::Tag16(38, 3840), qvw::Tag16(37, 2160)}));
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(Rx().ResW.load(), 3840);
  EXPECT_EQ(Rx().ResH.load(), 2160);
  EXPECT_EQ(GetIntSetting("ResH", 0), 2160);
  EXPECT_EQ(GetIntSetting("SliceW0", 0), 3840);
  // An SD stream of 352x288 from source 0 with fields swapped (rule S): 2.
  SetUp();
  Out().AutoFields.store(1);
  Rx().InvertFields.store(0);
  SetIntSetting("ResW", 352);
  SetIntSetting("ResH", 288);
  Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(),
                                  {qvw::Tag8(33, 0), qvw::Tag8(34, 1), qvw::Tag16(38, 720), qvw::Tag16(37, 576)}));
  EXPECT_EQ(Rx().InvertFields.load(), 2);
  EXPECT_EQ(EmergencyExit.load(), 3);
}

TEST_F(MetadataPacket, FecChangesResynchroniseWithoutARestart) {
  qvw::MetadataFields f = Fields();
  f.FecEnable = 1;
  f.FecDistance = 10;
  f.FecShuffle = 2;
  Receive(qvw::MakeMetadataPacket(1, 7, 100, f, {}));
  EXPECT_EQ(Rx().FEC_SIZE.load(), 2 * (10 + 1));
  EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1);
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(rtest::CountConsole("RESYNC"), 1);
  f.FecEnable = 2;
  f.FecPackets = 3;
  Receive(qvw::MakeMetadataPacket(2, 7, 120, f, {}));
  EXPECT_EQ(Rx().FEC_SIZE.load(), 2 * (3 + 10));
  EXPECT_EQ(rtest::CountConsole("RESYNC"), 2);
}

TEST_F(MetadataPacket, BadInputIsBoundedAndDropped) {
  // A payload too short for the fixed fields is nothing.
  uint8_t shortPacket[8 + 4] = {1, 0, 7, 0xFD, 100, 0, 0, 0, 1, 2, 3, 4};
  std::vector<uint8_t> b(shortPacket, shortPacket + sizeof shortPacket);
  EXPECT_TRUE(Receive(b));
  EXPECT_EQ(GetPacketCount(), 0);
  EXPECT_EQ(Rx().BYTES_PREBUFFER.load(), 0);

  // An item whose length runs past the payload ends the list: nothing is
  // read beyond the packet (the sanitizer watches the exact-size copy).
  qvw::Packet p = qvw::MakeMetadataPacket(2, 7, 100, Fields(), {qvw::Tag16(38, 720), qvw::TagText(145, "abc")});
  p.back() = 'c';
  p[p.size() - 4] = 200;  // the text item's length byte
  std::vector<uint8_t> exact(p);
  EXPECT_TRUE(HandleReceivedPacket(exact.data(), int(exact.size()), 0, 0));
  EXPECT_EQ(Rx().Metadata.ResW, 720);
  EXPECT_STREQ(Rx().Metadata.Texts[0], "");

  // Sixteen-bit tags with a one-byte value read no further than the item.
  qvw::Packet q = qvw::MakeMetadataPacket(3, 7, 120, Fields(), {qvw::Tag8(37, 5)});
  std::vector<uint8_t> exactQ(q);
  HandleReceivedPacket(exactQ.data(), int(exactQ.size()), 0, 0);
  EXPECT_EQ(Rx().Metadata.ResH, 0);
}

TEST_F(MetadataPacket, ASliceLayoutWithoutRoomForTheLastSliceIsRefused) {
  Rx().Enable2Slice.store(8);
  Rx().ResW.store(3840);
  Rx().ResH.store(2160);
  SetIntSetting("ResW", 3840);
  SetIntSetting("ResH", 2160);
  Rx().SliceH[7] = 270;
  // Eight slices of 112 lines leave -7 lines for the last one.
  Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(), {qvw::Tag8(33, 0), qvw::Tag16(38, 3840), qvw::Tag16(37, 777)}));
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(Rx().ResH.load(), 2160);
  EXPECT_EQ(Rx().Enable2Slice.load(), 8);
  EXPECT_EQ(Rx().SliceH[7], 270);
}

// A sliced stream's slices laid out for the height its metadata states:
// equal shares in whole macroblock rows, the last slice taking what the
// others leave (of two slices, of eight, of a 720-line picture in four, of
// each eye of a stacked picture).
TEST_F(MetadataPacket, TheRulesLayTheSlicesOutForTheStatedHeight) {
  const struct {
    const char* what;
    int slices, w, h;
    std::vector<int> heights;  // from the first slice on
  } cases[] = {
      {"1080 lines in two", 2, 1920, 1080, {544, 536}},
      {"720 lines in four", 4, 1280, 720, {192, 192, 192, 144}},
      {"1080 lines in four", 4, 1920, 1080, {272, 272, 272, 272}},
      {"2160 lines in eight", 8, 3840, 2160, {272, 272, 272, 272, 272, 272, 272, 256}},
      {"a stacked 720-line picture in eight", 8, 1280, 720, {192, 192, 192, 144, 192, 192, 192, 144}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Rx().Enable2Slice.store(c.slices);
    Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(), {qvw::Tag8(33, 1), qvw::Tag16(38, c.w), qvw::Tag16(37, c.h)}));
    EXPECT_EQ(Rx().Enable2Slice.load(), c.slices);
    EXPECT_EQ(Rx().ResH.load(), c.h);
    for (size_t k = 0; k < c.heights.size(); ++k) EXPECT_EQ(Rx().SliceH[k], c.heights[k]) << "slice " << k;
    ClearHeldFormatRestart();
  }
}

TEST_F(MetadataPacket, WrappersAndRestartPackets) {
  // A 0xF7 wrapper of 5 bytes around a header-only packet.
  std::vector<uint8_t> w = {0, 0, 0, 0xF7, 0, 5, 0, 7, 0x32, 40, 0, 0, 0};
  EXPECT_TRUE(Receive(w));
  EXPECT_EQ(GetPacketCount(), 1);
  // A 0xF6 wrapper (13 bytes) whose inner packet is shorter than a header.
  std::vector<uint8_t> s(13 + 6, 0);
  s[3] = 0xF6;
  EXPECT_TRUE(Receive(s));
  EXPECT_EQ(GetPacketCount(), 1);
  // A restart from the encoder on the network stops the thread with code 1.
  EXPECT_FALSE(Receive(qvw::MakeEncoderRestart(6, 7, 50)));
  EXPECT_EQ(EmergencyExit.load(), 1);
}

// After the stream time-out the receive side starts over: the next stream may
// come from another encoder, with another stream id and an earlier start time.
TEST_F(MetadataPacket, AStreamAfterATimeOutIsTakenAsNew) {
  static uint32_t now = 500000;
  SetReceiveClocksForTest([] { return now; }, [] { return int64_t(now / 1000); });
  AddTransportResetHooks();
  ASSERT_TRUE(Receive(qvw::MakeMetadataPacket(1, 7, 100, Fields(), {qvw::Tag32(48, 0x5000)})));
  EXPECT_EQ(Rx().CurrentStreamId.load(), 7);
  EXPECT_EQ(Rx().EncoderStartTime.load(), 0x5000u);
  EXPECT_FLOAT_EQ(Rx().RequestedEncoderDelay.load(), 1.5f);
  // The stream stops while the decoder rebuffers.
  Rx().LastMediaFrameTime.store(now);
  RxFeedback().RebufferRequest.store(1);
  now += 16000;
  CheckStreamTimeouts();
  ASSERT_EQ(rtest::CountConsole("Stream time-out"), 1);
  EXPECT_EQ(Rx().CurrentStreamId.load(), -1);
  EXPECT_EQ(Rx().EncoderStartTime.load(), 0u);
  EXPECT_FLOAT_EQ(Rx().RequestedEncoderDelay.load(), 0.0f);
  EXPECT_EQ(Rx().LastPacketTime.load(), 0u);
  // Another encoder: no restart for the new id, and its start time is taken.
  EXPECT_TRUE(Receive(qvw::MakeMetadataPacket(1, 9, 50, Fields(), {qvw::Tag32(48, 0x100)})));
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(Rx().CurrentStreamId.load(), 9);
  EXPECT_EQ(Rx().EncoderStartTime.load(), 0x100u);
  SetReceiveClocksForTest(nullptr, nullptr);
}

// A metadata packet on a live input that restarts the decoder (a new stream
// id, a size the rules restart for) is kept for the next start with its
// source, and tells the restart the size it states; the next start reads it
// first, with no stream id yet and the size stored, and goes on playing.
TEST_F(MetadataPacket, TheMetadataThatRestartsIsTheNextStartsFirstPacket) {
  struct Case {
    const char* what;
    std::vector<qvw::MetadataItem> items;
    int streamBefore;
    int statedW, statedH;
  } cases[] = {
      {"a new stream id", {qvw::Tag8(33, 1), qvw::Tag16(38, 1920), qvw::Tag16(37, 1080)}, 9, 1920, 1080},
      {"PAL SD on an NTSC set-up", {qvw::Tag8(33, 0), qvw::Tag16(38, 720), qvw::Tag16(37, 576)}, 7, 720, 576},
  };
  const int port = qvtest::FreePort(SOCK_DGRAM);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(InitIpTransport("", "", port, ""), 1);
    Rx().CurrentStreamId.store(c.streamBefore);
    const qvw::Packet meta = qvw::MakeMetadataPacket(1, 7, 100, Fields(), c.items);
    EXPECT_FALSE(Receive(meta));
    EXPECT_EQ(EmergencyExit.load(), 3);
    int w = 0, h = 0;
    EXPECT_TRUE(KeptStreamPictureSize(&w, &h));
    EXPECT_EQ(w, c.statedW);
    EXPECT_EQ(h, c.statedH);
    ASSERT_TRUE(KeepIpInputForRestart());

    // The next start.
    EmergencyExit.store(0);
    ResetMetadata(0);
    Rx().CurrentStreamId.store(-1);
    ASSERT_EQ(InitIpTransport("", "", port, ""), 1);
    std::vector<uint8_t> buffer(kCallbackBufferSize);
    const int n = ReceivePrimary(buffer.data());
    ASSERT_EQ(n, int(meta.size()));
    EXPECT_TRUE(std::equal(meta.begin(), meta.end(), buffer.begin()));
    EXPECT_EQ(ReadLE32(buffer.data() + kCallbackDataSize), 0x0100007Fu);
    EXPECT_EQ(ReadLE16(buffer.data() + kCallbackDataSize + 4), 1770);
    EXPECT_TRUE(HandleReceivedPacket(buffer.data(), n, 0x0100007F, 1770));
    EXPECT_EQ(EmergencyExit.load(), 0);
    EXPECT_EQ(HeldFormatRestart(nullptr), 0);
    EXPECT_EQ(Rx().CurrentStreamId.load(), 7);
    EXPECT_FALSE(KeptStreamPictureSize(&w, &h));
    CloseIpLayer();
    CloseKeptIpInput();
    TearDown();
  }
  SetUp();
}
