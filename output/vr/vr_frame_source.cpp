#include "output/vr/vr_frame_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "picture/bitmap_file.h"
#include "picture/conversions.h"
#include "picture/dispatch.h"

platform::CriticalSection VrFrameSource::copyLock_;

namespace {
// Larger logos than a 1080-line picture are refused: the logo sits beside a
// picture in the same texture.
constexpr size_t kMaxLogoPictureBytes = size_t(1920) * 1080 * 2;
constexpr size_t kMaxLogoFileBytes = size_t(64) << 20;
}  // namespace

VrFrameSource::VrFrameSource() {
  if (!LoadLogo()) ConsolePrintf("Cannot load Quellvane logo!\n");
  ConsolePrintf("------------------ \n");
}

VrFrameSource::~VrFrameSource() = default;

bool VrFrameSource::LoadLogo() {
  const std::string path = SettingsFolder() + kVrLogoFile;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  long fileSize = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) fileSize = std::ftell(f);
  std::rewind(f);
  uint8_t header[kBitmapFileHeaderSize] = {};
  const bool haveHeader = std::fread(header, 1, sizeof header, f) == sizeof header;
  // The size field of the file header is not trusted: no more is read than
  // the file holds behind the header, and never more than a logo can need.
  std::vector<uint8_t> data;
  if (haveHeader && fileSize > long(kBitmapFileHeaderSize)) {
    const size_t held = std::min(size_t(fileSize) - kBitmapFileHeaderSize, kMaxLogoFileBytes);
    const size_t claimed = std::min<size_t>(ReadLE32(header + 2), held);
    data.resize(claimed);
    data.resize(std::fread(data.data(), 1, claimed, f));
  }
  std::fclose(f);
  ConsolePrintf("Logo, %d bytes read\n", int(data.size()));
  Dib24Bitmap bmp;
  const char* reason = "the file header is cut short";
  if (!haveHeader || header[0] != 'B' || header[1] != 'M' ||
      !ParseDib24Bitmap(data.data(), data.size(), ReadLE32(header + 10), kMaxLogoPictureBytes, &bmp, &reason)) {
    if (haveHeader && (header[0] != 'B' || header[1] != 'M')) reason = "it is not a bitmap file";
    LogConsole("Logo %s refused: %s\n", path.c_str(), reason);
    return false;
  }
  auto convert = ConversionAt<kSlotDib24ToYUV420>();
  if (!convert) return false;
  const size_t luma = size_t(bmp.width) * size_t(bmp.height);
  logoY_.assign(luma, 0);
  logoU_.assign(luma / 4, 128);
  logoV_.assign(luma / 4, 128);
  convert(bmp.bottomRow, logoY_.data(), logoU_.data(), logoV_.data(), bmp.width, bmp.height, bmp.width, bmp.height,
          bmp.pitch);
  logoWidth_ = bmp.width;
  logoHeight_ = bmp.height;
  ConsolePrintf("Logo is loaded, size=%dx%d\n", logoWidth_, logoHeight_);
  return true;
}

int VrFrameSource::SetFrameSize(int width, int height) {
  {
    platform::CsGuard g(copyLock_);
    width_ = width;
    height_ = height;
    halfWidth_ = width / 2;
    halfHeight_ = height / 2;
  }
  if (sizeChanged) sizeChanged(width, height);
  return 1;
}

void VrFrameSource::SetTextureLayout(int textureWidth, int textureHeight, int layout) {
  platform::CsGuard g(copyLock_);
  textureWidth_ = textureWidth;
  textureHeight_ = textureHeight;
  layout_ = layout;
  logoFlag_ = kVrLogoFlagNew;
}

void VrFrameSource::SetPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                               int colorSpace) {
  platform::CsGuard g(copyLock_);
  y_ = y;
  u_ = u;
  v_ = v;
  w_ = width;
  h_ = height;
  colorSpace_ = colorSpace;
}

