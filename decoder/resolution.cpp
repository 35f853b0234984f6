#include "decoder/resolution.h"

#include <cstdio>

#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "transport/standard_switch.h"

double FrameRate = 29.97;
int32_t IsPal = 0;
std::atomic<int32_t> StreamPictureHeight{0};

namespace {
// ResH as the last load planned it.
std::atomic<int32_t> g_plannedHeight{0};

// The SD height the input standard asks for. Without a picture of its own
// the decoder plans the standard's SD height (a 480-line setting under PAL
// input is shown as 576 lines). A height the stream itself set is kept: its
// pictures are coded at that height, the codec must be opened at it, and
// mapping it again would make the metadata or the geometry check restart the
// decoder at every start (a 320x240 stream at 25 frames a second: the
// metadata stores 240, the plan makes it 288, the metadata restarts...). Such
// a picture is decoded at its own size; the video output scales or places it
// in its PAL or NTSC frame as it does with any other SD size.
int StandardSdHeight(int h, int inputStandard) {
  if (h == StreamPictureHeight.load()) return h;
  if (inputStandard == kStandardPal) {
    if (h == 480) return 576;
    if (h == 240) return 288;
  } else if (inputStandard == kStandardNtsc) {
    if (h == 576) return 480;
    if (h == 288) return 240;
  }
  return h;
}

void LogSliceSizes() {
  LogLine("SliceW0=%d,SliceW1=%d,SliceW2=%d,SliceW3=%d\n", SliceW[0], SliceW[1], SliceW[2], SliceW[3]);
  LogLine("SliceH0=%d,SliceH1=%d,SliceH2=%d,SliceH3=%d\n", SliceH[0], SliceH[1], SliceH[2], SliceH[3]);
}
}  // namespace

int StandardFromPictureHeight(int h) {
  if (StandardConfirmed.load()) return -1;
  const int full = h < 480 ? h * 2 : h;
  if (full == 480) return kStandardNtsc;
  if (full == 576) return kStandardPal;
  return -1;
}

int ShownPictureHeight(int height) { return height > 1080 && height <= 1088 ? 1080 : height; }

int SlicedPictureHeight(int count, int sum) { return count <= 4 && sum > 2160 && sum <= 2176 ? 2160 : sum; }

int ClampDimension(int x) {
  if (x < 32) return 32;
  if (x > 4096) return 4096;
  return x;
}

// Sizes already in range are not written again: the slice threads read
// them while the decoder thread plans a restart.
void ClampSliceSizes() {
  for (int k = 0; k < kSliceCount; ++k) {
    if (const int32_t w = ClampDimension(SliceW[k]); w != SliceW[k]) SliceW[k] = w;
    if (const int32_t h = ClampDimension(SliceH[k]); h != SliceH[k]) SliceH[k] = h;
  }
}

void AdjustRes() {
  LogLine("AdjustRes IN : %dx%d %f isPal=%d InputStandard=%d Enable2Slice=%d\n", int(ResW), int(ResH), FrameRate, int(IsPal),
          int(InputStandard), int(Enable2Slice));
  const int oldHeight = ResH;
  ResW = ClampDimension(ResW);
  ResH = ClampDimension(ResH);

  if (Enable2Slice != 0) {
    ClampSliceSizes();
    const int n = Enable2Slice;
    int h = SliceH[0] + SliceH[1];
    if (n >= 4) h += SliceH[2] + SliceH[3];
    if (n >= 5) h += SliceH[4];
    if (n >= 6) h += SliceH[5];
    if (n >= 7) h += SliceH[6];
    if (n >= 8) h += SliceH[7];
    // Eight slices of a 1280 or 1920 wide picture carry two eyes.
    if (n == 8 && h != 2160 && (SliceW[0] == 1280 || SliceW[0] == 1920)) h /= 2;
    ResW = ClampDimension(SliceW[0]);
    h = ClampDimension(h);

    // Height snapping: rule 1 keeps HD heights at 720 or at most 1080,
    // rule 2 lifts anything wider than HD to 2160.
    bool rule1;
    if (ResW == 3840)
      rule1 = (h == 1080 || h == 1088);
    else
      rule1 = ResW <= 1920;
    if (!rule1 && h >= 2160) rule1 = true;
    if (rule1) {
      if (h >= 720 && h < 1080) h = 720;
    } else {
      h = 2160;
    }
    if (oldHeight == 2160)
      h = 2160;
    else if (h > 1080)
      h = 1080;
    ResH = h;

    if (n == 4 && !(SliceH[0] == SliceH[1] && SliceH[1] == SliceH[2])) {
      LogLine("Error is H (%d) slices %d %d %d %d !\n", int(ResH), SliceH[0], SliceH[1], SliceH[2], SliceH[3]);
      const int even = (ResH / 4 + 15) & ~15;
      SliceH[0] = SliceH[1] = SliceH[2] = even;
      LogLine("Result is H (%d) slices %d %d %d %d !\n", int(ResH), SliceH[0], SliceH[1], SliceH[2], SliceH[3]);
    }
  }

  if ((InputStandard == 6 || InputStandard == 7 || InputStandard == 8) && ResW == 4096) {
    ResW = 3840;
    for (int k = 0; k < kSliceCount; ++k) SliceW[k] = 3840;
    LogLine("Disabling 4096 for 50/60! Not supported !\n");
  }

  if (ResH == 720) {
    FrameRate = 59.94;
    IsPal = InputStandard == kStandardPal;
    if (IsPal) FrameRate = 50.0;
    if (InputStandard == kStandard23976) FrameRate = kRate23976;
    if (InputStandard == kStandard24) FrameRate = 24.0;
  } else if (ResH == 1088 || ResH == 1080 || ResH == 540 || ResH == 544 || ResH == 2160 || ResW == 1920 ||
             ResW == 3840) {
    FrameRate = 29.97;
    IsPal = InputStandard == kStandardPal;
    if (IsPal) FrameRate = 25.0;
    switch (InputStandard) {
      case kStandard23976: FrameRate = kRate23976; break;
      case kStandard24: FrameRate = 24.0; break;
      case kStandard30: FrameRate = 30.0; break;
      case kStandard50: FrameRate = 50.0; break;
      case kStandard5994: FrameRate = 59.94; break;
      case kStandard60: FrameRate = 60.0; break;
      default: break;
    }
    if (Fix720p) {
      Fix720p = 0;
      LogLine("Disabling 720p for 1080 input! Not supported !\n");
    }
    if (InputStandard == kStandard23976 && OutputStandard != kStandard23976) OutputStandard = kStandard23976;
  } else {
    if (ResW > 720) ResW = 720;
    if (ResH > 576) {
      ResH = 576;
      FrameRate = 25.0;
      IsPal = 1;
    } else if (ResH == 480 || ResH == 240 || ResH == 144) {
      FrameRate = 29.97;
      IsPal = 0;
    } else {
      FrameRate = 25.0;
      IsPal = 1;
    }
    if (InputStandard == kStandardPal) {
      ResH = StandardSdHeight(ResH, kStandardPal);
      FrameRate = 25.0;
      IsPal = 1;
    } else if (InputStandard == kStandardNtsc) {
      ResH = StandardSdHeight(ResH, kStandardNtsc);
      FrameRate = 29.97;
      IsPal = 0;
    }
  }

  ResW = ClampDimension(ResW);
  ResH = ClampDimension(ResH);
  LogLine("AdjustRes OUT: %dx%d %f isPal=%d InputStandard=%d Enable2Slice=%d\n", int(ResW), int(ResH), FrameRate, int(IsPal),
          int(InputStandard), int(Enable2Slice));
}

