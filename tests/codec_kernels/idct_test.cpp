// Known answers of the 8x8 transforms and the IEEE 1180 accuracy procedure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/kernel_slots.h"
#include "tools/reference/transform.h"

namespace {

// Holds 64 values in row order, so row r, column c is at index 8 * r + c, and the 128 in the
// memcmp calls is the whole array in bytes. The zero initialiser lets a test set only the
// coefficients it needs.
struct Block {
  alignas(16) int16_t v[64] = {};
};

Block Inverse(const Block& in) {
  Block out;
  InverseDct(in.v, out.v);
  return out;
}

Block WithCoefficient(int index, int value) {
  Block b;
  b.v[index] = int16_t(value);
  return b;
}

// Rows of a DC-only inverse transform: every column of a row is the same.
struct DcCase {
  int dc;
  int rows[8];
};

// A lone DC comes out as DC / 8 in each sample; 2047 / 8 = 255.9 gives 256, so the transform
// itself does not clamp to bytes. Exact halves depend on the row: DC 4 is 0.5 and gives 1 in the
// outer rows but 0 in rows 3 and 4, and DC -4 gives 0 and -1 in the same places. A kernel that
// rounds ties alike in all rows fails here.
TEST(InverseDct, DcOnlyKnownAnswers) {
  const DcCase cases[] = {
      {8, {1, 1, 1, 1, 1, 1, 1, 1}},
      {1024, {128, 128, 128, 128, 128, 128, 128, 128}},
      {2047, {256, 256, 256, 256, 256, 256, 256, 256}},
      {4, {1, 1, 1, 0, 0, 1, 1, 1}},
      {-4, {0, 0, 0, -1, -1, 0, 0, 0}},
      {12, {2, 2, 2, 1, 1, 2, 2, 2}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const DcCase& c : cases) {
    Block out = Inverse(WithCoefficient(0, c.dc));
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col)
        ASSERT_EQ(out.v[8 * r + col], c.rows[r]) << "DC " << c.dc << " at row " << r << " column " << col;
  }
}

TEST(InverseDct, FirstHorizontalAndVerticalCoefficient) {
  // Sample n is 100 * sqrt(1/8) * 0.5 * cos((2n + 1) * pi / 16), rounded: 17.34 gives 17 and 14.70
  // gives 15. The vertical case is the transpose, hence the index by row.
  const int expected[8] = {17, 15, 10, 3, -3, -10, -15, -17};
  Block horizontal = Inverse(WithCoefficient(1, 100));  // (0,1)
  Block vertical = Inverse(WithCoefficient(8, 100));    // (1,0)
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(horizontal.v[8 * r + c], expected[c]) << r << "," << c;
      EXPECT_EQ(vertical.v[8 * r + c], expected[r]) << r << "," << c;
    }
}

// The plain row pass wraps to 16 bits where the SIMD forms saturate: a DC of
// 4095 overflows row 0 and comes out as -512, not 511.
TEST(InverseDct, PlainRowPassWrapsWithoutUndefinedArithmetic) {
  Block out = Inverse(WithCoefficient(0, 4095));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out.v[i], -512) << i;
  Block extremes;
  // Even columns get the lowest 16-bit value and odd columns the highest. The result is not
  // compared, because this input only exercises the arithmetic.
  for (int i = 0; i < 64; ++i) extremes.v[i] = int16_t(i & 1 ? 32767 : -32768);
  Inverse(extremes);  // must stay free of signed overflow (checked by the sanitizer build)
}

TEST(InverseDct, InPlaceEqualsOutOfPlace) {
  Block in;
  // 37 and 201 share no factor, so the 64 values are all different and lie in -100..100.
  for (int i = 0; i < 64; ++i) in.v[i] = int16_t((i * 37) % 201 - 100);
  Block out = Inverse(in);
  // This call overwrites its own input, so the out-of-place result has to be taken before it.
  InverseDct(in.v, in.v);
  EXPECT_EQ(0, std::memcmp(in.v, out.v, 128));
}

TEST(InverseDctWeighted, KeepsTheDcAndHalvesTheHighestCoefficient) {
  Block out;
  InverseDctWeighted(WithCoefficient(0, 1024).v, out.v);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out.v[i], 128);
  // Weight of (7,7) is 16685 / 32768: 100 becomes 50.
  Block weighted, plain = Inverse(WithCoefficient(63, 50));
  // 100 * 16685 / 32768 is 50.9, and the expected block is built from 50: the weighting drops the
  // fraction and does not round to 51.
  Block in = WithCoefficient(63, 100);
  InverseDctWeighted(in.v, weighted.v);
  EXPECT_EQ(0, std::memcmp(weighted.v, plain.v, 128));
  EXPECT_EQ(in.v[63], 100);  // input unchanged
}

