// Resolution, slice and frame-rate planning: known answers.
#include <map>
#include <vector>

#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder_test_support.h"
#include "foundation/shared_state.h"
#include "transport/shared_values.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/standard_switch.h"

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

class ResolutionTest : public decoder_test::TempFolderTest {
 protected:
  void SetUp() override {
    decoder_test::TempFolderTest::SetUp();
    StreamPictureHeight = 0;
    StreamStatedSize = 0;
  }
  void TearDown() override {
    StreamPictureHeight = 0;
    StreamStatedSize = 0;
    Out().InputStandard = 0;
    Out().OutputStandard = 0;
    decoder_test::TempFolderTest::TearDown();
  }
};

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
    Out().InputStandard = p.inputStandard;
    Out().OutputStandard = p.outputStandard;
    if (p.oldHeight) Rx().ResH = p.oldHeight;
    LoadResolutionSettings();
    // The load itself reads ResH from the settings; a stored previous
    // height is what AdjustRes compares with on a reload.
    if (p.oldHeight) {
      Rx().ResH = p.oldHeight;
      AdjustRes();
    }
    EXPECT_EQ(Rx().ResW, p.resW);
    EXPECT_EQ(Rx().ResH, p.resH);
    EXPECT_DOUBLE_EQ(FrameRate, p.frameRate);
    EXPECT_EQ(IsPal, p.isPal);
    for (size_t k = 0; k < p.sliceH.size(); ++k) EXPECT_EQ(Rx().SliceH[k], p.sliceH[k]) << "slice " << k;
    EXPECT_EQ(Out().OutputStandard, p.outputStandardAfter);
  }
  Out().InputStandard = 0;
  Out().OutputStandard = 0;
}

TEST_F(ResolutionTest, SlicesDefaultFromSliceThreeAndSaveWritesTheUsedOnes) {
  SetIntSetting("Enable2Slice", 8);
  SetIntSetting("ResW", 1920);
  SetIntSetting("SliceH3", 10);  // raised to 16, then limited to 32
  LoadResolutionSettings();
  for (int k = 0; k < kSliceCount; ++k) EXPECT_EQ(Rx().SliceW[k], 1920) << k;
  EXPECT_EQ(Rx().SliceH[3], 32);
  EXPECT_EQ(Rx().SliceH[7], 32);  // read with slice 3's value as the default

  ResetSettings();
  Rx().Enable2Slice = 2;
  Rx().SliceW[0] = Rx().SliceW[1] = 1280;
  Rx().SliceH[0] = Rx().SliceH[1] = 368;
  SaveResolutionSettings();
  EXPECT_EQ(GetIntSetting("ResW", 0), 1280);
  EXPECT_EQ(GetIntSetting("ResH", 0), 720);
  EXPECT_EQ(GetIntSetting("SliceH1", 0), 368);
  EXPECT_EQ(GetIntSetting("SliceH2", -1), -1);
  EXPECT_EQ(GetIntSetting("Enable2Slice", 0), 2);
  Rx().Enable2Slice = 0;
}

