// Resolution, slice and frame-rate planning: known answers.
#include <map>
#include <vector>

#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder_test_support.h"

namespace {

struct Plan {
  const char* name;
  std::map<std::string, int> settings;  // settings before the load
  int inputStandard;
  int outputStandard;
  int oldHeight;                        // ResH before the load (0: leave)
  int resW, resH;                       // expected
  double frameRate;
  int isPal;
  std::vector<int> sliceH;              // expected heights of slices 0.. (empty: not checked)
  int outputStandardAfter;
};

class ResolutionTest : public decoder_test::TempFolderTest {};

TEST_F(ResolutionTest, KnownAnswers) {
  const std::vector<Plan> plans = {
      {"PAL input lifts 480 lines to 576", {{"ResW", 720}, {"ResH", 480}}, 1, 0, 0, 720, 576, 25.0, 1, {}, 0},
      {"four 1920x272 slices snap to 1080",
       {{"Enable2Slice", 4}, {"ResW", 1920}, {"SliceH0", 272}, {"SliceH1", 272}, {"SliceH2", 272}, {"SliceH3", 272}},
       0, 0, 0, 1920, 1080, 29.97, 0, {272, 272, 272, 272}, 0},
      {"eight 1920x272 slices are a stereo picture",
       {{"Enable2Slice", 8}, {"ResW", 1920}, {"SliceH0", 272}, {"SliceH1", 272}, {"SliceH2", 272}, {"SliceH3", 272}},
       0, 0, 0, 1920, 1080, 29.97, 0, {}, 0},
      {"eight 3840x270 slices from a 2160-line start keep 2160",
       {{"Enable2Slice", 8}, {"ResW", 3840}, {"SliceH0", 270}, {"SliceH1", 270}, {"SliceH2", 270}, {"SliceH3", 270}},
       0, 0, 2160, 3840, 2160, 29.97, 0, {}, 0},
      {"eight 3840x270 slices otherwise give 1080",
       {{"Enable2Slice", 8}, {"ResW", 3840}, {"SliceH0", 270}, {"SliceH1", 270}, {"SliceH2", 270}, {"SliceH3", 270}},
       0, 0, 1080, 3840, 1080, 29.97, 0, {}, 0},
      {"unequal 720-line slices are evened out",
       {{"Enable2Slice", 4}, {"ResW", 1280}, {"SliceH0", 180}, {"SliceH1", 180}, {"SliceH2", 176}, {"SliceH3", 184}},
       0, 0, 0, 1280, 720, 59.94, 0, {192, 192, 192, 184}, 0},
      {"720p at 23.976", {{"ResW", 1280}, {"ResH", 720}}, 2, 0, 0, 1280, 720, double(23.976f), 0, {}, 0},
      {"1080 at 23.976 forces the output standard",
       {{"Enable2Slice", 2}, {"ResW", 1920}, {"SliceH0", 544}, {"SliceH1", 544}}, 2, 0, 0, 1920, 1080,
       double(23.976f), 0, {}, 2},
      {"CIF with NTSC input", {{"ResW", 352}, {"ResH", 288}}, 0, 0, 0, 352, 240, 29.97, 0, {}, 0},
      {"720p PAL family", {{"ResW", 1280}, {"ResH", 720}}, 1, 0, 0, 1280, 720, 50.0, 1, {}, 0},
      {"SD width is limited", {{"ResW", 1000}, {"ResH", 600}}, 6, 0, 0, 720, 576, 25.0, 1, {}, 0},
      {"4096 wide at 50 falls back to 3840",
       {{"Enable2Slice", 2}, {"ResW", 4096}, {"SliceH0", 1088}, {"SliceH1", 1088}}, 6, 0, 2160, 3840, 2160, 50.0, 0,
       {}, 0},
      {"sizes are limited to 32..4096", {{"ResW", 5}, {"ResH", 9000}}, 5, 0, 0, 32, 576, 25.0, 1, {}, 0},
  };
  for (const Plan& p : plans) {
    SCOPED_TRACE(p.name);
    ResetSettings();
    for (auto& [k, v] : p.settings) SetIntSetting(k.c_str(), v);
    InputStandard = p.inputStandard;
    OutputStandard = p.outputStandard;
    if (p.oldHeight) ResH = p.oldHeight;
    LoadResolutionSettings();
    // The load itself reads ResH from the settings; a stored previous
    // height is what AdjustRes compares with on a reload.
    if (p.oldHeight) {
      ResH = p.oldHeight;
      AdjustRes();
    }
    EXPECT_EQ(ResW, p.resW);
    EXPECT_EQ(ResH, p.resH);
    EXPECT_DOUBLE_EQ(FrameRate, p.frameRate);
    EXPECT_EQ(IsPal, p.isPal);
    for (size_t k = 0; k < p.sliceH.size(); ++k) EXPECT_EQ(SliceH[k], p.sliceH[k]) << "slice " << k;
    EXPECT_EQ(OutputStandard, p.outputStandardAfter);
  }
  InputStandard = 0;
  OutputStandard = 0;
}

TEST_F(ResolutionTest, SlicesDefaultFromSliceThreeAndSaveWritesTheUsedOnes) {
  SetIntSetting("Enable2Slice", 8);
  SetIntSetting("ResW", 1920);
  SetIntSetting("SliceH3", 10);  // raised to 16, then limited to 32
  LoadResolutionSettings();
  for (int k = 0; k < kSliceCount; ++k) EXPECT_EQ(SliceW[k], 1920) << k;
  EXPECT_EQ(SliceH[3], 32);
  EXPECT_EQ(SliceH[7], 32);  // read with slice 3's value as the default

  ResetSettings();
  Enable2Slice = 2;
  SliceW[0] = SliceW[1] = 1280;
  SliceH[0] = SliceH[1] = 368;
  SaveResolutionSettings();
  EXPECT_EQ(GetIntSetting("ResW", 0), 1280);
  EXPECT_EQ(GetIntSetting("ResH", 0), 720);
  EXPECT_EQ(GetIntSetting("SliceH1", 0), 368);
  EXPECT_EQ(GetIntSetting("SliceH2", -1), -1);
  EXPECT_EQ(GetIntSetting("Enable2Slice", 0), 2);
  Enable2Slice = 0;
}

TEST(ClampDimension, Limits) {
  EXPECT_EQ(ClampDimension(31), 32);
  EXPECT_EQ(ClampDimension(32), 32);
  EXPECT_EQ(ClampDimension(4096), 4096);
  EXPECT_EQ(ClampDimension(4097), 4096);
  EXPECT_EQ(ClampDimension(-5), 32);
}

}  // namespace
