// Partition readers, the arithmetic decoders and the writer's encoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/codec_pool.h"
#include "codec/partitions.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

TEST(CoderTables, AnchorsAndWriterAgree) {
  EXPECT_EQ(LogTable[0], 0);
  EXPECT_EQ(LogTable[1], 0);
  EXPECT_EQ(LogTable[2], 67);
  EXPECT_EQ(LogTable[512], 611);
  EXPECT_EQ(ExpTable[0], 1);
  EXPECT_EQ(ExpTable[67], 1);
  EXPECT_EQ(ExpTable[68], 2);
  EXPECT_EQ(ExpTable[544], 129);
  for (int i = 0; i < kLogTableEntries; ++i) ASSERT_EQ(LogTable[i], qvw::WriterLog(i)) << i;
  for (int x = 0; x < kExpTableEntries; ++x) ASSERT_EQ(ExpTable[x], qvw::WriterExp(x)) << x;
}

TEST(CodedPartition, ShortPartitionIsStoredPlainly) {
  const uint8_t p[] = {0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
  uint8_t out[8] = {};
  EXPECT_EQ(DecodeCodedPartition(p, p + sizeof p, out, nullptr, 0), 10);
  EXPECT_EQ(0, memcmp(out, p + 2, 8));
  // The same partition cut short is refused rather than read past its end.
  EXPECT_EQ(DecodeCodedPartition(p, p + 9, out, nullptr, 0), 0);
}

TEST(CodedPartition, ReportsAtLeastSixBytes) {
  // With well-trained models (count0 255 everywhere) ten zero bytes cost less
  // than one input byte: only the two starting bytes are read, and the
  // partition still occupies six.
  uint8_t model[512] = {};
  for (int i = 0; i < 256; ++i) model[i] = 255;
  const uint8_t p[] = {0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t out[10];
  EXPECT_EQ(DecodeCodedPartition(p, p + sizeof p, out, model, 2), 6);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(10, 0));
  // The writer pads a short code to the same six bytes.
  std::vector<uint8_t> zeros(10, 0), coded;
  ASSERT_TRUE(qvw::AppendCodedPartition(coded, zeros.data(), zeros.size()));
  EXPECT_GE(coded.size(), 6u);
  EXPECT_EQ(DecodeCodedPartition(coded.data(), coded.data() + coded.size(), out, nullptr, 0), int(coded.size()));
}

// Encoder -> decoder over random byte partitions: same bytes, and the decoder
// consumes exactly the bytes the encoder wrote.
TEST(CodedPartition, RandomRoundTripsConsumeExactly) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t n = 10 + 2 * (rng() % (round < 1500 ? 60 : 2000));
    std::vector<uint8_t> data(n);
    const int style = round % 4;  // skewed, sparse, text-like, uniform
    for (auto& b : data) {
      uint32_t r = rng();
      b = style == 0 ? uint8_t(r % 4) : style == 1 ? uint8_t(r % 16 == 0 ? r >> 8 : 0)
        : style == 2 ? uint8_t('a' + r % 20) : uint8_t(r);
    }
    std::vector<uint8_t> p;
    ASSERT_TRUE(qvw::AppendCodedPartition(p, data.data(), n));
    ASSERT_EQ(p[1] & 0x80, 0) << "fell back to raw at round " << round;
    p.push_back(0xA5);  // the next partition's first byte must stay unread
    std::vector<uint8_t> out(n);
    const int used = DecodeCodedPartition(p.data(), p.data() + p.size(), out.data(), nullptr, 0);
    ASSERT_EQ(used, int(p.size()) - 1) << "round " << round;
    ASSERT_EQ(out, data) << "round " << round;
    // Cut one byte short, the code is damaged and refused.
    ASSERT_EQ(DecodeCodedPartition(p.data(), p.data() + p.size() - 2, out.data(), nullptr, 0),
              p.size() - 1 > 6 ? 0 : 6);
  }
}

TEST(CodedPartition, ModelModes) {
  std::vector<uint8_t> data(40, 9), p;
  qvw::AppendCodedPartition(p, data.data(), data.size());
  uint8_t model[512] = {};
  std::vector<uint8_t> out(40);
  // Mode 2 works on a copy; mode 1 updates the given models in place.
  ASSERT_GT(DecodeCodedPartition(p.data(), p.data() + p.size(), out.data(), model, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(model, model + 512), std::vector<uint8_t>(512, 0));
  ASSERT_GT(DecodeCodedPartition(p.data(), p.data() + p.size(), out.data(), model, 1), 0);
  EXPECT_EQ(out, data);
  EXPECT_EQ(model[0x80], 40);  // symbol 0 of the top bit of 9, seen forty times
}

// Random bin sequences with random model choices through the BinEncoder and
// back through the BinDecoder, with the exact byte count.
TEST(BinDecoder, RandomRoundTripsConsumeExactly) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const int count = 1 + int(rng() % 3000);
    const int models = 1 + int(rng() % 1024);
    const uint32_t bias = rng() % 100;
    std::vector<std::pair<int, int>> bins(static_cast<size_t>(count));
    qvw::BinEncoder encoder;
    for (auto& [model, bit] : bins) {
      model = int(rng() % uint32_t(models));
      bit = rng() % 100 < bias ? 1 : 0;
      encoder.Encode(model, bit);
    }
    std::vector<uint8_t> code;
    ASSERT_TRUE(encoder.Finish(&code));
    PartitionReader reader;
    reader.data = code.data();
    reader.size = code.size();
    BinDecoder decoder;
    InitBinDecoder(&decoder, &reader);
    for (size_t k = 0; k < bins.size(); ++k) ASSERT_EQ(DecodeBin(&decoder, bins[k].first), bins[k].second) << k;
    ASSERT_FALSE(decoder.damaged);
    ASSERT_EQ(reader.bytePos, code.size()) << "round " << round;
  }
}

