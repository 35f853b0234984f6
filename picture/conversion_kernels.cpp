// Plain (processor-independent) kernels of the ConversionTable.
//
// Colour arithmetic is BT.601 studio range with 8 fractional bits; >> is an
// arithmetic shift and every result is clipped through ClipTable. Kernels stay
// inside the rows they are given (see conversions.h for the extents).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/byte_order.h"
#include "picture/conversions.h"
#include "picture/scaling_conversions.h"

namespace {

// ---- colour helpers ----

struct Rgb {
  uint8_t r, g, b;
};

// Chroma terms shared by the pixels one chroma sample covers.
struct ChromaTerms {
  // Scaled by 256 and signed: u = 255 gives a blue term of 516 * 127 = 65532, so the terms stay
  // int until PixelOf shifts the sum down.
  int r, g, b;
};
// Chroma is centred on 128, so u = v = 128 makes all three terms 0 and the pixel grey. With u =
// 128 and v = 228 the terms are 40800, -20800 and 0.
inline ChromaTerms TermsOf(int u, int v) {
  int d = u - 128;
  int e = v - 128;
  return {408 * e, -208 * e - 100 * d, 516 * d};
}
// Luma 16 is black; 235 gives 297 * 219 >> 8 = 254. Sums leave the byte range on both sides before
// the clip: blue runs from -277 (y 0, u 0) to 533 (y 255, u 255), so ClipTable has to accept
// negative indices and values well above 255.
inline Rgb PixelOf(int y, const ChromaTerms& t) {
  int c = 297 * (y - 16);
  return {ClipTable[(c + t.r) >> 8], ClipTable[(c + t.g) >> 8], ClipTable[(c + t.b) >> 8]};
}

// For 8-bit input the result stays within 16 to 235: black gives 16, and white gives (220 * 255 >>
// 8) + 16 = 219 + 16.
inline uint8_t LumaOf(int r, int g, int b) { return ClipTable[((66 * r + 129 * g + 25 * b) >> 8) + 16]; }
// URaw and VRaw leave out the offset of 128, so callers can add up several values first and apply
// offset and rounding once. The weights of each sum to 0, so a grey pixel gives exactly 0. Pure
// blue gives U 28560 >> 8 = 111, or 239 with the offset.
inline int URaw(int r, int g, int b) { return (112 * b - 74 * g - 38 * r) >> 8; }
inline int VRaw(int r, int g, int b) { return (112 * r - 94 * g - 18 * b) >> 8; }
inline uint8_t UOf(int r, int g, int b) { return ClipTable[URaw(r, g, b) + 128]; }
inline uint8_t VOf(int r, int g, int b) { return ClipTable[VRaw(r, g, b) + 128]; }
// Halves are rounded up. Nested calls round at each step, so four values 0, 0, 0, 1 average to 1,
// not 0.
inline int Avg2(int a, int b) { return (a + b + 1) >> 1; }

enum class Rgb8Order { kRGB, kBGR, kXRGB };

inline void StoreRgb(uint8_t* d, const Rgb& p, Rgb8Order order) {
  switch (order) {
    case Rgb8Order::kRGB:
      d[0] = p.r, d[1] = p.g, d[2] = p.b;
      break;
    case Rgb8Order::kBGR:
      d[0] = p.b, d[1] = p.g, d[2] = p.r;
      break;
    case Rgb8Order::kXRGB:
      // This order takes four bytes a pixel with a zero byte in front; the other two take three.
      // The caller's pixel step has to match the order.
      d[0] = 0, d[1] = p.r, d[2] = p.g, d[3] = p.b;
      break;
  }
}

// Source pixel readers for the RGB-to-YUV kernels.
struct Px {
  int r, g, b;
};
// The readers only fix where the components lie within a pixel; the distance to the next pixel is
// the caller's bpp. That is why ReadBGR and ReadBGRX have the same body: the fourth byte is
// skipped by the step, never read.
inline Px ReadBGR(const uint8_t* p) { return {p[2], p[1], p[0]}; }
inline Px ReadRGB(const uint8_t* p) { return {p[0], p[1], p[2]}; }
inline Px ReadXRGB(const uint8_t* p) { return {p[1], p[2], p[3]}; }
inline Px ReadBGRX(const uint8_t* p) { return {p[2], p[1], p[0]}; }
// The 5- and 6-bit fields are moved to the top of the byte with zero low bits, so full white
// 0xFFFF reads as 248, 252, 248 and its luma becomes 231 instead of 235.
inline Px Read565(const uint8_t* p) {
  int w = ReadLE16(p);
  return {(w >> 8) & 0xF8, (w >> 3) & 0xFC, (w & 0x1F) << 3};
}

// Sets a planar destination to black (Y 0, chroma 128) through the fill slot.
void ClearPlanar(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, bool is422) {
  if (width <= 0 || height <= 0) return;
  // Each plane is filled as one run, so the planes must be packed without row padding. For 720 x
  // 576 that is 414720 luma bytes and, for each chroma plane, 103680 in 4:2:0 or 207360 in 4:2:2.
  size_t luma = size_t(width) * size_t(height);
  size_t chroma = is422 ? luma / 2 : luma / 4;
  CallFillBytes(y, 0, uint32_t(luma));
  CallFillBytes(u, 128, uint32_t(chroma));
  CallFillBytes(v, 128, uint32_t(chroma));
}

// ---- planar to packed ----

enum class PackedOrder { kYUY2, kUYVY };

// Interleaves three planes into four bytes per pixel pair. The source pitches come from srcWidth
// while width limits what is converted, so the left part of a wider picture can be taken. An odd
// last pixel and the bytes of dstPitch behind the last pair are left untouched.
template <bool k420, PackedOrder kOrder>
void PlanarToPacked(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                    int srcWidth, int width, int rows, int dstPitch) {
  const int pairs = width >> 1;
  const int chromaPitch = srcWidth / 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* ys = y + ptrdiff_t(r) * srcWidth;
    // In 4:2:0 a chroma row is used for two picture rows without interpolation: rows 4 and 5 both
    // take chroma row 2.
    const int cr = k420 ? r / 2 : r;
    const uint8_t* us = u + ptrdiff_t(cr) * chromaPitch;
    const uint8_t* vs = v + ptrdiff_t(cr) * chromaPitch;
    uint8_t* d = dst + ptrdiff_t(r) * dstPitch;
    for (int j = 0; j < pairs; ++j, d += 4) {
      if (kOrder == PackedOrder::kYUY2) {
        d[0] = ys[2 * j], d[1] = us[j], d[2] = ys[2 * j + 1], d[3] = vs[j];
      } else {
        d[0] = us[j], d[1] = ys[2 * j], d[2] = vs[j], d[3] = ys[2 * j + 1];
      }
    }
  }
}

// ---- v210 ----

inline uint32_t V210Word(uint32_t a, uint32_t b, uint32_t c) { return a | b << 10 | c << 20; }

