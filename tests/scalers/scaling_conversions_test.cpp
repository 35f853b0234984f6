// The scaling ConversionTable slots and their line routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "picture/conversions.h"
#include "picture/scaling_conversions.h"
#include "scaler_support.h"

using namespace scalers_test;

namespace {

struct Pic {
  Pic(int w, int h, bool is422, uint8_t fill)
      : w(w), h(h), ch(is422 ? h : h / 2), y(size_t(w) * h, fill), u(size_t(w / 2) * ch, fill),
        v(size_t(w / 2) * ch, fill) {}
  int w, h, ch;
  Plane y, u, v;
};

// Rows numbered in their first two bytes (row & 0xFF, row >> 8); the rest smooth.
Pic Numbered(int w, int h, bool is422) {
  Pic p(w, h, is422, 0);
  p.y = Smooth(w, h, 1);
  p.u = Smooth(w / 2, p.ch, 2);
  p.v = Smooth(w / 2, p.ch, 3);
  for (int r = 0; r < h; ++r) {
    p.y[size_t(r) * w] = uint8_t(r & 0xFF);
    p.y[size_t(r) * w + 1] = uint8_t(r >> 8);
  }
  for (int r = 0; r < p.ch; ++r) {
    p.u[size_t(r) * (w / 2)] = uint8_t(r & 0xFF);
    p.u[size_t(r) * (w / 2) + 1] = uint8_t(r >> 8);
  }
  return p;
}

int LumaRow(const Pic& p, int r) { return p.y[size_t(r) * p.w] | (p.y[size_t(r) * p.w + 1] << 8); }
int ChromaRow(const Pic& p, int r) { return p.u[size_t(r) * (p.w / 2)] | (p.u[size_t(r) * (p.w / 2) + 1] << 8); }

Pic ScaleLines(int slot, const Pic& s, int oh) {
  Pic d(s.w, oh, slot == kSlotScaleYUV422Lines, 0xEE);
  const ScalePlanarLinesFn scale =
      slot == kSlotScaleYUV422Lines ? ConversionAt<kSlotScaleYUV422Lines>() : ConversionAt<kSlotScaleYUV420Lines>();
  scale(s.y.data(), s.u.data(), s.v.data(), d.y.data(), d.u.data(), d.v.data(), s.w, s.h, s.w, oh, s.w);
  return d;
}

}  // namespace

// Row choice of the line slots at equal widths (the resampler then copies
// each line, so a row's number comes through). Slot 28 enlarges by nearest
// rows only when the output is more than 16 rows taller, and otherwise maps
// rows one to one (the output's rows below the source's last row are black);
// a source of twice the rows is read as its first field. Slot 29 takes
// nearest rows whenever the heights differ.
TEST(ScalingSlots, LineSlotsRowChoice) {
  const int w = 64;
  {
    const Pic s = Numbered(w, 480, false);
    Pic d = ScaleLines(kSlotScaleYUV420Lines, s, 486);
    for (int r = 0; r < 480; ++r) ASSERT_EQ(LumaRow(d, r), r);
    for (int r = 480; r < 486; ++r) ASSERT_EQ(d.y[size_t(r) * w + 5], 0) << "row " << r << " black";
    d = ScaleLines(kSlotScaleYUV420Lines, s, 576);
    for (int k = 0; k < 288; ++k) {
      ASSERT_EQ(LumaRow(d, 2 * k), 2 * k * 480 / 576);
      ASSERT_EQ(LumaRow(d, 2 * k + 1), (2 * k + 1) * 480 / 576);
      ASSERT_EQ(ChromaRow(d, k), k * 480 / 576);
    }
  }
  for (int slot : {kSlotScaleYUV420Lines, kSlotScaleYUV422Lines}) {
    const Pic s = Numbered(w, 1080, slot == kSlotScaleYUV422Lines);
    const Pic d = ScaleLines(slot, s, 540);
    for (int r = 0; r < 540; ++r) ASSERT_EQ(LumaRow(d, r), 2 * r) << "slot " << slot;
  }
  {
    const Pic s422 = Numbered(w, 576, true);
    const Pic d29 = ScaleLines(kSlotScaleYUV422Lines, s422, 480);
    for (int r = 0; r < 480; ++r) {
      ASSERT_EQ(LumaRow(d29, r), r * 576 / 480);
      ASSERT_EQ(ChromaRow(d29, r), r * 576 / 480);
    }
    const Pic d28 = ScaleLines(kSlotScaleYUV420Lines, Numbered(w, 576, false), 480);
    for (int r = 0; r < 480; ++r) ASSERT_EQ(LumaRow(d28, r), r);
  }
}

