// Picture packets: writer -> PacketizePicture -> shuffle -> depacketizer, and
// the writer's own packetizer -> shuffle -> depacketizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/depacketizer.h"
#include "codec/picture_format.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "tools/picture_writer/picture_packets.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

// The tests cut coded pictures into packets, reorder or drop some, and compare what
// RestorePictureFromPackets rebuilds with the original bytes. Packets owns the buffers, filled
// either by PacketizePicture or from a cut made by qvw::PicturePacketizer; its Pointers and Sizes
// must be called with the same order so that the two arrays stay parallel. RandomPicture supplies
// pictures for the round trips, while ChunkBuilder writes packets by hand to reach the rebuild
// rules one at a time. ConsoleCapture gathers the log lines in a shared vector, which lets tests
// count or match messages.
struct Packets {
  std::vector<std::vector<uint8_t>> storage;
  std::vector<int> sizes;
  int count = 0;
  // All kMaxPicturePackets buffers are allocated up front because the count is known only after
  // the cut; entries from count onwards hold no packet. A count of 0 means the packetizer gave up.
  Packets(int packetSize, const std::vector<uint8_t>& picture, const int* stored = nullptr)
      : storage(kMaxPicturePackets, std::vector<uint8_t>(size_t(packetSize))), sizes(kMaxPicturePackets) {
    std::vector<uint8_t*> buffers;
    for (auto& s : storage) buffers.push_back(s.data());
    count = PacketizePicture(packetSize, picture.data(), picture.size(), buffers.data(), sizes.data(), stored);
  }
  explicit Packets(const std::vector<std::vector<uint8_t>>& cut) : storage(cut), count(int(cut.size())) {
    for (const auto& p : cut) sizes.push_back(int(p.size()));
  }
  std::vector<const uint8_t*> Pointers(const std::vector<int>& order) const {
    std::vector<const uint8_t*> p;
    for (int i : order) p.push_back(storage[size_t(i)].data());
    return p;
  }
  std::vector<int> Sizes(const std::vector<int>& order) const {
    std::vector<int> s;
    for (int i : order) s.push_back(sizes[size_t(i)]);
    return s;
  }
};

// Builds a picture of up to 640x480 whose partitions vary in length and content. Shape 0 gives an
// empty body, 1 to 7 one below 300 bytes and 8 or 9 one below 3000; odd shapes use all byte
// values, even ones only 0 to 4. Partitions must be added in the order of the type's list, as the
// writer is not given their ids.
std::vector<uint8_t> RandomPicture(std::mt19937& rng, int type) {
  qvw::CodedPictureWriter w;
  w.Begin(type, 16 * int(1 + rng() % 40), 16 * int(1 + rng() % 30), int(rng() % 2));
  const int partitions = PartitionListForType(type).count;
  const bool noTexture = rng() % 8 == 0;
  for (int k = 0; k < partitions; ++k) {
    const int id = PartitionListForType(type).ids[k];
    // Texture data may be left out only together with a zero first byte in the texture header, set
    // below.
    if (noTexture && IsTextureDataId(id)) continue;
    if (id == 62) {
      w.AddRaw({uint8_t(rng()), uint8_t(rng()), 0, 1});
      continue;
    }
    const uint32_t shape = rng() % 10;
    std::vector<uint8_t> body(shape == 0 ? 0 : size_t(rng() % (shape < 8 ? 300 : 3000)));
    for (auto& b : body) b = uint8_t(rng() % (shape % 2 ? 256 : 5));
    if (id == kTextureHeaderId) {
      // The header needs at least one byte to hold the count, even when its random body came out
      // empty.
      if (body.empty()) body.push_back(0);
      body[0] = noTexture ? 0 : uint8_t(1 + rng() % 63);
    }
    if (body.empty()) w.AddEmpty();
    else if (rng() % 2) w.AddCoded(body);
    else w.AddRaw(body);
  }
  return w.Finish();
}

