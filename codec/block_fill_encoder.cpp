/*
 * Codes the difference between a source and its prediction, plane by plane, as a quadtree of
 * squares and their transform coefficients. A search over step sizes repeats one full attempt:
 * choose the partition, write it, transform the coded squares, then write one coefficient position
 * at a time across them. Attempts share the bit writer, the codes and the coefficient arrays, so
 * the winning step is run again before the plane is reconstructed from them. The prediction lives
 * in the target plane, which is why reconstruction comes last. The array coders lean on counts and
 * sums the reader already knows, so both sides must derive identical ranges.
 */
#include "codec/block_fill_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/block_fill.h"
#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/post_filter.h"
#include "codec/quant_tables.h"

namespace {

// d / k rounded half away from zero (k > 0).
int64_t RoundedQuotient(int64_t d, int64_t k) { return d >= 0 ? (d + k / 2) / k : -((-d + k / 2) / k); }

// Index of the first entry equal to value.
template <class T>
int64_t IndexOf(const T* in, int64_t n, T value) {
  // Gives n when the value is absent; callers use it where the count or sum guarantees one match.
  return int64_t(std::find(in, in + n, value) - in);
}

// Sends level - kFillMinLevel as three bits, highest first, so the difference has to lie in 0..7:
// a difference of 6 goes out as 1, 1, 0.
void WriteLevel(FillBitWriter& bits, int level) {
  const int v = level - kFillMinLevel;
  bits.Bit((v >> 2) & 1);
  WriteSplitValue(bits, v & 3, 3);
}

}  // namespace

void FillBitWriter::Patch(size_t at, uint32_t value, int count) {
  const size_t end = pos_;
  // The flag is saved along with the position, so a patch leaves the writer's state as it found
  // it.
  const bool overflow = overflow_;
  pos_ = at;
  Bits(value, count);
  pos_ = end;
  overflow_ = overflow;
}

// The reader halves the range [0, a] at each bit: 1 takes the upper part
// (b..a with b = (a + 1) / 2), 0 the lower (0..b - 1).
void WriteSplitValue(FillBitWriter& bits, int64_t value, int64_t a) {
  // With a = 5, value 3 takes the upper part 3..5 and then the lower part of 0..2, giving bits 1,
  // 0; value 1 gives 0, 1, 0. The code length thus varies when a + 1 is not a power of two, and a
  // value above a would not be recoverable.
  while (a > 0) {
    if (a == 1) {
      bits.Bit(int(value));
      return;
    }
    const int64_t upper = (a + 1) >> 1;
    const bool high = value >= upper;
    bits.Bit(high);
    if (high) {
      value -= upper;
      a -= upper;
    } else {
      a = upper - 1;
    }
  }
}

void EncodeBitArray(FillBitWriter& bits, const uint8_t* in, int64_t n, int64_t k) {
  // The reader knows n and k, so an array without ones needs no bits, nor does a single entry,
  // whose value is k itself.
  if (n <= 1 || k == 0) return;
  if (k == 1) {
    WriteSplitValue(bits, IndexOf<uint8_t>(in, n, 1), n - 1);
    return;
  }
  // Codes the rarer symbol. After the flip the ones are fewer than half, so the recursive call
  // cannot flip straight back; an array of ones only becomes k = 0 and costs nothing.
  if (n < 2 * k) {
    std::vector<uint8_t> flipped(in, in + n);
    for (uint8_t& b : flipped) b ^= 1;
    EncodeBitArray(bits, flipped.data(), n, n - k);
    return;
  }
  // Three segments around two separating ones: the first holds d ones, the
  // second m, the third e; the zeros of the first two are sent first.
  const int64_t d = (k - 2) / 4, e = (k - d - 2) / 3, m = k - d - e - 2;
  int64_t first = -1, second = -1;
  for (int64_t i = 0, ones = 0; i < n && second < 0; ++i) {
    if (!in[i]) continue;
    if (ones == d) first = i;
    if (ones == d + m + 1) second = i;
    ++ones;
  }
  const int64_t zerosFirst = first - d, zerosSecond = second - first - 1 - m;
  // For 0 1 0 0 1 0 0 (k = 2, segments without ones) this sends 2 in 0..5, then 1 in 0..3. The
  // last segment's zeros follow by subtraction, which is why the second range shrinks by
  // zerosSecond.
  WriteSplitValue(bits, zerosSecond, n - k);
  WriteSplitValue(bits, zerosFirst, n - k - zerosSecond);
  EncodeBitArray(bits, in, first, d);
  EncodeBitArray(bits, in + first + 1, second - first - 1, m);
  EncodeBitArray(bits, in + second + 1, n - second - 1, e);
}

