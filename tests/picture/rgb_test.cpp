// YUV to RGB and RGB to YUV.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "foundation/byte_order.h"

#include "picture/conversions.h"
#include "test_support.h"

namespace {

// A 2x2 4:2:0 picture of one colour through slot 5 (RGB24).
std::array<uint8_t, 3> RgbOf(int y, int u, int v) {
  Planes p(2, 2, 1);
  std::memset(p.y.get(), y, 4);
  p.u[0] = uint8_t(u);
  p.v[0] = uint8_t(v);
  Buf dst(12);
  ConversionAt<kSlotYUV420ToRGB24>()(p.y.get(), p.u.get(), p.v.get(), dst.get(), 2,
                                                       2, 2, 2, 6);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(std::memcmp(dst.get(), dst.get() + 3 * i, 3), 0);
  return {dst[0], dst[1], dst[2]};
}

}  // namespace

TEST(YuvToRgb, KnownAnswersOfTheMatrix) {
  struct Case {
    int y, u, v;
    std::array<uint8_t, 3> rgb;
  };
  for (const Case& c : {Case{16, 128, 128, {0, 0, 0}}, Case{235, 128, 128, {254, 254, 254}},
                        Case{236, 128, 128, {255, 255, 255}}, Case{0, 128, 128, {0, 0, 0}},
                        Case{255, 255, 255, {255, 124, 255}}}) {
    EXPECT_EQ(RgbOf(c.y, c.u, c.v), c.rgb) << "Y " << c.y << " U " << c.u << " V " << c.v;
  }
}

TEST(YuvToRgb, BitmapRowsRunBottomUpInBgrOrder) {
  // Slot 6, 4x2 of Y 235: two rows of (254, 254, 254); the first picture row
  // lands in the last bitmap row, which a distinct first row shows.
  const int w = 4, h = 2;
  Planes p(w, h, 1);
  std::memset(p.y.get(), 235, 8);
  std::memset(p.y.get(), 16, 4);  // picture row 0 black
  std::memset(p.u.get(), 128, 2);
  std::memset(p.v.get(), 128, 2);
  Buf dib(3 * w * h);
  ConversionAt<kSlotYUV420ToDib24>()(p.y.get(), p.u.get(), p.v.get(), dib.get(), w,
                                                       h, w, h, 3 * w);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(dib[i], 254) << i;
  for (int i = 12; i < 24; ++i) EXPECT_EQ(dib[i], 0) << i;

  // Blue chroma shows the byte order: B first.
  p.u[0] = 240;
  ConversionAt<kSlotYUV420ToDib24>()(p.y.get(), p.u.get(), p.v.get(), dib.get(), w,
                                                       h, w, h, 3 * w);
  EXPECT_GT(dib[0], dib[2]);
}

TEST(YuvToRgb, OddRowCountDropsTheLastRowAndXrgbLeadsWithZero) {
  const int w = 4, h = 3;
  Planes p(w, h, 1);
  p.Randomise(5);
  Buf dib(3 * w * h);
  ConversionAt<kSlotYUV420ToDib24>()(p.y.get(), p.u.get(), p.v.get(), dib.get(), w,
                                                       h, w, h, 3 * w);
  for (int i = 0; i < 3 * w; ++i) EXPECT_EQ(dib[i], 0xEE) << "bitmap row 0 is picture row 2";

  Buf xrgb(4 * w * 2);
  ConversionAt<kSlotYUV420ToXRGB>()(p.y.get(), p.u.get(), p.v.get(), xrgb.get(), w,
                                                      2, w, 2, 4 * w);
  Buf rgb(3 * w * 2);
  YUV420ToRGB24(p.y.get(), p.u.get(), p.v.get(), rgb.get(), w, 2, w, 2, 3 * w);
  for (int i = 0; i < 2 * w; ++i) {
    EXPECT_EQ(xrgb[4 * i], 0);
    EXPECT_EQ(std::memcmp(xrgb.get() + 4 * i + 1, rgb.get() + 3 * i, 3), 0) << "pixel " << i;
  }
}

