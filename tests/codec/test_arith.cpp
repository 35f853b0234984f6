// Partition readers, the arithmetic decoders and the writer's encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_pool.h"
#include "codec/partitions.h"
#include "tests/support/arena_decoder.h"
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
    ASSERT_FALSE(decoder.Damaged());
    FinishBinDecoder(&decoder);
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
  decoder.SetModelCounts(5, uint16_t(255 << 8 | 3));
  EXPECT_EQ(DecodeBin(&decoder, 5), 0);  // the low end: the likely symbol
  EXPECT_EQ(decoder.ModelCounts(5), uint16_t(127 << 8 | 1));
  EXPECT_EQ(DecodeBin(&decoder, 5 + 1024), 0);  // indexes wrap at 1024
  EXPECT_EQ(decoder.ModelCounts(5), uint16_t(128 << 8 | 1));
}

TEST(BinDecoder, ReadPastItsDataIsDamage) {
  uint8_t one[1] = {0};
  PartitionReader reader;
  reader.data = one;
  reader.size = 1;
  BinDecoder decoder;
  InitBinDecoder(&decoder, &reader);
  // A decoder that is never asked for a bin does no harm over short data.
  FinishBinDecoder(&decoder);
  EXPECT_FALSE(decoder.Damaged());
  EXPECT_FALSE(reader.overrun);
  DecodeBin(&decoder, 0);
  FinishBinDecoder(&decoder);
  EXPECT_TRUE(decoder.Damaged());
  EXPECT_TRUE(reader.overrun);
}

// The decision as first written, shifting one bit at a time: the oracle that
// the decoders' byte-wise renormalisation is checked against. It counts the
// range caps and emptied ranges it meets, so the tests can show they reached
// them.
struct OneBitCoder {
  uint32_t range = 255, base = 0, value = 0, currentByte = 0;
  int bitsLeft = 8;
  const uint8_t* data = nullptr;
  size_t size = 0, pos = 0;
  bool damaged = false;
  int caps = 0, emptied = 0;
  bool invalid = false;  // V has been outside [B, B + R): a state no encoder makes

  uint32_t Next() {
    const size_t at = pos++;
    if (at < size) return data[at];
    damaged = true;
    return 0;
  }
  int Decide(uint8_t& c0, uint8_t& c1) {
    const int x = LogTable[range] - LogTable[c0 + c1 + 2] + 68;
    const int likely = c1 > c0 ? 1 : 0;
    const uint32_t q = ExpTable[LogTable[(likely ? c0 : c1) + 1] + x];
    const uint32_t split = base + range - q;
    int symbol;
    if (value < split) {
      symbol = likely;
      range -= q;
    } else {
      symbol = likely ^ 1;
      base = split;
      range = q;
    }
    uint8_t& mine = symbol ? c1 : c0;
    uint8_t& other = symbol ? c0 : c1;
    if (mine == 255) {
      mine = 127;
      other >>= 1;
    } else {
      ++mine;
    }
    while (range < 128) {
      range <<= 1;
      base <<= 1;
      value = value << 1 | ((currentByte >> 7) & 1);
      currentByte = (currentByte << 1) & 0xFF;
      if (--bitsLeft == 0) {
        base &= 0xFFFFFF;
        value &= 0xFFFFFF;
        currentByte = Next();
        bitsLeft = 8;
        if (range > 0xFFFFFF - base) {
          range = 0xFFFFFF - base;
          ++caps;
        }
        if (range == 0) {
          damaged = true;
          range = 255;
          ++emptied;
        }
      }
    }
    const int64_t d = int64_t(value) - int64_t(base);
    if (d < 0 || d >= int64_t(range)) invalid = true;
    return symbol;
  }
};

// Input that reaches every path of the renormalisation: random bytes, runs of
// 0xFF (which drive the base up to the 24-bit cap), runs of zeros, and mixes.
std::vector<uint8_t> StressBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  const int style = int(rng() % 4);
  for (auto& v : b) {
    const uint32_t r = rng();
    v = style == 0 ? uint8_t(r) : style == 1 ? uint8_t(r % 8 ? 0xFF : r >> 8)
      : style == 2 ? uint8_t(r % 8 ? 0 : r >> 8) : uint8_t(r % 2 ? 0xFF : r >> 8);
  }
  return b;
}