void EncodeValueArray(FillBitWriter& bits, const int32_t* in, int64_t n, int64_t maximum, int64_t s) {
  if (n <= 1 || s == 0) return;
  // No entry can exceed the sum, so a small sum narrows every range below.
  const int64_t M = std::min(maximum, s);
  // At the largest possible sum every entry equals M, and one less than that (below) means a
  // single entry of M - 1, so its index is enough.
  if (s == n * M) return;
  if (s == 1) {
    WriteSplitValue(bits, IndexOf<int32_t>(in, n, 1), n - 1);
    return;
  }
  if (s == n * M - 1) {
    WriteSplitValue(bits, IndexOf<int32_t>(in, n, int32_t(M - 1)), n - 1);
    return;
  }
  if (M == 1) {
    const std::vector<uint8_t> ones(in, in + n);
    EncodeBitArray(bits, ones.data(), n, s);
    return;
  }
  if (n < 4) {
    int64_t left = s;
    for (int64_t i = 0; i < n; ++i) {
      // A remaining sum of 0, or one that needs M in each entry left, fixes the rest: 2, 4, 0 with
      // M = 4 stops after the 4.
      if (i > 0 && (left == 0 || left == M * (n - i))) return;
      WriteSplitValue(bits, in[i], std::min(M, left));
      left -= in[i];
    }
    return;
  }
  // Past half of the largest sum the complements M - v are coded instead, as their sum is smaller.
  // This also keeps q at or below M / 2 further down, so D is at least 1 and can divide.
  if (n * M - s < s) {
    std::vector<int32_t> rest(in, in + n);
    for (int32_t& v : rest) v = int32_t(M - v);
    EncodeValueArray(bits, rest.data(), n, M, n * M - s);
    return;
  }
  if (n < s) {
    // Values above the mean q are marked and sent less q + 1 with the
    // others; the reader learns how the sum divides between the two groups.
    const int64_t q = s / n, r = s % n, D = M - q;
    // Bounds on the number of marked entries. Together they must exceed q by at least r, each by D
    // at most, hence r / D rounded up; each is at least q + 1, hence s / (q + 1); and not all n
    // can exceed the mean. The example gives 1..3.
    const int64_t lo = (r + D - 1) / D, hi = std::min(s / (q + 1), n - 1);
    std::vector<uint8_t> marks(static_cast<size_t>(n));
    std::vector<int32_t> above, below;
    int64_t belowSum = 0;
    for (int64_t i = 0; i < n; ++i) {
      marks[size_t(i)] = in[i] > q;
      if (in[i] > q) {
        above.push_back(int32_t(in[i] - q - 1));
      } else {
        below.push_back(in[i]);
        belowSum += in[i];
      }
    }
    const int64_t t = int64_t(above.size());
    WriteSplitValue(bits, t - lo, hi - lo);
    EncodeBitArray(bits, marks.data(), n, t);
    // The amount by which the unmarked entries fall short of q each equals the marked entries'
    // excess over q, less r. That excess lies in t..D * t, which gives the limits low and lim. In
    // the example B = 3 and belowSum = 2, so a shortfall of 1 is sent in 0..3.
    const int64_t B = (n - t) * q, low = std::max<int64_t>(0, t - r);
    const int64_t lim = std::min(D * t - r, B);
    WriteSplitValue(bits, B - low - belowSum, lim - low);
    // Both sums now follow from numbers the reader has, so the groups are coded without sending
    // any further total. The example leaves sum 1 with maximum 2 above, and sum 2 with maximum 1
    // below.
    EncodeValueArray(bits, above.data(), t, D - 1, s - (q + 1) * t - belowSum);
    EncodeValueArray(bits, below.data(), n - t, q, belowSum);
    return;
  }
  // Each value as that many ones, values separated by zeros.
  std::vector<uint8_t> run;
  // The length s + n - 1 is known to the reader: 2, 0, 1, 0 becomes 1 1 0 0 1 0, six entries with
  // three ones.
  run.reserve(size_t(s + n - 1));
  for (int64_t i = 0; i < n; ++i) {
    run.insert(run.end(), size_t(in[i]), uint8_t(1));
    if (i + 1 < n) run.push_back(0);
  }
  EncodeBitArray(bits, run.data(), s + n - 1, s);
}

