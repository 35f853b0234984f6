// The decoder's frame record: areas sized for the largest frame (eight
// slices at their most, a full sound area) that only what frames write makes
// resident.
#include <gtest/gtest.h>

#include "decoder/media_ports.h"
#include "decoder/wiring.h"
#include "platform/zero_pages.h"
#include "transport/frame_stack.h"

TEST(DecoderFrameRecord, ItsAreasAreResidentOnlyWhereFramesWriteThem) {
  BindDecoderSubsystems();
  ASSERT_NE(TransportPortInUse.bindFrame, nullptr);
  DecoderFrame f;
  TransportPortInUse.bindFrame(&f);
  ASSERT_NE(f.slices[0], nullptr);
  ASSERT_NE(f.pcm, nullptr);
  const size_t page = 4096;
  // Binding clears the record: each slice area's length word, a page each.
  for (int k = 0; k < kSliceAreas; ++k) EXPECT_EQ(f.slices[k][0] | f.slices[k][1] | f.slices[k][2] | f.slices[k][3], 0);
  EXPECT_LE(platform::ResidentBytes(f.slices[0], size_t(kSliceAreas) * kSliceAreaSize), kSliceAreas * page);
  EXPECT_LE(platform::ResidentBytes(f.pcm, kPcmAreaSize), page);
}
