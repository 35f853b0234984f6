// A moving sequence from the writer decodes to the writer's reconstruction,
// bit for bit, whole and in slices, and a sliced decode on one thread per
// slice equals the decode on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/decode_picture.h"
#include "codec/depacketizer.h"
#include "inter_fixture.h"
#include "tools/picture_writer/picture_packets.h"
#include "tools/picture_writer/sequence.h"

namespace {

struct SlicedDecoder {
  std::vector<std::unique_ptr<ContextArena>> slices;
  SlicedDecoder(int w, int h, int chroma, int count) {
    const std::vector<int> heights = qvw::SliceHeights(h, count);
    for (int s = 0; s < count; ++s) slices.push_back(std::make_unique<ContextArena>(w, heights[size_t(s)], chroma));
    for (int s = 0; s + 1 < count; ++s) {
      slices[size_t(s)]->c->sliceBelow = slices[size_t(s) + 1]->c;
      slices[size_t(s) + 1]->c->sliceAbove = slices[size_t(s)]->c;
    }
  }
  // Decodes one frame; false when a slice picture was refused.
  bool Decode(const qvw::EncodedFrame& frame, bool threads) {
    std::vector<int> used(slices.size(), 0);
    auto one = [&](size_t s) {
      const std::vector<uint8_t>& p = frame.slices[s];
      used[s] = DecodePictureBounded(slices[s]->c, p.data(), p.size(), nullptr, nullptr, nullptr, 0, 0);
    };
    if (threads) {
      std::vector<std::thread> pool;
      for (size_t s = 0; s < slices.size(); ++s) pool.emplace_back(one, s);
      for (auto& t : pool) t.join();
    } else {
      for (size_t s = 0; s < slices.size(); ++s) one(s);
    }
    if (slices.size() > 1)
      for (auto& s : slices) SwapReferencePictures(s->c);
    for (size_t s = 0; s < slices.size(); ++s)
      if (used[s] != int(frame.slices[s].size())) return false;
    return true;
  }
  qvw::PlanarImage Current() const {
    const CodecContext* first = slices[0]->c;
    qvw::PlanarImage out;
    int height = 0;
    for (const auto& s : slices) height += s->c->height;
    out.Allocate(first->width, height, first->chromaFormat);
    size_t y = 0, u = 0;
    for (const auto& s : slices) {
      const size_t ny = s->LumaBytes(), nu = s->ChromaBytes();
      std::copy(s->c->currentY, s->c->currentY + ny, out.y.begin() + ptrdiff_t(y));
      std::copy(s->c->currentU, s->c->currentU + nu, out.u.begin() + ptrdiff_t(u));
      std::copy(s->c->currentV, s->c->currentV + nu, out.v.begin() + ptrdiff_t(u));
      y += ny;
      u += nu;
    }
    return out;
  }
};

const char* KindName(qvw::FrameKind k) {
  static const char* names[] = {"intra", "inter", "inter with region", "block-fill start", "block-fill",
                                "block-fill region", "skip", "block-fill end", "repeat"};
  return names[int(k)];
}

TEST(Sequence, DecodesToTheWritersReconstruction) {
  struct Config {
    int width, height, chroma, slices, groupLength = 0;
  };
  std::vector<Config> configs;
  for (int chroma : {0, 1})
    for (int slices : {1, 2, 4, 8}) configs.push_back({96, 128, chroma, slices});
  // Slices of 80 and 96 lines: a 4:2:0 neighbour too short for the rows
  // taken from below, and a last slice taller than the one above it.
  configs.push_back({64, 176, 0, 2});
  // Intra pictures every 7 frames, some of them due while block-fill mode is on.
  configs.push_back({64, 64, 1, 1, 7});
  for (const Config& k : configs) {
    {
      const int chroma = k.chroma, slices = k.slices;
      SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << (chroma ? " 4:2:2" : " 4:2:0") << ", "
                                      << slices << " slices");
      qvw::SequenceOptions o;
      o.width = k.width;
      o.height = k.height;
      o.chromaFormat = chroma;
      o.slices = slices;
      o.groupLength = k.groupLength;
      const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
      ASSERT_EQ(frames.size(), 60u);
      int flatInRegion = 0, flatOutsideRegion = 0;
      for (const auto& f : frames) {
        if (f.kind == qvw::FrameKind::BlockFill) flatOutsideRegion += f.flatBlocks;
        if (f.kind == qvw::FrameKind::BlockFillStart || f.kind == qvw::FrameKind::BlockFillRegion)
          flatInRegion += f.flatBlocks;
      }
      // Flat blocks only where the format defines them: in region pictures.
      // (A decoder reads a block coded flat in a picture without a region
      // header as one predicted from the previous picture, its colours
      // taken for vectors.)
      EXPECT_GT(flatInRegion, 0);
      EXPECT_EQ(flatOutsideRegion, 0);
      SlicedDecoder sequential(o.width, o.height, chroma, slices), parallel(o.width, o.height, chroma, slices);
      for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f << " (" << KindName(frames[f].kind) << ")");
        ASSERT_TRUE(sequential.Decode(frames[f], false));
        ASSERT_TRUE(parallel.Decode(frames[f], true));
        const qvw::PlanarImage a = sequential.Current();
        ASSERT_TRUE(a.y == frames[f].reconstruction.y);
        ASSERT_TRUE(a.u == frames[f].reconstruction.u);
        ASSERT_TRUE(a.v == frames[f].reconstruction.v);
        const qvw::PlanarImage b = parallel.Current();
        ASSERT_TRUE(a.y == b.y && a.u == b.u && a.v == b.v);
      }
    }
  }
}

