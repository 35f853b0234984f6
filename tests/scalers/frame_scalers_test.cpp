// The quarter-sample frame scaler and its form with fixed-ratio upscalers.
#include <gtest/gtest.h>

#include <algorithm>

#include "picture/frame_scalers.h"
#include "scaler_support.h"

using namespace scalers_test;

namespace {

struct Pic {
  Pic(int w, int h, bool is422, uint8_t fill)
      : w(w), ch(is422 ? h : h / 2), y(size_t(w) * h, fill), u(size_t(w / 2) * ch, fill), v(size_t(w / 2) * ch, fill) {}
  int w, ch;
  Plane y, u, v;
};

// A picture whose luma row r holds r % 200 + 20 and chroma row c holds
// c % 200 + 30 in every column (so the row a scaler took can be read back).
Pic RowCoded(int w, int h, bool is422) {
  Pic p(w, h, is422, 0);
  p.y = RowValues(w, h, [](int r) { return r % 200 + 20; });
  p.u = RowValues(w / 2, p.ch, [](int r) { return r % 200 + 30; });
  p.v = p.u;
  return p;
}

using ScalerFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int,
                          int, int, int);

std::vector<int> SourceRows(ScalerFn f, int sw, int sh, int dw, int dh, bool is422, std::vector<int>* chroma) {
  const Pic s = RowCoded(sw, sh, is422);
  Pic d(dw, dh, is422, 1);
  f(s.y.data(), s.u.data(), s.v.data(), d.y.data(), d.u.data(), d.v.data(), dw, dh, sw, sh, sw, is422);
  std::vector<int> rows;
  for (int r = 0; r < dh; ++r) rows.push_back(d.y[size_t(r) * dw + dw / 2] - 20);
  chroma->clear();
  for (int r = 0; r < d.ch; ++r) chroma->push_back(d.u[size_t(r) * (dw / 2) + dw / 4] - 30);
  return rows;
}

}  // namespace

// Which source row each destination row comes from, in the row rules of
// both scalers: doubling of 240- and 288-line pictures, one to one when the
// heights are within 16, nearest rows otherwise; rows below the source's
// last row are black (luma 0, chroma 128: -20 and 98 here).
TEST(FrameScalers, RowRules) {
  for (ScalerFn f : {&ScalePlanarFrame, &ScalePlanarFrameSimd}) {
    std::vector<int> chroma;
    // 720x240 into 720x480, 4:2:0: luma rows 4k, 4k+1 from 2k, 4k+2, 4k+3 from 2k+1.
    std::vector<int> luma = SourceRows(f, 720, 240, 720, 480, false, &chroma);
    for (int r = 0; r < 480; ++r) ASSERT_EQ(luma[size_t(r)], (r / 2) % 200) << r;
    for (int c = 0; c < 240; ++c) ASSERT_EQ(chroma[size_t(c)], c / 2) << c;
    // 960x540 into 1920x1080: nearest rows, which double each line.
    luma = SourceRows(f, 960, 540, 1920, 1080, false, &chroma);
    for (int r = 0; r < 1080; r += 7) ASSERT_EQ(luma[size_t(r)], (r / 2) % 200) << r;
    for (int c = 0; c < 540; c += 7) ASSERT_EQ(chroma[size_t(c)], (c / 2) % 200) << c;
    // 720x576 into 720x480: nearest rows 2k from 2k*576/480, 2k+1 from (2k*576 + 576)/480.
    luma = SourceRows(f, 720, 576, 720, 480, false, &chroma);
    for (int k = 0; k < 240; ++k) {
      ASSERT_EQ(luma[size_t(2 * k)], (2 * k * 576 / 480) % 200) << k;
      ASSERT_EQ(luma[size_t(2 * k + 1)], ((2 * k * 576 + 576) / 480) % 200) << k;
      ASSERT_EQ(chroma[size_t(k)], ((2 * k * 576 / 480) / 2) % 200) << k;
    }
    // 720x480 into 720x486: one to one, the six rows below the source black.
    luma = SourceRows(f, 720, 480, 720, 486, false, &chroma);
    for (int r = 0; r < 486; ++r) ASSERT_EQ(luma[size_t(r)], r < 480 ? r % 200 : -20) << r;
    for (int c = 0; c < 243; ++c) ASSERT_EQ(chroma[size_t(c)], c < 240 ? c % 200 : 98) << c;
    // 4:2:2 288 lines into 576: every plane's rows doubled.
    luma = SourceRows(f, 352, 288, 720, 576, true, &chroma);
    for (int r = 0; r < 576; ++r) {
      ASSERT_EQ(luma[size_t(r)], (r / 2) % 200) << r;
      ASSERT_EQ(chroma[size_t(r)], (r / 2) % 200) << r;
    }
  }
}

