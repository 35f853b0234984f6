// The player window's geometry and the arithmetic behind its controls,
// apart from any window: the three window sizes, where each control goes,
// the full-screen picture's letterbox, the speaker's picture and the mixer
// volume's scale.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/geometry.h"

namespace player {

struct WindowSize {
  int index;      // 1 to 3
  int videoW, videoH;
  int skinId;
  int windowW, windowH;
};
// A stored window_size outside 1 to 3 counts as 1.
int NormaliseWindowSize(int stored);
// The size of an index (0, full screen, counts as 1).
WindowSize WindowSizeOf(int index);

// Left and top of the video area; the status strip lies between its top and
// the video frame.
constexpr int kVideoLeft = 3;
constexpr int kVideoTop = 30;
constexpr int kStatusStripHeight = 16;

struct Layout {
  ui::Rect videoRect;   // (3, 30) to (3 + W, 30 + H)
  ui::Rect videoFrame;  // the frame control, below the status strip
  ui::Rect statusStrip;
  ui::Point close, maximise, minimise;
  int channelX, channelY;
  ui::Point slider, speaker;
};
// Where the controls of size index s go, given the title buttons' size, the
// slider's and the speaker's width.
Layout LayoutFor(int s, ui::Size titleButton, int sliderWidth, int speakerWidth);
// x of the row of channel buttons for a size and video width.
int ChannelRowX(int s, int videoW);

// The full-screen picture on a desktop: 16:9, the shape of the video
// output's frame (which holds a 4:3 picture between pillars): the whole
// desktop when its shape differs from 16:9 by at most 0.1, else the
// middle 16:9 box (bars above and below, or at the sides).
ui::Rect FullScreenVideoRect(const ui::Rect& desktop);

// The saved position pulled inside the desktop, never (0, 0).
ui::Point PlaceOnDesktop(ui::Point wanted, ui::Size window, const ui::Rect& desktop);

// A status line that fits a width (measured by `measure`): the whole line,
// or the line cut after its last whole word that fits, followed by "..."
// ("..." alone when not even its first word fits: a word is never cut, so
// that no number shows as another; "" when not even "..." fits).
std::string FitStatusLine(const std::string& line, int width, const std::function<int(const std::string&)>& measure);

// The two status lines side by side in a strip of a width, at least `gap`
// apart: both whole when they fit; else a line that needs at most half the
// width stays whole and the other gets the rest; else each gets half. A
// line that does not fit its part is cut as FitStatusLine cuts it.
struct StatusLinePair {
  std::string left, right;
};
StatusLinePair FitStatusLines(const std::string& line1, const std::string& line2, int width, int gap,
                              const std::function<int(const std::string&)>& measure);

// The speaker's bitmap for a slider position.
int SpeakerBitmapFor(int position);
// A mixer value on the scale 0 to 255 of the slider's first position.
int MixerVolumeToScale(long value, long minimum, long maximum);

}  // namespace player