TEST(YuvToRgb, ScaledUyvyPicksNearestPixelsOfEvenRows) {
  // Source 12x8 UYVY, chroma 128 so every output pixel is grey and its value
  // tells which luma byte was read.
  const int sw = 12, sh = 8;
  auto grey = [](int y) { return ClipTable[(297 * (y - 16)) >> 8]; };
  auto run = [&](int ow, int oh, auto lumaOf) {
    Buf src(2 * sw * sh);
    for (int r = 0; r < sh; ++r) {
      for (int x = 0; x < sw; ++x) {
        src[size_t(r) * 2 * sw + 2 * x] = 128;
        src[size_t(r) * 2 * sw + 2 * x + 1] = uint8_t(lumaOf(r, x));
      }
    }
    Buf dst(size_t(3) * ow * oh);
    ConversionAt<kSlotUYVYToDib24Scaled>()(src.get(), dst.get(), ow, oh, sw, sh,
                                                              3 * ow);
    return dst;
  };
  // Half size: columns 0, 2, 4, ... of rows 0, 2, 4, ...
  auto byColumn = [](int, int x) { return 20 + 10 * x; };
  auto byRow = [](int r, int) { return 20 + 20 * r; };
  Buf half = run(6, 4, byColumn);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(half[size_t(3) * 6 * 3 + 3 * j], grey(20 + 10 * 2 * j));
  Buf halfRows = run(6, 4, byRow);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(halfRows[size_t(3 - i) * 18], grey(20 + 20 * 2 * i)) << "output row " << i;
  }
  // Double width, same height: every pixel twice, rows 0, 0, 2, 2, ...
  Buf wide = run(24, 8, byColumn);
  for (int j = 0; j < 24; ++j) EXPECT_EQ(wide[3 * j], grey(20 + 10 * (j / 2)));
  Buf wideRows = run(24, 8, byRow);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wideRows[size_t(7 - i) * 72], grey(20 + 20 * (i & ~1)));

  // Chroma comes from the pixel pair that holds the luma sample: U differs per
  // pair, so blue tells which pair was read (double width: pair j / 4).
  Buf src(2 * sw * sh);
  for (int x = 0; x < sw; ++x) {
    src[2 * x] = uint8_t((x & 1) ? 128 : 100 + 10 * (x / 2));  // U of the pair, V 128
    src[2 * x + 1] = 128;
  }
  Buf dst(size_t(3) * 24 * 8);
  ConversionAt<kSlotUYVYToDib24Scaled>()(src.get(), dst.get(), 24, 8, sw, sh, 3 * 24);
  const uint8_t* top = dst.get() + size_t(7) * 72;  // output row 0, read from source row 0
  for (int j = 0; j < 24; ++j) {
    const int u = 100 + 10 * (j / 4);
    EXPECT_EQ(top[3 * j], ClipTable[(297 * (128 - 16) + 516 * (u - 128)) >> 8]) << "column " << j;
    EXPECT_EQ(top[3 * j + 2], grey(128)) << "column " << j;
  }
}

TEST(YuvToRgb, Yuv422ToXrgbReadsPackedPlanesWhateverTheSourceWidth) {
  // Slot 10 takes the width as its source pitch; slot 7 gives the same
  // pixels bottom-up in B, G, R order.
  const int w = 6, h = 3;
  Planes p(w, h, h);
  p.Randomise(17);
  Buf a(size_t(4) * w * h), b(size_t(4) * w * h), dib(size_t(3) * w * h);
  auto xrgb = ConversionAt<kSlotYUV422ToXRGB>();
  xrgb(p.y.get(), p.u.get(), p.v.get(), a.get(), w, h, w, h, 4 * w);
  xrgb(p.y.get(), p.u.get(), p.v.get(), b.get(), 4 * w, 1, w, h, 4 * w);
  EXPECT_EQ(a.Bytes(), b.Bytes());
  ConversionAt<kSlotYUV422ToDib24>()(p.y.get(), p.u.get(), p.v.get(), dib.get(), w, h,
                                                       w, h, 3 * w);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = a.get() + (size_t(r) * w + x) * 4;
      const uint8_t* d = dib.get() + (size_t(h - 1 - r) * w + x) * 3;
      ASSERT_EQ(q[0], 0);
      ASSERT_EQ(q[1], d[2]) << r << "," << x;
      ASSERT_EQ(q[2], d[1]) << r << "," << x;
      ASSERT_EQ(q[3], d[0]) << r << "," << x;
    }
  }
}