// 720 to 704 samples (narrower than 1,024): each sample is picked from the
// 4x line of two four-tap 2x passes at floor(4 j 720 / 704 + 1/2); 960 to
// 1,920: the 2x line itself; equal widths copy.
TEST(ScaleLineQuarter, PicksFromTheInterpolatedLines) {
  const Plane line = Noise(960, 4);
  Plane twice(1920), four(3840), out(1920);
  InterpolateLine2x(line.data(), twice.data(), 720);
  InterpolateLine2x(twice.data(), four.data(), 1440);
  const int32_t* t = QuarterIndexTable(704, 720);
  ScaleLineQuarter(t, out.data(), line.data(), 720, 704, 0);
  for (int j = 0; j < 704; ++j) ASSERT_EQ(out[size_t(j)], four[size_t((4 * j * 720 + 352) / 704)]) << j;
  t = QuarterIndexTable(1920, 960);
  ScaleLineQuarter(t, out.data(), line.data(), 960, 1920, 0);
  InterpolateLine2x(line.data(), twice.data(), 960);
  EXPECT_EQ(out, twice);
  ScaleLineQuarter(t, out.data(), line.data(), 960, 960, 0);
  EXPECT_TRUE(std::equal(line.begin(), line.end(), out.begin()));
}

TEST(ScaleLineQuarter, TableIsRebuiltOnlyWhenAWidthChanges) {
  QuarterIndexTable(17, 19);
  const int before = QuarterIndexTableBuilds();
  QuarterIndexTable(704, 720);
  QuarterIndexTable(704, 720);
  EXPECT_EQ(QuarterIndexTableBuilds(), before + 1);
  QuarterIndexTable(720, 720);
  EXPECT_EQ(QuarterIndexTableBuilds(), before + 2);
  // Widths above 1,920 are taken as 1,920 (the rest of the source row is not
  // read); narrow pictures keep their widths, so exact-size planes suffice.
  const Pic s(2000, 4, false, 50), n(8, 4, false, 60);
  Pic d(1920, 4, false, 0), e(12, 4, false, 0);
  ScalePlanarFrame(s.y.data(), s.u.data(), s.v.data(), d.y.data(), d.u.data(), d.v.data(), 2000, 4, 2000, 4, 2000, 0);
  EXPECT_EQ(d.y, Plane(d.y.size(), 50));
  ScalePlanarFrame(n.y.data(), n.u.data(), n.v.data(), e.y.data(), e.u.data(), e.v.data(), 12, 4, 8, 4, 8, 0);
  EXPECT_EQ(e.y, Plane(e.y.size(), 60));
}

// The four-tap midpoint is exact on a ramp of 16 a sample, the last midpoint
// repeats the last sample, and the averaged 2x line takes rounded means.
TEST(InterpolateLine2x, RampMidpointsAndEdges) {
  Plane ramp(10), out(20), avg(20);
  for (int i = 0; i < 10; ++i) ramp[size_t(i)] = uint8_t(16 * i + 5);
  InterpolateLine2x(ramp.data(), out.data(), 10);
  for (int k = 1; k < 9; ++k) {
    ASSERT_EQ(out[size_t(2 * k + 1)], ramp[size_t(k)]);
    if (k >= 2) {
      ASSERT_EQ(out[size_t(2 * k)], 16 * k - 3) << k;  // between k - 1 and k
    }
  }
  EXPECT_EQ(out[18], ramp[9]);
  AverageLine2x(ramp.data(), avg.data(), 10);
  EXPECT_EQ(avg[0], ramp[0]);
  EXPECT_EQ(avg[2], (ramp[0] + ramp[1] + 1) / 2);
  EXPECT_EQ(avg[3], ramp[1]);
}

