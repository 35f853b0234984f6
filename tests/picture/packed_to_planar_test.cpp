// Packed and v210 pictures to planar.
#include <gtest/gtest.h>

#include "foundation/byte_order.h"
#include "picture/conversions.h"
#include "test_support.h"

namespace {

// UYVY picture whose bytes encode their position: U = 10 * row + pair,
// Y = 100 + 10 * row + pixel (small pictures only), V = U + 128.
Buf PatternUYVY(int w, int h, int pitch) {
  Buf b(size_t(pitch) * (h - 1) + 2 * w);
  for (int r = 0; r < h; ++r) {
    uint8_t* d = b.get() + size_t(r) * pitch;
    for (int j = 0; j < w / 2; ++j) {
      d[4 * j] = uint8_t(10 * r + j);
      d[4 * j + 1] = uint8_t(100 + 10 * r + 2 * j);
      d[4 * j + 2] = uint8_t(128 + 10 * r + j);
      d[4 * j + 3] = uint8_t(100 + 10 * r + 2 * j + 1);
    }
  }
  return b;
}

Buf V210Group(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  Buf b(16);
  WriteLE32(b.get(), w0), WriteLE32(b.get() + 4, w1), WriteLE32(b.get() + 8, w2),
      WriteLE32(b.get() + 12, w3);
  return b;
}

}  // namespace

TEST(UYVYRow, ConvertsExactlyTheRowsPixels) {
  for (int width : {720, 8, 6}) {
    Buf src(2 * size_t(width));
    FillRandom(src, width);
    Buf y(width), u(width / 2), v(width / 2);
    auto row = ConversionAt<kSlotUYVYRowToPlanar>();
    row(src.get(), y.get(), u.get(), v.get(), width);
    for (int j = 0; j < width / 2; ++j) {
      ASSERT_EQ(u[j], src[4 * j]);
      ASSERT_EQ(y[2 * j], src[4 * j + 1]);
      ASSERT_EQ(v[j], src[4 * j + 2]);
      ASSERT_EQ(y[2 * j + 1], src[4 * j + 3]);
    }
    Buf lumaOnly(width);
    row(src.get(), lumaOnly.get(), nullptr, nullptr, width);
    EXPECT_EQ(lumaOnly.Bytes(), y.Bytes());
  }
}

TEST(PackedToPlanar, WhichRowOfAPairGivesTheChroma) {
  // Slot 22 keeps the first row's chroma, slot 26 (YUY2) the second row's.
  const int w = 4, h = 2;
  Buf uyvy = PatternUYVY(w, h, 2 * w);
  Buf yuy2(uyvy.size);
  SwapYUY2UYVY(uyvy.get(), yuy2.get(), int(uyvy.size));
  Planes a(w, h, 1), b(w, h, 1);
  ConversionAt<kSlotUYVYToYUV420>()(uyvy.get(), a.y.get(), a.u.get(), a.v.get(), w,
                                                      h, w, h, 2 * w);
  ConversionAt<kSlotYUY2ToYUV420>()(yuy2.get(), b.y.get(), b.u.get(), b.v.get(), w,
                                                      h, w, h, 2 * w);
  EXPECT_EQ(a.y.Bytes(), (std::vector<uint8_t>{100, 101, 102, 103, 110, 111, 112, 113}));
  EXPECT_EQ(b.y.Bytes(), a.y.Bytes());
  EXPECT_EQ(a.u.Bytes(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(a.v.Bytes(), (std::vector<uint8_t>{128, 129}));
  EXPECT_EQ(b.u.Bytes(), (std::vector<uint8_t>{10, 11}));
  EXPECT_EQ(b.v.Bytes(), (std::vector<uint8_t>{138, 139}));
}

TEST(PackedToPlanar, UyvyTo422ConvertsTheGivenAreaOnly) {
  // Source 4x3 into a 6-wide destination: the right columns stay untouched.
  const int dw = 6, sw = 4, h = 3;
  Buf src = PatternUYVY(sw, h, 2 * sw);
  Planes p(dw, h, h);
  ConversionAt<kSlotUYVYToYUV422>()(src.get(), p.y.get(), p.u.get(), p.v.get(), dw,
                                                      1000, sw, h, 2 * sw);
  for (int r = 0; r < h; ++r) {
    EXPECT_EQ(p.Y(r, 3), 100 + 10 * r + 3);
    EXPECT_EQ(p.U(r, 1), 10 * r + 1);
    EXPECT_EQ(p.Y(r, 4), 0xEE);
    EXPECT_EQ(p.U(r, 2), 0xEE);
  }
}

TEST(PackedToPlanar, InterlacedFieldsGoToTopAndBottomHalves) {
  const int w = 4, h = 8;
  Buf src = PatternUYVY(w, h, 2 * w);
  Planes p(w, h, h / 2);
  ConversionAt<kSlotUYVYToYUV420Fields>()(src.get(), p.y.get(), p.u.get(), p.v.get(),
                                                            w, h, w, h, 2 * w);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.Y(k, 0), 100 + 10 * (2 * k));          // field one: even rows
    EXPECT_EQ(p.Y(4 + k, 0), 100 + 10 * (2 * k + 1));  // field two: odd rows
  }
  // Within a field, rows k = 0, 1 share chroma row 0 and the second remains:
  // field one's second row is source row 2, field two's is source row 3.
  EXPECT_EQ(p.U(0, 0), 20);
  EXPECT_EQ(p.U(1, 0), 60);
  EXPECT_EQ(p.U(2, 0), 30);
  EXPECT_EQ(p.U(3, 0), 70);

  // Half width: luma of pixels 0 and 2, chroma of the first pair of four.
  Planes h2(w / 2, h, h / 2);
  ConversionAt<kSlotUYVYToYUV420FieldsHalf>()(src.get(), h2.y.get(), h2.u.get(),
                                                                h2.v.get(), w / 2, h, w, h, 2 * w);
  EXPECT_EQ(h2.Y(0, 0), 100);
  EXPECT_EQ(h2.Y(0, 1), 102);
  EXPECT_EQ(h2.Y(4, 1), 112);
  EXPECT_EQ(h2.U(0, 0), 20);
  EXPECT_EQ(h2.U(2, 0), 30);
}

