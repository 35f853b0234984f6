/*
 * Smooths a whole plane by cutting it into overlapping 8x8 blocks, transforming each, shrinking
 * every coefficient but the first and transforming back. The plane functions at the end check
 * their arguments, turn strength into a scale g and start a pass. The pass loads blocks from the
 * untouched plane, collects results in zeroed pool planes and writes the plane only once all
 * blocks are done; without pool memory the plane stays as it was. Two transforms serve: a lapped
 * one built from 4-point steps, and a Hadamard one.
 */
#include "filters/transform_smoothers.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "filters/denoise_dct.h"

namespace filters {

// The products of 1, 2, 3, 4, 4, 3, 2, 1 with itself. At a step of 4 the weights of two
// overlapping blocks add up to 5 along an axis (1 + 4, 2 + 3), so a pixel away from the border
// gathers 5 * 5 = 25.
const int32_t HadamardWindow[64] = {
    1, 2, 3,  4,  4,  3,  2, 1, 2, 4, 6,  8,  8,  6,  4, 2, 3, 6, 9,  12, 12, 9,  6, 3, 4, 8, 12, 16, 16, 12, 8, 4,
    4, 8, 12, 16, 16, 12, 8, 4, 3, 6, 9, 12, 12, 9, 6, 3, 2, 4, 6, 8, 8, 6, 4, 2, 1, 2, 3, 4, 4, 3, 2, 1,
};
// Per-axis factors of the shrinking: the larger the product of the row's and the column's factor,
// the more that coefficient is damped.
const int HadamardCoefficientWeights[8] = {1, 8, 8, 5, 3, 5, 8, 8};

namespace {

// The inverses rely on relations between these: kC1^2 + kC2^2 is 1/2, kR * kH is 1 and kCr^2 +
// kSr^2 is 1, up to rounding. Changing one alone breaks the way back.
constexpr double kC1 = 0.6532814824381907, kC2 = 0.2705980500730996, kR = 1.4142135623731,
                 kH = 0.70710678118655, kD = 0.353553390593274, kCr = 0.9557930147983, kSr = 0.2940403252323;

// The 4-point step (S, T, U, V) of a group; tFactor multiplies T.
void Step4Forward(const float g[4], float out[4], double tFactor) {
  const double g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3];
  out[0] = float((g0 + g1 + g2 + g3) / 2);
  out[1] = float(tFactor * ((g0 - g3) * kC1 + (g1 - g2) * kC2));
  out[2] = float(((g0 + g3) - (g1 + g2)) / 2);
  out[3] = float((g0 - g3) * kC2 - (g1 - g2) * kC1);
}
// Its inverse; tFactor multiplies the second value first.
void Step4Inverse(float x[4], double tFactor) {
  const double t = x[1] * tFactor;
  const double a = (double(x[0]) + x[2]) / 2, b = (double(x[0]) - x[2]) / 2;
  const double u = double(x[3]) * kC2 + t * kC1, v = t * kC2 - double(x[3]) * kC1;
  x[0] = float(a + u);
  x[1] = float(b + v);
  x[2] = float(b - v);
  x[3] = float(a - u);
}

int16_t To16(double v) {
  const int r = RoundHalfAway(v);
  return int16_t(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

// sigma of a block: sqrt(sum w (c - p)^2 / sum w), c the plain mean.
template <class W>
double Deviation(const int16_t* p, const W* window) {
  double sum = 0, weights = 0, dev = 0;
  for (int k = 0; k < 64; ++k) sum += p[k];
  const double c = sum / 64;
  for (int k = 0; k < 64; ++k) {
    dev += window[k] * (c - p[k]) * (c - p[k]);
    weights += window[k];
  }
  return std::sqrt(dev / weights);
}

int16_t Shrunk(int16_t coefficient, double m) {
  // m = 1 halves a coefficient and m = 3 leaves a tenth: 200 becomes 20.
  const float gain = float(1.0 / (m * m + 1.0));
  return To16(double(gain * float(coefficient)));
}

// A plane-wide pass: blocks at origin + step i (clamped positions), each
// loaded into 64 values, transformed by `block`, then handed with its
// positions to `put`.
template <class BlockFn, class PutFn>
void ForEachBlock(const uint8_t* plane, int rows, int width, int step, int origin, BlockFn block, PutFn put) {
  // Enough blocks to reach the last row and column: 8 rows at step 6 give 7 / 6 + 1 = 2, starting
  // at -1 and 5 for origin -1. Positions outside the plane are clamped, so border pixels are
  // repeated in a block and appear several times in its position list.
  const int blockRows = (rows - 1) / step + 1, blockColumns = (width - 1) / step + 1;
  for (int bi = 0; bi < blockRows; ++bi)
    for (int bj = 0; bj < blockColumns; ++bj) {
      int16_t values[64];
      size_t where[64];
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          const int y = Clamp(origin + step * bi + r, 0, rows - 1), x = Clamp(origin + step * bj + c, 0, width - 1);
          where[8 * r + c] = size_t(y) * size_t(width) + size_t(x);
          values[8 * r + c] = plane[where[8 * r + c]];
        }
      block(values);
      put(values, where);
    }
}

// Work planes from the pool, returned when the pass is over.
class PoolPlanes {
 public:
  PoolPlanes(CodecContext* owner, size_t bytes, int count) : pool_(owner ? owner->pool : nullptr) {
    // count must not exceed the two entries of planes_. A failed allocation only clears ok_; the
    // destructor still returns the planes that were obtained.
    for (int i = 0; i < count; ++i) {
      planes_[i] = pool_ ? CodecPoolAlloc(pool_, bytes) : nullptr;
      if (planes_[i] == nullptr) ok_ = false;
      else std::memset(planes_[i], 0, bytes);
    }
  }
  ~PoolPlanes() {
    for (void* p : planes_)
      if (p != nullptr) CodecPoolFree(pool_, p);
  }
  bool ok() const { return ok_; }
  template <class T>
  T* at(int i) const {
    return static_cast<T*>(planes_[i]);
  }

 private:
  CodecPool* pool_;
  void* planes_[2] = {nullptr, nullptr};
  bool ok_ = true;
};

bool Acceptable(CodecContext* owner, const uint8_t* plane, int rows, int width, int strength) {
  // A strength of 0 or more keeps the divisors 2 * strength + 1 and strength + 1 at 1 or above.
  return owner != nullptr && plane != nullptr && rows >= 8 && width >= 8 && strength >= 0;
}

// The weighted sum and the weight sum of every pixel, then the rounded
// quotient (32-bit sums: the clamped corners gather far more than 9 blocks'
// weight).
template <class W>
void WeightedPass(CodecContext* owner, uint8_t* plane, int rows, int width, int step, int origin,
                  const W* window, void (*transform)(int16_t*, const void*), const void* parameters) {
  const size_t n = size_t(rows) * size_t(width);
  PoolPlanes work(owner, n * sizeof(int32_t), 2);
  if (!work.ok()) return;
  int32_t* const sums = work.at<int32_t>(0);
  int32_t* const weights = work.at<int32_t>(1);
  ForEachBlock(
      plane, rows, width, step, origin, [&](int16_t* values) { transform(values, parameters); },
      [&](const int16_t* values, const size_t* where) {
        for (int k = 0; k < 64; ++k) {
          sums[where[k]] += int32_t(window[k]) * values[k];
          weights[where[k]] += int32_t(window[k]);
        }
      });
  // Adding half the weight before dividing rounds to nearest: sum 63 at weight 25 gives (25 + 126)
  // / 2 = 75, then 75 / 25 = 3. The zero test avoids a division by zero and keeps such a pixel as
  // it was.
  for (size_t i = 0; i < n; ++i)
    if (weights[i] != 0) plane[i] = Clamp255(int64_t(weights[i] + 2 * int64_t(sums[i])) / 2 / weights[i]);
}

struct LappedParameters {
  double g;
};
void LappedBlock(int16_t* values, const void* parameters) {
  const double g = static_cast<const LappedParameters*>(parameters)->g;
  const double sigma = Deviation(values, DenoiseWindow);
  uint8_t samples[64];
  for (int k = 0; k < 64; ++k) samples[k] = uint8_t(values[k]);
  int16_t coefficients[64];
  LappedForward8x8(samples, coefficients);
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 8; ++k) {
      if (j == 0 && k == 0) continue;
      int16_t& c = coefficients[8 * j + k];
      // The block's own spread decides how much detail stays: at strength 1, g is 100 and the last
      // coefficient has 64 / 100 = 0.64. With sigma 0.64, m is 1 and it is halved; with sigma 6.4,
      // m is 0.1 and about 99% stays. A flat block has sigma 0, which must not be divided by.
      c = sigma > 0 ? Shrunk(c, double((j + 1) * (k + 1)) / g / sigma) : int16_t(0);
    }
  LappedInverse8x8(coefficients, samples);
  for (int k = 0; k < 64; ++k) values[k] = samples[k];
}

struct HadamardParameters {
  double g;
  bool adaptive;
  bool overlap;  // the 4-step form's window
};
void HadamardBlock(int16_t* values, const void* parameters) {
  const auto& p = *static_cast<const HadamardParameters*>(parameters);
  // Without adaptation sigma is 1 and strength alone sets the damping; with it, the overlap flag
  // selects the window that weights the spread.
  const double sigma = !p.adaptive ? 1.0 : p.overlap ? Deviation(values, HadamardWindow) : Deviation(values, DenoiseWindow);
  int16_t coefficients[64];
  HadamardForward8x8(values, coefficients);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      if (i == 0 && j == 0) continue;
      int16_t& c = coefficients[8 * i + j];
      const double m = double(HadamardCoefficientWeights[i] * HadamardCoefficientWeights[j]) / p.g;
      c = sigma > 0 ? Shrunk(c, m / sigma) : int16_t(0);
    }
  HadamardInverse8x8(coefficients, values);
}

}  // namespace

