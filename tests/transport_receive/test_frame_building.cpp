// Packet parser and frame building: packets stored in the jitter buffer are
// parsed by the check-stack step and published in the frame stack.
#include <gtest/gtest.h>

#include "codec/picture_format.h"
#include "picture_source.h"
#include "receive_test_support.h"
#include "transport/receive_thread.h"
#include "foundation/test_hooks.h"
#include "platform/zero_pages.h"
#include "transport/test_hooks.h"

using rtest::Frame;
using rtest::ReceivePath;
using rtest::Store;

namespace {

// Stores the packets of one picture with consecutive sequence numbers.
uint16_t StorePicture(uint16_t seq, uint8_t type, uint32_t ts, const std::vector<std::vector<uint8_t>>& packets) {
  for (const auto& p : packets) Store(seq++, type, ts, p.data(), int(p.size()));
  return seq;
}

}  // namespace

TEST_F(ReceivePath, CompletePicturesBecomeOneRecordEachWithTheirBytes) {
  std::vector<std::vector<uint8_t>> pictures;
  uint16_t seq = 1;
  for (int i = 0; i < 3; i++) {
    pictures.push_back(rtest::MakePicture(uint32_t(10 + i), 64, 48, 3000 + 500 * i));
    seq = StorePicture(seq, 0x32, uint32_t(40 * (i + 1)), rtest::Packetize(pictures.back(), 1000));
  }
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(frames[i].SliceCount, 0);
    EXPECT_EQ(frames[i].VideoTimeStamp, 40 * (i + 1));
    EXPECT_EQ(frames[i].VideoBytes, int(pictures[i].size()));  // the picture starts with its length word
    EXPECT_EQ(frames[i].Slices[0], pictures[i]);
  }
  EXPECT_EQ(Rx().ReceiveStats.LostPictures.load(), 0u);
}

// The parser's slots are sized for a picture of 512 packets: pictures of a
// few packets make only the slots they fill resident, however many of them
// pass.
TEST_F(ReceivePath, SmallPicturesMakeOnlyTheSlotsTheyFillResident) {
  FreeVideoPacketSlots();  // fresh slots, whatever ran before
  ASSERT_TRUE(AllocateVideoPacketSlots());
  size_t slotBytes = 0;
  const uint8_t* slots = VideoPacketSlotsForTest(&slotBytes);
  ASSERT_NE(slots, nullptr);
  ASSERT_GT(slotBytes, 256u * 1024);
  uint16_t seq = 1;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 5; i++) {
    pictures.push_back(rtest::MakePicture(uint32_t(20 + i), 64, 48, 3000));
    seq = StorePicture(seq, 0x32, uint32_t(40 * (i + 1)), rtest::Packetize(pictures.back(), 1000));
  }
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 5u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(frames[i].Slices[0], pictures[i]);
  // Four packets of 1,000 bytes in slots of 2,000: within the first 8,000
  // bytes, on at most three pages (a mapping that cannot be read counts 0).
  EXPECT_LE(platform::ResidentBytes(slots, slotBytes), 3u * 4096);
}

TEST_F(ReceivePath, APictureWithoutItsFirstPacketIsLostAndTheNextOneArrives) {
  const auto a = rtest::Packetize(rtest::MakePicture(1, 64, 48, 3000), 1000);
  const auto b = rtest::Packetize(rtest::MakePicture(2, 64, 48, 3000), 1000);
  ASSERT_GE(a.size(), 3u);
  uint16_t seq = 1;
  // Picture a loses its first packet: the others are dropped on arrival.
  for (size_t i = 1; i < a.size(); i++) Store(seq++, 0x32, 40, a[i].data(), int(a[i].size()));
  StorePicture(seq, 0x32, 80, b);
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].VideoTimeStamp, 80);
}