// Slots 19 and 20: nearest rows (19 in row pairs), columns by the spline.
TEST(ScalingSlots, NearestRowSlots) {
  const int w = 48;
  const Pic s = Numbered(w, 100, false);
  Pic d(w, 300, false, 0xEE);
  ConversionAt<kSlotScaleYUV420>()(s.y.data(), s.u.data(), s.v.data(), d.y.data(), d.u.data(),
                                                  d.v.data(), w, 100, w, 300);
  for (int i = 0; i < 300; i += 2) {
    const int r = i * 100 / 300;
    ASSERT_EQ(LumaRow(d, i), r);
    ASSERT_EQ(LumaRow(d, i + 1), std::min(r + 1, 99));
    ASSERT_EQ(ChromaRow(d, i / 2), (i / 2) * 100 / 300);
  }
  const Pic s422 = Numbered(w, 90, true);
  Pic d422(w, 60, true, 0xEE);
  ConversionAt<kSlotScaleYUV422>()(s422.y.data(), s422.u.data(), s422.v.data(), d422.y.data(),
                                                  d422.u.data(), d422.v.data(), w, 90, w, 60);
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(LumaRow(d422, i), i * 90 / 60);
    ASSERT_EQ(ChromaRow(d422, i), i * 90 / 60);
  }
}

// The banner scaler reads the picture at its own pitch: at the same size a
// 1,920-wide banner comes back as it was, and into 1,280 x 720 each output
// row is the banner's own row resampled (a pitch of 720 would mix rows).
TEST(ScaleBannerPicture, ReadsTheBannerAtItsOwnPitch) {
  for (bool is422 : {false, true}) {
    Pic banner = Numbered(1920, 1080, is422);
    const Pic original = banner;
    Pic scratch(1920, 1080, is422, 0);
    ScaleBannerPicture(banner.y.data(), banner.u.data(), banner.v.data(), scratch.y.data(), scratch.u.data(),
                       scratch.v.data(), 1920, 1080, 1920, 1080, is422);
    EXPECT_EQ(banner.y, original.y);
    EXPECT_EQ(banner.u, original.u);
    Pic wide = Numbered(1920, 720, is422);
    const Pic loaded = wide;
    ScaleBannerPicture(wide.y.data(), wide.u.data(), wide.v.data(), scratch.y.data(), scratch.u.data(),
                       scratch.v.data(), 1920, 720, 1280, 720, is422);
    for (int r : {0, 299, 719}) {
      Plane expect(1280);
      ResampleLineCubic(expect.data(), loaded.y.data() + size_t(1920) * r, 1280, 1920);
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), wide.y.begin() + 1280 * r)) << "row " << r;
    }
  }
}

