// Fixed-ratio line decimators and the scale-and-convert frame converters.
#include <gtest/gtest.h>

#include "picture/conversions.h"
#include "picture/frame_converters.h"
#include "picture/line_decimators.h"
#include "picture/scaling_conversions.h"
#include "scaler_support.h"

using namespace scalers_test;

namespace {
// Mean with halves rounded up, so Avg(3, 4) is 4. The averaging decimators must round the same way
// for the comparisons below to hold to the byte.
int Avg(int a, int b) { return (a + b + 1) >> 1; }
}  // namespace

// Neighbouring samples of this source differ by 37, or by 214 where the modulo wraps, so an output
// taken from the sample next door fails the comparison. Each return value is the number of
// outputs: 720 samples are 48 periods of 15, giving 48 * 11 = 528.
TEST(Decimators, KnownOutputs) {
  Plane s(720);
  for (int i = 0; i < 720; ++i) s[size_t(i)] = uint8_t((i * 37 + 11) % 251);
  Plane out(720, 0xEE);
  EXPECT_EQ(DecimateLine15To11Pick(s.data(), out.data(), 720), 528);
  // Offsets kept from each 15 samples; 2, 6, 9 and 13 are dropped. Output 11 opens the second
  // period, hence s[15] below.
  const int picked[11] = {0, 1, 3, 4, 5, 7, 8, 10, 11, 12, 14};
  for (int i = 0; i < 11; ++i) ASSERT_EQ(out[size_t(i)], s[size_t(picked[i])]);
  ASSERT_EQ(out[11], s[15]);
  EXPECT_EQ(DecimateLine15To11(s.data(), out.data(), 120), 88);
  EXPECT_EQ(out[0], s[0]);  // the mean of s[0] with itself
  EXPECT_EQ(out[1], s[1]);
  EXPECT_EQ(out[2], s[2]);
  EXPECT_EQ(out[3], Avg(s[3], s[4]));
  EXPECT_EQ(out[11], Avg(s[14], s[15]));  // the next period continues with the last sample
  // Output 2k is the mean of s[3k - 1] and s[3k], and output 2k + 1 is s[3k + 1], so a period
  // reaches back to the last sample of the one before. The pick form takes s[3k] in place of the
  // mean.
  EXPECT_EQ(DecimateLine3To2(s.data(), out.data(), 96), 64);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3], out[4]}),
            (std::vector<int>{s[0], s[1], Avg(s[2], s[3]), s[4], Avg(s[5], s[6])}));
  EXPECT_EQ(DecimateLine3To2Pick(s.data(), out.data(), 96), 64);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{s[0], s[1], s[3]}));
  EXPECT_EQ(DecimateLine4To3(s.data(), out.data(), 64), 48);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}),
            (std::vector<int>{s[0], s[1], s[2], Avg(s[3], s[4])}));
  EXPECT_EQ(DecimateLine4To3Pick(s.data(), out.data(), 64), 48);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}), (std::vector<int>{s[0], s[1], s[3], s[4]}));
  // The 2:1 decimators run once in each form. A line of 31 samples yields nothing, so a caller
  // must look at the returned count before using the output.
  ForEachForm([&](bool) {
    EXPECT_EQ(DecimateLine2To1(s.data(), out.data(), 31), 0);
    EXPECT_EQ(DecimateLine2To1(s.data(), out.data(), 64), 32);
    EXPECT_EQ(out[0], s[0]);
    EXPECT_EQ(out[1], Avg(s[1], s[2]));
    EXPECT_EQ(DecimateLine2To1Pick(s.data(), out.data(), 64), 32);
    EXPECT_EQ(out[31], s[62]);
  });
}

// Where a rounded group count reaches past the line, only the outputs of
// samples inside it are written (exact-size lines and outputs).
TEST(Decimators, RoundedGroupCountsStayInsideTheLine) {
  struct Case {
    int (*f)(const uint8_t*, uint8_t*, int);
    int n, outputs;
  };
  // For 100 samples, six whole periods of 15 give 66 outputs and leave ten samples. The pick form
  // keeps offsets 0, 1, 3, 4, 5, 7 and 8 of those, which makes 73.
  const Case cases[] = {{&DecimateLine3To2, 80, 54},        {&DecimateLine3To2Pick, 80, 54},
                        {&DecimateLine15To11, 100, 74},     {&DecimateLine15To11Pick, 100, 73},
                        {&DecimateLine15To11Unaligned, 700, 514}};
  for (const Case& c : cases) {
    const Plane s = Noise(size_t(c.n), uint32_t(c.n));
    // The buffer has room for exactly the expected outputs, so one write too many lands outside
    // it, where a memory checker can see it. The assertion compares the count alone.
    Plane out(static_cast<size_t>(c.outputs));
    EXPECT_EQ(c.f(s.data(), out.data(), c.n), c.outputs) << c.n;
  }
}

