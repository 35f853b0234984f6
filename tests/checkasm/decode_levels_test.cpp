// Decoding does not depend on the processor: a writer-made 1920x1088
// sequence (intra, inter and block-fill pictures, region headers, skip and
// repeat pictures) decodes to the writer's reconstruction, picture for
// picture, with the plain kernels and at every level of the cascade this
// machine has, whole and in 4 and 8 slices, 4:2:0 and 4:2:2. Pictures of
// the carried widths that are not multiples of 16 decode alike with the
// plain and the full mask too.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codec/decode_picture.h"
#include "checkasm.h"
#include "codec/kernel_dispatch.h"
#include "tests/codec_inter/inter_fixture.h"
#include "tools/picture_writer/sequence.h"

namespace {

struct Slices {
  std::vector<std::unique_ptr<ContextArena>> parts;
  Slices(int w, int h, int chroma, int count) {
    const std::vector<int> heights = qvw::SliceHeights(h, count);
    for (int s = 0; s < count; ++s) parts.push_back(std::make_unique<ContextArena>(w, heights[size_t(s)], chroma));
    for (int s = 0; s + 1 < count; ++s) {
      parts[size_t(s)]->c->sliceBelow = parts[size_t(s) + 1]->c;
      parts[size_t(s) + 1]->c->sliceAbove = parts[size_t(s)]->c;
    }
  }
  bool Decode(const qvw::EncodedFrame& frame) {
    bool ok = true;
    for (size_t s = 0; s < parts.size(); ++s) {
      const std::vector<uint8_t>& p = frame.slices[s];
      ok &= DecodePictureBounded(parts[s]->c, p.data(), p.size(), nullptr, nullptr, nullptr, 0, 0) == int(p.size());
    }
    if (parts.size() > 1)
      for (auto& s : parts) SwapReferencePictures(s->c);
    return ok;
  }
  // The current picture of every slice, top to bottom: Y, then U, then V.
  bool Matches(const qvw::PlanarImage& want) const {
    size_t y = 0, c = 0;
    for (const auto& s : parts) {
      const size_t ny = s->LumaBytes(), nc = s->ChromaBytes();
      if (!std::equal(s->c->currentY, s->c->currentY + ny, want.y.begin() + ptrdiff_t(y)) ||
          !std::equal(s->c->currentU, s->c->currentU + nc, want.u.begin() + ptrdiff_t(c)) ||
          !std::equal(s->c->currentV, s->c->currentV + nc, want.v.begin() + ptrdiff_t(c)))
        return false;
      y += ny;
      c += nc;
    }
    return true;
  }
};

struct Config {
  int chroma, slices;
};

// Every mask the cascade tells apart (each level as a processor could report
// it), as far as this machine has it.
std::vector<uint32_t> LevelsOfThisMachine() {
  // 3DNow! only keeps two forms off; every other bit needs the processor.
  const uint32_t here = DispatchFeatureMask() | kCpu3DNow;
  std::vector<uint32_t> levels = {0};
  for (uint32_t mask : checkasm::kLevels)
    if ((mask & here) == mask) levels.push_back(mask);
  return levels;
}

class DecodeAtEveryLevel : public testing::TestWithParam<Config> {};

TEST_P(DecodeAtEveryLevel, GivesTheWritersPictures) {
  const Config k = GetParam();
  qvw::SequenceOptions o;
  o.width = 1920;
  o.height = 1088;
  o.chromaFormat = k.chroma;
  o.slices = k.slices;
  o.frames = 8;  // intra, inter, inter, block-fill start, block-fill, block-fill region, skip, block-fill end
  o.sceneCut = -1;
  InitKernelDispatch(0);
  const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
  ASSERT_EQ(frames.size(), 8u);
  for (uint32_t mask : LevelsOfThisMachine()) {
    SCOPED_TRACE(testing::Message() << "capability mask " << mask);
    InitKernelDispatch(mask);
    Slices decoder(o.width, o.height, o.chromaFormat, o.slices);
    for (size_t f = 0; f < frames.size(); ++f) {
      ASSERT_TRUE(decoder.Decode(frames[f])) << "frame " << f;
      ASSERT_TRUE(decoder.Matches(frames[f].reconstruction)) << "frame " << f;
    }
  }
  InitKernelDispatch(0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, DecodeAtEveryLevel,
                         testing::Values(Config{0, 1}, Config{0, 4}, Config{0, 8}, Config{1, 1}, Config{1, 4},
                                         Config{1, 8}),
                         [](const testing::TestParamInfo<Config>& info) {
                           return std::string(info.param.chroma ? "yuv422_" : "yuv420_") +
                                  std::to_string(info.param.slices) + "_slices";
                         });

// The widths the header carries that are not multiples of 16 (1366 and
// 1524; 24, whose chroma pitch of 12 is not a multiple of 8): every form
// takes the pitches as they come, so the writer's sequence decodes to the
// same pictures with the plain and the full mask, and over the whole
// macroblocks to the writer's (the columns past the last macroblock are
// compared between the two decoders only).
struct OddWidth {
  int width, height;
};

class OddWidthAtEveryLevel : public testing::TestWithParam<OddWidth> {};

TEST_P(OddWidthAtEveryLevel, DecodesAlikeWithThePlainAndTheFullMask) {
  const OddWidth k = GetParam();
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(testing::Message() << (chroma ? "4:2:2" : "4:2:0"));
    qvw::SequenceOptions o;
    o.width = k.width;
    o.height = k.height;
    o.chromaFormat = chroma;
    o.frames = 8;
    o.sceneCut = -1;
    InitKernelDispatch(0);
    const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
    ASSERT_EQ(frames.size(), 8u);
    const uint32_t full = LevelsOfThisMachine().back();
    std::vector<std::vector<uint8_t>> decoded[2];
    for (int level = 0; level < 2; ++level) {
      InitKernelDispatch(level ? full : 0u);
      ContextArena a(k.width, k.height, chroma);
      for (size_t f = 0; f < frames.size(); ++f) {
        const std::vector<uint8_t>& p = frames[f].slices[0];
        ASSERT_EQ(DecodePictureBounded(a.c, p.data(), p.size(), nullptr, nullptr, nullptr, 0, 0), int(p.size()))
            << "frame " << f;
        const qvw::PlanarImage& want = frames[f].reconstruction;
        const int cw = a.ChromaWidth();
        for (int r = 0; r < k.height; ++r)
          ASSERT_TRUE(std::equal(want.y.begin() + r * k.width, want.y.begin() + r * k.width + (k.width & ~15),
                                 a.c->currentY + r * k.width))
              << "frame " << f << ", luma row " << r << ", level " << level;
        for (int r = 0; r < a.ChromaHeight(); ++r)
          ASSERT_TRUE(std::equal(want.v.begin() + r * cw, want.v.begin() + r * cw + (cw & ~7), a.c->currentV + r * cw))
              << "frame " << f << ", chroma row " << r << ", level " << level;
        std::vector<uint8_t> planes(a.c->currentY, a.c->currentY + a.LumaBytes());
        planes.insert(planes.end(), a.c->currentU, a.c->currentU + a.ChromaBytes());
        planes.insert(planes.end(), a.c->currentV, a.c->currentV + a.ChromaBytes());
        decoded[level].push_back(std::move(planes));
      }
    }
    InitKernelDispatch(0);
    for (size_t f = 0; f < frames.size(); ++f) {
      const auto& a = decoded[0][f];
      const auto& b = decoded[1][f];
      const auto diff = std::mismatch(a.begin(), a.end(), b.begin());
      EXPECT_TRUE(diff.first == a.end()) << "frame " << f << ": byte " << (diff.first - a.begin()) << " is "
                                         << int(*diff.second) << " with the full mask, " << int(*diff.first)
                                         << " with the plain one";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, OddWidthAtEveryLevel,
                         testing::Values(OddWidth{1366, 256}, OddWidth{1524, 128}, OddWidth{24, 64}),
                         [](const testing::TestParamInfo<OddWidth>& info) {
                           return "width_" + std::to_string(info.param.width);
                         });

}  // namespace