// Packed and v210 sources: at equal sizes the scaled slots give what the
// unscaled conversions give; v210 made by slot 36 comes back exactly.
TEST(ScalingSlots, PackedSourcesAtEqualSizesComeBackExactly) {
  const int w = 96, h = 16;
  const Pic s = Numbered(w, h, true);
  Plane uyvy(size_t(w) * 2 * h);
  ConversionAt<kSlotYUV422ToUYVY>()(s.y.data(), s.u.data(), s.v.data(), uyvy.data(), w, h, w, h,
                                                      2 * w);
  Pic d(w, h, true, 0xEE);
  ConversionAt<kSlotUYVYToYUV422Scaled>()(uyvy.data(), d.y.data(), d.u.data(), d.v.data(), w, h, w,
                                                            h, 2 * w);
  EXPECT_EQ(d.y, s.y);
  EXPECT_EQ(d.u, s.u);
  // 4:2:0 from UYVY whose two rows of a pair carry the same chroma.
  const Pic s420 = Numbered(w, h, false);
  ConversionAt<kSlotYUV420ToUYVY>()(s420.y.data(), s420.u.data(), s420.v.data(), uyvy.data(), w, h,
                                                      w, h, 2 * w);
  Pic d420(w, h, false, 0xEE);
  ConversionAt<kSlotUYVYToYUV420Scaled>()(uyvy.data(), d420.y.data(), d420.u.data(), d420.v.data(),
                                                            w, h, w, h, 2 * w);
  EXPECT_EQ(d420.y, s420.y);
  EXPECT_EQ(d420.v, s420.v);
  // v210 (1,920 x 8): slot 36 packs, slot 41 unpacks through slot 35.
  const Pic big = Numbered(1920, 8, false);
  const int pitch = V210RowBytes(1920);
  Plane v210(size_t(pitch) * 8);
  ConversionAt<kSlotYUV420ToV210>()(big.y.data(), big.u.data(), big.v.data(), v210.data(), 1920, 8,
                                                      1920, 8, pitch);
  Pic back(1920, 8, false, 0xEE);
  ConversionAt<kSlotV210ToYUV420Scaled>()(v210.data(), back.y.data(), back.u.data(), back.v.data(),
                                                            1920, 8, 1920, 8, pitch);
  EXPECT_EQ(back.y, big.y);
  EXPECT_EQ(back.u, big.u);
}

// Fewer source rows than output rows: the rest is black; slot 21 with an
// unsupported height ratio writes nothing.
TEST(ScalingSlots, RowsBeyondTheSourceAndRefusedRatios) {
  const int w = 720;
  Plane uyvy(size_t(w) * 2 * 240);
  for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = uint8_t(40 + i % 7);
  Pic d(w, 480, false, 0xEE);
  ConversionAt<kSlotUYVYToYUV420Scaled>()(uyvy.data(), d.y.data(), d.u.data(), d.v.data(), w, 240, w,
                                                            480, 2 * w);
  for (int r = 0; r < 480; ++r) ASSERT_EQ(d.y[size_t(r) * w + 9] == 0, r >= 240) << r;
  for (int r = 0; r < 240; ++r) ASSERT_EQ(d.u[size_t(r) * (w / 2) + 9] == 128, r >= 120) << r;
  // 720 x 576 into 704 x 480: 240 row pairs, one to one, no black rows.
  Plane uyvy576(size_t(w) * 2 * 576, 90);
  Pic e(704, 480, false, 0xEE);
  ConversionAt<kSlotUYVYToYUV420Scaled>()(uyvy576.data(), e.y.data(), e.u.data(), e.v.data(), w, 576,
                                                            704, 480, 2 * w);
  EXPECT_EQ(e.y, Plane(e.y.size(), 90));
  EXPECT_EQ(e.u, Plane(e.u.size(), 90));
  // v210 with fewer rows than the output.
  const int pitch = V210RowBytes(64);
  Plane v210(size_t(pitch) * 4, 0);
  Pic f(64, 8, false, 0xEE);
  ConversionAt<kSlotV210ToYUV420Scaled>()(v210.data(), f.y.data(), f.u.data(), f.v.data(), 64, 4, 64,
                                                            8, pitch);
  for (int r = 4; r < 8; ++r) ASSERT_EQ(f.y[size_t(r) * 64], 0);
  for (int r = 2; r < 4; ++r) ASSERT_EQ(f.u[size_t(r) * 32], 128);
  Plane small(size_t(352) * 2 * 300, 50);
  Pic g(352, 480, true, 0xEE);
  ConversionAt<kSlotUYVYToYUV422Scaled>()(small.data(), g.y.data(), g.u.data(), g.v.data(), 352, 300,
                                                            352, 480, 704);
  EXPECT_EQ(g.y, Plane(g.y.size(), 0xEE));
}