// ---- RGB to YUV ----

namespace {

struct RgbSlot {
  int slot;
  int bpp;
  bool bottomUp;
  bool is422;
};
const RgbSlot kRgbSlots[] = {{kSlotRGB24ToYUV420, 3, false, false}, {kSlotDib24ToYUV420, 3, true, false},
                             {kSlotDib24ToYUV422, 3, true, true},   {kSlotXRGBToYUV420, 4, false, false},
                             {kSlotXRGBToYUV422, 4, false, true},   {kSlotDib32ToYUV420, 4, true, false}};

void StorePixel(uint8_t* d, int bpp, int slot, int r, int g, int b) {
  if (slot == kSlotRGB24ToYUV420) {
    d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b);
  } else if (bpp == 4 && (slot == kSlotXRGBToYUV420 || slot == kSlotXRGBToYUV422)) {
    d[0] = 0x55, d[1] = uint8_t(r), d[2] = uint8_t(g), d[3] = uint8_t(b);
  } else {
    d[0] = uint8_t(b), d[1] = uint8_t(g), d[2] = uint8_t(r);
    if (bpp == 4) d[3] = 0x55;
  }
}

}  // namespace

TEST(RgbToYuv, WhiteAndBlackGiveStudioRangeExtremes) {
  const int w = 4, h = 2;
  for (const RgbSlot& s : kRgbSlots) {
    for (int level : {255, 0}) {
      Buf src(size_t(w) * h * s.bpp);
      for (int i = 0; i < w * h; ++i) StorePixel(src.get() + i * s.bpp, s.bpp, s.slot, level, level, level);
      Planes p(w, h, s.is422 ? h : h / 2);
      PackedToPlanarAt(s.slot)(src.get(), p.y.get(), p.u.get(), p.v.get(), w, h, w, h,
                                               w * s.bpp);
      for (size_t i = 0; i < p.y.size; ++i) ASSERT_EQ(p.y[i], level ? 235 : 16) << "slot " << s.slot;
      for (size_t i = 0; i < p.u.size; ++i) {
        ASSERT_EQ(p.u[i], 128) << "slot " << s.slot;
        ASSERT_EQ(p.v[i], 128) << "slot " << s.slot;
      }
    }
  }
}

TEST(RgbToYuv, BlueOverRedBitmapAveragesTheBlock) {
  // Memory row 0 (the picture's bottom row) blue, memory row 1 red.
  Buf dib(12);
  const uint8_t bgr[12] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
  std::memcpy(dib.get(), bgr, 12);
  Planes p(2, 2, 1);
  ConversionAt<kSlotDib24ToYUV420>()(dib.get(), p.y.get(), p.u.get(), p.v.get(), 2,
                                                       2, 2, 2, 6);
  EXPECT_EQ(p.y.Bytes(), (std::vector<uint8_t>{81, 81, 40, 40}));
  EXPECT_EQ(p.u[0], 165);
  EXPECT_EQ(p.v[0], 175);

  // 4:2:2: each row keeps its own chroma.
  Planes q(2, 2, 2);
  ConversionAt<kSlotDib24ToYUV422>()(dib.get(), q.y.get(), q.u.get(), q.v.get(), 2,
                                                       2, 2, 2, 6);
  EXPECT_EQ(q.y.Bytes(), (std::vector<uint8_t>{81, 81, 40, 40}));
  EXPECT_EQ(q.u[0], ClipTable[((-38 * 255) >> 8) + 128]);  // red row on top
  EXPECT_EQ(q.u[1], ClipTable[((112 * 255) >> 8) + 128]);
}

