// Frame-rate and TV-standard conversion, checked by counting queued pictures
// and by pictures whose rows say which picture and field they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/output_globals.h"
#include "output/standards_conversion.h"
#include "output/test_hooks.h"
#include "output/video_output.h"
#include "output_test_support.h"

using output_test::FieldPicture;
using output_test::Picture;

namespace {

// A queue that takes any picture size, with an optional fixed device size.
class ConvOutput : public CVideoOutputComponent {
 public:
  explicit ConvOutput(int devW = 0, int devH = 0) : devW_(devW), devH_(devH) {
    SetThreadless(true);
  }
  ~ConvOutput() override { Close(); }
  int CreateOutputWindow() override { return 0; }
  int DevInitRes() override {
    if (devW_) {
      deviceWidth = devW_;
      deviceHeight = devH_;
    }
    return 0;
  }
  int AcceptsAnySize(int, int) override { return 1; }

 private:
  int devW_, devH_;
};

struct Queued {
  uint32_t t;
  int width, height;
  std::vector<int> rows;  // first luma sample of every row
};

// Takes everything queued so far out of the queue.
std::vector<Queued> Drain(CVideoOutputComponent& o) {
  std::vector<Queued> out;
  for (int i = 0; i < o.ready.load(); ++i) {
    Queued q{o.slotTimeMs[i], o.slotWidth[i], o.slotHeight[i], {}};
    for (int r = 0; r < q.height; ++r) q.rows.push_back(o.slotBuffer[i][size_t(r) * q.width]);
    out.push_back(std::move(q));
  }
  o.ready = 0;
  return out;
}

// Source field of an output row: picture id p gives even rows 8p and odd rows 8p + 4.
uint8_t EvenOf(int p) { return uint8_t(8 * p); }
uint8_t OddOf(int p) { return uint8_t(8 * p + 4); }
int FieldIndex(int value) {
  EXPECT_EQ(0, value % 4) << "interpolated value " << value;
  return value / 4;  // 2 * picture + parity
}

// Source field indices of the output fields (even rows, then odd rows, per frame).
std::vector<int> OutputFields(const std::vector<Queued>& frames) {
  std::vector<int> fields;
  for (const Queued& f : frames) {
    const int mid = f.height / 2 & ~1;
    for (int r = 4; r < f.height - 4; r += 2) {
      EXPECT_EQ(f.rows[size_t(mid)], f.rows[size_t(r)]) << "even row " << r;
      EXPECT_EQ(f.rows[size_t(mid + 1)], f.rows[size_t(r + 1)]) << "odd row " << r + 1;
    }
    fields.push_back(FieldIndex(f.rows[size_t(mid)]));
    fields.push_back(FieldIndex(f.rows[size_t(mid + 1)]));
  }
  return fields;
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_test::ResetGlobals();
    Transcoder::Instance().SetRandomSource([] { return 0; });
  }
  void TearDown() override { Transcoder::Instance().SetRandomSource(nullptr); }

  // Feeds pictures 1..count (flat, value = id) at the given spacing in ms.
  std::vector<Queued> FeedFrames(CVideoOutputComponent& o, int first, int count, int w, int h,
                                 double spacingMs, bool fields = false) {
    std::vector<Queued> all;
    const int cs = o.colorSpace;
    for (int id = first; id < first + count; ++id) {
      Picture p = fields ? FieldPicture(w, h, cs, EvenOf(id), OddOf(id))
                         : FieldPicture(w, h, cs, uint8_t(id), uint8_t(id));
      uint32_t t = 1000u + uint32_t(id * spacingMs);
      EXPECT_EQ(0, o.PutFrame(p.y(), p.u(), p.v(), w, h, t, 0, nullptr));
      for (Queued& q : Drain(o)) all.push_back(std::move(q));
    }
    return all;
  }
};

