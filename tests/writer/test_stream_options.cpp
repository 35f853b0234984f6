// The stream command's option table: every option's value and message, the
// order in which options take effect, and the usage text made from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/stream_writer/stream_options.h"

namespace {

struct Parsed {
  qvw::StreamOptions o;
  bool ok = false, usage = false;
  std::string error;
};

Parsed Parse(const std::vector<std::string>& args) {
  Parsed p;
  p.ok = qvw::ParseStreamOptions(args, &p.o, &p.error, &p.usage);
  return p;
}

// Every option of the table with a value it takes and what it makes of it.
TEST(StreamOptions, EveryOptionTakesItsValue) {
  const Parsed p = Parse({"--out", "o.rvxq", "--in", "i.y4m", "--pattern", "bars", "--frames", "7", "--size", "64x48",
                          "--chroma", "422", "--slices", "4", "--q", "0", "--gop", "5", "--rate", "29.97", "--audio",
                          "gsm", "--audio-rate", "44100", "--fec", "xor:4", "--recon", "r.y4m", "--seed", "9",
                          "--layout-check", "off", "--then", "32x32,frames=2"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.o.out, "o.rvxq");
  EXPECT_EQ(p.o.in, "i.y4m");
  EXPECT_EQ(p.o.pattern, "bars");
  EXPECT_EQ(p.o.frames, 7);
  EXPECT_EQ(p.o.width, 64);
  EXPECT_EQ(p.o.height, 48);
  EXPECT_EQ(p.o.chroma, 1);
  EXPECT_EQ(p.o.slices, 4);
  EXPECT_EQ(p.o.quant, 0);
  EXPECT_EQ(p.o.gop, 5);
  EXPECT_EQ(p.o.rateCenti, 2997);
  EXPECT_EQ(p.o.audio, "gsm");
  EXPECT_EQ(p.o.audioRate, 44100);
  EXPECT_EQ(p.o.fec, "xor:4");
  EXPECT_EQ(p.o.recon, "r.y4m");
  EXPECT_EQ(p.o.seed, 9);
  EXPECT_EQ(p.o.then, "32x32,frames=2");
  EXPECT_FALSE(p.o.layoutCheck);
  // Those not given keep the values the command fills in later.
  const Parsed none = Parse({});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.o.frames, -1);
  EXPECT_EQ(none.o.slices, 1);
  EXPECT_EQ(none.o.quant, 2);
  EXPECT_EQ(none.o.gop, 25);
  EXPECT_EQ(none.o.fec, "none");
  EXPECT_EQ(none.o.audio, "none");
  EXPECT_TRUE(none.o.layoutCheck);
}

// A value an option does not take ends the parse with the option's message
// (the messages the program has always printed).
TEST(StreamOptions, RefusedValuesNameWhatTheOptionTakes) {
  const struct {
    const char *option, *value, *message;
  } cases[] = {
      {"--frames", "0", "--frames takes a count from 1 (got \"0\")"},
      {"--frames", "1000001", "--frames takes a count from 1 (got \"1000001\")"},
      {"--size", "32x32y", "--size takes WxH within 1..4096 (got \"32x32y\")"},
      {"--size", "4097x16", "--size takes WxH within 1..4096 (got \"4097x16\")"},
      {"--chroma", "444", "--chroma takes 420 or 422 (got \"444\")"},
      {"--slices", "3", "--slices takes 1, 2, 4 or 8 (got \"3\")"},
      {"--slices", "16", "--slices takes 1, 2, 4 or 8 (got \"16\")"},
      {"--q", "16", "--q takes a quantiser index from 0 to 15 (got \"16\")"},
      {"--gop", "0", "--gop takes a group length from 1 (got \"0\")"},
      {"--rate", "29", "--rate takes 23.98, 24, 25, 29.97, 30, 50, 59.94 or 60 (got \"29\")"},
      {"--audio-rate", "32000", "--audio-rate takes 44100 or 48000 (got \"32000\")"},
      {"--seed", "-3", "--seed takes a number (got \"-3\")"},
      {"--layout-check", "no", "--layout-check takes on or off (got \"no\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const Parsed p = Parse({"--out", "o.rvxq", c.option, c.value, "--frames", "2"});
    EXPECT_FALSE(p.ok);
    EXPECT_FALSE(p.usage);
    EXPECT_EQ(p.error, c.message);
  }
}

// Options take effect in order: a later value replaces an earlier one, the
// first bad option ends the parse, an option without its value (checked
// before its name) and an unknown one come with the usage text, and --then
// may be given once.
TEST(StreamOptions, OrderOfEffects) {
  Parsed p = Parse({"--size", "16x16", "--slices", "2", "--size", "32x16", "--slices", "1"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.o.width, 32);
  EXPECT_EQ(p.o.slices, 1);
  p = Parse({"--q", "99", "--bogus", "1"});
  EXPECT_EQ(p.error, "--q takes a quantiser index from 0 to 15 (got \"99\")");
  p = Parse({"--out", "o.rvxq", "--bogus"});
  EXPECT_TRUE(p.usage);
  EXPECT_EQ(p.error, "option --bogus needs a value");
  p = Parse({"--bogus", "1"});
  EXPECT_TRUE(p.usage);
  EXPECT_EQ(p.error, "unknown option --bogus");
  p = Parse({"--then", "16x16", "--then", "16x16"});
  EXPECT_FALSE(p.usage);
  EXPECT_EQ(p.error, "--then may be given once");
}

// The usage text names every option of the table with its value, the needed
// one bare, the alternatives in one group, the rest in brackets, in lines
// below 100 columns.
TEST(StreamOptions, UsageShowsEveryOption) {
  const std::string usage = qvw::StreamUsage();
  EXPECT_EQ(usage.rfind("usage: quellvane-writer stream --out FILE.rvxq (--in SRC.y4m | --pattern ", 0), 0u) << usage;
  for (const qvw::StreamOptionEntry& s : qvw::StreamOptionTable()) {
    const std::string item = std::string(s.name) + " " + s.value;
    EXPECT_NE(usage.find(s.need == qvw::OptionNeed::kOptional ? "[" + item + "]" : item), std::string::npos) << item;
  }
  for (size_t start = 0, nl; (nl = usage.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LT(nl - start, 100u) << usage.substr(start, nl - start);
}

// The layouts the decoder shows at their size pass; those it would plan at
// another size (and restart on for ever) are refused with the reason. The
// end-to-end table plays what passes.
TEST(StreamOptions, LayoutsTheDecoderDoesNotShowAreRefused) {
  struct Case {
    int width, height, slices;
    const char* refusal;  // null: passes
  } cases[] = {
      {720, 576, 8, nullptr},      {352, 288, 4, nullptr},   {64, 48, 1, nullptr},
      {960, 540, 2, nullptr},      {1280, 720, 4, nullptr},  {1920, 1080, 1, nullptr},
      {3840, 2160, 4, nullptr},    {4096, 2160, 2, nullptr}, {1920, 1200, 1, nullptr},
      {800, 600, 1, "800x600 in one picture would not play: beyond 720x576"},
      {960, 540, 4, "960x540 in 4 slices would not play"},
      {2048, 720, 2, "2048x720 in 2 slices would not play"},
      {1920, 1200, 2, "1920x1200 in 2 slices would not play"},
      {2048, 2160, 1, "2048x2160 in one picture would not play"},
      {64, 64, 4, "64x64 in 4 slices would not play: it is coded in slices of 16 lines"},
      {16, 32, 1, "16x32 in one picture would not play: the decoder's pictures are at least 32 wide"},
  };
  for (const Case& c : cases) {
    std::string error;
    const bool played = qvw::CheckPlayedLayout(c.width, c.height, c.slices, &error);
    EXPECT_EQ(played, c.refusal == nullptr) << c.width << "x" << c.height << " in " << c.slices;
    if (c.refusal) {
      EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
    }
  }
  // A layout that cannot be coded at all is left to the coder's message.
  std::string error;
  EXPECT_TRUE(qvw::CheckPlayedLayout(100, 64, 1, &error));
}

}  // namespace