TEST(RgbToYuv, Rgb565ExpandsWithoutBitReplication) {
  Buf src(8);
  for (int i = 0; i < 4; ++i) src[2 * i] = 0xFF, src[2 * i + 1] = 0xFF;
  Planes p(2, 2, 1);
  ConversionAt<kSlotRGB565DibToYUV420>()(src.get(), p.y.get(), p.u.get(), p.v.get(),
                                                           2, 2, 2, 2, 4);
  EXPECT_EQ(p.y.Bytes(), (std::vector<uint8_t>(4, 231)));
  // Per-pixel chroma of (248, 252, 248), then 128 plus the rounded mean.
  const int u = (112 * 248 - 74 * 252 - 38 * 248) >> 8, v = (112 * 248 - 94 * 252 - 18 * 248) >> 8;
  EXPECT_EQ(p.u[0], ClipTable[(4 * u + 514) >> 2]);
  EXPECT_EQ(p.v[0], ClipTable[(4 * v + 514) >> 2]);
}

TEST(RgbToYuv, NarrowerSourceClearsWholeDestinationOrOnlyRowTails) {
  // Destination 20x6, source 16x4 of mid grey.
  const int dw = 20, dh = 6, sw = 16, sh = 4;
  for (int slot : {kSlotRGB24ToYUV420, kSlotDib24ToYUV420, kSlotDib32ToYUV420, kSlotRGB565DibToYUV420,
                   kSlotXRGBToYUV420}) {
    const int bpp = slot == kSlotRGB565DibToYUV420 ? 2 : (slot == kSlotDib24ToYUV420 || slot == kSlotRGB24ToYUV420 ? 3 : 4);
    Buf src(size_t(sw) * sh * bpp, 0x80);
    Planes p(dw, dh, dh / 2);
    PackedToPlanarAt(slot)(src.get(), p.y.get(), p.u.get(), p.v.get(), dw, dh, sw, sh,
                                           sw * bpp);
    const bool tailsOnly = slot == kSlotXRGBToYUV420;
    for (int r = 0; r < dh; ++r) {
      for (int x = 0; x < dw; ++x) {
        const uint8_t got = p.Y(r, x);
        if (r < sh && x < sw) {
          ASSERT_NE(got, 0) << "slot " << slot;
          ASSERT_NE(got, 0xEE) << "slot " << slot;
        } else if (r >= sh && tailsOnly) {
          ASSERT_EQ(got, 0xEE) << "slot " << slot << " left rows below alone";
        } else {
          ASSERT_EQ(got, 0) << "slot " << slot << " at " << r << "," << x;
        }
      }
    }
    for (int r = 0; r < dh / 2; ++r) {
      for (int x = sw / 2; x < dw / 2; ++x) {
        ASSERT_EQ(p.U(r, x), (r >= sh / 2 && tailsOnly) ? 0xEE : 128) << "slot " << slot;
      }
    }
  }
}

TEST(RgbToYuv, XrgbOddDestinationHeightClearsOneMoreRow) {
  // Destination 8x5 (a 4:2:0 plane of 8 * 5 / 4 = 10 chroma bytes), source 8x4.
  const int w = 8, sh = 4, dh = 5;
  Buf src(size_t(w) * sh * 4, 0x40);
  Buf y(size_t(w) * dh), u(size_t(w) * dh / 4), v(size_t(w) * dh / 4);
  ConversionAt<kSlotXRGBToYUV420>()(src.get(), y.get(), u.get(), v.get(), w, dh, w,
                                                      sh, 4 * w);
  for (int x = 0; x < w; ++x) EXPECT_EQ(y[size_t(4) * w + x], 0);
  EXPECT_EQ(u[8], 128);
  EXPECT_EQ(u[9], 128);
  EXPECT_NE(u[0], 0xEE);
}

