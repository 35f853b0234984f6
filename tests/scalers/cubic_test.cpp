// The spline in its line and row forms, the row kernels in both forms, the
// median step and the progressive vertical scaler.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "foundation/cpu_info.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "picture/cubic.h"
#include "picture/scaler_kernels.h"
#include "picture/test_hooks.h"
#include "scaler_support.h"

using namespace scalers_test;

namespace {

std::string gConsole;
void Capture(const char* text) { gConsole += text; }

}  // namespace

TEST(CubicSpline, RowFormWeightsAtHalfAndZero) {
  // x = 1/2 from the row-form arithmetic (the fixed table holds 2457, 16384, -2457).
  const CubicWeights half = RowFormWeights(540, 1080);
  EXPECT_EQ(half.a, 2456);
  EXPECT_EQ(half.b, 16380);
  EXPECT_EQ(half.c, -2457);
  const CubicWeights zero = RowFormWeights(0, 7);
  EXPECT_EQ(zero.a, 0);
  EXPECT_EQ(zero.b, 0);
  EXPECT_EQ(zero.c, 0);
  EXPECT_EQ(CubicRound(16384), 1);
  EXPECT_EQ(CubicRound(16383), 0);
  EXPECT_EQ(CubicRound(-16384), -1);  // halves away from zero
  EXPECT_EQ(CubicRound(-16383), 0);
}

TEST(ResampleLineCubic, IdentityNearestAndEdgeSamples) {
  const Plane line = Noise(720, 1);
  Plane out(720);
  ResampleLineCubic(out.data(), line.data(), 720, 720);
  EXPECT_EQ(out, line) << "equal lengths reproduce the line (x = 0 everywhere)";

  // Over 720 outputs: nearest sample, output i from the sample at or left of
  // (i + 1/2) / 2 - 1/2.
  Plane wide(1440);
  ResampleLineCubic(wide.data(), line.data(), 1440, 720);
  for (int i = 0; i < 1440; ++i) ASSERT_EQ(wide[size_t(i)], line[size_t(std::max(i - 1, 0) / 2)]) << i;

  // Two samples to four: the first output extrapolates left with p[-1] = p[0]
  // (x = -1/4: w = -546, 409, -170), the last has k = m - 1 and p[1] = p[2] = p[0].
  const uint8_t two[2] = {100, 200};
  uint8_t four[4];
  ResampleLineCubic(four, two, 4, 2);
  EXPECT_EQ(std::vector<int>(four, four + 4), (std::vector<int>{91, 122, 178, 207}));

  // 720 to 704 interpolates: constant stays constant, a line changes.
  Plane narrow(704), flat(720, 77), flatOut(704);
  ResampleLineCubic(narrow.data(), line.data(), 704, 720);
  ResampleLineCubic(flatOut.data(), flat.data(), 704, 720);
  EXPECT_EQ(flatOut, Plane(704, 77));
  EXPECT_NE(Plane(line.begin(), line.begin() + 704), narrow);
}

TEST(ResampleLineCubic, TablesAreBuiltOncePerPairAndReusedForHalfThePair) {
  const Plane line = Noise(1440, 2);
  Plane out(1440);
  ResampleLineCubic(out.data(), line.data(), 1, 3);  // some other pair first
  const int before = CubicLineTableBuilds();
  ResampleLineCubic(out.data(), line.data(), 1440, 720);  // luma
  ResampleLineCubic(out.data(), line.data(), 720, 360);   // chroma: half the pair
  ResampleLineCubic(out.data(), line.data(), 720, 360);
  EXPECT_EQ(CubicLineTableBuilds(), before + 1);
  ResampleLineCubic(out.data(), line.data(), 352, 704);
  EXPECT_EQ(CubicLineTableBuilds(), before + 2);
  // A chroma line through the luma tables equals one through its own.
  Plane viaLuma(352), own(352);
  ResampleLineCubic(out.data(), line.data(), 704, 720);
  ResampleLineCubic(viaLuma.data(), line.data(), 352, 360);
  ResampleLineCubic(out.data(), line.data(), 5, 9);
  ResampleLineCubic(own.data(), line.data(), 352, 360);
  EXPECT_EQ(viaLuma, own);
}

