// The output resize: its size cases against libswscale's bicubic scaler,
// with pillars and rows it must leave alone, and its building blocks.
#include <gtest/gtest.h>

#include <atomic>

#include "picture/output_resize.h"
#include "picture/test_hooks.h"
#include "scaler_support.h"

using namespace scalers_test;

namespace {

constexpr uint8_t kUnwritten = 3;  // below anything a smooth picture scales to

struct Picture {
  Picture(int w, int h, bool is422, uint8_t fill)
      : w(w), h(h), ch(is422 ? h : h / 2), y(size_t(w) * h, fill), u(size_t(w / 2) * ch, fill),
        v(size_t(w / 2) * ch, fill) {}
  int w, h, ch;
  Plane y, u, v;
};

Picture SmoothPicture(int w, int h, bool is422) {
  Picture p(w, h, is422, 0);
  p.y = Smooth(w, h, 1);
  p.u = Smooth(w / 2, p.ch, 2);
  p.v = Smooth(w / 2, p.ch, 3);
  return p;
}

struct SizeCase {
  int w, h, W, H;
  bool is422, wide;
  int pillar;       // expected pillar width
  int lumaRows;     // rows the resize writes (the rest keep their bytes)
  double minPsnr;   // of the luma picture area against libswscale's bicubic (all measure 41-54 dB)
};

Picture Resize(const SizeCase& c, const Picture& src) {
  std::atomic<int32_t> wide{c.wide ? 1 : 0};
  BindWideFlag(&wide);
  ResetProgressiveHistoryForTest();
  Picture dst(c.W, c.H, c.is422, kUnwritten);
  EXPECT_EQ(1, ResizeOutputPicture(dst.y.data(), dst.u.data(), dst.v.data(), c.W, c.H, src.y.data(), src.u.data(),
                                   src.v.data(), c.w, c.h, c.is422));
  EXPECT_EQ(OutputResizePillar(), c.pillar);
  BindWideFlag(nullptr);
  return dst;
}

// Bytes of the plane outside columns [left, right) or at rows >= rows.
void ExpectUnwrittenOutside(const Plane& p, int pitch, int planeRows, int left, int right, int rows,
                            const char* what) {
  for (int r = 0; r < planeRows; ++r)
    for (int x = 0; x < pitch; ++x) {
      const bool inside = r < rows && x >= left && x < right;
      const uint8_t b = p[size_t(r) * pitch + x];
      if (inside)
        ASSERT_NE(b, kUnwritten) << what << " not written at row " << r << " column " << x;
      else
        ASSERT_EQ(b, kUnwritten) << what << " written at row " << r << " column " << x;
    }
}

}  // namespace