// The rows a picture shows: those its stream states where the coded
// picture holds more (at most the coding's rows: under 16 a slice), kept
// with the geometry in the settings ("PictureH") and planned again by the
// next process; a stated height that does not fit the planned geometry is
// not taken. Pictures of another size, and a stream that states none, show
// 1080 of 1088 rows, 540 of 544, and all rows of any other height.
TEST_F(ResolutionTest, PicturesShowTheRowsTheirStreamStates) {
  struct Row {
    const char* what;
    int slices, width, sliceH;   // the geometry: slices of width x sliceH (a single picture: sliceH high)
    int statedW, statedH;        // what the stream states (0: nothing)
    int resH;                    // the planned height
    int shown;                   // rows shown of a picture of the geometry
    int stored;                  // "PictureH" saved
  };
  const Row rows[] = {
      {"640x360 in one picture", 0, 640, 368, 640, 360, 368, 360, 360},
      {"640x360 in eight slices", 8, 640, 48, 640, 360, 368, 360, 360},
      {"720x486 in four slices", 4, 720, 128, 720, 486, 512, 486, 486},
      {"960x540 in two slices", 2, 960, 272, 960, 540, 544, 540, 540},
      {"1920x1080 in one picture", 0, 1920, 1088, 1920, 1080, 1088, 1080, 1080},
      {"no stated size", 0, 640, 368, 0, 0, 368, 368, 0},
      {"no stated size, 544 lines", 0, 960, 544, 0, 0, 544, 540, 0},
      {"another width stated", 0, 640, 368, 704, 360, 368, 368, 0},
      {"more than the coding's rows less", 0, 640, 368, 640, 352, 368, 368, 0},
      {"the coded height stated", 0, 640, 368, 640, 368, 368, 368, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetSettings();
    StreamStatedSize = 0;
    SetIntSetting("Enable2Slice", r.slices);
    SetIntSetting("ResW", r.width);
    SetIntSetting("ResH", r.sliceH);
    for (int k = 0; k < 8; ++k) {
      SetIntSetting(("SliceW" + std::to_string(k)).c_str(), r.width);
      SetIntSetting(("SliceH" + std::to_string(k)).c_str(), r.sliceH);
    }
    if (r.slices == 8) SetIntSetting("SliceH7", r.resH - 7 * r.sliceH);
    LoadResolutionSettings();
    ASSERT_EQ(Rx().ResH, r.resH);
    EXPECT_EQ(ShownPictureHeight(r.width, r.resH), PaddedRowsShown(r.resH));  // nothing stated yet
    // The restart path takes the stated size and saves it with the geometry.
    if (r.statedW) StreamStatedSize = uint32_t(r.statedW) << 16 | uint32_t(r.statedH);
    EXPECT_EQ(StatedSizeFits(r.statedW, r.statedH), r.stored != 0 || (r.statedW == r.width && r.statedH == r.resH));
    SaveResolutionSettings();
    EXPECT_EQ(GetIntSetting("PictureH", -1), r.stored);
    // The next process plans it from the settings alone.
    StreamStatedSize = 0;
    LoadResolutionSettings();
    EXPECT_EQ(ShownRowsOfStart(), r.stored);
    EXPECT_EQ(ShownPictureHeight(r.width, r.resH), r.shown);
    // A picture of another size shows its own rows, but 1080 of 1088.
    EXPECT_EQ(ShownPictureHeight(r.width + 16, r.resH), PaddedRowsShown(r.resH));
    EXPECT_EQ(ShownPictureHeight(1920, 1088), 1080);
  }
  Rx().Enable2Slice = 0;
}

// The SD heights under PAL and NTSC input: a planned height takes the
// standard's own, a height the stream set is kept (with the standard's rate).
TEST_F(ResolutionTest, StandardHeightsMapOnlyWhileTheStreamHasNotSetThem) {
  struct Row {
    int height, inputStandard, planned, kept;
  };
  const Row rows[] = {
      {240, 1, 288, 240}, {480, 1, 576, 480}, {288, 1, 288, 288}, {576, 1, 576, 576},
      {240, 0, 240, 240}, {480, 0, 480, 480}, {288, 0, 240, 288}, {576, 0, 480, 576},
  };
  for (const Row& r : rows) {
    for (const bool streamSet : {false, true}) {
      SCOPED_TRACE(testing::Message() << r.height << " lines, InputStandard " << r.inputStandard
                                      << (streamSet ? ", set by the stream" : ", planned"));
      ResetSettings();
      SetIntSetting("ResW", 320);
      SetIntSetting("ResH", r.height);
      Out().InputStandard = r.inputStandard;
      StreamPictureHeight = streamSet ? r.height : 0;
      LoadResolutionSettings();
      EXPECT_EQ(Rx().ResH, streamSet ? r.kept : r.planned);
      EXPECT_EQ(IsPal, r.inputStandard);
      EXPECT_DOUBLE_EQ(FrameRate, r.inputStandard == 1 ? 25.0 : 29.97);
    }
  }
}

// Starts of the decoder as the program goes through them: plan, then the
// metadata of a stream of tagW x tagH at fps / 100 frames a second, then the
// geometry check of its first picture (a picture of another size than the
// plan, or a restart the metadata held for it, restarts with the picture's
// size, after the standard its height suggests), and on a restart request
// the save of the restart path. Returns the restarts until a start plays.
int StartsUntilPlaying(int tagW, int tagH, int fps) {
  const uint8_t payload[] = {0xE8, 0x03, 100, 0, 0xA0, 0x0F, 0, 0, 0, 1, 0x12, 0x34, 0x20,
                             TAG_VIDEO_SOURCE, 1, 1,
                             TAG_VIDEO_RES_W, 2, uint8_t(tagW), uint8_t(tagW >> 8),
                             TAG_VIDEO_RES_H, 2, uint8_t(tagH), uint8_t(tagH >> 8),
                             TAG_FPS, 2, uint8_t(fps), uint8_t(fps >> 8), 0};
  TransportPacketHeader header;
  header.StreamId = 2;
  header.Type = 0xFD;
  int restarts = 0;
  for (int start = 0; start < 6; ++start) {
    EmergencyExit = 0;
    Rx().StandardConfirmed = 0;  // the transport's start clears it
    Out().InputStandard = GetIntSetting("InputStandard", 0);
    Out().OutputStandard = GetIntSetting("OutputStandard", 0);
    LoadResolutionSettings();
    const int standardAtStart = Out().InputStandard;
    ResetParserState();  // the transport's start
    ClearHeldFormatRestart();
    ResetMetadata(0);
    ProcessMetadataPacket(header, payload, int(sizeof payload), 0, 0);
    EndMetadataProcessing();  // the receive thread applies the held-back code
    const bool held = HeldFormatRestart(nullptr) != 0;
    ClearHeldFormatRestart();
    if (EmergencyExit == 0 && (held || Rx().ResW != tagW || Rx().ResH != tagH)) {
      Rx().ResW = tagW;
      Rx().ResH = tagH;
      // A standard the metadata switched to in this start stands.
      const int standard = StandardFromPictureHeight(tagH);
      if (standard >= 0 && !(held && Out().InputStandard != standardAtStart)) SwitchVideoStandard(standard);
      EmergencyExit = 3;
    }
    if (EmergencyExit == 0) return restarts;
    SaveResolutionSettings();
    ++restarts;
  }
  return restarts;
}

// The heights 240, 288, 480 and 576 at 25 and 29.97 frames a second, from
// empty settings: the decoder settles after at most two restarts with its
// codec at the coded size, stores that size, and a later process that starts
// from the stored settings plays after at most one restart, from a stream
// file and from the network alike.
TEST_F(ResolutionTest, StreamsOfEveryStandardHeightSettle) {
  struct Row {
    int width, height, fps;
    int restarts;  // from empty settings
  };
  const Row rows[] = {
      {320, 240, 2500, 1}, {352, 288, 2500, 1}, {720, 480, 2500, 2}, {720, 576, 2500, 1},
      {320, 240, 2997, 1}, {352, 288, 2997, 1}, {720, 480, 2997, 1}, {720, 576, 2997, 1},
  };
  const int32_t savedAutoFields = Out().AutoFields, savedOutputAuto = Out().OutputAuto;
  Out().AutoFields = 0;  // field order is another rule's restart
  Out().OutputAuto = 1;
  for (const bool streamFile : {false, true}) {
    Rx().StreamFilePathSet = streamFile ? 1 : 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " at " << r.fps / 100.0
                                      << (streamFile ? " from a stream file" : " from the network"));
      ResetSettings();
      StreamPictureHeight = 0;
      const int standard = r.fps == 2500 ? 1 : 0;
      EXPECT_EQ(StartsUntilPlaying(r.width, r.height, r.fps), r.restarts);
      EXPECT_EQ(Rx().ResW, r.width);
      EXPECT_EQ(Rx().ResH, r.height);
      EXPECT_EQ(IsPal, standard);
      EXPECT_EQ(Out().InputStandard, standard);
      EXPECT_DOUBLE_EQ(FrameRate, standard == 1 ? 25.0 : 29.97);
      EXPECT_EQ(GetIntSetting("ResH", 0), r.height);
      EXPECT_EQ(GetIntSetting("InputStandard", 0), standard);

      // A new process knows nothing of the stream: its plan may map the
      // stored height once, and the picture puts it right without touching
      // the standard the stream's frame rate confirmed.
      StreamPictureHeight = 0;
      EXPECT_LE(StartsUntilPlaying(r.width, r.height, r.fps), 1);
      EXPECT_EQ(Rx().ResH, r.height);
      EXPECT_EQ(Out().InputStandard, standard);
      EXPECT_EQ(StartsUntilPlaying(r.width, r.height, r.fps), 0);
    }
  }
  Rx().StreamFilePathSet = 0;
  Out().AutoFields = savedAutoFields;
  Out().OutputAuto = savedOutputAuto;
  EmergencyExit = 0;
  Rx().StandardConfirmed = 0;
}