// Writes `rows` rows as v210. Luma fields are 4y + lumaLow, chroma fields
// 4c + chromaLow. Fields past the width repeat the row's last sample.
template <bool k420>
void PlanarToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                  int rows, int dstPitch, uint32_t lumaLow, uint32_t chromaLow) {
  if (width <= 0) return;
  // Six pixels make a group of four words, 16 bytes, and a started group is written whole. A width
  // of 1920 gives 320 groups or 5120 bytes a row; 1280 gives 214 groups or 3424 bytes. dstPitch
  // must have room for that.
  const int groups = (width - 1) / 6 + 1;
  const int chromaWidth = width / 2;
  const int chromaPitch = width / 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* ys = y + ptrdiff_t(r) * width;
    const int cr = k420 ? r / 2 : r;
    const uint8_t* us = u + ptrdiff_t(cr) * chromaPitch;
    const uint8_t* vs = v + ptrdiff_t(cr) * chromaPitch;
    uint8_t* d = dst + ptrdiff_t(r) * dstPitch;
    auto Y = [&](int i) { return uint32_t(ys[std::min(i, width - 1)]) * 4 + lumaLow; };
    // A row one pixel wide has no chroma sample at all; 512, the 10-bit centre, then stands in so
    // that nothing is read from the chroma planes.
    auto U = [&](int i) {
      return chromaWidth ? uint32_t(us[std::min(i, chromaWidth - 1)]) * 4 + chromaLow : 512u;
    };
    auto V = [&](int i) {
      return chromaWidth ? uint32_t(vs[std::min(i, chromaWidth - 1)]) * 4 + chromaLow : 512u;
    };
    // Across the four words the fields run U0 Y0 V0, Y1 U1 Y2, V1 Y3 U2, Y4 V2 Y5, lowest bits
    // first. V210Row takes them apart in the same order, so the two must change together.
    for (int g = 0; g < groups; ++g, d += 16) {
      const int p = 6 * g;
      const int c = 3 * g;
      WriteLE32(d + 0, V210Word(U(c), Y(p), V(c)));
      WriteLE32(d + 4, V210Word(Y(p + 1), U(c + 1), Y(p + 2)));
      WriteLE32(d + 8, V210Word(V(c + 1), Y(p + 3), U(c + 2)));
      WriteLE32(d + 12, V210Word(Y(p + 4), V(c + 2), Y(p + 5)));
    }
  }
}

// Luma is rounded and chroma is cut off. Rounding can pass the top, 1023 giving 1025 >> 2 = 256,
// hence the clip; chroma can't exceed 1023 >> 2 = 255. A field written as 4y comes back as y.
inline uint8_t V210Luma(uint32_t f) { return ClipTable[int((f + 2) >> 2)]; }
inline uint8_t V210Chroma(uint32_t f) { return uint8_t(f >> 2); }

// One v210 row: `width` luma samples and, when u is not null, width / 2
// chroma samples of each plane.
void V210Row(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  // Unpacks whole 16-byte groups but stores only samples inside the row, so the source must hold
  // the last group completely even when the width is not a multiple of 6. An odd width keeps its
  // last luma sample, which has no chroma of its own.
  if (width <= 0) return;
  const int chromaWidth = width / 2;
  const int groups = (width - 1) / 6 + 1;
  for (int g = 0; g < groups; ++g, src += 16) {
    const uint32_t w[4] = {ReadLE32(src), ReadLE32(src + 4), ReadLE32(src + 8), ReadLE32(src + 12)};
    auto F = [&](int word, int field) { return (w[word] >> (10 * field)) & 0x3FF; };
    const uint32_t ly[6] = {F(0, 1), F(1, 0), F(1, 2), F(2, 1), F(3, 0), F(3, 2)};
    const uint32_t lu[3] = {F(0, 0), F(1, 1), F(2, 2)};
    const uint32_t lv[3] = {F(0, 2), F(2, 0), F(3, 1)};
    // The bounds matter in the last group: at width 1280, group 213 starts at pixel 1278 and only
    // two of its six luma samples and one of its three chroma samples are stored.
    for (int i = 0; i < 6 && 6 * g + i < width; ++i) y[6 * g + i] = V210Luma(ly[i]);
    if (u) {
      for (int i = 0; i < 3 && 3 * g + i < chromaWidth; ++i) {
        u[3 * g + i] = V210Chroma(lu[i]);
        v[3 * g + i] = V210Chroma(lv[i]);
      }
    }
  }
}

// ---- packed to planar ----

// One packed row of `pairs` pixel pairs; yOff/uOff/vOff are the byte offsets
// of Y0, U, V within a pair (Y1 at yOff + 2).
inline void PackedRow(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs, int yOff,
                      int uOff, int vOff) {
  for (int j = 0; j < pairs; ++j, s += 4) {
    y[2 * j] = s[yOff];
    y[2 * j + 1] = s[yOff + 2];
    // A null u asks for luma only; v is not looked at then. The 4:2:0 converters use this for rows
    // that must not touch the chroma row already written.
    if (u) {
      u[j] = s[uOff];
      v[j] = s[vOff];
    }
  }
}
// Both row helpers write an even number of luma samples, as the caller passes pixel pairs, not
// pixels.
inline void UYVYRow(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs) {
  PackedRow(s, y, u, v, pairs, 1, 0, 2);
}
inline void YUY2Row(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int pairs) {
  PackedRow(s, y, u, v, pairs, 0, 1, 3);
}

// ---- RGB to YUV helpers ----

// 2x2 block with chroma from the averaged R, G, B (rounded up per step).
template <Px (*kRead)(const uint8_t*)>
void BlockAveragedRgb(const uint8_t* top, const uint8_t* bottom, int bpp, uint8_t* yTop,
                      uint8_t* yBottom, uint8_t* u, uint8_t* v) {
  // Averages the colours first and converts once, where BlockMeanChroma converts four times and
  // averages the results. Rounding differs between the two, so swapping one for the other changes
  // the output slightly.
  const Px a = kRead(top), b = kRead(top + bpp), c = kRead(bottom), d = kRead(bottom + bpp);
  yTop[0] = LumaOf(a.r, a.g, a.b);
  yTop[1] = LumaOf(b.r, b.g, b.b);
  yBottom[0] = LumaOf(c.r, c.g, c.b);
  yBottom[1] = LumaOf(d.r, d.g, d.b);
  const int r = Avg2(Avg2(a.r, b.r), Avg2(c.r, d.r));
  const int g = Avg2(Avg2(a.g, b.g), Avg2(c.g, d.g));
  const int bl = Avg2(Avg2(a.b, b.b), Avg2(c.b, d.b));
  *u = UOf(r, g, bl);
  *v = VOf(r, g, bl);
}

