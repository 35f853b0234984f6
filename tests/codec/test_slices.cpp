// Slice decoder layouts, links and arena failures.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_pool.h"
#include "codec/slice_decoders.h"
#include "codec/test_hooks.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "platform/sync.h"
#include "platform/zero_pages.h"

namespace {

std::vector<std::string> console;
// Counted from 0 in the order of the calls since SetUp; a refused call uses up an index too.
int failMapping = -1;  // index of the mapping that fails, -1 none
int mappings = 0;
// Arenas mapped and not yet unmapped. SetUp does not reset it, so an arena left over by one test
// also shows in the tests after it.
size_t live = 0;

void* CountingMap(size_t size) {
  if (mappings++ == failMapping) return nullptr;
  // Anonymous pages read as zero and take memory only once touched, so arenas sized for the
  // largest use stay cheap here.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, while this mapper signals failure with
  // null.
  if (p == MAP_FAILED) return nullptr;
  ++live;
  return p;
}
void CountingUnmap(void* arena, size_t size) {
  munmap(arena, size);
  --live;
}

// Routes the codec's console output and arena mappings through the counters above. The codec is
// closed before the hooks are removed, so that arenas obtained from CountingMap go back through
// CountingUnmap and the live count can reach 0.
struct SliceFixture : ::testing::Test {
  void SetUp() override {
    console.clear();
    mappings = 0;
    failMapping = -1;
    SetConsoleSinkForTest([](const char* text) { console.emplace_back(text); });
    SetArenaMapperForTest(&CountingMap, &CountingUnmap);
  }
  void TearDown() override {
    CloseVideoCodec();
    EXPECT_EQ(live, 0u);
    SetArenaMapperForTest(nullptr, nullptr);
    SetConsoleSinkForTest(nullptr);
  }
  // Matches a substring in any line since the console was last cleared, so the order and number of
  // lines are not checked.
  bool Logged(const std::string& text) {
    for (auto& line : console)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

struct LayoutCase {
  const char* name;
  int resW, resH, slices, sliceH;  // every slice gets (resW, sliceH) unless fixed below
  int sliceH3, sliceH7;
  std::vector<int> heights;               // expected context heights 0..7 (0 = absent)
  std::vector<std::pair<int, int>> links;  // expected upper-lower links
  const char* logLine;
};

TEST_F(SliceFixture, LayoutsAndLinks) {
  // The expected heights are not always the requested ones. "single" ignores the slice heights and
  // uses the picture's 576; "stereo" gives slice 7 256 lines despite the 400 asked for, and has no
  // link from 3 to 4 because its slices form two groups of four; "4k" turns the 0 of slice 7 into
  // 256, as 7 * 272 + 256 = 2160. In "fallback" slice 3 asks for 0 lines and gets 16, while slices
  // 4 to 7 get 128, 128, 128 and 192.
  const LayoutCase cases[] = {
      {"single", 720, 576, 0, 0, 0, 0, {576, 0, 0, 0, 0, 0, 0, 0}, {}, "picture size=720x576"},
      {"two", 720, 576, 2, 288, 288, 0, {288, 288, 0, 0, 0, 0, 0, 0}, {{0, 1}}, "2 Slices"},
      {"four", 1280, 720, 4, 176, 192, 0, {176, 176, 176, 192, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 3}}, "4 Slices"},
      {"stereo", 1920, 1080, 8, 272, 256, 400, {272, 272, 272, 256, 272, 272, 272, 256},
       {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}}, "3DMode=1"},
      {"4k", 3840, 2160, 8, 272, 272, 0, {272, 272, 272, 272, 272, 272, 272, 256},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}, "3DMode=0"},
      {"fallback", 1440, 1080, 8, 136, 0, 0, {136, 136, 136, 16, 128, 128, 128, 192},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}, "8 Slices"},
  };
  for (const LayoutCase& k : cases) {
    SCOPED_TRACE(k.name);
    console.clear();
    SliceLayout layout;
    layout.resW = k.resW;
    layout.resH = k.resH;
    layout.enable2Slice = k.slices;
    layout.frameRate = 50.0;
    for (int s = 0; s < 8; ++s) {
      layout.sliceW[s] = k.resW;
      layout.sliceH[s] = k.sliceH;
    }
    // Slices 3 and 7 end a group of four or eight and may differ in height from the rest, so they
    // override the common value.
    layout.sliceH[3] = k.sliceH3;
    layout.sliceH[7] = k.sliceH7;
    EXPECT_EQ(StartCodec(layout), 0);
    for (int s = 0; s < 8; ++s) {
      CodecContext* c = SliceDecoders[s].context;
      if (k.heights[size_t(s)] == 0) {
        // An unused slice has no context at all, so the field checks below must be skipped for it.
        EXPECT_EQ(c, nullptr) << s;
        continue;
      }
      ASSERT_NE(c, nullptr) << s;
      EXPECT_EQ(c->height, k.heights[size_t(s)]) << s;
      EXPECT_EQ(c->width, k.resW);
      EXPECT_EQ(c->outputFormat, -1);
      EXPECT_EQ(c->frameRate, 50.0f);
      const bool hasBelow = std::count(k.links.begin(), k.links.end(), std::pair<int, int>{s, s + 1}) > 0;
      // Slice 7 never has a link below in the table, so the conditional keeps SliceDecoders[8]
      // from being read.
      EXPECT_EQ(c->sliceBelow, hasBelow ? SliceDecoders[s + 1].context : nullptr) << s;
      if (hasBelow) {
        ASSERT_NE(SliceDecoders[s + 1].context, nullptr) << s + 1;
        EXPECT_EQ(SliceDecoders[s + 1].context->sliceAbove, c);
      }
    }
    EXPECT_TRUE(Logged(k.logLine));
    EXPECT_TRUE(Logged("CodecInitDecompressor ..."));
    // This needs a live context and so has to come before the close; a sliced layout changes the
    // output format from -1 to -2.
    ResetDecoderOutput(SliceDecoders[0].context, k.slices);
    EXPECT_EQ(SliceDecoders[0].context->outputFormat, k.slices ? -2 : -1);
    CloseVideoCodec();
    EXPECT_TRUE(Logged("video codec closed...\n"));
    // The decoder table is global, and the next case starts from it, so closing must clear every
    // arena pointer.
    for (const SliceDecoder& e : SliceDecoders) EXPECT_EQ(e.arena, nullptr);
  }
}

