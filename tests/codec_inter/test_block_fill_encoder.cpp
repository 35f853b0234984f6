// The codec's block-fill encoder: its bit writers against the writer's
// independent ones (same inputs, same bits), its planes and pictures decoded
// by the block-fill decoder (the decoder reproduces the encoder's
// reconstruction), and writer pictures whose planes alternate between the
// two encoders decoded in one chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "codec/block_fill.h"
#include "codec/block_fill_encoder.h"
#include "codec/decode_picture.h"
#include "codec/kernel_slots.h"
#include "codec/quant_tables.h"
#include "inter_fixture.h"
#include "tools/picture_writer/block_fill_writer.h"
#include "tools/picture_writer/inter_writer.h"
#include "tools/picture_writer/sequence.h"

namespace {

// The bits a codec writer leaves, as whole bytes with unused bits zero.
struct Written {
  std::vector<uint8_t> bytes;
  size_t bits;
};
Written WithCodecWriter(const std::function<void(FillBitWriter&)>& write) {
  std::vector<uint8_t> buffer(1 << 20, 0xA5);
  FillBitWriter w(buffer.data(), buffer.size());
  write(w);
  EXPECT_FALSE(w.Overflowed());
  Written out{std::vector<uint8_t>(buffer.begin(), buffer.begin() + ptrdiff_t((w.BitsWritten() + 7) / 8)),
              w.BitsWritten()};
  if (out.bits % 8) out.bytes.back() &= uint8_t((1u << (out.bits % 8)) - 1);
  return out;
}
Written WithWriterTool(const std::function<void(qvw::FillBitWriter&)>& write) {
  qvw::FillBitWriter w;
  write(w);
  std::vector<uint8_t> words = w.Words();
  words.resize((w.Bits() + 7) / 8);
  return {words, w.Bits()};
}
void ExpectSameBits(const Written& codec, const Written& tool) {
  EXPECT_EQ(codec.bits, tool.bits);
  EXPECT_EQ(codec.bytes, tool.bytes);
}

struct Scratch {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20);
  FillScratch Make() { return FillScratch(bytes.data(), bytes.size()); }
};