// 2x2 block with chroma as the rounded mean of the four per-pixel values.
template <Px (*kRead)(const uint8_t*)>
void BlockMeanChroma(const uint8_t* top, const uint8_t* bottom, int bpp, uint8_t* yTop,
                     uint8_t* yBottom, uint8_t* u, uint8_t* v) {
  const Px p[4] = {kRead(top), kRead(top + bpp), kRead(bottom), kRead(bottom + bpp)};
  yTop[0] = LumaOf(p[0].r, p[0].g, p[0].b);
  yTop[1] = LumaOf(p[1].r, p[1].g, p[1].b);
  yBottom[0] = LumaOf(p[2].r, p[2].g, p[2].b);
  yBottom[1] = LumaOf(p[3].r, p[3].g, p[3].b);
  // The four raw values are summed without their offset, then 514 = 4 * 128 + 2 adds offset and
  // rounding in one step. A sum of -10 gives 504 >> 2 = 126, which is 125.5 rounded up.
  int su = 0, sv = 0;
  for (const Px& q : p) {
    su += URaw(q.r, q.g, q.b);
    sv += VRaw(q.r, q.g, q.b);
  }
  *u = ClipTable[(su + 514) >> 2];
  *v = ClipTable[(sv + 514) >> 2];
}

using BlockFn = void (*)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*, uint8_t*);

// Row pairs of an RGB source into planar 4:2:0. Bottom-up sources put memory
// rows 2k and 2k + 1 into destination rows h - 1 - 2k and h - 2 - 2k.
void RgbPairsTo420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int srcWidth, int srcHeight, int srcPitch, int bpp, bool bottomUp,
                   BlockFn block) {
  // An odd last row or column of the source is not converted. Positions are worked out from the
  // source size and only the pitches from dstWidth, so a smaller picture lands in the top left
  // corner and the destination must be at least as large as the source.
  const int pairs = srcHeight >> 1;
  const int cols = srcWidth >> 1;
  const int chromaPitch = dstWidth / 2;
  for (int k = 0; k < pairs; ++k) {
    const uint8_t* s0 = src + ptrdiff_t(2 * k) * srcPitch;
    const uint8_t* s1 = s0 + srcPitch;
    int row0, row1, crow;
    // With 480 rows, the first two memory rows go to picture rows 479 and 478 and chroma row 239;
    // the last two go to rows 1 and 0 and chroma row 0.
    if (bottomUp) {
      row0 = srcHeight - 1 - 2 * k;
      row1 = srcHeight - 2 - 2 * k;
      crow = srcHeight / 2 - 1 - k;
    } else {
      row0 = 2 * k;
      row1 = 2 * k + 1;
      crow = k;
    }
    uint8_t* y0 = y + ptrdiff_t(row0) * dstWidth;
    uint8_t* y1 = y + ptrdiff_t(row1) * dstWidth;
    uint8_t* uc = u + ptrdiff_t(crow) * chromaPitch;
    uint8_t* vc = v + ptrdiff_t(crow) * chromaPitch;
    for (int j = 0; j < cols; ++j) {
      block(s0 + 2 * j * bpp, s1 + 2 * j * bpp, bpp, y0 + 2 * j, y1 + 2 * j, uc + j, vc + j);
    }
  }
}

// One row of pixel pairs with chroma from the pair's averaged R, G, B.
template <Px (*kRead)(const uint8_t*)>
void RgbRowTo422(const uint8_t* s, int bpp, uint8_t* y, uint8_t* u, uint8_t* v, int pairs) {
  // Chroma is taken at half the horizontal resolution only; each row writes its own chroma row, so
  // callers need no row pairs and odd heights work.
  for (int j = 0; j < pairs; ++j, s += 2 * bpp) {
    const Px a = kRead(s), b = kRead(s + bpp);
    y[2 * j] = LumaOf(a.r, a.g, a.b);
    y[2 * j + 1] = LumaOf(b.r, b.g, b.b);
    const int r = Avg2(a.r, b.r), g = Avg2(a.g, b.g), bl = Avg2(a.b, b.b);
    u[j] = UOf(r, g, bl);
    v[j] = VOf(r, g, bl);
  }
}

// Black tail of a destination row right of the converted pixel pairs.
void ClearRowTail(uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int srcWidth) {
  // The tail starts at the even width, so the last column of an odd source, which the pair loops
  // skip, is blackened too. With a source of 5 and a destination of 8 pixels, 2 chroma samples
  // from index 2 and 4 luma samples from index 4 are filled. Without a wider destination nothing
  // is written.
  const int evenSrc = srcWidth & ~1;
  if (dstWidth <= srcWidth) return;
  const int samples = (dstWidth - evenSrc) / 2;
  CallFillBytes(u + evenSrc / 2, 128, uint32_t(samples));
  CallFillBytes(v + evenSrc / 2, 128, uint32_t(samples));
  CallFillBytes(y + evenSrc, 0, uint32_t(2 * samples));
}

bool SizesDiffer(int dstWidth, int dstHeight, int srcWidth, int srcHeight) {
  return dstWidth != srcWidth || dstHeight != srcHeight;
}

}  // namespace

// ============================================================================
// Planar to packed YUV, v210 and three-plane surfaces
// ============================================================================

void CopyYUV420ToSurface(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY,
                         uint8_t* dstU, uint8_t* dstV, int srcWidth, int srcHeight, int outWidth,
                         int outHeight, int pitch) {
  (void)outWidth;
  // Copies tightly packed planes onto a surface with its own pitch and blackens the rest. The
  // right-hand fill runs to the pitch, not to the output width, which is why outWidth goes unused.
  // All source rows are copied even when outHeight is smaller, so the surface has to hold them.
  if (srcHeight <= 0 || srcWidth <= 0) return;
  const int chromaWidth = srcWidth / 2;
  const int chromaPitch = pitch / 2;
  // Rounded up so that an odd last luma row still gets its chroma: 5 rows make 3 pairs, and the
  // inner loop's check against srcHeight keeps the third pair from reading a sixth row.
  const int pairs = ((srcHeight - 1) >> 1) + 1;
  for (int k = 0; k < pairs; ++k) {
    for (int r = 2 * k; r < 2 * k + 2 && r < srcHeight; ++r) {
      uint8_t* d = dstY + ptrdiff_t(r) * pitch;
      CallCopyBytes(d, y + ptrdiff_t(r) * srcWidth, uint32_t(srcWidth));
      if (srcWidth < pitch) CallFillBytes(d + srcWidth, 0, uint32_t(pitch - srcWidth));
    }
    uint8_t* du = dstU + ptrdiff_t(k) * chromaPitch;
    uint8_t* dv = dstV + ptrdiff_t(k) * chromaPitch;
    CallCopyBytes(du, u + ptrdiff_t(k) * chromaWidth, uint32_t(chromaWidth));
    CallCopyBytes(dv, v + ptrdiff_t(k) * chromaWidth, uint32_t(chromaWidth));
    if (chromaWidth < chromaPitch) {
      CallFillBytes(du + chromaWidth, 128, uint32_t(chromaPitch - chromaWidth));
      CallFillBytes(dv + chromaWidth, 128, uint32_t(chromaPitch - chromaWidth));
    }
  }
  // The black area starts behind the last copied rows: for 1080 rows on a surface of 1088, 8 luma
  // rows from row 1080 and 4 chroma rows from row 540.
  if (srcHeight < outHeight) {
    const int below = outHeight - srcHeight;
    CallFillBytes(dstY + ptrdiff_t(srcHeight) * pitch, 0, uint32_t(size_t(below) * pitch));
    const uint32_t chromaBytes = uint32_t(size_t(below / 2) * chromaPitch);
    CallFillBytes(dstU + ptrdiff_t(pairs) * chromaPitch, 128, chromaBytes);
    CallFillBytes(dstV + ptrdiff_t(pairs) * chromaPitch, 128, chromaBytes);
  }
}

