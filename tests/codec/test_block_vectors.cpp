// Block modes and vectors: the writer's vector partitions through the decoder.
#include <gtest/gtest.h>


#include <random>
#include <vector>

#include "tests/support/arena_decoder.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "tools/picture_writer/vector_writer.h"

namespace {

struct Field {
  int16_t vector1X, vector1Y, vector2X, vector2Y;
  uint8_t mode, twoVectors, done, flatOrPrevious, overlapLuma, overlapChroma, reserved[2];
};

struct Context : ArenaDecoder {
  using ArenaDecoder::ArenaDecoder;
  Field* field() const { return reinterpret_cast<Field*>(c->motionField); }
};

// The five partitions of one picture's vectors, without the picture head.
std::vector<uint8_t> Partitions(const qvw::CodedPictureWriter& w) {
  std::vector<uint8_t> all = w.Finish();
  return std::vector<uint8_t>(all.begin() + 7, all.end());
}

void ExpectField(const Context& ctx, const std::vector<qvw::VectorResult>& expected, bool flatValuesOnly = false) {
  const Field* f = ctx.field();
  for (size_t k = 0; k < expected.size(); ++k) {
    const qvw::VectorResult& e = expected[k];
    SCOPED_TRACE(testing::Message() << "block " << k);
    ASSERT_EQ(f[k].done, 1);
    ASSERT_EQ(f[k].mode, 0);
    ASSERT_EQ(f[k].flatOrPrevious, e.flatOrPrevious);
    ASSERT_EQ(f[k].vector1Y, e.vector1Y);
    ASSERT_EQ(f[k].vector2X, e.vector2X);
    ASSERT_EQ(f[k].vector2Y, e.vector2Y);
    if (!flatValuesOnly || !e.flatOrPrevious) {
      ASSERT_EQ(f[k].twoVectors, e.twoVectors);
      ASSERT_EQ(f[k].vector1X, e.vector1X);
    }
  }
}

TEST(BlockVectors, RandomFieldsDecodeAsWritten) {
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    const int w = 16 * int(1 + rng() % 8), h = 16 * int(1 + rng() % 6);
    const bool blockFill = round % 3 == 0;
    SCOPED_TRACE(testing::Message() << "round " << round << " " << w << "x" << h << " fill " << blockFill);
    Context ctx(w, h);
    ctx.c->blockFillMode = blockFill;
    // A freshly opened context's field reads zero; flat blocks keep the
    // vector fields they do not code.
    std::vector<qvw::VectorResult> previous(size_t(w / 8 * h / 8), qvw::VectorResult{0, 0, 0, 0, 0, 0}), expected;
    for (int picture = 0; picture < 2; ++picture) {
      const int spread = int(1 + rng() % 2000);
      auto choose = [&](int, int) {
        qvw::VectorChoice ch;
        ch.mode = int(rng() % 4);
        ch.twoVectors = int(rng() % 3 == 0);
        ch.flatOrPrevious = int(rng() % 3 == 0);
        auto value = [&] { return 4096 + int(rng() % uint32_t(2 * spread + 1)) - spread; };
        ch.vector1X = value(), ch.vector1Y = value(), ch.vector2X = value(), ch.vector2Y = value();
        if (rng() % 8 == 0) ch.vector1X = 0, ch.vector1Y = 8191;  // the ends of the range
        ch.zeroBin = rng() % 4 == 0;
        ch.flatY = int(rng() % 256), ch.flatU = int(rng() % 256), ch.flatV = int(rng() % 256);
        return ch;
      };
      qvw::CodedPictureWriter writer;
      writer.Begin(2, w, h);
      qvw::EncodeBlockVectors(writer, w, h, blockFill, choose, previous, &expected);
      const std::vector<uint8_t> data = Partitions(writer);
      std::vector<uint8_t> padded = data;
      padded.push_back(0x77);  // the texture behind the vectors stays unread
      ASSERT_EQ(DecodeBlockVectors(ctx.c, padded.data(), padded.data() + padded.size()), int(data.size()));
      ExpectField(ctx, expected);
      previous = expected;
    }
  }
}

TEST(BlockVectors, EmptyFlagPartitionGivesZeroVectorsInPairs) {
  Context ctx(48, 32);  // 6 x 4 blocks
  qvw::CodedPictureWriter writer;
  writer.Begin(2, 48, 32);
  for (int k = 0; k < 5; ++k) writer.AddEmpty();
  const std::vector<uint8_t> data = Partitions(writer);
  Field* f = ctx.field();
  for (int k = 0; k < 24; ++k) f[k].vector1X = 100, f[k].twoVectors = 1;
  ASSERT_EQ(DecodeBlockVectors(ctx.c, data.data(), data.data() + data.size()), 10);
  for (int k = 0; k < 24; ++k) {
    EXPECT_EQ(f[k].vector1X, 4096);
    EXPECT_EQ(f[k].vector2Y, 4096);
    EXPECT_EQ(f[k].twoVectors, 0);
    EXPECT_EQ(f[k].done, 1);
  }
}

