#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture/conversions.h"
#include "picture/dispatch.h"
#include "picture/picture.h"
#include "test_support.h"

TEST(ClipTable, ClampsItsWholeIndexRange) {
  for (int i = -512; i <= 639; ++i) {
    ASSERT_EQ(ClipTable[i], i < 0 ? 0 : (i > 255 ? 255 : i)) << i;
  }
  BuildClipTable();
  EXPECT_EQ(ClipTable[-512], 0);
  EXPECT_EQ(ClipTable[255], 255);
  EXPECT_EQ(ClipTable[639], 255);
}

TEST(ByteKernels, FillAndCopyTouchExactlyCountBytes) {
  for (uint32_t count : {0u, 1u, 3u, 4u, 7u, 13u, 64u, 101u}) {
    Buf dst(count), src(count);
    FillRandom(src, count);
    CallFillBytes(dst.get(), 0x1A5, count);  // only the low 8 bits are used
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(dst[i], 0xA5) << count;
    CallCopyBytes(dst.get(), src.get(), count);
    EXPECT_EQ(dst.Bytes(), src.Bytes()) << "count " << count;
  }
}

TEST(DispatchTables, StartWithPlainKernelsAndCallersSeeReplacements) {
  EXPECT_EQ(SlotAs<FillBytesFn>(KernelTable[kSlotFillBytes]), &FillBytes);
  EXPECT_EQ(SlotAs<CopyBytesFn>(KernelTable[kSlotCopyBytes]), &CopyBytes);
  for (int s = 0; s < kConversionTableSlots; ++s) EXPECT_NE(ConversionTable[s].load(), nullptr) << "slot " << s;
  EXPECT_EQ(ConversionSlot<PlanarToPackedFn>(kSlotYUV420ToYUY2), &YUV420ToYUY2);

  // A kernel that calls another slot (slot 22 goes through slot 30) picks up
  // a replacement.
  static int rowCalls;
  rowCalls = 0;
  PlainConversionsGuard restore;
  SetSlot(ConversionTable[kSlotUYVYRowToPlanar],
          +[](const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int w) {
            ++rowCalls;
            UYVYRowToPlanar(s, y, u, v, w);
          });
  Buf src(4 * 4 * 2), y(16), u(4), v(4);
  ConversionSlot<PackedToPlanarFn>(kSlotUYVYToYUV420)(src.get(), y.get(), u.get(), v.get(), 4, 4, 4,
                                                       4, 8);
  EXPECT_EQ(rowCalls, 4);
}

TEST(PictureModel, PlanesFollowEachOther) {
  std::vector<uint8_t> buf(PlanarPictureBytes(8, 4, RVXQ_YUV420));
  EXPECT_EQ(buf.size(), 48u);
  PlanarPicture p = PlanarPictureAt(buf.data(), 8, 4, RVXQ_YUV420);
  EXPECT_EQ(p.u - p.y, 32);
  EXPECT_EQ(p.v - p.u, 8);
  PlanarPicture q = PlanarPictureAt(buf.data(), 4, 4, RVXQ_YUV422);
  EXPECT_EQ(q.v - q.u, 8);
  EXPECT_EQ(PlanarPictureBytes(4, 4, RVXQ_YUV422), 32u);
  EXPECT_EQ(PlanarPictureBytes(1920, 1080, RVXQ_YUV420), 3110400u);
}

TEST(PictureModel, OddSizedPictureHoldsWhatTheConversionsClear) {
  // Chroma planes are a quarter (4:2:0) or half (4:2:2) of the luma plane,
  // so an 8x5 picture has U at 40 and V at 50. Slot 15 converting an 8x4
  // source into it clears the fifth row and w / 4 bytes of each chroma plane
  // after the converted rows: that stays inside U and inside the buffer.
  const int w = 8, sh = 4, dh = 5;
  EXPECT_EQ(PlanarPictureBytes(w, dh, RVXQ_YUV420), 60u);
  EXPECT_EQ(PlanarPictureBytes(5, 2, RVXQ_YUV422), 20u);
  Buf pic(PlanarPictureBytes(w, dh, RVXQ_YUV420));
  PlanarPicture p = PlanarPictureAt(pic.get(), w, dh, RVXQ_YUV420);
  ASSERT_EQ(p.v - p.u, 10);
  Buf src(size_t(4) * w * sh);
  for (size_t i = 0; i < src.size; i += 4) src[i] = 0, src[i + 1] = 200, src[i + 2] = 50, src[i + 3] = 50;
  ConversionSlot<PackedToPlanarFn>(kSlotXRGBToYUV420)(src.get(), p.y, p.u, p.v, w, dh, w, sh, 4 * w);
  const uint8_t red = p.v[0];
  EXPECT_GT(red, 128);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.v[i], red) << "converted V sample " << i;
  for (int i = 8; i < 10; ++i) {
    EXPECT_EQ(p.u[i], 128);
    EXPECT_EQ(p.v[i], 128);
  }
  for (int x = 0; x < w; ++x) EXPECT_EQ(p.y[4 * w + x], 0);
}

TEST(PictureModel, RowPitchHelpers) {
  EXPECT_EQ(V210RowBytes(1920), 5120);
  EXPECT_EQ(V210RowBytes(1280), 214 * 16);
  EXPECT_EQ(V210RowBytes(1), 16);
  EXPECT_EQ(DibRowPitch(5, 24), 16);
  EXPECT_EQ(DibRowPitch(4, 24), 12);
  EXPECT_EQ(DibRowPitch(3, 16), 8);
}
