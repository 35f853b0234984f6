// Standby pictures, test patterns and the picture buffers of the decoder
// thread.
#include "decoder/standby.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder/decoder_core.h"
#include "decoder/decoder_thread.h"
#include "decoder/media_ports.h"
#include "decoder/resolution.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "picture/bitmap_file.h"
#include "picture/conversions.h"
#include "picture/cubic.h"
#include "platform/zero_pages.h"

uint8_t* WorkPicture = nullptr;
uint8_t* PreviousFieldPicture = nullptr;
uint8_t* BannerPicture = nullptr;
uint8_t* BannerScratch = nullptr;
uint8_t* OsdPicture = nullptr;

namespace {

constexpr int kMinBufferWidth = 3840;
constexpr int kMinBufferHeight = 2160;

uint8_t** const kBuffers[] = {&BannerPicture, &BannerScratch, &WorkPicture, &PreviousFieldPicture, &OsdPicture};

// The black standby picture: its luma bytes while BannerPicture holds it
// (nothing else written since FillBlack), 0 otherwise; and whether its
// memory was let go (ReleaseStandbyPages), to be filled again before use.
size_t g_blackLuma = 0;
bool g_blackReleased = false;

// BannerPicture holds a picture of its own from here on.
void BannerWritten() {
  g_blackLuma = 0;
  g_blackReleased = false;
}

size_t g_capacity = 0;       // bytes of each buffer
size_t g_pictureBytes = 0;   // 2 x ResW x ResH at the last set-up

int Positive(int v) { return v > 0 ? v : 1; }

size_t CapacityFor(int w, int h) {
  const size_t bytes = size_t(std::max(Positive(w), kMinBufferWidth)) * size_t(std::max(Positive(h), kMinBufferHeight)) * 4;
  return (bytes + 15) & ~size_t(15);
}

void FreeAll() {
  BannerWritten();
  for (uint8_t** b : kBuffers) {
    platform::FreeZeroPages(*b, g_capacity);
    *b = nullptr;
  }
  g_capacity = 0;
  g_pictureBytes = 0;
}

// Black (luma 0, chroma 128) for a 4:2:2 picture of w x h, within the buffer.
// The luma as fresh zero pages, which reading does not make resident.
void FillBlack(uint8_t* picture, int w, int h) {
  if (!picture) return;
  size_t luma = size_t(Positive(w)) * size_t(Positive(h));
  if (luma * 2 > g_capacity) luma = g_capacity / 2;
  platform::FillOnDemand(picture, luma, 0);
  std::memset(picture + luma, 128, luma);
  if (picture == BannerPicture) {
    g_blackLuma = luma;
    g_blackReleased = false;
  }
}

void WaitOnePulse() {
  if (platform::Event* e = SystemTimerEvent.load())
    e->Wait(20);
  else
    platform::SleepMs(1);
}

bool AudioOnlyNow() { return TransportPortInUse.audioOnly && TransportPortInUse.audioOnly(); }

// Rows of a plane: 1:1 when the heights differ by less than 16; a source of
// twice the rows gives one field; otherwise the nearest rows. Columns by
// cubic spline.
void ScalePlaneLines(const uint8_t* src, int sw, int sh, int srcPitch, uint8_t* dst, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  for (int i = 0; i < dh; ++i) {
    int row;
    if (std::abs(sh - dh) < 16)
      row = std::min(i, sh - 1);
    else if (sh == 2 * dh)
      row = 2 * i;
    else
      row = int((2 * int64_t(i) + 1) * sh / (2 * int64_t(dh)));
    row = std::min(row, sh - 1);
    const uint8_t* s = src + size_t(row) * srcPitch;
    uint8_t* d = dst + size_t(i) * dw;
    if (sw == dw)
      std::memcpy(d, s, size_t(dw));
    else
      ScaleLinesCubicStrided(d, s, 1, 1, 1, dw, sw, 0);
  }
}

void ScaleLinesFallback(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du, uint8_t* dv,
                        int sw, int sh, int dw, int dh, int srcPitch, bool is422) {
  ScalePlaneLines(sy, sw, sh, srcPitch, dy, dw, dh);
  const int csh = is422 ? sh : sh / 2, cdh = is422 ? dh : dh / 2;
  ScalePlaneLines(su, sw / 2, csh, srcPitch / 2, du, dw / 2, cdh);
  ScalePlaneLines(sv, sw / 2, csh, srcPitch / 2, dv, dw / 2, cdh);
}

bool SafePatternName(const char* name) {
  if (!name || !*name) return false;
  if (std::strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') return false;
  return true;
}

}  // namespace

size_t PictureBufferBytes() { return BannerPicture ? g_pictureBytes : 0; }
size_t PictureBufferCapacity() { return BannerPicture ? g_capacity : 0; }

void CheckAllocBanners() {
  platform::CsGuard g(SubsystemLock);
  const int w = Positive(Rx().ResW.load()), h = Positive(Rx().ResH.load());
  const size_t want = CapacityFor(w, h);
  // A larger output than the buffers hold needs new ones.
  if (BannerPicture && want > g_capacity) FreeAll();
  bool missing = false;
  for (uint8_t** b : kBuffers) missing |= *b == nullptr;
  if (missing) {
    const size_t size = g_capacity ? g_capacity : want;
    if (!BannerPicture) LogLine("CheckAllocBanners size*2=%d\n", int(size));
    // Mapped on demand: the buffers are sized for the largest picture, and
    // only what the stream in play writes of them becomes resident.
    for (uint8_t** b : kBuffers)
      if (!*b) *b = platform::AllocateZeroPages(size);
    g_capacity = size;
    bool failed = false;
    for (uint8_t** b : kBuffers) failed |= *b == nullptr;
    if (failed) {
      LogConsole("CheckAllocBanners: no memory for the picture buffers (%zu bytes each)\n", size);
      FreeAll();
      return;
    }
  }
  g_pictureBytes = std::min(size_t(w) * size_t(h) * 2, g_capacity);
}

void ReleaseStandbyPages() {
  platform::CsGuard g(SubsystemLock);
  if (!BannerPicture || g_blackLuma == 0 || g_blackReleased) return;
  platform::ReleasePages(BannerPicture, 2 * g_blackLuma);
  g_blackReleased = true;
}

const uint8_t* StandbyPictureForOutput() {
  platform::CsGuard g(SubsystemLock);
  if (BannerPicture && g_blackReleased) {
    // The pages let go read as zero: the chroma is filled again (the luma,
    // zero, is what they read as).
    std::memset(BannerPicture + g_blackLuma, 128, g_blackLuma);
    g_blackReleased = false;
  }
  return BannerPicture;
}

void CheckFreeBanners() {
  platform::CsGuard g(SubsystemLock);
  if (BannerPicture) LogLine("CheckFreeBanners\n");
  FreeAll();
}

void DarkenLuma(uint8_t* luma, size_t n, int skip) {
  if (skip || !luma) return;
  for (size_t i = 0; i < n; ++i) luma[i] = luma[i] > 15 ? uint8_t(luma[i] - 16) : 0;
}

void DoubleLinesInterpolated(uint8_t* dst, const uint8_t* src, int rows, int width) {
  if (rows <= 0 || width <= 0) return;
  const int body = width & ~15;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* a = src + size_t(r) * width;
    const uint8_t* b = a + width;
    uint8_t* copy = dst + size_t(2 * r) * width;
    uint8_t* mid = copy + width;
    std::memcpy(copy, a, size_t(width));
    for (int x = 0; x < body; x += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mid + x), _mm_avg_epu8(va, vb));
    }
    for (int x = body; x < width; ++x) mid[x] = uint8_t((a[x] + b[x] + 1) >> 1);
  }
}