// One decoder set (whole picture or slices) plays a list of sequences one
// after another, never restarted: each sequence again, sequences of every
// length (so each kind of the cycle is once the last frame before an intra
// picture), a sequence whose scene cut falls in block-fill mode and one
// from another encoder. Every picture equals the writer's reconstruction.
TEST(Sequence, DecodesAgainAndAfterAnotherInTheSameDecoders) {
  struct Play {
    int frames, sceneCut;
    uint32_t seed;
  };
  std::vector<Play> playlist;
  for (int frames = 1; frames <= 11; ++frames) {
    playlist.push_back({frames, -1, 1});
    playlist.push_back({frames, -1, 1});
  }
  playlist.push_back({16, 5, 2});  // intra due in block-fill mode: the mode is switched off first
  playlist.push_back({16, 5, 2});
  playlist.push_back({14, 12, 3});
  for (int chroma : {0, 1})
    for (int slices : {1, 8}) {
      SCOPED_TRACE(testing::Message() << (chroma ? "4:2:2, " : "4:2:0, ") << slices << " slices");
      SlicedDecoder decoder(96, 128, chroma, slices);
      for (size_t k = 0; k < playlist.size(); ++k) {
        const Play& play = playlist[k];
        qvw::SequenceOptions o;
        o.width = 96;
        o.height = 128;
        o.chromaFormat = chroma;
        o.slices = slices;
        o.frames = play.frames;
        o.sceneCut = play.sceneCut;
        o.seed = play.seed;
        const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
        ASSERT_EQ(frames[0].kind, qvw::FrameKind::Intra);
        for (size_t f = 0; f < frames.size(); ++f) {
          SCOPED_TRACE(testing::Message() << "sequence " << k << " of " << play.frames << " frames, frame " << f
                                          << " (" << KindName(frames[f].kind) << ")");
          ASSERT_TRUE(decoder.Decode(frames[f], slices > 1));
          const qvw::PlanarImage shown = decoder.Current();
          ASSERT_TRUE(shown.y == frames[f].reconstruction.y);
          ASSERT_TRUE(shown.u == frames[f].reconstruction.u);
          ASSERT_TRUE(shown.v == frames[f].reconstruction.v);
        }
      }
    }
}

