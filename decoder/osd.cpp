// On-screen text and audio level bars.
#include "decoder/osd.h"

#include <cstdio>
#include <cstring>

#include "decoder/decoder_core.h"
#include "decoder/media_ports.h"
#include "decoder/resolution.h"
#include "decoder/standby.h"
#include "decoder/startup_settings.h"
#include "decoder/timing.h"
#include "output/audio_output.h"
#include "output/output_globals.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"

namespace {

// Shadow and ink of DrawText and DrawTextBlended; the tall, packed and right-aligned text
// functions write 0 and 255 instead.
constexpr int kShadowValue = 16;
constexpr int kInkValue = 240;

// Clips each pixel, so a glyph may hang over any edge of the plane. It does not test the data
// pointer; the callers do that first.
inline void Put(const OsdPlane& p, int x, int y, int value) {
  if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.data[size_t(y) * p.stride + x] = uint8_t(value);
}

// Calls fn(column, row) for every ink pixel of the glyph.
template <class F>
void ForEachInk(int code, F fn) {
  // OsdFont is indexed by the code directly, so a code outside 0 to 255 draws nothing.
  if (code < 0 || code > 255) return;
  const uint8_t* rows = OsdFont[code];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k)
      if (rows[r] & (1u << k)) fn(k, r);
}

// Luma and chroma of one pixel of a packed UYVY picture.
inline void PutPacked(const OsdPackedPicture& p, int x, int y, int luma) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
  uint8_t* row = p.data + size_t(y) * p.stride;
  // Only luma is written here, the odd bytes of the row (pixel 3 is byte 7); GreyPackedCell sets
  // the chroma.
  row[2 * x + 1] = uint8_t(luma);
}
// Takes the colour out of the 8x16 cell behind a double-height glyph and leaves its luma alone, so
// the picture still shows through in grey.
inline void GreyPackedCell(const OsdPackedPicture& p, int x, int y) {
  for (int r = 0; r < 16; ++r)
    for (int k = 0; k < 8; ++k) {
      const int px = x + k, py = y + r;
      if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
      uint8_t* row = p.data + size_t(py) * p.stride;
      // Two neighbouring pixels share one U and one V: pixels 4 and 5 both lead to bytes 8 and 10.
      // A cell that starts at an odd x therefore also greys the pixel to its left.
      row[4 * (px / 2)] = 128;
      row[4 * (px / 2) + 2] = 128;
    }
}

// A null text becomes an empty one, so the drawing loops need no test of their own.
const char* Text(const char* t) { return t ? t : ""; }

}  // namespace

void DrawGlyph(int code, const OsdPlane& plane, int x, int y, int value) {
  if (!plane.data) return;
  ForEachInk(code, [&](int k, int r) { Put(plane, x + k, y + r, value); });
}

void DrawText(const char* text, const OsdPlane& plane, int x, int y) {
  // Stops once the ink would start beyond the right edge, as later characters lie further right
  // still. Characters left of the plane are walked through and clipped.
  for (const char* c = Text(text); *c && x - 1 < plane.width; ++c, x += kGlyphAdvance) {
    // Without the cast a byte above 127 could turn negative where char is signed, and ForEachInk
    // would drop it.
    const int code = static_cast<unsigned char>(*c);
    DrawGlyph(code, plane, x, y, kShadowValue);
    // The ink goes one pixel up and left of the shadow and comes second, so that it wins where the
    // two overlap.
    DrawGlyph(code, plane, x - 1, y - 1, kInkValue);
  }
}

void DrawGlyphTall(int code, const OsdPlane& plane, int x, int y, int value) {
  if (!plane.data) return;
  ForEachInk(code, [&](int k, int r) {
    // Each font row fills two picture rows, row 3 going to y + 6 and y + 7, which makes the glyph
    // 8x16.
    Put(plane, x + k, y + 2 * r, value);
    Put(plane, x + k, y + 2 * r + 1, value);
  });
}

