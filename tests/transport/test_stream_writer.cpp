// Our stream writer's transport side: file layout, metadata layout, and an
// interleaved FEC stream played through the jitter buffer at its live depth.
#include <cstdio>
#include <map>
#include <random>

#include "foundation/byte_order.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport_fixture.h"
#include "tests/support/temp_folder.h"

using transport_test::StackTest;

TEST(StreamWriter, FileHeaderAndRecordsReadBack) {
  std::string path = qvtest::ProcessTempFolder() + "writer_roundtrip.rvxq";
  std::vector<qvw::Packet> packets;
  qvw::StreamPacketizer writer(9, qvw::FecConfig{2, 4, 2, 1}, 65533);
  std::mt19937 rng(1);
  for (int i = 0; i < 10; i++) {
    std::vector<uint8_t> payload(1 + rng() % 1990);
    writer.Add(0x32, uint32_t(i), payload.data(), payload.size());
  }
  writer.Flush();
  packets = writer.Take();
  ASSERT_EQ(packets.size(), 10u + 3 * 2);  // groups of 4, 4 and 2, two parity packets each
  std::string error;
  {
    qvw::StreamFileWriter file;
    ASSERT_TRUE(file.Open(path, 1920, 1080, &error)) << error;
    for (const auto& p : packets) ASSERT_TRUE(file.Write(p, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t header[12];
  ASSERT_EQ(std::fread(header, 1, 12, f), 12u);
  EXPECT_EQ(0, memcmp(header, "RVXQ", 4));
  EXPECT_EQ(ReadLE16(header + 8), 1920);
  EXPECT_EQ(ReadLE16(header + 10), 1080);
  std::vector<qvw::Packet> back;
  uint8_t lead[5];
  while (std::fread(lead, 1, 5, f) == 5) {
    ASSERT_EQ(lead[0], 0xB6);
    uint32_t len = ReadLE32(lead + 1);
    ASSERT_TRUE(len >= 8 && len <= 2000);
    qvw::Packet p(len);
    ASSERT_EQ(std::fread(p.data(), 1, len, f), len);
    back.push_back(p);
  }
  std::fclose(f);
  EXPECT_EQ(back, packets);
  // Sequence numbers: data S..S+k-1, then the group's parity packets, across the wrap.
  std::vector<int> types;
  for (const auto& p : back) types.push_back(p[3]);
  EXPECT_EQ(ReadLE16(back[0].data()), 65533);
  EXPECT_EQ(ReadLE16(back[4].data()), 65537 & 0xFFFF);
  EXPECT_EQ(types[4], 0xF9);
  EXPECT_EQ(types[5], 0xF9);
  EXPECT_EQ(back[5][8 + 3], 1);  // r of the second parity packet
  EXPECT_EQ(ReadLE16(back[6].data()), 3);

  EXPECT_FALSE(qvw::StreamFileWriter().Open(path, 0, 10, &error));
  EXPECT_FALSE(qvw::StreamFileWriter().Open("/nonexistent-dir/x.rvxq", 10, 10, &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.rvxq"), std::string::npos);
}

TEST(StreamWriter, MetadataLayoutAndChecksum) {
  qvw::MetadataFields f;
  f.BufferKB = 0x0102;
  f.DelayCentiSeconds = 250;
  f.BitRateKbps = 6000;
  f.FecEnable = 2, f.FecDistance = 20, f.FecPackets = 4, f.FecShuffle = 2;
  std::vector<qvw::MetadataItem> items = {qvw::Tag16(37, 1080), qvw::Tag8(160, 1), qvw::TagText(145, "Slug")};
  qvw::Packet p = qvw::MakeMetadataPacket(7, 0x21, 1234, f, items);
  const uint8_t want[] = {0x07, 0x00, 0x21, 0xFD, 0xD2, 0x04, 0x00, 0x00,  // header
                          0x02, 0x01, 0xFA, 0x00, 0x70, 0x17,              // size, delay, bit rate
                          2, 20, 4, 2, 0x12, 0x34, 0x20,                   // FEC fields, marker, version
                          37, 2, 0x38, 0x04, 160, 1, 1, 145, 4, 'S', 'l', 'u', 'g'};
  ASSERT_EQ(p.size(), sizeof want);
  EXPECT_EQ(0, memcmp(p.data(), want, sizeof want));
  // The checksum seeded with the stream id leaves the value of tag 160 out.
  auto rotl = [](uint32_t h) { return (h << 1) | (h >> 31); };
  uint32_t h = 0x21;
  for (int b : {37, 2, 0x38, 0x04}) h = rotl(h) + uint32_t(b);
  h = rotl(h) + 160, h = rotl(h) + 1;
  for (int b : {145, 4, int('S'), int('l'), int('u'), int('g')}) h = rotl(h) + uint32_t(b);
  EXPECT_EQ(qvw::MetadataChecksumOf(0x21, items), h);
  // Fewer FEC fields: the marker moves up.
  f.FecFields = 1;
  p = qvw::MakeMetadataPacket(7, 0x21, 1234, f, {qvw::Tag8(166, 1)});
  EXPECT_EQ(p[8 + 6], 2);
  EXPECT_EQ(p[8 + 7], 0x12);
  EXPECT_EQ(qvw::LegacyTypeCode(0xF9), 12);
  EXPECT_EQ(qvw::LegacyTypeCode(0x32), 1);
  EXPECT_EQ(qvw::LegacyTypeCode(0xFD), 0);
}

TEST(StreamWriter, LinkInfoAndWrappers) {
  qvw::LinkInfo info;
  info.Name = "lte1";
  info.HasSendTime = true;
  info.SendSeconds = 0x01020304;
  info.SendMicroseconds = 999999;
  info.BitmapBase = 65535;
  info.Bitmap = {0x05};
  qvw::Packet p = qvw::MakeLinkInfoPacket(3, 1, 9, info);
  const uint8_t want[] = {0, 4, 0, 'l', 't', 'e', '1', 2, 8, 0, 4, 3, 2, 1, 0x3F, 0x42, 0x0F, 0,
                          3, 5, 0, 0xFF, 0xFF, 1, 0, 0x05};
  ASSERT_EQ(p.size(), 8 + sizeof want);
  EXPECT_EQ(p[3], 0xFF);
  EXPECT_EQ(0, memcmp(p.data() + 8, want, sizeof want));

  qvw::Packet inner = qvw::MakeEncoderRestart(1, 2, 3);
  qvw::Packet shortWrap = qvw::WrapMpudp(inner, 0x1234, 1, 7, false);
  qvw::Packet longWrap = qvw::WrapMpudp(inner, 0x1234, 3, 7, true);
  ASSERT_EQ(shortWrap.size(), 5u + 8);
  ASSERT_EQ(longWrap.size(), 13u + 8);
  EXPECT_EQ(shortWrap[3], 0xF7);
  EXPECT_EQ(longWrap[3], 0xF6);
  EXPECT_EQ(ReadLE16(shortWrap.data()), 0x1234);
  EXPECT_EQ(shortWrap[4], 7);
  EXPECT_TRUE(std::equal(inner.begin(), inner.end(), longWrap.begin() + 13));
  EXPECT_EQ(longWrap[13 + 3], 0xFA);
}

TEST(StreamWriter, OlderTypeCodes) {
  qvw::StreamPacketizer writer(1, qvw::FecConfig{1, 2, 0, 1}, 0);
  writer.SetLegacyTypes(true);
  const uint8_t types[] = {0x33, 0xB2, 0x21};
  for (uint8_t t : types) writer.Add(t, 0, nullptr, 0);
  writer.Flush();
  std::vector<qvw::Packet> out = writer.Take();
  std::vector<int> codes, mapped;
  for (const auto& p : out) {
    codes.push_back(p[3]);
    mapped.push_back(MapLegacyPacketType(p[3]));
  }
  // Data 0x33 and 0xB2 of the first group, its XOR parity, then 0x21 (which
  // has no older code) and the parity of the second group.
  EXPECT_EQ(codes, (std::vector<int>{2, 9, 11, 0x21, 11}));
  EXPECT_EQ(mapped, (std::vector<int>{0x33, 0xB2, 0xFE, 0x21, 0xFE}));
  // The parity rebuilds the first packet as the receive side holds it
  // (current code): XOR of the second packet's mapped bytes and the parity.
  qvw::Packet second = out[1];
  second[3] = 0xB2;
  const qvw::Packet& parity = out[2];
  std::vector<uint8_t> rebuilt(8);
  for (int i = 0; i < 8; i++) rebuilt[size_t(i)] = uint8_t(parity[size_t(8 + 5 + i)] ^ second[size_t(i)]);
  EXPECT_EQ(rebuilt[3], 0x33);
  EXPECT_EQ(ReadLE16(rebuilt.data()), 0);
}

TEST(StreamWriter, FecOptionSyntax) {
  struct Case {
    const char* text;
    bool ok;
    int mode, k, m;
  } cases[] = {{"none", true, 0, 0, 0},      {"xor:10", true, 1, 10, 0},   {"erasure:20,4", true, 2, 20, 4},
               {"xor:0", false, 0, 0, 0},    {"erasure:250,6", false, 0, 0, 0}, {"erasure:4", false, 0, 0, 0},
               {"xor:5x", false, 0, 0, 0},   {"rs:4,2", false, 0, 0, 0}};
  for (const Case& c : cases) {
    qvw::FecConfig fec;
    std::string error;
    EXPECT_EQ(qvw::ParseFecOption(c.text, &fec, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(fec.Mode, c.mode);
    EXPECT_EQ(fec.K, c.k);
    EXPECT_EQ(fec.M, c.m);
  }
}

// Two groups interleaved on the wire, one data packet of every group lost,
// played through the buffer at the depth the metadata would set
// (FEC_SIZE = shuffle x (K + M)) with a pull after every arrival.
TEST_F(StackTest, InterleavedGroupsRestoreAtTheLiveDepth) {
  qvw::FecConfig fec{2, 6, 2, 2};
  qvw::StreamPacketizer writer(4, fec, 100);
  std::mt19937 rng(3);
  std::map<uint16_t, qvw::Packet> sent;
  for (int i = 0; i < 6 * 40; i++) {
    std::vector<uint8_t> payload(10 + rng() % 500);
    for (auto& b : payload) b = uint8_t(rng());
    writer.Add(0x32, uint32_t(i), payload.data(), payload.size());
  }
  writer.Flush();
  std::vector<qvw::Packet> wire = writer.Take();
  for (const auto& p : wire)
    if (p[3] == 0x32) sent[ReadLE16(p.data())] = p;
  ASSERT_EQ(sent.size(), 240u);
  // Wire order alternates between the two groups of a pair.
  EXPECT_EQ(ReadLE16(wire[1].data()), ReadLE16(wire[0].data()) + 8);

  Rx().NETWORK_JITTER = 0;
  Rx().FEC_SIZE = fec.Shuffle * (fec.K + fec.M);
  std::map<uint16_t, qvw::Packet> delivered;
  auto pullOne = [&] {
    uint8_t buffer[kMaxPacketSize];
    TransportPacketHeader h;
    int n = PullOldestPacket(buffer, &h, 0);
    if (n == 0 || h.Type != 0x32) return;
    qvw::Packet p(8);
    WritePacketHeader(&h, p.data());
    p.insert(p.end(), buffer, buffer + n);
    delivered[h.SequenceNumber] = p;
  };
  for (const auto& p : wire) {
    uint16_t seq = ReadLE16(p.data());
    int group = (seq - 100) / 8, index = (seq - 100) % 8;
    // Lose data packet (group % 6) of every group after the first two pairs.
    if (group >= 4 && p[3] == 0x32 && index == group % 6) continue;
    StoreBytes(p);
    pullOne();
  }
  Rx().EndOfFileReached = 1;
  while (Rx().ThreadedIndex.load() > 0) pullOne();
  EXPECT_EQ(delivered, sent);
}
