// The parts of motion compensation (the fetches, field and bi-prediction,
// the per-block and per-plane predictions) against a model of the block pass
// written here from the format's rules: every sample computed from its
// interpolation formula, every edge smoothed with the recursive [1 2 1]
// filter, on random motion fields with every half-sample position, at every
// kernel level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/kernel_dispatch.h"
#include "codec/motion_comp.h"
#include "codec/post_filter.h"
#include "foundation/test_hooks.h"
#include "inter_fixture.h"

namespace {

int RoundAway(int d, int k) { return d >= 0 ? (d + k / 2) / k : -((-d + k / 2) / k); }
uint8_t Clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
int Offset(int v) { return (v >> 1) + (v & 1) - 2048; }
int ChromaOf(int v) { return (v >> 1) + 2048; }

// One predicted sample at p (l its left neighbour, a the sample one row step
// above): luma halves round up, chroma halves round away from 128.
int Sample(const uint8_t* p, ptrdiff_t step, int fx, int fy, bool luma) {
  const int s = p[0], l = p[-1], a = p[-step], al = p[-step - 1];
  if (!fx && !fy) return s;
  if (luma) {
    if (!fy) return (l + s + 1) >> 1;
    if (!fx) return (a + s + 1) >> 1;
    return (((l + s + 1) >> 1) + ((al + a + 1) >> 1) + 1) >> 1;
  }
  if (!fy) return Clip(128 + RoundAway(l + s - 256, 2));
  if (!fx) return Clip(128 + RoundAway(a + s - 256, 2));
  return Clip(128 + RoundAway(al + a + l + s - 512, 4));
}

// A w x h block read at (x, y) of a plane with the given pitch, displaced by
// (vx, vy), its rows `step` bytes apart, written rows outStep apart.
void Fetch(const uint8_t* plane, int pitch, ptrdiff_t step, int x, int y, int vx, int vy, int w, int h, bool luma,
           uint8_t* out, ptrdiff_t outStep) {
  const uint8_t* origin = plane + ptrdiff_t(y + Offset(vy)) * pitch + x + Offset(vx);
  for (int r = 0; r < h; ++r)
    for (int k = 0; k < w; ++k) out[r * outStep + k] = uint8_t(Sample(origin + r * step + k, step, vx & 1, vy & 1, luma));
}

// The recursive [1 2 1] filter across an edge: samples first..last along
// each of `lines` lines, each new value from the smoothed one before it and
// the unsmoothed ones at and after it.
void Smooth(uint8_t* p, ptrdiff_t along, ptrdiff_t across, int lines, int first, int last) {
  for (int n = 0; n < lines; ++n) {
    uint8_t* q = p + n * across;
    std::vector<int> original;
    for (int k = first - 1; k <= last + 1; ++k) original.push_back(q[k * along]);
    int before = original[0];
    for (int k = first; k <= last; ++k) {
      const int here = original[size_t(k - first + 1)], after = original[size_t(k - first + 2)];
      before = (before + 2 * here + after + 1) >> 2;
      q[k * along] = uint8_t(before);
    }
  }
}

struct Output {
  std::vector<uint8_t> y, u, v;
  bool operator==(const Output&) const = default;
};

Output Snapshot(ContextArena& a) {
  return {std::vector<uint8_t>(a.c->targetY, a.c->targetY + a.LumaBytes()),
          std::vector<uint8_t>(a.c->targetU, a.c->targetU + a.ChromaBytes()),
          std::vector<uint8_t>(a.c->targetV, a.c->targetV + a.ChromaBytes())};
}

// The block pass as the format defines it (no post filter), into fresh
// planes that start as the context's targets do.
Output ModelPass(ContextArena& a) {
  const CodecContext* c = a.c;
  const int w = c->width, across = w / 8, down = c->height / 8, cw = a.ChromaWidth();
  const bool is422 = c->chromaFormat == 1;
  Output o = Snapshot(a);
  if (is422) {
    std::fill(o.u.begin(), o.u.end(), 0);
    std::fill(o.v.begin(), o.v.end(), 0);
  }
  const BlockInfo* field = MotionFieldOf(a.c);
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < across; ++i) {
      const BlockInfo& b = field[j * across + i];
      uint8_t* tY = o.y.data() + 8 * j * w + 8 * i;
      const int chromaRow = is422 ? 8 * j : 4 * j;
      if (c->blockFillMode && b.flatOrPrevious) {
        for (int r = 0; r < 8; ++r) std::fill(tY + r * w, tY + r * w + 8, uint8_t(b.vector1Y));
        for (int r = chromaRow; r < chromaRow + (is422 ? 8 : 4); ++r)
          for (int k = 4 * i; k < 4 * i + 4; ++k) {
            o.u[size_t(r * cw + k)] = uint8_t(b.vector2X);
            o.v[size_t(r * cw + k)] = uint8_t(b.vector2Y);
          }
        continue;
      }
      bool leftOk = i > 0, aboveOk = j > 0;
      if (c->regionMode) {
        leftOk = LeftEdgeAllowed(c, i, j);
        aboveOk = AboveEdgeAllowed(c, i, j);
      } else if (c->blockFillMode) {
        leftOk = leftOk && !field[j * across + i - 1].flatOrPrevious;
        aboveOk = aboveOk && !field[(j - 1) * across + i].flatOrPrevious;
      }
      const BlockInfo* L = leftOk ? &field[j * across + i - 1] : nullptr;
      const BlockInfo* A = aboveOk ? &field[(j - 1) * across + i] : nullptr;
      const bool fieldCase = c->fieldPrediction == 1 && b.twoVectors && !b.flatOrPrevious;
      const bool bi = b.twoVectors && b.flatOrPrevious;
      const bool previous = b.flatOrPrevious;
      if (!b.overlapChroma) {
        const int parts = is422 ? 2 : 1;
        for (int h = 0; h < parts; ++h) {
          const int row = chromaRow + 4 * h;
          const int biRow = is422 && h == 0 ? 4 * j : row;
          bool left, above;
          for (int p = 0; p < 2; ++p) {
            uint8_t* t = (p == 0 ? o.u.data() : o.v.data()) + row * cw + 4 * i;
            const uint8_t* cur = p == 0 ? c->currentU : c->currentV;
            const uint8_t* prev = p == 0 ? c->previousU : c->previousV;
            if (fieldCase) {
              Fetch(cur, cw, cw, 4 * i, row, ChromaOf(b.vector2X), ((b.vector1Y + b.vector2Y) >> 2) + 2048, 4, 4,
                    false, t, cw);
            } else if (bi) {
              uint8_t s1[16], s2[16];
              Fetch(cur, cw, cw, 4 * i, biRow, ChromaOf(b.vector1X), ChromaOf(b.vector1Y), 4, 4, false, s1, 4);
              Fetch(prev, cw, cw, 4 * i, biRow, ChromaOf(b.vector2X), ChromaOf(b.vector2Y), 4, 4, false, s2, 4);
              for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) t[r * cw + k] = uint8_t((s1[r * 4 + k] + s2[r * 4 + k] + 1) / 2);
            } else {
              Fetch(previous ? prev : cur, cw, cw, 4 * i, row, ChromaOf(b.vector1X), ChromaOf(b.vector1Y), 4, 4,
                    false, t, cw);
            }
            if (fieldCase) {
              left = L && std::abs(L->vector1X - b.vector2X) > 2;
              above = A && std::abs(A->vector1Y - ((b.vector1Y + b.vector2Y) >> 1)) > 2;
            } else {
              left = L && std::abs(L->vector1X - b.vector1X) > 2;
              above = A && std::abs(A->vector1Y - b.vector1Y) > 2;
            }
            if (left) Smooth(t, 1, cw, 4, -3, 2);
            if (above) Smooth(t, cw, 1, 4, -3, 2);
          }
        }
      }
      if (!b.overlapLuma) {
        if (fieldCase) {
          Fetch(c->currentY, w, 2 * w, 8 * i, 8 * j, b.vector1X, b.vector1Y, 8, 4, true, tY, 2 * w);
          Fetch(c->currentY, w, 2 * w, 8 * i, 8 * j, b.vector2X, b.vector2Y, 8, 4, true, tY + w, 2 * w);
        } else if (bi) {
          uint8_t s1[64], s2[64];
          Fetch(c->currentY, w, w, 8 * i, 8 * j, b.vector1X, b.vector1Y, 8, 8, true, s1, 8);
          Fetch(c->previousY, w, w, 8 * i, 8 * j, b.vector2X, b.vector2Y, 8, 8, true, s2, 8);
          for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) tY[r * w + k] = uint8_t((s1[r * 8 + k] + s2[r * 8 + k] + 1) >> 1);
        } else {
          Fetch(previous ? c->previousY : c->currentY, w, w, 8 * i, 8 * j, b.vector1X, b.vector1Y, 8, 8, true, tY,
                w);
        }
      }
      if (L && (std::abs(L->vector1X - b.vector1X) > 1 ||
                (!fieldCase && bi && std::abs(L->vector2X - b.vector2X) > 1)))
        Smooth(tY, 1, w, 8, -4, 3);
    }
  return o;
}