namespace {

// Bits a position costs with this step, roughly: the enumerative code of
// the magnitudes and their signs.
double EstimatedBits(double meanMagnitude, int step, int64_t k) {
  const double m = meanMagnitude / step;
  // A mean of 6 with step 2 gives m = 3 and 1 + 2 * 2 = 5 bits per value. Positions that quantise
  // almost wholly to zero are taken at a tenth of a bit, and 24 stands for the fixed cost.
  const double perValue = m < 0.05 ? 0.1 : 1.0 + 2.0 * std::log2(1.0 + m);
  return 24.0 + double(k) * perValue;
}

}  // namespace

int WriteFillCoefficients(FillBitWriter& bits, const int32_t* values, int16_t* quantised, int64_t k, int fineStep,
                          int64_t bitBudget) {
  int64_t sum = 0;
  for (int64_t i = 0; i < k; ++i) sum += std::abs(values[i]);
  const double mean = k > 0 ? double(sum) / double(k) : 0.0;
  // The step doubles up to 511, the most its nine bits can hold. The budget steers an estimate
  // only: at 511 the loop ends even if the estimate is still too high, so the caller has to check
  // for overflow.
  int step = std::clamp(fineStep, 1, 511);
  while (step < 511 && EstimatedBits(mean, step, k) > double(bitBudget)) step = std::min(511, step * 2);

  std::vector<int32_t> magnitudes(static_cast<size_t>(k));
  int64_t largest = 0, total = 0;
  // Keeps level * step within int16_t: step 511 allows levels up to 64, and 64 * 511 = 32704.
  const int64_t cap = 32767 / step;
  for (int64_t i = 0; i < k; ++i) {
    const int64_t level = std::clamp<int64_t>(RoundedQuotient(values[i], step), -cap, cap);
    magnitudes[size_t(i)] = int32_t(std::abs(level));
    quantised[i] = int16_t(level * step);
    largest = std::max<int64_t>(largest, magnitudes[size_t(i)]);
    total += magnitudes[size_t(i)];
  }
  // Step 0 tells the reader that the position is all zeros, and nothing follows its nine bits. The
  // quantised values are then already zero.
  if (largest == 0) step = 0;
  bits.Bit((step >> 8) & 1);
  WriteSplitValue(bits, step & 255, 255);
  if (step == 0 || k == 0) return step;
  // The largest magnitude goes out in groups of four bits, lowest group first, each announced by a
  // 1 and the last followed by a 0. A value of 19 is sent as 1 0 011, 1 0 001, 0.
  for (int64_t rest = largest; rest != 0; rest >>= 4) {
    bits.Bit(1);
    bits.Bit(int((rest >> 3) & 1));
    WriteSplitValue(bits, rest & 7, 7);
  }
  bits.Bit(0);
  // The total is bounded by k * largest, so it has to come after largest, and both before the
  // array that is coded from them.
  WriteSplitValue(bits, total, k * largest);
  EncodeValueArray(bits, magnitudes.data(), k, largest, total);
  for (int64_t i = 0; i < k; ++i)
    if (magnitudes[size_t(i)] != 0) bits.Bit(quantised[i] < 0);
  return step;
}