// Every case writes its picture area and nothing else (pillars and the rows
// a reduction leaves keep their bytes), stays within exact-size planes,
// leaves its source as it was, looks like libswscale's bicubic scale of the
// source, and gives the same bytes with the plain and the SSE2 kernels.
TEST(ResizeOutputPicture, SizeCases) {
  const SizeCase cases[] = {
      // SD into 1080 lines: pillar-boxed, enlarged field by field, 720 -> 1440 columns.
      {720, 480, 1920, 1080, false, false, 240, 1080, 37},
      // The same wide-screen: no pillars, 720 -> 1920 columns.
      {720, 480, 1920, 1080, false, true, 0, 1080, 37},
      // Small picture: bilinear 2x (704 x 576), then 704 -> 720 columns.
      {352, 288, 720, 576, false, false, 0, 576, 37},
      // Line doubling straight into the destination.
      {720, 288, 720, 576, false, false, 0, 576, 37},
      // 720 lines not up-converted: field-wise enlargement, then the 3:2 row kernel.
      {1280, 720, 1920, 1080, false, false, 0, 1080, 37},
      // 4:2:2 into a 720-line output: the progressive field scaler on every plane; pillars of 160.
      {720, 576, 1280, 720, true, false, 160, 720, 37},
      // Progressive field scaler for a 720-wide picture under 480 lines.
      {720, 352, 1920, 1080, false, false, 240, 1080, 37},
      // Reduction at the same width: 237 line pairs from 285, rows 474-479 left alone.
      {720, 576, 720, 480, false, false, 0, 474, 37},
      // Reduction with a change of width (rows first, so no row past the output).
      {1920, 1080, 1280, 720, false, false, 0, 720, 37},
      {1920, 1080, 1280, 720, true, false, 0, 720, 37},
      // Equal heights: the 4:3 and 8:5 row kernels, line doubling then 2:1.
      {1440, 1080, 1920, 1080, false, false, 0, 1080, 37},
      {1200, 1080, 1920, 1080, false, false, 0, 1080, 37},
      {960, 540, 1920, 1080, false, false, 0, 1080, 37},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.W << "x" << c.H << (c.is422 ? " 4:2:2" : "")
                                    << (c.wide ? " wide" : ""));
    const Picture src = SmoothPicture(c.w, c.h, c.is422);
    Picture forms[2] = {Picture(1, 1, false, 0), Picture(1, 1, false, 0)};
    ForEachForm([&](bool simd) {
      Picture copy = src;
      forms[simd] = Resize(c, copy);
      EXPECT_EQ(copy.y, src.y) << "the source was changed";
      EXPECT_EQ(copy.u, src.u);
      EXPECT_EQ(copy.v, src.v);
    });
    EXPECT_EQ(forms[0].y, forms[1].y);
    EXPECT_EQ(forms[0].u, forms[1].u);
    EXPECT_EQ(forms[0].v, forms[1].v);
    const Picture& d = forms[1];
    const int P = c.pillar;
    const int chromaRows = c.lumaRows == c.H ? d.ch : (c.is422 ? c.lumaRows : c.lumaRows / 2);
    ExpectUnwrittenOutside(d.y, c.W, c.H, P, c.W - P, c.lumaRows, "Y");
    ExpectUnwrittenOutside(d.u, c.W / 2, d.ch, P / 2, c.W / 2 - P / 2, chromaRows, "U");
    ExpectUnwrittenOutside(d.v, c.W / 2, d.ch, P / 2, c.W / 2 - P / 2, chromaRows, "V");
    const Plane ref = SwsBicubic(src.y, c.w, c.h, c.W - 2 * P, c.H);
    const double psnr = Psnr(d.y.data() + P, c.W, ref.data(), c.W - 2 * P, c.W - 2 * P, c.lumaRows);
    EXPECT_GT(psnr, c.minPsnr);
    std::printf("%4dx%-4d -> %4dx%-4d%s%s  PSNR %.1f dB\n", c.w, c.h, c.W, c.H, c.is422 ? " 4:2:2" : "",
                c.wide ? " wide" : "", psnr);
  }
}

// Heights six lines above a standard height are that height: 486 lines into a
// 480-line output of the same width reproduce the first 480 rows.
TEST(ResizeOutputPicture, SnappedHeightReproducesTheFirstRows) {
  const Picture src = SmoothPicture(720, 486, false);
  const Picture d = Resize(SizeCase{720, 486, 720, 480, false, false, 0, 480, 0}, src);
  EXPECT_TRUE(std::equal(d.y.begin(), d.y.end(), src.y.begin()));
  EXPECT_TRUE(std::equal(d.u.begin(), d.u.end(), src.u.begin()));
}

// Both ratios 2: the bilinear 2x picture is the result.
TEST(ResizeOutputPicture, HalfSizeSmallPictureIsTheBilinearDouble) {
  const Picture src = SmoothPicture(360, 288, false);
  const Picture d = Resize(SizeCase{360, 288, 720, 576, false, false, 0, 576, 0}, src);
  Plane twice(720 * 576);
  Upscale2xBilinear(twice.data(), src.y.data(), 360, 288);
  EXPECT_EQ(d.y, twice);
}