TEST_F(ReceivePath, ASliceThatCannotBeRebuiltLeavesAnEmptySliceInAFrameOfFour) {
  Rx().Enable2Slice.store(4);
  std::vector<std::vector<uint8_t>> slices;
  uint16_t seq = 1;
  for (int s = 0; s < 4; s++) {
    slices.push_back(rtest::MakePicture(uint32_t(20 + s), 64, 16, 1500));
    auto packets = rtest::Packetize(slices.back(), 700);
    if (s == 2) {
      // The slice's packets arrive, but their contents are damaged.
      for (auto& p : packets)
        for (size_t k = kPicturePacketHeaderBytes; k < p.size(); k++) p[k] = 0xEE;
    }
    seq = StorePicture(seq, rtest::VideoType(4, s), 40, packets);
  }
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_EQ(f.SliceCount, 4);
  EXPECT_EQ(f.NumSlicesReceived, 4);
  EXPECT_EQ(f.Slices[0], slices[0]);
  EXPECT_EQ(f.Slices[1], slices[1]);
  EXPECT_EQ(f.Slices[2], std::vector<uint8_t>(4, 0));
  EXPECT_EQ(f.Slices[3], slices[3]);
  EXPECT_EQ(f.VideoBytes, int(slices[0].size() + slices[1].size() + 4 + slices[3].size()));
  EXPECT_GE(Rx().ReceiveStats.LostPictures.load(), 1u);
}

// Without slices a picture whose packets all came but cannot be rebuilt is
// replaced by the depacketizer's repeat picture of the same size.
TEST_F(ReceivePath, ADamagedSinglePictureBecomesARepeatPictureOfItsSize) {
  auto packets = rtest::Packetize(rtest::MakePicture(30, 64, 48, 1500), 700);
  ASSERT_GE(packets.size(), 2u);
  for (size_t k = kPicturePacketHeaderBytes; k < packets[1].size(); k++) packets[1][k] = 0xEE;
  const auto next = rtest::MakePicture(31, 64, 48, 500);
  StorePicture(StorePicture(1, 0x32, 40, packets), 0x32, 80, rtest::Packetize(next, 1000));
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].VideoTimeStamp, 40);
  ASSERT_EQ(frames[0].VideoBytes, 4 + 3);
  int type = 0, width = 0, height = 0, flag = 0;
  EXPECT_EQ(ParsePictureHeader(frames[0].Slices[0].data() + 4, &type, &width, &height, &flag), 3);
  EXPECT_EQ(type, kPictureRepeat);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(frames[1].Slices[0], next);
  EXPECT_GE(Rx().ReceiveStats.LostPictures.load(), 1u);
}

TEST_F(ReceivePath, CaptionsAncillaryWordsAndAudioTravelWithThePicture) {
  const auto picture = rtest::MakePicture(3, 64, 48, 2000);
  const auto packets = rtest::Packetize(picture, 1000);
  uint16_t seq = 1;
  const uint8_t cc[5] = {1, 2, 3, 4, 5};
  // Two 32-bit words: three 10-bit values each, the top two bits ignored.
  const uint8_t anc[8] = {0x01, 0x08, 0x30, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> bigCaption(1024, 9);  // a payload of 1,024 bytes adds nothing
  Store(seq++, 0x21, 39, cc, 5);
  Store(seq++, 0x21, 39, bigCaption.data(), 1024);
  Store(seq++, 0x22, 39, anc, 8);
  Store(seq++, 0x32, 40, packets[0].data(), int(packets[0].size()));
  // Audio between the picture's packets stays in the same record.
  std::vector<uint8_t> gsmSilence(33, 0);
  gsmSilence[0] = 0xD0;
  Store(seq++, 0xA0, 40, gsmSilence.data(), 33);
  for (size_t i = 1; i < packets.size(); i++) Store(seq++, 0x32, 40, packets[i].data(), int(packets[i].size()));
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_EQ(f.Captions, std::vector<uint8_t>(cc, cc + 5));
  EXPECT_EQ(f.Ancillary, (std::vector<int32_t>{1, 2, 3, 0x3FF, 0x3FF, 0x3FF}));
  EXPECT_EQ(f.PcmBytes, 640);
  EXPECT_EQ(f.Slices[0], picture);
  EXPECT_EQ(Rx().AudioSamplingRate.load(), 44100);
  CloseAudioDecoders();
}

TEST_F(ReceivePath, AudioWithoutAPictureIsPublishedInRecordsOfItsOwn) {
  std::vector<uint8_t> gsm(66, 0);
  gsm[0] = gsm[33] = 0xD0;
  Store(1, 0xB0, 100, gsm.data(), 66);  // 48 kHz GSM
  Store(2, 0xB0, 120, gsm.data(), 66);
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].PcmBytes, 1280);
  EXPECT_EQ(frames[0].VideoBytes, 0);
  EXPECT_EQ(Rx().AudioSamplingRate.load(), 48000);
  CloseAudioDecoders();
}