std::vector<std::string> console;
struct ConsoleCapture : ::testing::Test {
  void SetUp() override {
    console.clear();
    // The lambda captures nothing, so the lines go to the file-level vector, which is cleared
    // first to keep counts within one test.
    SetConsoleSinkForTest([](const char* text) { console.emplace_back(text); });
  }
  void TearDown() override { SetConsoleSinkForTest(nullptr); }
};

using PacketRoundTrip = ConsoleCapture;

// The packets in a shuffled order rebuild the picture whole.
void ExpectShuffledRebuild(const Packets& packets, const std::vector<uint8_t>& picture, std::mt19937& rng,
                           std::vector<int>* order) {
  order->resize(size_t(packets.count));
  for (int i = 0; i < packets.count; ++i) (*order)[size_t(i)] = i;
  std::shuffle(order->begin(), order->end(), rng);
  const auto ptrs = packets.Pointers(*order);
  const auto sizes = packets.Sizes(*order);
  // The fill value makes bytes that were never written show up in the comparison, which covers
  // just the picture and not the spare room behind it.
  std::vector<uint8_t> out(picture.size() + 2048, 0xEE);
  // A failed ASSERT leaves only this helper, so callers check HasFatalFailure before going on.
  ASSERT_EQ(RestorePictureFromPackets(packets.count, out.data(), out.size(), ptrs.data(), sizes.data()),
            kRestoredWhole);
  ASSERT_TRUE(std::equal(picture.begin(), picture.end(), out.begin()));
}

TEST_F(PacketRoundTrip, ShuffledPacketsRebuildTheSameBytes) {
  std::mt19937 rng(5);
  int multi = 0;
  for (int round = 0; round < 600; ++round) {
    const int type = std::vector<int>{kPictureIntra, kPictureInter, kPictureInterRegion}[size_t(round % 3)];
    const std::vector<uint8_t> picture = RandomPicture(rng, type);
    // The second term grows with the picture to keep the packet count within what one count byte
    // can express: 3000 bytes give at least 3000 / 150 + 40 = 60 per packet. It also means no
    // packet size here is below 40.
    const int packetSize = std::max(25 + int(rng() % 1400), int(picture.size() / 150) + 40);
    Packets packets(packetSize, picture);
    ASSERT_GT(packets.count, 0) << "round " << round;
    multi += packets.count > 1;
    for (int i = 0; i < packets.count; ++i) ASSERT_LE(packets.sizes[size_t(i)], packetSize);
    std::vector<int> order;
    SCOPED_TRACE(round);
    ExpectShuffledRebuild(packets, picture, rng, &order);
    if (HasFatalFailure()) return;
    auto ptrs = packets.Pointers(order);
    auto sizes = packets.Sizes(order);
    std::vector<uint8_t> out(picture.size() + 2048, 0xEE);
    ASSERT_EQ(JoinPicturePackets(packets.count, out.data(), out.size(), ptrs.data(), sizes.data()), kRestoredWhole);
    ASSERT_TRUE(std::equal(picture.begin(), picture.end(), out.begin()));

    if (packets.count > 1) {
      // One packet lost: the repeat picture of the same size.
      const size_t lost = rng() % order.size();
      // The lost packet is dropped from the order alone. Pointers and sizes are then taken again
      // from the shorter order, while the packet headers still carry the full count.
      order.erase(order.begin() + long(lost));
      ptrs = packets.Pointers(order);
      sizes = packets.Sizes(order);
      ASSERT_EQ(RestorePictureFromPackets(int(order.size()), out.data(), out.size(), ptrs.data(), sizes.data()),
                kRestoredAsRepeat);
      // The repeat picture is a length of 3, the 0xD7 byte and two header bytes taken from the
      // original with the top two bits set: a byte 6 of 0x44 becomes 0xC4.
      const std::vector<uint8_t> repeat = {3, 0, 0, 0, 0xD7, picture[5], uint8_t((picture[6] & 0x3F) | 0xC0)};
      ASSERT_TRUE(std::equal(repeat.begin(), repeat.end(), out.begin()));
    }
  }
  // Guards the test itself: if most pictures fitted one packet, shuffling and loss would hardly be
  // exercised.
  EXPECT_GT(multi, 400);
  // Each multi-packet round loses one packet once, so the message count equals multi only if the
  // whole rebuilds print nothing of the kind.
  EXPECT_EQ(std::count(console.begin(), console.end(), std::string("Cannot restore\n")), multi);
}

