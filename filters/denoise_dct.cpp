/*
 * Removes noise from a plane with overlapping 8x8 blocks set 6 samples apart. Each block's
 * activity becomes a logarithmic index; busy blocks keep their samples, and the others go through
 * a forward transform, a gain per coefficient and the inverse transform. The weighted results add
 * up in one accumulator, which is finally divided by the weight each pixel received.
 * BuildPerceptualTables must succeed first, since it allocates the accumulator and fills the
 * tables. These live in one shared state, so only one plane can be filtered at a time.
 */
#include "filters/denoise_dct.h"

#include <cmath>
#include <cstring>

#include "codec/kernel_slots.h"

namespace filters {

// The product of 1 2 3 3 3 3 2 1 with itself, with a sum of 18 * 18 = 324. Neighbouring blocks
// share two samples, where the weights add to 2 + 1 and 1 + 2, so every line sums to 3 and every
// fully covered pixel to 3 * 3 = 9.
const int16_t DenoiseWindow[64] = {
    1, 2, 3, 3, 3, 3, 2, 1, 2, 4, 6, 6, 6, 6, 4, 2, 3, 6, 9, 9, 9, 9, 6, 3, 3, 6, 9, 9, 9, 9, 6, 3,
    3, 6, 9, 9, 9, 9, 6, 3, 3, 6, 9, 9, 9, 9, 6, 3, 2, 4, 6, 6, 6, 6, 4, 2, 1, 2, 3, 3, 3, 3, 2, 1,
};

namespace {

// The index is an offset plus t. Offsets run from 6 (level 121) to 541 (level 3) and t stays below
// 900, so the highest index used is 1440.
constexpr int kGainEntries = 1600;
constexpr int kSkipIndex = 900;  // blocks this busy keep their samples

// The noise levels (squared below).
constexpr int16_t kNoiseLevels[64] = {
    4,  12, 10, 16, 24, 40,  51,  61,  11, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22, 29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 103, 72, 92, 95, 98, 112, 100, 101, 99,
};
constexpr int32_t Square(int v) { return v * v; }
struct NoiseTables {
  int32_t t[2][64];
};
constexpr NoiseTables MakeNoiseTables() {
  NoiseTables n{};
  for (int k = 0; k < 64; ++k) n.t[1][k] = n.t[0][k] = Square(kNoiseLevels[k]);
  // The first table differs in the low frequencies.
  const int16_t row0[4] = {3, 3, 4, 8};
  for (int k = 0; k < 4; ++k) n.t[0][k] = Square(row0[k]);
  n.t[0][8] = Square(3);
  n.t[0][9] = Square(4);
  n.t[0][16] = Square(4);
  n.t[0][24] = Square(8);
  return n;
}
constexpr NoiseTables kNoiseTables = MakeNoiseTables();

struct DenoiseState {
  CodecPool* pool = nullptr;
  int16_t* accumulator = nullptr;
  size_t capacity = 0;  // accumulator values
  int16_t* gains = nullptr;
  int16_t offsets[2][64] = {};  // [0] flag 0 (first table), [1] flag non-zero (second table)
} state;

// Together the tables give the gain E / (E + N), scaled to 16384, with E the scaled energy plus 1
// and N the squared noise level. Adding logarithms replaces the division. Example: level 12 gives
// N = 144 and offset 340; E = 144 gives t = 360; entry 700 is 8192, a gain of one half.
void FillTables() {
  for (int i = 0; i < kGainEntries; ++i) {
    const double e = std::pow(10.0, (i - 200) * 0.006);
    state.gains[i] = int16_t(std::floor(16384.0 * e / (e + 1000.0) + 0.5));
  }
  for (int which = 0; which < 2; ++which)
    for (int k = 0; k < 64; ++k) {
      const double t = kNoiseTables.t[which][k];
      state.offsets[which][k] = int16_t(std::floor(166.6667 * (std::log10(1000.0) - std::log10(t)) + 200.5));
    }
}

// Adding 1 before the logarithm gives a flat block index 0 instead of an infinite value. A scaled
// energy of 999 gives 500.
int EnergyIndex(double energy, float x) {
  const float scaled = float(energy) * x * x;
  return int(std::floor(166.6667 * std::log10(std::floor(double(scaled)) + 1.0) + 0.5));
}

void AddWeighted(int16_t* acc, size_t at, int weight, int value) { acc[at] = int16_t(acc[at] + weight * value); }

constexpr DenoiseSteps kPlainSteps{&DenoiseCoefficients, &NormaliseDenoiseRow};

void InteriorBlock(const uint8_t* src, int16_t* acc, const int16_t* offsets, int width, float x,
                   const DenoiseSteps& steps) {
  alignas(16) int16_t block[64];
  int64_t l = 0, s1 = 0, s2 = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int p = src[size_t(r) * size_t(width) + size_t(c)];
      const int w = DenoiseWindow[8 * r + c];
      block[8 * r + c] = int16_t(p);
      l += p;
      s1 += w * p;
      s2 += int64_t(w) * p * p;
    }
  // The window-weighted mean square distance from the block's plain mean l / 64, multiplied out so
  // that one pass over the samples is enough. A flat block of 100 gives 10000 - 10000 = 0.
  const int64_t v = l * l / 4096 + (32 * s2 - s1 * l) / 10368;
  const int t = EnergyIndex(double(v), x);
  if (t < kSkipIndex) steps.coefficients(block, offsets, t);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      AddWeighted(acc, size_t(r) * size_t(width) + size_t(c), DenoiseWindow[8 * r + c], block[8 * r + c]);
}

// Samples outside the plane repeat the nearest border sample. The positions are kept in where, so
// the results for repeated samples are added to that same border pixel, which is why the last row
// and column can collect more than weight 9.
void EdgeBlock(const uint8_t* src, int16_t* acc, const int16_t* offsets, int width, int rows, float x, int column,
               int row, int kind, const DenoiseSteps& steps) {
  const bool clampRows = kind == kEdgeTop || kind == kEdgeBottom || kind == kEdgeCorner;
  const bool clampColumns = kind == kEdgeLeft || kind == kEdgeRight || kind == kEdgeCorner;
  alignas(16) int16_t block[64];
  size_t where[64];
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int y = row - 1 + r, xx = column - 1 + c;
      if (clampRows) y = Clamp(y, 0, rows - 1);
      if (clampColumns) xx = Clamp(xx, 0, width - 1);
      where[8 * r + c] = size_t(y) * size_t(width) + size_t(xx);
      block[8 * r + c] = src[where[8 * r + c]];
      sum += block[8 * r + c];
    }
  const int m = (sum + 32) >> 6;
  int64_t e = 0;
  for (int k = 0; k < 64; ++k) e += int64_t(DenoiseWindow[k]) * (m - block[k]) * (m - block[k]);
  const int t = EnergyIndex(double((e + 162) / 324), x);
  if (t < kSkipIndex) steps.coefficients(block, offsets, t);
  for (int k = 0; k < 64; ++k) AddWeighted(acc, where[k], DenoiseWindow[k], block[k]);
}

}  // namespace

