// The receive statistics after a stream made by quellvane-writer, with
// packets dropped from three of its pictures, goes through the receive step
// and the check-stack step as the transport's threads run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../end_to_end/e2e_support.h"
#include "display_support.h"
#include "foundation/byte_order.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

#if defined(QV_WRITER_PATH)

namespace {

uint32_t g_ms = 5000;
uint32_t FakeMs() { return g_ms; }

class ReceiveStatistics : public display_test::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // The stream's own size: its metadata asks for no restart.
    SetIntSetting("ResW", 320);
    SetIntSetting("ResH", 240);
    SetReceiveClocksForTest(&FakeMs, nullptr);
    EmergencyExit.store(0);
    Rx().TransportStop.store(0);
    Rx().StreamFilePath[0] = 0;
    Rx().StreamFilePathSet.store(0);
    Rx().Enable2Slice.store(0);
    Rx().ColorSpace.store(0);
    Out().AutoFields.store(0);  // no field-order restart for a 240-line stream
    Rx().ResW.store(320);
    Rx().ResH.store(240);
    Rx().Metadata = MetadataValues();
    ResetMetadata(0);
    Rx().MetadataChecksum.store(0);
    Rx().CurrentStreamId.store(-1);
    ASSERT_TRUE(AllocateFrameStack());
    ASSERT_TRUE(AllocateVideoPacketSlots());
    ResetFrameStack();
    ResetParserState();
    InitDataStack();
    ResetPacketPull();
    AddTransportResetHooks();
    ResetReceiveState();
    RxFeedback().RebufferRequest.store(0);
    Rx().NETWORK_JITTER.store(0);
    Rx().EndOfFileReached.store(1);  // every stored packet is released at once
    Rx().STREAM_TIMEOUT.store(3600000);  // no stream time-out while the test's clock jumps
    PanelReady.store(1);
  }
  void TearDown() override {
    PanelReady.store(0);
    FreeVideoPacketSlots();
    FreeFrameStack();
    FreeDataStack();
    Rx().EndOfFileReached.store(0);
    SetReceiveClocksForTest(nullptr, nullptr);
    TempFolder::TearDown();
  }
  // The check-stack step until nothing is left, each frame taken at once.
  static void Drain() {
    for (int guard = 0; guard < 100000; ++guard) {
      CheckFrameStack();
      while (Rx().stackFramesAvailable.load() > 0) {
        platform::CsGuard g(Rx().FrameStackLock);
        Rx().stackFramesAvailable--;
        Rx().FrameStack.ReadIndex = NextFrameIndex(Rx().FrameStack.ReadIndex);
      }
      if (GetPacketCount() == 0 && PictureCompleteFlag() == 0) break;
    }
  }
};

TEST_F(ReceiveStatistics, StatusLinesCountThePicturesLost) {
  ASSERT_EQ(e2e::Shell("'" QV_WRITER_PATH "' stream --out s.rvxq --pattern moving --frames 36 --size 320x240 "
                       "--rate 29.97 --q 0 --gop 5 --audio gsm > writer.log 2>&1"),
            0);
  const std::string d = e2e::ReadFile("s.rvxq");
  int dropped = 0, packets = 0;
  for (size_t p = 12; p + 5 <= d.size();) {
    const uint32_t n = ReadLE32(reinterpret_cast<const uint8_t*>(d.data()) + p + 1);
    std::vector<uint8_t> packet(d.begin() + long(p) + 5, d.begin() + long(p) + 5 + n);
    p += 5 + n;
    // The second packet of pictures 5, 10 and 15 (each of many packets) is lost.
    if ((packet[3] == PT_VIDEO_420 || packet[3] == PT_VIDEO_422) && n >= 21 && packet[8 + 11] >= 3 &&
        packet[8 + 12] == 1 && (packet[8 + 10] == 5 || packet[8 + 10] == 10 || packet[8 + 10] == 15)) {
      ++dropped;
      continue;
    }
    HandleReceivedPacket(packet.data(), int(packet.size()), 0x0200000A, 1770);
    RxFeedback().RebufferRequest.store(0);  // the frame side is done rebuffering at once
    g_ms += 40;  // the stream arrives over some seconds
    if (++packets % 5 == 0) Drain();
  }
  Drain();
  ASSERT_EQ(EmergencyExit.load(), 0);
  ASSERT_EQ(dropped, 3);
  // The packet parser counts each broken picture and then the gap in the
  // picture numbers after it.
  EXPECT_EQ(Rx().ReceiveStats.LostPictures.load(), 6u);
  const std::string line1 = PendingStatusLine1, line2 = PendingStatusLine2;
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      line1, testing::internal::RE("^Kbps: *[0-9]+ Video: *[0-9]+ Audio: *[0-9]+ FEC:  0 Ovr: *[0-9]+% L=6,R=0  GSM AVS 0 "
                                   "MJ-1/2=\\(0/[0-9]+\\)")))
      << line1;
  EXPECT_TRUE(testing::internal::RE::PartialMatch(line2, testing::internal::RE("^320x240 BUF=[0-9]+K\\[[0-9]+ pkts\\] J=\\(0/")))
      << line2;
  EXPECT_NE(std::string(Rx().StatsLine).find("|320x240-4:2:0|FEC=OFF%|AI= 0K S="), std::string::npos) << Rx().StatsLine;
  EXPECT_NE(std::string(Rx().StatsLine).find("[L=6 R=0]"), std::string::npos) << Rx().StatsLine;
  // The stream's one source, seen as a link.
  char address[32];
  GetInterfaceAddress(0, address, sizeof address);
  EXPECT_STREQ(address, "10.0.0.2");
  int sequences = 0;
  GetInterfaceLoss(0, &sequences);
  EXPECT_EQ(sequences, packets);
}

}  // namespace

#endif
