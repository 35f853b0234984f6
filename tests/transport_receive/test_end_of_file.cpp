// The end of a stream file is announced only after the decoder thread has
// finished with the last frame: taking it is not enough, the thread must come
// back for the next one (until then the frame is being decoded and shown).
#include <gtest/gtest.h>

#include <memory>

#include "picture_source.h"
#include "receive_test_support.h"
#include "transport/frame_stack.h"
#include "transport/receive_thread.h"

using rtest::ReceivePath;
using rtest::Store;

TEST_F(ReceivePath, TheEndOfAFileWaitsUntilTheDecoderComesBackAfterItsLastFrame) {
  const auto packets = rtest::Packetize(rtest::MakePicture(1, 64, 48, 500), 1000);
  uint16_t seq = 1;
  for (const auto& p : packets) Store(seq++, 0x32, 40, p.data(), int(p.size()));
  while (GetPacketCount() > 0)
    if (CheckFrameStack() == 0) break;
  ASSERT_EQ(Rx().stackFramesAvailable.load(), 1);
  EXPECT_FALSE(EndOfStreamFile());  // a frame waits

  auto owned = std::make_unique<FrameRecord>();
  FrameRecord& record = *owned;
  ASSERT_EQ(GetNextFrame(&record), 1);
  ASSERT_GT(record.VideoBytes, 0);
  ASSERT_EQ(Rx().stackFramesAvailable.load(), 0);
  EXPECT_FALSE(EndOfStreamFile()) << "the last frame is still being decoded";
  EXPECT_EQ(EmergencyExit.load(), 0);

  GetNextFrame(&record);  // the decoder thread's next cycle: nothing is left
  EXPECT_TRUE(EndOfStreamFile());
  EXPECT_EQ(EmergencyExit.load(), 16);
}