// The unnamed int is the source height. Top-down kernels have no use for it, but it keeps their
// parameter list equal to that of the bottom-up ones, so they can share a function type in the
// table.
void YUV420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int, int width, int rows, int dstPitch) {
  PlanarToPacked<true, PackedOrder::kYUY2>(y, u, v, dst, srcWidth, width, rows, dstPitch);
}
void YUV422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int, int width, int rows, int dstPitch) {
  PlanarToPacked<false, PackedOrder::kYUY2>(y, u, v, dst, srcWidth, width, rows, dstPitch);
}
void YUV422ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int, int width, int rows, int dstPitch) {
  PlanarToPacked<false, PackedOrder::kUYVY>(y, u, v, dst, srcWidth, width, rows, dstPitch);
}
void YUV420ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int, int width, int rows, int dstPitch) {
  PlanarToPacked<true, PackedOrder::kUYVY>(y, u, v, dst, srcWidth, width, rows, dstPitch);
}

// Row 2k uses the even samples of chroma row k, row 2k + 1 the odd ones
// (s0, s1, ...). Pairs 0 and 1 take s0; pair 2m takes (s[m-1] + s[m] + 1) >> 1
// and pair 2m + 1 takes s[m]. Widths are meant to be multiples of 4; for other
// widths the row still ends at its last pair and a sample index past the
// chroma row repeats the row's last chroma sample.
void YUV420ToYUY2Interp(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                        int srcWidth, int, int width, int rows, int dstPitch) {
  // Works in row pairs, since both rows draw on the same chroma row; an odd last row is not
  // written.
  const int pairs = width >> 1;
  if (pairs <= 0) return;
  const int last = width / 2 - 1;  // last chroma sample of the row
  const int chromaPitch = srcWidth / 2;
  const int rowPairs = rows >> 1;
  for (int k = 0; k < rowPairs; ++k) {
    for (int parity = 0; parity < 2; ++parity) {
      const int r = 2 * k + parity;
      // __restrict promises the compiler that the destination overlaps none of the planes; an
      // in-place call would break that promise.
      const uint8_t* __restrict ys = y + ptrdiff_t(r) * srcWidth;
      // The chroma pointers are moved on by parity, so index 2m means sample 2m for the first row
      // and 2m + 1 for the second. Clamped indices therefore have parity subtracted again.
      const uint8_t* __restrict uc = u + ptrdiff_t(k) * chromaPitch + parity;
      const uint8_t* __restrict vc = v + ptrdiff_t(k) * chromaPitch + parity;
      uint8_t* __restrict d = dst + ptrdiff_t(r) * dstPitch;
      // In a row of a single pair the only chroma sample is 0. For the second row this gives
      // min(1, 0) - 1 = -1, which from the shifted pointer is sample 0 again.
      const int s0 = std::min(parity, last) - parity;
      int prevU = uc[s0], prevV = vc[s0];
      d[0] = ys[0], d[1] = uint8_t(prevU), d[2] = ys[1], d[3] = uint8_t(prevV);
      if (pairs > 1) d[4] = ys[2], d[5] = uint8_t(prevU), d[6] = ys[3], d[7] = uint8_t(prevV);
      // Groups of pairs 2m and 2m + 1; while pair 2m + 1 exists its sample
      // 2m + parity lies inside the chroma row.
      const int groups = (pairs - 2) >> 1;  // m = 1 .. groups
      for (int m = 1; m <= groups; ++m) {
        const int pu = uc[2 * m - 2], pv = vc[2 * m - 2];
        const int cu = uc[2 * m], cv = vc[2 * m];
        uint8_t* q = d + 8 * m;
        const uint8_t* l = ys + 4 * m;
        q[0] = l[0], q[1] = uint8_t((pu + cu + 1) >> 1), q[2] = l[1], q[3] = uint8_t((pv + cv + 1) >> 1);
        q[4] = l[2], q[5] = uint8_t(cu), q[6] = l[3], q[7] = uint8_t(cv);
      }
      // An odd number of pairs leaves one pair over. With 5 pairs, groups is 1, the loop writes
      // pairs 2 and 3, and m = 2 handles pair 4; with 8 pairs, m = 4 and the check fails. With a
      // single pair, m is 0 and pair 0 is written again with the same values.
      const int m = groups + 1;
      // Without a full group the previous sample is still s0 from the start of the row, so it must
      // not be replaced.
      if (groups > 0) {
        prevU = uc[2 * groups];
        prevV = vc[2 * groups];
      }
      if (2 * m < pairs) {
        // The sample wanted may lie one past the row: with 5 pairs the second row asks for sample
        // 5, gets the last one, 4, and averages it with sample 3.
        const int i = std::min(2 * m + parity, last) - parity;
        uint8_t* q = d + 8 * m;
        const uint8_t* l = ys + 4 * m;
        q[0] = l[0], q[1] = uint8_t(Avg2(prevU, uc[i])), q[2] = l[1], q[3] = uint8_t(Avg2(prevV, vc[i]));
      }
    }
  }
}

// The two unnamed ints are the source width and height. The planes are stepped by width instead,
// so they must be packed at exactly the converted width; a part of a wider picture can't be passed
// here.
void YUV420ToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int,
                  int width, int rows, int dstPitch) {
  PlanarToV210<true>(y, u, v, dst, width, rows, dstPitch, 0, 0);
}
void YUV422ToV210(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int,
                  int width, int rows, int dstPitch) {
  PlanarToV210<false>(y, u, v, dst, width, rows, dstPitch, 0, 0);
}
void YUV422ToV210Alt(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                     int srcWidth, int srcHeight, int width, int rows, int dstPitch, int centred) {
  // The zero case goes through the table and not straight to YUV422ToV210, so whichever kernel is
  // installed in that slot does the work. Otherwise the low bits are set: luma 16 becomes 66
  // instead of 64, and chroma 128 becomes 513 instead of 512.
  if (centred == 0) {
    ConversionSlot<PlanarToPackedFn>(kSlotYUV422ToV210)(y, u, v, dst, srcWidth, srcHeight, width,
                                                        rows, dstPitch);
    return;
  }
  PlanarToV210<false>(y, u, v, dst, width, rows, dstPitch, 2, 1);
}

// Swaps the bytes of every 16-bit pair; an odd last byte is copied as it is.
// Source and destination may be the same buffer.
void SwapYUY2UYVY(const uint8_t* src, uint8_t* dst, int count) {
  if (count <= 0) return;
  const int pairs = count >> 1;
  for (int i = 0; i < pairs; ++i) {
    // Both bytes are read before either is written; this is what allows working in place. As a
    // swap undoes itself, the same kernel serves both directions. The count is in bytes.
    const uint8_t a = src[2 * i], b = src[2 * i + 1];
    dst[2 * i] = b;
    dst[2 * i + 1] = a;
  }
  if (count & 1) dst[count - 1] = src[count - 1];
}

// ============================================================================
// YUV to RGB
// ============================================================================