// A restart for a new stream whose kept metadata states an HD size: the
// restart plans the size and the slice layout its pictures are coded in
// (the height padded to 16 lines), so the next start opens at them and
// reads that metadata without a restart of its own. Sizes whose slice count
// or layout the rules and the first picture decide are left to them.
TEST_F(ResolutionTest, ARestartPlansTheSizeTheNewStreamsMetadataStates) {
  struct Row {
    const char* what;
    int slices;
    std::vector<int> before;  // slice heights in place (the width follows)
    int beforeW;
    int statedW, statedH;
    bool planned;
    std::vector<int> after;   // slice heights the next start opens with
    int resH;                 // its height
  };
  const Row rows[] = {
      {"720p to 1080p, four slices", 4, {192, 192, 192, 144}, 1280, 1920, 1080, true, {272, 272, 272, 272}, 1080},
      {"1080p to 720p, four slices", 4, {272, 272, 272, 272}, 1920, 1280, 720, true, {192, 192, 192, 144}, 720},
      {"720p to 1080p, two slices", 2, {368, 352}, 1280, 1920, 1080, true, {544, 544}, 1080},
      {"the size in place", 4, {192, 192, 192, 144}, 1280, 1280, 720, false, {192, 192, 192, 144}, 720},
      {"SD: another slice count", 4, {192, 192, 192, 144}, 1280, 720, 576, false, {192, 192, 192, 144}, 720},
      {"4K", 4, {272, 272, 272, 272}, 1920, 3840, 2160, false, {272, 272, 272, 272}, 1080},
      {"no slices", 0, {}, 1280, 1920, 1080, false, {}, 720},
      // 512 lines of 1025, and 528 of the 1040 it is coded at left for the last.
      {"a last slice higher than the others", 2, {368, 352}, 1280, 1920, 1025, false, {368, 352}, 720},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetSettings();
    StreamPictureHeight = 0;
    SetIntSetting("Enable2Slice", r.slices);
    SetIntSetting("ResW", r.beforeW);
    SetIntSetting("ResH", r.slices ? 0 : 720);
    for (int k = 0; k < int(r.before.size()); ++k) SetIntSetting(("SliceH" + std::to_string(k)).c_str(), r.before[k]);
    LoadResolutionSettings();
    const int heightBefore = Rx().ResH;
    EXPECT_EQ(PlanSlicesForStatedSize(r.statedW, r.statedH), r.planned);
    SaveResolutionSettings();

    // The next start, and the new stream's metadata read first.
    LoadResolutionSettings();
    EXPECT_EQ(Rx().ResW, r.planned ? r.statedW : r.beforeW);
    EXPECT_EQ(Rx().ResH, r.planned ? r.resH : heightBefore);
    for (int k = 0; k < int(r.after.size()); ++k) {
      EXPECT_EQ(Rx().SliceH[k], r.after[k]) << "slice " << k;
      EXPECT_EQ(Rx().SliceW[k], Rx().ResW) << "slice " << k;
    }
    if (!r.planned) continue;
    const uint8_t payload[] = {0xE8, 0x03, 100, 0, 0xA0, 0x0F, 0, 0, 0, 1, 0x12, 0x34, 0x20,
                               TAG_VIDEO_SOURCE, 1, 1,
                               TAG_VIDEO_RES_W, 2, uint8_t(r.statedW), uint8_t(r.statedW >> 8),
                               TAG_VIDEO_RES_H, 2, uint8_t(r.statedH), uint8_t(r.statedH >> 8), 0};
    TransportPacketHeader header;
    header.StreamId = 2;
    header.Type = 0xFD;
    EmergencyExit = 0;
    ResetParserState();
    ClearHeldFormatRestart();
    ResetMetadata(0);
    Rx().CurrentStreamId = -1;
    ProcessMetadataPacket(header, payload, int(sizeof payload), 0, 0);
    EndMetadataProcessing();
    EXPECT_EQ(EmergencyExit, 0);
    EXPECT_EQ(HeldFormatRestart(nullptr), 0) << "no restart waits for the first picture";
    ClearHeldFormatRestart();
  }
  Rx().Enable2Slice = 0;
  EmergencyExit = 0;
  Rx().StandardConfirmed = 0;
}

// A picture's height suggests a standard only until the stream's frame rate
// has confirmed one.
TEST(StandardFromPictureHeight, HeightsAndConfirmation) {
  const int cases[][2] = {{480, 0}, {240, 0}, {576, 1}, {288, 1}, {720, -1}, {360, -1}, {1080, -1}};
  Rx().StandardConfirmed = 0;
  for (const auto& c : cases) EXPECT_EQ(StandardFromPictureHeight(c[0]), c[1]) << c[0];
  Rx().StandardConfirmed = 1;
  for (const auto& c : cases) EXPECT_EQ(StandardFromPictureHeight(c[0]), -1) << c[0];
  Rx().StandardConfirmed = 0;
}

TEST(ClampDimension, Limits) {
  EXPECT_EQ(ClampDimension(31), 32);
  EXPECT_EQ(ClampDimension(32), 32);
  EXPECT_EQ(ClampDimension(4096), 4096);
  EXPECT_EQ(ClampDimension(4097), 4096);
  EXPECT_EQ(ClampDimension(-5), 32);
}

}  // namespace
