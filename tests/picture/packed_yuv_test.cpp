// Planar to packed YUV, v210 and three-plane surfaces; byte-pair swap.
#include <gtest/gtest.h>

#include "foundation/byte_order.h"
#include "picture/conversions.h"
#include "test_support.h"

namespace {

// One row of the kernel table in the test below. is420 decides which chroma row a luma row reads,
// uyvy the byte order inside a pixel pair.
struct PackedCase {
  int slot;
  bool is420;
  bool uyvy;
};

// Rows that the kernel must not touch keep 0xEE.
void ExpectPacked(const PackedCase& c, const Planes& p, const Buf& dst, int width, int rows,
                  int pitch) {
  // A failed ASSERT returns from this helper only, so the caller's loop still goes on to its next
  // case.
  for (int r = 0; r < rows; ++r) {
    // In 4:2:0, rows 2k and 2k + 1 share chroma row k: with five rows, row 4 reads chroma row 2.
    const int cr = c.is420 ? r / 2 : r;
    const uint8_t* d = dst.get() + size_t(r) * pitch;
    for (int j = 0; j < width / 2; ++j) {
      const uint8_t y0 = p.Y(r, 2 * j), y1 = p.Y(r, 2 * j + 1), u = p.U(cr, j), v = p.V(cr, j);
      // YUY2 stores a pair as Y0 U Y1 V, UYVY as U Y0 V Y1.
      const uint8_t want[4] = {c.uyvy ? u : y0, c.uyvy ? y0 : u, c.uyvy ? v : y1, c.uyvy ? y1 : v};
      for (int b = 0; b < 4; ++b) ASSERT_EQ(d[4 * j + b], want[b]) << "slot " << c.slot << " row " << r;
    }
    // Only gaps between rows are checked, so the buffer may end at the last row's final pixel
    // byte. Width 5 at pitch 12 packs 2 * 4 = 8 bytes, which leaves bytes 8 to 11 as the gap.
    if (r + 1 < rows) {
      for (int b = 2 * (width & ~1); b < pitch; ++b) ASSERT_EQ(d[b], 0xEE) << "gap, row " << r;
    }
  }
}

}  // namespace

TEST(PlanarToPacked, PairsTakeTheChromaBelowThem) {
  // Width 5 drops its last pixel; 5 rows: the odd last row uses chroma row 2.
  const int width = 5, rows = 5, pitch = 12;
  for (PackedCase c : {PackedCase{kSlotYUV420ToYUY2, true, false}, {kSlotYUV422ToYUY2, false, false},
                       {kSlotYUV422ToUYVY, false, true}, {kSlotYUV420ToUYVY, true, true}}) {
    // Chroma rows are rounded up for 4:2:0: five luma rows need (5 + 1) / 2 = 3, or the last luma
    // row would have no chroma to read.
    Planes p(width, rows, c.is420 ? (rows + 1) / 2 : rows);
    p.Randomise(c.slot);
    Buf dst(RowsBytes(rows, pitch, 2 * (width & ~1)));
    // The slot is a run-time value here, so it is passed as an argument, where ConversionAt takes
    // it as a template argument.
    PlanarToPackedAt(c.slot)(p.y.get(), p.u.get(), p.v.get(), dst.get(), width, rows,
                                             width, rows, pitch);
    ExpectPacked(c, p, dst, width, rows, pitch);
  }
}