namespace {

// The index resampler written from its rule, for output i of a line whose
// source has m samples and whose output n (luma lengths; chroma lines use
// the same entries at half the lengths): up to 720 source samples, entry
// (n/2 - 1 + 2im) / n picks from the 2x line (odd entries the sample, even
// ones the rounded mean with the sample before, the first sample standing
// before itself); above 720, entry (n/2 - 1 + im) / n picks the sample.
uint8_t IndexedPick(const uint8_t* line, int i, int m, int n) {
  if (m > 720) return line[(n / 2 - 1 + int64_t(i) * m) / n];
  const int64_t e = (n / 2 - 1 + int64_t(i) * 2 * m) / n;
  const int64_t k = e / 2;
  return e % 2 ? line[k] : uint8_t((line[std::max<int64_t>(k - 1, 0)] + line[k] + 1) >> 1);
}

// Planar 4:2:2 lines of one source row: luma of w samples, chroma of w / 2.
struct Lines422 {
  Plane y, u, v;
};

// The expected 4:2:2 output of a source of sw x sh rows (line(r) gives source
// row r) scaled to ow x oh: a source of twice the output's rows gives its
// first field, rows are taken one to one, equal widths pass as they are,
// other widths go through the index resampler, and output rows beyond the
// source are black.
Pic Expected422(int sw, int sh, int ow, int oh, const std::function<Lines422(int)>& line) {
  Pic d(ow, oh, true, 0);
  const int step = sh == 2 * oh ? 2 : 1;
  const int rows = std::min(oh, sh);
  for (int r = 0; r < oh; ++r) {
    uint8_t* y = d.y.data() + size_t(r) * ow;
    uint8_t* u = d.u.data() + size_t(r) * (ow / 2);
    uint8_t* v = d.v.data() + size_t(r) * (ow / 2);
    if (r >= rows) {
      std::fill(y, y + ow, 0);
      std::fill(u, u + ow / 2, 128);
      std::fill(v, v + ow / 2, 128);
      continue;
    }
    const Lines422 l = line(step * r);
    for (int i = 0; i < ow; ++i) y[i] = sw == ow ? l.y[size_t(i)] : IndexedPick(l.y.data(), i, sw, ow);
    for (int i = 0; i < ow / 2; ++i) {
      u[i] = sw == ow ? l.u[size_t(i)] : IndexedPick(l.u.data(), i, sw, ow);
      v[i] = sw == ow ? l.v[size_t(i)] : IndexedPick(l.v.data(), i, sw, ow);
    }
  }
  return d;
}

// v210 packing: groups of 6 pixels in four little-endian words of three
// 10-bit fields (U0 Y0 V0, Y1 U1 Y2, V1 Y3 U2, Y4 V2 Y5).
struct V210Picture {
  int w, h, pitch;
  std::vector<uint16_t> y, u, v;  // 10-bit samples, rows of w and w / 2
  Plane bytes;
};
V210Picture MakeV210(int w, int h, uint32_t seed) {
  V210Picture p{w, h, V210RowBytes(w), {}, {}, {}, {}};
  const int groups = (w - 1) / 6 + 1;
  std::mt19937 rng(seed);
  // Legal 10-bit video codes, with the extremes and the rounding edges.
  auto sample = [&] {
    const uint32_t r = rng() % 8;
    return uint16_t(r == 0 ? 4 : r == 1 ? 1019 : r == 2 ? 514 : r == 3 ? 513 : 4 + rng() % 1016);
  };
  p.y.resize(size_t(6 * groups) * h);
  p.u.resize(size_t(3 * groups) * h);
  p.v.resize(size_t(3 * groups) * h);
  for (auto* plane : {&p.y, &p.u, &p.v})
    for (auto& x : *plane) x = sample();
  p.bytes.assign(size_t(p.pitch) * h, 0);
  for (int r = 0; r < h; ++r)
    for (int g = 0; g < groups; ++g) {
      const uint16_t* y = &p.y[size_t(r) * 6 * groups + 6 * g];
      const uint16_t* u = &p.u[size_t(r) * 3 * groups + 3 * g];
      const uint16_t* v = &p.v[size_t(r) * 3 * groups + 3 * g];
      const uint32_t words[4] = {u[0] | uint32_t(y[0]) << 10 | uint32_t(v[0]) << 20,
                                 y[1] | uint32_t(u[1]) << 10 | uint32_t(y[2]) << 20,
                                 v[1] | uint32_t(y[3]) << 10 | uint32_t(u[2]) << 20,
                                 y[4] | uint32_t(v[2]) << 10 | uint32_t(y[5]) << 20};
      for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b)
          p.bytes[size_t(r) * p.pitch + 16 * g + 4 * k + b] = uint8_t(words[k] >> (8 * b));
    }
  return p;
}

}  // namespace

