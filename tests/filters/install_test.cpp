// The hand-over at start-up: the codec's tables hold the filters' plain
// routines, the codec's deblocking reaches the ring smoothing, and the
// tables the filters read are built.
#include <gtest/gtest.h>

#include "codec/aux_filter_slots.h"
#include "codec/codec_context.h"
#include "codec/kernel_dispatch.h"
#include "filters/block_edges.h"
#include "filters/dering.h"
#include "filters/install.h"
#include "filters/local_stats.h"
#include "filters/requantize.h"
#include "filters/resampling.h"
#include "filters/ring_smoothing.h"

namespace {

TEST(Install, TablesHoldThePlainRoutinesAtEveryLevel) {
  // The slots are filled once, before the loop, so the checks below also require that each
  // InitKernelDispatch call leaves these routines in place, whichever CPU flags it is given.
  filters::InstallAuxFilters();
  for (uint32_t mask : {0u, kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2}) {
    InitKernelDispatch(mask);
    EXPECT_EQ(PostFilterAt<kPostRequantizeBlocks>(), &filters::RequantizeBlocks);
    EXPECT_EQ(PostFilterAt<kPostSmoothBlockWeighted>(), &filters::SmoothBlockWeighted);
    EXPECT_EQ(PostFilterAt<kPostSmoothBlockEdges>(), &filters::SmoothBlockEdges);
    EXPECT_EQ(PostFilterAt<kPostCorrectBlockEdges>(), &filters::CorrectBlockEdges);
    EXPECT_EQ(PostFilterAt<kPostDeringBlock>(), &filters::DeringBlock);
    EXPECT_EQ(PostFilterAt<kPostDeringBlockWeighted>(), &filters::DeringBlockWeighted);
    EXPECT_EQ(PlaneRoutineAt<kPlaneDownscale2x2>(), &filters::DownscalePlane2x2);
    EXPECT_EQ(PlaneRoutineAt<kPlaneUpscale2x2>(), &filters::UpscalePlane2x2);
    EXPECT_EQ(PlaneRoutineAt<kPlaneFieldSumDifference>(), &filters::FieldSumDifference);
    EXPECT_EQ(PlaneRoutineAt<kPlaneLeeFilterBordered>(), &filters::LeeFilterBordered);
    EXPECT_EQ(PlaneRoutineAt<kPlaneLeeFilterBorderedBiased>(), &filters::LeeFilterBorderedBiased);
    EXPECT_EQ(SmoothBlockRingsRoutine(), &filters::SmoothBlockRings);
    // This slot is compared only when no CPU flags are set; for the other mask the test says
    // nothing about which routine it holds.
    if (mask == 0) {
      EXPECT_EQ(PlaneRoutineAt<kPlaneFieldSumDifferenceInverse>(), &filters::FieldSumDifferenceInverse);
    }
  }
  // The loop ends on the SSE2 mask, and the dispatch state outlives this test, so it is set back
  // to the plain level here.
  InitKernelDispatch(0);
  // ClipTable accepts negative indices: -512 clips to 0 and 639 to 255.
  EXPECT_EQ(ClipTable[-512], 0);
  EXPECT_EQ(ClipTable[639], 255);
  // Entry 0 holds 1, as 16384 / 0 has no value; entry 3 is the truncated quotient, 5461.
  EXPECT_EQ(ReciprocalTable16[0], 1);
  EXPECT_EQ(ReciprocalTable16[3], 16384 / 3);
}

// The codec's ring smoothing of chroma blocks runs the filters' ring order.
TEST(Install, DeblockingReachesTheRingSmoothing) {
  filters::InstallAuxFilters();
  std::vector<uint8_t> plane(12 * 12, 16), expected;
  // Row 5, column 5 (index 65) is the first sample of the bottom-right 4x4 quadrant filtered
  // below.
  plane[12 * 5 + 5] = 160;
  expected = plane;
  // Index 13 is row 1, column 1. The 8x8 pass comes first, then its four 4x4 quadrants at 13, 17,
  // 61 and 65, all in place, so the later passes work on already smoothed samples.
  filters::SmoothBlockRings(&expected[13], 12, 8);
  filters::SmoothBlockRings(&expected[13], 12, 4);
  filters::SmoothBlockRings(&expected[17], 12, 4);
  filters::SmoothBlockRings(&expected[13 + 48], 12, 4);
  filters::SmoothBlockRings(&expected[17 + 48], 12, 4);
  SmoothBlocksByRings(&plane[13], 12, 1);
  // Comparing the whole plane also catches a stray write outside the 8x8 block.
  EXPECT_EQ(plane, expected);
}

}  // namespace