void WriteFillPartition(FillBitWriter& bits, const uint8_t* codes, int planeWidth, int planeHeight, int minLevel,
                        int maxLevel) {
  WriteLevel(bits, minLevel);
  WriteLevel(bits, maxLevel);
  const int across = planeWidth / 8, down = planeHeight / 8;
  const int64_t cells = int64_t(across) * down;
  // The codes as the reader will have them after each level.
  std::vector<uint8_t> known(static_cast<size_t>(cells), 0);
  std::vector<int32_t> open(static_cast<size_t>(cells));
  std::vector<uint8_t> leaf, uncoded;
  // Nothing is sent for minLevel itself, so an uncoded mark at that level would not reach the
  // reader; Decide makes none there.
  for (int L = maxLevel; L > minLevel; --L) {
    // Open squares are found from known, not from codes: the reader has only the leaves of the
    // larger levels at this point, and both sides must list the same squares in the same order.
    const int64_t N = std::min(CollectOpenFillSquares(known.data(), across, down, L, open.data(), cells), cells);
    if (N == 0) break;
    leaf.assign(size_t(N), 0);
    uncoded.clear();
    for (int64_t i = 0; i < N; ++i) {
      const uint8_t code = codes[open[size_t(i)]];
      if ((code & 127) != L) continue;
      leaf[size_t(i)] = 1;
      // One entry per leaf, not per open square, so this array stays in step with the leaves
      // marked just above.
      uncoded.push_back(code >= kFillUncoded);
      known[size_t(open[size_t(i)])] = code;
    }
    const int64_t leaves = int64_t(uncoded.size());
    const int64_t skipped = std::count(uncoded.begin(), uncoded.end(), 1);
    // Each count precedes its array because the array coder takes the number of ones as given.
    // With no leaves, the last two calls write nothing.
    WriteSplitValue(bits, leaves, N);
    EncodeBitArray(bits, leaf.data(), N, leaves);
    WriteSplitValue(bits, skipped, leaves);
    EncodeBitArray(bits, uncoded.data(), leaves, skipped);
  }
}

int FillBlockDistortion(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int w, int h, int* largest) {
  int64_t sum = 0;
  int peak = 0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const int d = std::abs(int(a[ptrdiff_t(r) * aPitch + x]) - int(b[ptrdiff_t(r) * bPitch + x]));
      sum += d;
      peak = std::max(peak, d);
    }
  if (largest) *largest = peak;
  // An 8x8 area with a sum of 100 gives 400. An empty area returns its sum of 0 here, ahead of the
  // division.
  if ((w == 16 && h == 16) || w <= 0 || h <= 0) return int(sum);
  return int(sum * 256 / (int64_t(w) * h));
}

void AverageTo8x8(const uint8_t* source, const uint8_t* prediction, int pitch, int w, int h, int16_t* out) {
  const int sw = w / 8, sh = h / 8;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int64_t sum = 0;
      for (int y = r * sh; y < (r + 1) * sh; ++y) {
        const ptrdiff_t row = ptrdiff_t(y) * pitch;
        for (int x = c * sw; x < (c + 1) * sw; ++x) sum += int(source[row + x]) - int(prediction[row + x]);
      }
      // sw and sh must be at least 1, or this would divide by zero.
      out[r * 8 + c] = int16_t(RoundedQuotient(sum, int64_t(sw) * sh));
    }
}

void ForwardDctDifference(const uint8_t* source, const uint8_t* prediction, int pitch, int16_t* out) {
  ForwardDctAveraged(source, prediction, pitch, 8, 8, out);
}

void ForwardDctAveraged(const uint8_t* source, const uint8_t* prediction, int pitch, int w, int h, int16_t* out) {
  // The transform works on aligned local buffers, so the caller's out needs no alignment of its
  // own.
  alignas(16) int16_t block[64];
  alignas(16) int16_t transformed[64];
  AverageTo8x8(source, prediction, pitch, w, h, block);
  TransformAt<kSlotForwardDct>()(block, transformed);
  std::memcpy(out, transformed, sizeof transformed);
}

namespace {

// How far the square at (x, y) of side w x h stays from the source when
// coded as one stretched block of its averaged difference (scaled like
// FillBlockDistortion).
int StretchedDistortion(const uint8_t* source, const uint8_t* prediction, int pitch, int w, int h) {
  int16_t mean[64];
  AverageTo8x8(source, prediction, pitch, w, h, mean);
  const int sw = w / 8, sh = h / 8;
  int64_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const ptrdiff_t at = ptrdiff_t(y) * pitch + x;
      // Each mean is spread over its sw x sh group and clipped as a pixel, without transform or
      // quantisation, so this measures the loss from averaging alone. Sides must be multiples of 8
      // for the index to stay within the 64 means.
      sum += std::abs(int(source[at]) - Clip255(prediction[at] + mean[(y / sh) * 8 + x / sw]));
    }
  return int(sum * 256 / (int64_t(w) * h));
}