// The writer cuts pictures with its own packetizer (coded partitions sized
// by its own arithmetic decoding): the decoder rebuilds them whole.
TEST_F(PacketRoundTrip, WritersPacketsRebuildTheSameBytes) {
  std::mt19937 rng(6);
  // One packetizer serves all rounds because it numbers the pictures it cuts. Byte 10 holds the
  // number modulo 256, so round 299 must read 43.
  qvw::PicturePacketizer packetizer;
  int multi = 0;
  for (int round = 0; round < 300; ++round) {
    const int type = std::vector<int>{kPictureIntra, kPictureInter, kPictureInterRegion}[size_t(round % 3)];
    const std::vector<uint8_t> picture = RandomPicture(rng, type);
    const int packetSize = std::max(25 + int(rng() % 1400), int(picture.size() / 150) + 40);
    std::vector<std::vector<uint8_t>> cut;
    std::string why;
    ASSERT_TRUE(packetizer.Cut(picture, packetSize, &cut, &why)) << "round " << round << ": " << why;
    Packets packets(cut);
    multi += packets.count > 1;
    for (int i = 0; i < packets.count; ++i) {
      ASSERT_LE(packets.sizes[size_t(i)], packetSize);
      ASSERT_EQ(packets.storage[size_t(i)][10], uint8_t(round)) << "the picture number";
    }
    std::vector<int> order;
    SCOPED_TRACE(round);
    ExpectShuffledRebuild(packets, picture, rng, &order);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(multi, 200);
}

TEST_F(ConsoleCapture, SinglePacketAndRepeatPicture) {
  std::mt19937 rng(9);
  std::vector<uint8_t> picture = RandomPicture(rng, kPictureIntra);
  Packets one(int(picture.size()) + 16, picture);
  ASSERT_EQ(one.count, 1);
  // A lone packet is the 16-byte packet header followed by the picture without its first 7 bytes,
  // with no room for chunk headers: 507 bytes would travel as 516.
  EXPECT_EQ(one.sizes[0], int(picture.size()) - 7 + 16);
  auto ptrs = one.Pointers({0});
  auto sizes = one.Sizes({0});
  std::vector<uint8_t> out(picture.size());
  EXPECT_EQ(RestorePictureFromPackets(1, out.data(), out.size(), ptrs.data(), sizes.data()), kRestoredWhole);
  EXPECT_EQ(out, picture);
  // One byte less room than the picture needs: refused, not overrun.
  std::vector<uint8_t> small(picture.size() - 1);
  EXPECT_EQ(RestorePictureFromPackets(1, small.data(), small.size(), ptrs.data(), sizes.data()), kRestoredAsRepeat);
  EXPECT_EQ(small[0], 3);

  const std::vector<uint8_t> repeat = qvw::MakeRepeatPicture(720, 576);
  Packets r(100, repeat);
  ASSERT_EQ(r.count, 1);
  ptrs = r.Pointers({0});
  sizes = r.Sizes({0});
  EXPECT_EQ(RestorePictureFromPackets(1, out.data(), out.size(), ptrs.data(), sizes.data()), kRestoredWhole);
  // The buffer still has the size of the earlier picture, so only the length of the repeat picture
  // is compared.
  EXPECT_TRUE(std::equal(repeat.begin(), repeat.end(), out.begin()));
}

// Hand-made chunk streams for the rebuild rules.
struct ChunkBuilder {
  std::vector<std::vector<uint8_t>> packets;
  uint8_t word[2];
  // Counts the picture without its own 4-byte length field: 3 header bytes plus every partition
  // with its 2-byte size field.
  uint32_t length;
  ChunkBuilder(int type, uint32_t len) : length(len) {
    uint8_t h[3];
    WritePictureHeader(h, type, 64, 32, 0);
    word[0] = h[1], word[1] = h[2];
  }
  // Starts a 16-byte packet header with the two picture header bytes and the little-endian length.
  // Count and index stay zero until Restore knows them.
  void NewPacket() {
    std::vector<uint8_t> p(16, 0);
    p[0] = word[0], p[1] = word[1];
    for (int k = 0; k < 4; ++k) p[size_t(4 + k)] = uint8_t(length >> (8 * k));
    packets.push_back(p);
  }
  // Appends to the newest packet, so NewPacket must come first. The 8-byte chunk header holds id,
  // flags and three little-endian 16-bit values. Flag 1 marks a partition's first chunk, 2 its
  // last and 4 a coded partition.
  void Chunk(int id, int flags, int stored, int twiceL, const std::vector<uint8_t>& data) {
    auto& p = packets.back();
    p.insert(p.end(), {uint8_t(id), uint8_t(flags), uint8_t(stored), uint8_t(stored >> 8), uint8_t(twiceL),
                       uint8_t(twiceL >> 8), uint8_t(data.size()), uint8_t(data.size() >> 8)});
    p.insert(p.end(), data.begin(), data.end());
  }
  // A zero where the next chunk id would stand ends the chunk stream.
  void End() { packets.back().push_back(0); }
  // The order may omit packets to play a loss, but an empty one means all packets in sequence. The
  // destination is always 256 bytes.
  int Restore(std::vector<uint8_t>& out, std::vector<int> order = {}) {
    for (size_t i = 0; i < packets.size(); ++i) {
      packets[i][11] = uint8_t(packets.size());
      packets[i][12] = uint8_t(i);
    }
    if (order.empty())
      for (size_t i = 0; i < packets.size(); ++i) order.push_back(int(i));
    std::vector<const uint8_t*> ptrs;
    std::vector<int> sizes;
    for (int i : order) {
      ptrs.push_back(packets[size_t(i)].data());
      sizes.push_back(int(packets[size_t(i)].size()));
    }
    out.assign(256, 0xEE);
    return RestorePictureFromPackets(int(ptrs.size()), out.data(), out.size(), ptrs.data(), sizes.data());
  }
};

TEST_F(ConsoleCapture, ChunkRules) {
  std::vector<uint8_t> out;
  {  // Two packets in the order 1, 0.
    ChunkBuilder b(kPictureIntra, 3 + 2 + 4);
    b.NewPacket();
    b.Chunk(1, 1 | 4, 4, 4, {1, 2});
    b.NewPacket();
    b.Chunk(1, 2 | 4, 4, 4, {3, 4});
    b.End();
    EXPECT_EQ(b.Restore(out, {1, 0}), kRestoredWhole);
    // Four coded bytes give the size field 2, 0; raw partitions, as in the next case, also have
    // 0x80 set in the second byte.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.begin() + 13), (std::vector<uint8_t>{2, 0, 1, 2, 3, 4}));
    // The same picture with packet 1 lost.
    EXPECT_EQ(b.Restore(out, {0}), kRestoredAsRepeat);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{3, 0, 0, 0, 0xD7}));
    EXPECT_EQ(out[6] >> 6, 3);
  }
  {  // A jump from id 1 to id 5 inserts an empty raw partition for id 4.
    // The length is 3 + 4 for partition 1, 2 for the inserted empty one and 4 for partition 5, so
    // it agrees only if the insertion happens.
    ChunkBuilder b(kPictureIntra, 3 + 4 + 2 + 4);
    b.NewPacket();
    b.Chunk(1, 3, 2, 2, {7, 8});
    b.Chunk(5, 3, 2, 2, {9, 9});
    // The end byte goes into a second packet because a one-packet picture has no chunk headers.
    b.NewPacket();
    b.End();
    EXPECT_EQ(b.Restore(out), kRestoredWhole);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.begin() + 17),
              (std::vector<uint8_t>{1, 0x80, 7, 8, 0, 0x80, 1, 0x80, 9, 9}));
  }
  {  // A chunk id of 70 ends its packet; the size check then fails.
    // The length covers partitions 1 and 4, 11 bytes, but the chunk for 4 stands behind id 70 and
    // is not read, leaving 7.
    ChunkBuilder b(kPictureIntra, 3 + 4 + 4);
    b.NewPacket();
    b.Chunk(1, 3, 2, 2, {7, 8});
    b.Chunk(70, 3, 2, 2, {1, 1});
    b.Chunk(4, 3, 2, 2, {1, 1});
    b.NewPacket();
    b.End();
    EXPECT_EQ(b.Restore(out), kRestoredAsRepeat);
  }
  {  // A chunk beyond the partition list fails.
    ChunkBuilder b(kPictureIntra, 3 + 4);
    b.NewPacket();
    b.Chunk(20, 3, 2, 2, {7, 8});
    b.NewPacket();
    b.End();
    EXPECT_EQ(b.Restore(out), kRestoredAsRepeat);
  }
  {  // Length fields larger than the destination: refused, nothing written past it.
    ChunkBuilder b(kPictureIntra, 3 + 2 + 60000);
    b.NewPacket();
    b.Chunk(1, 1, 60000, 60000, std::vector<uint8_t>(200, 1));
    b.NewPacket();
    for (int k = 0; k < 3; ++k) b.Chunk(1, 0, 60000, 60000, std::vector<uint8_t>(200, 2));
    std::vector<uint8_t> guard;
    EXPECT_EQ(b.Restore(guard), kRestoredAsRepeat);  // 256-byte destination
    EXPECT_EQ(guard.size(), 256u);
  }
  {  // Inter picture: incomplete vector partitions cut partition 20 back.
    // Partition 20 is counted as a bare 2-byte size field, so the total fits only after the cut.
    // It starts at byte 7 + 4 * 2 = 15.
    ChunkBuilder b(kPictureInter, 3 + 4 * 2 + 2 + 2 + 2);
    b.NewPacket();
    for (int id = 16; id <= 19; ++id) b.Chunk(id, 3, 0, 0, {});
    b.Chunk(20, 1, 4, 4, {5, 5});  // two of its four bytes never arrive
    b.Chunk(1, 3, 2, 2, {0, 0});
    b.NewPacket();
    b.End();
    EXPECT_EQ(b.Restore(out), kRestoredWhole);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 15, out.begin() + 21),
              (std::vector<uint8_t>{0x00, 0x80, 1, 0x80, 0, 0}));
  }
}