TEST(PlanarToPacked, InterpolatedChromaUsesHalfOfTheChromaRowPerLine) {
  const int width = 8, rows = 2;
  Planes p(width, rows, 1);
  p.Randomise(7);
  Buf dst(2 * width * rows);
  ConversionAt<kSlotYUV420ToYUY2Interp>()(p.y.get(), p.u.get(), p.v.get(),
                                                            dst.get(), width, rows, width, rows,
                                                            2 * width);
  // Halves round up: 10 and 11 give (10 + 11 + 1) >> 1 = 11.
  auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int r = 0; r < 2; ++r) {
    // The single chroma row holds four samples for two luma rows. Even samples serve the first row
    // and odd ones the second, so each row has one sample per four pixels.
    const int s0 = r, s1 = r + 2;  // u0/u2 for the first row, u1/u3 for the second
    // Pair 0 has no sample to its left and repeats the first one. With U = 10, 20, 30, 41 the
    // second row expects 20, 20, (20 + 41 + 1) >> 1 = 31, 41.
    const int wantU[4] = {p.U(0, s0), p.U(0, s0), mean(p.U(0, s0), p.U(0, s1)), p.U(0, s1)};
    const int wantV[4] = {p.V(0, s0), p.V(0, s0), mean(p.V(0, s0), p.V(0, s1)), p.V(0, s1)};
    for (int j = 0; j < 4; ++j) {
      const uint8_t* d = dst.get() + r * 2 * width + 4 * j;
      EXPECT_EQ(d[0], p.Y(r, 2 * j));
      EXPECT_EQ(d[1], wantU[j]) << "row " << r << " pair " << j;
      EXPECT_EQ(d[2], p.Y(r, 2 * j + 1));
      EXPECT_EQ(d[3], wantV[j]) << "row " << r << " pair " << j;
    }
  }
}

TEST(PlanarToPacked, InterpolatedChromaAcrossWidths) {
  // Pairs 2m + 1 take s[m], pairs 2m the mean of s[m - 1] and s[m]. Widths that
  // are not multiples of 4 end at the row's last pair, whose sample index is
  // held inside the chroma row; an odd row count drops the last row.
  for (int width : {2, 4, 6, 10, 12, 16}) {
    // The third row has neither a chroma row nor space in dst, which is sized for two rows.
    const int rows = 3;
    Planes p(width, rows, 1);
    p.Randomise(width);
    Buf dst(RowsBytes(2, 2 * width, 2 * width));
    ConversionAt<kSlotYUV420ToYUY2Interp>()(p.y.get(), p.u.get(), p.v.get(),
                                                              dst.get(), width, rows, width, rows,
                                                              2 * width);
    const int last = width / 2 - 1;
    for (int r = 0; r < 2; ++r) {
      // Sample m of row r sits at 2m + r. For width 6 the last index is 2, so m = 1 in row 1 would
      // be index 3 and is held at 2.
      auto s = [&](const Buf& c, int m) { return int(c[std::min(2 * m + r, last)]); };
      for (int j = 0; j < width / 2; ++j) {
        const uint8_t* d = dst.get() + size_t(r) * 2 * width + 4 * j;
        const int m = j / 2;
        auto want = [&](const Buf& c) {
          // Pairs 0 and 1 both take the first sample, since m - 1 would be negative for pair 0.
          if (j < 2) return s(c, 0);
          return (j & 1) ? s(c, m) : (s(c, m - 1) + s(c, m) + 1) >> 1;
        };
        ASSERT_EQ(d[0], p.Y(r, 2 * j)) << width;
        ASSERT_EQ(d[2], p.Y(r, 2 * j + 1)) << width;
        ASSERT_EQ(d[1], want(p.u)) << "width " << width << " row " << r << " pair " << j;
        ASSERT_EQ(d[3], want(p.v)) << "width " << width << " row " << r << " pair " << j;
      }
    }
  }
}

TEST(CopyToSurface, FillsRowTailsAndRowsBelowWithBlack) {
  const int width = 8, srcH = 4, outH = 6, pitch = 12;
  Planes p(width, srcH, srcH / 2);
  p.Randomise(3);
  // Chroma planes use half the luma pitch and half the rows: 6 bytes by 3 rows against 12 by 6.
  Buf dy(size_t(pitch) * outH), du(size_t(pitch / 2) * (outH / 2)), dv(size_t(pitch / 2) * (outH / 2));
  // The first width and height describe the picture, the second pair the surface to fill.
  ConversionAt<kSlotCopyYUV420ToSurface>()(p.y.get(), p.u.get(), p.v.get(), dy.get(),
                                                            du.get(), dv.get(), width, srcH, width,
                                                            outH, pitch);
  for (int r = 0; r < outH; ++r) {
    for (int x = 0; x < pitch; ++x) {
      // Columns 8 to 11 and rows 4 and 5 lie outside the picture. Black there is luma 0 together
      // with the neutral chroma value 128 checked below.
      const int want = (r < srcH && x < width) ? p.Y(r, x) : 0;
      ASSERT_EQ(dy[size_t(r) * pitch + x], want) << r << "," << x;
    }
  }
  for (int r = 0; r < outH / 2; ++r) {
    for (int x = 0; x < pitch / 2; ++x) {
      const bool inside = r < srcH / 2 && x < width / 2;
      // The product is formed before the halving; the pitch is even, so row 1 starts at exactly 12
      // / 2 = 6.
      ASSERT_EQ(du[size_t(r) * pitch / 2 + x], inside ? p.U(r, x) : 128);
      ASSERT_EQ(dv[size_t(r) * pitch / 2 + x], inside ? p.V(r, x) : 128);
    }
  }
}