struct FieldChoice {
  int chroma;
  int regionMode, blockFillMode;
  uint32_t seed;
};

// Random block records whose reads stay inside the planes: up to 12
// half-samples each way (none leftwards in the first column, none
// rightwards in the last), every half-sample parity, and random field,
// bi-prediction, previous-picture, flat and overlap flags.
void RandomField(ContextArena& a, const FieldChoice& k) {
  std::mt19937 rng(k.seed);
  a.RandomiseReferences(k.seed);
  const int across = a.c->width / 8, down = a.c->height / 8;
  auto component = [&](int i, bool horizontal) {
    int lo = -12, hi = 12;
    if (horizontal && i == 0) lo = 0;
    if (horizontal && i == across - 1) hi = 0;
    return int16_t(4096 + lo + int(rng() % uint32_t(hi - lo + 1)));
  };
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < across; ++i) {
      BlockInfo& b = a.Block(i, j);
      std::memset(&b, 0, sizeof b);
      b.vector1X = component(i, true);
      b.vector1Y = component(i, false);
      b.vector2X = component(i, true);
      b.vector2Y = component(i, false);
      b.twoVectors = rng() % 3 == 0;
      b.flatOrPrevious = rng() % 3 == 0;
      b.overlapLuma = rng() % 11 == 0;
      b.overlapChroma = rng() % 13 == 0;
    }
  a.c->regionMode = k.regionMode;
  a.c->blockFillMode = k.blockFillMode;
  const int mbDown = a.c->height / 16;
  for (int m = 0; m < (a.c->width / 16) * mbDown; ++m) a.c->macroblockMap[m] = uint8_t(rng() % 4);
}