namespace {

// 4:2:0 in row pairs; destination row of picture row r is rowOf(r).
template <Rgb8Order kOrder, int kBpp, bool kBottomUp>
void Planar420ToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                    int srcWidth, int srcHeight, int width, int rows, int dstPitch) {
  // Each chroma sample colours a block of 2 x 2 pixels, with its terms worked out once for both
  // pixels of a row. An odd last row or column is not written.
  const int pairs = rows >> 1;
  const int cols = width >> 1;
  const int chromaPitch = srcWidth / 2;
  for (int k = 0; k < pairs; ++k) {
    const uint8_t* uc = u + ptrdiff_t(k) * chromaPitch;
    const uint8_t* vc = v + ptrdiff_t(k) * chromaPitch;
    for (int half = 0; half < 2; ++half) {
      const int r = 2 * k + half;
      const uint8_t* ys = y + ptrdiff_t(r) * srcWidth;
      // The flip uses the full picture height, not the number of rows converted. With srcHeight
      // 480 and rows 240, a bottom-up call fills destination rows 479 down to 240 and leaves the
      // others alone.
      const int dr = kBottomUp ? srcHeight - 1 - r : r;
      uint8_t* d = dst + ptrdiff_t(dr) * dstPitch;
      for (int j = 0; j < cols; ++j) {
        const ChromaTerms t = TermsOf(uc[j], vc[j]);
        StoreRgb(d + (2 * j) * kBpp, PixelOf(ys[2 * j], t), kOrder);
        StoreRgb(d + (2 * j + 1) * kBpp, PixelOf(ys[2 * j + 1], t), kOrder);
      }
    }
  }
}

// The 4:2:2 counterpart: every row has its own chroma row, so rows need not be even. An odd last
// column is still left out.
template <Rgb8Order kOrder, int kBpp, bool kBottomUp>
void Planar422ToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                    int lumaPitch, int srcHeight, int width, int rows, int dstPitch) {
  const int cols = width >> 1;
  const int chromaPitch = lumaPitch / 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* ys = y + ptrdiff_t(r) * lumaPitch;
    const uint8_t* uc = u + ptrdiff_t(r) * chromaPitch;
    const uint8_t* vc = v + ptrdiff_t(r) * chromaPitch;
    const int dr = kBottomUp ? srcHeight - 1 - r : r;
    uint8_t* d = dst + ptrdiff_t(dr) * dstPitch;
    for (int j = 0; j < cols; ++j) {
      const ChromaTerms t = TermsOf(uc[j], vc[j]);
      StoreRgb(d + (2 * j) * kBpp, PixelOf(ys[2 * j], t), kOrder);
      StoreRgb(d + (2 * j + 1) * kBpp, PixelOf(ys[2 * j + 1], t), kOrder);
    }
  }
}

}  // namespace

void YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int srcWidth, int srcHeight, int width, int rows, int dstPitch) {
  Planar420ToRgb<Rgb8Order::kRGB, 3, false>(y, u, v, dst, srcWidth, srcHeight, width, rows,
                                            dstPitch);
}
// The Dib kernels write B, G, R with the picture's top row last in memory, the layout of a
// bottom-up bitmap; the RGB24 and XRGB kernels keep the picture's row order.
void YUV420ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int srcWidth, int srcHeight, int width, int rows, int dstPitch) {
  Planar420ToRgb<Rgb8Order::kBGR, 3, true>(y, u, v, dst, srcWidth, srcHeight, width, rows,
                                           dstPitch);
}
void YUV422ToDib24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int srcWidth, int srcHeight, int width, int rows, int dstPitch) {
  Planar422ToRgb<Rgb8Order::kBGR, 3, true>(y, u, v, dst, srcWidth, srcHeight, width, rows,
                                           dstPitch);
}
void YUV420ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int srcWidth,
                  int srcHeight, int width, int rows, int dstPitch) {
  Planar420ToRgb<Rgb8Order::kXRGB, 4, false>(y, u, v, dst, srcWidth, srcHeight, width, rows,
                                             dstPitch);
}
// The source planes are packed: luma pitch is the width, chroma half of it.
void YUV422ToXRGB(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int, int,
                  int width, int rows, int dstPitch) {
  // The height passed is 0 because only a bottom-up conversion reads it. To make this one
  // bottom-up, the real height would have to be handed through.
  Planar422ToRgb<Rgb8Order::kXRGB, 4, false>(y, u, v, dst, width, 0, width, rows, dstPitch);
}

// Nearest-neighbour scaling of a UYVY picture (pitch 2 * srcWidth) into a
// bottom-up B, G, R bitmap. Only even source rows are read.
void UYVYToDib24Scaled(const uint8_t* src, uint8_t* dst, int outWidth, int outHeight, int srcWidth,
                       int srcHeight, int dstPitch) {
  // A source narrower than 2 pixels holds no complete U, Y, V, Y group, so there would be no valid
  // chroma to read.
  if (outWidth <= 0 || outHeight <= 0 || srcWidth < 2) return;
  const int64_t rowBytes = 2 * int64_t(srcWidth);
  // The last byte of the last whole pair: with 5 source pixels it is 2 * 4 - 1 = 7. Limiting the
  // offset to it keeps an odd last pixel, whose group is incomplete, from being used.
  const int64_t lastPairByte = 2 * int64_t(srcWidth & ~1) - 1;
  for (int i = 0; i < outHeight; ++i) {
    // The product is formed in 64 bits, so large sizes can't overflow. Clearing the lowest bit
    // picks the even row; at equal heights output rows 0 and 1 both show source row 0.
    const int64_t sr = (int64_t(i) * srcHeight / outHeight) & ~int64_t(1);
    const uint8_t* row = src + sr * rowBytes;
    uint8_t* d = dst + ptrdiff_t(outHeight - 1 - i) * dstPitch;
    for (int j = 0; j < outWidth; ++j, d += 3) {
      // The column is scaled as a byte offset and then aligned twice: to 2 for the pixel's luma,
      // to 4 for its pair's chroma. From 720 to 360 pixels, column 1 gives 1 * 1440 / 360 = 4, so
      // luma comes from byte 5 and U and V from bytes 4 and 6.
      const int64_t o = std::min(int64_t(j) * rowBytes / outWidth, lastPairByte);
      const int yv = row[(o & ~int64_t(1)) + 1];
      const int64_t c = o & ~int64_t(3);
      StoreRgb(d, PixelOf(yv, TermsOf(row[c], row[c + 2])), Rgb8Order::kBGR);
    }
  }
}

// ============================================================================
// RGB to YUV
// ============================================================================

void RGB24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // Clearing comes first because the conversion only covers the source's area; the rest would keep
  // old contents. With equal sizes the fill is saved. The loops run over the source size, so a
  // destination smaller than the source is not cut to fit.
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  RgbPairsTo420(src, y, u, v, dstWidth, srcWidth, srcHeight, srcPitch, 3, false,
                BlockMeanChroma<ReadRGB>);
}

