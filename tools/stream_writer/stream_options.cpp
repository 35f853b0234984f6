/*
 * Turns the stream command's arguments into a StreamOptions and judges whether a picture layout
 * can be shown by the decoder. One table holds each option's name, value form, need and parsing
 * function, and both the parser and the usage text walk it, so the two stay in step. The small
 * value parsers leave their outputs untouched when they fail. The layout checks are separate
 * functions that take plain sizes and do not depend on the parsing.
 */
#include "tools/stream_writer/stream_options.h"

#include "tools/stream_writer/video_coder.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>

namespace qvw {

// Takes a whole decimal number from lo to hi. The end pointer must reach the terminator, so "12x"
// fails, and empty text needs its own test because strtol reports no error for it.
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// The rate is matched by exact spelling and given in hundredths of a frame per second: "29.97"
// gives 2997, while "30.0" is refused.
bool ParseRate(const std::string& text, int* centi) {
  static const std::map<std::string, int> kRates = {{"23.98", 2398}, {"24", 2400}, {"25", 2500},
                                                    {"29.97", 2997}, {"30", 3000}, {"50", 5000},
                                                    {"59.94", 5994}, {"60", 6000}};
  auto it = kRates.find(text);
  if (it == kRates.end()) return false;
  *centi = it->second;
  return true;
}

bool ParseSlices(const std::string& text, int* slices) {
  int n = 0;
  // The range test alone would let 3, 5, 6 and 7 through, hence the list of allowed counts.
  if (!ParseInt(text, 1, 8, &n) || (n != 1 && n != 2 && n != 4 && n != 8)) return false;
  *slices = n;
  return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  // The extra %c exists to catch trailing text: "640x480" converts two fields and passes,
  // "640x480p" converts three and fails.
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 4096 || h > 4096)
    return false;
  *width = w, *height = h;
  return true;
}

// Works on the slice heights the coder would really use. An empty list passes here and its message
// is dropped, so true does not mean that the size can be coded.
bool CheckPlayedLayout(int width, int height, int slices, std::string* error) {
  std::string ignored;
  const std::vector<int> heights = StreamSliceHeights(width, height, slices, &ignored);
  if (heights.empty()) return true;
  const std::string layout = std::to_string(width) + "x" + std::to_string(height) +
                             (slices == 1 ? std::string(" in one picture") : " in " + std::to_string(slices) + " slices");
  if (width < 32) {
    *error = layout + " would not play: the decoder's pictures are at least 32 wide";
    return false;
  }
  // The decoder's slices are at least 32 lines high, but for the last of
  // eight, which it takes at any height.
  const auto checked = slices == 8 ? heights.end() - 1 : heights.end();
  const int lowest = *std::min_element(heights.begin(), checked);
  if (lowest < 32) {
    *error = layout + " would not play: it is coded in " + (slices == 1 ? "a picture" : "slices") + " of " +
             std::to_string(lowest) + " lines, and the decoder's are at least 32 high";
    return false;
  }
  // Sizes within 720x576 pass whatever the slice count; larger ones must match a listed width or
  // height. For example, 1280x540 passes in one picture or two slices, but not in four.
  bool played = width <= 720 && height <= 576;
  if (slices == 1)
    played = played || width == 1920 || width == 3840 || height == 540 || height == 544 || height == 720 ||
             height == 1080 || height == 1088;
  else
    played = played || ((height == 540 || height == 544) && slices == 2) || (height == 720 && width <= 1920) ||
             height == 1080 || height == 2160;
  if (!played)
    *error = layout + " would not play: beyond 720x576 the decoder shows 540 lines (one picture or 2 slices), "
                      "720 lines up to 1920 wide, 1080 lines, 2160 lines in slices, or one picture 1920 or 3840 "
                      "wide";
  return played;
}

// Returns a warning for sizes whose display the output rules leave open, or an empty string when
// there is nothing to say. It refuses nothing.
std::string UndefinedDisplay(int width, int height) {
  // The rows shown (a 544-line picture shows 540) and the frame they go to.
  const int shown = height > 1080 && height <= 1088 ? 1080 : height == 544 ? 540 : height;
  // 540 shown lines go to a 1080 frame, while other heights below 1080 go to 720. A 544-line
  // picture thus counts as 540 and gets 1920x1080, but a 480-line one gets 1280x720.
  const int frameH = shown == 2160 ? 2160 : (shown >= 1080 || shown == 540) ? 1080 : 720;
  const int frameW = frameH * 16 / 9;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string frame = std::to_string(frameW) + "x" + std::to_string(frameH);
  if (width == 640 && shown == 720)
    return "the window's display of " + size + " is not defined by the format's output rules, which keep it from "
           "being scaled: the decoder shows it as it is, in the middle of its " + frame + " frame";
  // A 1440x900 picture lands here: its frame is 1280x720, so it is taller and its width differs.
  // At 1280x900 the width matches and no warning is given.
  if (shown > frameH && width != frameW)
    return "the window's display of " + size + " is not defined by the format's output rules (taller than its " +
           frame + " frame, and of another width): the decoder scales it to the frame's height, then to its width";
  return "";
}

namespace {

// The option's message for a value it does not take.
bool Takes(std::string* error, const std::string& what, const std::string& value) {
  *error = what + " (got \"" + value + "\")";
  // Always false, so that a table entry can write "parse || Takes(...)" and return failure with
  // the message set.
  return false;
}

}  // namespace

