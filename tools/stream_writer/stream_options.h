// The options of quellvane-writer stream: one table of options (name, the
// value it takes, what it does with it) parses the command line and makes
// the usage text.
#pragma once

#include <string>
#include <vector>

namespace qvw {

// The stream command's options as given; -1 where a value comes from the
// source or a default later.
struct StreamOptions {
  std::string out, pattern, in, recon, shown, fec = "none", audio = "none", then;
  int frames = -1, width = -1, height = -1, chroma = -1, slices = 1, rateCenti = -1, seed = 1, quant = 2, gop = 25;
  int audioRate = -1;
  // Off lets a layout through that the decoder would not show at its size
  // (CheckPlayedLayout): test material for the codec's own pieces.
  bool layoutCheck = true;
  bool help = false;  // --help (or -h) in place of an option: the usage, nothing else
};

// How an option shows in the usage text: needed, one of a run of
// alternatives ("(--in SRC.y4m | --pattern NAME)"), or optional.
enum class OptionNeed { kNeeded, kOneOf, kOptional };

struct StreamOptionEntry {
  const char* name;   // "--frames"
  const char* value;  // what the usage text shows for its value: "N"
  OptionNeed need;
  // Takes the value into *o; false with *error naming what the option takes.
  bool (*apply)(const std::string& value, StreamOptions* o, std::string* error);
};

const std::vector<StreamOptionEntry>& StreamOptionTable();

// Every option of `args` (name, value) in order, a later one over an earlier
// one. False with *error at the first bad one; *usage is set when the usage
// text belongs with the error (an option without its value, an unknown one).
// --help (or -h) where an option name stands sets o->help and ends the
// parsing.
bool ParseStreamOptions(const std::vector<std::string>& args, StreamOptions* o, std::string* error, bool* usage);

// "usage: quellvane-writer stream --out FILE.rvxq (...) [--frames N] ...",
// wrapped below 100 columns, each line ending in '\n'.
std::string StreamUsage();

// A decimal within lo..hi and nothing after it.
bool ParseInt(const std::string& text, int lo, int hi, int* out);
// Frame rates the writer knows ("29.97"), as frames per second x 100.
bool ParseRate(const std::string& text, int* centi);
// A slice count the stream carries: 1, 2, 4 or 8.
bool ParseSlices(const std::string& text, int* slices);
// "WxH" with both within 1..4096 and nothing after them.
bool ParseSize(const std::string& text, int* width, int* height);

// Whether the decoder shows a stream of width x height in `slices` slices at
// that size. It plans a picture up to 720x576 as it is; a wider or taller
// one only at the heights of HD video: 540 lines in one picture or two
// slices, 720 lines up to 1920 wide, 1080 or 2160 lines in slices (1080 or
// 1088 in one picture), and a picture 1920 or 3840 wide at any height in one
// picture; any other size it plans as one of those and restarts on every
// picture that disagrees. Its slices are at least 32 lines high (but for the
// last of eight), and a picture at least 32 wide. False with *error saying why; a layout that
// cannot be coded at all is left to the coder's own message.
bool CheckPlayedLayout(int width, int height, int slices, std::string* error);

// The decoder's window shows a picture in a frame of 1280x720 (below 1080
// lines but 540), 1920x1080 or 3840x2160 (2160 lines), scaled in its shape
// as the format's output rules say. Where they leave the display of a size
// undefined, what the decoder does then, in one line naming the size: a
// picture taller than its frame and of another width (1920x800), and a
// 640x720 picture, which the rules keep from being scaled. Empty for every
// other size. The height is the stream's (1080, shown of 1088 coded).
std::string UndefinedDisplay(int width, int height);

}  // namespace qvw