TEST_F(SliceFixture, TheSettledHeightsAreWrittenBack) {
  SliceLayout layout;
  layout.resW = 1440;
  layout.resH = 1080;
  layout.enable2Slice = 8;
  for (int s = 0; s < 8; ++s) layout.sliceW[s] = 1440;
  StartCodec(layout);
  // StartCodec changes the caller's layout. The heights add up to 7 * 128 + 192 = 1088, which is
  // 1080 rounded up to a multiple of 16.
  EXPECT_EQ(std::vector<int>(layout.sliceH, layout.sliceH + 8), (std::vector<int>{128, 128, 128, 128, 128, 128, 128, 192}));
}

TEST_F(SliceFixture, FailedArenaLeavesOnlyThatSliceAbsent) {
  SliceLayout layout;
  layout.resW = 320;
  layout.resH = 240;
  layout.enable2Slice = 4;
  for (int s = 0; s < 8; ++s) layout.sliceW[s] = 320, layout.sliceH[s] = 64;
  // Each slice maps one arena in slice order, so index 2 hits slice 2. The start as a whole still
  // returns 0, and slices 1 and 3 must not keep a pointer to the missing neighbour.
  failMapping = 2;
  EXPECT_EQ(StartCodec(layout), 0);
  EXPECT_NE(SliceDecoders[1].context, nullptr);
  EXPECT_EQ(SliceDecoders[2].context, nullptr);
  EXPECT_EQ(SliceDecoders[2].arena, nullptr);
  EXPECT_NE(SliceDecoders[3].context, nullptr);
  EXPECT_EQ(SliceDecoders[1].context->sliceBelow, nullptr);  // no link to an absent slice
  EXPECT_EQ(SliceDecoders[3].context->sliceAbove, nullptr);
  EXPECT_TRUE(Logged("Codec Memory Allocation error (size="));
  EXPECT_TRUE(Logged("MB), 320x64"));
}