TEST(BinDecoder, CountsHalveAt255) {
  uint8_t zeros[8] = {};
  PartitionReader reader;
  reader.data = zeros;
  reader.size = sizeof zeros;
  BinDecoder decoder;
  InitBinDecoder(&decoder, &reader);
  decoder.models[5] = uint16_t(255 << 8 | 3);
  EXPECT_EQ(DecodeBin(&decoder, 5), 0);  // the low end: the likely symbol
  EXPECT_EQ(decoder.models[5], uint16_t(127 << 8 | 1));
  EXPECT_EQ(DecodeBin(&decoder, 5 + 1024), 0);  // indexes wrap at 1024
  EXPECT_EQ(decoder.models[5], uint16_t(128 << 8 | 1));
}

TEST(BinDecoder, ReadPastItsDataIsDamage) {
  uint8_t one[1] = {0};
  PartitionReader reader;
  reader.data = one;
  reader.size = 1;
  BinDecoder decoder;
  InitBinDecoder(&decoder, &reader);
  // A decoder that is never asked for a bin does no harm over short data.
  EXPECT_FALSE(decoder.damaged);
  EXPECT_FALSE(reader.overrun);
  DecodeBin(&decoder, 0);
  EXPECT_TRUE(decoder.damaged);
  EXPECT_TRUE(reader.overrun);
}

// The value codings, written with the encoder the way the format lays them out.
void EncodeDc(qvw::BinEncoder& e, int value, int prediction, int context, bool fromZero) {
  e.Encode(1023, fromZero);
  const int base = fromZero ? 0 : prediction;
  const int selector = fromZero ? 1 : (prediction < 0 ? 2 : 0);
  const int k = selector + 4 * context;
  const int d = value - base;
  const int v = (d < 0 ? -d : d) + 1;
  int exponent = 0;
  while ((2 << exponent) <= v) ++exponent;
  for (int j = 0; j < exponent; ++j) e.Encode(16 * k + j, 0);
  e.Encode(16 * k + exponent, 1);
  for (int j = 0; j < exponent; ++j) e.Encode(512 + j, (v >> j) & 1);
  if (v - 1 != 0) e.Encode((1022 - k) & 1023, d < 0);
}

TEST(DcValue, RoundTripsAndFirstDecisionsGiveZero) {
  struct Case {
    int value, prediction, context;
    bool fromZero;
  } cases[] = {{0, 0, 1, true}, {0, 40, 0, true}, {17, 16, 0, false}, {-300, -296, 1, false},
               {1000, 0, 1, true}, {-5, 12, 0, false}, {32767, 0, 0, true}};
  for (const Case& c : cases) {
    qvw::BinEncoder e;
    EncodeDc(e, c.value, c.prediction, c.context, c.fromZero);
    std::vector<uint8_t> code;
    ASSERT_TRUE(e.Finish(&code));
    PartitionReader reader;
    reader.data = code.data();
    reader.size = code.size();
    BinDecoder d;
    InitBinDecoder(&d, &reader);
    EXPECT_EQ(DecodeDcValue(c.prediction, &d, c.context), c.value) << c.value;
    EXPECT_FALSE(d.damaged);
  }
}

TEST(DcValue, EndlessExponentPrefixIsCapped) {
  qvw::BinEncoder e;
  e.Encode(1023, 1);
  for (int j = 0; j < 40; ++j) e.Encode(16 + j, 0);
  std::vector<uint8_t> code;
  ASSERT_TRUE(e.Finish(&code));
  PartitionReader reader;
  reader.data = code.data();
  reader.size = code.size();
  BinDecoder d;
  InitBinDecoder(&d, &reader);
  DecodeDcValue(0, &d, 0);
  EXPECT_TRUE(d.damaged);
}