TEST(PackedToPlanar, AlternateChromaFeedsInterpolatedPacking) {
  // Slot 32 then slot 33: luma unchanged; in every row pair 2m + 1 (and pair
  // 0) carries the 4-pixel group chroma of that very row, and pair 2m the
  // rounded mean of groups m - 1 and m.
  const int w = 8, h = 4;
  Buf src(2 * size_t(w) * h);
  FillRandom(src, 99);
  Planes p(w, h, h / 2);
  ConversionAt<kSlotUYVYToYUV420Alternate>()(src.get(), p.y.get(), p.u.get(),
                                                               p.v.get(), w, h, w, h, 2 * w);
  Buf yuy2(2 * size_t(w) * h);
  ConversionAt<kSlotYUV420ToYUY2Interp>()(p.y.get(), p.u.get(), p.v.get(), yuy2.get(),
                                                            w, h, w, h, 2 * w);
  auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src.get() + r * 2 * w;
    const uint8_t* d = yuy2.get() + r * 2 * w;
    int group[2][2];  // [group][U/V] chroma of this row
    for (int g = 0; g < 2; ++g) {
      group[g][0] = mean(s[8 * g], s[8 * g + 4]);
      group[g][1] = mean(s[8 * g + 2], s[8 * g + 6]);
    }
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(d[4 * j], s[4 * j + 1]);
      EXPECT_EQ(d[4 * j + 2], s[4 * j + 3]);
    }
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(d[1 + 2 * c], group[0][c]) << "row " << r;
      EXPECT_EQ(d[4 + 1 + 2 * c], group[0][c]) << "row " << r;
      EXPECT_EQ(d[8 + 1 + 2 * c], mean(group[0][c], group[1][c])) << "row " << r;
      EXPECT_EQ(d[12 + 1 + 2 * c], group[1][c]) << "row " << r;
    }
  }
}

TEST(PackedToPlanar, UyvyRowPairAveragesChromaOfAdjacentRows) {
  // Pitch of two rows (one field): luma from rows 0 and 2, chroma averaged
  // from rows 0 and 1.
  const int w = 4;
  Buf src = PatternUYVY(w, 3, 2 * w);
  Buf y(2 * w), u(w / 2), v(w / 2);
  ConversionAt<kSlotUYVYRowPairToYUV420>()(src.get(), y.get(), u.get(), v.get(),
                                                              4 * w, w);
  EXPECT_EQ(y.Bytes(), (std::vector<uint8_t>{100, 101, 102, 103, 120, 121, 122, 123}));
  EXPECT_EQ(u.Bytes(), (std::vector<uint8_t>{5, 6}));      // (0 + 10 + 1) >> 1, (1 + 11 + 1) >> 1
  EXPECT_EQ(v.Bytes(), (std::vector<uint8_t>{133, 134}));
}

TEST(V210Read, LumaRoundsChromaTruncates) {
  // Fields of 514 read as luma 129 and chroma 128; 1,023 stays white.
  Buf g = V210Group(514u | 514u << 10 | 514u << 20, 1023u | 514u << 10 | 4u << 20, 514u, 1019u);
  Buf y(6), u(3), v(3);
  ConversionAt<kSlotV210RowToPlanar>()(g.get(), y.get(), u.get(), v.get(), 6);
  EXPECT_EQ(y.Bytes(), (std::vector<uint8_t>{129, 255, 1, 0, 255, 0}));
  EXPECT_EQ(u.Bytes(), (std::vector<uint8_t>{128, 128, 0}));
  EXPECT_EQ(v.Bytes(), (std::vector<uint8_t>{128, 128, 0}));
}

