#include "decoder/resolution.h"

#include <cstdio>

#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_batch.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "picture/slice_layout.h"
#include "transport/standard_switch.h"

double FrameRate = 29.97;
int32_t IsPal = 0;
std::atomic<int32_t> StreamPictureHeight{0};
std::atomic<uint32_t> StreamStatedSize{0};

namespace {
// ResH as the last load planned it.
std::atomic<int32_t> g_plannedHeight{0};
// The rows of ResH the last load planned to show (0: all).
std::atomic<int32_t> g_shownRows{0};

// The rows shown of the planned geometry for a stream stating w x h: the
// stated height where it leaves coded rows out, else 0 (all).
int ShownRowsFor(int w, int h) { return StatedSizeFits(w, h) && h < Rx().ResH ? h : 0; }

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
  LogLine("SliceW0=%d,SliceW1=%d,SliceW2=%d,SliceW3=%d\n", Rx().SliceW[0], Rx().SliceW[1], Rx().SliceW[2], Rx().SliceW[3]);
  LogLine("SliceH0=%d,SliceH1=%d,SliceH2=%d,SliceH3=%d\n", Rx().SliceH[0], Rx().SliceH[1], Rx().SliceH[2], Rx().SliceH[3]);
}
}  // namespace

int StandardFromPictureHeight(int h) {
  if (Rx().StandardConfirmed.load()) return -1;
  const int full = h < 480 ? h * 2 : h;
  if (full == 480) return kStandardNtsc;
  if (full == 576) return kStandardPal;
  return -1;
}

bool StatedSizeFits(int w, int h) {
  const int coded = Rx().ResH, slices = Rx().Enable2Slice > 0 ? int(Rx().Enable2Slice) : 1;
  return w > 0 && w == Rx().ResW && h > 0 && h <= coded && coded - h < 16 * slices;
}

int PaddedRowsShown(int height) {
  if (height > 1080 && height <= 1088) return 1080;
  return height == 544 ? 540 : height;
}

int ShownPictureHeight(int width, int height) {
  const int rows = g_shownRows.load();
  if (rows > 0 && rows < height && width == Rx().ResW && height == Rx().ResH) return rows;
  return PaddedRowsShown(height);
}

int ShownRowsOfStart() { return g_shownRows.load(); }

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
    if (const int32_t w = ClampDimension(Rx().SliceW[k]); w != Rx().SliceW[k]) Rx().SliceW[k] = w;
    if (const int32_t h = ClampDimension(Rx().SliceH[k]); h != Rx().SliceH[k]) Rx().SliceH[k] = h;
  }
}