const int32_t (&CoefficientNoiseTable)[2][64] = kNoiseTables.t;

bool BuildPerceptualTables(CodecContext* owner, int rows, int width) {
  // The old buffers go first, so after a failure the state is empty and filtering returns false.
  FreeDenoiseBuffers(owner);
  if (owner == nullptr || owner->pool == nullptr || rows <= 0 || width <= 0) return false;
  const size_t values = size_t(rows) * size_t(width);
  auto* acc = static_cast<int16_t*>(CodecPoolAlloc(owner->pool, values * sizeof(int16_t)));
  auto* gains = acc ? static_cast<int16_t*>(CodecPoolAlloc(owner->pool, kGainEntries * sizeof(int16_t))) : nullptr;
  if (gains == nullptr) {
    if (acc != nullptr) CodecPoolFree(owner->pool, acc);
    return false;
  }
  state.pool = owner->pool;
  state.accumulator = acc;
  state.capacity = values;
  state.gains = gains;
  // Writes through state.gains, so it has to follow the assignments above.
  FillTables();
  return true;
}

void FreeDenoiseBuffers(CodecContext* owner) {
  // Buffers go back to the pool they came from, even when another owner is passed.
  CodecPool* pool = state.pool ? state.pool : (owner ? owner->pool : nullptr);
  if (pool != nullptr) {
    if (state.accumulator) CodecPoolFree(pool, state.accumulator);
    if (state.gains) CodecPoolFree(pool, state.gains);
  }
  ResetDenoiseState();
}

// Forgets the buffers without freeing them; FreeDenoiseBuffers returns them first. The offsets
// keep their values.
void ResetDenoiseState() {
  state.pool = nullptr;
  state.accumulator = nullptr;
  state.gains = nullptr;
  state.capacity = 0;
}

const int16_t* DenoiseGainTable() { return state.gains; }
const int16_t* DenoiseOffsets(int flag) { return state.offsets[flag != 0 ? 1 : 0]; }

void DenoiseCoefficients(int16_t* block, const int16_t* offsets, int t) {
  alignas(16) int16_t coefficients[64];
  TransformAt<kSlotForwardDct>()(block, coefficients);
  // Starts at 1 so that the block's mean is unchanged. The shifts divide by 16384 with rounding:
  // gain 8192 turns 101 into 51.
  for (int k = 1; k < 64; ++k)
    coefficients[k] = int16_t((((int32_t(state.gains[offsets[k] + t]) * coefficients[k]) >> 13) + 1) >> 1);
  TransformAt<kSlotInverseDct>()(coefficients, block);
}