TEST_F(ConversionTest, PalToNtscFramesShowEveryFifthPictureTwice) {
  Out().InputStandard = 1;
  Out().OutputStandard = 0;
  ConvOutput o;
  ASSERT_EQ(0, o.Init(32, 240, 1, 0));
  ASSERT_EQ(1, Out().PAL2NTSC.load());
  EXPECT_FLOAT_EQ(29.97f, o.outputRate);
  std::vector<Queued> q = FeedFrames(o, 1, 25, 32, 240, 40);
  ASSERT_EQ(30u, q.size());
  int doubles = 0;
  for (size_t i = 1; i < q.size(); ++i) {
    if (q[i].rows[0] == q[i - 1].rows[0]) {
      ++doubles;
      EXPECT_EQ(q[i - 1].t, q[i].t);  // a repeat carries its picture's time stamp
    } else {
      EXPECT_EQ(q[i - 1].rows[0] + 1, q[i].rows[0]);
    }
  }
  EXPECT_EQ(5, doubles);
  // A minute of 25 Hz pictures gives a minute of 29.97 Hz pictures.
  size_t total = q.size() + FeedFrames(o, 26, 1500 - 25, 32, 240, 40).size();
  EXPECT_EQ(1798u, total);  // 1500 x 5994 / 5000 = 1798.2
}

TEST_F(ConversionTest, NtscToPalFramesDropOnePictureInSix) {
  Out().InputStandard = 0;
  Out().OutputStandard = 1;
  ConvOutput o;
  ASSERT_EQ(0, o.Init(32, 240, 0, 0));
  ASSERT_EQ(1, Out().NTSC2PAL.load());
  EXPECT_FLOAT_EQ(25.0f, o.outputRate);
  std::vector<Queued> q = FeedFrames(o, 1, 30, 32, 240, 1000 / 29.97);
  EXPECT_EQ(25u, q.size());
  size_t total = q.size();
  for (int round = 0; round < 60; ++round)
    total += FeedFrames(o, 1, 30, 32, 240, 1000 / 29.97).size();
  // 61 x 30 pictures at 29.97 Hz: 1830 x 5000 / 5994 = 1526.5.
  EXPECT_TRUE(total == 1526u || total == 1527u) << total;
  for (size_t i = 1; i < q.size(); ++i) {
    int step = q[i].rows[0] - q[i - 1].rows[0];
    EXPECT_TRUE(step == 1 || step == 2) << "never two pictures dropped in a row";
  }
}

TEST_F(ConversionTest, NtscToPalFieldsKeepFieldOrderAndNeverDropTwoInARow) {
  for (int cs : {0, 1}) {
    output_test::ResetGlobals();
    Out().InputStandard = 0;
    Out().OutputStandard = 1;
    ConvOutput o;
    ASSERT_EQ(0, o.Init(16, 248, 0, cs));
    std::vector<Queued> q = FeedFrames(o, 1, 30, 16, 248, 1000 / 29.97, true);
    ASSERT_EQ(25u, q.size());
    std::vector<int> fields = OutputFields(q);
    ASSERT_EQ(50u, fields.size());
    EXPECT_EQ(2, fields[0]);  // picture 1, even field
    for (size_t i = 1; i < fields.size(); ++i) {
      int step = fields[i] - fields[i - 1];
      EXPECT_TRUE(step == 1 || step == 2) << "field " << i << " step " << step;
    }
  }
}

TEST_F(ConversionTest, ConverterStateSurvivesADecoderRestart) {
  Out().InputStandard = 0;
  Out().OutputStandard = 1;
  std::vector<int> straight, restarted;
  {
    ConvOutput o;
    ASSERT_EQ(0, o.Init(16, 248, 0, 0));
    straight = OutputFields(FeedFrames(o, 1, 30, 16, 248, 1000 / 29.97, true));
  }
  ResetTranscoderForTest();
  {
    auto a = std::make_unique<ConvOutput>();
    ASSERT_EQ(0, a->Init(16, 248, 0, 0));
    std::vector<Queued> q = FeedFrames(*a, 1, 13, 16, 248, 1000 / 29.97, true);
    a->Close();
    a.reset();
    ConvOutput b;  // a new decoder start
    ASSERT_EQ(0, b.Init(16, 248, 0, 0));
    for (Queued& x : FeedFrames(b, 14, 17, 16, 248, 1000 / 29.97, true)) q.push_back(std::move(x));
    restarted = OutputFields(q);
  }
  EXPECT_EQ(straight, restarted);
}