void AdjustRes() {
  LogLine("AdjustRes IN : %dx%d %f isPal=%d InputStandard=%d Enable2Slice=%d\n", int(Rx().ResW), int(Rx().ResH), FrameRate, int(IsPal),
          int(Out().InputStandard), int(Rx().Enable2Slice));
  const int oldHeight = Rx().ResH;
  Rx().ResW = ClampDimension(Rx().ResW);
  Rx().ResH = ClampDimension(Rx().ResH);

  if (Rx().Enable2Slice != 0) {
    ClampSliceSizes();
    const int n = Rx().Enable2Slice;
    int h = Rx().SliceH[0] + Rx().SliceH[1];
    if (n >= 4) h += Rx().SliceH[2] + Rx().SliceH[3];
    if (n >= 5) h += Rx().SliceH[4];
    if (n >= 6) h += Rx().SliceH[5];
    if (n >= 7) h += Rx().SliceH[6];
    if (n >= 8) h += Rx().SliceH[7];
    // Eight slices of a 1280 or 1920 wide picture carry two eyes.
    if (n == 8 && h != 2160 && (Rx().SliceW[0] == 1280 || Rx().SliceW[0] == 1920)) h /= 2;
    Rx().ResW = ClampDimension(Rx().SliceW[0]);
    h = ClampDimension(h);

    // Height snapping: rule 1 keeps HD heights at 720 or at most 1080,
    // rule 2 lifts anything wider than HD to 2160.
    bool rule1;
    if (Rx().ResW == 3840)
      rule1 = (h == 1080 || h == 1088);
    else
      rule1 = Rx().ResW <= 1920;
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
    Rx().ResH = h;

    if (n == 4 && !(Rx().SliceH[0] == Rx().SliceH[1] && Rx().SliceH[1] == Rx().SliceH[2])) {
      LogLine("Error is H (%d) slices %d %d %d %d !\n", int(Rx().ResH), Rx().SliceH[0], Rx().SliceH[1], Rx().SliceH[2], Rx().SliceH[3]);
      const int even = EqualSlices(Rx().ResH, 4, Rx().ResH).height;
      Rx().SliceH[0] = Rx().SliceH[1] = Rx().SliceH[2] = even;
      LogLine("Result is H (%d) slices %d %d %d %d !\n", int(Rx().ResH), Rx().SliceH[0], Rx().SliceH[1], Rx().SliceH[2], Rx().SliceH[3]);
    }
  }

  if ((Out().InputStandard == 6 || Out().InputStandard == 7 || Out().InputStandard == 8) && Rx().ResW == 4096) {
    Rx().ResW = 3840;
    for (int k = 0; k < kSliceCount; ++k) Rx().SliceW[k] = 3840;
    LogLine("Disabling 4096 for 50/60! Not supported !\n");
  }

  if (Rx().ResH == 720) {
    FrameRate = 59.94;
    IsPal = Out().InputStandard == kStandardPal;
    if (IsPal) FrameRate = 50.0;
    if (Out().InputStandard == kStandard23976) FrameRate = kRate23976;
    if (Out().InputStandard == kStandard24) FrameRate = 24.0;
  } else if (Rx().ResH == 1088 || Rx().ResH == 1080 || Rx().ResH == 540 || Rx().ResH == 544 || Rx().ResH == 2160 || Rx().ResW == 1920 ||
             Rx().ResW == 3840) {
    FrameRate = 29.97;
    IsPal = Out().InputStandard == kStandardPal;
    if (IsPal) FrameRate = 25.0;
    switch (Out().InputStandard) {
      case kStandard23976: FrameRate = kRate23976; break;
      case kStandard24: FrameRate = 24.0; break;
      case kStandard30: FrameRate = 30.0; break;
      case kStandard50: FrameRate = 50.0; break;
      case kStandard5994: FrameRate = 59.94; break;
      case kStandard60: FrameRate = 60.0; break;
      default: break;
    }
    if (Out().Fix720p) {
      Out().Fix720p = 0;
      LogLine("Disabling 720p for 1080 input! Not supported !\n");
    }
    if (Out().InputStandard == kStandard23976 && Out().OutputStandard != kStandard23976) Out().OutputStandard = kStandard23976;
  } else {
    if (Rx().ResW > 720) Rx().ResW = 720;
    if (Rx().ResH > 576) {
      Rx().ResH = 576;
      FrameRate = 25.0;
      IsPal = 1;
    } else if (Rx().ResH == 480 || Rx().ResH == 240 || Rx().ResH == 144) {
      FrameRate = 29.97;
      IsPal = 0;
    } else {
      FrameRate = 25.0;
      IsPal = 1;
    }
    if (Out().InputStandard == kStandardPal) {
      Rx().ResH = StandardSdHeight(Rx().ResH, kStandardPal);
      FrameRate = 25.0;
      IsPal = 1;
    } else if (Out().InputStandard == kStandardNtsc) {
      Rx().ResH = StandardSdHeight(Rx().ResH, kStandardNtsc);
      FrameRate = 29.97;
      IsPal = 0;
    }
  }

  Rx().ResW = ClampDimension(Rx().ResW);
  Rx().ResH = ClampDimension(Rx().ResH);
  LogLine("AdjustRes OUT: %dx%d %f isPal=%d InputStandard=%d Enable2Slice=%d\n", int(Rx().ResW), int(Rx().ResH), FrameRate, int(IsPal),
          int(Out().InputStandard), int(Rx().Enable2Slice));
}

void LoadResolutionSettings() {
  platform::CsGuard g(SubsystemLock);
  Rx().ColorSpace = ReadCheckedIntSetting(Setting::ColorSpace);
  Rx().ResW = ReadIntSetting(Setting::ResW);
  Rx().ResH = ReadIntSetting(Setting::ResH);
  if (Out().InputStandard == kStandardPal) Rx().ResH = StandardSdHeight(Rx().ResH, kStandardPal);
  Rx().Enable2Slice = ReadCheckedIntSetting(Setting::Enable2Slice);
  // Slices 4 to 7 default to the sizes read for slice 3.
  for (int k = 0; k < kSliceCount; ++k) {
    Rx().SliceW[k] = k < 4 ? ReadIntSetting(SliceWidthSetting(k)) : ReadIntSettingOr(SliceWidthSetting(k), Rx().SliceW[3]);
    Rx().SliceH[k] = k < 4 ? ReadIntSetting(SliceHeightSetting(k)) : ReadIntSettingOr(SliceHeightSetting(k), Rx().SliceH[3]);
  }
  for (int k = 0; k < kSliceCount; ++k) {
    if (Rx().SliceW[k] < 16) Rx().SliceW[k] = 16;
    if (Rx().SliceH[k] < 16) Rx().SliceH[k] = 16;
  }
  ClampSliceSizes();
  for (int k = 0; k < kSliceCount; ++k) Rx().SliceW[k] = Rx().ResW;
  AdjustRes();
  g_plannedHeight = Rx().ResH.load();
  // The rows the stream states, as the last run or restart stored them: a
  // height only (the width is the planned one).
  const uint32_t stated = StreamStatedSize.load();
  const int statedH = stated != 0 ? int(stated & 0xFFFF) : ReadIntSetting(Setting::PictureH);
  g_shownRows = ShownRowsFor(stated != 0 ? int(stated >> 16) : Rx().ResW.load(), statedH);
  LogLine("Load resolution: %dx%d Enable2Slice=%d\n", int(Rx().ResW), int(Rx().ResH), int(Rx().Enable2Slice));
  if (g_shownRows.load() > 0) LogLine("The stream's pictures show %d of their %d rows\n", g_shownRows.load(), int(Rx().ResH));
  if (Rx().Enable2Slice) LogSliceSizes();
}