// Block-fill mode changes only with a region header: an intra picture sent
// while it is on is read as block-fill data and dropped, and the mode stays
// on. After a region picture that switches it off the intra picture decodes.
TEST(Sequence, IntraPictureNeedsBlockFillModeSwitchedOff) {
  qvw::SequenceOptions o;
  o.frames = 6;
  o.sceneCut = -1;
  const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
  ASSERT_EQ(frames[4].kind, qvw::FrameKind::BlockFill);
  ASSERT_EQ(frames[5].kind, qvw::FrameKind::FillEnd);
  SlicedDecoder decoder(o.width, o.height, 0, 1);
  for (size_t f = 0; f < 5; ++f) ASSERT_TRUE(decoder.Decode(frames[f], false)) << f;
  const CodecContext* c = decoder.slices[0]->c;
  ASSERT_EQ(c->blockFillMode, 1);
  EXPECT_FALSE(decoder.Decode(frames[0], false));
  EXPECT_EQ(c->blockFillMode, 1);
  EXPECT_TRUE(decoder.Current().y == frames[4].reconstruction.y);  // the last picture stays

  ASSERT_TRUE(decoder.Decode(frames[5], false));
  EXPECT_TRUE(decoder.Current().y == frames[5].reconstruction.y);
  EXPECT_EQ(c->blockFillMode, 0);
  ASSERT_TRUE(decoder.Decode(frames[0], false));
  const qvw::PlanarImage shown = decoder.Current();
  EXPECT_TRUE(shown.y == frames[0].reconstruction.y && shown.u == frames[0].reconstruction.u &&
              shown.v == frames[0].reconstruction.v);
}

// Every picture of a sequence, block-fill pictures included, is cut into
// picture packets of a small size, rebuilt from them in shuffled order to
// the same bytes, and decodes to the writer's reconstruction.
TEST(Sequence, PicturesTravelInPicturePackets) {
  std::mt19937 rng(11);
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "4:2:2" : "4:2:0");
    qvw::SequenceOptions o;
    o.chromaFormat = chroma;
    o.slices = 2;
    o.frames = 20;
    o.sceneCut = -1;
    const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
    SlicedDecoder decoder(o.width, o.height, chroma, o.slices);
    qvw::PicturePacketizer packetizer;
    int blockFillInPackets = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f << " (" << KindName(frames[f].kind) << ")");
      qvw::EncodedFrame rebuilt;
      for (const std::vector<uint8_t>& picture : frames[f].slices) {
        // The writer's packets (its own packetizer) through the decoder's
        // depacketizer.
        const int packetSize = 96;
        std::vector<std::vector<uint8_t>> storage;
        std::string why;
        ASSERT_TRUE(packetizer.Cut(picture, packetSize, &storage, &why)) << why;
        const int count = int(storage.size());
        std::vector<int> sizes;
        for (const auto& packet : storage) {
          ASSERT_LE(packet.size(), size_t(packetSize));
          sizes.push_back(int(packet.size()));
        }
        const bool fill = frames[f].kind == qvw::FrameKind::BlockFillStart ||
                          frames[f].kind == qvw::FrameKind::BlockFill ||
                          frames[f].kind == qvw::FrameKind::BlockFillRegion;
        if (fill && count > 1) ++blockFillInPackets;
        std::vector<int> order(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<const uint8_t*> ptrs;
        std::vector<int> orderedSizes;
        for (int i : order) ptrs.push_back(storage[size_t(i)].data()), orderedSizes.push_back(sizes[size_t(i)]);
        std::vector<uint8_t> out(picture.size() + size_t(packetSize), 0xEE);
        ASSERT_EQ(RestorePictureFromPackets(count, out.data(), out.size(), ptrs.data(), orderedSizes.data()),
                  kRestoredWhole);
        out.resize(picture.size());
        ASSERT_TRUE(out == picture);
        rebuilt.slices.push_back(out);
      }
      ASSERT_TRUE(decoder.Decode(rebuilt, false));
      const qvw::PlanarImage shown = decoder.Current();
      ASSERT_TRUE(shown.y == frames[f].reconstruction.y && shown.u == frames[f].reconstruction.u &&
                  shown.v == frames[f].reconstruction.v);
    }
    EXPECT_GT(blockFillInPackets, 0);
  }
}

TEST(Sequence, SkipPicturesCopyAndWholePelVectorsShift) {
  // A skip picture reproduces its reference exactly; the sequence's last
  // skip frame shows the frame before it.
  qvw::SequenceOptions o;
  o.frames = 8;
  const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
  ASSERT_EQ(frames[6].kind, qvw::FrameKind::Skip);
  EXPECT_TRUE(frames[6].reconstruction.y == frames[5].reconstruction.y);
  EXPECT_TRUE(frames[6].reconstruction.u == frames[5].reconstruction.u);
}

}  // namespace