void DrawTextTall(const char* text, const OsdPlane& plane, int x, int y) {
  for (const char* c = Text(text); *c && x - 1 < plane.width; ++c, x += kGlyphAdvance) {
    const int code = static_cast<unsigned char>(*c);
    DrawGlyphTall(code, plane, x, y, 0);
    DrawGlyphTall(code, plane, x - 1, y - 1, 255);
  }
}

void DrawGlyphUYVY(int code, const OsdPackedPicture& picture, int x, int y, int value) {
  if (!picture.data) return;
  // DrawTextUYVY comes through here twice per character, for shadow and ink. The second greying
  // leaves the shadow intact because it changes chroma only.
  GreyPackedCell(picture, x, y);
  ForEachInk(code, [&](int k, int r) {
    PutPacked(picture, x + k, y + 2 * r, value);
    PutPacked(picture, x + k, y + 2 * r + 1, value);
  });
}

void DrawTextUYVY(const char* text, const OsdPackedPicture& picture, int x, int y) {
  for (const char* c = Text(text); *c && x - 1 < picture.width; ++c, x += kGlyphAdvance) {
    const int code = static_cast<unsigned char>(*c);
    DrawGlyphUYVY(code, picture, x, y, 0);
    DrawGlyphUYVY(code, picture, x - 1, y - 1, 255);
  }
}

// Draws from the last character backwards. x is the left edge of the last character's cell, not
// the right edge of the text.
void DrawTextRightAligned(const char* text, const OsdPlane& plane, int x, int y) {
  const char* t = Text(text);
  // The test comes before the decrement, so an empty text ends the loop at once although i is
  // unsigned.
  for (size_t i = std::strlen(t); i-- > 0 && x + 8 >= 0; x -= kGlyphAdvance) {
    const int code = static_cast<unsigned char>(t[i]);
    DrawGlyph(code, plane, x, y, 0);
    DrawGlyph(code, plane, x - 1, y - 1, 255);
  }
}

void DrawTextUYVYRightAligned(const char* text, const OsdPackedPicture& picture, int x, int y) {
  const char* t = Text(text);
  for (size_t i = std::strlen(t); i-- > 0 && x + 8 >= 0; x -= kGlyphAdvance) {
    const int code = static_cast<unsigned char>(t[i]);
    DrawGlyphUYVY(code, picture, x, y, 0);
    DrawGlyphUYVY(code, picture, x - 1, y - 1, 255);
  }
}

void BlendGlyph(int code, const OsdPlane& plane, int x, int y, int value, int weight) {
  if (!plane.data) return;
  ForEachInk(code, [&](int k, int r) {
    const int px = x + k, py = y + r;
    if (px < 0 || py < 0 || px >= plane.width || py >= plane.height) return;
    uint8_t& pixel = plane.data[size_t(py) * plane.stride + px];
    // Weight runs from 0 (pixel kept) to 16 (value replaces it). A pixel of 100 with value 240 and
    // weight 4 gives (12 * 100 + 4 * 240) >> 4 = 135.
    pixel = uint8_t(((16 - weight) * pixel + weight * value) >> 4);
  });
}

void DrawTextBlended(const char* text, const OsdPlane& plane, int x, int y, int opacity) {
  if (opacity < 0) return;
  // A weight above 16 would make the picture's share in BlendGlyph negative.
  if (opacity > 16) opacity = 16;
  for (const char* c = Text(text); *c && x - 1 < plane.width; ++c, x += kGlyphAdvance) {
    const int code = static_cast<unsigned char>(*c);
    BlendGlyph(code, plane, x, y, kShadowValue, opacity);
    BlendGlyph(code, plane, x - 1, y - 1, kInkValue, opacity);
  }
}

// Each font pixel becomes a block 16 wide and 8 high, so one glyph covers 128x64 pixels.
void DrawGlyphBlocks(int code, const OsdPlane& plane, int x, int y) {
  if (!plane.data) return;
  ForEachInk(code, [&](int k, int r) {
    for (int by = 0; by < 8; ++by)
      for (int bx = 0; bx < 16; ++bx) Put(plane, x + 16 * k + bx, y + 8 * r + by, 255);
  });
}