TEST(BlockFillEncoder, BitWritersAgreeWithTheWritersAndTheReaders) {
  std::mt19937 rng(11);
  Scratch s;
  // Split values.
  for (int64_t a : {0, 1, 2, 3, 7, 10, 255, 1000, 65535})
    for (int64_t v = 0; v <= a; v += a / 17 + 1)
      ExpectSameBits(WithCodecWriter([&](FillBitWriter& w) { WriteSplitValue(w, v, a); }),
                     WithWriterTool([&](qvw::FillBitWriter& w) { w.SplitValue(v, a); }));
  // Bit arrays of every density.
  const int64_t sizes[][2] = {{1, 1}, {2, 1}, {7, 0}, {7, 7}, {7, 6}, {40, 2}, {40, 20}, {300, 150}, {1000, 37}};
  for (const auto& size : sizes) {
    const int64_t n = size[0], k = size[1];
    std::vector<uint8_t> bits(size_t(n), 0);
    std::fill(bits.begin(), bits.begin() + k, 1);
    std::shuffle(bits.begin(), bits.end(), rng);
    const Written codec = WithCodecWriter([&](FillBitWriter& w) { EncodeBitArray(w, bits.data(), n, k); });
    ExpectSameBits(codec, WithWriterTool([&](qvw::FillBitWriter& w) { qvw::EncodeBitArray(w, bits.data(), n, k); }));
    FillBitReader r(codec.bytes.data(), codec.bytes.size());
    FillScratch scratch = s.Make();
    std::vector<uint8_t> out(size_t(n), 9);
    ASSERT_TRUE(DecodeBitArray(out.data(), n, k, r, scratch));
    EXPECT_EQ(out, bits) << n << "," << k;
  }
  // Value arrays through the reader's branches: one value, all maximum,
  // single one, maximum but one, bits, fewer than four, complement, sum above
  // the count, sum below it.
  struct ValueCase {
    int64_t n, maximum;
    int kind;  // 0 random, 1 all maximum, 2 single one, 3 all maximum but one, 4 sparse
  } cases[] = {{1, 9, 0},  {10, 9, 1}, {10, 9, 2},  {10, 9, 3},   {50, 1, 0},
               {3, 20, 0}, {60, 15, 1}, {80, 40, 0}, {200, 40, 4}, {2000, 300, 0}};
  for (const ValueCase& k : cases) {
    std::vector<int32_t> v(size_t(k.n));
    for (auto& x : v) x = k.kind == 1 || k.kind == 3 ? int32_t(k.maximum) : k.kind ? 0 : int32_t(rng() % (k.maximum + 1));
    if (k.kind == 1 && k.n > 20) v[3] = int32_t(k.maximum - 2);  // dense: the complement branch
    if (k.kind == 2) v[rng() % v.size()] = 1;
    if (k.kind == 3) v[rng() % v.size()] = int32_t(k.maximum - 1);
    if (k.kind == 4)
      for (int j = 0; j < 12; ++j) v[rng() % v.size()] = int32_t(rng() % (k.maximum + 1));
    int64_t total = 0;
    for (int32_t x : v) total += x;
    const Written codec =
        WithCodecWriter([&](FillBitWriter& w) { EncodeValueArray(w, v.data(), k.n, k.maximum, total); });
    ExpectSameBits(codec, WithWriterTool([&](qvw::FillBitWriter& w) {
                     qvw::EncodeValueArray(w, v.data(), k.n, k.maximum, total);
                   }));
    FillBitReader r(codec.bytes.data(), codec.bytes.size());
    FillScratch scratch = s.Make();
    std::vector<int32_t> out(size_t(k.n), -1);
    ASSERT_TRUE(DecodeValueArray(out.data(), k.n, k.maximum, total, r, scratch));
    EXPECT_EQ(out, v) << k.n << "/" << k.maximum;
    EXPECT_EQ(r.BitsRead(), codec.bits);
  }
  // A coefficient position whose values are multiples of the step the
  // codec starts from (and the budget keeps): the writer's bits.
  for (int step : {1, 8, 257, 511}) {
    std::vector<int32_t> values = {0, -3, 6, 0, 0, 1, -1, 0, 60, -2};
    for (auto& x : values) x *= step;
    std::vector<int16_t> asShort(values.begin(), values.end());
    std::vector<int16_t> quantised(values.size());
    int used = 0;
    const Written codec = WithCodecWriter([&](FillBitWriter& w) {
      used = WriteFillCoefficients(w, values.data(), quantised.data(), int64_t(values.size()), step, 1 << 20);
    });
    EXPECT_EQ(used, step);
    EXPECT_EQ(quantised, asShort);
    ExpectSameBits(codec, WithWriterTool([&](qvw::FillBitWriter& w) {
                     qvw::WriteFillCoefficients(w, asShort.data(), int64_t(asShort.size()), step);
                   }));
  }
}

long Sad(const std::vector<uint8_t>& a, const uint8_t* b) {
  long sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum;
}