void LappedStep4Forward(float* values) {
  float out[4];
  Step4Forward(values, out, 1.0);
  std::memcpy(values, out, sizeof out);
}
void LappedStep4Inverse(float* values) { Step4Inverse(values, 1.0); }

void LappedForward8(int16_t* values) {
  const float x[8] = {float(values[0]), float(values[1]), float(values[2]), float(values[3]),
                      float(values[4]), float(values[5]), float(values[6]), float(values[7])};
  // The outer groups mirror the row at its ends. Their second and fourth step outputs are
  // therefore 0, which is why only r0[0], r0[2], r2[0] and r2[2] are used and the inverse can put
  // zeros in those places.
  const float g0[4] = {x[1], x[0], x[0], x[1]}, g1[4] = {x[2], x[3], x[4], x[5]}, g2[4] = {x[6], x[7], x[7], x[6]};
  float r0[4], r1[4], r2[4];
  Step4Forward(g0, r0, kR);
  Step4Forward(g1, r1, kR);
  Step4Forward(g2, r2, kR);
  const double l[8] = {r0[0], r0[2], float(double(r1[0]) + r1[1]), float(double(r1[3]) + r1[2]),
                       float(double(r1[0]) - r1[1]), float(double(r1[2]) - r1[3]), r2[0], r2[2]};
  const float m[8] = {float(l[0] + l[2]), float(l[1] + l[3]), float(l[0] - l[2]), float(l[1] - l[3]),
                      float(l[4] + l[6]), float(l[5] + l[7]), float(l[4] - l[6]), float(l[5] - l[7])};
  const float n[8] = {m[0], float(double(m[2]) * kCr - double(m[3]) * kSr), m[1],
                      float(double(m[2]) * kSr + double(m[3]) * kCr), m[4],
                      float(double(m[6]) * kCr - double(m[7]) * kSr), m[5],
                      float(double(m[6]) * kSr + double(m[7]) * kCr)};
  // The first two values are the sum and difference of n[0] and n[4]; after them n[1..3] go to
  // even places and n[5..7] to odd ones. A constant row of v gives about 2.83 v in the first value
  // and 0 elsewhere.
  values[0] = To16((double(n[0]) + n[4]) * kD);
  values[1] = To16((double(n[0]) - n[4]) * kD);
  values[2] = To16(double(n[1]) / 2);
  values[3] = To16(double(n[5]) / 2);
  values[4] = To16(double(n[2]) / 2);
  values[5] = To16(double(n[6]) / 2);
  values[6] = To16(double(n[3]) / 2);
  values[7] = To16(double(n[7]) / 2);
}

