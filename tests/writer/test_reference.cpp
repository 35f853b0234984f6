// The writer's own pieces of the format, against oracles that owe nothing to
// the decoder: ISA-L's erasure code and GF(2^8), parity worked out by hand,
// the values the format's description gives, and the IEEE 1180 accuracy
// test of an 8x8 inverse DCT against a double-precision one.
#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/picture_writer/picture_packets.h"
#include "tools/picture_writer/picture_writer.h"
#include "tools/reference/block_fill.h"
#include "tools/reference/format.h"
#include "tools/reference/model.h"
#include "tools/reference/transform.h"
#include "tools/stream_writer/fec_encoder.h"
#include "tools/stream_writer/wire_format.h"

namespace {

using qvw::ref::SliceModel;

TEST(WriterFec, FieldAndErasureParityAreIsalsVandermondeCode) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(qvw::GfMultiply(uint8_t(a), uint8_t(b)), gf_mul(uint8_t(a), uint8_t(b))) << a << " x " << b;
  EXPECT_EQ(qvw::GfPower(8), 0x1D);
  EXPECT_EQ(qvw::GfPower(255), 1);

  std::mt19937 rng(3);
  const struct {
    int k, m;
  } groups[] = {{1, 1}, {4, 2}, {10, 4}, {20, 5}, {200, 3}};
  for (const auto& g : groups) {
    SCOPED_TRACE(testing::Message() << g.k << "+" << g.m);
    qvw::FecGroup packets;
    for (int i = 0; i < g.k; ++i) {
      packets.emplace_back(8 + rng() % 300);
      for (uint8_t& b : packets.back()) b = uint8_t(rng());
    }
    const size_t length = qvw::ErasureRowLength(packets);
    std::vector<std::vector<uint8_t>> rows, coding(size_t(g.m), std::vector<uint8_t>(length));
    for (const auto& p : packets) rows.push_back(qvw::ErasureRow(p, length));
    std::vector<uint8_t> matrix(size_t((g.k + g.m) * g.k)), tables(size_t(32 * g.k * g.m));
    gf_gen_rs_matrix(matrix.data(), g.k + g.m, g.k);
    ec_init_tables(g.k, g.m, matrix.data() + g.k * g.k, tables.data());
    std::vector<uint8_t*> data, parity;
    for (auto& r : rows) data.push_back(r.data());
    for (auto& r : coding) parity.push_back(r.data());
    ec_encode_data(int(length), g.k, g.m, tables.data(), data.data(), parity.data());
    for (int r = 0; r < g.m; ++r) {
      const std::vector<uint8_t> payload = qvw::ErasureParityPayload(packets, 0x1234, r);
      ASSERT_EQ(payload.size(), 6 + length);
      const std::vector<uint8_t> head = {0x34, 0x12, uint8_t(g.k), uint8_t(r), uint8_t(length), uint8_t(length >> 8)};
      EXPECT_TRUE(std::equal(head.begin(), head.end(), payload.begin())) << r;
      EXPECT_TRUE(std::equal(coding[size_t(r)].begin(), coding[size_t(r)].end(), payload.begin() + 6)) << r;
    }
  }
}

TEST(WriterFec, XorParityWorkedOutByHand) {
  const qvw::FecGroup group = {{0x01, 0x00, 0x07, 0x32, 0x10, 0, 0, 0, 0xAA, 0x55},
                               {0x02, 0x00, 0x07, 0x32, 0x10, 0, 0, 0, 1, 2, 3, 4, 5},
                               {0x03, 0x00, 0x07, 0x32, 0x11, 0, 0, 0, 0xF0, 0x0F, 0xFF}};
  // First sequence number 1, three packets, lengths 10 ^ 13 ^ 11 = 12, then
  // the packets' XOR, each zero-extended to 13 bytes.
  const std::vector<uint8_t> expected = {0x01, 0x00, 3,    0x0C, 0x00, 0x00, 0x00, 0x07, 0x32,
                                         0x11, 0x00, 0x00, 0x00, 0x5B, 0x58, 0xFC, 0x04, 0x05};
  EXPECT_EQ(qvw::XorParityPayload(group, 1), expected);
}