TEST(BlockFillEncoder, PlanesDecodeToTheEncodersReconstruction) {
  struct Case {
    const char* name;
    int w, h;
    bool luma, noise;
    size_t capacity;
  } cases[] = {
      {"ample budget", 64, 48, true, false, 1 << 16},
      {"tight budget: coarser steps", 64, 48, true, false, 60},
      {"noise beyond one partition", 512, 256, true, true, 1 << 20},
      {"clipped bottom squares", 128, 1088, true, false, 4000},
      {"luma with a budget for nothing: uncoded squares", 64, 48, true, true, 12},
      {"chroma with a budget for nothing: empty", 32, 24, false, true, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContextArena encoder(k.w, k.h, 0), decoder(k.w, k.h, 0);
    std::vector<uint8_t> source, prediction;
    MakeResidualPlanes(k.w, k.h, source, prediction, 4);
    if (k.noise) {
      std::mt19937 rng(3);
      for (auto& v : source) v = uint8_t(60 + rng() % 136);
    }
    std::memcpy(encoder.c->targetY, prediction.data(), prediction.size());
    std::memcpy(decoder.c->targetY, prediction.data(), prediction.size());
    for (int i = 0; i < (k.w / 8) * (k.h / 8); ++i) encoder.c->blockRecordsY[i].coded = decoder.c->blockRecordsY[i].coded = 7;
    std::vector<uint8_t> bytes(k.capacity + 16, 0xEE);
    const size_t used = EncodeBlockFillPlane(encoder.c, source.data(), encoder.c->targetY, k.w, k.h, k.luma,
                                             encoder.c->blockRecordsY, bytes.data(), k.capacity);
    ASSERT_GE(used, 2u);
    ASSERT_LE(used, k.capacity);
    // A raw partition: 0x8000 and the length of the bits in 16-bit words.
    const int word = bytes[0] | bytes[1] << 8;
    EXPECT_EQ(word & 0x8000, 0x8000);
    EXPECT_EQ(size_t(word & 0x7FFF) * 2, used - 2);
    EXPECT_EQ(DecodeBlockFillPlane(decoder.c, decoder.c->targetY, bytes.data(), bytes.data() + used, k.w, k.h,
                                   k.luma, decoder.c->blockRecordsY),
              int(used));
    EXPECT_TRUE(std::equal(encoder.c->targetY, encoder.c->targetY + source.size(), decoder.c->targetY));
    for (int i = 0; i < (k.w / 8) * (k.h / 8); ++i)
      ASSERT_EQ(encoder.c->blockRecordsY[i].coded, decoder.c->blockRecordsY[i].coded) << i;
    if (used > 40) {
      EXPECT_LT(Sad(source, encoder.c->targetY), Sad(source, prediction.data()));
    }
    if (k.luma) {
      EXPECT_GT(used, 2u) << "a luma plane is never sent empty";
    } else if (used == 2) {
      EXPECT_EQ(encoder.c->blockRecordsY[0].coded, 7) << "an empty plane keeps its records";
    }
  }
}

TEST(BlockFillEncoder, PicturesDecodeToTheEncodersReconstructionWithThePostFilter) {
  // Region pictures in block-fill mode with flat blocks, so that the post
  // filter works on both sides, 4:2:0 and 4:2:2; budgets from ample to tight.
  for (int chroma : {0, 1})
    for (size_t capacity : {size_t(1) << 16, size_t(300), size_t(40)}) {
      SCOPED_TRACE(::testing::Message() << "chroma " << chroma << " capacity " << capacity);
      const int w = 96, h = 64;
      ContextArena encoder(w, h, chroma), decoder(w, h, chroma);
      std::vector<uint8_t> sourceY, predictionY, sourceU, predictionU;
      MakeResidualPlanes(w, h, sourceY, predictionY, 5);
      MakeResidualPlanes(w / 2, encoder.ChromaHeight(), sourceU, predictionU, 6);
      for (ContextArena* a : {&encoder, &decoder}) {
        a->SetAllVectors(4096, 4096);
        a->c->regionMode = 1;
        a->c->blockFillMode = 1;
        std::memset(a->c->macroblockMap, 3, size_t(w / 16) * (h / 16));
        for (int i = 2; i < 6; ++i) {
          BlockInfo& b = a->Block(i, 3);
          b.flatOrPrevious = 1;
          b.vector1Y = 90;
          b.vector2X = 120;
          b.vector2Y = 140;
        }
        std::memcpy(a->c->targetY, predictionY.data(), predictionY.size());
        std::memcpy(a->c->targetU, predictionU.data(), predictionU.size());
        std::memcpy(a->c->targetV, predictionU.data(), predictionU.size());
      }
      std::vector<uint8_t> bytes(capacity);
      const size_t used = EncodeBlockFillPicture(encoder.c, sourceY.data(), sourceU.data(), predictionU.data(),
                                                 encoder.c->targetY, encoder.c->targetU, encoder.c->targetV,
                                                 bytes.data(), capacity);
      ASSERT_GT(used, 0u);
      ASSERT_LE(used, capacity);
      const int lumaBytes = 2 + 2 * ((bytes[0] | bytes[1] << 8) & 0x7FFF);
      EXPECT_LE(size_t(lumaBytes), capacity * 9 / 10);
      EXPECT_EQ(DecodeBlockFillPicture(decoder.c, decoder.c->targetY, decoder.c->targetU, decoder.c->targetV,
                                       bytes.data(), bytes.data() + used),
                int(used));
      EXPECT_TRUE(std::equal(encoder.c->targetY, encoder.c->targetY + encoder.LumaBytes(), decoder.c->targetY));
      EXPECT_TRUE(std::equal(encoder.c->targetU, encoder.c->targetU + encoder.ChromaBytes(), decoder.c->targetU));
      EXPECT_TRUE(std::equal(encoder.c->targetV, encoder.c->targetV + encoder.ChromaBytes(), decoder.c->targetV));
    }
}

// Writer pictures of one slice: an intra picture, a region header that
// switches block-fill mode on, block-fill pictures whose residual planes
// come from the writer's plane coder and from the codec's encoder in turn,
// and a picture that switches the mode off. One decoder decodes them all to
// the writer's reconstruction, each picture predicted from one the other
// encoder made.
TEST(BlockFillEncoder, WriterPicturesWithEitherEncodersPlanesDecodeInOneChain) {
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma);
    const int w = 96, h = 64;
    qvw::SliceEncoder mixed(w, h, chroma), writerOnly(w, h, chroma);
    ContextArena decoder(w, h, chroma);
    // The codec's encoder works on a decoder context: it gets the writer's
    // prediction (with the rows around it), flat blocks, macroblock map and
    // coded flags, and its reconstruction and coded flags go back into the
    // writer's model.
    auto codecPlanes = [](qvw::ref::SliceModel& m, const qvw::PlanarImage& source) {
      ContextArena a(m.width(), m.height(), m.chromaFormat());
      CodecContext* c = a.c;
      uint8_t* target[3] = {c->targetY, c->targetU, c->targetV};
      TextureBlock* records[3] = {c->blockRecordsY, c->blockRecordsU, c->blockRecordsV};
      for (int k = 0; k < 3; ++k) {
        const qvw::ref::Plane& p = m.target().plane(k);
        std::memcpy(target[k] - 31 * p.width(), p.Row(-31), size_t(p.width()) * size_t(p.height() + 62));
        for (size_t i = 0; i < m.records(k).size(); ++i) records[k][i].coded = m.records(k)[i].coded;
      }
      c->regionMode = m.regionMode;
      c->blockFillMode = m.blockFillMode;
      std::copy(m.macroblockMap().begin(), m.macroblockMap().end(), c->macroblockMap);
      for (size_t k = 0; k < m.motion().size(); ++k) {
        const qvw::ref::MotionRecord& r = m.motion()[k];
        BlockInfo& b = MotionFieldOf(c)[k];
        b.vector1X = r.vector1X, b.vector1Y = r.vector1Y, b.vector2X = r.vector2X, b.vector2Y = r.vector2Y;
        b.twoVectors = r.twoVectors, b.flatOrPrevious = r.flatOrPrevious;
      }
      std::vector<uint8_t> bytes(4000);
      const size_t used = EncodeBlockFillPicture(c, source.y.data(), source.u.data(), source.v.data(), c->targetY,
                                                 c->targetU, c->targetV, bytes.data(), bytes.size());
      bytes.resize(used);
      for (int k = 0; k < 3; ++k) {
        qvw::ref::Plane& p = m.target().plane(k);
        std::memcpy(p.Origin(), target[k], size_t(p.width()) * size_t(p.height()));
        for (size_t i = 0; i < m.records(k).size(); ++i) m.records(k)[i].coded = records[k][i].coded;
      }
      return bytes;
    };
    int differing = 0;
    for (int f = 0; f < 8; ++f) {
      const qvw::PlanarImage frame = qvw::MakeSequenceFrame(w, h, chroma, f, -1, 2);
      std::vector<uint8_t> picture, alone;
      if (f == 0) {
        picture = mixed.EncodeIntra(frame, qvw::IntraOptions());
        alone = writerOnly.EncodeIntra(frame, qvw::IntraOptions());
      } else {
        qvw::InterOptions o;
        o.searchRange = 3;
        if (f == 1 || f == 7) {
          o.region = true;
          o.header = {f == 1 ? 3 : 2, 0, 0};
        }
        alone = writerOnly.EncodeInter(frame, o);
        if (f % 2 == 0) o.fillPlanes = codecPlanes;
        picture = mixed.EncodeInter(frame, o);
      }
      ASSERT_FALSE(picture.empty()) << f;
      differing += picture != alone;
      mixed.Rotate();
      writerOnly.Rotate();
      ASSERT_EQ(DecodePictureBounded(decoder.c, picture.data(), picture.size(), nullptr, nullptr, nullptr, 0, 0),
                int(picture.size()))
          << f;
      const qvw::PlanarImage expected = mixed.Current();
      ASSERT_TRUE(std::equal(expected.y.begin(), expected.y.end(), decoder.c->currentY)) << "frame " << f;
      ASSERT_TRUE(std::equal(expected.u.begin(), expected.u.end(), decoder.c->currentU)) << "frame " << f;
      ASSERT_TRUE(std::equal(expected.v.begin(), expected.v.end(), decoder.c->currentV)) << "frame " << f;
    }
    EXPECT_GT(differing, 0) << "the two encoders chose alike everywhere";
  }
}