// Fixed-ratio paths: 352 to 720 (key 125) doubles into 704 samples and 16
// bytes of 0 (chroma 352 and 8 bytes of 128), rows doubled; 480 to 720 (170)
// copies source 2m to output 3m + 1; 528 to 720 (187) copies four samples a
// period; 540 to 720 (192) steps by 3/4 sample.
TEST(ScalePlanarFrameSimd, FixedRatioLines) {
  {
    const Pic s(352, 288, false, 0);
    Pic src = s;
    src.y = Smooth(352, 288, 2);
    src.u = Smooth(176, 144, 3);
    src.v = src.u;
    Pic d(720, 576, false, 1);
    ScalePlanarFrameSimd(src.y.data(), src.u.data(), src.v.data(), d.y.data(), d.u.data(), d.v.data(), 720, 576, 352,
                         288, 352, 0);
    Plane twice(720), chroma(360);
    UpscaleLine2xFilled(src.y.data() + 352 * 5, twice.data(), 352);
    EXPECT_TRUE(std::equal(twice.begin(), twice.end(), d.y.begin() + 720 * 10));
    EXPECT_TRUE(std::equal(twice.begin(), twice.end(), d.y.begin() + 720 * 11));
    for (int x = 704; x < 720; ++x) ASSERT_EQ(d.y[size_t(720 * 10 + x)], 0);
    UpscaleLine2xFilledChroma(src.u.data() + 176 * 5, chroma.data(), 176);
    EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), d.u.begin() + 360 * 10));
    for (int x = 352; x < 360; ++x) ASSERT_EQ(d.u[size_t(360 * 10 + x)], 128);
  }
  const Plane line = Noise(540, 6);
  Plane out(720);
  UpscaleLine3Over2(line.data(), out.data(), 480);
  for (int m = 0; m < 240; ++m) ASSERT_EQ(out[size_t(3 * m + 1)], line[size_t(2 * m)]);
  UpscaleLine15Over11(line.data(), out.data(), 528);
  for (int p = 0; p < 48; ++p)
    for (int o : {0, 3, 5, 8}) {
      const int j = 15 * p + (o == 0 ? 1 : o == 3 ? 5 : o == 5 ? 8 : 12);
      ASSERT_EQ(out[size_t(j)], line[size_t(11 * p + o)]) << p << " " << o;
    }
  // On a ramp of 4 a sample the 4:3 outputs step by 3 (3/4 sample), the
  // midpoint and quarter filters being exact away from the edges.
  Plane ramp(540);
  for (int i = 0; i < 540; ++i) ramp[size_t(i)] = uint8_t((4 * i) % 256);
  UpscaleLine4Over3(ramp.data(), out.data(), 540, 720);
  for (int j = 8; j < 80; ++j) ASSERT_EQ(out[size_t(j)], 3 * j - 3) << j;  // output j at 3j/4 - 3/4
}

namespace {
// The sample filters written from their definitions: samples left of the
// line repeat s[0], right of it s[n - 1].
struct FilterModel {
  const Plane& s;
  int At(int i) const { return s[size_t(std::clamp(i, 0, int(s.size()) - 1))]; }
  int M(int f) const { return std::clamp((9 * (At(f) + At(f + 1)) - At(f - 1) - At(f + 2) + 7) >> 4, 0, 255); }
  static int Limit(int sum) { return std::min(std::max(sum, 0) >> 7, 255); }
  int Q1(int f) const {
    return Limit(108 * At(f) + 33 * At(f + 1) + (At(f - 2) >> 1) - 9 * At(f - 1) - ((9 * At(f + 2)) >> 1) + 63);
  }
  int Q3(int f) const {
    return Limit(108 * At(f + 1) + 33 * At(f) + (At(f + 3) >> 1) - 9 * At(f + 2) - ((9 * At(f - 1)) >> 1) + 63);
  }
  // 3 outputs per 2 samples: out[3m] = Q1(2m - 1), out[3m + 1] = s[2m],
  // out[3m + 2] = M(2m).
  Plane Line3Over2() const {
    const int n = int(s.size());
    Plane out;
    for (int m = 0; m < n / 2; ++m) {
      out.push_back(uint8_t(Q1(2 * m - 1)));
      out.push_back(s[size_t(2 * m)]);
      out.push_back(uint8_t(M(2 * m)));
    }
    return out;
  }
  // 2n samples: out[2k] = M(k - 1), out[2k + 1] = s[k]; out[2n - 2] = s[n - 1].
  Plane Line2x() const {
    const int n = int(s.size());
    Plane out(size_t(2 * n));
    for (int k = 0; k < n; ++k) {
      out[size_t(2 * k)] = uint8_t(k == n - 1 ? At(n - 1) : M(k - 1));
      out[size_t(2 * k + 1)] = s[size_t(k)];
    }
    return out;
  }
};
}  // namespace