// Draws into a planar picture whose rows have no padding and whose U and V planes follow the luma
// directly, as OnScreenStep lays them out in OsdPicture.
void DrawAudioLevelBar(int channel, int level, uint8_t* luma, int x, int y, int width, int height, int layout) {
  const int room = width - x;
  // Bars need a picture of at least 240 columns with their rows inside it.
  if (!luma || width < 240 || height < y + 10 || room <= 0 || y < 0 || x < 0) return;
  // The level is clamped to 0 to 255 and halved to fit a bar of 128 columns.
  int L = 128, a = (level < 0 ? 0 : level > 255 ? 255 : level) / 2;
  // Bar and level shrink together until the bar takes at most three quarters of the room. With 140
  // columns of room the limit is 105, so 128 becomes 96 and a level of 127 becomes 95.
  while (L > room * 3 / 4) {
    L = L * 3 / 4;
    a = a * 3 / 4;
  }
  const int h = x + L > width ? room : L;
  const int f = h < a ? h : a;
  // With a single column of room the bar shrinks to nothing.
  if (h <= 0) return;
  const OsdPlane plane{luma, width, height, width};
  // Channels 0 to 7 are labelled 1 to 8; the mask keeps the label to one digit.
  const char label[2] = {char('1' + (channel & 7)), 0};
  DrawText(label, plane, x - 8, y);

  auto row = [&](int j) { return luma + size_t(y + j) * width + x; };
  std::memset(row(1), 240, size_t(h));
  for (int j = 2; j <= 4; ++j) {
    uint8_t* r = row(j);
    // The filled part is grey and the rest black. f never exceeds h, so the second length cannot
    // go negative.
    std::memset(r, 120, size_t(f));
    std::memset(r + f, 0, size_t(h - f));
    r[0] = 240;
    r[h - 1] = 240;
  }
  std::memset(row(5), 240, size_t(h));

  const int chromaWidth = width / 2;
  // Layout 1 has chroma rows for every luma row, other layouts for every second one. This size
  // must agree with OnScreenStep's, or V is looked for in the wrong place.
  const size_t uSize = size_t(chromaWidth) * height / (layout == 1 ? 1 : 2);
  uint8_t* u = luma + size_t(width) * height;
  uint8_t* v = u + uSize;
  // One chroma row tints the bar, chosen to fall on its middle rows: with y = 50 that is row 54 in
  // layout 1, otherwise row 26, which covers luma rows 52 and 53.
  const int chromaRow = layout == 1 ? y + 4 : (y + 2) / 2;
  const size_t at = size_t(chromaRow) * chromaWidth + x / 2;
  const int n = h / 2;
  const int g = n > 0 ? f * n / h : 0;
  for (int j = 0; j < n; ++j) {
    u[at + j] = 128;
    // V climbs along the filled part, from greenish through neutral to reddish; beyond the level
    // it stays neutral. With n = 64, column 32 gets 127.
    v[at + j] = uint8_t(j < g ? j * 255 / n : 128);
  }
}