TEST_F(ConversionTest, PalToNtscFieldsShowPicturesInOrderWithOneInFiveTwice) {
  for (int cs : {0, 1}) {
    output_test::ResetGlobals();
    Out().InputStandard = 1;
    Out().OutputStandard = 0;
    ConvOutput o;
    ASSERT_EQ(0, o.Init(16, 248, 1, cs));
    std::vector<Queued> q = FeedFrames(o, 1, 25, 16, 248, 40, true);
    ASSERT_EQ(30u, q.size());
    std::vector<int> fields = OutputFields(q);
    // A field moved to the other parity is limited by the picture's own rows of
    // that parity, so on these still pictures every frame shows one picture.
    std::vector<int> shown;
    for (size_t i = 0; i < fields.size(); i += 2) {
      EXPECT_EQ(fields[i] / 2, fields[i + 1] / 2) << "frame " << i / 2;
      shown.push_back(fields[i] / 2);
    }
    int twice = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
      int step = shown[i] - shown[i - 1];
      EXPECT_TRUE(step == 0 || step == 1) << "frame " << i << " step " << step;
      twice += step == 0;
    }
    EXPECT_EQ(1, shown.front());
    EXPECT_EQ(5, twice);
  }
}

TEST_F(ConversionTest, Progressive720PicturesBecome1080FieldsAtTheOtherRate) {
  struct Case {
    int input, output, pal, pictures;
    double spacing;
    size_t frames;
  } cases[] = {
      {0, 1, 0, 60, 1000 / 59.94, 25},  // 59.94 pictures to 25 interlaced frames
      {1, 0, 1, 50, 20, 30},            // 50 pictures to 29.97 interlaced frames
  };
  for (const Case& c : cases) {
    output_test::ResetGlobals();
    Out().InputStandard = c.input;
    Out().OutputStandard = c.output;
    ConvOutput o(1920, 1080);
    ASSERT_EQ(0, o.Init(16, 720, c.pal, 0));
    std::vector<Queued> q = FeedFrames(o, 1, c.pictures, 16, 720, c.spacing);
    EXPECT_EQ(c.frames, q.size()) << c.input;
    for (const Queued& f : q) {
      EXPECT_EQ(1080, f.height);
      // Each frame's two fields come from consecutive pictures (or one).
      int even = f.rows[540], odd = f.rows[541];
      EXPECT_TRUE(odd - even == 0 || odd - even == 1 || odd - even == 2) << even << "/" << odd;
    }
  }
}

TEST_F(ConversionTest, TiesOfThe720FieldCadenceAskTheInjectedSource) {
  Out().InputStandard = 1;
  Out().OutputStandard = 0;
  auto run = [](int answer, int* calls) {
    output_test::ResetGlobals();
    Out().InputStandard = 1;
    Out().OutputStandard = 0;
    Transcoder::Instance().SetRandomSource([answer, calls] {
      ++*calls;
      return answer;
    });
    ConvOutput o(1920, 1080);
    EXPECT_EQ(0, o.Init(16, 720, 1, 0));
    size_t frames = 0;
    Picture p = FieldPicture(16, 720, 0, 1, 1);
    // The first tie of the cadence falls on the 1,834th picture.
    for (int i = 0; i < 1840; ++i) {
      o.PutFrame(p.y(), p.u(), p.v(), 16, 720, 1000u + 20u * uint32_t(i), 0, nullptr);
      frames += Drain(o).size();
    }
    return frames;
  };
  int repeatCalls = 0, skipCalls = 0;
  size_t withRepeat = run(0, &repeatCalls);
  size_t withoutRepeat = run(32767, &skipCalls);
  EXPECT_EQ(1, repeatCalls);
  EXPECT_EQ(1, skipCalls);
  EXPECT_LE(withoutRepeat, withRepeat);
  EXPECT_LE(withRepeat, withoutRepeat + 1);
  EXPECT_NEAR(1840 * 2997 / 5000.0, double(withRepeat), 1.0);
}