const FieldChoice kFields[] = {
    {0, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 3}, {1, 1, 0, 4}, {0, 0, 1, 5}, {1, 0, 1, 6}, {0, 1, 1, 7}, {1, 1, 1, 8},
};

struct Level {
  const char* name;
  int64_t mask;
};
const Level kLevels[] = {{"plain", 0},
                         {"MMX", kCpuMmx},
                         {"MMXEXT", kCpuMmx | kCpuMmxExt},
                         {"SSE2", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2}};

// Fills the kernel tables for mask (negative: the processor's own).
void UseLevel(int64_t mask) {
  SetProcessorFeaturesForTest(mask);
  EnsureKernelDispatch();
}

// Restores the processor's own kernels when a test ends.
struct LevelGuard {
  ~LevelGuard() { UseLevel(-1); }
};

TEST(PredictionParts, BlockPassMatchesTheModelAtEveryLevel) {
  LevelGuard guard;
  for (const Level& level : kLevels) {
    UseLevel(level.mask);
    for (const FieldChoice& k : kFields) {
      SCOPED_TRACE(::testing::Message() << level.name << " chroma " << k.chroma << " region " << k.regionMode
                                        << " fill " << k.blockFillMode);
      ContextArena a(64, 48, k.chroma);
      RandomField(a, k);
      std::memset(a.c->targetU, 201, a.ChromaBytes());
      std::memset(a.c->targetV, 202, a.ChromaBytes());
      const Output model = ModelPass(a);
      const int expected = [&] {
        for (int m = 0; m < (64 / 8) * (48 / 8); ++m) {
          const BlockInfo& b = MotionFieldOf(a.c)[m];
          if ((b.overlapLuma || b.overlapChroma) && !(k.blockFillMode && b.flatOrPrevious)) return 1;
        }
        return 0;
      }();
      // The post filter changes the flat areas of region pictures in
      // block-fill mode; run the pass's blocks by hand there.
      if (k.regionMode && k.blockFillMode) {
        int result = 0;
        if (k.chroma == 1) {
          std::memset(a.c->targetU, 0, a.ChromaBytes());
          std::memset(a.c->targetV, 0, a.ChromaBytes());
        }
        for (int j = 0; j < 6; ++j)
          for (int i = 0; i < 8; ++i)
            result |= PredictBlock(a.c, i, j, a.c->targetY, a.c->targetU, a.c->targetV, 8 * j * 64 + 8 * i,
                                   (k.chroma ? 8 * j : 4 * j) * 32 + 4 * i, &a.Block(i, j));
        EXPECT_EQ(result, expected);
        ASSERT_TRUE(Snapshot(a) == model);
        continue;
      }
      EXPECT_EQ(MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV), expected);
      ASSERT_TRUE(Snapshot(a) == model);
    }
  }
}