// Symbols that keep an encoder's low end near the top of its 24 bits: mostly
// the unlikely symbol of each model (which takes the upper part of the
// range), so that the range is often capped at a byte's end. Returns the
// code; models and symbols in `bins`.
std::vector<uint8_t> CappedStream(std::mt19937& rng, int count, int spread,
                                  std::vector<std::pair<int, int>>* bins) {
  uint8_t c0[1024] = {}, c1[1024] = {};
  qvw::BinEncoder encoder;
  bins->clear();
  for (int k = 0; k < count; ++k) {
    const int m = int(rng() % uint32_t(spread));
    const int likely = c1[m] > c0[m] ? 1 : 0;
    const int bit = rng() % 16 ? likely ^ 1 : likely;
    encoder.Encode(m, bit);
    uint8_t& mine = bit ? c1[m] : c0[m];
    uint8_t& other = bit ? c0[m] : c1[m];
    if (mine == 255) {
      mine = 127;
      other >>= 1;
    } else {
      ++mine;
    }
    bins->push_back({m, bit});
  }
  std::vector<uint8_t> code;
  if (!encoder.Finish(&code)) code.clear();
  return code;
}

// Encoders' streams that reach the 24-bit cap often: the bin decoder decodes
// them as the one-bit oracle does, decision by decision.
TEST(BinDecoder, AgreesWithOneBitRenormalisationWhereTheRangeIsCapped) {
  std::mt19937 rng(19);
  int caps = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<int, int>> bins;
    const std::vector<uint8_t> code = CappedStream(rng, 200 + int(rng() % 4000), 1 + int(rng() % 64), &bins);
    if (code.empty()) continue;  // an interval the cap empties: no code exists
    PartitionReader reader;
    reader.data = code.data();
    reader.size = code.size();
    auto decoder = std::make_unique<BinDecoder>();
    InitBinDecoder(decoder.get(), &reader);
    OneBitCoder o;
    o.data = code.data();
    o.size = code.size();
    o.value = o.Next();
    o.currentByte = o.Next();
    uint8_t c0[1024] = {}, c1[1024] = {};
    for (size_t k = 0; k < bins.size(); ++k) {
      const int m = bins[k].first;
      ASSERT_EQ(o.Decide(c0[m], c1[m]), bins[k].second) << round << " " << k;
      ASSERT_EQ(DecodeBin(decoder.get(), m), bins[k].second) << "round " << round << " decision " << k;
      ASSERT_EQ(decoder->BytesTaken(), o.pos) << round << " " << k;
    }
    ASSERT_FALSE(o.invalid);
    ASSERT_FALSE(decoder->Damaged()) << "round " << round;
    FinishBinDecoder(decoder.get());
    ASSERT_EQ(reader.bytePos, code.size());
    caps += o.caps;
  }
  EXPECT_GT(caps, 100);
}

// The bin decoder against the one-bit oracle over arbitrary input cut at every
// length: same symbols, counts, damage and bytes taken while the oracle's
// state is one an encoder can make; from the decision that leaves V outside
// [B, B + R) the decoder is damaged.
TEST(BinDecoder, AgreesWithOneBitRenormalisationOnAnyInput) {
  std::mt19937 rng(23);
  int emptied = 0, damaged = 0, invalid = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::vector<uint8_t> bytes = StressBytes(rng, 2 + rng() % (round % 10 == 0 ? 3000 : 40));
    const int spread = 1 + int(rng() % (round % 3 ? 8 : 1024));
    PartitionReader reader;
    reader.data = bytes.data();
    reader.size = bytes.size();
    auto decoder = std::make_unique<BinDecoder>();
    InitBinDecoder(decoder.get(), &reader);
    OneBitCoder o;
    o.data = bytes.data();
    o.size = bytes.size();
    o.value = o.Next();
    o.currentByte = o.Next();
    o.invalid = o.value == 255;
    uint8_t c0[1024] = {}, c1[1024] = {};
    // Some models start with trained counts, so halving and both likely
    // symbols occur early.
    for (int k = 0; k < 8; ++k) {
      const int m = int(rng() % uint32_t(spread));
      c0[m] = uint8_t(rng());
      c1[m] = uint8_t(rng() % 2 ? 255 : rng());
      decoder->SetModelCounts(m, uint16_t(c0[m] << 8 | c1[m]));
    }
    const int decisions = int(bytes.size()) * 12 + 20;
    for (int k = 0; k < decisions; ++k) {
      const int m = int(rng() % uint32_t(spread)) + (k % 5 == 0 ? 1024 : 0);
      const bool wasInvalid = o.invalid;
      const int expected = o.Decide(c0[m & 1023], c1[m & 1023]);
      const int got = DecodeBin(decoder.get(), m);
      if (wasInvalid) {
        ASSERT_TRUE(decoder->Damaged()) << round << " " << k;
        break;
      }
      ASSERT_EQ(got, expected) << "round " << round << " decision " << k;
      ASSERT_EQ(decoder->ModelCounts(m), uint16_t(c0[m & 1023] << 8 | c1[m & 1023])) << round << " " << k;
      ASSERT_EQ(decoder->Damaged(), o.damaged || o.invalid) << round << " " << k;
      ASSERT_EQ(decoder->BytesTaken(), o.pos) << round << " " << k;
    }
    if (!o.invalid) {
      FinishBinDecoder(decoder.get());
      ASSERT_EQ(reader.bytePos, o.pos);
      ASSERT_EQ(reader.overrun, o.damaged);
    }
    emptied += o.emptied;
    damaged += o.damaged;
    invalid += o.invalid;
  }
  // The input reached the end of the data and states no encoder makes. (The
  // cap never empties the range: the base is even after its last shift.)
  EXPECT_EQ(emptied, 0);
  EXPECT_GT(damaged, 0);
  EXPECT_GT(invalid, 0);
}