TEST(InverseDctLowFrequency, EqualsWeightedForLowCoefficients) {
  uint32_t seed = 7;
  for (int trial = 0; trial < 200; ++trial) {
    Block in;
    // Fills the ten coefficients with row + column <= 3 and leaves the rest zero. The equality is
    // tested for such blocks only.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; r + c <= 3; ++c) {
        // The seed is fixed, so a failing trial number can be reproduced. Unsigned arithmetic
        // makes the wrap well defined, and the shift discards the low bits, which repeat with
        // short periods in this kind of generator. The values lie in -1000..1000.
        seed = seed * 1103515245u + 12345u;
        in.v[8 * r + c] = int16_t(int((seed >> 16) % 2001) - 1000);
      }
    Block low, weighted;
    InverseDctLowFrequency(in.v, low.v);
    InverseDctWeighted(in.v, weighted.v);
    ASSERT_EQ(0, std::memcmp(low.v, weighted.v, 128)) << "trial " << trial;
  }
}

// The forward DC is 8 times the flat sample value: 8 * 128 = 1024 and 8 * 255 = 2040.
TEST(ForwardDct, FlatBlocks) {
  struct Case {
    int sample, dc;
  } cases[] = {{128, 1024}, {255, 2040}, {0, 0}};
  for (const Case& c : cases) {
    Block in, out;
    for (int16_t& v : in.v) v = int16_t(c.sample);
    ForwardDct(in.v, out.v);
    EXPECT_EQ(out.v[0], c.dc) << c.sample;
    if (c.sample == 128) {
      for (int i = 1; i < 64; ++i) EXPECT_EQ(out.v[i], 0) << i;
    }
  }
  // And back: the DC of 1024 is 128 everywhere.
  Block in, coeffs;
  for (int16_t& v : in.v) v = 128;
  ForwardDct(in.v, coeffs.v);
  Block back = Inverse(coeffs);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(back.v[i], 128);
}

TEST(ForwardDct, OutputsStayWithinElevenBits) {
  const int patterns = 4;
  for (int p = 0; p < patterns; ++p) {
    Block in, out;
    for (int i = 0; i < 64; ++i) {
      int r = i / 8, c = i % 8;
      // The patterns are a checkerboard, a left/right split, and flat blocks of 255 and -255. The
      // flat ones drive the DC to about 8 * 255 = 2040 in size, close to the limits checked below.
      int v = p == 0 ? ((r + c) & 1 ? 255 : -255) : p == 1 ? (c < 4 ? 255 : -255) : p == 2 ? 255 : -255;
      in.v[i] = int16_t(v);
    }
    ForwardDct(in.v, out.v);
    for (int i = 0; i < 64; ++i) {
      EXPECT_GE(out.v[i], -2048);
      EXPECT_LE(out.v[i], 2047);
    }
  }
}

TEST(StoreClampedBlock, ClampsAndTouchesOnlyTheBlock) {
  Block values;
  const int16_t samples[] = {-5, -32768, 300, 32767, 0, 255, 17};
  // The seven samples repeat out of step with the eight columns, so each row starts one sample
  // further on. The first value of the second row is index 8, 8 % 7 = 1, which is -32768 and must
  // be stored as 0.
  for (int i = 0; i < 64; ++i) values.v[i] = samples[i % 7];
  uint8_t plane[12 * 20];
  // The fill value 171 is none of the expected clamped results, so a skipped write inside the
  // block shows up as well as a stray one outside it.
  std::memset(plane, 0xAB, sizeof plane);
  StoreClampedBlock(values.v, plane + 2 * 20 + 3, 20);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 20; ++c) {
      const bool inside = r >= 2 && r < 10 && c >= 3 && c < 11;
      int expected = 0xAB;
      if (inside) {
        int v = samples[(8 * (r - 2) + (c - 3)) % 7];
        expected = v < 0 ? 0 : v > 255 ? 255 : v;
      }
      ASSERT_EQ(plane[r * 20 + c], expected) << r << "," << c;
    }
}

