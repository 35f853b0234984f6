// The decoder against the writer's model of a decoder (tools/reference,
// written from the format's rules apart from the decoder) where the
// writer's streams do not reach by themselves: whole prediction passes over
// random block fields (every half-sample position, both pictures, fields,
// flat blocks, region edges, the overlapped-block pass, which no vector
// decoding asks for), the transforms on random blocks, and writer pictures
// with field and two-picture blocks decoded to the writer's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/decode_picture.h"
#include "codec/kernel_slots.h"
#include "inter_fixture.h"
#include "tools/picture_writer/inter_writer.h"
#include "tools/picture_writer/sequence.h"
#include "tools/reference/motion.h"
#include "tools/reference/transform.h"

namespace {

using qvw::ref::SliceModel;

// Both hold the same reference pictures (with their 31 border rows), block
// field, macroblock map and modes.
struct Pair {
  ContextArena decoder;
  SliceModel model;
  Pair(int w, int h, int chroma) : decoder(w, h, chroma), model(w, h, chroma) {}
  uint8_t* DecoderPlane(int set, int k) {
    CodecContext* c = decoder.c;
    uint8_t* const planes[3][3] = {{c->currentY, c->currentU, c->currentV},
                                   {c->previousY, c->previousU, c->previousV},
                                   {c->targetY, c->targetU, c->targetV}};
    return planes[set][k];
  }
  qvw::ref::Plane& ModelPlane(int set, int k) {
    return (set == 0 ? model.current() : set == 1 ? model.previous() : model.target()).plane(k);
  }
  void Randomise(std::mt19937& rng) {
    for (int set = 0; set < 3; ++set)
      for (int k = 0; k < 3; ++k) {
        qvw::ref::Plane& p = ModelPlane(set, k);
        for (int r = -31; r < p.height() + 31; ++r)
          for (int x = 0; x < p.width(); ++x) p.Row(r)[x] = uint8_t(rng());
        std::memcpy(DecoderPlane(set, k) - 31 * p.width(), p.Row(-31), size_t(p.width()) * size_t(p.height() + 62));
      }
  }
  void SetBlock(int i, int j, const qvw::ref::MotionRecord& r) {
    model.block(i, j) = r;
    BlockInfo& b = decoder.Block(i, j);
    std::memset(&b, 0, sizeof b);
    b.vector1X = r.vector1X, b.vector1Y = r.vector1Y, b.vector2X = r.vector2X, b.vector2Y = r.vector2Y;
    b.twoVectors = r.twoVectors, b.flatOrPrevious = r.flatOrPrevious;
    b.overlapLuma = r.overlapLuma, b.overlapChroma = r.overlapChroma;
  }
  bool TargetsEqual(int* plane) {
    for (int k = 0; k < 3; ++k) {
      const qvw::ref::Plane& p = ModelPlane(2, k);
      if (!std::equal(p.Origin(), p.Origin() + size_t(p.width()) * size_t(p.height()), DecoderPlane(2, k))) {
        *plane = k;
        return false;
      }
    }
    return true;
  }
};

// A vector component of small displacement (-12..12 half-samples) that
// keeps every fetch of the block and of its neighbours (whose positions the
// overlapped-block pass predicts with it) inside the picture's columns:
// near the left edge it points right, near the right edge left.
int Component(std::mt19937& rng, int index, int count, bool horizontal) {
  int m = int(rng() % 25) - 12;
  if (horizontal && index <= 1) m = std::abs(m) + (std::abs(m) % 2);
  if (horizontal && index >= count - 2) m = -std::abs(m) - (std::abs(m) % 2);
  return 4096 + m;
}

TEST(DecoderMatchesWritersModel, PredictionOverRandomBlockFields) {
  std::mt19937 rng(53);
  int field = 0, twoPictures = 0, flat = 0, overlapped = 0;
  for (int round = 0; round < 48; ++round) {
    const int chroma = round % 2, region = (round / 2) % 2, fill = (round / 4) % 2;
    const int w = 64 + 16 * int(rng() % 3), h = 48 + 16 * int(rng() % 3);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << w << "x" << h << (chroma ? " 4:2:2" : " 4:2:0")
                                    << (region ? ", region" : "") << (fill ? ", block-fill" : ""));
    Pair pair(w, h, chroma);
    pair.Randomise(rng);
    const int bw = w / 8, bh = h / 8;
    for (int j = 0; j < bh; ++j)
      for (int i = 0; i < bw; ++i) {
        qvw::ref::MotionRecord r;
        r.vector1X = int16_t(Component(rng, i, bw, true));
        r.vector1Y = int16_t(Component(rng, j, bh, false));
        r.vector2X = int16_t(Component(rng, i, bw, true));
        r.vector2Y = int16_t(Component(rng, j, bh, false));
        const unsigned kind = rng() % 8;
        r.twoVectors = kind >= 5;
        // Flat blocks only where the format defines them: in region
        // pictures of block-fill mode.
        r.flatOrPrevious = (kind == 3 || kind == 4 || kind == 7) && !(fill && !region);
        if (fill && region && r.flatOrPrevious && !r.twoVectors) {
          r.vector1Y = int16_t(rng() % 256);
          r.vector2X = int16_t(rng() % 256);
          r.vector2Y = int16_t(rng() % 256);
        } else if (fill && region) {
          r.flatOrPrevious = 0;
        }
        // The overlapped-block pass lays its chroma out as 4:2:0 only, and
        // takes a flat neighbour's colours for its vector.
        if (chroma == 0 && !(fill && region) && rng() % 6 == 0) {
          r.overlapLuma = rng() % 2;
          r.overlapChroma = !r.overlapLuma || rng() % 2;
        }
        pair.SetBlock(i, j, r);
        field += r.twoVectors && !r.flatOrPrevious;
        twoPictures += r.twoVectors && r.flatOrPrevious;
        flat += fill && region && r.flatOrPrevious;
        overlapped += r.overlapLuma || r.overlapChroma;
      }
    if (region) {
      const uint8_t values[3] = {0, 1, 3};
      for (size_t k = 0; k < pair.model.macroblockMap().size(); ++k)
        pair.model.macroblockMap()[k] = pair.decoder.c->macroblockMap[k] = values[rng() % 3];
    }
    pair.model.regionMode = pair.decoder.c->regionMode = region;
    pair.model.blockFillMode = pair.decoder.c->blockFillMode = fill;
    CodecContext* c = pair.decoder.c;
    KernelAt<kSlotExtendPictureBorders>()(c, c->currentY, c->currentU, c->currentV, nullptr, nullptr, nullptr);
    if (KernelAt<kSlotMotionCompensate>()(c, c->targetY, c->targetU, c->targetV))
      OverlappedBlockPass(c, c->targetY, c->targetU, c->targetV);
    qvw::ref::ExtendReferenceBorders(pair.model);
    if (qvw::ref::MotionCompensate(pair.model)) qvw::ref::OverlappedBlockPass(pair.model);
    ASSERT_EQ(pair.model.readsOutside, 0);
    int plane = -1;
    ASSERT_TRUE(pair.TargetsEqual(&plane)) << "plane " << plane;
  }
  EXPECT_GT(field, 100);
  EXPECT_GT(twoPictures, 100);
  EXPECT_GT(flat, 100);
  EXPECT_GT(overlapped, 50);
}

