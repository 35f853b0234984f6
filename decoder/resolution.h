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

// The size the stream states for its pictures (640x360 for pictures coded
// 640x368 high), as its metadata, or the settings' "PictureH" from an
// earlier run, gave it: kept from a start to the next and saved with the
// geometry. 0 x 0 while none.
extern std::atomic<uint32_t> StreamStatedSize;  // width << 16 | height

// Whether a stream stating w x h is the stream of the planned geometry
// (ResW x ResH in Enable2Slice slices), whose coded pictures hold rows
// below the stated ones: the same width, and at most the coding's rows
// more (under 16 a slice, each slice coded in whole macroblock rows).
bool StatedSizeFits(int w, int h);

// Rows shown of a picture of width x height: a picture of the planned
// geometry shows the rows its stream states (the planned shown height of
// the start, ShownRowsOfStart); otherwise a 1080-line picture coded at
// 1088 lines shows 1080, and a 540-line one coded at 544 shows 540 (the
// rows below are the coding's padding).
int ShownPictureHeight(int width, int height);
// The rows shown of a picture coded `height` high whose stream states no
// other: 1080 of 1081 to 1088, 540 of 544, else all.
int PaddedRowsShown(int height);
// The rows of ResH this start shows (what LoadResolutionSettings planned
// from StreamStatedSize): 0 for all of them.
int ShownRowsOfStart();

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