TEST(AcCoefficients, EndlessMagnitudePrefixIsCapped) {
  int16_t mask[64];
  for (auto& m : mask) m = -1;
  qvw::BinEncoder e;
  e.Encode(128 + 1, 0);  // not the end of the block
  e.Encode(2 + 1, 1);    // position 1 significant
  for (int k = 0; k < 40; ++k) {
    e.Encode(8 + 256 + k, 0);
    e.Encode(1000 + k, 1);
  }
  std::vector<uint8_t> code;
  ASSERT_TRUE(e.Finish(&code));
  PartitionReader reader;
  reader.data = code.data();
  reader.size = code.size();
  BinDecoder d;
  InitBinDecoder(&d, &reader);
  int16_t coefficients[64] = {};
  DecodeAcCoefficients(0, 64, &d, coefficients, mask);
  EXPECT_TRUE(d.damaged);
}

TEST(Readers, BitReadsAndBounds) {
  const uint8_t bytes[] = {0xB6, 0x34, 0x12};
  PartitionReader r;
  r.data = bytes;
  r.size = sizeof bytes;
  r.bitPos = 3;
  EXPECT_EQ(ReadBitsLE8(&r, 4), 6u);
  EXPECT_EQ(r.bitPos, 7);
  EXPECT_EQ(r.bytePos, 0u);
  r.bitPos = 0;
  r.bytePos = 1;
  EXPECT_EQ(ReadBitsLE16(&r, 12), 0x234u);
  EXPECT_EQ(r.bytePos, 2u);
  EXPECT_EQ(r.bitPos, 4);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(ReadBitsLE16(&r, 8), 0x01u);  // the missing byte reads as 0
  EXPECT_TRUE(r.overrun);
}

TEST(Readers, OpenPartitionRawCodedAndTruncated) {
  alignas(1024) static uint8_t arena[1 << 20];
  CodecPool* pool = CodecPoolInit(arena, sizeof arena);
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  std::vector<uint8_t> raw, coded;
  qvw::AppendRawPartition(raw, data.data(), data.size());
  qvw::AppendCodedPartition(coded, data.data(), data.size());
  for (const auto* p : {&raw, &coded}) {
    PartitionReader r;
    ASSERT_EQ(OpenPartition(pool, &r, p->data(), p->data() + p->size(), 4, nullptr, 0), int(p->size()));
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), data);
    EXPECT_EQ(r.owned, p == &coded);
    ClosePartitionReader(pool, &r);
    EXPECT_EQ(OpenPartition(pool, &r, p->data(), p->data() + p->size() - 1, 4, nullptr, 0), 0);
  }
  EXPECT_EQ(pool->usedCount, 0);
}

TEST(PredictDcTest, NeighbourRules) {
  // A 3 x 3 grid of records; the block under test is at (2, 2).
  TextureBlock g[9] = {};
  auto at = [&](int x, int y) -> TextureBlock& { return g[y * 3 + x]; };
  at(1, 2).dcValue = 10;
  at(2, 1).dcValue = 22;
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 1), 16);
  at(1, 2).dcValue = -10;
  at(2, 1).dcValue = -22;
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 1), -16);
  // First column takes the value above for both; first row the left one.
  EXPECT_EQ(PredictDc(&at(0, 1), 0, 1, 3, 1), 0);
  at(0, 0).dcValue = 40;
  EXPECT_EQ(PredictDc(&at(0, 1), 0, 1, 3, 1), 40);
  EXPECT_EQ(PredictDc(&at(1, 0), 1, 0, 3, 1), 40);
  // Other modes: nearest coded record of the same class on each side.
  for (auto& r : g) r = TextureBlock{};
  at(2, 2).intra = 1;
  at(0, 2) = {1, 0, 0, 1, 0, 0, 100};  // two to the left
  at(2, 1) = {1, 0, 0, 0, 0, 0, 500};  // above, other class: skipped
  at(2, 0) = {1, 0, 0, 1, 0, 0, 20};   // two up
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 2), 60);
  at(2, 1).intra = 1;  // now the block above is nearer by one: still plain mean
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 2), 300);
  for (auto& r : g) r = TextureBlock{};
  at(2, 2).intra = 1;
  at(2, 1) = {1, 0, 0, 1, 0, 0, 100};  // up at distance 1, no left: both 100
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 2), 100);
  // A magnitude that is not a multiple of 4 rounds toward zero: (7+6)*2/4=6 -> 4.
  at(1, 2) = {1, 0, 0, 1, 0, 0, 7};
  at(2, 1) = {1, 0, 0, 1, 0, 0, 6};
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 2), 4);
  at(1, 2).dcValue = -7;
  at(2, 1).dcValue = -6;
  EXPECT_EQ(PredictDc(&at(2, 2), 2, 2, 3, 2), -4);
}

TEST(SmallOperations, ChecksumAndHalving) {
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(Checksum24(abc, 3), 0x556u);
  int v = 7;
  EXPECT_EQ(HalveRoundedUp(&v), 4);
  EXPECT_EQ(v, 8);
  BuildBitLengthTable();
  EXPECT_EQ(BitLengthTable[1], 0);
  EXPECT_EQ(BitLengthTable[8191], 12);
}

}  // namespace