// The transforms as decoding runs them (the processor's forms, which agree
// with the plain ones where no 16-bit step of theirs saturates: on the
// coefficients of blocks of residuals, as dequantisation gives them).
TEST(DecoderMatchesWritersModel, TransformsOnRandomBlocks) {
  std::mt19937 rng(1180);
  for (int round = 0; round < 20000; ++round) {
    int16_t pixels[64], in[64], a[64], b[64];
    const bool forward = round % 4 == 3;
    const int range = 1 + int(rng() % 255);
    for (int16_t& v : pixels) v = int16_t(int(rng() % unsigned(2 * range + 1)) - range);
    if (forward) {
      std::copy(pixels, pixels + 64, in);
    } else {
      // A residual block's coefficients, coarsely quantised and thinned.
      qvw::ref::ForwardDct(pixels, in);
      const int step = 1 + int(rng() % 64);
      for (int16_t& v : in) v = rng() % 3 == 0 ? 0 : int16_t(v / step * step);
    }
    if (forward) {
      TransformAt<kSlotForwardDct>()(in, a);
      qvw::ref::ForwardDct(in, b);
    } else if (round % 2) {
      TransformAt<kSlotInverseDctWeighted>()(in, a);
      qvw::ref::InverseDctWeighted(in, b);
    } else {
      TransformAt<kSlotInverseDct>()(in, a);
      qvw::ref::InverseDct(in, b);
    }
    ASSERT_TRUE(std::equal(a, a + 64, b)) << "round " << round;
  }
}

