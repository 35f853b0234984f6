// On-screen text and audio level bars: drawn by the decoder thread into a
// copy of the outgoing picture (OsdPicture), so its own pictures stay
// untouched. Text uses an 8x8 bitmap font with a one-pixel shadow; every
// glyph is clipped at the edges of the plane it is drawn into.
#pragma once

#include <cstdint>
#include <string>

// 256 glyphs of 8 rows; bit k of a row byte is column k from the left, a set
// bit is ink. Codes 33 to 127 have glyphs, all others are empty.
extern const uint8_t (&OsdFont)[256][8];

constexpr int kGlyphAdvance = 9;

// An 8-bit plane: width x height samples, rows `stride` bytes apart.
struct OsdPlane {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};
// A packed UYVY picture: width x height pixels, rows `stride` bytes apart.
struct OsdPackedPicture {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Sets the ink pixels of one glyph whose top-left corner is at (x, y).
void DrawGlyph(int code, const OsdPlane& plane, int x, int y, int value);
// Draws a text with the top-left corner of the first glyph's shadow at
// (x, y): each glyph's shadow (16) at (x, y), the glyph (240) at
// (x - 1, y - 1), 9 pixels on per character.
void DrawText(const char* text, const OsdPlane& plane, int x, int y);
// One labelled level bar of channel 0..7 with level 0..255 into the luma
// plane of a width x height picture in the layout given (1 = 4:2:2,
// 0 = 4:2:0; the chroma planes follow the luma plane).
void DrawAudioLevelBar(int channel, int level, uint8_t* luma, int x, int y, int width, int height, int layout);

// Further forms of the text family (shadow one pixel right of and below the
// glyph, 9 pixels on per character).
void DrawGlyphTall(int code, const OsdPlane& plane, int x, int y, int value);
void DrawTextTall(const char* text, const OsdPlane& plane, int x, int y);
void DrawGlyphUYVY(int code, const OsdPackedPicture& picture, int x, int y, int value);
void DrawTextUYVY(const char* text, const OsdPackedPicture& picture, int x, int y);
void DrawTextRightAligned(const char* text, const OsdPlane& plane, int x, int y);
void DrawTextUYVYRightAligned(const char* text, const OsdPackedPicture& picture, int x, int y);
void BlendGlyph(int code, const OsdPlane& plane, int x, int y, int value, int weight);
void DrawTextBlended(const char* text, const OsdPlane& plane, int x, int y, int opacity);
void DrawGlyphBlocks(int code, const OsdPlane& plane, int x, int y);

// What one on-screen step shows.
struct OsdInputs {
  bool autoJitter = false, showAudioLevel = false, showTimer = false, abn = false;
  int resW = 0, resH = 0;
  int layout = 1;  // of the outgoing picture: 1 = 4:2:2, 0 = 4:2:0
  bool firstFetchDone = false;
  bool streamFileOpen = false;
  int32_t videoFrameCount = 0;
  double frameRate = 25;
  int fix1080i = 0, fix720p = 0;
  int autoJitterSecondsLeft = 0, jitter1 = 0, jitter2 = 0;
  bool autoJitterRestart = false;
  double receiveMbps = 0;
  uint32_t currentLatencyMs = 0;  // cl
  int32_t latencyLimitMs = 0;     // M
  uint32_t decoderLatencyMs = 0;
  int abnRequestedLatency = 0, abnBitrate = 0, abnTimeLeft = 0;
  std::string streamInfo;
  std::string metadata[10];  // Slug, Location, Connectivity, Reporter, Producer, Network1..3, GPS_X, GPS_Y
  int levels[8] = {};
};

struct OsdLines {
  std::string title, size, autoJitter, latency, abn;
};
OsdLines BuildOsdLines(const OsdInputs& in);

// The on-screen step: when anything is to be shown, copies the outgoing
// picture (resW x resH, planes y, u, v) into OsdPicture, draws on the copy
// and points the three planes at it. Returns true when the planes changed.
bool OnScreenStep(const uint8_t** y, const uint8_t** u, const uint8_t** v, const OsdInputs& in);

// Whether anything is drawn on the pictures now (timer, level bars, the
// AUTOJITTER or bandwidth-test texts).
bool OnScreenTextWanted();
// The decoder thread's call: gathers the inputs from the running system and
// runs the step on a picture of width x height in the layout given.
void DecoderOnScreenStep(const uint8_t** y, const uint8_t** u, const uint8_t** v, int width, int height, int layout,
                         bool firstFetchDone, bool streamFileOpen, uint32_t currentLatencyMs, int32_t latencyLimitMs);