TEST(WriterWire, HeaderFieldsAndOlderTypeCodes) {
  uint8_t header[8];
  qvw::wire::WriteHeader(header, 0x1234, 9, 0xFD, 0x01020304);
  const uint8_t expected[8] = {0x34, 0x12, 0x09, 0xFD, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(header, expected, 8), 0);
  const int current[12] = {0x32, 0x33, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3, 0xFE, 0xF9};
  for (int code = 1; code <= 12; ++code) EXPECT_EQ(qvw::wire::CurrentType(code), current[code - 1]) << code;
  EXPECT_EQ(qvw::wire::CurrentType(0x4B), 0x4B);
  EXPECT_TRUE(qvw::wire::IsVideoType(0x4B));
  EXPECT_FALSE(qvw::wire::IsVideoType(0x4C));
}

TEST(WriterFormat, HeaderSizesScanAndQuantiserEntries) {
  uint8_t h[3];
  ASSERT_TRUE(qvw::ref::WritePictureHeader(h, qvw::ref::kIntraPicture, 720, 576, 1));
  EXPECT_EQ(h[0], 0xD7);
  EXPECT_EQ(h[1], 0x9E);
  EXPECT_EQ(h[2], 0x2B);
  ASSERT_TRUE(qvw::ref::WritePictureHeader(h, qvw::ref::kRepeatPicture, 16, 96, 0));
  EXPECT_EQ(h[1], 0x20);
  EXPECT_EQ(h[2], 0xC0);
  EXPECT_FALSE(qvw::ref::WritePictureHeader(h, qvw::ref::kIntraPicture, 4097, 16, 0));
  EXPECT_EQ(qvw::ref::SizeIndex(1080), 48);
  EXPECT_EQ(qvw::ref::SizeIndex(1366), 52);
  EXPECT_EQ(qvw::ref::SizeIndex(4097), -1);
  EXPECT_EQ(qvw::ref::SizeIndex(1), 0);
  EXPECT_EQ(qvw::ref::SizeFromIndex(59), 2704);
  EXPECT_EQ(qvw::ref::SizeFromIndex(11 + 28), 576);

  const int first[16] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(qvw::ref::ZigzagRaster(i), first[i]) << i;
  EXPECT_EQ(qvw::ref::ZigzagRaster(63), 63);
  EXPECT_EQ(qvw::ref::ZigzagRaster(62), 62);
  EXPECT_EQ(qvw::ref::ZigzagRaster(61), 55);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(qvw::ref::ZigzagRank(qvw::ref::ZigzagRaster(i)), i);

  using qvw::ref::QuantEntry;
  EXPECT_EQ(QuantEntry(qvw::ref::kLumaIntraSet, 0, 0), 32);       // 4 x 8
  EXPECT_EQ(QuantEntry(qvw::ref::kLumaIntraSet, 3, 63), 16 * 330);
  EXPECT_EQ(QuantEntry(qvw::ref::kChromaIntraSet, 15, 63), 128 * 330);  // beyond 16 signed bits
  EXPECT_EQ(QuantEntry(qvw::ref::kChromaIntraSet, 0, 1), 4 * 14);
  EXPECT_EQ(QuantEntry(qvw::ref::kInterSet, 0, 63), 4 * 48);
  EXPECT_EQ(QuantEntry(qvw::ref::kInterSet, 14, 7), 64 * 41);
  EXPECT_EQ(QuantEntry(qvw::ref::kInterSet, 15, 0), 128 * 8);
  EXPECT_EQ(QuantEntry(qvw::ref::kInterSet, 9, 9), 39 * 16);
}