// The two entry points nothing in the decoder calls, against the writer's
// plain transforms: the selector runs the plain inverse for a non-zero flag
// and the weighted one for 0; the store by count writes the plain inverse
// clamped to bytes, for counts on either side of its choice, and nothing
// around the block.
TEST(InverseDct, SelectAndStoreByCountAgreeWithThePlainTransforms) {
  uint32_t seed = 3;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int trial = 0; trial < 200; ++trial) {
    Block in;
    const int count = 1 + int(next() % 20);
    // Positions may repeat, so count is an upper limit on the coefficients set here. The DC is
    // then overwritten with a value in 0..2047.
    for (int k = 0; k < count; ++k) in.v[next() % 64] = int16_t(int(next() % 1201) - 600);
    in.v[0] = int16_t(next() % 2048);
    const Block keep = in;
    for (int flag : {0, 1, 7}) {
      Block got, want;
      InverseDctSelect(flag, 99, in.v, got.v);
      if (flag)
        qvw::ref::InverseDct(in.v, want.v);
      else
        qvw::ref::InverseDctWeighted(in.v, want.v);
      ASSERT_EQ(0, std::memcmp(got.v, want.v, 128)) << "trial " << trial << " flag " << flag;
      ASSERT_EQ(0, std::memcmp(in.v, keep.v, 128));
    }
    Block plain;
    qvw::ref::InverseDct(in.v, plain.v);
    std::vector<uint8_t> want(12 * 20, 0xAB);
    qvw::ref::StoreClamped(plain.v, want.data() + 2 * 20 + 3, 20);
    // The count passed is unrelated to how many coefficients the block really has. All four values
    // must give the same bytes, and comparing the whole vectors covers the margin around the block
    // too.
    for (int coefficients : {1, 9, 10, 64}) {
      std::vector<uint8_t> got(12 * 20, 0xAB);
      InverseDctStoreByCount(5, coefficients, in.v, got.data() + 2 * 20 + 3, 20);
      ASSERT_EQ(got, want) << "trial " << trial << " count " << coefficients;
    }
  }
}

// ---------------------------------------------------------------------------
// IEEE 1180-1990: 10,000 random blocks per range and sign; the exact forward
// DCT of each block, rounded and clipped to -2048..2047, goes through the
// inverse under test and through a double-precision reference inverse; both
// outputs are clipped to -256..255 and compared.

class Ieee1180Random {
 public:
  explicit Ieee1180Random(long seed) : x_(seed) {}
  // Uniform integer in [-low, high], the generator of the standard.
  long Next(long low, long high) {
    // The mask keeps the state within 32 bits, so the next product still fits a 64-bit signed
    // long.
    x_ = (x_ * 1103515245 + 12345) & 0xFFFFFFFFL;
    // Clearing the lowest bit keeps i below 0x7FFFFFFF, so z stays under 1 before scaling and the
    // result cannot exceed high. For low 256 and high 255 the scale is 512, j is 0..511 and the
    // result -256..255.
    long i = x_ & 0x7FFFFFFEL;
    double z = double(i) / double(0x7FFFFFFF);
    z *= double(low + high + 1);
    long j = long(z);
    return j - low;
  }

 private:
  long x_;
};

// Orthonormal DCT basis, with k the frequency and n the sample position. Its transpose is its
// inverse, so one table serves both reference transforms, and a flat block of 128 has a DC of
// 1024, the scale the tested kernels use.
struct Cosines {
  double c[8][8];
  Cosines() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16.0);
  }
};
const Cosines kCos;

// Transforms the rows into tmp, then the columns of tmp, in double precision with no rounding
// between the passes.
void ExactForward(const double* in, double* out) {
  double tmp[64];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int n = 0; n < 8; ++n) s += kCos.c[k][n] * in[8 * r + n];
      tmp[8 * r + k] = s;
    }
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int n = 0; n < 8; ++n) s += kCos.c[k][n] * tmp[8 * n + c];
      out[8 * k + c] = s;
    }
}

// Mirrors ExactForward, but sums over the frequency k instead of the position n.
void ExactInverse(const double* in, double* out) {
  double tmp[64];
  for (int r = 0; r < 8; ++r)
    for (int n = 0; n < 8; ++n) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += kCos.c[k][n] * in[8 * r + k];
      tmp[8 * r + n] = s;
    }
  for (int c = 0; c < 8; ++c)
    for (int n = 0; n < 8; ++n) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += kCos.c[k][n] * tmp[8 * k + c];
      out[8 * n + c] = s;
    }
}