TEST(RgbToYuv, XrgbToYuv422ClearsRowTails) {
  const int dw = 10, sw = 5, h = 2;  // odd source width drops its last pixel
  Buf src(size_t(sw) * h * 4, 0x80);
  Planes p(dw, h, h);
  ConversionAt<kSlotXRGBToYUV422>()(src.get(), p.y.get(), p.u.get(), p.v.get(), dw, 99,
                                                      sw, h, 4 * sw);
  for (int r = 0; r < h; ++r) {
    for (int x = 4; x < dw; ++x) EXPECT_EQ(p.Y(r, x), 0);
    for (int x = 2; x < dw / 2; ++x) EXPECT_EQ(p.U(r, x), 128);
    EXPECT_NE(p.Y(r, 3), 0);
  }
}

TEST(RgbToYuv, PaddedBitmapRowsConvertWithTheirRowPitch) {
  // Width 6: 18 bytes of pixels, BMP rows padded to 20. Converting with the
  // padded pitch gives the same picture as the unpadded rows.
  const int w = 6, h = 4, pitch = DibRowPitch(w, 24);
  ASSERT_EQ(pitch, 20);
  Buf tight(size_t(3) * w * h), padded(size_t(pitch) * h, 0x99);
  FillRandom(tight, 21);
  for (int r = 0; r < h; ++r) std::memcpy(padded.get() + r * pitch, tight.get() + r * 3 * w, 3 * w);
  for (int slot : {kSlotDib24ToYUV420, kSlotDib24ToYUV422}) {
    const int chromaRows = slot == kSlotDib24ToYUV422 ? h : h / 2;
    Planes a(w, h, chromaRows), b(w, h, chromaRows);
    auto f = PackedToPlanarAt(slot);
    f(tight.get(), a.y.get(), a.u.get(), a.v.get(), w, h, w, h, 3 * w);
    f(padded.get(), b.y.get(), b.u.get(), b.v.get(), w, h, w, h, pitch);
    EXPECT_EQ(a.y.Bytes(), b.y.Bytes());
    EXPECT_EQ(a.u.Bytes(), b.u.Bytes());
    EXPECT_EQ(a.v.Bytes(), b.v.Bytes());
  }
}

TEST(RgbToYuv, HalfWidthBitmapFiltersAroundEveryOtherPixel) {
  // One grey row pair, 8 pixels wide, with a 3-byte header tail before it.
  const int w = 8, h = 2;
  Buf mem(3 + size_t(3) * w * h);
  const int greys[2][8] = {{10, 50, 90, 130, 170, 210, 250, 30}, {60, 60, 60, 60, 60, 60, 60, 60}};
  mem[0] = mem[1] = mem[2] = 200;  // pixel before the bottom row
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) std::memset(mem.get() + 3 + (r * w + x) * 3, greys[r][x], 3);
  }
  Planes p(w / 2, h, 1);
  ConversionAt<kSlotDib24ToYUV420Half>()(mem.get() + 3, p.y.get(), p.u.get(),
                                                           p.v.get(), w / 2, h, w, h, 3 * w);
  auto luma = [](int f) { return ((66 + 129 + 25) * f >> 8) + 16; };
  // Destination row 0 is the last memory row (uniform 60, its "previous pixel"
  // the last pixel of memory row 0, 30).
  EXPECT_EQ(p.Y(0, 0), luma((30 + 120 + 60) >> 2));
  for (int x = 1; x < 4; ++x) EXPECT_EQ(p.Y(0, x), luma(60));
  const int* g = greys[0];
  EXPECT_EQ(p.Y(1, 0), luma((200 + 2 * g[0] + g[1]) >> 2));
  EXPECT_EQ(p.Y(1, 1), luma((g[1] + 2 * g[2] + g[3]) >> 2));
  EXPECT_EQ(p.Y(1, 2), luma((g[3] + 2 * g[4] + g[5]) >> 2));
  EXPECT_EQ(p.Y(1, 3), luma((g[5] + 2 * g[6] + g[7]) >> 2));
  EXPECT_EQ(p.u[0], 128);
  EXPECT_EQ(p.v[1], 128);
}

