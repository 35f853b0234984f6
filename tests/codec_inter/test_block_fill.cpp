// Block-fill readers against the writer's exact inverses, whole planes
// through the writer, and damaged plane data.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/block_fill.h"
#include "codec/block_fill_aux.h"
#include "codec/kernel_dispatch.h"
#include "codec/kernel_slots.h"
#include "foundation/cpu_info.h"
#include "foundation/test_hooks.h"
#include "tools/picture_writer/picture_writer.h"
#include "inter_fixture.h"
#include "tools/picture_writer/block_fill_writer.h"
#include "tools/reference/block_fill.h"

namespace {

struct Scratch {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20);
  FillScratch Make() { return FillScratch(bytes.data(), bytes.size()); }
};

TEST(BlockFillBits, SplitValuesRoundTripWithTheirBitCounts) {
  // a = 0 reads nothing, a = 1 one bit, a = 2 one bit for 0 and two otherwise,
  // a = 2^k - 1 exactly k bits.
  struct Known {
    int64_t v, a;
    size_t bits;
  } known[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}, {1, 2, 2}, {2, 2, 2}, {5, 7, 3}, {200, 255, 8}};
  for (const Known& k : known) {
    qvw::FillBitWriter w;
    w.SplitValue(k.v, k.a);
    EXPECT_EQ(w.Bits(), k.bits) << k.v << "/" << k.a;
  }
  for (int64_t a : {0, 1, 2, 3, 5, 6, 10, 37, 255, 1000, 65535}) {
    for (int64_t v = 0; v <= a; v += (a > 64 ? a / 37 + 1 : 1)) {
      qvw::FillBitWriter w;
      w.SplitValue(v, a);
      const std::vector<uint8_t> bytes = w.Words();
      FillBitReader r(bytes.data(), bytes.size());
      ASSERT_EQ(r.SplitValue(a), v) << a;
      ASSERT_EQ(r.BitsRead(), w.Bits());
    }
  }
}

TEST(BlockFillBits, BitArraysRoundTrip) {
  std::mt19937 rng(1);
  Scratch s;
  const int64_t sizes[][2] = {{1, 0}, {1, 1}, {2, 1}, {7, 0}, {7, 7}, {7, 6}, {40, 2}, {40, 20}, {40, 39},
                              {300, 3}, {300, 150}, {300, 290}, {1000, 37}};
  for (const auto& size : sizes) {
    const int64_t n = size[0], k = size[1];
    std::vector<uint8_t> bits(size_t(n), 0);
    std::fill(bits.begin(), bits.begin() + k, 1);
    std::shuffle(bits.begin(), bits.end(), rng);
    qvw::FillBitWriter w;
    qvw::EncodeBitArray(w, bits.data(), n, k);
    const std::vector<uint8_t> bytes = w.Words();
    FillBitReader r(bytes.data(), bytes.size());
    FillScratch scratch = s.Make();
    std::vector<uint8_t> out(size_t(n), 9);
    ASSERT_TRUE(DecodeBitArray(out.data(), n, k, r, scratch)) << n << "," << k;
    EXPECT_EQ(out, bits) << n << "," << k;
    EXPECT_EQ(r.BitsRead(), w.Bits()) << n << "," << k;
  }
}

TEST(BlockFillBits, ValueArraysRoundTripThroughEveryBranch) {
  std::mt19937 rng(2);
  struct Case {
    const char* name;
    int64_t n, maximum;
    int kind;  // 0 random, 1 all maximum, 2 single one, 3 all maximum but one, 4 sparse, 5 dense
  } cases[] = {{"one value", 1, 9, 0},       {"all zero", 10, 9, 4},     {"all maximum", 10, 9, 1},
               {"single one", 10, 9, 2},     {"maximum but one", 10, 9, 3}, {"bits", 50, 1, 0},
               {"three values", 3, 20, 0},   {"dense", 60, 15, 5},      {"more sum than values", 80, 40, 0},
               {"fewer sum than values", 200, 40, 4}, {"large", 2000, 300, 0}};
  Scratch s;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<int32_t> v(size_t(k.n));
      for (auto& x : v) {
        switch (k.kind) {
          case 1: x = int32_t(k.maximum); break;
          case 2: case 4: x = 0; break;
          case 3: x = int32_t(k.maximum); break;
          case 5: x = int32_t(k.maximum - int64_t(rng() % 3)); break;
          default: x = int32_t(rng() % uint32_t(k.maximum + 1)); break;
        }
      }
      if (k.kind == 2) v[rng() % v.size()] = 1;
      if (k.kind == 3) v[rng() % v.size()] = int32_t(k.maximum - 1);
      if (k.kind == 4 && k.n > 20)
        for (int j = 0; j < 12; ++j) v[rng() % v.size()] = int32_t(rng() % uint32_t(k.maximum + 1));
      int64_t total = 0, top = 0;
      for (int32_t x : v) {
        total += x;
        top = std::max<int64_t>(top, x);
      }
      qvw::FillBitWriter w;
      qvw::EncodeValueArray(w, v.data(), k.n, k.maximum, total);
      const std::vector<uint8_t> bytes = w.Words();
      FillBitReader r(bytes.data(), bytes.size());
      FillScratch scratch = s.Make();
      std::vector<int32_t> out(size_t(k.n), -1);
      ASSERT_TRUE(DecodeValueArray(out.data(), k.n, k.maximum, total, r, scratch));
      EXPECT_EQ(out, v);
      EXPECT_EQ(r.BitsRead(), w.Bits());
    }
  }
}