int Clip(double v, int lo, int hi) {
  long r = std::lround(v);  // halves away from zero, as the standard's rounding
  return int(r < lo ? lo : r > hi ? hi : r);
}

// The worst-pixel figures are the maximum over the 64 block positions, the overall ones cover all
// samples together. Both means are stored as absolute values, so one upper limit catches a bias in
// either direction.
struct Accuracy {
  int peak = 0;
  double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
  int maxReconstructionError = 0;  // against the source samples
};

Accuracy RunIeee1180(long low, long high, int sign, int blocks) {
  // Restarting from the same seed gives the runs for sign 1 and -1 the same blocks with opposite
  // signs.
  Ieee1180Random random(1);
  long long sumErr[64] = {}, sumSq[64] = {};
  Accuracy a;
  for (int b = 0; b < blocks; ++b) {
    double source[64], coeffs[64], reference[64];
    for (int i = 0; i < 64; ++i) source[i] = double(sign * random.Next(low, high));
    ExactForward(source, coeffs);
    Block in;
    double rounded[64];
    for (int i = 0; i < 64; ++i) {
      in.v[i] = int16_t(Clip(coeffs[i], -2048, 2047));
      // The reference inverse gets the same rounded coefficients as the kernel, so the rounding of
      // the forward transform does not count as an error of the inverse.
      rounded[i] = in.v[i];
    }
    ExactInverse(rounded, reference);
    Block out = Inverse(in);
    for (int i = 0; i < 64; ++i) {
      int test = out.v[i] < -256 ? -256 : out.v[i] > 255 ? 255 : out.v[i];
      int ref = Clip(reference[i], -256, 255);
      int err = test - ref;
      a.peak = std::max(a.peak, std::abs(err));
      // Signed errors cancel here and so reveal bias, while the squares accumulate whatever the
      // sign.
      sumErr[i] += err;
      sumSq[i] += err * err;
      // The -300..300 range is left out, because its samples go beyond what the clipped
      // coefficients are meant to carry. The unclipped output is used, since with sign -1 the
      // source can reach 256.
      if (low <= 256 && high <= 255)
        a.maxReconstructionError = std::max(a.maxReconstructionError, std::abs(out.v[i] - int(source[i])));
    }
  }
  long long totalErr = 0, totalSq = 0;
  for (int i = 0; i < 64; ++i) {
    a.worstPixelMse = std::max(a.worstPixelMse, double(sumSq[i]) / blocks);
    a.worstPixelMean = std::max(a.worstPixelMean, std::fabs(double(sumErr[i]) / blocks));
    totalErr += sumErr[i];
    totalSq += sumSq[i];
  }
  a.overallMse = double(totalSq) / (64.0 * blocks);
  a.overallMean = std::fabs(double(totalErr) / (64.0 * blocks));
  return a;
}

TEST(InverseDct, MeetsIeee1180Accuracy) {
  struct Range {
    // low is a magnitude: {256, 255} means -256..255.
    long low, high;
  } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const Range& r : ranges)
    for (int sign : {1, -1}) {
      Accuracy a = RunIeee1180(r.low, r.high, sign, 10000);
      SCOPED_TRACE(testing::Message() << "range -" << r.low << ".." << r.high << " sign " << sign);
      std::printf("IEEE 1180 -%ld..%ld sign %+d: peak %d, worst pixel MSE %.4f, overall MSE %.4f, "
                  "worst pixel mean %.4f, overall mean %.5f\n",
                  r.low, r.high, sign, a.peak, a.worstPixelMse, a.overallMse, a.worstPixelMean, a.overallMean);
      // With a peak of 1 each squared error is 0 or 1, so over 10,000 blocks 0.06 allows 600 wrong
      // results at one position and 0.02 allows 12,800 among all 640,000 samples. The mean limits
      // allow a net error of 150 at one position and 960 overall.
      EXPECT_LE(a.peak, 1);
      EXPECT_LE(a.worstPixelMse, 0.06);
      EXPECT_LE(a.overallMse, 0.02);
      EXPECT_LE(a.worstPixelMean, 0.015);
      EXPECT_LE(a.overallMean, 0.0015);
      // RunIeee1180 leaves this field at 0 for the 300 range, so checking it there would prove
      // nothing.
      if (r.low == 256 || r.low == 5) {
        EXPECT_LE(a.maxReconstructionError, 1);
      }
    }
  // All-zero input gives all-zero output.
  Block zero = Inverse(Block{});
  for (int16_t v : zero.v) EXPECT_EQ(v, 0);
}

}  // namespace
