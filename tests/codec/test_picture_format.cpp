// Picture header, size table, partition lists and the expansion of coded
// partitions.
#include <gtest/gtest.h>

#include <vector>

#include "codec/picture_format.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

TEST(PictureHeader, Anchors) {
  // Byte 1 carries the height index in its upper six bits, 0x20 >> 2 = 8 for 96 lines. Byte 2
  // carries the type in its top two bits, 3 here, and the width index below them, 0 for 16.
  const uint8_t repeat[] = {0xD7, 0x20, 0xC0};
  int type = 0, w = 0, h = 0, flag = -1;
  ASSERT_EQ(ParsePictureHeader(repeat, &type, &w, &h, &flag), 3);
  EXPECT_EQ(type, kPictureRepeat);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 96);
  EXPECT_EQ(flag, 0);
  uint8_t out[3];
  // Height index 39 and the flag pack as 39 << 2 | 1 << 1 = 0x9E; width index 43 with type bits 0
  // gives 0x2B.
  ASSERT_EQ(WritePictureHeader(out, kPictureIntra, 720, 576, 1), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xD7, 0x9E, 0x2B}));
  const uint8_t wrong[] = {0xD6, 0x20, 0xC0};
  // The 99 shows that a wrong marker byte makes the parser return 0 without storing a type.
  type = 99;
  EXPECT_EQ(ParsePictureHeader(wrong, &type, &w, &h, &flag), 0);
  EXPECT_EQ(type, 99);
  EXPECT_EQ(WritePictureHeader(out, kPictureIntra, 4097, 16, 0), 0);
}

TEST(PictureHeader, EveryTypeAndFlagRoundTrips) {
  for (int type : {kPictureIntra, kPictureInter, kPictureInterRegion, kPictureRepeat})
    for (int flag : {0, 1}) {
      uint8_t out[3];
      ASSERT_EQ(WritePictureHeader(out, type, 1920, 1080, flag), 3);
      int t, w, h, f;
      ParsePictureHeader(out, &t, &w, &h, &f);
      EXPECT_EQ(t, type);
      EXPECT_EQ(w, 1920);
      // Only the table index is stored, so 1080 comes back as the padded 1088.
      EXPECT_EQ(h, 1088);
      EXPECT_EQ(f, flag);
      EXPECT_EQ(out[1] & 1, 0);
    }
}

TEST(SizeTable, IndexLookups) {
  struct Case {
    int dimension, index;
  } cases[] = {{1080, 48}, {1366, 52}, {4097, -1}, {1, 0}, {16, 0}, {17, 2}, {576, 39}, {720, 43},
               {1920, 55}, {2160, 59}, {4096, 62}, {2540, 59}, {3000, 61}, {600, 41}, {130, 12}};
  // A dimension between entries moves up to a larger one, and above 4096 there is none, hence -1.
  // 2540 is itself entry 60 but finds 59, as it is not a multiple of 16.
  for (const Case& c : cases) EXPECT_EQ(PictureSizeIndex(c.dimension), c.index) << c.dimension;
  EXPECT_EQ(PaddedPictureSize(1080), 1088);
  EXPECT_EQ(PaddedPictureSize(5000), -1);
  EXPECT_EQ(PictureSizeFromIndex(11 + 5), 208);
  EXPECT_EQ(PictureSizeFromIndex(60), 2540);
  // Never chosen, though they decode: values that are not multiples of 16.
  for (int i = 0; i < 64; ++i) {
    if (PictureSizeTable[i] % 16 != 0) {
      EXPECT_NE(PictureSizeIndex(PictureSizeTable[i]), i);
    }
  }
}

TEST(PartitionLists, ByType) {
  auto list = PartitionListForType(kPictureInterRegion);
  ASSERT_EQ(list.count, 15);
  EXPECT_EQ(list.ids[0], 62);
  EXPECT_EQ(list.ids[14], 9);
  EXPECT_EQ(PartitionListForType(kPictureIntra).count, 7);
  EXPECT_EQ(PartitionListForType(kPictureInter).count, 14);
  EXPECT_EQ(PartitionListForType(kPictureRepeat).count, 1);
  // The two bytes are little-endian: bit 15 marks a raw partition and the low 15 bits count 2-byte
  // units, so 0x8003 is raw with 3 * 2 = 6 bytes.
  const uint8_t raw[] = {0x03, 0x80}, coded[] = {0x04, 0x00};
  EXPECT_TRUE(PartitionIsRaw(raw));
  EXPECT_EQ(PartitionBytes(PartitionLengthField(raw)), 6);
  EXPECT_FALSE(PartitionIsRaw(coded));
  EXPECT_EQ(PartitionBytes(PartitionLengthField(coded)), 8);
}