// Every width from 1 to 40 (whole groups of 16, tails, both), with rows of
// extremes and noise, exact-size buffers, the output aliasing a source row,
// and both limited forms: the SSE2 form writes the plain form's bytes.
TEST(CubicRowsKernel, Sse2FormMatchesThePlainForm) {
  const CubicWeights weights[] = {{2456, 16380, -2457}, {0, 0, 0}, {1870, 4449, -860},
                                  {296, 31280, -856}, {-15000, 32761, -9000}, {855, 1488, -296}};
  for (int n = 1; n <= 40; ++n) {
    for (int refs = 0; refs <= 2; ++refs) {
      for (const CubicWeights& w : weights) {
        Plane r[4];
        for (int i = 0; i < 4; ++i) {
          r[i] = Noise(size_t(n), uint32_t(n * 31 + i));
          if (i == 1) r[i][0] = 255;
          if (i == 2) r[i][0] = 0;
        }
        const Plane refA = Noise(size_t(n), 91), refB = Noise(size_t(n), 92), old = Noise(size_t(n), 93);
        Plane plain = old, simd = old;
        const uint8_t* a = refs >= 1 ? refA.data() : nullptr;
        const uint8_t* b = refs >= 2 ? refB.data() : nullptr;
        CubicRowsKernelPlain(plain.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), n, w.a, w.b, w.c, a, b);
        CubicRowsKernelSse2(simd.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), n, w.a, w.b, w.c, a, b);
        ASSERT_EQ(plain, simd) << "n " << n << " refs " << refs << " w " << w.a;
        // In place: the output is the second source row.
        Plane inPlace = r[2];
        CubicRowsKernelSse2(inPlace.data(), r[0].data(), r[1].data(), inPlace.data(), r[3].data(), n, w.a, w.b, w.c,
                            nullptr, nullptr);
        Plane expect = r[2];
        CubicRowsKernelPlain(expect.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), n, w.a, w.b, w.c,
                             nullptr, nullptr);
        ASSERT_EQ(expect, inPlace) << "n " << n;
      }
    }
  }
}

TEST(CubicRowsKernel, LimitedFormsStayWithinTheOldAndReferenceBytes) {
  const int n = 37;
  const Plane r0 = Noise(n, 1), r1 = Noise(n, 2), r2 = Noise(n, 3), r3 = Noise(n, 4);
  const Plane refA = Noise(n, 5), refB = Noise(n, 6), old = Noise(n, 7);
  ForEachForm([&](bool) {
    Plane free(n), one = old, two = old;
    CubicRowsKernel(free.data(), r0.data(), r1.data(), r2.data(), r3.data(), n, 2456, 16380, -2457);
    CubicRowsKernelClamped(one.data(), r0.data(), r1.data(), r2.data(), r3.data(), n, 2456, 16380, -2457,
                           refA.data());
    CubicRowsKernelClampedPair(two.data(), r0.data(), r1.data(), r2.data(), r3.data(), n, 2456, 16380, -2457,
                               refA.data(), refB.data());
    for (int j = 0; j < n; ++j) {
      const int lo1 = std::min(old[j], refA[j]), hi1 = std::max(old[j], refA[j]);
      EXPECT_EQ(one[j], std::clamp<int>(free[j], lo1, hi1));
      const int lo2 = std::min<int>(lo1, refB[j]), hi2 = std::max<int>(hi1, refB[j]);
      EXPECT_EQ(two[j], std::clamp<int>(free[j], lo2, hi2));
    }
  });
}

// The wide forms follow the processor's levels as the foundation reports
// them, so a test's mask (the one the codec's kernel set-up follows too)
// sends the scalers to their plain forms.
TEST(CubicRowsKernel, TheProcessorMaskReachesTheFormChoice) {
  SetScalerSimd(true);
  SetProcessorFeaturesForTest(0);
  EXPECT_FALSE(ScalerSimd());
  SetProcessorFeaturesForTest(kCpuMmx | kCpuMmxExt | kCpuSse);
  EXPECT_FALSE(ScalerSimd());
#if defined(__SSE2__)
  SetProcessorFeaturesForTest(kCpuMmx | kCpuSse | kCpuSse2);
  EXPECT_TRUE(ScalerSimd());
  SetScalerSimd(false);
  EXPECT_FALSE(ScalerSimd());  // the caller's choice still holds
  SetScalerSimd(true);
#endif
  SetProcessorFeaturesForTest(-1);
  EXPECT_EQ(ScalerSimd(), (ProcessorFeatures() & kCpuSse2) != 0);
}

TEST(MedianRowUpdate, TakesTheMedianAndKeepsTheReference) {
  uint8_t out[4] = {10, 50, 90, 0}, history[4] = {20, 40, 0, 255}, ref[4] = {30, 60, 100, 128};
  MedianRowUpdate(out, history, ref, 4);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{20, 50, 90, 128}));
  EXPECT_EQ(std::vector<int>(history, history + 4), (std::vector<int>{30, 60, 100, 128}));
}