// The end of a stream file is announced only when the decoder thread has
// taken the last record, even when the receive thread looks between the
// check-stack step's parse (the packets have left the jitter buffer) and
// its publication of the record (the ring does not count it yet).
TEST_F(ReceivePath, TheEndOfAStreamFileWaitsForTheRecordBeingPublished) {
  // The file ends with captions and the audio that completes their record.
  const uint8_t cc[3] = {11, 0x80, 0x81};
  Store(1, 0x21, 480, cc, 3);
  std::vector<uint8_t> gsm(66, 0);
  gsm[0] = gsm[33] = 0xD0;
  Store(2, 0xA0, 480, gsm.data(), 66);
  EXPECT_FALSE(EndOfStreamFile());  // packets held
  {
    // The first half of the check-stack step.
    platform::CsGuard g(Rx().FrameStackLock);
    FrameRecord* entry = &Rx().FrameStack.Entries[Rx().FrameStack.WriteIndex];
    ParsePacket(entry);
    EXPECT_EQ(ParsePacket(entry), 1);
  }
  ASSERT_EQ(GetPacketCount(), 0);
  ASSERT_EQ(Rx().stackFramesAvailable.load(), 0);
  EXPECT_FALSE(EndOfStreamFile());
  EXPECT_EQ(EmergencyExit.load(), 0);
  // The step goes on and publishes the record, which waits for the decoder.
  EXPECT_EQ(CheckFrameStack(), 1);
  EXPECT_FALSE(EndOfStreamFile());
  EXPECT_EQ(EmergencyExit.load(), 0);
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Captions, std::vector<uint8_t>(cc, cc + 3));
  EXPECT_EQ(frames[0].PcmBytes, 1280);
  EXPECT_TRUE(EndOfStreamFile());
  EXPECT_EQ(EmergencyExit.load(), 16);
  EXPECT_EQ(rtest::CountConsole("end of file!"), 1);
  CloseAudioDecoders();
}

TEST_F(ReceivePath, AColourFormatOrSliceCountChangeRequestsOneRestart) {
  const auto packets = rtest::Packetize(rtest::MakePicture(4, 64, 48, 1000), 1000);
  StorePicture(1, 0x33, 40, packets);  // 4:2:2 while 4:2:0 is configured
  Drain();
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(Rx().ColorSpace.load(), 1);
  EXPECT_EQ(rtest::CountConsole("Changing color space to RVXQ_YUV422"), 1);
}

// On the first picture of a start the restart waits for the decoder, which
// sets itself up from this picture first.
TEST_F(ReceivePath, OnTheFirstPictureOfAStartTheRestartWaitsForTheDecoder) {
  ResetParserState();
  StorePicture(1, 0x33, 40, rtest::Packetize(rtest::MakePicture(4, 64, 48, 1000), 1000));
  const std::vector<rtest::Frame> frames = Drain();
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(HeldFormatRestart(nullptr), 3);
  EXPECT_EQ(Rx().ColorSpace.load(), 1);
  EXPECT_EQ(frames.size(), 1u) << "the picture goes on to the decoder";
}