TEST(BlockFillEncoder, DistortionAveragesAndTransforms) {
  alignas(16) uint8_t a[32 * 32], b[32 * 32];
  for (int i = 0; i < 32 * 32; ++i) {
    a[i] = uint8_t(100 + (i % 7));
    b[i] = uint8_t(100 + (i % 7) - ((i / 32) % 2 ? 3 : -1));
  }
  // Rows alternate differences 3 and 1: mean 2 per sample, largest 3; scaled
  // to 256 samples except a 16x16 area, which is its plain sum.
  int largest = 0;
  EXPECT_EQ(FillBlockDistortion(a, 32, b, 32, 8, 8, &largest), 512);
  EXPECT_EQ(largest, 3);
  EXPECT_EQ(FillBlockDistortion(a, 32, b, 32, 16, 16), 512);
  EXPECT_EQ(FillBlockDistortion(a, 32, b, 32, 32, 16), 512);
  EXPECT_EQ(FillBlockDistortion(a, 32, b, 32, 16, 8), 512);

  // Averages round half away from zero: 2x2 groups of differences
  // {+1, +2, +1, +2} -> 1.5 -> 2, {-1, -2, -1, -2} -> -2, {+1, 0, 0, 0} -> 0.
  uint8_t source[16 * 16], prediction[16 * 16];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int group = (y / 2 + x / 2) % 3;
      const int d = group == 0 ? 1 + x % 2 : group == 1 ? -(1 + x % 2) : (x % 2 == 0 && y % 2 == 0);
      prediction[y * 16 + x] = 100;
      source[y * 16 + x] = uint8_t(100 + d);
    }
  int16_t mean[64];
  AverageTo8x8(source, prediction, 16, 16, 16, mean);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int group = (r + c) % 3;
      ASSERT_EQ(mean[r * 8 + c], group == 0 ? 2 : group == 1 ? -2 : 0) << r << "," << c;
    }
  // The averaged transform is the transform of the averages; an 8x8 square
  // is its own average.
  alignas(16) int16_t direct[64], averaged[64], viaSlot[64];
  ForwardDctAveraged(source, prediction, 16, 16, 16, averaged);
  TransformAt<kSlotForwardDct>()(mean, viaSlot);
  EXPECT_TRUE(std::equal(averaged, averaged + 64, viaSlot));
  int16_t difference[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) difference[r * 8 + c] = int16_t(source[r * 16 + c] - prediction[r * 16 + c]);
  ForwardDctDifference(source, prediction, 16, direct);
  TransformAt<kSlotForwardDct>()(difference, viaSlot);
  EXPECT_TRUE(std::equal(direct, direct + 64, viaSlot));

  // The limited inverse keeps zigzag ranks 0..n and writes rows `pitch` apart
  // (packed or not, aligned or not).
  int16_t coefficients[64];
  for (int i = 0; i < 64; ++i) coefficients[i] = int16_t(i % 5 == 0 ? 40 - i : 0);
  for (int n : {0, 5, 63})
    for (int pitch : {8, 11}) {
      alignas(16) int16_t masked[64], want[64];
      for (int i = 0; i < 64; ++i) masked[i] = kZigzagIndexOfRaster[i] <= n ? coefficients[i] : 0;
      TransformAt<kSlotInverseDct>()(masked, want);
      alignas(16) int16_t buffer[1 + 8 * 11];
      int16_t* out = buffer + 1;
      std::fill(out, out + 8 * pitch, int16_t(-999));
      InverseDctLimited(coefficients, n, out, pitch);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < pitch; ++c) ASSERT_EQ(out[r * pitch + c], c < 8 ? want[r * 8 + c] : -999) << n;
    }
}