TEST(PlanarToV210, RowsHoldWholeGroupsOfSixPixels) {
  // 1,920 pixels: 320 groups, 5,120 bytes; 1,280: 214 groups whose last one
  // carries four fields past the width, filled with the row's last samples.
  for (int width : {1920, 1280}) {
    const int rows = 2;
    Planes p(width, rows, rows);
    p.Randomise(width);
    const int rowBytes = V210RowBytes(width);
    EXPECT_EQ(rowBytes, width == 1920 ? 5120 : 3424);
    Buf dst(size_t(rowBytes) * rows);
    ConversionAt<kSlotYUV422ToV210>()(p.y.get(), p.u.get(), p.v.get(), dst.get(),
                                                        width, rows, width, rows, rowBytes);
    if (width == 1280) {
      const uint8_t* g = dst.get() + rowBytes - 16;  // pixels 1278..1283 of row 0
      // Each little-endian word carries three 10-bit fields, starting at bits 0, 10 and 20.
      auto field = [&](int word, int f) { return (ReadLE32(g + 4 * word) >> (10 * f)) & 0x3FF; };
      // Eight-bit samples become ten-bit ones by a factor of 4, so 255 is stored as 1020.
      EXPECT_EQ(field(0, 1), 4u * p.Y(0, 1278));
      EXPECT_EQ(field(1, 0), 4u * p.Y(0, 1279));
      // These are the group's third to sixth luma fields, pixels 1280 to 1283, which repeat pixel
      // 1279.
      for (auto [w, f] : {std::pair{1, 2}, {2, 1}, {3, 0}, {3, 2}}) {
        EXPECT_EQ(field(w, f), 4u * p.Y(0, 1279)) << "luma past the width";
      }
      // Pixels 1278 and 1279 share chroma sample 639, the last of the row; the group's later
      // chroma fields repeat it.
      EXPECT_EQ(field(0, 0), 4u * p.U(0, 639));
      EXPECT_EQ(field(1, 1), 4u * p.U(0, 639));
      EXPECT_EQ(field(3, 1), 4u * p.V(0, 639));
    }
  }
}

TEST(PlanarToV210, CentredLowBitsOrPlainForm) {
  const int width = 6, rows = 1;
  Planes p(width, rows, rows, 0);
  std::memset(p.y.get(), 255, 6);
  std::memset(p.u.get(), 128, 3);
  std::memset(p.v.get(), 128, 3);
  Buf centred(16), plain(16), direct(16);
  auto alt = ConversionAt<kSlotYUV422ToV210Alt>();
  // The last argument picks the form: 1 adds centred low bits, 0 must match the direct writer byte
  // for byte.
  alt(p.y.get(), p.u.get(), p.v.get(), centred.get(), width, rows, width, rows, 16, 1);
  alt(p.y.get(), p.u.get(), p.v.get(), plain.get(), width, rows, width, rows, 16, 0);
  YUV422ToV210(p.y.get(), p.u.get(), p.v.get(), direct.get(), width, rows, width, rows, 16);
  // Centred luma is 4 * 255 + 2 = 1022 and centred chroma 4 * 128 + 1 = 513; the plain form below
  // has 1020 and 512.
  EXPECT_EQ(ReadLE32(centred.get()), 513u | 1022u << 10 | 513u << 20);
  EXPECT_EQ(ReadLE32(centred.get() + 4), 1022u | 513u << 10 | 1022u << 20);
  EXPECT_EQ(plain.Bytes(), direct.Bytes());
  EXPECT_EQ(ReadLE32(plain.get()), 512u | 1020u << 10 | 512u << 20);
}

