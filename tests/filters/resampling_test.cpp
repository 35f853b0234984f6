// Plane, row and field resampling: the exact round trips, the numeric
// examples, and row doubling that fills whole rows without reading past them.
#include <gtest/gtest.h>

#include "codec/aux_filter_slots.h"
#include "filter_test_support.h"
#include "filters/resampling.h"

namespace {

using filters_test::Bytes;

TEST(Resampling, TwoByTwoDownAndUp) {
  const Bytes square = {0, 1, 1, 1};
  Bytes one(1);
  filters::DownscalePlane2x2(square.data(), one.data(), 2, 2);
  EXPECT_EQ(one[0], 1);
  // Up then down gives the plane back, for any content.
  const Bytes small = filters_test::Noise(size_t(12) * 5, 3);
  Bytes big(size_t(24) * 10), back(small.size());
  filters::UpscalePlane2x2(small.data(), big.data(), 24, 10);
  filters::DownscalePlane2x2(big.data(), back.data(), 24, 10);
  EXPECT_EQ(back, small);
  EXPECT_EQ(big[25], small[0]);
  // The picture drivers go through PlaneRoutineTable.
  ASSERT_EQ(PlaneRoutineAt<kPlaneDownscale2x2>(), &filters::DownscalePlane2x2);
  const Bytes y = filters_test::Noise(size_t(16) * 8, 1), u = filters_test::Noise(32, 2), v = filters_test::Noise(32, 3);
  Bytes dy(32), du(8), dv(8), uy(y.size()), uu(u.size()), uv(v.size());
  filters::DownscalePicture2x2(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), 16, 8);
  filters::UpscalePicture2x2(dy.data(), du.data(), dv.data(), uy.data(), uu.data(), uv.data(), 16, 8);
  Bytes again(32);
  filters::DownscalePlane2x2(uy.data(), again.data(), 16, 8);
  EXPECT_EQ(again, dy);
}

TEST(Resampling, FieldsSplitAndMergeBack) {
  for (auto [w, h] : {std::pair{7, 10}, std::pair{16, 2}, std::pair{3, 64}}) {
    const Bytes original = filters_test::Noise(size_t(w) * h, uint32_t(w + h));
    Bytes plane = original, scratch(size_t(w) * (h / 2));
    filters::SplitFieldsInPlace(plane.data(), w, h, scratch.data());
    for (int k = 0; k < h / 2; ++k) {
      EXPECT_EQ(Bytes(plane.begin() + w * k, plane.begin() + w * (k + 1)),
                Bytes(original.begin() + w * 2 * k, original.begin() + w * (2 * k + 1)));
      EXPECT_EQ(plane[size_t(w * (h / 2 + k))], original[size_t(w * (2 * k + 1))]);
    }
    filters::MergeFieldsInPlace(plane.data(), w, h);
    EXPECT_EQ(plane, original) << w << "x" << h;
  }
}

TEST(Resampling, FieldSumAndDifference) {
  const Bytes src = {10, 13};  // one column, rows t and b
  Bytes sd(2), back(2);
  filters::FieldSumDifference(src.data(), sd.data(), 1, 2);
  EXPECT_EQ(sd, (Bytes{12, 126}));
  filters::FieldSumDifferenceInverse(sd.data(), back.data(), 1, 1, 2);
  EXPECT_EQ(back, (Bytes{10, 14}));
  // Within 1 of the original for any content; rows <= 1 write nothing.
  const Bytes plane = filters_test::Noise(size_t(9) * 6, 4);
  Bytes mid(plane.size()), out(plane.size());
  filters::FieldSumDifference(plane.data(), mid.data(), 9, 6);
  filters::FieldSumDifferenceInverse(mid.data(), out.data(), 9, 9, 6);
  for (size_t i = 0; i < plane.size(); ++i) EXPECT_LE(std::abs(out[i] - plane[i]), 1);
  Bytes untouched(9, 5);
  filters::FieldSumDifferenceInverse(plane.data(), untouched.data(), 9, 9, 1);
  EXPECT_EQ(untouched, Bytes(9, 5));
}

TEST(Resampling, PredictiveRowSplitAndMerge) {
  filters_test::PoolOwner owner;
  for (int flag : {0, 1}) {
    const Bytes plane = filters_test::Noise(size_t(10) * 4, uint32_t(flag + 7));
    Bytes split(plane.size()), merged(plane.size());
    filters::SplitRowPredictive(owner.get(), plane.data(), split.data(), 10, 4, flag);
    filters::MergeRowPredictive(owner.get(), split.data(), merged.data(), 10, 4, flag);
    for (size_t i = 0; i < plane.size(); ++i) {
      if (i % 2 == 1) EXPECT_EQ(merged[i], plane[i]) << i;
      else EXPECT_LE(std::abs(merged[i] - plane[i]), 1) << i;
    }
  }
}

TEST(Resampling, RowsHalvedAndDoubled) {
  const Bytes src = {10, 20, 31, 40, 7, 9, 200, 100};  // two rows of 4, pitch 4
  Bytes half(4);
  filters::HalveRowsHorizontally(src.data(), half.data(), 4, 2, 4, 2);
  EXPECT_EQ(half, (Bytes{15, 36, 8, 150}));
  // Doubling fills whole rows of 2 x width and reads nothing past a row.
  Bytes doubled(16, 0);
  filters::DoubleRowsHorizontally(src.data(), doubled.data(), 4, 2, 4, 8);
  EXPECT_EQ(doubled, (Bytes{10, 15, 20, 26, 31, 36, 40, 40, 7, 8, 9, 105, 200, 150, 100, 100}));
  // In place, each row given twice its room.
  Bytes inPlace = {10, 20, 31, 40, 0, 0, 0, 0};
  filters::DoubleRowsHorizontally(inPlace.data(), inPlace.data(), 4, 1, 8, 8);
  EXPECT_EQ(inPlace, (Bytes{10, 15, 20, 26, 31, 36, 40, 40}));
}

}  // namespace