void LoadResolutionSettings() {
  platform::CsGuard g(SubsystemLock);
  ColorSpace = ReadCheckedIntSetting(Setting::ColorSpace);
  ResW = ReadIntSetting(Setting::ResW);
  ResH = ReadIntSetting(Setting::ResH);
  if (InputStandard == kStandardPal) ResH = StandardSdHeight(ResH, kStandardPal);
  Enable2Slice = ReadCheckedIntSetting(Setting::Enable2Slice);
  // Slices 4 to 7 default to the sizes read for slice 3.
  for (int k = 0; k < kSliceCount; ++k) {
    SliceW[k] = k < 4 ? ReadIntSetting(SliceWidthSetting(k)) : ReadIntSettingOr(SliceWidthSetting(k), SliceW[3]);
    SliceH[k] = k < 4 ? ReadIntSetting(SliceHeightSetting(k)) : ReadIntSettingOr(SliceHeightSetting(k), SliceH[3]);
  }
  for (int k = 0; k < kSliceCount; ++k) {
    if (SliceW[k] < 16) SliceW[k] = 16;
    if (SliceH[k] < 16) SliceH[k] = 16;
  }
  ClampSliceSizes();
  for (int k = 0; k < kSliceCount; ++k) SliceW[k] = ResW;
  AdjustRes();
  g_plannedHeight = ResH.load();
  LogLine("Load resolution: %dx%d Enable2Slice=%d\n", int(ResW), int(ResH), int(Enable2Slice));
  if (Enable2Slice) LogSliceSizes();
}

void SaveResolutionSettings() {
  platform::CsGuard g(SubsystemLock);
  // A height that differs from the plan of this start was set by the stream
  // (its metadata or the geometry check of its pictures).
  const int planned = g_plannedHeight.load();
  if (planned != 0 && ResH != planned) {
    StreamPictureHeight = ResH.load();
    LogLine("Stream picture height %d (planned %d)\n", int(ResH), planned);
  }
  AdjustRes();
  WriteIntSetting(Setting::ColorSpace, ColorSpace);
  if (Enable2Slice) {
    for (int k = 0; k < kSliceCount && k < Enable2Slice; ++k) {
      WriteIntSetting(SliceWidthSetting(k), SliceW[k]);
      WriteIntSetting(SliceHeightSetting(k), SliceH[k]);
    }
  }
  WriteIntSetting(Setting::ResW, ResW);
  WriteIntSetting(Setting::ResH, ResH);
  WriteIntSetting(Setting::Enable2Slice, Enable2Slice);
  LogLine("Save resolution: %dx%d Enable2Slice=%d ColorSpace=%d\n", int(ResW), int(ResH), int(Enable2Slice), int(ColorSpace));
  LogLine("Save resolution check: %dx%d Enable2Slice=%d ColorSpace=%d\n", ReadIntSetting(Setting::ResW),
          ReadIntSetting(Setting::ResH), int(Enable2Slice), int(ColorSpace));
  if (Enable2Slice) LogSliceSizes();
}