TEST(ResizeOutputPicture, ConstantPicturesStayConstantWithBlackPillars) {
  for (auto [w, h, W, H] : {std::tuple{720, 480, 1920, 1080}, {352, 288, 1280, 720}, {1920, 1080, 1280, 720},
                            {720, 576, 720, 480}, {1280, 720, 1920, 1080}}) {
    Picture src(w, h, false, 90);
    std::fill(src.u.begin(), src.u.end(), 60);
    std::fill(src.v.begin(), src.v.end(), 200);
    Picture dst(W, H, false, 0);
    std::fill(dst.u.begin(), dst.u.end(), 128);
    std::fill(dst.v.begin(), dst.v.end(), 128);
    ResizeOutputPicture(dst.y.data(), dst.u.data(), dst.v.data(), W, H, src.y.data(), src.u.data(), src.v.data(), w,
                        h, 0);
    const int P = OutputResizePillar();
    const int rows = h > H && w == W ? 2 * ((H - 6) / 2) : H;
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(dst.y[size_t(r) * W + x], x >= P && x < W - P ? 90 : 0) << w << "x" << h << " " << r << "," << x;
    for (int r = 0; r < rows / 2; ++r)
      for (int x = 0; x < W / 2; ++x) {
        const bool in = x >= P / 2 && x < W / 2 - P / 2;
        ASSERT_EQ(dst.u[size_t(r) * (W / 2) + x], in ? 60 : 128);
        ASSERT_EQ(dst.v[size_t(r) * (W / 2) + x], in ? 200 : 128);
      }
  }
}

// Linear data: the bilinear 2x of a ramp (4 a column) is the ramp at the
// quarter positions, and the fixed-ratio row kernels give the ramp's values
// at their sample positions.
TEST(RowKernels, RampsStayLinear) {
  Plane ramp(16 * 4);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 16; ++x) ramp[size_t(r) * 16 + x] = uint8_t(4 * x);
  Plane twice(32 * 8);
  Upscale2xBilinear(twice.data(), ramp.data(), 16, 4);
  // Output 2j sits at j + 1/4, output 2j + 1 at j + 3/4 (the last column repeats).
  for (int x = 0; x < 30; ++x) ASSERT_EQ(twice[size_t(x)], 4 * (x / 2) + (x % 2 ? 3 : 1)) << x;
  struct Kernel {
    void (*f)(uint8_t*, const uint8_t*, int, int);
    int num, den;  // outputs per source samples
    int slope;     // makes every output position an integer value
    double q0;     // position of output 0
  };
  const Kernel kernels[] = {{&ScaleRow2x, 2, 1, 4, 0.25}, {&ScaleRow3Over2, 3, 2, 6, 1.0 / 6},
                            {&ScaleRow4Over3, 4, 3, 8, 3.0 / 8}, {&ScaleRow8Over5, 8, 5, 16, 5.0 / 16}};
  for (const Kernel& k : kernels) {
    const int m = 15;
    Plane src(m);
    for (int i = 0; i < m; ++i) src[size_t(i)] = uint8_t(k.slope * i);
    const int n = m * k.num / k.den;
    ForEachForm([&](bool) {
      Plane out(static_cast<size_t>(n));
      k.f(out.data(), src.data(), n, m);
      // Away from the edges (two samples each side) out[j] = slope * (q0 + j den / num).
      for (int j = 0; j < n; ++j) {
        const double q = k.q0 + double(j) * k.den / k.num;
        if (q < 1 || q > m - 3) continue;
        ASSERT_EQ(out[size_t(j)], int(std::lround(k.slope * q))) << k.num << ":" << k.den << " j " << j;
      }
    });
  }
}

TEST(TransposeBytes, BothFormsMoveEveryByte) {
  for (auto [cols, rows] : {std::pair{16, 16}, {1, 1}, {33, 17}, {7, 40}}) {
    const Plane src = Noise(size_t(cols) * rows, uint32_t(cols));
    ForEachForm([&](bool) {
      Plane dst(size_t(rows) * cols);
      TransposeBytes(dst.data(), src.data(), cols, rows, rows, cols);
      for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) ASSERT_EQ(dst[size_t(c) * rows + r], src[size_t(r) * cols + c]);
    });
  }
}

TEST(SecondaryOutput, HooksDoNothing) {
  EXPECT_EQ(0, SecondaryOutputStart(nullptr));
  EXPECT_EQ(0, SecondaryOutputStop());
  int untouched = 7;
  EXPECT_EQ(0, SecondaryOutputSend(&untouched));
  EXPECT_EQ(0, SecondaryOutputReset());
  EXPECT_EQ(untouched, 7);
}