std::vector<uint8_t> Bytes(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 31 + size_t(seed) * 17) % 7);
  return v;
}

TEST(ExpandCodedPartitions, TurnsCodedIntoRawAndSkipsAbsentTexture) {
  qvw::CodedPictureWriter w;
  ASSERT_TRUE(w.Begin(kPictureIntra, 64, 48));
  std::vector<uint8_t> header = {0, 1, 2, 3};  // first byte 0: no texture partitions follow
  w.AddCoded(header);
  std::vector<uint8_t> picture = w.Finish();
  std::vector<uint8_t> out(1000);
  size_t n = ExpandCodedPartitions(picture.data(), picture.size(), out.data(), out.size());
  // Seven bytes of length field and picture header, a 2-byte partition length and the 4 bytes of
  // the body; nothing is emitted for the other six partitions of an intra picture.
  ASSERT_EQ(n, 7u + 2 + 4);
  EXPECT_EQ(out[7], 0x02);
  EXPECT_EQ(out[8], 0x80);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 9, out.begin() + 13), header);

  ASSERT_TRUE(w.Begin(kPictureIntra, 64, 48));
  std::vector<std::vector<uint8_t>> bodies;
  for (int k = 0; k < 7; ++k) {
    // Sizes run from 20 to 80 in steps of 10, all even because a partition length counts byte
    // pairs.
    bodies.push_back(Bytes(20 + 10 * size_t(k), k));
    // Bytes(20, 0) starts with 0, which in the first partition would announce that no texture
    // partitions follow; 5 keeps all seven in play.
    bodies.back()[0] = 5;
    if (k % 2) w.AddCoded(bodies.back());
    else w.AddRaw(bodies.back());
  }
  picture = w.Finish();
  n = ExpandCodedPartitions(picture.data(), picture.size(), out.data(), out.size());
  ASSERT_GT(n, 0u);
  // The length field leaves out its own 4 bytes. Two of them are enough to compare here: 7 + 7 * 2
  // + 350 = 371 bytes in total, so the field holds 367.
  EXPECT_EQ(n - 4, size_t(out[0] | out[1] << 8));
  size_t at = 7;
  for (const auto& body : bodies) {
    // Raw and coded inputs must both come out with the raw bit set, in their original order and
    // with unchanged bodies.
    ASSERT_EQ(out[at + 1] & 0x80, 0x80);
    ASSERT_EQ(size_t((out[at] | out[at + 1] << 8) & 0x7FFF) * 2, body.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(at) + 2, out.begin() + long(at + 2 + body.size())), body);
    at += 2 + body.size();
  }
  // Too little room, a damaged picture and the refused kinds give 0.
  EXPECT_EQ(ExpandCodedPartitions(picture.data(), picture.size(), out.data(), n - 1), 0u);
  EXPECT_EQ(ExpandCodedPartitions(picture.data(), picture.size() - 3, out.data(), out.size()), 0u);
  std::vector<uint8_t> fifteen = picture;
  fifteen[0] = 15, fifteen[1] = fifteen[2] = fifteen[3] = 0;
  EXPECT_EQ(ExpandCodedPartitions(fifteen.data(), fifteen.size(), out.data(), out.size()), 0u);
  ASSERT_TRUE(w.Begin(kPictureInterRegion, 64, 48));
  picture = w.Finish();
  EXPECT_EQ(ExpandCodedPartitions(picture.data(), picture.size(), out.data(), out.size()), 0u);
}

TEST(PictureWriter, RepeatPicture) {
  EXPECT_EQ(qvw::MakeRepeatPicture(16, 96), (std::vector<uint8_t>{3, 0, 0, 0, 0xD7, 0x20, 0xC0}));
  EXPECT_TRUE(qvw::MakeRepeatPicture(5000, 16).empty());
  // The length field counts the bytes behind it, little-endian.
  EXPECT_EQ(CodedPictureLength(qvw::MakeRepeatPicture(16, 96).data()), 3u);
  // The top byte 0x81 sets bit 31, so the length has to be handled as unsigned; the fifth byte
  // must not enter the value.
  const uint8_t wide[] = {0x04, 0x03, 0x02, 0x81, 0xD7};
  EXPECT_EQ(CodedPictureLength(wide), 0x81020304u);
}

}  // namespace
