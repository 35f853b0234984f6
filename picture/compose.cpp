/*
 * Places one decoded slice into its band of the output picture. TileFirstRow turns the slice index
 * into the band's first row and doubles as the layout check. ComposeTile moves the destination
 * planes to that row, cuts the slice at the picture's end and takes one of three ways: block
 * copies when the widths match, HalveLine row by row in 3D, or row copies limited to the narrower
 * width. No state is kept between calls.
 */
#include "picture/compose.h"

#include <algorithm>
#include <cstddef>

#include "picture/dispatch.h"

int HalveLine(uint8_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = uint8_t((src[2 * i] + src[2 * i + 1]) >> 1);
  return n;
}

int TileFirstRow(int outHeight, int tileIndex, int tileCount, int threeD) {
  const int d = threeD ? tileCount / 2 : tileCount;
  if ((d != 2 && d != 4 && d != 8) || tileIndex < 0 || tileIndex >= tileCount) return -1;
  // Bands are rounded up to whole 16 rows: 1080 rows in 4 bands give 270, raised to 272, so tile 3
  // starts at row 816. In 3D the second half of the indices maps onto the same bands: of 8 tiles,
  // tile 5 starts at 272 like tile 1.
  const int t = ((outHeight / d) + 15) & ~15;
  return t * (tileIndex >= d ? tileIndex - d : tileIndex);
}

int ComposeTile(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* srcY,
                const uint8_t* srcU, const uint8_t* srcV, int outWidth, int outHeight,
                int sliceWidth, int sliceRows, int colorSpace, int tileIndex, int tileCount,
                int halve, int highDefinition, int threeD) {
  const int first = TileFirstRow(outHeight, tileIndex, tileCount, threeD);
  if (first < 0) return 0;
  // A short picture can leave the last bands without rows.
  if (first >= outHeight) return 0;
  const int d = threeD ? tileCount / 2 : tileCount;
  const bool rightView = threeD && tileIndex >= d;
  int rows = std::max(sliceRows, 0);
  // With 1080 rows in 4 bands the last one starts at 816; a slice of 272 rows would end at 1088
  // and is cut to 264.
  if (first + rows > outHeight) rows = outHeight - first;

  const bool is422 = colorSpace == 1;
  const int outChroma = outWidth / 2;
  const int sliceChroma = sliceWidth / 2;
  dstY += ptrdiff_t(first) * outWidth;
  const ptrdiff_t chromaOffset = ptrdiff_t(is422 ? first : first / 2) * outChroma;
  dstU += chromaOffset;
  dstV += chromaOffset;

  const bool squeezed = threeD && halve;
  // Equal widths mean equal pitches, so each plane can go over as one block. Squeezed rows can't,
  // as they fill only half of each output row.
  if (sliceWidth == outWidth && !squeezed) {
    if (rightView) {
      // 3D without halving: the right view goes to a second picture area.
      const ptrdiff_t area = highDefinition ? 4147200 : ptrdiff_t(outWidth) * outHeight * 2;
      dstY += area;
      dstU += area;
      dstV += area;
    }
    CallCopyBytes(dstY, srcY, uint32_t(size_t(sliceWidth) * rows));
    const size_t chromaBytes = size_t(sliceChroma) * (is422 ? rows : rows / 2);
    CallCopyBytes(dstU, srcU, uint32_t(chromaBytes));
    CallCopyBytes(dstV, srcV, uint32_t(chromaBytes));
    return 1;
  }

  if (threeD) {
    // HalveLine reads two source samples for each one it writes. With halve and an output 1920
    // wide, a row becomes 960 luma and 480 chroma samples, and the right view starts that far into
    // the same row.
    const int len = halve ? outWidth / 2 : outWidth;
    if (halve && rightView) {
      dstY += len;
      dstU += len / 2;
      dstV += len / 2;
    }
    auto lumaRow = [&](int r) {
      HalveLine(dstY + ptrdiff_t(r) * outWidth, srcY + ptrdiff_t(r) * sliceWidth, len);
    };
    auto chromaRow = [&](int r) {
      HalveLine(dstU + ptrdiff_t(r) * outChroma, srcU + ptrdiff_t(r) * sliceChroma, len / 2);
      HalveLine(dstV + ptrdiff_t(r) * outChroma, srcV + ptrdiff_t(r) * sliceChroma, len / 2);
    };
    if (is422) {
      for (int r = 0; r < rows; ++r) lumaRow(r), chromaRow(r);
    } else {
      // One chroma row serves two luma rows, so an odd last row is not written.
      for (int p = 0; p < (rows >> 1); ++p) lumaRow(2 * p), lumaRow(2 * p + 1), chromaRow(p);
    }
    return 1;
  }

  // Plain row copy when the slice is narrower than the output; a wider slice
  // is cut at the output row's end.
  const int lumaBytes = std::min(sliceWidth, outWidth);
  const int chromaBytes = std::min(sliceChroma, outChroma);
  auto lumaRow = [&](int r) {
    CallCopyBytes(dstY + ptrdiff_t(r) * outWidth, srcY + ptrdiff_t(r) * sliceWidth,
                  uint32_t(lumaBytes));
  };
  auto chromaRow = [&](int r) {
    CallCopyBytes(dstU + ptrdiff_t(r) * outChroma, srcU + ptrdiff_t(r) * sliceChroma,
                  uint32_t(chromaBytes));
    CallCopyBytes(dstV + ptrdiff_t(r) * outChroma, srcV + ptrdiff_t(r) * sliceChroma,
                  uint32_t(chromaBytes));
  };
  if (is422) {
    for (int r = 0; r < rows; ++r) lumaRow(r), chromaRow(r);
  } else {
    for (int p = 0; p < (rows >> 1); ++p) lumaRow(2 * p), lumaRow(2 * p + 1), chromaRow(p);
  }
  return 1;
}
