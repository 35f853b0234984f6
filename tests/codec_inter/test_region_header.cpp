// Region header checks, map marking and reset, and the inter driver's
// handling of a rejected header.
#include <gtest/gtest.h>

#include <vector>

#include "codec/decode_picture.h"
#include "codec/picture_format.h"
#include "codec/region_header.h"
#include "inter_fixture.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

// Lays out the header bytes by hand, with 16-bit fields low byte first: Header(2, 0, 5) gives 02
// 80 00 00 05 00. Kind 3 carries one more 16-bit field, so its header is 8 bytes long instead of
// 6.
std::vector<uint8_t> Header(int kind, int end, int count, int extra = 0) {
  std::vector<uint8_t> h = {uint8_t(kind), 0x80, uint8_t(end), uint8_t(end >> 8), uint8_t(count),
                            uint8_t(count >> 8)};
  if (kind == 3) {
    h.push_back(uint8_t(extra));
    h.push_back(uint8_t(extra >> 8));
  }
  return h;
}

// Returns a copy, so a map taken before a parse or reset can still be compared afterwards.
std::vector<uint8_t> Map(const CodecContext* c) {
  return std::vector<uint8_t>(c->macroblockMap, c->macroblockMap + MacroblockTotal(c));
}

TEST(RegionHeader, MarksAndResetsTheMap) {
  // 64 x 64: 16 macroblocks, column-major.
  ContextArena a(64, 64, 0);
  std::vector<uint8_t> h = Header(2, 0, 5);
  // An end of 0 stands for the end of the map: 5 macroblocks counted back from 16 are 11 to 15.
  // The result is the number of header bytes read.
  ASSERT_EQ(ParseRegionHeader(a.c, h.data(), h.data() + h.size()), 6);
  std::vector<uint8_t> expected(16, 3);
  for (int k = 11; k < 16; ++k) expected[size_t(k)] = 1;
  EXPECT_EQ(Map(a.c), expected);
  ResetMacroblockMap(a.c);
  EXPECT_EQ(Map(a.c), std::vector<uint8_t>(16, 3));

  // A non-zero end is exclusive: 10 - 4 = 6, so macroblocks 6 to 9 are marked.
  h = Header(3, 10, 4);
  ASSERT_EQ(ParseRegionHeader(a.c, h.data(), h.data() + h.size()), 8);
  EXPECT_EQ(a.c->blockFillMode, 1);
  expected.assign(16, 3);
  for (int k = 6; k < 10; ++k) expected[size_t(k)] = 1;
  EXPECT_EQ(Map(a.c), expected);
  ResetMacroblockMap(a.c);
  // After a kind 3 header the reset leaves the region at 0, where after kind 2 it went back to 3.
  for (int k = 6; k < 10; ++k) expected[size_t(k)] = 0;
  EXPECT_EQ(Map(a.c), expected);
  // A later picture without a header resets with the same values again.
  ResetMacroblockMap(a.c);
  EXPECT_EQ(Map(a.c), expected);
}

TEST(RegionHeader, RejectedHeadersChangeNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"kind 4", Header(4, 0, 1)},
      {"second byte not 0x80", {2, 0x81, 0, 0, 1, 0}},
      {"end equal to the total", Header(2, 16, 1)},
      {"count above the total", Header(2, 0, 17)},
      {"count beyond a non-zero end", Header(2, 3, 5)},
      {"kind 3 with a non-zero field", Header(3, 0, 1, 1)},
      {"truncated", {2, 0x80, 0, 0, 1}},
      {"kind 3 truncated", {3, 0x80, 0, 0, 1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContextArena a(64, 64, 0);
    // Values that differ from what the headers below carry, so a field stored before the checks
    // are finished shows up. The map has 16 macroblocks, which puts end 16 and count 17 just past
    // their limits; end 3 with count 5 would start at -2.
    a.c->blockFillMode = 1;
    a.c->regionEnd = 2;
    a.c->regionCount = 1;
    const std::vector<uint8_t> map = Map(a.c);
    EXPECT_EQ(ParseRegionHeader(a.c, k.bytes.data(), k.bytes.data() + k.bytes.size()), 0);
    EXPECT_EQ(a.c->blockFillMode, 1);
    EXPECT_EQ(a.c->regionEnd, 2);
    EXPECT_EQ(a.c->regionCount, 1);
    EXPECT_EQ(Map(a.c), map);
  }
}

TEST(RegionHeader, RejectedHeaderDropsThePicture) {
  ContextArena a(64, 64, 0);
  std::memset(a.c->currentY, 90, a.LumaBytes());
  qvw::CodedPictureWriter w;
  ASSERT_TRUE(w.Begin(kPictureInterRegion, 64, 64));
  // End 64 lies beyond the 16 macroblocks of the map, so the header is refused.
  w.AddBytes(Header(2, 64, 1));
  const std::vector<uint8_t> picture = w.Finish();
  uint8_t* before = a.c->currentY;
  EXPECT_EQ(DecodePicture(a.c, picture.data(), nullptr, nullptr, nullptr, nullptr, 64, 64), 0);
  // The pointer is compared as well as a sample, to catch an exchange of picture buffers.
  EXPECT_EQ(a.c->currentY, before);
  EXPECT_EQ(a.c->currentY[100], 90);
  EXPECT_EQ(Map(a.c), std::vector<uint8_t>(16, 3));
}

}  // namespace

namespace {

TEST(InterPicture, SkipPictureCopiesTheReference) {
  // Five empty vector partitions (no bins: every block keeps a zero vector)
  // and a texture header without coefficients.
  for (int chroma : {0, 1}) {
    ContextArena a(48, 32, chroma);
    a.RandomiseReferences(31);
    // Copied before decoding, because currentY and the chroma pointers may refer to other buffers
    // or contents afterwards. Random samples make a displaced block visible.
    std::vector<uint8_t> y(a.c->currentY, a.c->currentY + a.LumaBytes());
    std::vector<uint8_t> u(a.c->currentU, a.c->currentU + a.ChromaBytes());
    std::vector<uint8_t> v(a.c->currentV, a.c->currentV + a.ChromaBytes());
    qvw::CodedPictureWriter w;
    ASSERT_TRUE(w.Begin(kPictureInter, 48, 32));
    for (int k = 0; k < 5; ++k) w.AddEmpty();
    w.AddRaw({0, 0});
    const std::vector<uint8_t> picture = w.Finish();
    ASSERT_EQ(DecodePicture(a.c, picture.data(), nullptr, nullptr, nullptr, nullptr, 48, 32), int(picture.size()));
    EXPECT_TRUE(std::equal(y.begin(), y.end(), a.c->currentY));
    EXPECT_TRUE(std::equal(u.begin(), u.end(), a.c->currentU));
    EXPECT_TRUE(std::equal(v.begin(), v.end(), a.c->currentV));
  }
}

}  // namespace
