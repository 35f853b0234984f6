/*
 * Pins down the 8-byte packet header layout, the sorting of packet types and the wrap-aware order
 * of sequence numbers and time stamps. Each test passes literal values to free functions and
 * shares no state with the others, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "transport/packet_header.h"

TEST(PacketHeader, ReadsAndWritesLittleEndianAtAnyAlignment) {
  // The leading 0xEE moves the header one byte into the array; a read from the wrong byte would
  // give 0x34EE instead of 0x1234.
  const uint8_t wire[9] = {0xEE, 0x34, 0x12, 0x07, 0x41, 0x78, 0x56, 0x34, 0x12};
  TransportPacketHeader h;
  EXPECT_EQ(ReadPacketHeader(&h, wire + 1), 8);
  EXPECT_EQ(h.SequenceNumber, 0x1234);
  EXPECT_EQ(h.StreamId, 7);
  EXPECT_EQ(h.Type, 0x41);
  EXPECT_EQ(h.TimeStamp, 0x12345678u);
  uint8_t out[9] = {};
  EXPECT_EQ(WritePacketHeader(&h, out + 1), 8);
  EXPECT_EQ(0, memcmp(out + 1, wire + 1, 8));
}

TEST(PacketHeader, ClassifiesVideoTypes) {
  // In the sliced rows the low bits hold the slice id and the next bit up sets is422: 0x4B is 0x48
  // + 2 + 1, so is422 is 1 and id is 1.
  struct Case {
    int type, video, is422, slices, id;
  } cases[] = {
      {0x32, 1, 0, 0, 0}, {0x33, 1, 1, 0, 0}, {0x40, 1, 0, 4, 0}, {0x43, 1, 0, 4, 3}, {0x44, 1, 1, 4, 0},
      {0x47, 1, 1, 4, 3}, {0x48, 1, 0, 2, 0}, {0x49, 1, 0, 2, 1}, {0x4A, 1, 1, 2, 0}, {0x4B, 1, 1, 2, 1},
      {0x4C, 0, 0, 0, 0}, {0x4F, 0, 0, 0, 0}, {0x34, 0, 0, 0, 0}, {0x3F, 0, 0, 0, 0}, {0x50, 1, 0, 8, 0},
      {0x57, 1, 0, 8, 7}, {0x58, 1, 1, 8, 0}, {0x5F, 1, 1, 8, 7}, {0x60, 0, 0, 0, 0}, {0xA0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so an output left unwritten fails, even for types that are not video.
    int is422 = -1, slices = -1, id = -1;
    EXPECT_EQ(ClassifyVideoType(c.type, &is422, &slices, &id), c.video) << std::hex << c.type;
    EXPECT_EQ(is422, c.is422) << std::hex << c.type;
    EXPECT_EQ(slices, c.slices) << std::hex << c.type;
    EXPECT_EQ(id, c.id) << std::hex << c.type;
  }
  EXPECT_EQ(ClassifyVideoType(0x4B, nullptr, nullptr, nullptr), 1);
}

TEST(PacketHeader, AudioTypesAndOlderCodes) {
  for (int t = 0; t < 256; t++) {
    bool audio = (t >= 3 && t <= 10) || (t >= 0xA0 && t <= 0xA3) || (t >= 0xB0 && t <= 0xB3);
    EXPECT_EQ(IsAudioType(t), audio ? 1 : 0) << t;
  }
  const int mapped[12] = {0x32, 0x33, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3, 0xFE, 0xF9};
  for (int t = 1; t <= 12; t++) EXPECT_EQ(MapLegacyPacketType(t), mapped[t - 1]);
  // Codes just outside 1 to 12 come back unchanged.
  EXPECT_EQ(MapLegacyPacketType(0), 0);
  EXPECT_EQ(MapLegacyPacketType(13), 13);
  EXPECT_STREQ(OnOffText(3), "ON");
  EXPECT_STREQ(OnOffText(0), "OFF");
}

TEST(PacketHeader, WrapAwareComparisons) {
  // The plain distance decides: up to 32,766 the smaller number is before, beyond that the larger.
  // 65000 and 100 lie 64,900 apart, so 65000 is before.
  struct Seq {
    uint16_t a, b;
    int before;
  } seqs[] = {
      {65535, 0, 1}, {0, 1, 1}, {1, 0, 0}, {0, 65535, 0}, {5, 5, 0},
      {0, 32768, 0},      // distance 32,768: decided the other way round
      {0, 32767, 0},      // distance 32,767 is above 32,766 as well
      {0, 32766, 1},      // the last distance taken at face value
      {32766, 0, 0},
      {32767, 0, 1},
      {65000, 100, 1},
  };
  for (const Seq& s : seqs) EXPECT_EQ(IsSeqBefore(s.a, s.b), s.before) << s.a << " " << s.b;

  EXPECT_EQ(IsTimeBefore(0xFFFFFFF0u, 0x10u), 1);
  EXPECT_EQ(IsTimeBefore(0x10u, 0xFFFFFFF0u), 0);
  EXPECT_EQ(IsTimeBefore(100u, 200u), 1);
  // The bit patterns of 0xFFFFFFF0 and 0x10 again, read as signed.
  EXPECT_EQ(IsTimeBefore(int32_t(-16), int32_t(16)), 1);
  EXPECT_EQ(IsTimeBefore(int32_t(0x7FFFFFF0), int32_t(-0x7FFFFFF0)), 1);  // across the signed wrap

  // The distance is the shorter way round, at most half the range, which only an unsigned result
  // can hold.
  EXPECT_EQ(TimeStampDistance(0x80000000u, 0u), 0x80000000u);  // no overflow at the extreme
  EXPECT_EQ(TimeStampDistance(0x7FFFFFFFu, 0x80000000u), 1u);
  EXPECT_EQ(TimeStampDistance(10u, 6010u), 6000u);
  EXPECT_EQ(TimeStampDistance(0xFFFFFFFFu, 1u), 2u);
}
