// Texture flags of inter macroblocks and the dequantisation rules.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <vector>

#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/quant_tables.h"
#include "codec/texture_decoding.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

struct Context {
  size_t size;
  void* arena;
  CodecContext* c;
  Context(int w, int h, int chroma) : size(EstimateDecoderMemory(w, h, chroma)) {
    arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    c = CreateDecoderContext(CodecPoolInitZeroed(arena, size), chroma);
    OpenDecoder(c, w, h);
  }
  ~Context() { munmap(arena, size); }
};

PartitionReader Reader(const std::vector<uint8_t>& bytes) {
  PartitionReader r;
  r.data = bytes.data();
  r.size = bytes.size();
  return r;
}

TEST(Dequantize, Rules) {
  Context ctx(16, 16, 0);
  CodecContext* c = ctx.c;
  BuildQuantTables();
  int16_t levels[64] = {}, out[64];
  // A chroma intra block of level 0 is the flat 128 DC (the transform's DC
  // of 128s); luma intra and inter DCs have no offset.
  DequantizeBlock(c, 1, levels, out, 5, 1, 1);
  EXPECT_EQ(out[0], TransformSelfTestWord());
  levels[0] = 3;
  DequantizeBlock(c, 1, levels, out, 5, 0, 1);
  EXPECT_EQ(out[0], 16 * 3);
  DequantizeBlock(c, 1, levels, out, 5, 0, 0);
  EXPECT_EQ(out[0], 8 * 3);
  // Levels by scan index, values by raster position; magnitudes round the
  // same way on both sides: level -1 with Q 16 gives -((3 + 16) >> 3) = -2.
  levels[0] = 0;
  levels[1] = -1;
  levels[2] = 1;
  DequantizeBlock(c, 3, levels, out, 3, 0, 0);  // inter, quantiser 3
  const int q1 = QuantTables[2][3][ZigzagScan[1]];
  EXPECT_EQ(out[ZigzagScan[1]], -((3 + q1) >> 3));
  EXPECT_EQ(out[ZigzagScan[2]], (q1 + 3) >> 3);
  DequantizeBlock(c, 3, levels, out, 1, 0, 0);  // quantiser 1: Q = 8 x 16
  EXPECT_EQ(QuantTables[2][1][1], 128);
  EXPECT_EQ(out[1], -16);
  // Positions at or behind `last` are not read; a `last` above 64 clears all.
  levels[5] = 9;
  DequantizeBlock(c, 5, levels, out, 3, 0, 0);
  EXPECT_EQ(out[ZigzagScan[5]], 0);
  DequantizeBlock(c, 65, levels, out, 3, 0, 0);
  for (int v : out) EXPECT_EQ(v, 0);
}

TEST(InterBlockFlags, PatternQuantFieldAndFlat) {
  Context ctx(32, 16, 0);  // two macroblocks
  CodecContext* c = ctx.c;
  // Macroblock 0: pattern 0 reads nothing. Macroblock 1: all six blocks
  // coded, flat luma (bit 6), quantiser 9, field bits 0 then 1, intra bins
  // for L00..L11, U, V.
  const std::vector<uint8_t> pattern = {0x00, 0x7F};
  const std::vector<uint8_t> quant = {0x09};
  const std::vector<uint8_t> field = {0x02};
  qvw::BinEncoder intra;
  const int intraBits[6] = {1, 0, 0, 1, 1, 0};
  for (int k = 0; k < 4; ++k) intra.Encode(9, intraBits[k]);
  intra.Encode(128 + 9, intraBits[4]);
  intra.Encode(256 + 9, intraBits[5]);
  std::vector<uint8_t> intraBytes;
  intra.Finish(&intraBytes);
  PartitionReader p = Reader(pattern), q = Reader(quant), f = Reader(field), i = Reader(intraBytes);
  ASSERT_TRUE(ReadInterBlockFlags(c, &p, &q, &f, &i));
  EXPECT_EQ(q.bytePos * 8 + size_t(q.bitPos), 4u);  // one quantiser index read
  EXPECT_EQ(f.bitPos, 2);                           // two field bits read
  const TextureBlock* y = c->blockRecordsY;          // 4 x 2 blocks
  for (int k : {0, 1, 4, 5}) {
    EXPECT_EQ(y[k].coded, 0);
    EXPECT_EQ(y[k].quantIndex, 0);
    EXPECT_EQ(y[k].frameCoded, 1);
  }
  const int mb1[4] = {2, 3, 6, 7};  // L00, L01, L10, L11
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(y[mb1[k]].coded, 1);
    EXPECT_EQ(y[mb1[k]].quantIndex, 9);
    EXPECT_EQ(y[mb1[k]].intra, intraBits[k]);
    EXPECT_EQ(y[mb1[k]].flat, 1);
  }
  EXPECT_EQ(y[2].frameCoded, 0);  // left half: first field bit
  EXPECT_EQ(y[6].frameCoded, 0);
  EXPECT_EQ(y[3].frameCoded, 1);  // right half: second
  EXPECT_EQ(c->blockRecordsU[1].intra, 1);
  EXPECT_EQ(c->blockRecordsV[1].intra, 0);
  EXPECT_EQ(c->blockRecordsV[1].plane, 2);
}

TEST(InterBlockFlags, FourTwoTwoUsesTheTopBitsForSecondChromaBlocks) {
  Context ctx(16, 16, 1);
  CodecContext* c = ctx.c;
  const std::vector<uint8_t> pattern = {0xC0 | 0x20};  // U2, V2 and L00 coded
  const std::vector<uint8_t> quant = {0x04}, field = {0x00};
  qvw::BinEncoder intra;
  intra.Encode(4, 0);
  intra.Encode(128 + 4, 1);
  intra.Encode(256 + 4, 1);
  std::vector<uint8_t> intraBytes;
  intra.Finish(&intraBytes);
  PartitionReader p = Reader(pattern), q = Reader(quant), f = Reader(field), i = Reader(intraBytes);
  ASSERT_TRUE(ReadInterBlockFlags(c, &p, &q, &f, &i));
  EXPECT_EQ(c->blockRecordsY[0].flat, 0);  // no flat luma in 4:2:2
  EXPECT_EQ(c->blockRecordsU[0].coded, 0);
  EXPECT_EQ(c->blockRecordsU[1].coded, 1);  // U2 below U
  EXPECT_EQ(c->blockRecordsU[1].intra, 1);
  EXPECT_EQ(c->blockRecordsV[1].coded, 1);
  EXPECT_EQ(c->blockRecordsV[1].intra, 1);
}

TEST(IntraBlockFlags, FlatMacroblockCodesOnlyItsFirstBlock) {
  Context ctx(16, 16, 0);
  const std::vector<uint8_t> quant = {0x07}, field = {0x01 | 0x04};  // flat, left field, right frame
  PartitionReader q = Reader(quant), f = Reader(field);
  ReadIntraBlockFlags(ctx.c, &q, &f);
  const TextureBlock* y = ctx.c->blockRecordsY;
  EXPECT_EQ(y[0].coded, 1);
  EXPECT_EQ(y[1].coded + y[2].coded + y[3].coded, 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(y[k].flat, 1);
    EXPECT_EQ(y[k].quantIndex, 7);
  }
  EXPECT_EQ(y[0].frameCoded, 0);
  EXPECT_EQ(y[2].frameCoded, 0);
  EXPECT_EQ(y[1].frameCoded, 1);
  EXPECT_EQ(ctx.c->blockRecordsU[0].coded, 1);
}

}  // namespace