void Dib24ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // Same steps as RGB24ToYUV420, but for B, G, R rows stored bottom-up and with chroma from
  // averaged colours instead of averaged chroma.
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  RgbPairsTo420(src, y, u, v, dstWidth, srcWidth, srcHeight, srcPitch, 3, true,
                BlockAveragedRgb<ReadBGR>);
}

void Dib24ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, true);
  }
  const int chromaPitch = dstWidth / 2;
  for (int k = 0; k < srcHeight; ++k) {
    // Memory row 0 is the picture's bottom row. The flip is taken from srcHeight, so a shorter
    // picture sits at the top of the destination with the cleared area beneath it.
    const int row = srcHeight - 1 - k;
    RgbRowTo422<ReadBGR>(src + ptrdiff_t(k) * srcPitch, 3, y + ptrdiff_t(row) * dstWidth,
                         u + ptrdiff_t(row) * chromaPitch, v + ptrdiff_t(row) * chromaPitch,
                         srcWidth >> 1);
  }
}

// Half width: each group of four source pixels P0..P3 gives two output pixels,
// [1 2 1]/4-filtered around P0 (with the pixel before it in memory) and P2.
// Destination row pairs come from the source's last memory rows first; both
// rows of a pair write the chroma row and the second one's values remain.
void Dib24ToYUV420Half(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                       int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // A destination of half the source width counts as a different size, so it is cleared before
  // each conversion.
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  // Four source pixels, 12 bytes, make two luma samples and one chroma sample: a source 1440 wide
  // gives 360 groups, which is 720 luma samples a row. Up to three pixels left over at the end are
  // dropped.
  const int groups = srcWidth >> 2;
  const int chromaPitch = dstWidth / 2;
  const int rowsDone = (srcHeight >> 1) * 2;
  for (int r = 0; r < rowsDone; ++r) {
    const uint8_t* s = src + ptrdiff_t(srcHeight - 1 - r) * srcPitch;
    uint8_t* yd = y + ptrdiff_t(r) * dstWidth;
    uint8_t* ud = u + ptrdiff_t(r / 2) * chromaPitch;
    uint8_t* vd = v + ptrdiff_t(r / 2) * chromaPitch;
    for (int g = 0; g < groups; ++g) {
      const uint8_t* p0 = s + 12 * g;
      Px f[2];
      for (int o = 0; o < 2; ++o) {
        const uint8_t* c = p0 + 6 * o;  // P0 or P2
        const Px a = ReadBGR(c - 3), b = ReadBGR(c), d = ReadBGR(c + 3);
        // The weights add up to 4 and the result is cut off, not rounded: 10, 20 and 40 give (10 +
        // 40 + 40) >> 2 = 22. The filtered components stay within a byte, so the luma below needs
        // no clip.
        f[o] = {(a.r + 2 * b.r + d.r) >> 2, (a.g + 2 * b.g + d.g) >> 2, (a.b + 2 * b.b + d.b) >> 2};
        yd[2 * g + o] = uint8_t(((66 * f[o].r + 129 * f[o].g + 25 * f[o].b) >> 8) + 16);
      }
      // Offset and rounding in one step again, here for two values: 257 = 2 * 128 + 1. A raw sum
      // of -5 gives 252 >> 1 = 126.
      ud[g] = uint8_t((URaw(f[0].r, f[0].g, f[0].b) + URaw(f[1].r, f[1].g, f[1].b) + 257) >> 1);
      vd[g] = uint8_t((VRaw(f[0].r, f[0].g, f[0].b) + VRaw(f[1].r, f[1].g, f[1].b) + 257) >> 1);
    }
  }
}

void XRGBToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // Nothing is cleared in advance here. Each row pair is converted on its own and its right-hand
  // tail blackened straight after, so no byte of the converted area is written twice.
  const int pairs = srcHeight >> 1;
  const int chromaPitch = dstWidth / 2;
  for (int k = 0; k < pairs; ++k) {
    // Passing a height of 2 makes RgbPairsTo420 handle exactly this one pair, with all plane
    // pointers already moved to it.
    RgbPairsTo420(src + ptrdiff_t(2 * k) * srcPitch, y + ptrdiff_t(2 * k) * dstWidth,
                  u + ptrdiff_t(k) * chromaPitch, v + ptrdiff_t(k) * chromaPitch, dstWidth,
                  srcWidth, 2, srcPitch, 4, false, BlockAveragedRgb<ReadXRGB>);
    uint8_t* uc = u + ptrdiff_t(k) * chromaPitch;
    uint8_t* vc = v + ptrdiff_t(k) * chromaPitch;
    ClearRowTail(y + ptrdiff_t(2 * k) * dstWidth, uc, vc, dstWidth, srcWidth);
    // The second row's luma tail; its chroma is the pair's.
    const int evenSrc = srcWidth & ~1;
    // ClearRowTail covers one luma row, so the pair's second row is filled here, from the same
    // column and over the same length.
    if (dstWidth > srcWidth) {
      CallFillBytes(y + ptrdiff_t(2 * k + 1) * dstWidth + evenSrc, 0,
                    uint32_t(2 * ((dstWidth - evenSrc) / 2)));
    }
  }
  if (dstHeight & 1) {
    // One more black row at the current position; a 4:2:0 plane of odd
    // height ends half-way through this chroma row.
    CallFillBytes(y + ptrdiff_t(2 * pairs) * dstWidth, 0, uint32_t(dstWidth));
    CallFillBytes(u + ptrdiff_t(pairs) * chromaPitch, 128, uint32_t(dstWidth / 4));
    CallFillBytes(v + ptrdiff_t(pairs) * chromaPitch, 128, uint32_t(dstWidth / 4));
  }
}

void XRGBToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int,
                  int srcWidth, int srcHeight, int srcPitch) {
  // Needs no row pairs, so an odd height is converted completely. The destination height is not
  // taken into account, and rows below the source stay as they were.
  const int chromaPitch = dstWidth / 2;
  for (int r = 0; r < srcHeight; ++r) {
    uint8_t* yr = y + ptrdiff_t(r) * dstWidth;
    uint8_t* ur = u + ptrdiff_t(r) * chromaPitch;
    uint8_t* vr = v + ptrdiff_t(r) * chromaPitch;
    RgbRowTo422<ReadXRGB>(src + ptrdiff_t(r) * srcPitch, 4, yr, ur, vr, srcWidth >> 1);
    ClearRowTail(yr, ur, vr, dstWidth, srcWidth);
  }
}

void Dib32ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                   int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // Four bytes a pixel, bottom-up; the fourth byte is ignored, so an alpha value there has no
  // effect on the result.
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  RgbPairsTo420(src, y, u, v, dstWidth, srcWidth, srcHeight, srcPitch, 4, true,
                BlockAveragedRgb<ReadBGRX>);
}

void RGB565DibToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                       int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // Two bytes a pixel, bottom-up. Chroma is the mean of the four converted pixels, as in
  // RGB24ToYUV420.
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  RgbPairsTo420(src, y, u, v, dstWidth, srcWidth, srcHeight, srcPitch, 2, true,
                BlockMeanChroma<Read565>);
}

// ============================================================================
// Packed and v210 to planar
// ============================================================================