// Walks one largest square downwards and leaves a code in the top-left cell of each leaf; the
// other cells keep the 0 from ChooseFillPartition's memset.
struct PartitionChooser {
  uint8_t* codes;
  const uint8_t* source;
  const uint8_t* prediction;
  int width, height, across, down;
  const FillPartitionChoice& choice;

  void Mark(int x, int y, int code) { codes[(y >> 3) * across + (x >> 3)] = uint8_t(code); }

  void Decide(int x, int y, int level) {
    const int side = 1 << level;
    // Squares that reach over the right or lower edge are judged on the part inside the plane.
    const int w = std::min(side, width - x), h = std::min(side, height - y);
    const ptrdiff_t at = ptrdiff_t(y) * width + x;
    int largest = 0;
    const int distortion = FillBlockDistortion(source + at, width, prediction + at, width, w, h, &largest);
    // Both limits are needed: a small strong detail in a large flat square barely moves the mean
    // but shows in the largest difference.
    if (level > choice.minLevel && distortion <= choice.skipDistortion && largest <= choice.skipLargest) {
      Mark(x, y, level + kFillUncoded);
      return;
    }
    // A minLevel square is always a leaf here, which ends the recursion.
    if (level == choice.minLevel ||
        StretchedDistortion(source + at, prediction + at, width, w, h) <= choice.splitDistortion) {
      Mark(x, y, level);
      return;
    }
    const int half = side / 2;
    for (int q = 0; q < 4; ++q) {
      const int qx = x + (q & 1) * half, qy = y + (q >> 1) * half;
      // Quadrants that start outside the whole 8x8 cells have no entry in codes.
      if (qx < across * 8 && qy < down * 8) Decide(qx, qy, level - 1);
    }
  }
};

}  // namespace

void ChooseFillPartition(uint8_t* codes, const uint8_t* source, const uint8_t* prediction, int planeWidth,
                         int planeHeight, const FillPartitionChoice& choice) {
  const int across = planeWidth / 8, down = planeHeight / 8;
  std::memset(codes, 0, size_t(across) * size_t(down));
  PartitionChooser chooser{codes, source, prediction, planeWidth, planeHeight, across, down, choice};
  const int side = 1 << choice.maxLevel;
  for (int y = 0; y < down * 8; y += side)
    for (int x = 0; x < across * 8; x += side) chooser.Decide(x, y, choice.maxLevel);
}

namespace {

// The most a raw partition carries, and the steps a plane is tried with,
// finest first.
constexpr size_t kMaxPlaneBytes = 65534;
// Must stay ascending, since the search in EncodeBlockFillPlane relies on it; the last entry is
// the largest step the nine-bit field takes.
constexpr int kStepLadder[] = {1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 90, 128, 181, 256, 362, 511};
constexpr int kLadderSize = int(sizeof kStepLadder / sizeof kStepLadder[0]);

// The largest squares: about an eighth of the plane's larger side, between
// 16 and 256 pixels.
int LargestLevel(int planeWidth, int planeHeight) {
  // The level reaches 5 from 128 pixels, 6 from 256, 7 from 512 and 8 from 1024, so a larger side
  // of 640 gives squares of 128.
  int level = 4;
  while (level < 8 && (2 << level) * 4 <= std::max(planeWidth, planeHeight)) ++level;
  return level;
}

// Holds what one plane's attempts work on. An attempt overwrites codes, arrays and n, even when it
// fails, so they describe the latest attempt and not the best one.
struct PlaneCoder {
  const uint8_t* source;
  const uint8_t* prediction;
  int width, height, across, down;
  int64_t cells;
  std::vector<uint8_t> codes;
  std::vector<int16_t> arrays;  // 64 arrays of one entry per cell, as the decoder keeps them
  int n = 0;

  PlaneCoder(const uint8_t* s, const uint8_t* p, int w, int h)
      : source(s), prediction(p), width(w), height(h), across(w / 8), down(h / 8),
        cells(int64_t(across) * down), codes(size_t(cells)), arrays(size_t(cells) * 64) {}