TEST(SwapYUY2UYVY, IsAnInvolutionThatTurnsYUY2IntoUYVY) {
  const int width = 6, rows = 3;
  Planes p(width, rows, rows);
  p.Randomise(11);
  const int bytes = 2 * width * rows;
  Buf yuy2(bytes), uyvy(bytes), swapped(bytes), back(bytes);
  // Both layouts are packed from the same planes by separate kernels, which gives the swap an
  // expected result that it did not produce itself.
  YUV422ToYUY2(p.y.get(), p.u.get(), p.v.get(), yuy2.get(), width, rows, width, rows, 2 * width);
  YUV422ToUYVY(p.y.get(), p.u.get(), p.v.get(), uyvy.get(), width, rows, width, rows, 2 * width);
  auto swap = ConversionAt<kSlotSwapYUY2UYVY>();
  swap(yuy2.get(), swapped.get(), bytes);
  EXPECT_EQ(swapped.Bytes(), uyvy.Bytes());
  swap(swapped.get(), back.get(), bytes);
  EXPECT_EQ(back.Bytes(), yuy2.Bytes());
  // Source and destination are the same buffer, so both bytes of a pair must be read before either
  // is written.
  swap(back.get(), back.get(), bytes);  // in place
  EXPECT_EQ(back.Bytes(), uyvy.Bytes());
}

TEST(SwapYUY2UYVY, StopsAtTheByteCount) {
  // Counts that are not multiples of 4 touch only count bytes; an odd last
  // byte has no partner and is copied.
  Buf src(7), dst(7);
  // Each byte equals its index, so the expected lists show directly where every byte came from.
  for (int i = 0; i < 7; ++i) src[i] = uint8_t(i);
  SwapYUY2UYVY(src.get(), dst.get(), 6);
  EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{1, 0, 3, 2, 5, 4, 0xEE}));
  SwapYUY2UYVY(src.get(), dst.get(), 7);
  EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{1, 0, 3, 2, 5, 4, 6}));
}

TEST(RoundTrips, PackedAndV210BackToPlanarAreIdentities) {
  struct Trip {
    int toPacked, toPlanar, width, rows;
  };
  for (Trip t : {Trip{kSlotYUV422ToYUY2, kSlotYUY2ToYUV422, 6, 3},
                 Trip{kSlotYUV422ToUYVY, kSlotUYVYToYUV422, 10, 5},
                 Trip{kSlotYUV422ToV210, kSlotV210ToYUV422, 10, 3},
                 Trip{kSlotYUV422ToV210, kSlotV210ToYUV422, 48, 2}}) {
    SCOPED_TRACE(testing::Message() << "slots " << t.toPacked << "->" << t.toPlanar << " width "
                                    << t.width);
    Planes p(t.width, t.rows, t.rows);
    p.Randomise(t.width + t.toPlanar);
    const bool v210 = t.toPacked == kSlotYUV422ToV210;
    // Packed 4:2:2 takes two bytes per pixel. A v210 row is made of whole 16-byte groups of six
    // pixels, so width 10 needs two groups with the second only partly used.
    const int pitch = v210 ? V210RowBytes(t.width) : 2 * t.width;
    Buf packed(size_t(pitch) * t.rows);
    PlanarToPackedAt(t.toPacked)(p.y.get(), p.u.get(), p.v.get(), packed.get(),
                                                 t.width, t.rows, t.width, t.rows, pitch);
    Planes q(t.width, t.rows, t.rows);
    PackedToPlanarAt(t.toPlanar)(packed.get(), q.y.get(), q.u.get(), q.v.get(),
                                                 t.width, t.rows, t.width, t.rows, pitch);
    // Equality also holds through ten bits: the writer stores multiples of 4, which the reader's
    // rounding leaves exact, as in 200 to 800 and back to 200.
    EXPECT_EQ(q.y.Bytes(), p.y.Bytes());
    EXPECT_EQ(q.u.Bytes(), p.u.Bytes());
    EXPECT_EQ(q.v.Bytes(), p.v.Bytes());
  }
}
