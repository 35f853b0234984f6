// Picture geometry the outputs and the codec are set up with: output size,
// slice layout and frame rate. Loaded from the settings at every start,
// normalised by AdjustRes and written back when the decoder restarts after
// a change. Guarded by SubsystemLock while loaded or saved.
#pragma once

#include <atomic>
#include <cstdint>

#include "decoder/startup_settings.h"
#include "transport/shared_values.h"

// ResW, ResH, ColorSpace, Enable2Slice, SliceW and SliceH: transport/shared_values.h.
extern double FrameRate;
extern int32_t IsPal;

// The picture height the stream itself set in this process: a height the
// metadata or a coded picture put into ResH after the plan of a start (seen
// when the decoder saves on its restart). The standards' SD heights (480 and
// 240 under PAL input, 576 and 288 under NTSC input) are mapped to the
// standard's own only while they are not this height. 0 while none.
extern std::atomic<int32_t> StreamPictureHeight;

// 23.976 as the single-precision value the decoder has always used.
constexpr double kRate23976 = double(23.976f);

// The frame-rate standard the height of a single picture suggests when the
// picture's size changes: 0 (NTSC) for 480 and 240 lines, 1 (PAL) for 576
// and 288 lines; -1 for other heights, and once the stream's frame rate has
// confirmed the standard in place (the height is then no evidence against
// it: a 240-line stream at 25 frames a second is PAL).
int StandardFromPictureHeight(int h);

// Rows of a single picture coded `height` rows high that are shown: a
// 1080-line picture is coded at 1088 lines (whole macroblocks), and its last
// 8 rows are padding, as the sliced layouts' heights are snapped to 1080.
int ShownPictureHeight(int height);

// Height of the picture whose `count` slices are `sum` rows high together.
// Each slice is coded in whole macroblock rows, so a 2160-line picture in 2
// or 4 slices is coded 2176 rows high (2 x 1088, 4 x 544): that sum is a
// 2160-line picture. Every other sum is the picture's height as it stands
// (stacked and 8-slice layouts add up to theirs).
int SlicedPictureHeight(int count, int sum);

int ClampDimension(int x);
void ClampSliceSizes();
void AdjustRes();
void LoadResolutionSettings();
void SaveResolutionSettings();
// A restart for a change of the stream whose new metadata states the size
// w x h: the next start opens the codec at that size with the slice count
// it has, in the layout such pictures are coded in, so that the new
// stream's first picture needs no restart of its own. False (nothing
// changed) when the size leaves the layout to the rules and the stream's
// first picture: another slice count (SD sizes), 4K, no slices, or the
// layout in place already.
bool PlanSlicesForStatedSize(int w, int h);