TEST_F(ConversionTest, GapUpTo400MsIsRefilledWithTheNextPicture) {
  Out().InputStandard = 0;
  Out().OutputStandard = 1;
  auto run = [](std::vector<int> ids) {
    ResetTranscoderForTest();
    ConvOutput o;
    EXPECT_EQ(0, o.Init(32, 240, 0, 0));
    std::vector<uint32_t> stamps;
    for (int id : ids) {
      Picture p = FieldPicture(32, 240, 0, uint8_t(id), uint8_t(id));
      o.PutFrame(p.y(), p.u(), p.v(), 32, 240, 1000u + 33u * uint32_t(id), 0, nullptr);
      for (const Queued& q : Drain(o)) stamps.push_back(q.t);
    }
    return stamps;
  };
  std::vector<int> all, gap100, gap500;
  for (int id = 1; id <= 40; ++id) {
    all.push_back(id);
    if (id != 10 && id != 11) gap100.push_back(id);
    if (id < 10 || id > 24) gap500.push_back(id);
  }
  EXPECT_EQ(run(all), run(gap100));  // refilled at t - 66 and t - 33
  std::vector<uint32_t> without = run(gap500);
  EXPECT_LT(without.size(), run(all).size() - 10);
}

// 25 Hz to 29.97 Hz: a gap of more than 60 ms (30 ms for 720-line input)
// and at most 400 ms is filled by the next picture, 40 ms (20 ms) earlier as
// often as it takes: the output keeps the stamps of a stream without the
// gap, and the missing pictures' frames show the next picture. A longer gap
// is not filled.
TEST_F(ConversionTest, PalToNtscGapIsRefilledWithTheNextPicture) {
  struct Case {
    const char* name;
    int height;
    uint32_t spacing;
    std::vector<int> dropped;
    bool refilled;
  } cases[] = {{"SD, two pictures missing", 240, 40, {10, 11}, true},
               {"720 lines, one picture missing", 720, 20, {10}, true},
               {"SD, one picture missing", 240, 40, {10}, true},
               {"SD, gap above 400 ms", 240, 40, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto run = [&](const std::vector<int>& dropped) {
      output_test::ResetGlobals();
      Out().InputStandard = 1;
      Out().OutputStandard = 0;
      ConvOutput o;
      EXPECT_EQ(0, o.Init(16, k.height, 1, 0));
      EXPECT_EQ(1, Out().PAL2NTSC.load());
      std::vector<Queued> q;
      for (int id = 1; id <= 30; ++id) {
        if (std::count(dropped.begin(), dropped.end(), id)) continue;
        Picture p = FieldPicture(16, k.height, 0, uint8_t(id), uint8_t(id));
        o.PutFrame(p.y(), p.u(), p.v(), 16, k.height, 1000u + k.spacing * uint32_t(id), 0, nullptr);
        for (Queued& x : Drain(o)) q.push_back(std::move(x));
      }
      return q;
    };
    const std::vector<Queued> all = run({}), gap = run(k.dropped);
    auto stamps = [](const std::vector<Queued>& q) {
      std::vector<uint32_t> t;
      for (const Queued& x : q) t.push_back(x.t);
      return t;
    };
    if (!k.refilled) {
      EXPECT_LT(gap.size(), all.size());
      continue;
    }
    ASSERT_EQ(stamps(gap), stamps(all));
    const int next = k.dropped.back() + 1;
    for (size_t i = 0; i < all.size(); ++i) {
      const int shown = all[i].rows[0];
      const bool missing = std::count(k.dropped.begin(), k.dropped.end(), shown) != 0;
      EXPECT_EQ(gap[i].rows[0], missing ? next : shown) << "frame " << i << " at " << all[i].t;
    }
  }
}

TEST_F(ConversionTest, SdPictureOn1080LinesIsWovenFromThePreviousPicturesFields) {
  for (int cs : {0, 1}) {
    output_test::ResetGlobals();
    Out().InputStandard = 1;
    Out().OutputStandard = 1;
    ConvOutput o(1920, 1080);
    ASSERT_EQ(0, o.Init(16, 576, 1, cs));
    std::vector<Queued> q = FeedFrames(o, 1, 3, 16, 576, 40, true);
    ASSERT_EQ(3u, q.size());
    const int expectedSource[3] = {1, 1, 2};  // the first picture makes a frame from itself
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(1080, q[i].height);
      EXPECT_EQ(16, q[i].width);
      for (int r = 8; r < 1072; r += 2) {
        ASSERT_EQ(EvenOf(expectedSource[i]), q[i].rows[size_t(r)]) << i << " row " << r;
        ASSERT_EQ(OddOf(expectedSource[i]), q[i].rows[size_t(r + 1)]) << i << " row " << r + 1;
      }
    }
  }
}

