// 720-to-1080 up-conversion: field line positions, the weave of two
// pictures, the chroma lines each format fills, and widths it refuses.
#include <gtest/gtest.h>

#include "picture/upconvert.h"
#include "scaler_support.h"

using namespace scalers_test;

namespace {

struct Frame {
  Frame(int W, int H, bool is422, uint8_t fill)
      : W(W), ch(is422 ? H : H / 2), y(size_t(W) * H, fill), u(size_t(W / 2) * ch, fill), v(size_t(W / 2) * ch, fill) {}
  int W, ch;
  Plane y, u, v;
};

struct Source {
  Source(int w, bool is422, int seed) : y(Smooth(w, 720, seed)), u(Smooth(w / 2, is422 ? 720 : 360, seed + 1)),
                                        v(Smooth(w / 2, is422 ? 720 : 360, seed + 2)) {}
  Plane y, u, v;
};

void Weave(Frame& f, const Source& a, const Source& b, int w, bool is422) {
  Upconvert720To1080(f.y.data(), f.u.data(), f.v.data(), 1920, 1080, a.y.data(), a.u.data(), a.v.data(), b.y.data(),
                     b.u.data(), b.v.data(), w, 720, is422);
}

}  // namespace

// Rows of a vertical ramp of 6 per line: field line j = 3k + t sits at source
// line 4j/3 + 1/6, i.e. 4k + 1/6, 4k + 3/2, 4k + 17/6, so the ramp gives
// 24k + 1, 24k + 9, 24k + 17 (the fixed weights are exact there), in both
// fields and every column; the first step uses line 0 for the line above.
TEST(Upconvert720To1080, FieldLinesSitAtTheirSourcePositions) {
  for (int w : {1280, 960}) {
    Source s(w, false, 0);
    s.y = RowValues(w, 720, [](int r) { return std::min(6 * r, 255); });
    ForEachForm([&](bool) {
      Frame f(1920, 1080, false, 0);
      Weave(f, s, s, w, false);
      for (int j = 0; j < 30; ++j) {
        const int want = 24 * (j / 3) + 1 + 8 * (j % 3);
        for (int field = 0; field < 2; ++field)
          for (int x = 0; x < 1920; x += 97)
            ASSERT_EQ(f.y[size_t(2 * j + field) * 1920 + x], want) << "w " << w << " field line " << j;
      }
    });
  }
}

// The first picture gives the even lines, the second the odd ones; with one
// picture as both, the fields are identical line for line. Both forms agree,
// and the weave looks like libswscale's bicubic scale of the picture.
TEST(Upconvert720To1080, WeavesTheFieldsOfTwoPictures) {
  for (int w : {1280, 960}) {
    const Source a(w, false, 3), b(w, false, 8);
    Frame forms[2] = {Frame(1920, 1080, false, 0), Frame(1920, 1080, false, 0)};
    ForEachForm([&](bool simd) { Weave(forms[simd], a, b, w, false); });
    EXPECT_EQ(forms[0].y, forms[1].y);
    EXPECT_EQ(forms[0].u, forms[1].u);
    Frame same(1920, 1080, false, 0), onlyB(1920, 1080, false, 0);
    Weave(same, a, a, w, false);
    Weave(onlyB, b, b, w, false);
    for (int line = 0; line < 1080; ++line) {
      const Frame& expect = line % 2 ? onlyB : same;
      ASSERT_TRUE(std::equal(forms[1].y.begin() + line * 1920, forms[1].y.begin() + (line + 1) * 1920,
                             expect.y.begin() + line * 1920))
          << "line " << line;
    }
    for (int line = 0; line < 1080; line += 2)
      ASSERT_TRUE(std::equal(same.y.begin() + line * 1920, same.y.begin() + (line + 1) * 1920,
                             same.y.begin() + (line + 1) * 1920))
          << "fields of one picture differ at " << line;
    const Plane ref = SwsBicubic(a.y, w, 720, 1920, 1080);
    EXPECT_GT(Psnr(same.y.data(), 1920, ref.data(), 1920, 1920, 1080), 35) << w;
  }
}

// 4:2:0 chroma fills 540 lines (270 per field), 4:2:2 chroma 1,080; the
// destination planes are exactly that size.
TEST(Upconvert720To1080, ChromaLinesOfEachFormat) {
  for (bool is422 : {false, true}) {
    const Source s(1280, is422, 5);
    Frame f(1920, 1080, is422, 1);
    Weave(f, s, s, 1280, is422);
    const int lines = is422 ? 1080 : 540;
    ASSERT_EQ(f.u.size(), size_t(960) * lines);
    for (size_t i = 0; i < f.u.size(); ++i) ASSERT_NE(f.u[i], 1) << "U byte " << i << " not written";
    for (size_t i = 0; i < f.v.size(); ++i) ASSERT_NE(f.v[i], 1) << "V byte " << i << " not written";
  }
}

TEST(Upconvert720To1080, OtherWidthsLeaveTheDestinationUntouched) {
  const Source s(1024, false, 1);
  Frame f(1920, 1080, false, 77);
  Weave(f, s, s, 1024, false);
  EXPECT_EQ(f.y, Plane(f.y.size(), 77));
  EXPECT_EQ(f.u, Plane(f.u.size(), 77));
}

TEST(InterpolateRows4To3, ConstantRowsStayConstant) {
  const Plane r(37, 201);
  Plane o0(37), o1(37), o2(37);
  ForEachForm([&](bool) {
    InterpolateRows4To3(o0.data(), o1.data(), o2.data(), r.data(), r.data(), r.data(), r.data(), r.data(), r.data(),
                        37);
    EXPECT_EQ(o0, r);
    EXPECT_EQ(o1, r);
    EXPECT_EQ(o2, r);
  });
}