// Slot 42 (v210 to 4:2:2 with scaling) against the packing model: luma fields
// rounded to 8 bits, chroma truncated; equal widths straight through, others
// through the index resampler (half samples up to 720 source samples, whole
// samples above); a field source reads its first field; rows past the
// source are black.
TEST(ScalingSlots, V210To422ScaledFollowsThePackingModel) {
  struct Case {
    const char* name;
    int sw, sh, ow, oh;
  } cases[] = {{"equal sizes, width no multiple of 6", 100, 6, 100, 6},
               {"wider, half samples", 100, 6, 160, 6},
               {"narrower from 1,920, whole samples", 1920, 4, 1280, 4},
               {"first field, equal widths", 702, 12, 702, 6},
               {"fewer source rows", 64, 4, 48, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const V210Picture src = MakeV210(k.sw, k.sh, uint32_t(k.sw + k.ow));
    const int groups = (k.sw - 1) / 6 + 1;
    auto line = [&](int r) {
      Lines422 l{Plane(size_t(k.sw)), Plane(size_t(k.sw / 2)), Plane(size_t(k.sw / 2))};
      for (int i = 0; i < k.sw; ++i) l.y[size_t(i)] = uint8_t((src.y[size_t(r) * 6 * groups + i] + 2) >> 2);
      for (int i = 0; i < k.sw / 2; ++i) {
        l.u[size_t(i)] = uint8_t(src.u[size_t(r) * 3 * groups + i] >> 2);
        l.v[size_t(i)] = uint8_t(src.v[size_t(r) * 3 * groups + i] >> 2);
      }
      return l;
    };
    const Pic want = Expected422(k.sw, k.sh, k.ow, k.oh, line);
    Pic d(k.ow, k.oh, true, 0xEE);
    ConversionAt<kSlotV210ToYUV422Scaled>()(src.bytes.data(), d.y.data(), d.u.data(), d.v.data(), k.sw, k.sh, k.ow,
                                            k.oh, src.pitch);
    EXPECT_EQ(d.y, want.y);
    EXPECT_EQ(d.u, want.u);
    EXPECT_EQ(d.v, want.v);
  }
}

// Slot 21 with a 720-wide source and an output wider than 320 takes the
// 720-wide path: rows one to one through the UYVY row kernel (slot 30), the
// first field of a source with twice the output's rows, the index resampler
// for other widths, black rows past the source.
TEST(ScalingSlots, UYVYTo422ScaledFrom720Wide) {
  struct Case {
    const char* name;
    int sh, ow, oh;
  } cases[] = {{"720 x 576 into 704 x 576", 576, 704, 576},
               {"first field into 720 x 288", 576, 720, 288},
               {"fewer source rows, 544 wide", 240, 544, 300},
               {"wider than the source", 48, 960, 48}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int sw = 720, pitch = 2 * sw + 32;
    const Plane uyvy = Noise(size_t(pitch) * size_t(k.sh), uint32_t(k.ow + k.oh));
    auto line = [&](int r) {
      Lines422 l{Plane(size_t(sw)), Plane(size_t(sw / 2)), Plane(size_t(sw / 2))};
      const uint8_t* s = uyvy.data() + size_t(r) * pitch;
      for (int p = 0; p < sw / 2; ++p) {
        l.u[size_t(p)] = s[4 * p];
        l.y[size_t(2 * p)] = s[4 * p + 1];
        l.v[size_t(p)] = s[4 * p + 2];
        l.y[size_t(2 * p + 1)] = s[4 * p + 3];
      }
      return l;
    };
    const Pic want = Expected422(sw, k.sh, k.ow, k.oh, line);
    Pic d(k.ow, k.oh, true, 0xEE);
    ConversionAt<kSlotUYVYToYUV422Scaled>()(uyvy.data(), d.y.data(), d.u.data(), d.v.data(), sw, k.sh, k.ow, k.oh,
                                            pitch);
    EXPECT_EQ(d.y, want.y);
    EXPECT_EQ(d.u, want.u);
    EXPECT_EQ(d.v, want.v);
    // The path of its own: the same call through the routine by name.
    Pic direct(k.ow, k.oh, true, 0xEE);
    UYVYToYUV422Scaled720(uyvy.data(), direct.y.data(), direct.u.data(), direct.v.data(), sw, k.sh, k.ow, k.oh,
                          pitch);
    EXPECT_EQ(direct.y, want.y);
  }
}

// The index resampler: half-sample positions for sources up to 720 samples
// (2n entries, chroma through the same entries), whole samples above.
TEST(ResampleLinesIndexed, HalfAndWholeSamplePositions) {
  const Plane y = Noise(1440, 1), u = Noise(720, 2), v = Noise(720, 3);
  Plane dy(704), du(352), dv(352);
  ResampleLinesIndexed(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), 16, 10);  // another pair
  const int before = IndexedTableBuilds();
  ResampleLinesIndexed(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), 720, 704);
  EXPECT_EQ(IndexedTableBuilds(), before + 1);
  const int16_t* t = IndexedTable();
  Plane twice(1440);
  DoubleLineAverage(y.data(), twice.data(), 720);
  for (int i = 0; i < 1408; ++i) ASSERT_EQ(t[i], (352 - 1 + i * 1440) / 704) << i;
  for (int i = 0; i < 704; ++i) ASSERT_EQ(dy[size_t(i)], twice[size_t(t[i])]);
  DoubleLineAverage(u.data(), twice.data(), 360);
  for (int i = 0; i < 352; ++i) ASSERT_EQ(du[size_t(i)], twice[size_t(t[i])]);
  ResampleLinesIndexed(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), 1440, 704);
  t = IndexedTable();
  for (int i = 0; i < 704; ++i) ASSERT_EQ(dy[size_t(i)], y[size_t((352 - 1 + i * 1440) / 704)]);
  for (int i = 0; i < 352; ++i) ASSERT_EQ(du[size_t(i)], u[size_t(t[i])]);
}

