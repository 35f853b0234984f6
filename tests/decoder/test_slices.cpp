// Slice threads: processor choice, expected sizes, bounded slice data and
// composition of each slice at its place, with a fake codec.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "foundation/byte_order.h"

namespace {

TEST(SliceProcessor, SpreadOverTheAllowedProcessors) {
  struct Row {
    int slice, slices, processors, fullDuplex, expected;
  };
  const Row rows[] = {
      {0, 8, 4, 0, 0}, {1, 8, 4, 0, 0}, {5, 8, 4, 0, 2}, {7, 8, 4, 0, 3},
      {6, 8, 4, 1, -1}, {7, 8, 4, 1, -1}, {5, 8, 4, 1, 3},  // shifted by one: 6 and 7 stay unbound
      {1, 2, 8, 0, 4}, {3, 0, 8, 0, 0},                    // no slices: processor 0
      {0, 8, 0, 0, -1},                                    // no processor count: unbound
  };
  for (const Row& r : rows)
    EXPECT_EQ(SliceProcessor(r.slice, r.slices, r.processors, r.fullDuplex), r.expected)
        << r.slice << "/" << r.slices << " on " << r.processors;
}

TEST(SliceProcessor, ThreadsOnTheReleasersProcessorAreReleasedLast) {
  struct Row {
    int bound[kMaxSlices];
    int current;
    int order[kMaxSlices];
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 1, 1, 1, 1}, 0, {4, 5, 6, 7, 0, 1, 2, 3}},
      {{0, 0, 0, 0, 1, 1, 1, 1}, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{0, 0, 0, 0, 1, 1, 1, 1}, -1, {0, 1, 2, 3, 4, 5, 6, 7}},  // processor unknown
      {{1, 1, 2, 2, 3, 3, -1, -1}, 2, {0, 1, 4, 5, 6, 7, 2, 3}},  // unbound threads go early
  };
  for (const Row& r : rows) {
    int order[kMaxSlices];
    SliceReleaseOrder(r.bound, r.current, order);
    EXPECT_EQ(std::vector<int>(order, order + kMaxSlices), std::vector<int>(r.order, r.order + kMaxSlices))
        << "releasing from processor " << r.current;
  }
}

// A fake codec of eight slice decoders whose target planes hold their index.
struct FakeSlice {
  int width = 64, height = 16;
  std::vector<uint8_t> y, u, v;
  int decodes = 0;
  size_t lastAvailable = 0;
  std::vector<int> cpus;  // the CPUs the decoding thread may run on
};

std::vector<int> CpusOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(pthread_self(), sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}
FakeSlice fakes[8];
bool present[8];

bool FakeInfo(int k, SliceDecoderInfo* out) {
  if (!present[k]) return false;
  FakeSlice& f = fakes[k];
  out->width = f.width;
  out->height = f.height;
  out->target[0] = f.y.data();
  out->target[1] = f.u.data();
  out->target[2] = f.v.data();
  return true;
}
int FakeParse(const uint8_t* h, int* type, int* w, int* hh, int* flag) {
  if (h[0] != 0xD7) return 0;
  *type = 1;
  *w = h[1] * 16;
  *hh = h[2] * 16;
  *flag = 0;
  return 3;
}
int FakeDecode(int k, const uint8_t*, size_t available, int, int) {
  ++fakes[k].decodes;
  fakes[k].lastAvailable = available;
  fakes[k].cpus = CpusOfThisThread();
  return 7;
}

class SliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CodecPortInUse;
    CodecPortInUse = CodecPort{};
    CodecPortInUse.info = &FakeInfo;
    CodecPortInUse.parsePictureHeader = &FakeParse;
    CodecPortInUse.decodePicture = &FakeDecode;
    for (int k = 0; k < 8; ++k) {
      fakes[k] = FakeSlice{};
      fakes[k].y.assign(64 * 16, uint8_t(10 + k));
      fakes[k].u.assign(32 * 16, uint8_t(100 + k));
      fakes[k].v.assign(32 * 16, uint8_t(200 + k));
      present[k] = true;
      Rx().SliceW[k] = 64;
      Rx().SliceH[k] = 16;
    }
    Rx().ResW = 64;
    Rx().ResH = 64;
    Rx().ColorSpace = 1;
    Rx().Enable2Slice = 4;
    for (auto& a : areas_) {
      a.assign(kSliceAreaBytes, 0);
      WriteLE32(a.data(), 3);
      a[4] = 0xD7;
      a[5] = 4;  // 64 wide
      a[6] = 1;  // 16 high
    }
    out_.assign(64 * 64 * 2, 0);
  }
  void TearDown() override {
    CodecPortInUse = saved_;
    Rx().Enable2Slice = 0;
  }
  uint8_t* Y() { return out_.data(); }
  uint8_t* U() { return out_.data() + 64 * 64; }
  uint8_t* V() { return out_.data() + 64 * 64 + 32 * 64; }
  CodecPort saved_;
  std::vector<uint8_t> areas_[8];
  std::vector<uint8_t> out_;
};

TEST_F(SliceTest, EachSliceLandsInItsRows) {
  for (int k = 0; k < 4; ++k) DecodeSliceData(k, areas_[k].data(), Y(), U(), V());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(fakes[k].decodes, 1);
    EXPECT_EQ(Y()[(16 * k + 5) * 64 + 7], 10 + k) << k;
    EXPECT_EQ(U()[(16 * k + 5) * 32 + 7], 100 + k) << k;
    EXPECT_EQ(V()[(16 * k + 15) * 32 + 31], 200 + k) << k;
    EXPECT_LE(fakes[k].lastAvailable, size_t(kSliceAreaBytes));
  }
}

TEST_F(SliceTest, BadSlicesAreNotDecodedAndLeaveTheirRows) {
  WriteLE32(areas_[0].data(), kSliceAreaBytes);  // longer than its area
  areas_[1][4] = 0x11;                            // not a picture header
  areas_[2][5] = 5;                               // 80 wide: not this decoder's size
  WriteLE32(areas_[3].data(), 0);                 // empty slice
  for (int k = 0; k < 4; ++k) DecodeSliceData(k, areas_[k].data(), Y(), U(), V());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fakes[k].decodes, 0) << k;
  for (uint8_t b : out_) ASSERT_EQ(b, 0);
}

TEST_F(SliceTest, ExpectedSizesOfStereoSlices) {
  Rx().Enable2Slice = 8;
  Rx().SliceW[0] = 1920;
  Rx().SliceH[0] = 272;
  Rx().SliceH[7] = 280;
  EXPECT_TRUE(SliceHasExpectedSize(0, 1920, 272));
  EXPECT_TRUE(SliceHasExpectedSize(4, 1920, 272));
  EXPECT_FALSE(SliceHasExpectedSize(4, 1280, 272));
  Rx().SliceW[3] = 1920;
  Rx().SliceH[3] = 272;
  EXPECT_TRUE(SliceHasExpectedSize(7, 1920, 272));
  EXPECT_TRUE(SliceHasExpectedSize(7, 1920, 280));
  EXPECT_FALSE(SliceHasExpectedSize(6, 1920, 280));
}