void LappedInverse8(int16_t* values) {
  const double y[8] = {double(values[0]), double(values[1]), double(values[2]), double(values[3]),
                       double(values[4]), double(values[5]), double(values[6]), double(values[7])};
  const float l[8] = {float((y[0] + y[1]) * kD), float(y[2] / 2), float(y[4] / 2), float(y[6] / 2),
                      float((y[0] - y[1]) * kD), float(y[3] / 2), float(y[5] / 2), float(y[7] / 2)};
  float m[8], p[8];
  for (int k = 0; k <= 4; k += 4) {
    m[k] = l[k];
    m[k + 1] = l[k + 2];
    m[k + 2] = float(double(l[k + 1]) * kCr + double(l[k + 3]) * kSr);
    m[k + 3] = float(double(l[k + 3]) * kCr - double(l[k + 1]) * kSr);
  }
  for (int k = 0; k <= 4; k += 4) {
    p[k] = float(double(m[k]) + m[k + 2]);
    p[k + 1] = float(double(m[k + 1]) + m[k + 3]);
    p[k + 2] = float(double(m[k]) - m[k + 2]);
    p[k + 3] = float(double(m[k + 1]) - m[k + 3]);
  }
  // The steps above leave half of each forward value. The outer groups are doubled for that; in
  // the middle, adding or subtracting two halves already gives the full value.
  float g0[4] = {float(2.0 * p[0]), 0, float(2.0 * p[1]), 0};
  float g1[4] = {float(double(p[2]) + p[4]), float(double(p[2]) - p[4]), float(double(p[3]) + p[5]),
                 float(double(p[3]) - p[5])};
  float g2[4] = {float(2.0 * p[6]), 0, float(2.0 * p[7]), 0};
  Step4Inverse(g0, kH);
  Step4Inverse(g1, kH);
  Step4Inverse(g2, kH);
  const float x[8] = {g0[2], g0[3], g1[0], g1[1], g1[2], g1[3], g2[0], g2[1]};
  for (int k = 0; k < 8; ++k) values[k] = To16(x[k]);
}