TEST_F(ConversionTest, SdPictureOn720LinesGivesTwoProgressivePictures) {
  for (int cs : {0, 1}) {
    output_test::ResetGlobals();
    Out().InputStandard = 1;
    Out().OutputStandard = 1;
    ConvOutput o(1280, 720);
    ASSERT_EQ(0, o.Init(16, 576, 1, cs));
    std::vector<Queued> q = FeedFrames(o, 1, 2, 16, 576, 40, true);
    ASSERT_EQ(4u, q.size());
    EXPECT_EQ(q[0].t + 18, q[1].t);
    EXPECT_EQ(720, q[0].height);
    // From the second picture on: picture 1's even field, then its odd field.
    EXPECT_EQ(EvenOf(1), q[2].rows[360]);
    EXPECT_EQ(OddOf(1), q[3].rows[360]);
  }
}

TEST_F(ConversionTest, Fix1080iWeavesPairsAndSendsALonelyPictureOnItsOwn) {
  Out().Fix1080i = 1;
  ConvOutput o;
  ASSERT_EQ(0, o.Init(1280, 720, 0, 0));
  ASSERT_EQ(1920, o.deviceWidth);
  ASSERT_EQ(1080, o.deviceHeight);
  const uint32_t times[5] = {1000, 1017, 1034, 1534, 1551};  // a pause before the fourth
  std::vector<Queued> q;
  for (int i = 0; i < 5; ++i) {
    Picture p = FieldPicture(1280, 720, 0, uint8_t(10 * (i + 1)), uint8_t(10 * (i + 1)));
    o.PutFrame(p.y(), p.u(), p.v(), 1280, 720, times[i], 0, nullptr);
    for (Queued& x : Drain(o)) q.push_back(std::move(x));
  }
  ASSERT_EQ(3u, q.size());
  const int pairs[3][2] = {{10, 20}, {30, 30}, {40, 50}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1920, q[i].width);
    EXPECT_EQ(1080, q[i].height);
    EXPECT_EQ(pairs[i][0], q[i].rows[540]) << i;
    EXPECT_EQ(pairs[i][1], q[i].rows[541]) << i;
  }
}

// A missing 720-line picture (gap above 1.5 periods, at most 400 ms) is
// filled by the next one one period earlier, so the pair it belonged to is
// still woven: at 59.94 Hz (period 16 ms) picture 4 is missing and picture
// 5 completes picture 3's frame, at picture 4's time. Without the refill
// picture 3 would go out alone.
TEST_F(ConversionTest, Fix1080iGapIsRefilledSoPairsStayWhole) {
  Out().Fix1080i = 1;
  Out().InputStandard = 7;
  ConvOutput o;
  ASSERT_EQ(0, o.Init(1280, 720, 0, 0));
  ASSERT_FLOAT_EQ(59.94f, o.inputRate);
  std::vector<Queued> q;
  for (int id = 1; id <= 8; ++id) {
    if (id == 4) continue;
    Picture p = FieldPicture(1280, 720, 0, uint8_t(10 * id), uint8_t(10 * id));
    o.PutFrame(p.y(), p.u(), p.v(), 1280, 720, 1000u + 17u * uint32_t(id), 0, nullptr);
    for (Queued& x : Drain(o)) q.push_back(std::move(x));
  }
  const struct {
    int first, second;
    uint32_t t;
  } frames[] = {{10, 20, 1034}, {30, 50, 1085 - 16}, {50, 60, 1102}, {70, 80, 1136}};
  ASSERT_EQ(4u, q.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(1080, q[i].height);
    EXPECT_EQ(frames[i].first, q[i].rows[540]) << i;
    EXPECT_EQ(frames[i].second, q[i].rows[541]) << i;
    EXPECT_EQ(frames[i].t, q[i].t) << i;
  }
}