TEST(BlockVectors, ValueCodings) {
  EXPECT_EQ(AverageBiased(4096, 4096), 4096);
  EXPECT_EQ(AverageBiased(4095, 4096), 4095);  // -1/2 rounds away from zero
  EXPECT_EQ(AverageBiased(4097, 4096), 4097);
  EXPECT_EQ(AverageBiased(4090, 4100), 4095);
  const uint8_t rows[12] = {1, 2, 3, 4, 99, 99, 9, 9, 10, 10, 99, 99};
  int mean = 0;
  EXPECT_EQ(MeanOf4Columns(&mean, rows, 6, 2), (10 + 38 + 4) / 8);
  EXPECT_EQ(mean, 6);

  // A single 1 bin is m = 0: no sign bin is read. Predictions left of zero
  // select the negative bases; a value past the range becomes 4096.
  struct Case {
    int value, prediction, base;
  } cases[] = {{4096, 4096, 1}, {4100, 4095, 4}, {0, 3, 6}, {8191, 8000, 2}, {17, 4000, 0}};
  for (const Case& k : cases) {
    qvw::BinEncoder magnitude, sign;
    qvw::EncodeSignedValue(magnitude, sign, k.value, k.prediction, k.base);
    std::vector<uint8_t> m, s;
    magnitude.Finish(&m);
    sign.Finish(&s);
    PartitionReader rm, rs;
    rm.data = m.data(), rm.size = m.size();
    rs.data = s.data(), rs.size = s.size();
    BinDecoder dm, ds;
    InitBinDecoder(&dm, &rm);
    InitBinDecoder(&ds, &rs);
    EXPECT_EQ(DecodeSignedValue(k.prediction, &dm, &ds, k.base), k.value);
    if (k.value == k.prediction) {
      EXPECT_EQ(ds.ModelCounts(k.base), 0);  // the sign decoder was never asked
    }
  }
  qvw::BinEncoder magnitude, sign;
  qvw::EncodeSignedValue(magnitude, sign, 8191 + 9, 8191, 0);  // past the range
  std::vector<uint8_t> m, s;
  magnitude.Finish(&m);
  sign.Finish(&s);
  PartitionReader rm, rs;
  rm.data = m.data(), rm.size = m.size();
  rs.data = s.data(), rs.size = s.size();
  BinDecoder dm, ds;
  InitBinDecoder(&dm, &rm);
  InitBinDecoder(&ds, &rs);
  EXPECT_EQ(DecodeSignedValue(8191, &dm, &ds, 0), 4096);
}

// Vector pairs as the writer codes them, one sequence through the four
// decoders: the zero bin sets both predictions to zero (base 1); otherwise
// the signs of the predictions choose the base (px = 4095 is left of zero),
// and both signs use the sign decoder's model of that base.
TEST(BlockVectors, VectorPairsDecodeAsWritten) {
  struct Case {
    int x, y, px, py;
    bool fromZero;
    int base;  // the sign model the pair uses
  } cases[] = {{4100, 4090, 4096, 4096, false, 0}, {4101, 4093, 4095, 4096, false, 4},
               {4000, 4200, 4095, 4000, false, 6}, {4090, 4095, 4200, 4000, false, 2},
               {4090, 4110, 3000, 5000, true, 1},  {0, 8191, 10, 8180, false, 4},
               {4096, 4096, 4096, 4096, false, 0}};
  qvw::BinEncoder sign, zero, first, second;
  for (const Case& k : cases) qvw::EncodeVectorPair(sign, zero, first, second, k.x, k.y, k.px, k.py, k.fromZero);
  std::vector<uint8_t> bytes[4];
  sign.Finish(&bytes[0]);
  zero.Finish(&bytes[1]);
  first.Finish(&bytes[2]);
  second.Finish(&bytes[3]);
  PartitionReader readers[4];
  BinDecoder decoders[4];
  for (int i = 0; i < 4; ++i) {
    readers[i].data = bytes[i].data();
    readers[i].size = bytes[i].size();
    InitBinDecoder(&decoders[i], &readers[i]);
  }
  for (const Case& k : cases) {
    const uint16_t signModelBefore = decoders[0].ModelCounts(k.base);
    const VectorPair v = DecodeVectorPair(k.px, k.py, &decoders[0], &decoders[1], &decoders[2], &decoders[3]);
    EXPECT_EQ(v.x, k.x) << k.px << "," << k.py;
    EXPECT_EQ(v.y, k.y) << k.px << "," << k.py;
    if (k.x != (k.fromZero ? 4096 : k.px)) {
      EXPECT_NE(decoders[0].ModelCounts(k.base), signModelBefore) << "base " << k.base;
    }
  }
  for (const BinDecoder& d : decoders) EXPECT_FALSE(d.Damaged());
}

TEST(BlockVectors, EndlessPrefixAndShortDataAreDamage) {
  Context ctx(32, 32);
  qvw::CodedPictureWriter writer;
  writer.Begin(2, 32, 32);
  qvw::BinEncoder endless, other;
  for (int k = 0; k < 200; ++k) endless.Encode(k & 1023, 0);
  std::vector<uint8_t> bytes, empty;
  endless.Finish(&bytes);
  other.Finish(&empty);
  writer.AddRaw(empty);  // signs
  writer.AddRaw(empty);  // zero bins: 0 for every block
  writer.AddRaw(bytes);  // first components: an endless prefix
  writer.AddRaw(empty);
  qvw::BinEncoder flags;
  flags.Encode(0, 0);
  flags.Encode(8, 0);
  flags.Encode(196, 0);
  std::vector<uint8_t> f;
  flags.Finish(&f);
  writer.AddRaw(f);
  std::vector<uint8_t> data = Partitions(writer);
  EXPECT_EQ(DecodeBlockVectors(ctx.c, data.data(), data.data() + data.size()), -1);
  EXPECT_EQ(DecodeBlockVectors(ctx.c, data.data(), data.data() + data.size() - 1), -1);
}

}  // namespace