TEST_F(ConsoleCapture, TwoHundredFiftySixPacketsTravelAsZero) {
  // Packets of 26 bytes carry one chunk of two data bytes each; a 510-byte
  // partition takes 255 packets and its end byte a 256th. The count byte then
  // reads 0, which both sides take as 256. One more chunk overflows.
  for (size_t bodySize : {510u, 512u}) {
    qvw::CodedPictureWriter w;
    w.Begin(kPictureIntra, 64, 32);
    std::vector<uint8_t> body(bodySize, 3);
    body[0] = 0;  // the texture header alone
    w.AddRaw(body);
    const std::vector<uint8_t> picture = w.Finish();
    Packets packets(26, picture);
    // 512 bytes already fill 256 packets, and the end byte would need a 257th.
    if (bodySize == 512) {
      EXPECT_EQ(packets.count, 0);
      EXPECT_EQ(console.back(), "packetizer overflow\n");
      continue;
    }
    ASSERT_EQ(packets.count, 256);
    EXPECT_EQ(packets.storage[0][11], 0);
    EXPECT_EQ(PicturePacketCount(packets.storage[0].data()), 256);
    std::vector<int> order(256);
    // Reversed, the packet holding just the end byte arrives first.
    for (int k = 0; k < 256; ++k) order[size_t(k)] = 255 - k;
    auto ptrs = packets.Pointers(order);
    auto sizes = packets.Sizes(order);
    std::vector<uint8_t> out(picture.size());
    EXPECT_EQ(RestorePictureFromPackets(256, out.data(), out.size(), ptrs.data(), sizes.data()), kRestoredWhole);
    EXPECT_EQ(out, picture);
  }
}

}  // namespace