// The planar row resamplers: the cubic line resampler on each line, the
// 4:2:0 form on two luma rows (m apart in the source, n apart out) and one U
// and one V line, the 4:2:2 form on one of each; nothing past the lines.
TEST(LineRoutines, PlanarRowResamplers) {
  for (auto [m, n] : {std::pair{720, 704}, {352, 720}, {1920, 1280}, {64, 200}}) {
    SCOPED_TRACE(testing::Message() << m << " to " << n);
    const Plane y = Smooth(m, 2, m), u = Noise(size_t(m / 2), 7), v = Noise(size_t(m / 2), 8);
    Plane wy(size_t(2 * n)), wu(size_t(n / 2)), wv(size_t(n / 2));
    ResampleLineCubic(wy.data(), y.data(), n, m);
    ResampleLineCubic(wy.data() + n, y.data() + m, n, m);
    ResampleLineCubic(wu.data(), u.data(), n / 2, m / 2);
    ResampleLineCubic(wv.data(), v.data(), n / 2, m / 2);
    Plane dy(size_t(2 * n) + 1, 0xEE), du(size_t(n / 2) + 1, 0xEE), dv(size_t(n / 2) + 1, 0xEE);
    ResampleRowPairYUV420(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), m, n);
    EXPECT_TRUE(std::equal(wy.begin(), wy.end(), dy.begin()));
    EXPECT_TRUE(std::equal(wu.begin(), wu.end(), du.begin()));
    EXPECT_TRUE(std::equal(wv.begin(), wv.end(), dv.begin()));
    EXPECT_EQ(dy.back(), 0xEE);
    EXPECT_EQ(du.back(), 0xEE);
    std::fill(dy.begin(), dy.end(), 0xEE);
    std::fill(du.begin(), du.end(), 0xEE);
    std::fill(dv.begin(), dv.end(), 0xEE);
    ResampleRowYUV422(y.data() + m, u.data(), v.data(), dy.data(), du.data(), dv.data(), m, n);
    EXPECT_TRUE(std::equal(wy.begin() + n, wy.end(), dy.begin()));
    EXPECT_EQ(dy[size_t(n)], 0xEE) << "one luma line only";
    EXPECT_TRUE(std::equal(wu.begin(), wu.end(), du.begin()));
    EXPECT_TRUE(std::equal(wv.begin(), wv.end(), dv.begin()));
    EXPECT_EQ(dv.back(), 0xEE);
  }
}