// The partition decoder against the same oracle, in every model mode and cut
// short anywhere: the oracle's bytes and byte count, or a refusal where the
// input leaves V outside [B, B + R) or runs out.
TEST(CodedPartition, AgreesWithOneBitRenormalisationOnAnyInput) {
  std::mt19937 rng(29);
  int refused = 0, decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    const int n = 2 * int(5 + rng() % (round % 10 == 0 ? 600 : 30));
    std::vector<uint8_t> p = StressBytes(rng, size_t(4 + rng() % (n + 8)));
    p[0] = uint8_t(n / 2);
    p[1] = uint8_t((n / 2) >> 8);
    const int mode = int(rng() % 3);
    uint8_t given[512];
    for (auto& b : given) b = rng() % 4 ? uint8_t(rng()) : 255;
    uint8_t mine[512];
    std::memcpy(mine, given, sizeof mine);
    std::vector<uint8_t> out(size_t(n), 0xCC);
    const int used = DecodeCodedPartition(p.data(), p.data() + p.size(), out.data(), mine, mode);

    uint8_t oracleModels[512] = {};
    if (mode != 0) std::memcpy(oracleModels, given, sizeof oracleModels);
    OneBitCoder o;
    o.data = p.data();
    o.size = p.size();
    o.pos = 4;
    o.value = p[2];
    o.currentByte = p[3];
    o.invalid = o.value == 255;
    std::vector<uint8_t> expected(size_t(n), 0xCC);
    int expectedUsed = 0;
    // Fewer than six bytes cannot hold a coded partition: refused unread.
    for (int k = 0; k < n && p.size() >= 6; ++k) {
      unsigned node = 0;
      for (unsigned m = 128; m != 0; m >>= 1)
        if (o.Decide(oracleModels[m | node], oracleModels[256 + (m | node)])) node |= m;
      expected[size_t(k)] = uint8_t(node);
      if (o.damaged || o.invalid) break;
    }
    if (!o.damaged && !o.invalid && p.size() >= 6) expectedUsed = o.pos < 6 ? 6 : int(o.pos);
    ASSERT_EQ(used, expectedUsed) << "round " << round;
    if (o.invalid) continue;  // the bytes before the refusal are not compared
    ASSERT_EQ(out, expected) << "round " << round;
    if (mode == 1) ASSERT_EQ(0, std::memcmp(mine, oracleModels, sizeof mine)) << "round " << round;
    else ASSERT_EQ(0, std::memcmp(mine, given, sizeof mine)) << "round " << round;
    refused += used == 0;
    decoded += used != 0;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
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
    EXPECT_FALSE(d.Damaged());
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
  EXPECT_TRUE(d.Damaged());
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
  EXPECT_TRUE(d.Damaged());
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

// A scratch reader owns a fresh block of size + 5 bytes whose first byte is
// 0, and closing it returns the block. A disowned reader leaves its block to
// whoever took it over: closing the reader frees nothing.
TEST(Readers, ScratchAndDisownedReaders) {
  alignas(1024) static uint8_t arena[1 << 20];
  CodecPool* pool = CodecPoolInit(arena, sizeof arena);
  uint8_t* before = static_cast<uint8_t*>(CodecPoolAlloc(pool, 64));
  std::memset(before, 0xEE, 64);
  CodecPoolFree(pool, before);  // the scratch block reuses these bytes
  PartitionReader r;
  ASSERT_TRUE(OpenScratchReader(pool, &r, 123));
  EXPECT_TRUE(r.owned);
  EXPECT_EQ(r.size, 123u);
  EXPECT_EQ(r.data[0], 0);
  ASSERT_EQ(pool->usedCount, 1);
  EXPECT_EQ(pool->used[0].address, r.data);
  EXPECT_EQ(pool->used[0].length, PoolBlockSize(123 + 5));  // 256; 123 + 4 would take 128
  uint8_t* bytes = const_cast<uint8_t*>(r.data);
  bytes[0] = 0xB6, bytes[1] = 0x34;
  EXPECT_EQ(ReadBitsLE16(&r, 12), 0x4B6u);
  ClosePartitionReader(pool, &r);
  EXPECT_EQ(pool->usedCount, 0);

  std::vector<uint8_t> data(30, 5), coded;
  qvw::AppendCodedPartition(coded, data.data(), data.size());
  ASSERT_GT(OpenPartition(pool, &r, coded.data(), coded.data() + coded.size(), 4, nullptr, 0), 0);
  ASSERT_TRUE(r.owned);
  const uint8_t* kept = r.data;
  DisownPartitionReader(&r);
  EXPECT_FALSE(r.owned);
  ClosePartitionReader(pool, &r);
  ASSERT_EQ(pool->usedCount, 1);
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + data.size()), data);
  CodecPoolFree(pool, const_cast<uint8_t*>(kept));
  EXPECT_EQ(pool->usedCount, 0);
  SetCodecPoolMessageSink([](const char*, const char*) {});
  EXPECT_FALSE(OpenScratchReader(pool, &r, sizeof arena)) << "more than the pool holds";
  SetCodecPoolMessageSink(nullptr);
}