// The area beside the picture in layouts 2 and 16: the chroma rows grey, and
// the logo where it fits, clipped to the n Y rows and m chroma rows of r
// bytes. Layout 2 centres it in the right half (or aligns it right when it is
// wider than that half); layout 16 doubles each logo row into two texture
// rows, centred across the whole row width.
void VrFrameSource::PlaceLogo(uint8_t* dst, int n, int m, int r) {
  uint8_t* chroma = dst + size_t(n) * size_t(r);
  const bool doubled = layout_ == 16;
  const int lw = logoWidth_, lh = logoHeight_;
  const bool fits = HasLogo() && r >= lw && (doubled ? height_ >= 2 * lh : height_ >= lh);
  std::memset(chroma, 128, size_t(m) * size_t(r));
  if (!fits) return;
  const int rowsY = std::min(doubled ? 2 * lh : lh, n);
  const int x0 = (doubled ? (r - lw) / 2 : std::min(r / 2 + (r / 2 - lw) / 2, r - lw)) & ~1;
  const int y0 = ((n - rowsY) / 2) & ~1;
  for (int t = 0; t < rowsY; ++t)
    std::memcpy(dst + size_t(y0 + t) * size_t(r) + size_t(x0), logoY_.data() + size_t(doubled ? t / 2 : t) * size_t(lw),
                size_t(lw));
  const int cw = lw / 2;
  const int rowsC = std::min(doubled ? lh : lh / 2, m - y0 / 2);
  for (int t = 0; t < rowsC; ++t) {
    const size_t from = size_t(doubled ? t / 2 : t) * size_t(cw);
    uint8_t* row = chroma + size_t(y0 / 2 + t) * size_t(r);
    std::memcpy(row + x0 / 2, logoU_.data() + from, size_t(cw));
    std::memcpy(row + r / 2 + x0 / 2, logoV_.data() + from, size_t(cw));
  }
}

void VrFrameSource::CopyFrameToTexture(uint8_t* destination, int eye) {
  platform::CsGuard g(copyLock_);
  if (!destination || !y_ || !u_ || !v_ || w_ <= 0 || h_ <= 0) return;
  const int W = width_, H = height_;
  // Chroma rows of a 4:2:2 picture are taken every second row.
  const int s = colorSpace_ == 1 ? w_ : w_ / 2;
  int n = std::min(H, h_), m = std::min(H / 2, h_ / 2), r = W;
  if (layout_ == 2) {
    n /= 2;
    m /= 2;
    r = 2 * W;
  } else if (layout_ == 16) {
    r = 2 * W;
  } else if (layout_ == 3) {
    n /= 2;
    m /= 2;
  }
  // Nothing is written outside the texture as it was made.
  if (r > textureWidth_ || n + m > textureHeight_ || n <= 0) return;
  if ((layout_ == 2 || layout_ == 16) && logoFlag_) PlaceLogo(destination, n, m, r);
  const uint8_t* y = y_;
  const uint8_t* u = u_;
  const uint8_t* v = v_;
  if (eye == 1 && (layout_ == 2 || layout_ == 3)) {
    y += size_t(n) * size_t(w_);
    u += size_t(m) * size_t(s);
    v += size_t(m) * size_t(s);
  }
  const size_t luma = size_t(std::min(W, w_));
  for (int row = 0; row < n; ++row)
    std::memcpy(destination + size_t(row) * size_t(r), y + size_t(row) * size_t(w_), luma);
  // A chroma row is half the picture's width: a narrower picture than the
  // texture copies no more than its own row.
  const size_t chroma = size_t(std::min(W / 2, w_ / 2));
  uint8_t* c = destination + size_t(n) * size_t(r);
  for (int row = 0; row < m; ++row) {
    std::memcpy(c + size_t(row) * size_t(r), u + size_t(row) * size_t(s), chroma);
    std::memcpy(c + size_t(row) * size_t(r) + size_t(r / 2), v + size_t(row) * size_t(s), chroma);
  }
}