// Inter pictures with field blocks (even and odd lines from two vectors)
// and blocks predicted from both pictures, whole and in two slices, 4:2:0
// and 4:2:2: the decoder shows the writer's reconstruction.
TEST(DecoderMatchesWritersModel, FieldAndTwoPictureBlocks) {
  for (int chroma : {0, 1})
    for (int slices : {1, 2}) {
      SCOPED_TRACE(testing::Message() << (chroma ? "4:2:2, " : "4:2:0, ") << slices << " slices");
      const int w = 96, h = 128;
      const std::vector<int> heights = qvw::SliceHeights(h, slices);
      std::vector<std::unique_ptr<qvw::SliceEncoder>> encoders;
      std::vector<std::unique_ptr<ContextArena>> decoders;
      for (int s = 0; s < slices; ++s) {
        encoders.push_back(std::make_unique<qvw::SliceEncoder>(w, heights[size_t(s)], chroma));
        decoders.push_back(std::make_unique<ContextArena>(w, heights[size_t(s)], chroma));
      }
      if (slices == 2) {
        qvw::SliceEncoder::Link(*encoders[0], *encoders[1]);
        decoders[0]->c->sliceBelow = decoders[1]->c;
        decoders[1]->c->sliceAbove = decoders[0]->c;
      }
      int fieldBlocks = 0, twoPictureBlocks = 0;
      for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const qvw::PlanarImage frame = qvw::MakeSequenceFrame(w, h, chroma, f, -1, 4);
        for (int s = 0, top = 0; s < slices; top += heights[size_t(s)], ++s) {
          qvw::SliceEncoder& e = *encoders[size_t(s)];
          const qvw::PlanarImage part = qvw::CropRows(frame, top, heights[size_t(s)]);
          std::vector<uint8_t> picture;
          if (f == 0) {
            picture = e.EncodeIntra(part, qvw::IntraOptions());
          } else {
            qvw::InterOptions o;
            o.searchRange = 3;
            o.twoVectorBlocks = true;
            o.region = f % 3 == 2;
            o.header = {2, 0, 0};
            picture = e.EncodeInter(part, o);
            for (const qvw::ref::MotionRecord& r : e.Model().motion()) {
              fieldBlocks += r.twoVectors && !r.flatOrPrevious;
              twoPictureBlocks += r.twoVectors && r.flatOrPrevious;
            }
          }
          ASSERT_FALSE(picture.empty());
          CodecContext* c = decoders[size_t(s)]->c;
          ASSERT_EQ(DecodePictureBounded(c, picture.data(), picture.size(), nullptr, nullptr, nullptr, 0, 0),
                    int(picture.size()));
        }
        for (int s = 0; s < slices; ++s) {
          encoders[size_t(s)]->Rotate();
          if (slices > 1) SwapReferencePictures(decoders[size_t(s)]->c);
          const qvw::PlanarImage want = encoders[size_t(s)]->Current();
          const CodecContext* c = decoders[size_t(s)]->c;
          ASSERT_TRUE(std::equal(want.y.begin(), want.y.end(), c->currentY)) << "slice " << s;
          ASSERT_TRUE(std::equal(want.u.begin(), want.u.end(), c->currentU)) << "slice " << s;
          ASSERT_TRUE(std::equal(want.v.begin(), want.v.end(), c->currentV)) << "slice " << s;
        }
      }
      EXPECT_GT(fieldBlocks, 20);
      EXPECT_GT(twoPictureBlocks, 20);
    }
}

}  // namespace
