#include "picture/bitmap_file.h"

#include "foundation/byte_order.h"
#include "picture/conversions.h"

bool ParseDib24Bitmap(const uint8_t* info, size_t size, uint32_t pixelOffset, size_t maxPictureBytes,
                      Dib24Bitmap* out, const char** reason) {
  auto refuse = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (!info || size < 40) return refuse("the info header is cut short");
  const uint32_t infoSize = ReadLE32(info);
  if (infoSize < 40 || infoSize > 124 || infoSize > size) return refuse("the info header size is not that of a bitmap");
  const int32_t w = int32_t(ReadLE32(info + 4)), h = int32_t(ReadLE32(info + 8));
  if (w <= 0 || h <= 0) return refuse("the width or height is not positive");
  if (w > kMaxBitmapSide || h > kMaxBitmapSide) return refuse("the picture is too large");
  if (ReadLE16(info + 12) != 1 || ReadLE16(info + 14) != 24 || ReadLE32(info + 16) != 0)
    return refuse("the pixels are not uncompressed 24-bit");
  // The pixels start at the file header's offset; an offset of 0 means
  // directly behind the info header. An offset inside the headers is bad.
  size_t start = infoSize;
  if (pixelOffset != 0) {
    if (pixelOffset < kBitmapFileHeaderSize + infoSize) return refuse("the pixel offset points into the header");
    start = pixelOffset - kBitmapFileHeaderSize;
  }
  // An odd last column or row is left out (the chroma covers pixel pairs).
  const int ew = w & ~1, eh = h & ~1;
  if (ew < 2 || eh < 2) return refuse("the picture is too small");
  if (size_t(ew) * size_t(eh) * 2 > maxPictureBytes) return refuse("the picture is too large");
  const size_t pitch = size_t(DibRowPitch(w, 24));
  const size_t last = size_t(h) - 1;
  if (start > size || pitch * last + size_t(w) * 3 > size - start) return refuse("the file is cut short");
  out->width = ew;
  out->height = eh;
  out->pitch = int(pitch);
  // The bottom row comes first in the file; with an odd height the top row
  // is the one left out.
  out->bottomRow = info + start;
  return true;
}