// The order of entries is the order of the usage text, and kOneOf entries must stay next to each
// other to be bracketed as one choice. The need is read only by StreamUsage; the parser does not
// enforce it.
const std::vector<StreamOptionEntry>& StreamOptionTable() {
  using N = OptionNeed;
  static const std::vector<StreamOptionEntry> kTable = {
      {"--out", "FILE.rvxq", N::kNeeded,
       [](const std::string& v, StreamOptions* o, std::string*) {
         o->out = v;
         return true;
       }},
      {"--in", "SRC.y4m", N::kOneOf, [](const std::string& v, StreamOptions* o, std::string*) {
         o->in = v;
         return true;
       }},
      {"--pattern", "moving|bars|repeat", N::kOneOf,
       [](const std::string& v, StreamOptions* o, std::string*) {
         o->pattern = v;
         return true;
       }},
      {"--frames", "N", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseInt(v, 1, 1000000, &o->frames) || Takes(e, "--frames takes a count from 1", v);
       }},
      {"--size", "WxH", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseSize(v, &o->width, &o->height) || Takes(e, "--size takes WxH within 1..4096", v);
       }},
      {"--chroma", "420|422", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         if (v != "420" && v != "422") return Takes(e, "--chroma takes 420 or 422", v);
         o->chroma = v == "422" ? 1 : 0;
         return true;
       }},
      {"--slices", "1|2|4|8", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseSlices(v, &o->slices) || Takes(e, "--slices takes 1, 2, 4 or 8", v);
       }},
      {"--q", "N", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseInt(v, 0, 15, &o->quant) || Takes(e, "--q takes a quantiser index from 0 to 15", v);
       }},
      {"--gop", "N", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseInt(v, 1, 100000, &o->gop) || Takes(e, "--gop takes a group length from 1", v);
       }},
      {"--rate", "R", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseRate(v, &o->rateCenti) ||
                Takes(e, "--rate takes 23.98, 24, 25, 29.97, 30, 50, 59.94 or 60", v);
       }},
      {"--audio", "none|gsm|gsm-lb|celp|aac:ADTSFILE", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string*) {
         // Kept as raw text; the forms named in the value column are not checked during parsing,
         // and the same holds for --fec.
         o->audio = v;
         return true;
       }},
      {"--audio-rate", "44100|48000", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         if (v != "44100" && v != "48000") return Takes(e, "--audio-rate takes 44100 or 48000", v);
         // The comparison above has already limited the text to two numbers, so atoi needs no
         // error check.
         o->audioRate = std::atoi(v.c_str());
         return true;
       }},
      {"--fec", "none|xor:K|erasure:K,M", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string*) {
         o->fec = v;
         return true;
       }},
      {"--recon", "RECON.y4m", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string*) {
         o->recon = v;
         return true;
       }},
      {"--shown", "SHOWN.y4m", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string*) {
         o->shown = v;
         return true;
       }},
      {"--seed", "S", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         return ParseInt(v, 0, 0x7FFFFFFF, &o->seed) || Takes(e, "--seed takes a number", v);
       }},
      {"--layout-check", "on|off", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         if (v != "on" && v != "off") return Takes(e, "--layout-check takes on or off", v);
         o->layoutCheck = v == "on";
         return true;
       }},
      {"--then", "WxH[,slices=1|2|4|8][,frames=N][,chroma=420|422]", N::kOptional,
       [](const std::string& v, StreamOptions* o, std::string* e) {
         // A non-empty earlier value marks the option as already given. Other options may be
         // repeated, and the last value wins.
         if (!o->then.empty()) {
           *e = "--then may be given once";
           return false;
         }
         o->then = v;
         return true;
       }},
  };
  return kTable;
}

// Options are applied as they are met, so after a failure o still holds the values set before it.
// usage becomes true for an unknown option or a missing value, and stays false for a bad value,
// where the message alone explains the problem.
bool ParseStreamOptions(const std::vector<std::string>& args, StreamOptions* o, std::string* error, bool* usage) {
  *usage = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // Tested before a value is asked for, so --help may come last. It counts only where a name is
    // expected: in "--out --help" it is taken as the file name. Later arguments are not looked at.
    if (a == "--help" || a == "-h") {
      o->help = true;
      return true;
    }
    if (i + 1 >= args.size()) {
      *usage = true;
      *error = "option " + a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    const StreamOptionEntry* entry = nullptr;
    for (const StreamOptionEntry& s : StreamOptionTable())
      if (a == s.name) entry = &s;
    if (!entry) {
      *usage = true;
      *error = "unknown option " + a;
      return false;
    }
    if (!entry->apply(v, o, error)) return false;
  }
  return true;
}

std::string StreamUsage() {
  std::string text, line = "usage: quellvane-writer stream";
  const std::vector<StreamOptionEntry>& table = StreamOptionTable();
  for (size_t k = 0; k < table.size(); k++) {
    const StreamOptionEntry& s = table[k];
    // A run of kOneOf entries opens with "(" at its first and closes with ")" at its last, with "|
    // " between. The table's edges count as ends of a run, so neighbours are read only inside it.
    const bool firstOfRun = s.need == OptionNeed::kOneOf && (k == 0 || table[k - 1].need != OptionNeed::kOneOf);
    const bool lastOfRun =
        s.need == OptionNeed::kOneOf && (k + 1 == table.size() || table[k + 1].need != OptionNeed::kOneOf);
    std::string item = std::string(s.name) + " " + s.value;
    if (s.need == OptionNeed::kOptional) item = "[" + item + "]";
    if (s.need == OptionNeed::kOneOf) item = (firstOfRun ? "(" : "| ") + item + (lastOfRun ? ")" : "");
    // The 1 is the space put before the item, which keeps lines to 99 columns unless a single item
    // is longer than that.
    if (line.size() + 1 + item.size() > 99) {
      text += line + "\n";
      // Eight spaces plus the item's own leading space indent continuation lines by nine.
      line = "        ";
    }
    line += " " + item;
  }
  // The last line is still unflushed when the loop ends, so it is added here.
  return text + line + "\n";
}

}  // namespace qvw