TEST(PredictionParts, PlaneAndBlockPartsComposeTheWholePass) {
  for (const FieldChoice& k : kFields) {
    SCOPED_TRACE(::testing::Message() << "chroma " << k.chroma << " region " << k.regionMode << " fill "
                                      << k.blockFillMode);
    ContextArena a(64, 48, k.chroma);
    RandomField(a, k);
    std::memset(a.c->targetU, 0, a.ChromaBytes());
    std::memset(a.c->targetV, 0, a.ChromaBytes());
    const int whole = MotionCompensate(a.c, a.c->targetY, a.c->targetU, a.c->targetV);
    const Output pass = Snapshot(a);

    // Every block in pass order through PredictBlock, then the post filter.
    std::memset(a.c->targetY, 0, a.LumaBytes());
    std::memset(a.c->targetU, 0, a.ChromaBytes());
    std::memset(a.c->targetV, 0, a.ChromaBytes());
    int blocks = 0;
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 8; ++i)
        blocks |= PredictBlock(a.c, i, j, a.c->targetY, a.c->targetU, a.c->targetV, 8 * j * 64 + 8 * i,
                               (k.chroma ? 8 * j : 4 * j) * 32 + 4 * i, &a.Block(i, j));
    BlockFillPostFilterLuma(a.c, a.c->targetY, 0);
    BlockFillPostFilterChroma(a.c, a.c->targetU, 0, 1);
    BlockFillPostFilterChroma(a.c, a.c->targetV, 0, 0);
    EXPECT_EQ(blocks, whole);
    EXPECT_TRUE(Snapshot(a) == pass);

    // All luma, then all chroma (4:2:0 only), then the post filter.
    std::memset(a.c->targetY, 0, a.LumaBytes());
    std::memset(a.c->targetU, 0, a.ChromaBytes());
    std::memset(a.c->targetV, 0, a.ChromaBytes());
    const int luma = PredictLumaBlocks(a.c, a.c->targetY);
    const int chroma = PredictChromaBlocks(a.c, a.c->targetU, a.c->targetV);
    BlockFillPostFilterLuma(a.c, a.c->targetY, 0);
    EXPECT_TRUE(Snapshot(a).y == pass.y);
    if (k.chroma == 0) {
      BlockFillPostFilterChroma(a.c, a.c->targetU, 0, 1);
      BlockFillPostFilterChroma(a.c, a.c->targetV, 0, 0);
      EXPECT_EQ(luma | chroma, whole);
      EXPECT_TRUE(Snapshot(a) == pass);
    } else {
      EXPECT_EQ(chroma, 0);
      EXPECT_TRUE(std::all_of(a.c->targetU, a.c->targetU + a.ChromaBytes(), [](uint8_t s) { return s == 0; }));
    }
  }
}