TEST(RgbToYuv, EverySourceLayoutOfOnePictureGivesTheSamePlanes) {
  // One random picture (colours that RGB565 holds exactly) stored in each
  // source layout: slots sharing a chroma rule must agree byte for byte,
  // which pins down row order, pixel stride and byte order of each layout.
  const int w = 6, h = 4;
  std::vector<std::array<int, 3>> rgb(size_t(w) * h);
  Buf noise(rgb.size() * 3);
  FillRandom(noise, 31);
  for (size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = {noise[3 * i] & 0xF8, noise[3 * i + 1] & 0xFC, noise[3 * i + 2] & 0xF8};
  }
  Buf rgb24(size_t(3) * w * h), dib24(size_t(3) * w * h), xrgb(size_t(4) * w * h),
      dib32(size_t(4) * w * h), rgb565(size_t(2) * w * h);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const auto [R, G, B] = rgb[size_t(r) * w + x];
      const size_t top = size_t(r) * w + x, bottom = size_t(h - 1 - r) * w + x;
      uint8_t* q = rgb24.get() + 3 * top;
      q[0] = uint8_t(R), q[1] = uint8_t(G), q[2] = uint8_t(B);
      q = dib24.get() + 3 * bottom;
      q[0] = uint8_t(B), q[1] = uint8_t(G), q[2] = uint8_t(R);
      q = xrgb.get() + 4 * top;
      q[0] = 0x5A, q[1] = uint8_t(R), q[2] = uint8_t(G), q[3] = uint8_t(B);
      q = dib32.get() + 4 * bottom;
      q[0] = uint8_t(B), q[1] = uint8_t(G), q[2] = uint8_t(R), q[3] = 0xA5;
      WriteLE16(rgb565.get() + 2 * bottom, uint32_t((R >> 3) << 11 | (G >> 2) << 5 | (B >> 3)));
    }
  }
  struct Source {
    int slot;
    const Buf* pixels;
    int bpp;
  };
  auto convert = [&](const Source& s, bool is422) {
    auto p = std::make_unique<Planes>(w, h, is422 ? h : h / 2);
    PackedToPlanarAt(s.slot)(s.pixels->get(), p->y.get(), p->u.get(), p->v.get(), w, h,
                                             w, h, w * s.bpp);
    return p;
  };
  auto expectSame = [](const Planes& a, const Planes& b, int slotA, int slotB) {
    EXPECT_EQ(a.y.Bytes(), b.y.Bytes()) << "Y of slots " << slotA << " and " << slotB;
    EXPECT_EQ(a.u.Bytes(), b.u.Bytes()) << "U of slots " << slotA << " and " << slotB;
    EXPECT_EQ(a.v.Bytes(), b.v.Bytes()) << "V of slots " << slotA << " and " << slotB;
  };
  // Chroma of the averaged R, G, B of each 2x2 block (4:2:0) or pair (4:2:2).
  const auto dib420 = convert({kSlotDib24ToYUV420, &dib24, 3}, false);
  expectSame(*dib420, *convert({kSlotXRGBToYUV420, &xrgb, 4}, false), kSlotDib24ToYUV420, kSlotXRGBToYUV420);
  expectSame(*dib420, *convert({kSlotDib32ToYUV420, &dib32, 4}, false), kSlotDib24ToYUV420, kSlotDib32ToYUV420);
  const auto dib422 = convert({kSlotDib24ToYUV422, &dib24, 3}, true);
  expectSame(*dib422, *convert({kSlotXRGBToYUV422, &xrgb, 4}, true), kSlotDib24ToYUV422, kSlotXRGBToYUV422);
  // Chroma as the mean of the four per-pixel values.
  const auto mean420 = convert({kSlotRGB24ToYUV420, &rgb24, 3}, false);
  expectSame(*mean420, *convert({kSlotRGB565DibToYUV420, &rgb565, 2}, false), kSlotRGB24ToYUV420,
             kSlotRGB565DibToYUV420);
  // Luma is per pixel whatever the chroma rule, and the picture is not uniform.
  EXPECT_EQ(mean420->y.Bytes(), dib420->y.Bytes());
  EXPECT_EQ(dib422->y.Bytes(), dib420->y.Bytes());
  EXPECT_NE(dib420->Y(0, 0), dib420->Y(h - 1, 0));
}