TEST(V210Read, PartialGroupsWriteOnlyTheRowsSamples) {
  // Width 4: one group, four luma and two chroma samples written.
  Buf g = V210Group(1u << 2 | 2u << 12 | 3u << 22, 4u << 2 | 5u << 12 | 6u << 22,
                    7u << 2 | 8u << 12 | 9u << 22, 10u << 2 | 11u << 12 | 12u << 22);
  Buf y(4), u(2), v(2);
  V210RowToPlanar(g.get(), y.get(), u.get(), v.get(), 4);
  EXPECT_EQ(y.Bytes(), (std::vector<uint8_t>{2, 4, 6, 8}));
  EXPECT_EQ(u.Bytes(), (std::vector<uint8_t>{1, 5}));
  EXPECT_EQ(v.Bytes(), (std::vector<uint8_t>{3, 7}));

  // Row pair: the second luma row at y + width, chroma of the first row.
  Buf two(32);
  std::memcpy(two.get(), g.get(), 16);
  std::memset(two.get() + 16, 0, 16);
  Buf y2(8), u2(2), v2(2);
  ConversionAt<kSlotV210RowPairToYUV420>()(two.get(), y2.get(), u2.get(), v2.get(),
                                                              16, 4);
  EXPECT_EQ(y2.Bytes(), (std::vector<uint8_t>{2, 4, 6, 8, 0, 0, 0, 0}));
  EXPECT_EQ(u2.Bytes(), u.Bytes());
}

TEST(V210Read, TallerDestinationIsClearedAndOnlySourceRowsConverted) {
  // 6x2 v210 source into a 6x4 4:2:0 destination.
  const int w = 6, sh = 2, dh = 4;
  Planes src422(w, sh, sh);
  src422.Randomise(4);
  Buf v210(32);
  YUV422ToV210(src422.y.get(), src422.u.get(), src422.v.get(), v210.get(), w, sh, w, sh, 16);
  Planes p(w, dh, dh / 2);
  ConversionAt<kSlotV210ToYUV420>()(v210.get(), p.y.get(), p.u.get(), p.v.get(), w, dh,
                                                      w, sh, 16);
  for (int r = 0; r < dh; ++r) {
    for (int x = 0; x < w; ++x) EXPECT_EQ(p.Y(r, x), r < sh ? src422.Y(r, x) : 0);
  }
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(p.U(0, x), src422.U(0, x));  // first row of the pair
    EXPECT_EQ(p.U(1, x), 128);
    EXPECT_EQ(p.V(1, x), 128);
  }
}

TEST(PackedToPlanar, ClearingAndFieldGatingFollowTheSizes) {
  // Slot 27 into a wider and taller destination: black around the source.
  const int sw = 4, sh = 2, dw = 6, dh = 3;
  Buf yuy2(2 * size_t(sw) * sh, 0x70);
  Planes p(dw, dh, dh);
  ConversionAt<kSlotYUY2ToYUV422>()(yuy2.get(), p.y.get(), p.u.get(), p.v.get(), dw, dh,
                                                      sw, sh, 2 * sw);
  EXPECT_EQ(p.Y(0, 3), 0x70);
  EXPECT_EQ(p.Y(0, 4), 0);
  EXPECT_EQ(p.Y(2, 0), 0);
  EXPECT_EQ(p.U(2, 0), 128);
  EXPECT_EQ(p.U(1, 1), 0x70);

  // Slot 22 converts destination-width pixels of each row, never more than
  // the source row holds: a wider destination keeps a black band.
  {
    const int w4 = 4, rows = 2;
    Buf uyvy = PatternUYVY(w4, rows, 2 * w4);
    Planes wide(6, rows, 1), narrow(2, rows, 1);
    auto toPlanar = ConversionAt<kSlotUYVYToYUV420>();
    toPlanar(uyvy.get(), wide.y.get(), wide.u.get(), wide.v.get(), 6, rows, w4, rows, 2 * w4);
    toPlanar(uyvy.get(), narrow.y.get(), narrow.u.get(), narrow.v.get(), 2, rows, w4, rows, 2 * w4);
    EXPECT_EQ(wide.y.Bytes(), (std::vector<uint8_t>{100, 101, 102, 103, 0, 0, 110, 111, 112, 113, 0, 0}));
    EXPECT_EQ(wide.u.Bytes(), (std::vector<uint8_t>{0, 1, 128}));
    EXPECT_EQ(narrow.y.Bytes(), (std::vector<uint8_t>{100, 101, 110, 111}));
    EXPECT_EQ(narrow.u.Bytes(), (std::vector<uint8_t>{0}));
  }

  // Slot 25 writes its second field only when the heights are equal.
  const int w = 8, h = 4;
  Buf src = PatternUYVY(w, h, 2 * w);
  Planes same(w / 2, h, h / 2), taller(w / 2, 2 * h, h);
  auto half = ConversionAt<kSlotUYVYToYUV420FieldsHalf>();
  half(src.get(), same.y.get(), same.u.get(), same.v.get(), w / 2, h, w, h, 2 * w);
  half(src.get(), taller.y.get(), taller.u.get(), taller.v.get(), w / 2, 2 * h, w, h, 2 * w);
  EXPECT_EQ(same.Y(2, 0), 110);   // field two, first row: source row 1
  EXPECT_EQ(taller.Y(1, 0), 120);  // field one, second row: source row 2
  EXPECT_EQ(taller.Y(4, 0), 0);    // field two left black
}
