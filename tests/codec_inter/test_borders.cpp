// Reference borders of linked slices: the rows taken from a neighbour slice
// never depend on the order (or timing) in which the slices run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

}  // namespace