TEST_F(SliceTest, ThreadsOfUnusedSlicesOnlyReportDone) {
  Rx().Enable2Slice = 2;
  present[2] = present[3] = present[4] = present[5] = present[6] = present[7] = false;
  platform::Event start[8], done[8];
  platform::Event* savedStart[8];
  platform::Event* savedDone[8];
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    savedStart[k] = SliceStartEvent[k].load();
    savedDone[k] = SliceDoneEvents[k].load();
    SliceStartEvent[k].store(&start[k]);
    SliceDoneEvents[k].store(&done[k]);
    SliceStopFlag[k] = 0;
    SliceThreadHandle[k] = true;
    SliceAreaData[k] = areas_[k].data();
  }
  SliceTargetPlanes[0] = Y();
  SliceTargetPlanes[1] = U();
  SliceTargetPlanes[2] = V();
  EmergencyExit = 0;
  for (int k = 0; k < 8; ++k) threads.emplace_back([k] { DecodeSliceThread(k); });
  for (int frame = 0; frame < 3; ++frame) {
    for (int k = 0; k < 8; ++k) start[k].Set();
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(done[k].Wait(10000)) << k;
  }
  EXPECT_EQ(fakes[0].decodes, 3);
  EXPECT_EQ(fakes[1].decodes, 3);
  for (int k = 2; k < 8; ++k) EXPECT_EQ(fakes[k].decodes, 0);
  for (int k = 0; k < 8; ++k) SliceStopFlag[k] = 1;
  for (int k = 0; k < 8; ++k) start[k].Set();
  for (auto& t : threads) t.join();
  for (int k = 0; k < 8; ++k) {
    EXPECT_FALSE(SliceThreadHandle[k].load());
    SliceStartEvent[k].store(savedStart[k]);
    SliceDoneEvents[k].store(savedDone[k]);
  }
}

// Slice threads started by a process that was narrowed to fewer CPUs after
// it loaded (as the benchmarks limit themselves) bind within that set:
// slices 0 and 1 to its first CPU, 2 and 3 to its second, or all four to
// the one CPU of a set of one. The set is the last two CPUs, or the last one
// where only two are allowed, so that its positions are not the CPUs'
// numbers (the slice threads share a CPU, so one is enough). Only a process
// allowed CPU 0 alone has no such set.
TEST_F(SliceTest, ThreadsBindWithinTheSetTheProcessWasNarrowedTo) {
  const std::vector<int> all = CpusOfThisThread();
  ASSERT_FALSE(all.empty());
  const std::vector<int> set(all.size() >= 3 ? all.end() - 2 : all.end() - 1, all.end());
  if (set == std::vector<int>{0})
    GTEST_SKIP() << "only CPU 0 is allowed: no set whose positions differ from the CPUs' numbers";
  cpu_set_t before, narrowed;
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  CPU_ZERO(&narrowed);
  for (int c : set) CPU_SET(c, &narrowed);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof narrowed, &narrowed), 0);
  platform::Event start[4], done[4];
  platform::Event* savedStart[4];
  platform::Event* savedDone[4];
  for (int k = 0; k < 4; ++k) {
    savedStart[k] = SliceStartEvent[k].load();
    savedDone[k] = SliceDoneEvents[k].load();
    SliceStartEvent[k].store(&start[k]);
    SliceDoneEvents[k].store(&done[k]);
    SliceStopFlag[k] = 0;
    SliceThreadHandle[k] = true;
    SliceAreaData[k] = areas_[k].data();
  }
  SliceTargetPlanes[0] = Y();
  SliceTargetPlanes[1] = U();
  SliceTargetPlanes[2] = V();
  EmergencyExit = 0;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back([k] { DecodeSliceThread(k); });
  for (int k = 0; k < 4; ++k) start[k].Set();
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(done[k].Wait(10000)) << k;
  for (int k = 0; k < 4; ++k) SliceStopFlag[k] = 1;
  for (int k = 0; k < 4; ++k) start[k].Set();
  for (auto& t : threads) t.join();
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
  for (int k = 0; k < 4; ++k) {
    SliceStartEvent[k].store(savedStart[k]);
    SliceDoneEvents[k].store(savedDone[k]);
    EXPECT_EQ(fakes[k].decodes, 1) << k;
    EXPECT_EQ(fakes[k].cpus, std::vector<int>{set[size_t(k) * set.size() / 4]}) << "slice " << k;
  }
}

}  // namespace