TEST(BlockFillBits, CoefficientPositions) {
  Scratch s;
  // A position with step 0 reads only its nine step bits.
  {
    qvw::FillBitWriter w;
    const int16_t zeros[4] = {};
    qvw::WriteFillCoefficients(w, zeros, 4, 0);
    EXPECT_EQ(w.Bits(), 9u);
  }
  const std::vector<int16_t> values = {0, -24, 48, 0, 0, 8, -8, 0, 0, 0, 960, -16};
  for (int step : {8, 257}) {
    std::vector<int16_t> in = values;
    for (auto& x : in) x = int16_t(x / 8 * step);
    qvw::FillBitWriter w;
    qvw::WriteFillCoefficients(w, in.data(), int64_t(in.size()), step);
    const std::vector<uint8_t> bytes = w.Words();
    FillBitReader r(bytes.data(), bytes.size());
    FillScratch scratch = s.Make();
    std::vector<int16_t> out(in.size(), 1);
    ASSERT_TRUE(DecodeFillCoefficients(out.data(), int64_t(out.size()), r, scratch));
    EXPECT_EQ(out, in) << step;
    EXPECT_EQ(r.BitsRead(), w.Bits());
  }
}

TEST(BlockFillPlane, WriterPlanesDecodeToTheWritersReconstruction) {
  struct Case {
    const char* name;
    int w, h, minLevel, maxLevel, n, step;
  } cases[] = {{"mixed levels", 64, 48, 3, 5, 5, 6},
               {"single level", 64, 32, 4, 4, 9, 4},
               {"DC only", 48, 32, 3, 4, 0, 2},
               {"all positions", 32, 32, 3, 5, 63, 3},
               {"clipped bottom squares", 128, 1088, 3, 7, 3, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContextArena a(k.w, k.h, 0);
    std::vector<uint8_t> source, prediction, recon(size_t(k.w) * size_t(k.h));
    MakeResidualPlanes(k.w, k.h, source, prediction, 4);
    qvw::FillPlaneOptions o;
    o.minLevel = k.minLevel;
    o.maxLevel = k.maxLevel;
    o.n = k.n;
    o.step = k.step;
    std::vector<uint8_t> bytes;
    qvw::EncodeBlockFillPlane(bytes, source.data(), prediction.data(), recon.data(), k.w, k.h, o);
    ASSERT_GT(bytes.size(), 2u);
    bytes.resize(bytes.size() + 6, 0xEE);  // whatever follows the plane
    std::memcpy(a.c->targetY, prediction.data(), prediction.size());
    const int used = DecodeBlockFillPlane(a.c, a.c->targetY, bytes.data(), bytes.data() + bytes.size(), k.w, k.h, 1,
                                          a.c->blockRecordsY);
    EXPECT_EQ(used, int(bytes.size()) - 6);
    EXPECT_EQ(std::vector<uint8_t>(a.c->targetY, a.c->targetY + recon.size()), recon);
    // The coded residual brings the plane closer to the source.
    long before = 0, after = 0;
    for (size_t i = 0; i < recon.size(); ++i) {
      before += std::abs(int(source[i]) - int(prediction[i]));
      after += std::abs(int(source[i]) - int(recon[i]));
    }
    EXPECT_LT(after, before);
  }
}

// A plane travels as a raw partition: its word is 0x8000 plus the length of
// the bits in 16-bit words (at most 65,534 bytes, so a plane whose bits would
// not fit is coded more coarsely), and its first byte is never 0 (a luma
// plane starting with 0 reads as "no texture" to the picture packetizer).
TEST(BlockFillPlane, PlanesAreRawPartitions) {
  struct Case {
    const char* name;
    int w, h, minLevel, maxLevel, n, step, splitThreshold;
    bool noise;
  } cases[] = {{"mixed levels", 64, 48, 3, 5, 5, 6, 24, false},
               {"smallest levels, n 4 (first byte would be 0)", 32, 32, 3, 3, 4, 4, 24, false},
               {"noise beyond one partition", 512, 256, 3, 3, 63, 1, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContextArena a(k.w, k.h, 0);
    std::vector<uint8_t> source, prediction, recon(size_t(k.w) * size_t(k.h));
    MakeResidualPlanes(k.w, k.h, source, prediction, 6);
    std::mt19937 rng(3);
    if (k.noise)
      for (auto& v : source) v = uint8_t(60 + rng() % 136);
    qvw::FillPlaneOptions o;
    o.minLevel = k.minLevel;
    o.maxLevel = k.maxLevel;
    o.n = k.n;
    o.step = k.step;
    o.splitThreshold = k.splitThreshold;
    std::vector<uint8_t> bytes;
    qvw::EncodeBlockFillPlane(bytes, source.data(), prediction.data(), recon.data(), k.w, k.h, o);
    ASSERT_GT(bytes.size(), 2u);
    const int word = bytes[0] | bytes[1] << 8;
    EXPECT_EQ(word & 0x8000, 0x8000);
    EXPECT_EQ(size_t(word & 0x7FFF) * 2, bytes.size() - 2);
    EXPECT_NE(bytes[2], 0);
    std::memcpy(a.c->targetY, prediction.data(), prediction.size());
    EXPECT_EQ(DecodeBlockFillPlane(a.c, a.c->targetY, bytes.data(), bytes.data() + bytes.size(), k.w, k.h, 1,
                                   a.c->blockRecordsY),
              int(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(a.c->targetY, a.c->targetY + recon.size()), recon);
  }
  std::vector<uint8_t> empty;
  qvw::AppendEmptyFillPlane(empty);
  EXPECT_EQ(empty, (std::vector<uint8_t>{0x00, 0x80}));
}

TEST(BlockFillPlane, FlatOffsetIsClippedSum) {
  // One coded 32x32 square, DC only: every sample becomes clip(prediction + V)
  // with V the inverse transform's flat output for the DC value.
  ContextArena a(32, 32, 0);
  for (int i = 0; i < 32 * 32; ++i) a.c->targetY[i] = uint8_t(i % 2 ? 250 : (i * 7) % 256);
  std::vector<uint8_t> prediction(a.c->targetY, a.c->targetY + 32 * 32);
  qvw::FillBitWriter w;
  const uint8_t codes[16] = {5};
  qvw::WriteFillPartition(w, codes, 32, 32, 5, 5);
  for (int b = 0; b < 6; ++b) w.Bit(0);  // n = 0
  const int16_t dc = 96;
  qvw::WriteFillCoefficients(w, &dc, 1, 96);
  std::vector<uint8_t> bytes = {1, 0};
  const std::vector<uint8_t> words = w.Words();
  bytes.insert(bytes.end(), words.begin(), words.end());
  alignas(16) int16_t in[64] = {dc}, out[64];
  TransformAt<kSlotInverseDct>()(in, out);
  for (int i = 1; i < 64; ++i) ASSERT_EQ(out[i], out[0]);
  ASSERT_NE(out[0], 0);
  ASSERT_EQ(DecodeBlockFillPlane(a.c, a.c->targetY, bytes.data(), bytes.data() + bytes.size(), 32, 32, 1,
                                 a.c->blockRecordsY),
            int(bytes.size()));
  for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(a.c->targetY[i], Clip255(prediction[size_t(i)] + out[0])) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.c->blockRecordsY[i].coded, 1);
}

// One square at a time against the writer's own reconstruction: sizes from
// 8x8 to 1024x1024 and squares clipped by a plane edge (to whole cells, or
// to a few lines less than a cell, which leaves them as they are), every n
// from DC only to all 64 positions, values large enough to clip at both
// ends, and the square's values read from the plane's arrays (one entry per
// square) as well as from 64 values in a row. At the plain kernels and the
// processor's own.
TEST(BlockFillPlane, SquaresReconstructAsTheWriterReconstructs) {
  struct Size {
    int w, h;
  } sizes[] = {{8, 8}, {16, 16}, {32, 32}, {64, 64}, {1024, 1024}, {128, 64}, {32, 24}, {24, 16}, {8, 4}, {64, 60}};
  for (int64_t mask : {int64_t(0), int64_t(-1)}) {
    SetProcessorFeaturesForTest(mask);
    EnsureKernelDispatch();
    std::mt19937 rng(11);
    for (const Size& z : sizes)
      for (int n : {0, 1, 9, 35, 63})
        for (size_t stride : {size_t(1), size_t(5)}) {
          SCOPED_TRACE(testing::Message() << (mask ? "own" : "plain") << " " << z.w << "x" << z.h << " n " << n
                                          << " stride " << stride);
          // The square's raster-order values, and the same values as square 3
          // of five in the arrays of a plane.
          int16_t values[64];
          for (int i = 0; i < 64; ++i) {
            const int range = i == 0 ? 2048 : i < 10 ? 600 : 120;
            values[i] = int16_t(int(rng() % uint32_t(2 * range + 1)) - range);
          }
          std::vector<int16_t> arrays(64 * stride, int16_t(-777));
          const size_t square = stride == 1 ? 0 : 3;
          for (int i = 0; i < 64; ++i) arrays[size_t(i) * stride + square] = values[i];
          // A plane wider than the square with a margin all round.
          const int pitch = z.w + 24, rows = z.h + 16;
          std::vector<uint8_t> plane(size_t(pitch) * size_t(rows));
          for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint8_t(i % 7 == 0 ? 0 : i % 5 == 0 ? 255 : rng());
          std::vector<uint8_t> expect = plane;
          const size_t at = size_t(8) * size_t(pitch) + 12;
          qvw::ref::ReconstructFillSquare(expect.data() + at, values, n, z.w, z.h, pitch);
          ReconstructFillSquare(plane.data() + at, arrays.data() + square, stride, n, z.w, z.h, pitch);
          ASSERT_EQ(plane, expect);
        }
  }
  SetProcessorFeaturesForTest(-1);
  EnsureKernelDispatch();
}

TEST(BlockFillPlane, EmptyPlanesKeepPlaneAndRecords) {
  for (uint16_t word : {0x0000, 0x8000}) {
    ContextArena a(32, 32, 0);
    std::memset(a.c->targetY, 33, 32 * 32);
    a.c->blockRecordsY[3].coded = 1;
    const uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
    EXPECT_EQ(DecodeBlockFillPlane(a.c, a.c->targetY, bytes, bytes + 2, 32, 32, 1, a.c->blockRecordsY), 2);
    EXPECT_EQ(a.c->targetY[500], 33);
    EXPECT_EQ(a.c->blockRecordsY[3].coded, 1);
  }
}

TEST(BlockFillPlane, DamagedDataIsRefused) {
  ContextArena a(64, 64, 0);
  auto decode = [&](const std::vector<uint8_t>& b) {
    return DecodeBlockFillPlane(a.c, a.c->targetY, b.data(), b.data() + b.size(), 64, 64, 1, a.c->blockRecordsY);
  };
  // Smallest squares larger than the largest.
  {
    qvw::FillBitWriter w;
    w.Bit(1);
    w.SplitValue(0, 3);  // min 7
    w.Bit(0);
    w.SplitValue(0, 3);  // max 3
    std::vector<uint8_t> b = {1, 0};
    const auto words = w.Words();
    b.insert(b.end(), words.begin(), words.end());
    EXPECT_EQ(decode(b), -1);
  }
  // A maximum magnitude of more than four nibbles (values are 16-bit).
  {
    qvw::FillBitWriter w;
    const uint8_t codes[64] = {6};
    qvw::WriteFillPartition(w, codes, 64, 64, 6, 6);
    for (int b = 0; b < 6; ++b) w.Bit(0);  // n = 0
    w.Bit(0);
    w.SplitValue(1, 255);  // step 1
    for (int nibble = 0; nibble < 5; ++nibble) {
      w.Bit(1);
      w.Bit(1);
      w.SplitValue(7, 7);
    }
    w.Bit(0);
    std::vector<uint8_t> b = {1, 0};
    const auto words = w.Words();
    b.insert(b.end(), words.begin(), words.end());
    b.resize(b.size() + 64, 0xFF);
    EXPECT_EQ(decode(b), -1);
  }
  // A plane cut short: a valid writer plane without its last bytes.
  {
    std::vector<uint8_t> source, prediction, recon(64 * 64), bytes;
    MakeResidualPlanes(64, 64, source, prediction, 8);
    qvw::EncodeBlockFillPlane(bytes, source.data(), prediction.data(), recon.data(), 64, 64, qvw::FillPlaneOptions());
    ASSERT_GT(bytes.size(), 8u);
    bytes.resize(bytes.size() - 4);
    EXPECT_EQ(decode(bytes), -1);
  }
  // Random bytes: refused or decoded, never a read outside the data.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> b(size_t(2 + rng() % 64));
    for (auto& x : b) x = uint8_t(rng());
    b[0] |= 1;
    const int used = decode(b);
    EXPECT_TRUE(used == -1 || (used >= 2 && used <= int(b.size()) + 1)) << used;
  }
}

// A 4x4 mask from a hand-made bit string (least significant bit first): the
// root splits; its top-left quadrant is whole 1, the top-right splits into
// one bit per sample (1 0 0 1), the bottom-left is whole 0 and the
// bottom-right whole 1. Bits 1, 01, 1 1001, 00, 01: bytes 0x9D 0x08.
TEST(BlockFillMask, QuadtreeOfAHandMadeBitString) {
  const uint8_t bits[] = {0x9D, 0x08};
  const std::vector<uint8_t> want = {1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  PartitionReader reader;
  reader.data = bits;
  reader.size = sizeof bits;
  std::vector<uint8_t> mask(16, 9);
  ASSERT_TRUE(DecodeMaskQuadtree(&reader, mask.data(), 4, 4));
  EXPECT_EQ(mask, want);
  EXPECT_EQ(reader.bytePos, 1u);
  EXPECT_EQ(reader.bitPos, 4);
  // Cut after the first byte, the bits run out.
  PartitionReader cut;
  cut.data = bits;
  cut.size = 1;
  EXPECT_FALSE(DecodeMaskQuadtree(&cut, mask.data(), 4, 4));
}

TEST(BlockFillMask, QuadtreeMasksRoundTripThroughTheTableEntryAndPacked) {
  ContextArena a(64, 64, 0);
  const auto decode = AuxKernelAt<kSlotAuxMaskPartitionDecoder>();
  ASSERT_EQ(decode, &DecodeMaskPartition);
  std::mt19937 rng(9);
  const int sizes[][2] = {{1, 1}, {2, 2}, {24, 10}, {64, 48}, {37, 5}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    // Blocks of 4x4 with a few single samples flipped.
    std::vector<uint8_t> mask(size_t(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask[size_t(y * w + x)] = uint8_t(((x / 4) * 7 + (y / 4) * 3) % 5 == 0);
    for (int k = 0; k < 3; ++k) mask[rng() % mask.size()] ^= 1;
    std::vector<uint8_t> raw;
    ASSERT_TRUE(qvw::AppendMaskPartition(raw, mask.data(), w, h));
    std::vector<uint8_t> coded;
    ASSERT_TRUE(qvw::AppendCodedPartition(coded, raw.data() + 2, raw.size() - 2));
    for (const std::vector<uint8_t>* partition : {&raw, &coded}) {
      std::vector<uint8_t> out(mask.size(), 9);
      EXPECT_EQ(decode(a.c->pool, partition->data(), partition->data() + partition->size(), 60, nullptr, 0,
                       out.data(), w, h),
                int(partition->size()))
          << w << "x" << h;
      EXPECT_EQ(out, mask) << w << "x" << h;
      // The same mask packed one bit per sample.
      std::vector<uint8_t> packed((mask.size() + 7) / 8, 0xA5);
      EXPECT_EQ(DecodeMaskPartitionBits(a.c->pool, partition->data(), partition->data() + partition->size(), 60,
                                        nullptr, 0, packed.data(), w, h),
                int(partition->size()));
      for (size_t i = 0; i < mask.size(); ++i) ASSERT_EQ(ReadBitOfBytes(packed.data(), i), mask[i]) << i;
    }
    // The quadtree readers straight over the partition's bits.
    PartitionReader reader;
    reader.data = raw.data() + 2;
    reader.size = raw.size() - 2;
    std::vector<uint8_t> out(mask.size(), 9);
    EXPECT_TRUE(DecodeMaskQuadtree(&reader, out.data(), w, h));
    EXPECT_EQ(out, mask) << w << "x" << h;
    reader.bitPos = 0, reader.bytePos = 0;
    std::vector<uint8_t> packed((mask.size() + 7) / 8, 0x5A);
    EXPECT_TRUE(DecodeMaskQuadtreeBits(&reader, packed.data(), w, h));
    for (size_t i = 0; i < mask.size(); ++i) ASSERT_EQ(ReadBitOfBytes(packed.data(), i), mask[i]) << i;
    // Cut short: refused.
    if (raw.size() > 4) {
      std::vector<uint8_t> cut = raw;
      cut[0] = uint8_t(1);  // one 16-bit unit of bits only
      cut[1] = 0x80;
      std::vector<uint8_t> out(mask.size());
      EXPECT_EQ(decode(a.c->pool, cut.data(), cut.data() + cut.size(), 60, nullptr, 0, out.data(), w, h), 0);
    }
  }
}

}  // namespace