// With persistent models (mode 1) the saved models come back whole after
// later partitions changed them; with any other mode clearing, saving and
// restoring leave both stores alone.
TEST(CodedPartition, SavedModelsAreRestored) {
  ArenaDecoder d(16, 16);
  CodecContext* c = d.c;
  std::vector<uint8_t> first(60), second(60);
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 13), second[i] = uint8_t(200 - i);
  std::vector<uint8_t> a, b;
  qvw::AppendCodedPartition(a, first.data(), first.size());
  qvw::AppendCodedPartition(b, second.data(), second.size());
  auto models = [&] { return std::vector<uint8_t>(c->partitionModels, c->partitionModels + kSavedModelBytes); };
  auto saved = [&] { return std::vector<uint8_t>(c->savedModels, c->savedModels + kSavedModelBytes); };
  auto open = [&](const std::vector<uint8_t>& p, int id) {
    PartitionReader r;
    const int used = OpenPartition(c->pool, &r, p.data(), p.data() + p.size(), id, c->partitionModels, 1);
    ClosePartitionReader(c->pool, &r);
    return used;
  };

  c->modelMode = 1;
  std::memset(c->partitionModels, 0x11, kPartitionModelStoreBytes);
  ClearModels(c);
  EXPECT_EQ(models(), std::vector<uint8_t>(kSavedModelBytes, 0));
  EXPECT_EQ(c->partitionModels[kSavedModelBytes], 0x11) << "only the first 32,768 bytes are cleared";
  // Models of ids across the whole store (id 4 at 2,080 bytes, id 60 at 31,200).
  ASSERT_EQ(open(a, 4), int(a.size()));
  ASSERT_EQ(open(b, 60), int(b.size()));
  const std::vector<uint8_t> afterFirst = models();
  ASSERT_NE(afterFirst, std::vector<uint8_t>(kSavedModelBytes, 0));
  SaveModels(c);
  EXPECT_EQ(saved(), afterFirst);
  // Later partitions of other ids continue the store (each from its own
  // fresh models: the writer codes every partition from fresh models).
  ASSERT_EQ(open(b, 9), int(b.size()));
  ASSERT_EQ(open(a, 50), int(a.size()));
  ASSERT_NE(models(), afterFirst);
  RestoreModels(c);
  EXPECT_EQ(models(), afterFirst);
  EXPECT_EQ(saved(), afterFirst);

  std::memset(c->partitionModels, 0x22, kSavedModelBytes);
  std::memset(c->savedModels, 0x33, kSavedModelBytes);
  for (int mode : {0, 2}) {
    c->modelMode = mode;
    SaveModels(c);
    RestoreModels(c);
    ClearModels(c);
    EXPECT_EQ(models(), std::vector<uint8_t>(kSavedModelBytes, 0x22)) << mode;
    EXPECT_EQ(saved(), std::vector<uint8_t>(kSavedModelBytes, 0x33)) << mode;
  }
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

  // A side more than two blocks nearer than the other weighs three times.
  TextureBlock h[25] = {};
  auto at5 = [&](int x, int y) -> TextureBlock& { return h[y * 5 + x]; };
  at5(0, 1) = {1, 0, 0, 0, 0, 0, 100};               // four to the left of (4, 1)
  at5(4, 0) = {1, 0, 0, 0, 0, 0, 20};                // just above it
  EXPECT_EQ(PredictDc(&at5(4, 1), 4, 1, 5, 2), 40);  // (100 + 3 x 20) / 4
  at5(0, 4) = {1, 0, 0, 0, 0, 0, 100};               // just left of (1, 4)
  at5(1, 0) = {1, 0, 0, 0, 0, 0, 20};                // four above it
  EXPECT_EQ(PredictDc(&at5(1, 4), 1, 4, 5, 2), 80);  // (20 + 3 x 100) / 4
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