// One UYVY row: width >> 1 pixel pairs; chroma only when u is not null.
void UYVYRowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  // Fewer than 2 pixels hold no complete pair, so nothing is written; an odd last pixel is
  // skipped.
  if (width < 2) return;
  UYVYRow(src, y, u, v, width >> 1);
}

void V210RowToPlanar(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  V210Row(src, y, u, v, width);
}

// Two Y rows from the rows at src and src + srcPitch; chroma is the rounded
// mean of the first row and the row 2 * width bytes after it.
void UYVYRowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch,
                         int width) {
  // The second luma row is stored at y + width, so the luma plane's pitch must be the converted
  // width. Both luma rows and the chroma row come out of a single pass.
  const int pairs = width >> 1;
  const uint8_t* a = src;
  const uint8_t* b = src + 2 * ptrdiff_t(width);
  const uint8_t* second = src + srcPitch;
  for (int j = 0; j < pairs; ++j) {
    y[2 * j] = a[4 * j + 1];
    y[2 * j + 1] = a[4 * j + 3];
    u[j] = uint8_t(Avg2(a[4 * j], b[4 * j]));
    v[j] = uint8_t(Avg2(a[4 * j + 2], b[4 * j + 2]));
    y[width + 2 * j] = second[4 * j + 1];
    y[width + 2 * j + 1] = second[4 * j + 3];
  }
}

void V210RowPairToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int srcPitch,
                         int width) {
  // Only the first row supplies chroma; the null planes make the second call write luma alone. The
  // luma pitch is taken to be width here as well.
  V210Row(src, y, u, v, width);
  V210Row(src + srcPitch, y + width, nullptr, nullptr, width);
}

void UYVYToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  // Destination-width pixels of each row, but never more than the source
  // row holds: a wider destination keeps its black band on the right.
  const int width = std::min(dstWidth, srcWidth);
  // The row kernel is looked up once per picture, so a replacement in that slot is used here
  // without further change. The slot must have been filled before this kernel runs.
  const RowToPlanarFn row = ConversionSlot<RowToPlanarFn>(kSlotUYVYRowToPlanar);
  const int chromaPitch = dstWidth / 2;
  for (int k = 0; k < (srcHeight >> 1); ++k) {
    const uint8_t* s = src + ptrdiff_t(2 * k) * srcPitch;
    row(s, y + ptrdiff_t(2 * k) * dstWidth, u + ptrdiff_t(k) * chromaPitch,
        v + ptrdiff_t(k) * chromaPitch, width);
    // The second row is asked for luma only; passing the chroma planes would overwrite what the
    // first row has just stored.
    row(s + srcPitch, y + ptrdiff_t(2 * k + 1) * dstWidth, nullptr, nullptr, width);
  }
}

// Converts `srcHeight` rows of `srcWidth` pixels; the destination height is
// not used and nothing outside the converted area is touched.
void UYVYToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth, int,
                  int srcWidth, int srcHeight, int srcPitch) {
  const int chromaPitch = dstWidth / 2;
  for (int r = 0; r < srcHeight; ++r) {
    UYVYRow(src + ptrdiff_t(r) * srcPitch, y + ptrdiff_t(r) * dstWidth,
            u + ptrdiff_t(r) * chromaPitch, v + ptrdiff_t(r) * chromaPitch, srcWidth >> 1);
  }
}

namespace {
// Interlaced UYVY: even source rows fill the top half of each plane, odd rows
// the bottom half; within a field two successive rows share a chroma row and
// the second one's chroma remains.
template <bool kHalf>
void UYVYFields(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  const int chromaPitch = dstWidth / 2;
  // The second field begins half-way down each plane. For 720 x 576 that is 720 * 288 = 207360
  // luma bytes and 360 * 144 = 51840 chroma bytes in.
  const ptrdiff_t lumaField2 = ptrdiff_t(dstWidth) * (dstHeight / 2);
  const ptrdiff_t chromaField2 = ptrdiff_t(dstWidth / 2) * (dstHeight / 4);
  // The half-width variant converts both fields only when the heights are equal. With different
  // heights just the even source rows are used, and the picture is then a single field.
  const int fields = (kHalf && dstHeight != srcHeight) ? 1 : 2;
  for (int k = 0; k < (srcHeight >> 1); ++k) {
    for (int f = 0; f < fields; ++f) {
      // Source row 5 is k = 2 of the second field. In a 576-row destination its luma goes to row
      // 288 + 2 = 290 and its chroma to row 144 + 1 = 145.
      const uint8_t* s = src + ptrdiff_t(2 * k + f) * srcPitch;
      uint8_t* yr = y + f * lumaField2 + ptrdiff_t(k) * dstWidth;
      uint8_t* ur = u + f * chromaField2 + ptrdiff_t(k / 2) * chromaPitch;
      uint8_t* vr = v + f * chromaField2 + ptrdiff_t(k / 2) * chromaPitch;
      if (!kHalf) {
        UYVYRow(s, yr, ur, vr, srcWidth >> 1);
      } else {
        // Of every four pixels: luma of pixels 0 and 2, chroma of pixels 0-1.
        for (int g = 0; g < (srcWidth >> 2); ++g) {
          const uint8_t* q = s + 8 * g;
          yr[2 * g] = q[1];
          yr[2 * g + 1] = q[5];
          ur[g] = q[0];
          vr[g] = q[2];
        }
      }
    }
  }
}
}  // namespace

void UYVYToYUV420Fields(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                        int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  UYVYFields<false>(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch);
}
void UYVYToYUV420FieldsHalf(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                            int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  UYVYFields<true>(src, y, u, v, dstWidth, dstHeight, srcWidth, srcHeight, srcPitch);
}

// Rows 2k and 2k + 1 both write chroma row k; the second row's chroma remains.
void YUY2ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  const int chromaPitch = dstWidth / 2;
  // Runs over single rows, so an odd last row is converted too and writes chroma as well: 5 rows
  // touch chroma rows 0 to 2, and the planes must have room for the third.
  for (int r = 0; r < srcHeight; ++r) {
    YUY2Row(src + ptrdiff_t(r) * srcPitch, y + ptrdiff_t(r) * dstWidth,
            u + ptrdiff_t(r / 2) * chromaPitch, v + ptrdiff_t(r / 2) * chromaPitch, srcWidth >> 1);
  }
}

void YUY2ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // A shorter destination cuts off the bottom rows. The width isn't cut in the same way: whole
  // source rows are written, so dstWidth must be at least srcWidth.
  const int rows = std::min(srcHeight, dstHeight);
  // The fill is needed only where the destination reaches past the converted area, to the right or
  // below; if it is covered completely, the pass is saved.
  if (dstWidth > srcWidth || dstHeight > rows) ClearPlanar(y, u, v, dstWidth, dstHeight, true);
  const int chromaPitch = dstWidth / 2;
  for (int r = 0; r < rows; ++r) {
    YUY2Row(src + ptrdiff_t(r) * srcPitch, y + ptrdiff_t(r) * dstWidth,
            u + ptrdiff_t(r) * chromaPitch, v + ptrdiff_t(r) * chromaPitch, srcWidth >> 1);
  }
}

