// Reference borders of linked slices: the rows taken from a neighbour slice
// never depend on the order (or timing) in which the slices run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "codec/motion_comp.h"
#include "inter_fixture.h"

namespace {

struct SlicePair {
  ContextArena top, bottom;
  SlicePair(int w, int hTop, int hBottom, int chroma) : top(w, hTop, chroma), bottom(w, hBottom, chroma) {
    top.c->sliceBelow = bottom.c;
    bottom.c->sliceAbove = top.c;
    top.RandomiseReferences(1);
    bottom.RandomiseReferences(2);
  }
  void Extend(ContextArena& a) { ExtendReferenceBorders(a.c, a.c->currentY, a.c->currentU, a.c->currentV); }
  // Every plane of both slices with its 31 extended rows on each side.
  std::vector<uint8_t> Snapshot() {
    std::vector<uint8_t> out;
    for (ContextArena* a : {&top, &bottom}) {
      const int cw = a->ChromaWidth(), ch = a->ChromaHeight();
      const struct {
        uint8_t* p;
        int w, h;
      } planes[] = {{a->c->currentY, a->c->width, a->c->height}, {a->c->currentU, cw, ch}, {a->c->currentV, cw, ch},
                    {a->c->previousY, a->c->width, a->c->height}, {a->c->previousU, cw, ch},
                    {a->c->previousV, cw, ch}};
      for (const auto& p : planes) out.insert(out.end(), p.p - 31 * p.w, p.p + (p.h + 31) * p.w);
    }
    return out;
  }
};

TEST(ReferenceBorders, IndependentOfSliceOrder) {
  struct Case {
    const char* name;
    int w, hTop, hBottom, chroma, region;
  } cases[] = {{"4:2:0 slices of 64 lines", 32, 64, 64, 0, 0},
               {"4:2:0 slices of 96 lines", 32, 96, 96, 0, 0},
               {"4:2:0 slices of 128 lines", 32, 128, 128, 0, 0},
               {"region picture", 32, 64, 64, 0, 1},
               {"4:2:2 slices of 64 lines", 32, 64, 64, 1, 0},
               {"last slice taller", 32, 64, 96, 0, 0},
               {"4:2:0 last slice of 48 lines", 32, 96, 48, 0, 0},
               {"4:2:2 last slice of 16 lines", 32, 64, 16, 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SlicePair forward(k.w, k.hTop, k.hBottom, k.chroma), backward(k.w, k.hTop, k.hBottom, k.chroma),
        parallel(k.w, k.hTop, k.hBottom, k.chroma);
    for (SlicePair* p : {&forward, &backward, &parallel}) p->top.c->regionMode = p->bottom.c->regionMode = k.region;
    forward.Extend(forward.top);
    forward.Extend(forward.bottom);
    backward.Extend(backward.bottom);
    backward.Extend(backward.top);
    std::thread t([&] { parallel.Extend(parallel.top); });
    parallel.Extend(parallel.bottom);
    t.join();
    const std::vector<uint8_t> a = forward.Snapshot();
    EXPECT_TRUE(a == backward.Snapshot());
    EXPECT_TRUE(a == parallel.Snapshot());
  }
}

TEST(ReferenceBorders, TallSlicesTakeTheNeighboursRows) {
  // 4:2:0, 128 lines, no region: luma row h + k is the neighbour's row k,
  // chroma row ch + k its chroma row 2k + 1; the row above row 0 is the
  // upper slice's last row.
  SlicePair p(32, 128, 128, 0);
  p.Extend(p.top);
  p.Extend(p.bottom);
  const CodecContext* top = p.top.c;
  const CodecContext* bottom = p.bottom.c;
  for (int k = 0; k < 31; ++k) {
    ASSERT_EQ(0, std::memcmp(top->currentY + (128 + k) * 32, bottom->currentY + k * 32, 32));
    ASSERT_EQ(0, std::memcmp(top->currentU + (64 + k) * 16, bottom->currentU + (2 * k + 1) * 16, 16));
  }
  ASSERT_EQ(0, std::memcmp(bottom->currentY - 32, top->currentY + 127 * 32, 32));
}

TEST(ReferenceBorders, RowsBeyondTheNeighbourTakeItsEdgeRow) {
  // Counted with this slice's height, some rows above it would come from
  // outside the upper slice's plane: those take the upper slice's first row
  // (a short last slice) or its last row (a slice under a shorter one).
  // Chroma below of 4:2:0 slices under 124 lines stops at the last row too.
  {
    SlicePair p(32, 96, 48, 0);  // chroma 48 over 24 rows
    p.Extend(p.bottom);
    const CodecContext* top = p.top.c;
    const CodecContext* bottom = p.bottom.c;
    for (int k = 1; k <= 31; ++k) {
      const int row = std::max(24 - k, 0);
      ASSERT_EQ(0, std::memcmp(bottom->currentU - k * 16, top->currentU + row * 16, 16)) << k;
      ASSERT_EQ(0, std::memcmp(bottom->previousV - k * 16, top->previousV + row * 16, 16)) << k;
    }
    ASSERT_EQ(0, std::memcmp(bottom->currentY - 31 * 32, top->currentY + 17 * 32, 32));
  }
  {
    SlicePair p(32, 64, 96, 0);
    p.Extend(p.bottom);
    for (int k = 1; k <= 31; ++k)
      ASSERT_EQ(0, std::memcmp(p.bottom.c->currentY - k * 32, p.top.c->currentY + std::min(96 - k, 63) * 32, 32)) << k;
  }
  {
    SlicePair p(32, 96, 96, 0);  // chroma 48 rows: odd rows 1 .. 47, then 47
    p.Extend(p.top);
    for (int k = 0; k < 31; ++k)
      ASSERT_EQ(0, std::memcmp(p.top.c->currentU + (48 + k) * 16, p.bottom.c->currentU + std::min(2 * k + 1, 47) * 16,
                               16))
          << k;
  }
}

// Decoding extends only the border rows the motion field reaches
// (ReachOfMotionField). Random fields (vectors up to 40 samples beyond the
// planes, one and two vectors, current or previous picture, bi, field and
// overlapped-block prediction, block-fill mode) over references whose
// border rows hold stale samples must predict what extending all 31 rows
// predicts, for mirrored and neighbour-taken borders, 4:2:0 and 4:2:2, and a
// previous picture that is the current one (after an intra picture).
TEST(ReferenceBorders, ExtendingWithinTheFieldsReachPredictsAsExtendingAll) {
  struct Case {
    const char* name;
    int w, hTop, hBottom, chroma;
  } cases[] = {{"4:2:0, 64 lines", 64, 64, 0, 0},
               {"4:2:2, 64 lines", 64, 64, 0, 1},
               {"4:2:0 slices of 96 and 64 lines", 64, 96, 64, 0},
               {"4:2:2 slices of 64 lines", 64, 64, 64, 1},
               {"4:2:0 slices of 160 and 96 lines", 64, 160, 96, 0},
               {"4:2:2, 160 lines", 64, 160, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (uint32_t seed = 1; seed <= 48; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937 rng(seed);
      const bool fill = rng() % 3 == 0, fieldPrediction = rng() % 2, alias = rng() % 5 == 0;
      std::vector<BlockInfo> field;
      std::vector<uint8_t> predicted[2];
      for (int run = 0; run < 2; ++run) {
        ContextArena top(k.w, k.hTop, k.chroma);
        std::unique_ptr<ContextArena> bottom;
        if (k.hBottom) {
          bottom = std::make_unique<ContextArena>(k.w, k.hBottom, k.chroma);
          top.c->sliceBelow = bottom->c;
          bottom->c->sliceAbove = top.c;
        }
        for (ContextArena* a : {&top, bottom.get()}) {
          if (a == nullptr) continue;
          a->RandomiseReferences(seed * 7 + (a == &top ? 0 : 3));
          if (alias) {
            a->c->previousY = a->c->currentY;
            a->c->previousU = a->c->currentU;
            a->c->previousV = a->c->currentV;
          }
        }
        for (ContextArena* a : {&top, bottom.get()}) {
          if (a == nullptr) continue;
          CodecContext* c = a->c;
          c->blockFillMode = fill;
          c->fieldPrediction = fieldPrediction;
          const int blocks = (c->width / 8) * (c->height / 8);
          if (field.size() < size_t(blocks) * 2) {
            std::uniform_int_distribution<int> vector(kZeroVector - 80, kZeroVector + 80);
            for (int b = 0; b < blocks; ++b) {
              BlockInfo info{};
              info.vector1X = int16_t(vector(rng));
              info.vector1Y = int16_t(vector(rng));
              info.vector2X = int16_t(vector(rng));
              info.vector2Y = int16_t(vector(rng));
              info.twoVectors = rng() % 3 == 0;
              info.flatOrPrevious = rng() % 3 == 0;
              info.overlapLuma = rng() % 6 == 0;
              info.overlapChroma = rng() % 6 == 0;
              field.push_back(info);
            }
          }
          std::copy(field.begin() + (a == &top ? 0 : blocks), field.begin() + (a == &top ? 1 : 2) * blocks,
                    MotionFieldOf(c));
          std::memset(c->targetY, 0x33, a->LumaBytes());
          std::memset(c->targetU, 0x44, a->ChromaBytes());
          std::memset(c->targetV, 0x55, a->ChromaBytes());
          if (run == 0) {
            ExtendReferenceBorders(c, c->currentY, c->currentU, c->currentV);
          } else {
            // Stale border rows: the reach must cover every row read.
            for (uint8_t* plane : {c->currentY, c->previousY})
              for (ptrdiff_t r = 1; r <= 31; ++r) {
                std::memset(plane - r * c->width, int(rng()), size_t(c->width));
                std::memset(plane + (c->height + r - 1) * ptrdiff_t(c->width), int(rng()), size_t(c->width));
              }
            for (uint8_t* plane : {c->currentU, c->currentV, c->previousU, c->previousV})
              for (ptrdiff_t r = 1; r <= 31; ++r) {
                std::memset(plane - r * a->ChromaWidth(), int(rng()), size_t(a->ChromaWidth()));
                std::memset(plane + (a->ChromaHeight() + r - 1) * ptrdiff_t(a->ChromaWidth()), int(rng()),
                            size_t(a->ChromaWidth()));
              }
            ExtendPictureBordersWithin(c, c->currentY, c->currentU, c->currentV, ReachOfMotionField(c));
          }
          if (MotionCompensate(c, c->targetY, c->targetU, c->targetV) != 0)
            OverlappedBlockPass(c, c->targetY, c->targetU, c->targetV);
          predicted[run].insert(predicted[run].end(), c->targetY, c->targetY + a->LumaBytes());
          predicted[run].insert(predicted[run].end(), c->targetU, c->targetU + a->ChromaBytes());
          predicted[run].insert(predicted[run].end(), c->targetV, c->targetV + a->ChromaBytes());
        }
      }
      ASSERT_TRUE(predicted[0] == predicted[1]);
    }
  }
}

}  // namespace