TEST_F(ReceivePath, WithDepthOneASecondFrameWaitsUntilTheFirstIsTaken) {
  const auto a = rtest::Packetize(rtest::MakePicture(5, 64, 48, 500), 1000);
  const auto b = rtest::Packetize(rtest::MakePicture(6, 64, 48, 500), 1000);
  ASSERT_EQ(a.size(), 1u);
  StorePicture(1, 0x32, 40, a);
  StorePicture(2, 0x32, 80, b);
  EXPECT_EQ(CheckFrameStack(), 1);
  EXPECT_EQ(Rx().stackFramesAvailable.load(), 1);
  // The ring is full: the step waits and parses nothing.
  EXPECT_EQ(CheckFrameStack(), 0);
  EXPECT_EQ(GetPacketCount(), 1);
  // IsFrameStackFull counts beyond the depth.
  EXPECT_EQ(IsFrameStackFull(), 0);
  Rx().stackFramesAvailable.store(kFrameStackDepth + 1);
  EXPECT_EQ(IsFrameStackFull(), 1);
  Rx().stackFramesAvailable.store(1);
}

TEST_F(ReceivePath, FullCaptionAndAncillaryAreasAreDeliveredWhole) {
  // A record whose areas are filled to the last byte and value is a valid frame.
  FrameRecord& e = Rx().FrameStack.Entries[0];
  e.CaptionBytes = kCaptionAreaSize;
  std::memset(e.Captions, 0x5A, kCaptionAreaSize);
  e.AncillaryWords = kAncillaryAreaSize;
  for (int i = 0; i < kAncillaryAreaSize; i++) e.Ancillary[i] = i & 0x3FF;
  e.VideoTimeStamp = 40;
  Rx().stackFramesAvailable.store(1);
  Rx().FrameStack.WriteIndex = 1;
  auto r = std::make_unique<FrameRecord>();
  ClearFrameRecord(r.get());
  ASSERT_EQ(GetNextFrame(r.get()), 1);
  EXPECT_EQ(r->CaptionBytes, kCaptionAreaSize);
  EXPECT_EQ(r->AncillaryWords, kAncillaryAreaSize);
  EXPECT_EQ(r->VideoTimeStamp, 40);
  EXPECT_EQ(rtest::CountConsole("Frame memory overflow"), 0);
  EXPECT_EQ(Rx().stackFramesAvailable.load(), 0);
}

TEST_F(ReceivePath, ShortOrOversizedPicturesAreDroppedBeforeAnythingIsWritten) {
  // Every throttled line passes: an earlier test's line must not hide these.
  SetLogClockForTest([] {
    static uint32_t t = 0;
    return t += 5000;
  });
  // A video packet too short for the picture packet fields is dropped.
  const uint8_t stub[10] = {0, 0, 0, 0, 99, 0, 0, 0, 1, 2};
  Store(1, 0x32, 40, stub, 10);
  // A rebuilt picture longer than its area: lost like an unrestorable one,
  // its length checked before a byte is copied.
  const auto big = rtest::MakePicture(7, 1920, 1088, 300000);
  ASSERT_GT(big.size(), size_t(kSliceAreaSize));
  const auto packets = rtest::Packetize(big, 1900);
  ASSERT_GT(packets.size(), 100u);
  uint16_t seq = StorePicture(2, 0x32, 80, packets);
  const auto small = rtest::MakePicture(8, 64, 48, 500);
  StorePicture(seq, 0x32, 120, rtest::Packetize(small, 1000));
  std::vector<Frame> frames = Drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].VideoTimeStamp, 80);
  EXPECT_EQ(frames[0].VideoBytes, 4);  // an empty picture in place of the oversized one
  EXPECT_EQ(frames[1].Slices[0], small);
  EXPECT_EQ(rtest::CountConsole("Short picture packet dropped, size=10"), 1);
  EXPECT_EQ(rtest::CountConsole("Picture too big for its area"), 1);
  EXPECT_GE(Rx().ReceiveStats.LostPictures.load(), 1u);
  SetLogClockForTest(nullptr);
}