TEST(ScaleLinesCubic, EqualRowCountsCopyAndHalfARowStartInterpolates) {
  const int w = 21, n = 8;
  const Plane src = Noise(size_t(w) * n, 11);
  ForEachForm([&](bool) {
    Plane copy(src.size());
    ScaleLinesCubic(copy.data(), src.data(), w, w, n, n, 0);
    EXPECT_EQ(copy, src);
    // Start n/2: row i is the spline at x = 1/2 between rows i and i + 1, the
    // last row with r2 = r3 = the last source row.
    Plane half(src.size());
    ScaleLinesCubic(half.data(), src.data(), w, w, n, n, n / 2);
    const CubicWeights x12{2456, 16380, -2457};
    for (int i = 0; i < n; ++i)
      for (int x = 0; x < w; ++x) {
        auto at = [&](int r) { return src[size_t(std::clamp(r, 0, n - 1)) * w + x]; };
        ASSERT_EQ(half[size_t(i) * w + x], CubicSample(at(i - 1), at(i), at(i + 1), at(i + 2), x12)) << i;
      }
  });
}

// The limited plane forms: each output row is the free row form's row,
// limited byte by byte to the range of the byte already in the destination
// and the reference rows' bytes (reference row i beside output row i); a
// count writes only the first rows. Half a row down at equal row counts (as
// the field rebuilds of the video output use them) and an enlargement.
TEST(ScaleLinesCubic, ClampedFormsLimitEveryRowByTheDestinationAndReferenceRows) {
  const int w = 23;
  for (auto [dr, sr, start, count] : {std::tuple{12, 12, 6, -1}, {12, 12, 6, 5}, {20, 12, 0, 13}, {9, 9, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << dr << " from " << sr << " start " << start << " count " << count);
    const int rows = count < 0 ? dr : count;
    const Plane src = Noise(size_t(w) * sr, 31), old = Noise(size_t(w) * dr, 32);
    const Plane refA = Noise(size_t(w) * dr, 33), refB = Noise(size_t(w) * dr, 34);
    ForEachForm([&](bool) {
      Plane free = old, one = old, two = old, strided = old;
      ScaleLinesCubic(free.data(), src.data(), w, w, dr, sr, start, count);
      ScaleLinesCubicStrided(strided.data(), src.data(), w, w, w, dr, sr, start, count);
      ScaleLinesCubicClamped(one.data(), src.data(), w, w, dr, sr, start, refA.data(), count);
      ScaleLinesCubicClampedPair(two.data(), src.data(), w, w, dr, sr, start, refA.data(), refB.data(), count);
      EXPECT_EQ(strided, free);
      for (size_t j = 0; j < old.size(); ++j) {
        if (int(j / w) >= rows) {
          ASSERT_EQ(free[j], old[j]) << "byte " << j << " past the count";
          ASSERT_EQ(one[j], old[j]) << "byte " << j << " past the count";
          ASSERT_EQ(two[j], old[j]) << "byte " << j << " past the count";
          continue;
        }
        const int lo1 = std::min(old[j], refA[j]), hi1 = std::max(old[j], refA[j]);
        ASSERT_EQ(one[j], std::clamp<int>(free[j], lo1, hi1)) << "byte " << j;
        const int lo2 = std::min<int>(lo1, refB[j]), hi2 = std::max<int>(hi1, refB[j]);
        ASSERT_EQ(two[j], std::clamp<int>(free[j], lo2, hi2)) << "byte " << j;
      }
    });
  }
}

// Constant planes stay constant through the row form at any ratio and start.
TEST(ScaleLinesCubic, ConstantPlanesStayConstant) {
  const int w = 19;
  for (auto [dr, sr, start] : {std::tuple{1080, 480, 0}, {240, 1080, 0}, {37, 37, 18}, {5, 2, 1}}) {
    const Plane src(size_t(w) * sr, 173);
    Plane dst(size_t(w) * dr);
    ScaleLinesCubic(dst.data(), src.data(), w, w, dr, sr, start);
    EXPECT_EQ(dst, Plane(dst.size(), 173)) << dr << " from " << sr;
  }
}

TEST(Progressive, LinesWiderThan1920AreRefusedWithAMessage) {
  Plane src(3842 * 2, 9), dst(3842 * 2, 0xEE);
  gConsole.clear();
  SetConsoleSinkForTest(&Capture);
  Vertical_Super_Scale_XX_CubicSpline_Progressive(dst.data(), src.data(), 3842, 3842, 2, 2, 0);
  SetConsoleSinkForTest(nullptr);
  EXPECT_NE(gConsole.find("Vertical_Super_Scale_XX_CubicSpline_Progressive error, W=1921 max_w=1920"),
            std::string::npos)
      << gConsole;
  EXPECT_EQ(dst, Plane(dst.size(), 0xEE));
  EXPECT_EQ(src, Plane(src.size(), 9));
}

// Phase 0 rewrites the top-field line of every row pair; phase 1 ("/ford10")
// the bottom-field lines from the second pair on. The other lines stay.
TEST(Progressive, RebuildsOnlyTheChosenFieldsLines) {
  const int len = 40, sr = 12;
  const Plane pic = Smooth(2 * len, sr, 3);
  for (int phase : {0, 1}) {
    std::atomic<int32_t> flag{phase};
    BindFieldOrderFlag(&flag);
    ResetProgressiveHistoryForTest();
    Plane src = pic, dst(size_t(2 * len) * sr);
    Vertical_Super_Scale_XX_CubicSpline_Progressive(dst.data(), src.data(), 2 * len, 2 * len, sr, sr, 0);
    for (int row = 0; row < sr; ++row)
      for (int half = 0; half < 2; ++half) {
        const bool rewritten = phase == 0 ? half == 0 : (half == 1 && row >= 1);
        const size_t at = size_t(row) * 2 * len + size_t(half) * len;
        const bool same = std::equal(src.begin() + long(at), src.begin() + long(at + len), pic.begin() + long(at));
        if (!rewritten) {
          EXPECT_TRUE(same) << "phase " << phase << " row " << row << " half " << half;
        }
      }
    // The pass ends with the row form over the rewritten rows (dr == sr: a copy).
    EXPECT_EQ(dst, src);
  }
  BindFieldOrderFlag(nullptr);
}

// Each plane has history lines of its own: a plane's result does not depend
// on what another plane was scaled with before it.
TEST(Progressive, PlanesKeepHistoriesOfTheirOwn) {
  const int w = 64, sr = 10;
  const Plane u = Smooth(w, sr, 1), v = Smooth(w, sr, 9);
  auto run = [&](int plane, const Plane& pic) {
    Plane src = pic, dst(size_t(w) * 2 * sr);
    VerticalSuperScaleProgressivePlane(plane, dst.data(), src.data(), w, w, 2 * sr, sr, 0);
    return dst;
  };
  ResetProgressiveHistoryForTest();
  const Plane alone = run(2, v);
  ResetProgressiveHistoryForTest();
  run(1, u);
  EXPECT_EQ(run(2, v), alone);
  // The one shared history of the plain entry point does carry over.
  ResetProgressiveHistoryForTest();
  Plane a = u, b = v, d(size_t(w) * 2 * sr);
  Vertical_Super_Scale_XX_CubicSpline_Progressive(d.data(), a.data(), w, w, 2 * sr, sr, 0);
  Vertical_Super_Scale_XX_CubicSpline_Progressive(d.data(), b.data(), w, w, 2 * sr, sr, 0);
  EXPECT_NE(d, alone);
}

// The horizontal engine in both forms: any source and output width, row
// counts that are not multiples of 16, exact-size buffers.
TEST(ScaleColumnsTaps, Sse2EngineMatchesThePlainOne) {
  for (auto [m, n, rows] : {std::tuple{1, 1, 1}, {17, 5, 3}, {5, 17, 19}, {720, 1440, 33}, {33, 16, 16},
                            {1920, 1280, 2}, {100, 3, 40}}) {
    const Plane src = Noise(size_t(m) * rows, uint32_t(m + n));
    std::vector<ColumnTap> taps(static_cast<size_t>(n));
    std::mt19937 rng(static_cast<uint32_t>(n));
    for (auto& t : taps) {
      const int32_t c = int32_t(rng() % uint32_t(m));
      t = ColumnTap{std::max(c - 1, 0), c, std::min(c + 1, m - 1), std::min(c + 2, m - 1),
                    RowFormWeights(int32_t(rng() % 97), 97)};
    }
    Plane plain(size_t(n) * rows), simd(size_t(n) * rows);
    ScaleColumnsTapsPlain(plain.data(), n, src.data(), m, m, rows, n, taps.data());
    ScaleColumnsTapsSse2(simd.data(), n, src.data(), m, m, rows, n, taps.data());
    EXPECT_EQ(plain, simd) << m << " to " << n << " x " << rows;
    Plane line(static_cast<size_t>(n));
    ScaleLineTapsSse2(line.data(), src.data(), n, taps.data());
    EXPECT_TRUE(std::equal(line.begin(), line.end(), plain.begin())) << m << " to " << n;
  }
}