void NormaliseDenoiseRow(const int16_t* acc, uint8_t* out, int width, int scale, int bias) {
  // Leaves the last pixel of the row alone, because its weight differs and the caller writes it.
  for (int j = 0; j < width - 1; ++j) out[j] = Clamp255((int64_t(scale) * (bias + 2 * acc[j])) >> 16);
}

void DenoiseInteriorBlock(const uint8_t* src, int16_t* acc, const int16_t* offsets, int width, float x) {
  InteriorBlock(src, acc, offsets, width, x, kPlainSteps);
}

void DenoiseEdgeBlock(const uint8_t* src, int16_t* acc, const int16_t* offsets, int width, int rows, float x,
                      int column, int row, int kind) {
  EdgeBlock(src, acc, offsets, width, rows, x, column, row, kind, kPlainSteps);
}

bool DenoisePlaneDct(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag) {
  return DenoisePlaneDctWith(src, dst, rows, width, strength, flag, kPlainSteps);
}

bool DenoisePlaneDctWith(const uint8_t* src, uint8_t* dst, int rows, int width, int strength, int flag,
                         const DenoiseSteps& steps) {
  if (state.gains == nullptr || rows < 13 || width < 13 || (width & 1) != 0 || strength < 0) return false;
  if (size_t(rows) * size_t(width) > state.capacity) return false;
  int16_t* const acc = state.accumulator;
  std::memset(acc, 0, size_t(rows) * size_t(width) * sizeof(int16_t));
  // More strength lowers x and with it t, so gains fall and fewer blocks are skipped. Strength 454
  // gives x = 1.
  const float x = 455.0f / float(int64_t(strength) + 1);
  const int16_t* offsets = DenoiseOffsets(flag);
  const size_t pitch = size_t(width);

  // Keeps the lowest interior block inside the plane: its last row is 6c + 12, at most rows - 1.
  const int c = (rows - 13) / 6;
  for (int y = 6; y <= 6 * c + 6; y += 6)
    for (int x0 = 6; x0 < width - 6; x0 += 6) {
      const size_t at = size_t(y - 1) * pitch + size_t(x0 - 1);
      InteriorBlock(src + at, acc + at, offsets, width, x, steps);
    }
  const int last = (width - 6 + 5) / 6 * 6;  // L: the first multiple of 6 at least width - 6
  const int bottom = 6 * c + 12;              // B
  for (int y : {0, bottom}) {
    const int kind = y == 0 ? kEdgeTop : kEdgeBottom;
    EdgeBlock(src, acc, offsets, width, rows, x, 0, y, kEdgeCorner, steps);
    for (int x0 = 6; x0 <= last - 6; x0 += 6) EdgeBlock(src, acc, offsets, width, rows, x, x0, y, kind, steps);
    // Runs once, since last + 6 is at least width.
    for (int x0 = last; x0 < width; x0 += 6) EdgeBlock(src, acc, offsets, width, rows, x, x0, y, kEdgeCorner, steps);
  }
  for (int y = 6; y < rows - 6; y += 6) EdgeBlock(src, acc, offsets, width, rows, x, 0, y, kEdgeLeft, steps);
  for (int y = 6; y < rows - 6; y += 6) EdgeBlock(src, acc, offsets, width, rows, x, last, y, kEdgeRight, steps);

  // Every pixel but those of the last row and column carries weight 9.
  const int columnWeight = 9 * (last - width + 7);
  for (int y = 0; y < rows - 1; ++y) {
    const int16_t* a = acc + size_t(y) * pitch;
    uint8_t* out = dst + size_t(y) * pitch;
    steps.normaliseRow(a, out, width, 3640, 9);
    // For width 722, last is 720 and the weight 9 * 5 = 45; a sum of 4500 gives back 100.
    out[width - 1] = Clamp255((int64_t(columnWeight + 2 * a[width - 1]) * (65536 / (2 * columnWeight))) >> 16);
  }
  const int rowWeight = 9 * (bottom - rows + 7);
  const size_t lastRow = size_t(rows - 1) * pitch;
  steps.normaliseRow(acc + lastRow, dst + lastRow, width, 65536 / (2 * rowWeight), rowWeight);
  // This pixel gathers extra weight from both directions, which neither divisor fits and which can
  // exceed 16 bits, so the source sample is kept.
  dst[lastRow + pitch - 1] = src[lastRow + pitch - 1];
  return true;
}

}  // namespace filters