TEST(PredictionParts, FetchesAtEverySubSamplePosition) {
  // A luma, field and chroma fetch and both bi-predictions for each of the
  // four half-sample kinds of each vector, on random planes, against the
  // interpolation formulas.
  LevelGuard guard;
  for (const Level& level : kLevels) {
    UseLevel(level.mask);
    SCOPED_TRACE(level.name);
    ContextArena a(48, 32, 0);
    a.RandomiseReferences(31);
    const int w = 48, cw = 24;
    for (int kind1 = 0; kind1 < 4; ++kind1)
      for (int kind2 = 0; kind2 < 4; ++kind2) {
        // Vector 1 moves right and down, vector 2 left and up, each by a
        // whole part and the kind's halves.
        const int vx1 = 4096 + 6 + (kind1 & 1), vy1 = 4096 + 4 + (kind1 >> 1);
        const int vx2 = 4096 - 4 - (kind2 & 1), vy2 = 4096 - 6 - (kind2 >> 1);
        const int x = 16, y = 8;
        alignas(16) uint8_t got[64], want[64];

        FetchLuma8x8(a.c, a.c->currentY, x, y, vx1, vy1, got, 8);
        Fetch(a.c->currentY, w, w, x, y, vx1, vy1, 8, 8, true, want, 8);
        ASSERT_EQ(0, std::memcmp(got, want, 64)) << "luma " << kind1;

        FetchChroma4x4(a.c, a.c->currentU, x / 2, y / 2, vx2, vy1, got, 4);
        Fetch(a.c->currentU, cw, cw, x / 2, y / 2, vx2, vy1, 4, 4, false, want, 4);
        ASSERT_EQ(0, std::memcmp(got, want, 16)) << "chroma " << kind1 << kind2;

        // A field: lines 0, 2, 4, 6 of the block, read two lines apart.
        std::memset(a.c->targetY, 0, a.LumaBytes());
        FieldPredictLuma(a.c, a.c->targetY + y * w + x, a.c->currentY, vx1, vy2, x, y, w);
        Fetch(a.c->currentY, w, 2 * w, x, y, vx1, vy2, 8, 4, true, want, 8);
        for (int r = 0; r < 8; ++r)
          for (int k = 0; k < 8; ++k)
            ASSERT_EQ(a.c->targetY[(y + r) * w + x + k], r % 2 ? 0 : want[r / 2 * 8 + k]) << "field " << kind1 << kind2;

        // Bi-prediction: vector 1 on the current, vector 2 on the previous
        // picture, averaged rounding up (chroma vectors as given).
        uint8_t s1[64], s2[64];
        BiPredictLuma(a.c, got, vx1, vy1, vx2, vy2, x, y, 8);
        Fetch(a.c->currentY, w, w, x, y, vx1, vy1, 8, 8, true, s1, 8);
        Fetch(a.c->previousY, w, w, x, y, vx2, vy2, 8, 8, true, s2, 8);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(got[k], (s1[k] + s2[k] + 1) >> 1) << "bi luma " << kind1 << kind2;
        for (int p = 0; p < 2; ++p) {
          (p == 0 ? BiPredictU : BiPredictV)(a.c, got, vx1, vy1, vx2, vy2, x / 2, y / 2, 4);
          Fetch(p == 0 ? a.c->currentU : a.c->currentV, cw, cw, x / 2, y / 2, vx1, vy1, 4, 4, false, s1, 4);
          Fetch(p == 0 ? a.c->previousU : a.c->previousV, cw, cw, x / 2, y / 2, vx2, vy2, 4, 4, false, s2, 4);
          for (int k = 0; k < 16; ++k) ASSERT_EQ(got[k], (s1[k] + s2[k] + 1) / 2) << "bi chroma " << p << kind1 << kind2;
        }
      }
  }
}

}  // namespace