// The IEEE 1180 accuracy test: random blocks through a double-precision
// forward DCT, rounded and limited to -2048..2047, then the integer inverse
// DCT against the double-precision inverse (rounded, limited to -256..255).
TEST(WriterTransform, InverseDctMeetsIeee1180Accuracy) {
  double c[8][8];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) c[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
  auto transform = [&](const double in[64], double out[64], bool inverse) {
    double tmp[64];
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) {
        double s = 0;
        for (int n = 0; n < 8; ++n) s += in[8 * r + n] * (inverse ? c[n][k] : c[k][n]);
        tmp[8 * r + k] = s;
      }
    for (int col = 0; col < 8; ++col)
      for (int k = 0; k < 8; ++k) {
        double s = 0;
        for (int n = 0; n < 8; ++n) s += tmp[8 * n + col] * (inverse ? c[n][k] : c[k][n]);
        out[8 * k + col] = s;
      }
  };
  const struct {
    int low, high;
  } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  std::mt19937 rng(1180);
  for (const auto& range : ranges)
    for (int sign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << "-" << range.low << ".." << range.high << " sign " << sign);
      double error[64] = {}, squared[64] = {};
      int peak = 0;
      const int blocks = 10000;
      for (int n = 0; n < blocks; ++n) {
        double block[64], coefficients[64], ideal[64];
        for (double& v : block) v = sign * (int(rng() % unsigned(range.low + range.high + 1)) - range.low);
        transform(block, coefficients, false);
        int16_t in[64], out[64];
        for (int i = 0; i < 64; ++i) {
          coefficients[i] = std::clamp(std::round(coefficients[i]), -2048.0, 2047.0);
          in[i] = int16_t(coefficients[i]);
        }
        transform(coefficients, ideal, true);
        qvw::ref::InverseDct(in, out);
        for (int i = 0; i < 64; ++i) {
          const int want = int(std::clamp(std::round(ideal[i]), -256.0, 255.0));
          const int got = std::clamp(int(out[i]), -256, 255);
          const int e = got - want;
          peak = std::max(peak, std::abs(e));
          error[i] += e;
          squared[i] += e * e;
        }
      }
      double totalError = 0, totalSquared = 0;
      for (int i = 0; i < 64; ++i) {
        EXPECT_LE(std::abs(error[i]) / blocks, 0.015) << "mean error at " << i;
        EXPECT_LE(squared[i] / blocks, 0.06) << "mean square error at " << i;
        totalError += error[i];
        totalSquared += squared[i];
      }
      EXPECT_LE(peak, 1);
      EXPECT_LE(std::abs(totalError) / (64.0 * blocks), 0.0015);
      EXPECT_LE(totalSquared / (64.0 * blocks), 0.02);
    }
  int16_t zero[64] = {}, out[64];
  qvw::ref::InverseDct(zero, out);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

// A DC of 1024 is a flat 128; the forward DCT of a flat 128 gives it back
// with nothing else; the weighted inverse keeps the DC.
TEST(WriterTransform, FlatBlockBothWays) {
  int16_t dc[64] = {1024}, out[64], flat[64], back[64];
  qvw::ref::InverseDct(dc, out);
  for (int16_t v : out) EXPECT_EQ(v, 128);
  qvw::ref::InverseDctWeighted(dc, out);
  for (int16_t v : out) EXPECT_EQ(v, 128);
  for (int16_t& v : flat) v = 128;
  qvw::ref::ForwardDct(flat, back);
  EXPECT_EQ(back[0], qvw::ref::kFlatChromaDc);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(back[i], 0) << i;
}