TEST(Decimators, Sse2FormsMatchThePlainForms) {
  // 100 and 33 are not multiples of 32, so the handling of a line's remainder is compared too.
  // Whole buffers are compared, which means both forms must also leave the same bytes unwritten.
  for (int n : {32, 64, 96, 100, 720, 1920, 33}) {
    const Plane s = Noise(size_t(n), uint32_t(n));
    Plane a(size_t(n / 2) + 1), b(size_t(n / 2) + 1);
    EXPECT_EQ(DecimateLine2To1Plain(s.data(), a.data(), n), DecimateLine2To1Sse2(s.data(), b.data(), n));
    EXPECT_EQ(a, b) << n;
    EXPECT_EQ(DecimateLine2To1PickPlain(s.data(), a.data(), n), DecimateLine2To1PickSse2(s.data(), b.data(), n));
    EXPECT_EQ(a, b) << n;
  }
}

// The ratio alone does not decide: 1920 to 960 and 720 to 360 are both 2:1, yet the second goes to
// the cubic scaler.
TEST(FrameConverters, RatioChoice) {
  EXPECT_EQ(ChooseLineScaler(1920, 960), LineScalerKind::Ratio2To1);
  EXPECT_EQ(ChooseLineScaler(1920, 1280), LineScalerKind::Ratio3To2);
  EXPECT_EQ(ChooseLineScaler(1920, 1440), LineScalerKind::Ratio4To3);
  EXPECT_EQ(ChooseLineScaler(1280, 800), LineScalerKind::Ratio8To5);
  EXPECT_EQ(ChooseLineScaler(720, 360), LineScalerKind::Cubic);
  EXPECT_EQ(ChooseLineScaler(1920, 1000), LineScalerKind::Cubic);
  // The keys agree with destination * 256 / source rounded down: 528 * 256 / 720 gives 187, 450 *
  // 256 / 720 gives 160 and 480 * 256 / 704 gives 174. For key 160 the last argument decides
  // whether there is a path.
  EXPECT_TRUE(ScaledFixedHasPath(720, 528, false));
  EXPECT_TRUE(ScaledFixedHasPath(720, 450, false));
  EXPECT_FALSE(ScaledFixedHasPath(720, 450, true));
  EXPECT_FALSE(ScaledFixedHasPath(704, 480, false));  // key 174
}

// The line scalers: constant lines stay constant; ramps give their values
// at (i + 1/2) ratio - 1/2 (2:1 on 0, 2, 4, ... gives 1, 5, 9, ...); both
// forms agree; the cubic resampler of the converters equals ResampleLineCubic.
TEST(FrameConverters, LineScalers) {
  // Both forms take the destination first, then the source, the output count n and the input count
  // m. Each slope makes the expected values whole numbers: 8:5 with slope 10 gives 16i + 3.
  struct Case {
    void (*sse2)(uint8_t*, const uint8_t*, int, int);
    void (*plain)(uint8_t*, const uint8_t*, int, int);
    int m, n, slope;
  };
  const Case cases[] = {{&SSE2_ScaleLine2To1, &ScaleLine2To1Plain, 120, 60, 2},
                        {&SSE2_ScaleLine3To2, &ScaleLine3To2Plain, 120, 80, 4},
                        {&SSE2_ScaleLine4To3, &ScaleLine4To3Plain, 120, 90, 6},
                        {&SSE2_ScaleLine8To5, &ScaleLine8To5Plain, 120, 75, 10}};
  for (const Case& c : cases) {
    Plane ramp(static_cast<size_t>(c.m)), a(static_cast<size_t>(c.n)), b(static_cast<size_t>(c.n));
    for (int i = 0; i < c.m; ++i) ramp[size_t(i)] = uint8_t(std::min(c.slope * i, 255));
    c.sse2(a.data(), ramp.data(), c.n, c.m);
    c.plain(b.data(), ramp.data(), c.n, c.m);
    EXPECT_EQ(a, b) << c.m << " to " << c.n;
    for (int i = 0; i < c.n; ++i) {
      const double q = (i + 0.5) * c.m / c.n - 0.5;
      // Skips outputs near the left edge and those whose neighbourhood may touch the part of the
      // ramp clamped at 255. With slope 10 the clamp starts at sample 26, and the last output
      // checked is 13, at position 21.1.
      if (q < 1 || c.slope * (q + 3) > 255) continue;
      ASSERT_EQ(a[size_t(i)], int(std::lround(c.slope * q))) << c.m << " to " << c.n << " at " << i;
    }
    const Plane flat(static_cast<size_t>(c.m), 99);
    c.sse2(a.data(), flat.data(), c.n, c.m);
    EXPECT_EQ(a, Plane(a.size(), 99));
  }
  const Plane line = Noise(1440, 3);
  // Pairs are source then destination width. They cover slight and strong reduction, a tenfold
  // enlargement and an odd output width, and read only the first m samples of the shared line.
  for (auto [m, n] : {std::pair{720, 704}, {1440, 720}, {360, 352}, {100, 1000}, {1440, 721}}) {
    Plane a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    SSE2_ResampleLineCubic(a.data(), line.data(), n, m);
    ResampleLineCubic(b.data(), line.data(), n, m);
    ASSERT_EQ(a, b) << m << " to " << n;
  }
}