// Every form of the 2x line, and the filter blocks of 8 samples, against the
// filters' definitions, on noise lines short and long (the edges repeat the
// end samples).
TEST(ScalePlanarFrameSimd, LineFormsAndFilterBlocksFollowTheFilters) {
  using Line2xFn = void (*)(const uint8_t*, uint8_t*, int);
  const std::pair<const char*, Line2xFn> lines[] = {
      {"UpscaleLine2x", &UpscaleLine2x},
      {"UpscaleLine2xAlt", &UpscaleLine2xAlt},
      {"UpscaleLine2xStream", [](const uint8_t* s, uint8_t* d, int n) { UpscaleLine2xStream(s, &d, n); }},
      {"UpscaleLine2xStreamNt", [](const uint8_t* s, uint8_t* d, int n) { UpscaleLine2xStreamNt(s, &d, n); }},
  };
  for (int n : {1, 2, 3, 5, 16, 33, 352}) {
    const Plane line = Noise(size_t(n), uint32_t(n));
    const FilterModel model{line};
    const Plane want = model.Line2x();
    for (const auto& [name, fn] : lines) {
      Plane out(size_t(2 * n));
      fn(line.data(), out.data(), n);
      ASSERT_EQ(out, want) << name << " n " << n;
    }
    for (auto stream : {&UpscaleLine2xStream, &UpscaleLine2xStreamNt}) {
      Plane out(size_t(4 * n));
      uint8_t* at = out.data();
      stream(line.data(), &at, n);
      stream(line.data(), &at, n);
      EXPECT_EQ(at, out.data() + 4 * n) << "the pointer moves on by the bytes written";
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + 2 * n));
    }
    for (int f : {0, 1, n / 2, n - 8, n - 1}) {
      if (f < 0) continue;
      int16_t all[4][8];
      uint8_t q1[8], copy[8], q3[8], mid[8];
      QuarterFilters8(line.data(), n, f, all);
      QuarterFiltersRowA(line.data(), n, f, q1, copy);
      QuarterFiltersRowB(line.data(), n, f, q3, mid);
      for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "n " << n << " f " << f << " i " << i);
        ASSERT_EQ(q1[i], model.Q1(f + i));
        ASSERT_EQ(copy[i], model.At(f + i));
        ASSERT_EQ(q3[i], model.Q3(f + i));
        ASSERT_EQ(mid[i], model.M(f + i));
        ASSERT_EQ(all[0][i], q1[i]);
        ASSERT_EQ(all[1][i], copy[i]);
        ASSERT_EQ(all[2][i], q3[i]);
        ASSERT_EQ(all[3][i], mid[i]);
      }
    }
  }
}

// The 3:2 ratios (keys 170 and 160) scale luma rows with UpscaleLine3Over2
// and chroma rows with UpscaleLine3Over2Chroma, both following the filters;
// a 160 key (400 to 640 samples) writes the routine's own 600 luma and 300
// chroma samples and fills the rest of the row with black.
TEST(ScalePlanarFrameSimd, ThreeOverTwoLumaAndChromaRowsFollowTheFilters) {
  struct Case {
    int sw, dw;
    bool is422;
  } cases[] = {{480, 720, true}, {480, 720, false}, {400, 640, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sw << " to " << k.dw << (k.is422 ? " 4:2:2" : " 4:2:0"));
    const int h = 32;
    Pic s(k.sw, h, k.is422, 0);
    s.y = Noise(s.y.size(), 21);
    s.u = Noise(s.u.size(), 22);
    s.v = Noise(s.v.size(), 23);
    Pic d(k.dw, h, k.is422, 1);
    ScalePlanarFrameSimd(s.y.data(), s.u.data(), s.v.data(), d.y.data(), d.u.data(), d.v.data(), k.dw, h, k.sw, h,
                         k.sw, k.is422);
    // Equal heights: every row from its own source row.
    auto check = [](const Plane& src, const Plane& dst, int sw, int dw, int rows, uint8_t fill, const char* plane) {
      for (int r = 0; r < rows; ++r) {
        const Plane line(src.begin() + ptrdiff_t(r) * sw, src.begin() + ptrdiff_t(r + 1) * sw);
        Plane want = FilterModel{line}.Line3Over2();
        want.resize(size_t(dw), fill);
        const Plane got(dst.begin() + ptrdiff_t(r) * dw, dst.begin() + ptrdiff_t(r + 1) * dw);
        ASSERT_EQ(got, want) << plane << " row " << r;
      }
    };
    check(s.y, d.y, k.sw, k.dw, h, 0, "Y");
    check(s.u, d.u, k.sw / 2, k.dw / 2, d.ch, 128, "U");
    check(s.v, d.v, k.sw / 2, k.dw / 2, d.ch, 128, "V");
  }
}

TEST(FrameScalers, ConstantPicturesStayConstant) {
  for (ScalerFn f : {&ScalePlanarFrame, &ScalePlanarFrameSimd})
    for (auto [sw, sh, dw, dh] : {std::tuple{352, 288, 720, 576}, {720, 480, 704, 480}, {1920, 1080, 1280, 720},
                                  {540, 480, 720, 480}, {528, 480, 720, 480}, {640, 480, 1280, 960}}) {
      Pic s(sw, sh, false, 140);
      Pic d(dw, dh, false, 1);
      f(s.y.data(), s.u.data(), s.v.data(), d.y.data(), d.u.data(), d.v.data(), dw, dh, sw, sh, sw, 0);
      // A fixed routine that widens only to 704 fills the rest of the line black.
      for (int r = 0; r < dh; ++r)
        for (int x = 0; x < dw; ++x) {
          const uint8_t b = d.y[size_t(r) * dw + x];
          ASSERT_TRUE(b == 140 || (b == 0 && x >= 704)) << sw << "x" << sh << " " << r << "," << x;
        }
    }
}