// Only formats text. Lines whose mode is off stay empty.
OsdLines BuildOsdLines(const OsdInputs& in) {
  OsdLines out;
  char text[1024];
  if (in.showTimer) {
    const int32_t count = in.videoFrameCount;
    const int s = in.frameRate > 0 ? int(count / in.frameRate) : 0;
    // Adding 0.3 lifts 29.97 to 30 and leaves 25 at 25. At 29.97, frame 1800 reads 00:01:00.00. A
    // rate of 0 gives zeros instead of a division by zero.
    const int framesPerSecond = int(in.frameRate + 0.3);
    std::snprintf(text, sizeof text, "TIME: %d (%02d:%02d:%02d.%02d)", int(count), s / 3600, s / 60 % 60, s % 60,
                  framesPerSecond > 0 ? int(count % framesPerSecond) : 0);
    out.title = text;
  } else {
    out.title = "Quellvane HDTV Transport";
  }
  if (in.fix1080i == 1)
    std::snprintf(text, sizeof text, "1920x1080i Native:%dx%d %2.2f", in.resW, in.resH, in.frameRate);
  else if (in.fix720p == 1)
    std::snprintf(text, sizeof text, "1280x720p Native:%dx%d %2.2f", in.resW, in.resH, in.frameRate);
  else
    std::snprintf(text, sizeof text, "%dx%d %2.2ffps", in.resW, in.resH, in.frameRate);
  out.size = text;
  if (in.autoJitter) {
    std::snprintf(text, sizeof text, "[%d J1=%d J2=%d] MBPS=%1.1f", in.autoJitterSecondsLeft, in.jitter1, in.jitter2,
                  in.receiveMbps);
    out.autoJitter = text;
    if (in.autoJitterRestart) out.autoJitter += " DELAYED";
    std::snprintf(text, sizeof text, "[LATENCY C=%4d M=%4d T=%1.1f ]", int(in.currentLatencyMs),
                  int(in.latencyLimitMs), in.decoderLatencyMs / 1000.0);
    out.latency = text;
  }
  if (in.abn) {
    // With 0xFFFF as latency only the time left is shown; other values are divided by 1000, so
    // 2500 reads 2.5.
    if (in.abnRequestedLatency == 0xFFFF)
      std::snprintf(text, sizeof text, "TIME LEFT: %3d", in.abnTimeLeft);
    else
      std::snprintf(text, sizeof text, "TIME LEFT: %3d REQUESTED LATENCY:%1.1f BITRATE%d", in.abnTimeLeft,
                    in.abnRequestedLatency / 1000.0, in.abnBitrate);
    out.abn = text;
  }
  return out;
}

// Draws on a copy: on true the three pointers lead into OsdPicture, which the next call
// overwrites; on false they are unchanged.
bool OnScreenStep(const uint8_t** y, const uint8_t** u, const uint8_t** v, const OsdInputs& in) {
  if (!(in.autoJitter || in.showAudioLevel || in.showTimer || in.abn) || in.resW <= 50 || in.resH <= 50) return false;
  const OsdLines lines = BuildOsdLines(in);
  const size_t luma = size_t(in.resW) * size_t(in.resH);
  const size_t chroma = in.layout == 1 ? size_t(in.resW / 2) * in.resH : size_t(in.resW / 2) * in.resH / 2;
  // All three planes must fit: 1920x1080 needs 4,147,200 bytes in layout 1 and 3,110,400
  // otherwise.
  if (!OsdPicture || !*y || !*u || !*v || luma + 2 * chroma > PictureBufferCapacity()) return false;
  std::memcpy(OsdPicture, *y, luma);
  std::memcpy(OsdPicture + luma, *u, chroma);
  std::memcpy(OsdPicture + luma + chroma, *v, chroma);
  *y = OsdPicture;
  *u = OsdPicture + luma;
  *v = OsdPicture + luma + chroma;
  uint8_t* plane = OsdPicture;
  const OsdPlane p{plane, in.resW, in.resH, in.resW};

  // Audio levels alone bring no text. The height limit keeps the title, 64 rows above the bottom,
  // inside the picture.
  if (in.firstFetchDone && !in.streamFileOpen && (in.showTimer || in.autoJitter || in.abn) && in.resH > 128) {
    constexpr int x = 50;
    if (in.abn) std::memset(plane, 0, luma);
    // n counts text lines of 10 rows. Metadata starts at row 20, or at 30 below the stream info,
    // and empty entries take no line.
    int n = 2;
    if (!in.streamInfo.empty()) {
      DrawText(in.streamInfo.c_str(), p, x, 20);
      n = 3;
    }
    DrawText(lines.title.c_str(), p, x, in.resH - 64);
    DrawText(lines.size.c_str(), p, x, in.resH - 54);
    for (const std::string& m : in.metadata) {
      if (m.empty()) continue;
      DrawText(m.c_str(), p, x, n * 10);
      ++n;
    }
    if (in.autoJitter) {
      DrawText("AUTOJITTER IN PROGRESS", p, x, (n + 2) * 10);
      DrawText(lines.autoJitter.c_str(), p, x, (n + 3) * 10);
      DrawText(lines.latency.c_str(), p, x, (n + 4) * 10);
      // Steps past the three lines just drawn: with n = 5 they sit at rows 70 to 90, and the ABN
      // lines follow at 120 and 130.
      n += 5;
    }
    if (in.abn) {
      DrawText("ABN IS IN PROGRESS", p, x, (n + 2) * 10);
      DrawText(lines.abn.c_str(), p, x, (n + 3) * 10);
    }
  }
  if (in.showAudioLevel || in.abn)
    for (int i = 0; i < 8; ++i)
      DrawAudioLevelBar(i, in.levels[i], plane, 55, in.resH - 190 + 16 * i, in.resW, in.resH, in.layout);
  return true;
}