void LappedForward8x8(const uint8_t* src, int16_t* dst) {
  // The factor 8 gives three fraction bits. Rows and columns together scale a constant block by
  // about 8 more, so its first coefficient is near 128 * 64 = 8192 at most, well inside 16 bits.
  for (int k = 0; k < 64; ++k) dst[k] = int16_t((src[k] - 128) * 8);
  for (int r = 0; r < 8; ++r) LappedForward8(dst + 8 * r);
  for (int c = 0; c < 8; ++c) {
    int16_t column[8];
    for (int r = 0; r < 8; ++r) column[r] = dst[8 * r + c];
    LappedForward8(column);
    for (int r = 0; r < 8; ++r) dst[8 * r + c] = column[r];
  }
}

void LappedInverse8x8(int16_t* coefficients, uint8_t* dst) {
  // Undoes the forward passes in reverse order with coefficients as the work space, so the
  // caller's coefficients are gone afterwards.
  for (int c = 0; c < 8; ++c) {
    int16_t column[8];
    for (int r = 0; r < 8; ++r) column[r] = coefficients[8 * r + c];
    LappedInverse8(column);
    for (int r = 0; r < 8; ++r) coefficients[8 * r + c] = column[r];
  }
  for (int r = 0; r < 8; ++r) LappedInverse8(coefficients + 8 * r);
  for (int k = 0; k < 64; ++k) {
    const int v = coefficients[k];
    // Removes the factor 8 and the offset: 80 gives 10 + 128 = 138. The range -1024..1023 maps
    // onto 0..255 and anything beyond is cut.
    dst[k] = uint8_t(v < -1024 ? 0 : (v >= 1024 ? 255 : (v >> 3) + 128));
  }
}