int LoadStandbyImage(const char* folder, const char* name, int darken) {
  const std::string path = std::string(folder ? folder : "") + (name ? name : "");
  LogLine("loading standby image %s\n", path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "rb");
  CheckAllocBanners();
  const int outW = Positive(Rx().ResW.load()), outH = Positive(Rx().ResH.load());
  const bool is422 = VideoBufferColorSpace.load() == 1;
  bool loaded = false;
  int w = 0, h = 0;
  if (f && BannerPicture) {
    LogLine("Reading image file header (%s)\n", name);
    uint8_t header[kBitmapFileHeaderSize] = {};
    const bool haveHeader = std::fread(header, 1, sizeof header, f) == sizeof header;
    LogLine("Image file size %d\n", int(ReadLE32(header + 2)));
    LogLine("Reading image data...pBmp=%p \n", static_cast<void*>(BannerScratch));
    const size_t held = haveHeader ? std::fread(BannerScratch, 1, g_capacity, f) : 0;
    std::fclose(f);
    f = nullptr;
    LogLine("image data read\n");
    Dib24Bitmap bmp;
    const char* reason = "the file header is cut short";
    if (haveHeader && header[0] == 'B' && header[1] == 'M' &&
        ParseDib24Bitmap(BannerScratch, held, ReadLE32(header + 10), g_capacity, &bmp, &reason)) {
      w = bmp.width;
      h = bmp.height;
      LogLine("image file header file w=%d,file h=%d\n", w, h);
      // The w x h picture goes into BannerPicture while the pixels are in
      // BannerScratch.
      const size_t luma = size_t(w) * size_t(h);
      const size_t chroma = is422 ? luma / 2 : luma / 4;
      BannerWritten();
      uint8_t* y = BannerPicture;
      uint8_t* u = y + luma;
      uint8_t* v = u + chroma;
      std::memset(y, 0, luma);
      std::memset(u, 128, chroma * 2);
      if (auto convert = is422 ? ConversionAt<kSlotDib24ToYUV422>() : ConversionAt<kSlotDib24ToYUV420>())
        convert(bmp.bottomRow, y, u, v, w, h, w, h, bmp.pitch);
      DarkenLuma(y, luma, !darken);
      loaded = true;
    } else {
      if (haveHeader && !(header[0] == 'B' && header[1] == 'M')) reason = "it is not a bitmap file";
      LogConsole("Standby image %s refused: %s\n", path.c_str(), reason);
    }
  }
  if (f) std::fclose(f);
  if (loaded) {
    CheckScaleBanner(w, h);
    LogLine("Image file ready\n");
    return 1;
  }
  LogLine("BannerYUV=%p\n", static_cast<void*>(BannerPicture));
  FillBlack(BannerPicture, outW, outH);
  return 0;
}