  // The bits of the plane with one rung of the ladder; false when they do
  // not fit the writer.
  bool Attempt(FillBitWriter& bits, int rung) {
    const int step = kStepLadder[rung];
    FillPartitionChoice choice;
    choice.maxLevel = LargestLevel(width, height);
    // Distortions are scaled to 256 samples, so 256 means an average difference of 1. Step 8 skips
    // squares up to 384 (1.5 on average) and splits those whose stretched block stays above 768 (3
    // on average).
    choice.skipDistortion = 256 + 16 * step;
    choice.skipLargest = 2 + step / 4;
    choice.splitDistortion = 512 + 32 * step;
    ChooseFillPartition(codes.data(), source, prediction, width, height, choice);
    WriteFillPartition(bits, codes.data(), width, height, choice.minLevel, choice.maxLevel);
    if (bits.Overflowed()) return false;

    // The coded squares' transforms, in the decoder's visiting order, at
    // the inverse transform's scale.
    std::vector<std::array<int32_t, 64>> squares;
    for (int cy = 0; cy < down; ++cy)
      for (int cx = 0; cx < across; ++cx) {
        const int code = codes[size_t(cy * across + cx)];
        // Cells inside a larger square hold 0, and uncoded squares have no coefficients.
        if (code == 0 || code >= kFillUncoded) continue;
        const int x = cx * 8, y = cy * 8, side = 1 << code;
        const int w = std::min(side, width - x), h = std::min(side, height - y);
        const ptrdiff_t at = ptrdiff_t(y) * width + x;
        alignas(16) int16_t forward[64];
        if (w == 8 && h == 8)
          ForwardDctDifference(source + at, prediction + at, width, forward);
        else
          ForwardDctAveraged(source + at, prediction + at, width, w, h, forward);
        std::array<int32_t, 64> values;
        // The forward transform gives eight times the scale the steps are meant for.
        for (int i = 0; i < 64; ++i) values[size_t(i)] = int32_t(RoundedQuotient(forward[i], 8));
        squares.push_back(values);
      }
    const int64_t k = int64_t(squares.size());

    const size_t nAt = bits.BitsWritten();
    // Holds the place of the last position's index, which is known only after the loop and patched
    // in then.
    bits.Bits(0, 6);
    std::vector<int32_t> column(size_t(std::max<int64_t>(k, 1)));
    size_t end = 0;
    n = 0;
    for (int j = 0; j < 64; ++j) {
      const int raster = ZigzagScan[j];
      for (int64_t s = 0; s < k; ++s) column[size_t(s)] = squares[size_t(s)][size_t(raster)];
      // The remaining bits, shared out with a larger part for the low
      // positions.
      const int64_t left = int64_t(bits.CapacityBits()) - int64_t(bits.BitsWritten());
      // Position 0 may take a sixteenth of the bits left, position 32 an eighth, and the last few
      // all that remains.
      const int64_t budget = left / std::max(1, (64 - j) / 4);
      const int used = WriteFillCoefficients(bits, column.data(), arrays.data() + size_t(raster) * size_t(cells), k,
                                             step, budget);
      if (bits.Overflowed()) return false;
      // Position 0 is kept even when it is all zeros. An all-zero position in the middle stays in
      // the stream if a later one has values; a trailing run of them is cut off by the rewind
      // below.
      if (used != 0 || j == 0) {
        n = j;
        end = bits.BitsWritten();
      }
    }
    bits.Rewind(end);
    bits.Patch(nAt, uint32_t(n), 6);
    while (bits.BitsWritten() % 16 != 0) bits.Bit(0);
    return !bits.Overflowed();
  }

  // One uncoded square per largest square (levels 10 and 9): a few bytes.
  bool AllUncoded(FillBitWriter& bits) {
    std::fill(codes.begin(), codes.end(), uint8_t(0));
    const int side = 1 << kFillMaxLevel;
    for (int y = 0; y < down * 8; y += side)
      for (int x = 0; x < across * 8; x += side) codes[size_t((y >> 3) * across + (x >> 3))] = kFillMaxLevel + kFillUncoded;
    // With the minimum just below the maximum, the partition loop runs for one level only.
    WriteFillPartition(bits, codes.data(), width, height, kFillMaxLevel - 1, kFillMaxLevel);
    n = 0;
    bits.Bits(0, 6);
    bits.Bits(0, 9);  // position 0: step 0
    while (bits.BitsWritten() % 16 != 0) bits.Bit(0);
    return !bits.Overflowed();
  }
};

}  // namespace