// The frame converters: equal sizes reproduce the UYVY picture's planes;
// the fixed form's 720-to-528 path decimates 15:11, other keys give the
// plain slot kernel's picture; both kernel forms agree.
TEST(FrameConverters, Frames) {
  const int w = 720, h = 32;
  Plane y = Smooth(w, h, 1), u = Smooth(w / 2, h, 2), v = Smooth(w / 2, h, 3);
  Plane uyvy(size_t(w) * 2 * h);
  // Packs the planes into UYVY, two bytes a pixel, so the row pitch passed is 2 * w. Unpacking at
  // equal size must then give the planes back exactly.
  ConversionSlot<PlanarToPackedFn>(kSlotYUV422ToUYVY)(y.data(), u.data(), v.data(), uyvy.data(), w, h, w, h, 2 * w);
  Plane dy(size_t(w) * h), du(size_t(w / 2) * h), dv(size_t(w / 2) * h);
  SSE2_UYVYToYUV422Scaled(uyvy.data(), dy.data(), du.data(), dv.data(), w, h, w, h, 2 * w);
  EXPECT_EQ(dy, y);
  EXPECT_EQ(du, u);
  // 720 -> 528 (key 187): luma line r is the 15:11 decimation of source row r.
  Plane fy(size_t(528) * h), fu(size_t(264) * h), fv(size_t(264) * h), expect(528);
  // The height does not change, so output row 7 comes from source row 7. Packing keeps luma as it
  // is, which lets the expected line be made straight from the y plane.
  SSE2_UYVYToYUV422ScaledFixed(uyvy.data(), fy.data(), fu.data(), fv.data(), w, h, 528, h, 2 * w);
  DecimateLine15To11(y.data() + size_t(w) * 7, expect.data(), w);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), fy.begin() + 528 * 7));
  // 704 -> 480 has no path: the plain slot kernel's result.
  Plane y704(size_t(704) * 2 * h, 0);
  // Despite its name, y704 holds packed UYVY, so the pattern runs through luma and chroma bytes
  // alike.
  for (size_t i = 0; i < y704.size(); ++i) y704[i] = uint8_t(i * 7 % 253);
  Plane a(size_t(480) * h), au(size_t(240) * (h / 2)), av(size_t(240) * (h / 2));
  Plane b = a, bu = au, bv = av;
  SSE2_UYVYToYUV420ScaledFixed(y704.data(), a.data(), au.data(), av.data(), 704, h, 480, h, 2 * 704);
  UYVYToYUV420Scaled(y704.data(), b.data(), bu.data(), bv.data(), 704, h, 480, h, 2 * 704);
  EXPECT_EQ(a, b);
  EXPECT_EQ(au, bu);
  // 1,920 -> 1,280 (3:2 line scaler), 4:2:0, fields: the forms agree.
  const int W = 1920;
  // 64 source rows are reduced to 32 output rows, so this case scales in height as well as width;
  // 4:2:0 leaves 16 chroma rows.
  Plane big(size_t(W) * 2 * 2 * h);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 13) % 241);
  Plane out[2] = {Plane(size_t(1280) * h), Plane(size_t(1280) * h)};
  Plane outU[2] = {Plane(size_t(640) * (h / 2)), Plane(size_t(640) * (h / 2))};
  Plane outV[2] = {outU[0], outU[1]};
  // The same SSE2_ entry point is called in both passes, and the flag picks the buffers, so out[0]
  // and out[1] hold the two forms' pictures for the comparison.
  ForEachForm([&](bool simd) {
    SSE2_UYVYToYUV420Scaled(big.data(), out[simd].data(), outU[simd].data(), outV[simd].data(), W, 2 * h, 1280, h,
                            2 * W);
  });
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(outU[0], outU[1]);
}