TEST_F(ConversionTest, Fix1080iNarrowPicturesQueueTheSecondOfEachPair) {
  Out().Fix1080i = 1;
  ConvOutput o;
  ASSERT_EQ(0, o.Init(640, 720, 0, 0));
  // A pause before the fourth picture: the third goes out alone.
  const uint32_t times[7] = {1000, 1017, 1034, 1534, 1551, 1568, 1585};
  std::vector<Queued> q;
  for (int i = 0; i < 7; ++i) {
    Picture p = FieldPicture(640, 720, 0, uint8_t(10 * (i + 1)), uint8_t(10 * (i + 1)));
    o.PutFrame(p.y(), p.u(), p.v(), 640, 720, times[i], 0, nullptr);
    for (Queued& x : Drain(o)) q.push_back(std::move(x));
  }
  const int shown[4] = {20, 30, 50, 70};
  ASSERT_EQ(4u, q.size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(640, q[size_t(i)].width);
    EXPECT_EQ(shown[i], q[size_t(i)].rows[0]);
  }
}

TEST_F(ConversionTest, WidePictureDoesNotOverrunTheConversionBuffers) {
  Out().InputStandard = 1;
  Out().OutputStandard = 1;
  ConvOutput o(1920, 1080);
  ASSERT_EQ(0, o.Init(1920, 576, 1, 1));
  Picture p = FieldPicture(1920, 576, 1, 50, 60);
  output_test::ConsoleCapture console;
  ASSERT_EQ(0, o.PutFrame(p.y(), p.u(), p.v(), 1920, 576, 0, 0, nullptr));
  std::vector<Queued> q = Drain(o);
  ASSERT_EQ(1u, q.size());
  EXPECT_EQ(576, q[0].height);  // queued as it is
  EXPECT_EQ(1, console.Count("does not fit the conversion buffers"));
}

}  // namespace

// ---- Field rows -----------------------------------------------------------

namespace {

using Plane = std::vector<uint8_t>;

Plane NoisePlane(int w, int rows, unsigned seed) {
  Plane p(size_t(w) * rows);
  unsigned s = seed;
  for (uint8_t& b : p) {
    s = s * 1103515245u + 12345u;
    b = uint8_t(s >> 16);
  }
  return p;
}

Plane RowsOf(const Plane& p, int w, int first, int step) {
  Plane out;
  for (size_t r = size_t(first); r * w < p.size(); r += size_t(step))
    out.insert(out.end(), p.begin() + long(r * w), p.begin() + long((r + 1) * w));
  return out;
}

constexpr int kW = 6, kRows = 12;

}  // namespace

// Upper field rows 0, 20, 40, 60; the spline half way between rows with the
// row-form weights (2456, 16380, -2457) on the differences and Q15 rounding,
// edge rows repeated: 0 + R(16380*20 - 2457*20) = 8, 20 + R(16379*20) = 30,
// 40 + R(2456*20 + 16380*20) = 51, 60 + R(2456*20) = 61; limited, each stays
// between the replaced sample (0) and src's odd row (30).
TEST(FieldRowsTest, LowerFieldIsRebuiltHalfARowBelowTheUpperOne) {
  Plane src(size_t(4) * 8);
  for (int r = 0; r < 8; ++r)
    std::fill_n(src.begin() + r * 4, 4, uint8_t(r % 2 ? 30 : 10 * r));
  for (bool limited : {false, true}) {
    Plane dst(src.size(), 0);
    field_rows::InterpolateOtherField(dst.data(), src.data(), 4, 8, limited);
    const std::vector<int> want = limited ? std::vector<int>{8, 30, 30, 30}
                                          : std::vector<int>{8, 30, 51, 61};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(0, dst[size_t(2 * i) * 4]) << "upper row " << 2 * i << " untouched";
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(want[size_t(i)], dst[size_t(2 * i + 1) * 4 + x]) << "limited " << limited;
    }
  }
}