// Tests the same four conditions as OnScreenStep, so the inputs are gathered only when something
// may be drawn; keep the two in step. An unbound port entry counts as off.
bool OnScreenTextWanted() {
  const TransportPort& t = TransportPortInUse;
  return (t.autoJitter && t.autoJitter()) || Out().ShowAudioLevel.load() != 0 || Options.ShowTimer.load() != 0 ||
         (t.abnInProgress && t.abnInProgress());
}

void DecoderOnScreenStep(const uint8_t** y, const uint8_t** u, const uint8_t** v, int width, int height, int layout,
                         bool firstFetchDone, bool streamFileOpen, uint32_t currentLatencyMs, int32_t latencyLimitMs) {
  if (!OnScreenTextWanted()) return;
  const TransportPort& t = TransportPortInUse;
  OsdInputs in;
  // The switches are read afresh and may have changed since the test above; OnScreenStep decides
  // by these values.
  in.autoJitter = t.autoJitter && t.autoJitter();
  in.showAudioLevel = Out().ShowAudioLevel.load() != 0;
  in.showTimer = Options.ShowTimer.load() != 0;
  in.abn = t.abnInProgress && t.abnInProgress();
  in.resW = width;
  in.resH = height;
  in.layout = layout;
  in.firstFetchDone = firstFetchDone;
  in.streamFileOpen = streamFileOpen;
  in.videoFrameCount = Rx().VideoFrameCount.load();
  in.frameRate = FrameRate;
  in.fix1080i = Out().Fix1080i.load();
  in.fix720p = Out().Fix720p.load();
  in.autoJitterSecondsLeft = Rx().AutoJitterSecondsLeft.load();
  in.jitter1 = Rx().NETWORK_JITTER.load();
  in.jitter2 = RxFeedback().NETWORK_JITTER2.load();
  in.autoJitterRestart = t.autoJitterRestart && t.autoJitterRestart();
  in.receiveMbps = Rx().ReceiveMbps.load();
  in.currentLatencyMs = currentLatencyMs;
  in.latencyLimitMs = latencyLimitMs;
  in.decoderLatencyMs = Rx().DecoderLatencyMs.load();
  in.abnRequestedLatency = Rx().Metadata.AbnLatency;
  in.abnBitrate = Rx().Metadata.AbnBitrate;
  in.abnTimeLeft = Rx().Metadata.AbnTimeLeft;
  // strnlen bounds the read even if the array holds no terminating zero.
  in.streamInfo.assign(Options.StreamInfoText, strnlen(Options.StreamInfoText, sizeof Options.StreamInfoText));
  // The receive thread writes these texts; each keeps its last byte 0.
  const MetadataValues& metadata = Rx().Metadata;
  for (int i = 0; i < 10; ++i) in.metadata[i].assign(metadata.Texts[i], strnlen(metadata.Texts[i], kMetadataTextSize - 1));
  for (int i = 0; i < 8; ++i) in.levels[i] = Out().AudioLevelMeters[i].load();
  // The result can be ignored: when nothing was drawn, the caller's pointers still lead to its own
  // picture.
  OnScreenStep(y, u, v, in);
}