TEST_F(SliceFixture, SmallRequestsAreRaisedAndAffinityIsRestored) {
  // Sets a known mask with one low bit per allowed processor, for example 4 processors give ~0 >>
  // 60 = 0xF. The shift is defined only for counts from 1 to 64.
  const uint64_t before = platform::SetCurrentThreadAffinity(~uint64_t(0) >> (64 - platform::AllowedCpuCount()));
  SliceDecoder entry{};
  SliceLayout layout;
  ASSERT_EQ(CodecInitDecompressor(0, 10, 10, layout, &entry), 1);
  EXPECT_EQ(entry.context->width, 16);
  EXPECT_EQ(entry.context->height, 16);
  // An instance beyond the processors there are is set up in place.
  ASSERT_EQ(CodecInitDecompressor(63, 16, 16, layout, &entry), 1);
  // Setting a mask returns the one in force until then, so this call puts the thread's first mask
  // back and also shows whether the two set-ups left the known mask in place.
  const uint64_t after = platform::SetCurrentThreadAffinity(before ? before : ~uint64_t(0));
  EXPECT_EQ(after, ~uint64_t(0) >> (64 - platform::AllowedCpuCount()));
  EXPECT_EQ(FreeSliceDecoder(&entry), 0);
  EXPECT_EQ(entry.arena, nullptr);
}

TEST_F(SliceFixture, CloseWithoutStartLogsNothing) {
  // TearDown closes once more after this, as it does after tests that closed the codec themselves,
  // so a repeated close has to be harmless.
  EXPECT_EQ(CloseVideoCodec(), 0);
  EXPECT_TRUE(console.empty());
}

// The arena is sized for the largest use, but opening a decoder makes
// resident only the picture it starts from: the reference pictures and every
// margin stay out of memory until decoding writes or reads them, and read as
// their fills (luma margins of the starting picture grey, of the others black;
// chroma grey).
TEST(SliceArena, OpeningTouchesOnlyTheStartingPicture) {
  SliceDecoder entry{};
  SliceLayout layout;
  const int w = 1920, h = 272;
  ASSERT_EQ(CodecInitDecompressor(-1, w, h, layout, &entry), 1);
  const CodecContext* c = entry.context;
  const size_t n = size_t(w) * h, cb = n / 4;
  // Must be measured before the fills are compared below, because reading a page can make it
  // resident and would spoil the count.
  const size_t resident = platform::ResidentBytes(entry.arena, entry.arenaSize);
  EXPECT_GT(resident, n + 2 * cb);
  // The planes take 522240 + 2 * 130560 = 783360 bytes; the extra 512 KiB leave room for whatever
  // else opening touches, far less than a second picture would need.
  EXPECT_LE(resident, n + 2 * cb + (512u << 10)) << "of an arena of " << entry.arenaSize;

  auto reads = [](const uint8_t* p, size_t bytes, uint8_t value) {
    for (size_t i = 0; i < bytes; ++i)
      if (p[i] != value) return false;
    return true;
  };
  // Luma margins are 128 lines of w bytes. For chroma, 2 * cb / h is half the width, 960 bytes,
  // times 64 lines. Both are rounded as the pool rounds them, so the padding at the end of a block
  // is compared too.
  const size_t lumaMargin = PoolBlockSize(128 * size_t(w)), chromaMargin = PoolBlockSize(2 * cb / h * 64);
  for (int s = 0; s < 3; ++s) {
    const uint8_t luma = s == 0 ? 128 : 0;
    EXPECT_TRUE(reads(c->marginBlocks[s][0], lumaMargin, luma)) << s;
    EXPECT_TRUE(reads(c->marginBlocks[s][1], lumaMargin, luma)) << s;
    EXPECT_TRUE(reads(c->planeBlocks[s][0], n, luma)) << s;
    // Margin blocks 0 and 1 belong to luma and 2 to 5 to chroma, which is 128 in all three
    // pictures.
    for (int m = 2; m < 6; ++m) EXPECT_TRUE(reads(c->marginBlocks[s][m], chromaMargin, 128)) << s << " " << m;
    EXPECT_TRUE(reads(c->planeBlocks[s][1], cb, 128)) << s;
    EXPECT_TRUE(reads(c->planeBlocks[s][2], cb, 128)) << s;
  }
  EXPECT_EQ(FreeSliceDecoder(&entry), 0);
}

}  // namespace