// A flat block of 100 between a left neighbour of 140 and a right one of
// 60, in rows whose flat lines above and below change nothing: each row
// becomes the ramp 107, 106, 104, 102, 98, 96, 94, 93.
TEST(WriterModel, PostFilterRampsAFlatBlockBetweenItsNeighbours) {
  SliceModel m(48, 16, 0);
  m.regionMode = 1;
  m.blockFillMode = 1;
  qvw::ref::Plane& y = m.target().y;
  for (int r = -31; r < 16 + 31; ++r)
    for (int x = 0; x < 48; ++x) y.Row(r)[x] = uint8_t(x < 16 ? 140 : x < 24 ? 100 : 60);
  m.block(2, 0).flatOrPrevious = 1;
  m.block(2, 0).vector1Y = 100;
  qvw::ref::PostFilterLuma(m, false);
  const uint8_t ramp[8] = {107, 106, 104, 102, 98, 96, 94, 93};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(std::memcmp(y.Row(r) + 16, ramp, 8), 0) << "row " << r;
  for (int r = 8; r < 16; ++r) EXPECT_EQ(y.Row(r)[16], 100) << "row " << r;
  // Outside region pictures the filter leaves the planes alone.
  SliceModel plain(48, 16, 0);
  plain.blockFillMode = 1;
  plain.block(2, 0).flatOrPrevious = 1;
  const std::vector<uint8_t> before(plain.target().y.Row(-31), plain.target().y.Row(47));
  qvw::ref::PostFilterLuma(plain, false);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), plain.target().y.Row(-31)));
}

TEST(WriterModel, RegionHeadersMarkAndResetTheMacroblockMap) {
  SliceModel m(64, 48, 0);  // 4 x 3 macroblocks
  const std::vector<uint8_t> tail = {2, 0x80, 0, 0, 5, 0};
  ASSERT_EQ(m.ApplyRegionHeader(tail.data(), tail.size()), 6);
  EXPECT_EQ(m.macroblockMap(), (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1}));
  m.ResetMacroblockMap();
  EXPECT_EQ(m.macroblockMap(), std::vector<uint8_t>(12, 3));
  const std::vector<uint8_t> run = {2, 0x80, 10, 0, 4, 0};
  ASSERT_EQ(m.ApplyRegionHeader(run.data(), run.size()), 6);
  EXPECT_EQ(m.macroblockMap(), (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 3, 3}));
  m.ResetMacroblockMap();
  EXPECT_EQ(m.macroblockMap(), (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 3, 3}));
  const std::vector<uint8_t> fill = {3, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(m.ApplyRegionHeader(fill.data(), fill.size()), 8);
  EXPECT_EQ(m.blockFillMode, 1);
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{3, 0x80, 0, 0, 0, 0, 1, 0},
                                          std::vector<uint8_t>{2, 0x80, 12, 0, 1, 0},
                                          std::vector<uint8_t>{2, 0x80, 0, 0, 13, 0},
                                          std::vector<uint8_t>{2, 0x81, 0, 0, 0, 0},
                                          std::vector<uint8_t>{4, 0x80, 0, 0, 0, 0}})
    EXPECT_EQ(m.ApplyRegionHeader(bad.data(), bad.size()), 0) << int(bad[0]) << " " << int(bad[2]);
}

// Writing the sets in the order current, target, previous: after an inter
// picture (a, b, c) becomes (b, c, a); after an intra picture from the same
// start (b, c, b), and the next picture's target is a; a repeat picture
// changes nothing.
TEST(WriterModel, PictureBuffersRotate) {
  auto sets = [](SliceModel& m) {
    return std::vector<const uint8_t*>{m.current().y.Origin(), m.target().y.Origin(), m.previous().y.Origin()};
  };
  SliceModel m(16, 16, 0);
  const std::vector<const uint8_t*> start = sets(m);
  const uint8_t *a = start[0], *b = start[1], *c = start[2];
  m.pictureType = qvw::ref::kRepeatPicture;
  m.Rotate();
  EXPECT_EQ(sets(m), start);
  m.pictureType = qvw::ref::kInterPicture;
  m.Rotate();
  EXPECT_EQ(sets(m), (std::vector<const uint8_t*>{b, c, a}));
  SliceModel n(16, 16, 0);
  const std::vector<const uint8_t*> fresh = sets(n);
  n.pictureType = qvw::ref::kIntraPicture;
  n.Rotate();
  EXPECT_EQ(sets(n), (std::vector<const uint8_t*>{fresh[1], fresh[2], fresh[1]}));
  n.pictureType = qvw::ref::kInterPicture;
  n.Rotate();
  EXPECT_EQ(sets(n), (std::vector<const uint8_t*>{fresh[2], fresh[0], fresh[1]}));
}