// The variants give the rows the frame-to-frame rebuild gives on the same input.
TEST(FieldRowsTest, FullHeightSourceWritesTheRebuiltFieldAlone) {
  const Plane src = NoisePlane(kW, kRows, 1), old = NoisePlane(kW, kRows, 2);
  for (bool limited : {false, true}) {
    Plane frame = old;
    field_rows::InterpolateOtherField(frame.data(), src.data(), kW, kRows, limited);
    Plane field = RowsOf(old, kW, 1, 2);
    field_rows::InterpolateOtherFieldFullHeight(field.data(), src.data(), kW, kRows, limited);
    EXPECT_EQ(RowsOf(frame, kW, 1, 2), field) << "limited " << limited;
  }
}

TEST(FieldRowsTest, InPlaceRebuildMatchesTheRebuildIntoAnotherFrame) {
  const Plane src = NoisePlane(kW, kRows, 3), ref = NoisePlane(kW, kRows, 4);
  // Into a frame holding ref: limited by ref's odd rows and src's odd rows,
  // the same range the in-place rebuild of src gets from its own old rows and ref.
  Plane other = ref;
  field_rows::InterpolateOtherField(other.data(), src.data(), kW, kRows, true);
  Plane pic = src;
  field_rows::InterpolateOtherFieldInPlace(pic.data(), ref.data(), kW, kRows);
  EXPECT_EQ(RowsOf(src, kW, 0, 2), RowsOf(pic, kW, 0, 2));
  EXPECT_EQ(RowsOf(other, kW, 1, 2), RowsOf(pic, kW, 1, 2));
  // Without a reference the rows are not limited.
  field_rows::InterpolateOtherField(other.data(), src.data(), kW, kRows, false);
  pic = src;
  field_rows::InterpolateOtherFieldInPlace(pic.data(), nullptr, kW, kRows);
  EXPECT_EQ(RowsOf(other, kW, 1, 2), RowsOf(pic, kW, 1, 2));
  EXPECT_NE(RowsOf(src, kW, 1, 2), RowsOf(pic, kW, 1, 2));
}

TEST(FieldRowsTest, PairsCopyTheUpperRowAndRebuildOrCopyTheLowerOne) {
  const Plane src = NoisePlane(kW, kRows, 5), old = NoisePlane(kW, kRows, 6);
  Plane rebuilt = old;
  field_rows::InterpolateOtherField(rebuilt.data(), src.data(), kW, kRows, true);
  Plane pairs = old;
  field_rows::InterpolateOtherFieldPairs(pairs.data(), src.data(), kW, kRows, false);
  EXPECT_EQ(RowsOf(src, kW, 0, 2), RowsOf(pairs, kW, 0, 2));
  EXPECT_EQ(RowsOf(rebuilt, kW, 1, 2), RowsOf(pairs, kW, 1, 2));
  pairs = old;
  field_rows::InterpolateOtherFieldPairs(pairs.data(), src.data(), kW, kRows, true);
  EXPECT_EQ(src, pairs);
}

TEST(FieldRowsTest, RowCopierTakesEverySecondRowWhenCopyingAField) {
  const Plane src = NoisePlane(kW, kRows - 1, 7), old = NoisePlane(kW, kRows - 1, 8);
  Plane dst = old;
  field_rows::CopyPlaneRows(dst.data(), src.data(), kW, kRows - 1, false);
  EXPECT_EQ(src, dst);
  dst = old;
  field_rows::CopyPlaneRows(dst.data(), src.data(), kW, kRows - 1, true);
  EXPECT_EQ(RowsOf(src, kW, 0, 2), RowsOf(dst, kW, 0, 2));  // six rows of eleven
  EXPECT_EQ(RowsOf(old, kW, 1, 2), RowsOf(dst, kW, 1, 2));
}