bool PlanSlicesForStatedSize(int w, int h) {
  const int count = Rx().Enable2Slice;
  // Another slice count (an SD size), a 4K or stacked layout, or a single
  // picture: the rules and the stream's first picture plan those.
  if ((count != 2 && count != 4) || w < 16 || w >= 3840 || h < 720 || h >= 2160 || Rx().ResH >= 2160) return false;
  // Coded at the height padded to 16 lines, in slices as high as the first
  // (a sixteenth of lines over an equal share) but the last.
  const int padded = (h + 15) & ~15;
  const SliceHeights slices = EqualSlices(h, count, padded);
  const int first = slices.height, last = slices.last;
  if (last <= 0 || last > first) return false;
  const int height = SlicedPictureHeight(count, padded);
  bool same = Rx().ResW == w && Rx().SliceH[count - 1] == last;
  for (int k = 0; k < count - 1; ++k) same = same && Rx().SliceW[k] == w && Rx().SliceH[k] == first;
  if (same) return false;
  for (int k = 0; k < kSliceCount; ++k) {
    Rx().SliceW[k] = w;
    Rx().SliceH[k] = first;
  }
  Rx().SliceH[count - 1] = last;
  Rx().SliceH[kSliceCount - 1] = last;
  LogLine("The next start plans %d slices of %dx%d for the stream's %dx%d (was %dx%d)\n", count, w, first, w, h,
          int(Rx().ResW), int(Rx().ResH));
  Rx().ResW = w;
  Rx().ResH = height;
  return true;
}

void SaveResolutionSettings() {
  platform::CsGuard g(SubsystemLock);
  // A height that differs from the plan of this start was set by the stream
  // (its metadata or the geometry check of its pictures).
  const int planned = g_plannedHeight.load();
  if (planned != 0 && Rx().ResH != planned) {
    StreamPictureHeight = Rx().ResH.load();
    LogLine("Stream picture height %d (planned %d)\n", int(Rx().ResH), planned);
  }
  AdjustRes();
  // The rows shown of the geometry saved: those the stream stated, or (none
  // stated) those shown now while they still fit it.
  const uint32_t stated = StreamStatedSize.load();
  const int rows = stated != 0 ? ShownRowsFor(int(stated >> 16), int(stated & 0xFFFF))
                               : ShownRowsFor(Rx().ResW, g_shownRows.load());
  if (stated == 0 && rows > 0) StreamStatedSize = uint32_t(Rx().ResW.load()) << 16 | uint32_t(rows);
  // One save of the settings file for all of them: a restart waits for it.
  SettingsWriteBatch batch;
  WriteIntSetting(Setting::ColorSpace, Rx().ColorSpace);
  if (Rx().Enable2Slice) {
    for (int k = 0; k < kSliceCount && k < Rx().Enable2Slice; ++k) {
      WriteIntSetting(SliceWidthSetting(k), Rx().SliceW[k]);
      WriteIntSetting(SliceHeightSetting(k), Rx().SliceH[k]);
    }
  }
  WriteIntSetting(Setting::ResW, Rx().ResW);
  WriteIntSetting(Setting::ResH, Rx().ResH);
  WriteIntSetting(Setting::Enable2Slice, Rx().Enable2Slice);
  WriteIntSetting(Setting::PictureH, rows);
  LogLine("Save resolution: %dx%d Enable2Slice=%d ColorSpace=%d\n", int(Rx().ResW), int(Rx().ResH), int(Rx().Enable2Slice), int(Rx().ColorSpace));
  LogLine("Save resolution check: %dx%d Enable2Slice=%d ColorSpace=%d\n", ReadIntSetting(Setting::ResW),
          ReadIntSetting(Setting::ResH), int(Rx().Enable2Slice), int(Rx().ColorSpace));
  if (Rx().Enable2Slice) LogSliceSizes();
}