// A picture cut into packets: every packet starts with the picture header's
// word, the length field, the position of its first data byte, the picture
// number, the count and its index; the partitions travel as chunks (id,
// flags, stored size, 2L, bytes in the chunk) and a 0 byte ends them.
TEST(WriterPackets, ChunksLaidOutAsTheFormatSays) {
  qvw::CodedPictureWriter w;
  ASSERT_TRUE(w.Begin(qvw::ref::kIntraPicture, 16, 16));
  std::vector<uint8_t> texture(80);
  for (size_t i = 0; i < texture.size(); ++i) texture[i] = uint8_t(i + 1);
  w.AddRaw({5, 8, 8, 8, 0});  // 1: odd, padded to 6
  w.AddRaw(texture);          // 4
  w.AddEmpty();               // 5
  w.AddEmpty();               // 58
  w.AddEmpty();               // 7
  w.AddEmpty();               // 8
  w.AddEmpty();               // 9
  const std::vector<uint8_t> picture = w.Finish();
  qvw::PicturePacketizer packetizer;
  std::vector<std::vector<uint8_t>> packets;
  std::string why;
  ASSERT_TRUE(packetizer.Cut(picture, 96, &packets, &why)) << why;
  ASSERT_TRUE(packetizer.Cut(picture, 96, &packets, &why)) << why;  // the second picture: number 1
  ASSERT_EQ(packets.size(), 2u);
  for (size_t k = 0; k < packets.size(); ++k) {
    const std::vector<uint8_t>& p = packets[k];
    ASSERT_LE(p.size(), 96u);
    EXPECT_EQ(p[0], picture[5]);
    EXPECT_EQ(p[1], picture[6]);
    EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + 4, p.begin() + 4));
    EXPECT_EQ(p[10], 1);
    EXPECT_EQ(p[11], 2);
    EXPECT_EQ(p[12], k);
  }
  // Packet 0: chunk of id 1 (6 bytes, first and last), then id 4's first
  // 58 bytes (of 80: the packet is full at 96).
  const std::vector<uint8_t>& p0 = packets[0];
  EXPECT_EQ(p0[8] | p0[9] << 8, 7);
  const std::vector<uint8_t> one = {1, 3, 6, 0, 6, 0, 6, 0, 5, 8, 8, 8, 0, 0};
  EXPECT_TRUE(std::equal(one.begin(), one.end(), p0.begin() + 16));
  const std::vector<uint8_t> four = {4, 1, 80, 0, 80, 0, 58, 0};
  EXPECT_TRUE(std::equal(four.begin(), four.end(), p0.begin() + 30));
  EXPECT_TRUE(std::equal(texture.begin(), texture.begin() + 58, p0.begin() + 38));
  ASSERT_EQ(p0.size(), 96u);
  // Packet 1 goes on at byte 7 + 8 + 2 + 58 of the picture: id 4's last 22
  // bytes, the five empty partitions, the end.
  const std::vector<uint8_t>& p1 = packets[1];
  EXPECT_EQ(p1[8] | p1[9] << 8, 75);
  const std::vector<uint8_t> rest = {4, 2, 80, 0, 80, 0, 22, 0};
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), p1.begin() + 16));
  EXPECT_TRUE(std::equal(texture.begin() + 58, texture.end(), p1.begin() + 24));
  size_t at = 46;
  for (int id : {5, 58, 7, 8, 9}) {
    const std::vector<uint8_t> empty = {uint8_t(id), 3, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(empty.begin(), empty.end(), p1.begin() + long(at))) << id;
    at += 8;
  }
  ASSERT_EQ(p1.size(), at + 1);
  EXPECT_EQ(p1[at], 0);
}

}  // namespace