TEST(BlockFillEncoder, PartitionFollowsTheResidual) {
  const int w = 64, h = 64;
  std::vector<uint8_t> source(size_t(w * h), 120), prediction(size_t(w * h), 120);
  FillPartitionChoice choice;
  choice.maxLevel = 5;
  std::vector<uint8_t> codes(64);
  auto code = [&](int x, int y) { return codes[size_t((y / 8) * 8 + x / 8)]; };
  // A perfect prediction: every largest square uncoded.
  ChooseFillPartition(codes.data(), source.data(), prediction.data(), w, h, choice);
  for (int y = 0; y < h; y += 32)
    for (int x = 0; x < w; x += 32) EXPECT_EQ(code(x, y), 5 + kFillUncoded);
  // A flat offset: one stretched block per largest square codes it exactly.
  std::fill(prediction.begin(), prediction.end(), uint8_t(100));
  ChooseFillPartition(codes.data(), source.data(), prediction.data(), w, h, choice);
  for (int y = 0; y < h; y += 32)
    for (int x = 0; x < w; x += 32) EXPECT_EQ(code(x, y), 5);
  // One sharp 4x4 spot in a perfect prediction, off the 2x2 grid: the
  // squares around it split down to the smallest level (whose squares are
  // always coded), the rest stay large and uncoded.
  std::fill(prediction.begin(), prediction.end(), uint8_t(120));
  for (int y = 43; y < 47; ++y)
    for (int x = 11; x < 15; ++x) source[size_t(y * w + x)] = 250;
  ChooseFillPartition(codes.data(), source.data(), prediction.data(), w, h, choice);
  EXPECT_EQ(code(8, 40), 3);
  EXPECT_EQ(code(0, 32), 3);
  EXPECT_EQ(code(16, 32), 4 + kFillUncoded);
  EXPECT_EQ(code(32, 32), 5 + kFillUncoded);
  EXPECT_EQ(code(0, 0), 5 + kFillUncoded);
}

}  // namespace