// Metadata may announce FEC groups and jitter depths deeper than the jitter
// buffer can hold. The pull limits its release depth to the buffer; frame
// delivery must wait for no more than that, or the frames the pull releases
// are never handed out and a live stream fills the buffer and restarts.
TEST_F(ReceivePath, FrameDeliveryWaitsForNoMoreThanTheBufferHolds) {
  Rx().EndOfFileReached.store(0);
  Rx().BYTES_PREBUFFER.store(1 << 30);
  const auto picture = rtest::MakePicture(9, 64, 48, 500);
  const auto packets = rtest::Packetize(picture, 1000);
  ASSERT_EQ(packets.size(), 1u);
  StorePicture(1, 0x32, 40, packets);
  // Caption packets keep the buffer at the most it ever holds.
  const uint8_t cc = 0x80;
  uint16_t seq = 2;
  auto topUp = [&] {
    while (GetPacketCount() < kStackReceiveLimit - 1) Store(seq++, 0x21, 50, &cc, 1);
  };
  topUp();
  Rx().FEC_SIZE.store(255 * (255 + 255));  // the largest group layout the metadata can name
  EXPECT_EQ(CheckFrameStack(), 1);
  topUp();
  auto r = std::make_unique<FrameRecord>();
  ClearFrameRecord(r.get());
  EXPECT_EQ(GetNextFrame(r.get()), 1);
  EXPECT_EQ(r->VideoTimeStamp, 40);
  EXPECT_EQ(rtest::Keep(*r).Slices[0], picture);
  EXPECT_EQ(Rx().stackFramesAvailable.load(), 0);
}

// A rebuffer ends once the buffer spans the requested delay. The span runs
// from packet req to packet count - req: with fewer than 2 x req packets held
// it is negative, and the stream has not been buffered at all.
TEST_F(ReceivePath, ARebufferEndsOnlyWhenTheBufferSpansTheRequestedDelay) {
  struct Case {
    int pictures;  // one packet each, 40 ms apart
    int expected;  // GetNextFrame: 0 still rebuffering, 1 a frame delivered
    bool always;   // through GetNextFrameAlways, which returns 1 either way
  } cases[] = {{10, 0, false}, {20, 0, false}, {40, 1, false}, {20, 0, true}, {40, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pictures + 1000 * c.always);
    InitDataStack();
    ResetPacketPull();
    ResetFrameStack();
    Rx().EndOfFileReached.store(0);
    Rx().NETWORK_JITTER.store(5);
    Rx().FEC_SIZE.store(0);
    Rx().BYTES_PREBUFFER.store(1 << 30);
    Rx().RequestedEncoderDelay.store(1.0f);
    RxFeedback().RebufferRequest.store(1);
    for (int i = 0; i < c.pictures; i++)
      StorePicture(uint16_t(1 + i), 0x32, uint32_t(1000 + 40 * i),
                   rtest::Packetize(rtest::MakePicture(uint32_t(30 + i), 64, 48, 500), 1000));
    ASSERT_EQ(CheckFrameStack(), 1);
    ASSERT_EQ(Rx().stackFramesAvailable.load(), 1);
    // The rebuffer began more than the delay ago.
    Rx().RebufferStartTime.store((ReceiveClockMs() - 2000) | 1);
    auto r = std::make_unique<FrameRecord>();
    ClearFrameRecord(r.get());
    EXPECT_EQ(c.always ? GetNextFrameAlways(r.get()) : GetNextFrame(r.get()), c.always ? 1 : c.expected);
    EXPECT_EQ(RxFeedback().RebufferRequest.load(), 1 - c.expected);
    EXPECT_EQ(Rx().stackFramesAvailable.load(), 1 - c.expected);
    EXPECT_EQ(r->VideoTimeStamp, c.expected ? 1000 : -1);
  }
}