// For each row pair and each group of two UYVY pairs, the group's chroma is
// the rounded mean of its two pairs; the first row writes it to the even
// samples of chroma row k, the second row to the odd samples.
void UYVYToYUV420Alternate(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                           int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  if (SizesDiffer(dstWidth, dstHeight, srcWidth, srcHeight)) {
    ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  }
  // The planes that result hold two rows' chroma side by side in one chroma row, the arrangement
  // YUV420ToYUY2Interp reads back.
  const int chromaPitch = dstWidth / 2;
  const int groups = srcWidth >> 2;
  for (int k = 0; k < (srcHeight >> 1); ++k) {
    uint8_t* uc = u + ptrdiff_t(k) * chromaPitch;
    uint8_t* vc = v + ptrdiff_t(k) * chromaPitch;
    for (int parity = 0; parity < 2; ++parity) {
      const int r = 2 * k + parity;
      const uint8_t* s = src + ptrdiff_t(r) * srcPitch;
      // Luma goes through the shared row helper with null chroma planes, because the chroma of
      // this row has to be averaged and spread out by parity below.
      UYVYRow(s, y + ptrdiff_t(r) * dstWidth, nullptr, nullptr, srcWidth >> 1);
      for (int g = 0; g < groups; ++g) {
        const uint8_t* q = s + 8 * g;
        // Each group spans 8 bytes with U at 0 and 4 and V at 2 and 6. Group 3 of the second row
        // fills sample 2 * 3 + 1 = 7.
        uc[2 * g + parity] = uint8_t(Avg2(q[0], q[4]));
        vc[2 * g + parity] = uint8_t(Avg2(q[2], q[6]));
      }
    }
  }
}

void V210ToYUV420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  const int rows = std::min(srcHeight, dstHeight);
  if (dstWidth > srcWidth || dstHeight > rows) ClearPlanar(y, u, v, dstWidth, dstHeight, false);
  const int chromaPitch = dstWidth / 2;
  for (int r = 0; r < rows; ++r) {
    // Chroma comes from the even rows and the odd rows give luma only. This differs from
    // YUY2ToYUV420, where the odd row's chroma is the one that remains.
    const bool first = (r & 1) == 0;
    V210Row(src + ptrdiff_t(r) * srcPitch, y + ptrdiff_t(r) * dstWidth,
            first ? u + ptrdiff_t(r / 2) * chromaPitch : nullptr,
            first ? v + ptrdiff_t(r / 2) * chromaPitch : nullptr, srcWidth);
  }
}

void V210ToYUV422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dstWidth,
                  int dstHeight, int srcWidth, int srcHeight, int srcPitch) {
  // Height and clearing are handled as in V210ToYUV420, but each row keeps its own chroma, so none
  // is lost vertically.
  const int rows = std::min(srcHeight, dstHeight);
  if (dstWidth > srcWidth || dstHeight > rows) ClearPlanar(y, u, v, dstWidth, dstHeight, true);
  const int chromaPitch = dstWidth / 2;
  for (int r = 0; r < rows; ++r) {
    V210Row(src + ptrdiff_t(r) * srcPitch, y + ptrdiff_t(r) * dstWidth,
            u + ptrdiff_t(r) * chromaPitch, v + ptrdiff_t(r) * chromaPitch, srcWidth);
  }
}

// ============================================================================

void InstallPlainConversions() {
  // Fills the table entries with the kernels above. YUV422ToV210Alt and UYVYToYUV420 fetch other
  // kernels from the table while they run, so this must come before their first use. Anything that
  // puts different kernels into these slots has to run afterwards, or its entries are overwritten
  // here.
  KernelSlot* t = ConversionTable;
  SetSlot(t[kSlotCopyYUV420ToSurface], &CopyYUV420ToSurface);
  SetSlot(t[kSlotYUV420ToYUY2], &YUV420ToYUY2);
  SetSlot(t[kSlotYUV422ToYUY2], &YUV422ToYUY2);
  SetSlot(t[kSlotYUV422ToUYVY], &YUV422ToUYVY);
  SetSlot(t[kSlotYUV420ToUYVY], &YUV420ToUYVY);
  SetSlot(t[kSlotYUV420ToRGB24], &YUV420ToRGB24);
  SetSlot(t[kSlotYUV420ToDib24], &YUV420ToDib24);
  SetSlot(t[kSlotYUV422ToDib24], &YUV422ToDib24);
  SetSlot(t[kSlotUYVYToDib24Scaled], &UYVYToDib24Scaled);
  SetSlot(t[kSlotYUV420ToXRGB], &YUV420ToXRGB);
  SetSlot(t[kSlotYUV422ToXRGB], &YUV422ToXRGB);
  SetSlot(t[kSlotRGB24ToYUV420], &RGB24ToYUV420);
  SetSlot(t[kSlotDib24ToYUV420], &Dib24ToYUV420);
  SetSlot(t[kSlotDib24ToYUV422], &Dib24ToYUV422);
  SetSlot(t[kSlotDib24ToYUV420Half], &Dib24ToYUV420Half);
  SetSlot(t[kSlotXRGBToYUV420], &XRGBToYUV420);
  SetSlot(t[kSlotXRGBToYUV422], &XRGBToYUV422);
  SetSlot(t[kSlotDib32ToYUV420], &Dib32ToYUV420);
  SetSlot(t[kSlotUYVYToYUV420], &UYVYToYUV420);
  SetSlot(t[kSlotUYVYToYUV422], &UYVYToYUV422);
  SetSlot(t[kSlotUYVYToYUV420Fields], &UYVYToYUV420Fields);
  SetSlot(t[kSlotUYVYToYUV420FieldsHalf], &UYVYToYUV420FieldsHalf);
  SetSlot(t[kSlotYUY2ToYUV420], &YUY2ToYUV420);
  SetSlot(t[kSlotYUY2ToYUV422], &YUY2ToYUV422);
  SetSlot(t[kSlotUYVYRowToPlanar], &UYVYRowToPlanar);
  SetSlot(t[kSlotV210RowToPlanar], &V210RowToPlanar);
  SetSlot(t[kSlotUYVYToYUV420Alternate], &UYVYToYUV420Alternate);
  SetSlot(t[kSlotYUV420ToYUY2Interp], &YUV420ToYUY2Interp);
  SetSlot(t[kSlotUYVYRowPairToYUV420], &UYVYRowPairToYUV420);
  SetSlot(t[kSlotV210RowPairToYUV420], &V210RowPairToYUV420);
  SetSlot(t[kSlotYUV420ToV210], &YUV420ToV210);
  SetSlot(t[kSlotYUV422ToV210], &YUV422ToV210);
  SetSlot(t[kSlotYUV422ToV210Alt], &YUV422ToV210Alt);
  SetSlot(t[kSlotV210ToYUV420], &V210ToYUV420);
  SetSlot(t[kSlotV210ToYUV422], &V210ToYUV422);
  SetSlot(t[kSlotRGB565DibToYUV420], &RGB565DibToYUV420);
  SetSlot(t[kSlotSwapYUY2UYVY], &SwapYUY2UYVY);
  InstallScalingConversions();
}