void CheckScaleBanner(int w, int h) {
  CheckAllocBanners();
  const int outW = Positive(Rx().ResW.load()), outH = Positive(Rx().ResH.load());
  LogLine("CheckScaleBanner 422:%dx%d %dx%d\n", w, h, outW, outH);
  if (!BannerPicture || w <= 0 || h <= 0) return;
  if (size_t(outW) * size_t(outH) * 2 > g_capacity || size_t(w) * size_t(h) * 2 > g_capacity) return;
  const bool is422 = VideoBufferColorSpace.load() == 1;
  const size_t luma = size_t(w) * size_t(h), chroma = is422 ? luma / 2 : luma / 4;
  BannerWritten();
  std::memcpy(BannerScratch, BannerPicture, luma + 2 * chroma);
  const uint8_t* sy = BannerScratch;
  const uint8_t* su = sy + luma;
  const uint8_t* sv = su + chroma;
  const size_t outLuma = size_t(outW) * size_t(outH), outChroma = is422 ? outLuma / 2 : outLuma / 4;
  uint8_t* dy = BannerPicture;
  uint8_t* du = dy + outLuma;
  uint8_t* dv = du + outChroma;
  // The copy's rows are w bytes apart (its own row length).
  if (auto scale = is422 ? ConversionAt<kSlotScaleYUV422Lines>() : ConversionAt<kSlotScaleYUV420Lines>())
    scale(sy, su, sv, dy, du, dv, w, h, outW, outH, w);
  else
    ScaleLinesFallback(sy, su, sv, dy, du, dv, w, h, outW, outH, w, is422);
}

void LoadStandbyPicture() {
  if (AudioOnlyNow()) {
    CheckAllocBanners();
    LoadStandbyImage("", "qv-audio-only-bmp.bmp", 1);
    PanelTestSignal = 1;
    return;
  }
  PanelTestSignal = 0;
  WaitOnePulse();
  StatusHoldCycles = 30;
  CheckAllocBanners();
  if (!LoadStandbyImage("", "qv-4k-bmp.bmp", 1) && !LoadStandbyImage("", "qv-hd-bmp.bmp", 1)) {
    if (IsPal) {
      if (!LoadStandbyImage("", "qv-transport-bmp-pal.bmp", 1)) LoadStandbyImage("", "qv-transport-bmp.bmp", 1);
    } else {
      LoadStandbyImage("", "qv-transport-bmp.bmp", 1);
    }
  }
  PanelTestSignal = -1;
}

int LoadTestPattern(const char* name) {
  if (!SafePatternName(name)) {
    // The name comes from outside: it never leaves the patterns folder.
    LogConsole("Test pattern name refused: %s\n", name ? name : "");
    CheckAllocBanners();
    FillBlack(BannerPicture, Rx().ResW.load(), Rx().ResH.load());
  } else {
    const std::string path = std::string("patterns/") + name + ".bmp";
    // In the current folder, or else beside the program, where the build
    // puts the patterns.
    std::string folder;
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
      std::fclose(f);
    else
      folder = SettingsFolder();
    LogLine("Loading test pattern: %s%s\n", folder.c_str(), path.c_str());
    LoadStandbyImage(folder.c_str(), path.c_str(), 1);
  }
  PanelTestSignal = 1;
  return 1;
}