size_t EncodeBlockFillPlane(CodecContext* context, const uint8_t* source, uint8_t* plane, int planeWidth,
                            int planeHeight, int isLuma, TextureBlock* records, uint8_t* out, size_t capacity) {
  (void)context;
  if (capacity < 2 || planeWidth < 8 || planeHeight < 8) return 0;
  // The even limit of 65534 bytes is 32767 words, the most that fits beside the marker bit in the
  // length word.
  const size_t room = std::min(capacity - 2, kMaxPlaneBytes);
  auto finish = [&](size_t bits) {
    const size_t words = bits / 16;
    out[0] = uint8_t(words);
    // The length is stored low byte first with the top bit set: 40 words give 0x28, 0x80 and 82
    // bytes in all.
    out[1] = uint8_t(0x80 | (words >> 8));
    return 2 + 2 * words;
  };
  auto empty = [&]() -> size_t {
    out[0] = 0x00;
    out[1] = 0x80;
    return 2;
  };
  int largest = 0;
  FillBlockDistortion(source, planeWidth, plane, planeWidth, planeWidth, planeHeight, &largest);

  PlaneCoder coder(source, plane, planeWidth, planeHeight);
  FillBitWriter bits(out + 2, room);
  int chosen = -1;
  // A plane that differs from its prediction by at most 1 at every sample is not worth
  // coefficients.
  if (largest > 1) {
    // The finest rung that fits (coarser rungs take fewer bits).
    int lo = 0, hi = kLadderSize - 1;
    // Binary search, which takes it that a step coarser than a fitting one fits as well. A fit
    // moves on to finer steps, a failure to coarser ones.
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      bits.Rewind(0);
      if (coder.Attempt(bits, mid)) {
        chosen = mid;
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
  }
  if (chosen >= 0) {
    bits.Rewind(0);
    // The last attempt of the search may have been another step, or a failed one, so the chosen
    // one is repeated to bring buffer, codes and arrays into agreement. The plane is still
    // untouched, so it comes out the same.
    coder.Attempt(bits, chosen);
  } else {
    if (!isLuma) return empty();
    bits.Rewind(0);
    if (!coder.AllUncoded(bits)) return 0;
  }
  // The coder reads plane as its prediction, so overwriting it has to wait until no further
  // attempt is made.
  ReconstructFillPlane(plane, coder.codes.data(), coder.arrays.data(), coder.n, planeWidth, planeHeight, records);
  return finish(bits.BitsWritten());
}

size_t EncodeBlockFillPicture(CodecContext* c, const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                              uint8_t* targetY, uint8_t* targetU, uint8_t* targetV, uint8_t* out, size_t capacity) {
  if (capacity < 8) return 0;
  const int cw = c->width / 2, ch = c->chromaFormat == 0 ? c->height / 2 : c->height;
  // At least 4 bytes are held back, enough for two empty chroma planes. A capacity of 1000 gives
  // luma 900; below 40 the second limit is the smaller, so 20 gives 16 and not 18.
  const size_t lumaBudget = std::min(capacity * 9 / 10, capacity - 4);
  const size_t usedY =
      EncodeBlockFillPlane(c, sourceY, targetY, c->width, c->height, 1, c->blockRecordsY, out, lumaBudget);
  if (usedY == 0) return 0;
  const size_t usedU =
      EncodeBlockFillPlane(c, sourceU, targetU, cw, ch, 0, c->blockRecordsU, out + usedY, (capacity - usedY) / 2);
  const size_t usedV = EncodeBlockFillPlane(c, sourceV, targetV, cw, ch, 0, c->blockRecordsV, out + usedY + usedU,
                                            capacity - usedY - usedU);
  // By now the luma target already holds its reconstruction, so a caller that gets 0 here cannot
  // take the targets as unchanged.
  if (usedU == 0 || usedV == 0) return 0;
  // The filters add no bytes; they run here so that the targets match what the decoder shows and
  // not the bare reconstruction.
  BlockFillPostFilterLuma(c, targetY, 1);
  BlockFillPostFilterChroma(c, targetU, 1, 1);
  BlockFillPostFilterChroma(c, targetV, 1, 0);
  return usedY + usedU + usedV;
}