TEST(LineRoutines, ReserveMembers) {
  // XRGB at equal sizes converts without clearing: an odd last row stays.
  Plane xrgb(4 * 4 * 3, 0);
  for (int i = 0; i < 12; ++i) {
    xrgb[size_t(4 * i + 1)] = 255;
    xrgb[size_t(4 * i + 2)] = 255;
    xrgb[size_t(4 * i + 3)] = 255;
  }
  Plane y(12, 0xEE), u(3, 0xEE), v(3, 0xEE);
  XRGBToYUV420Cleared(xrgb.data(), y.data(), u.data(), v.data(), 4, 3, 4, 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(y[size_t(i)], 235);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(y[size_t(i)], 0xEE) << "row 2 neither converted nor cleared";
  EXPECT_EQ(u[0], 128);
  // CIF into 720: 704 samples and 16 of black.
  const Plane cif = Noise(352, 9);
  Plane line(720, 0xEE), chroma(360, 0xEE);
  UpscaleLineCubicCif(line.data(), cif.data(), 720, 352);
  for (int i = 704; i < 720; ++i) ASSERT_EQ(line[size_t(i)], 0);
  UpscaleLineCubicCif(chroma.data(), cif.data(), 360, 176);
  for (int i = 352; i < 360; ++i) ASSERT_EQ(chroma[size_t(i)], 128);
  // The centred upscaler places samples as the line resampler does.
  Plane centred(704), resampled(704);
  UpscaleLineCubicCentred(centred.data(), cif.data(), 704, 352);
  ResampleLineCubic(resampled.data(), cif.data(), 704, 352);
  EXPECT_EQ(centred, resampled);
  // v210 row pairs: 48-pixel groups, samples shifted into 10-bit fields.
  const Pic p = Numbered(48, 2, false);
  Plane out(2 * 128, 0xEE);
  YUV420ToV210RowPairs(p.y.data(), p.u.data(), p.v.data(), out.data(), 48, 2, 48, 2, 128);
  uint32_t w0;
  std::memcpy(&w0, out.data() + 128, 4);
  EXPECT_EQ(w0, uint32_t(p.u[0]) << 2 | uint32_t(p.y[48]) << 12 | uint32_t(p.v[0]) << 22);
}