namespace {
// The sign is the parity of the bits k and j share: 3 and 5 share one bit, giving -1; 3 and 3
// share two, giving 1.
inline int H(int k, int j) { return (std::popcount(unsigned(k & j)) & 1) ? -1 : 1; }
}  // namespace

void HadamardForward8x8(const int16_t* src, int16_t* dst) {
  int32_t rows[64];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k) {
      int32_t s = 0;
      for (int j = 0; j < 8; ++j) s += src[8 * i + j] * H(k, j);
      rows[8 * i + k] = s;
    }
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) {
      int32_t s = 0;
      for (int j = 0; j < 8; ++j) s += rows[8 * j + i] * H(k, j);
      // Nothing is scaled down here: a flat block's first coefficient is 64 times the sample,
      // 16320 for 255, so 8-bit samples never reach the clamp. The inverse divides by 64.
      dst[8 * k + i] = int16_t(Clamp(s, -32768, 32767));
    }
}

void HadamardInverse8x8(const int16_t* src, int16_t* dst) {
  int32_t t[64];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k) {
      int32_t s = 0;
      for (int j = 0; j < 8; ++j) s += H(k, j) * src[8 * j + i];
      t[8 * k + i] = s;
    }
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) {
      int32_t s = 0;
      for (int j = 0; j < 8; ++j) s += t[8 * k + j] * H(i, j);
      dst[8 * k + i] = To16(double(float(s) / 64.0f));
    }
}

void SmoothPlaneTransform(CodecContext* owner, uint8_t* plane, int rows, int width, int strength) {
  if (!Acceptable(owner, plane, rows, width, strength)) return;
  const LappedParameters p{300.0 / (2.0 * strength + 1.0)};
  WeightedPass(owner, plane, rows, width, 6, -1, DenoiseWindow, &LappedBlock, &p);
}

void SmoothPlaneHadamard(CodecContext* owner, uint8_t* plane, int rows, int width, int strength, int adaptive) {
  if (!Acceptable(owner, plane, rows, width, strength)) return;
  const HadamardParameters p{(adaptive ? 300.0 : 12000.0) / (strength + 1.0), adaptive != 0, false};
  const size_t n = size_t(rows) * size_t(width);
  PoolPlanes work(owner, n * sizeof(int16_t), 1);
  if (!work.ok()) return;
  int16_t* const result = work.at<int16_t>(0);
  ForEachBlock(
      plane, rows, width, 6, -1, [&](int16_t* values) { HadamardBlock(values, &p); },
      [&](const int16_t* values, const size_t* where) {
        // Overlapping blocks are not averaged here: the later block wins where two cover a pixel.
        // Values stay 16-bit and unclamped until the final loop.
        for (int k = 0; k < 64; ++k) result[where[k]] = values[k];
      });
  for (size_t i = 0; i < n; ++i) plane[i] = Clamp255(result[i]);
}

void SmoothPlaneHadamardOverlap(CodecContext* owner, uint8_t* plane, int rows, int width, int strength,
                                int adaptive) {
  if (!Acceptable(owner, plane, rows, width, strength)) return;
  const HadamardParameters p{(adaptive ? 300.0 : 12000.0) / (strength + 1.0), adaptive != 0, true};
  WeightedPass(owner, plane, rows, width, 4, -2, HadamardWindow, &HadamardBlock, &p);
}

}  // namespace filters
