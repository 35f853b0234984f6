/*
 * Checks the little-endian 16- and 32-bit readers and writers against fixed byte patterns, odd
 * addresses included.
 */
#include <gtest/gtest.h>

#include "foundation/byte_order.h"

TEST(ByteOrder, KnownAnswers) {
  const uint8_t a[] = {4, 3, 2, 1};
  // 16909060 is 0x01020304, the four bytes taken from last to first.
  EXPECT_EQ(ReadLE32(a), 16909060u);
  const uint8_t b[] = {0xFE, 0xFF};
  EXPECT_EQ(ReadLE16(b), 65534u);

  uint8_t buf[9] = {};
  EXPECT_EQ(WriteLengthLE32(buf, uint32_t(-1)), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], 0xFF);
  uint32_t out = 0;
  EXPECT_EQ(ReadLengthLE32(buf, &out), 4);
  EXPECT_EQ(out, 4294967295u);

  // 70000 is 0x11170; only the low half, 0x1170, is stored, 0x70 first.
  WriteLE16(buf, 70000);
  EXPECT_EQ(buf[0], 0x70);
  EXPECT_EQ(buf[1], 0x11);

  // Odd addresses, and a field that ends on the last byte of the buffer.
  WriteLE32(buf + 5, 0xA1B2C3D4u);
  EXPECT_EQ(buf[5], 0xD4);
  EXPECT_EQ(buf[8], 0xA1);
  EXPECT_EQ(ReadLE32(buf + 5), 0xA1B2C3D4u);
  WriteLE16(buf + 7, 0xBEEF);
  EXPECT_EQ(ReadLE16(buf + 7), 0xBEEFu);
  uint8_t c[4];
  Copy4Bytes(c, buf + 5);
  EXPECT_EQ(ReadLE32(c), ReadLE32(buf + 5));
  Copy2Bytes(c, b);
  EXPECT_EQ(ReadLE16(c), 65534u);
}
