// Fuzz target of the standby bitmaps: the input is a bitmap file. Its
// contents behind the 14-byte file header are held in a buffer of exactly
// their size, checked as the standby loader checks them and, when taken,
// converted into a planar picture (4:2:2 or 4:2:0 by the input's last
// byte) of exactly the size it needs, then darkened. Any read or write
// beyond what is held or made is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/standby.h"
#include "foundation/byte_order.h"
#include "picture/bitmap_file.h"
#include "picture/conversions.h"

namespace {

// A picture larger than this (as 4:2:2) is refused, as one larger than the
// standby buffers is.
constexpr size_t kMaxPictureBytes = size_t(2) * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 14 || data[0] != 'B' || data[1] != 'M') return 0;
  std::vector<uint8_t> held(data + 14, data + size);
  Dib24Bitmap bmp;
  const char* reason = nullptr;
  if (!ParseDib24Bitmap(held.empty() ? nullptr : held.data(), held.size(), ReadLE32(data + 10), kMaxPictureBytes,
                          &bmp, &reason))
    return 0;
  const bool is422 = (data[size - 1] & 1) != 0;
  const size_t luma = size_t(bmp.width) * size_t(bmp.height);
  const size_t chroma = is422 ? luma / 2 : luma / 4;
  std::vector<uint8_t> picture(luma + 2 * chroma, 0);
  uint8_t* y = picture.data();
  uint8_t* u = y + luma;
  uint8_t* v = u + chroma;
  if (is422)
    Dib24ToYUV422(bmp.bottomRow, y, u, v, bmp.width, bmp.height, bmp.width, bmp.height, bmp.pitch);
  else
    Dib24ToYUV420(bmp.bottomRow, y, u, v, bmp.width, bmp.height, bmp.width, bmp.height, bmp.pitch);
  DarkenLuma(y, luma, 0);
  return 0;
}
