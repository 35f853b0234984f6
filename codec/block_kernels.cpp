// Plain block kernels of the KernelTable: window loads and stores, block moves,
// residual arithmetic, coefficient-block moves, the motion-search metrics and
// the small helpers that sit beside the table. These forms define the results;
// every processor-specific form must give the same bytes.
#include <cstdlib>
#include <cstring>

#include "codec/kernel_slots.h"

namespace {

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Half-sample values of the luma rules: p the sample at the position, its left
// neighbour, the sample one row above and the one above-left.
inline int HalfHorizontal(const uint8_t* p) { return Avg(p[-1], p[0]); }
inline int HalfVertical(const uint8_t* p, int pitch) { return Avg(p[-pitch], p[0]); }
inline int HalfDiagonal(const uint8_t* p, int pitch) {
  return Avg(Avg(p[-1], p[0]), Avg(p[-pitch - 1], p[-pitch]));
}

template <int W, int H, class Sample>
int SadWith(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch, Sample sample) {
  int sum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      sum += std::abs(sample(source + y * sourcePitch + x, sourcePitch) - int(second[y * secondPitch + x]));
  return sum;
}

const auto kWhole = [](const uint8_t* p, int) { return int(*p); };
const auto kHorizontal = [](const uint8_t* p, int) { return HalfHorizontal(p); };
const auto kVertical = [](const uint8_t* p, int pitch) { return HalfVertical(p, pitch); };
const auto kDiagonal = [](const uint8_t* p, int pitch) { return HalfDiagonal(p, pitch); };

// A strip row: `left` copies of the first source pixel, `width` source pixels,
// `right` copies of the last; `margin` rows above and below repeat the first
// and the last built row.
void BuildStrip(const uint8_t* src, uint8_t* strip, int pitch, int rows, int left, int width, int right,
                int margin) {
  const int stride = left + width + right;
  uint8_t* body = strip + margin * stride;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src + r * pitch;
    uint8_t* d = body + r * stride;
    std::memset(d, s[0], size_t(left));
    std::memcpy(d + left, s, size_t(width));
    std::memset(d + left + width, s[width - 1], size_t(right));
  }
  for (int r = 0; r < margin; ++r) {
    std::memcpy(strip + r * stride, body, size_t(stride));
    std::memcpy(body + (rows + r) * stride, body + (rows - 1) * stride, size_t(stride));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bordered windows.

void LoadBorderedBlock(uint8_t* window, const uint8_t* src, int pitch) {
  const uint8_t* s = src - pitch - 1;
  for (int r = 0; r < 10; ++r) std::memcpy(window + 10 * r, s + r * pitch, 10);
}

// The second loader: the same window, gathered as a top row, eight middle rows
// and a bottom row.
void LoadBorderedBlockRows(uint8_t* window, const uint8_t* src, int pitch) {
  std::memcpy(window, src - pitch - 1, 10);
  for (int r = 0; r < 8; ++r) {
    window[10 * (r + 1)] = src[r * pitch - 1];
    std::memcpy(window + 10 * (r + 1) + 1, src + r * pitch, 8);
    window[10 * (r + 1) + 9] = src[r * pitch + 8];
  }
  std::memcpy(window + 90, src + 8 * pitch - 1, 10);
}

void StoreWindowCentre(const uint8_t* window, uint8_t* dst, int pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, window + 10 * (r + 1) + 1, 8);
}

// Ten rows of eight samples into a pitch-10 block at its second row and second
// column: the block must hold 11 rows.
void LoadWindowCentre(uint8_t* window, const uint8_t* src, int pitch) {
  for (int r = 0; r < 10; ++r) std::memcpy(window + 10 * (r + 1) + 1, src + r * pitch, 8);
}

// Six windows of 100 bytes: the four luma blocks of the macroblock (top-left,
// top-right, bottom-left, bottom-right), then U, then V; chroma at half pitch.
void LoadMacroblockWindows(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                           int pitch) {
  LoadBorderedBlock(windows, srcY, pitch);
  LoadBorderedBlock(windows + 100, srcY + 8, pitch);
  LoadBorderedBlock(windows + 200, srcY + 8 * pitch, pitch);
  LoadBorderedBlock(windows + 300, srcY + 8 * pitch + 8, pitch);
  LoadBorderedBlock(windows + 400, srcU, pitch / 2);
  LoadBorderedBlock(windows + 500, srcV, pitch / 2);
}

void StoreMacroblockWindows(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int pitch) {
  StoreWindowCentre(windows, dstY, pitch);
  StoreWindowCentre(windows + 100, dstY + 8, pitch);
  StoreWindowCentre(windows + 200, dstY + 8 * pitch, pitch);
  StoreWindowCentre(windows + 300, dstY + 8 * pitch + 8, pitch);
  StoreWindowCentre(windows + 400, dstU, pitch / 2);
  StoreWindowCentre(windows + 500, dstV, pitch / 2);
}

// ---------------------------------------------------------------------------
// Block moves.

void LoadBlock4x4(const uint8_t* src, uint8_t* block16, int pitch) {
  for (int r = 0; r < 4; ++r) std::memcpy(block16 + 4 * r, src + r * pitch, 4);
}

// The store forms take the pitch as it comes (a pitch with its low bits
// cleared would misplace the rows of planes whose width is not a multiple of
// 4, such as the chroma of a 1366-wide picture).
void StoreBlock4x4(const uint8_t* block16, uint8_t* dst, int pitch) {
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * pitch, block16 + 4 * r, 4);
}

void LoadBlock8x8(const uint8_t* src, uint8_t* block64, int pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(block64 + 8 * r, src + r * pitch, 8);
}

void StoreBlock8x8(uint8_t* dst, const uint8_t* block64, int pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, block64 + 8 * r, 8);
}

void CopyBlock16x16ToPacked(const uint8_t* src, uint8_t* dst256, int pitch) {
  for (int r = 0; r < 16; ++r) std::memcpy(dst256 + 16 * r, src + r * pitch, 16);
}

void CopyBlock16x8ToPacked(const uint8_t* src, uint8_t* dst128, int pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(dst128 + 16 * r, src + r * pitch, 16);
}

void CopyBlock16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int r = 0; r < 16; ++r) std::memcpy(dst + r * dstPitch, src + r * srcPitch, 16);
}

// Four rows of 16 bytes: bytes 0..7 of each row to dstA, bytes 8..15 to dstB.
void StoreBlockHalves(uint8_t* dstA, uint8_t* dstB, const uint8_t* block64, int pitch) {
  for (int r = 0; r < 4; ++r) {
    std::memcpy(dstA + r * pitch, block64 + 16 * r, 8);
    std::memcpy(dstB + r * pitch, block64 + 16 * r + 8, 8);
  }
}

// Strips for a search window: 56-byte rows of 24 replicated samples and a
// 32-sample column (left edge: slot 25; right edge: slot 28), and the narrow
// (12 + 16 + 12) and wide (24 + 16 + 24) forms of slots 24 and 27; each with
// as many replicated rows above and below as samples on a side.
void BuildStripLeft(const uint8_t* src, uint8_t* strip, int pitch, int rows) {
  BuildStrip(src, strip, pitch, rows, 24, 32, 0, 24);
}
void BuildStripRight(const uint8_t* src, uint8_t* strip, int pitch, int rows) {
  BuildStrip(src, strip, pitch, rows, 0, 32, 24, 24);
}
void BuildStripNarrow(const uint8_t* src, uint8_t* strip, int pitch, int rows) {
  BuildStrip(src, strip, pitch, rows, 12, 16, 12, 12);
}
void BuildStripWide(const uint8_t* src, uint8_t* strip, int pitch, int rows) {
  BuildStrip(src, strip, pitch, rows, 24, 16, 24, 24);
}

// 8 rows of 8 bytes at column `column` and rows 8 x rowBlock .. + 7.
void GatherStripBlock(const uint8_t* strip, uint8_t* block64, int column, int rowBlock) {
  LoadBlock8x8(strip + 56 * 8 * rowBlock + column, block64, 56);
}
void GatherStripBlock32(const uint8_t* buffer, uint8_t* block64, int column, int rowBlock) {
  LoadBlock8x8(buffer + 32 * 8 * rowBlock + column, block64, 32);
}

// Half-sample grid of a 16x16 area: 34 rows of 34 bytes. For source row y
// (0..16) and column x (0..16), row 2y holds the whole sample and the
// horizontal half towards x + 1, row 2y + 1 the vertical half towards y + 1
// and the diagonal half; the source area read is 18 x 18.
void InterpolateHalfPelGrid(const uint8_t* src, uint8_t* grid, int pitch) {
  for (int y = 0; y < 17; ++y) {
    const uint8_t* s = src + y * pitch;
    const uint8_t* n = s + pitch;
    uint8_t* g0 = grid + 34 * (2 * y);
    uint8_t* g1 = g0 + 34;
    for (int x = 0; x < 17; ++x) {
      int h = Avg(s[x], s[x + 1]);
      int hn = Avg(n[x], n[x + 1]);
      g0[2 * x] = s[x];
      g0[2 * x + 1] = uint8_t(h);
      g1[2 * x] = uint8_t(Avg(s[x], n[x]));
      g1[2 * x + 1] = uint8_t(Avg(h, hn));
    }
  }
}

// 16x16 interpolators with the luma rounding of motion compensation.
void InterpolateDiagonal16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * dstPitch + x] = uint8_t(HalfDiagonal(src + y * srcPitch + x, srcPitch));
}
void InterpolateVertical16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * dstPitch + x] = uint8_t(HalfVertical(src + y * srcPitch + x, srcPitch));
}
void InterpolateHorizontal16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * dstPitch + x] = uint8_t(HalfHorizontal(src + y * srcPitch + x));
}

// ---------------------------------------------------------------------------
// Arithmetic on blocks.

void AverageBlocks8x8(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * pitch + c] = uint8_t(Avg(a64[8 * r + c], b64[8 * r + c]));
}

// clip(p + r). A crafted residual can take the sum past the clip table's
// range (-512..639); the sum is saturated instead, which gives the table's
// value everywhere inside that range.
void AddResidual8x8(uint8_t* pixels, const int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      uint8_t& p = pixels[r * pitch + c];
      p = Clip255(p + coefficients[8 * r + c]);
    }
}

void AddResidualRow8(uint8_t* pixels, const int16_t* values8) {
  for (int c = 0; c < 8; ++c) pixels[c] = Clip255(pixels[c] + values8[c]);
}

// Coefficient rows 0, 2, 4, 6 go to evenRows + k x pitch, rows 1, 3, 5, 7 to
// oddRows + k x pitch (k = 0..3).
void AddResidualFields(uint8_t* evenRows, uint8_t* oddRows, const int16_t* coefficients, int pitch) {
  for (int k = 0; k < 4; ++k) {
    AddResidualRow8(evenRows + k * pitch, coefficients + 8 * (2 * k));
    AddResidualRow8(oddRows + k * pitch, coefficients + 8 * (2 * k + 1));
  }
}

void WidenBlock8x8(const uint8_t* src, int16_t* coefficients, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) coefficients[8 * r + c] = int16_t(src[r * pitch + c]);
}

void SubtractBlock8x8(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[8 * r + c] = int16_t(in[8 * r + c] - pixels[r * pitch + c]);
}

void Differences8(int16_t* out, const uint8_t* a, const uint8_t* b) {
  for (int c = 0; c < 8; ++c) out[c] = int16_t(a[c] - b[c]);
}

void CopyCoefficientBlock(int16_t* dst, const int16_t* src) { std::memcpy(dst, src, 128); }
void ClearCoefficientBlock(int16_t* block) { std::memset(block, 0, 128); }

void BiasToBytes(const int16_t* values, uint8_t* block64) {
  for (int i = 0; i < 64; ++i) block64[i] = Clip255(values[i] + 128);
}

// The two coefficient blocks of an 8x16 area become its two fields: A takes
// rows 0, 2, 4, 6 of A then of B; B rows 1, 3, 5, 7 of A then of B.
void SplitFieldBlocks(int16_t* blockA, int16_t* blockB) {
  int16_t top[64], bottom[64];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(top + 8 * k, blockA + 16 * k, 16);
    std::memcpy(top + 8 * (k + 4), blockB + 16 * k, 16);
    std::memcpy(bottom + 8 * k, blockA + 16 * k + 8, 16);
    std::memcpy(bottom + 8 * (k + 4), blockB + 16 * k + 8, 16);
  }
  CopyCoefficientBlock(blockA, top);
  CopyCoefficientBlock(blockB, bottom);
}

// Subtracts 128, or with fixedLevel 0 ((sum + 31) >> 6) - 3, from the 64
// values; returns what it subtracted.
int RemoveBlockMean(int16_t* out, const int16_t* in, int fixedLevel) {
  int level = 128;
  if (fixedLevel == 0) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += in[i];
    level = ((sum + 31) >> 6) - 3;
  }
  for (int i = 0; i < 64; ++i) out[i] = int16_t(in[i] - level);
  return level;
}

int BlockMean8x8(const uint8_t* block64) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += block64[i];
  return (sum + 32) >> 6;
}

// out row 2i = x row 2i - x row 2i+1, out row 2i+1 = y row 2i - y row 2i+1.
void DifferenceAdjacentRows(int16_t* out, const int16_t* x, const int16_t* y) {
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 8; ++c) {
      out[8 * (2 * i) + c] = int16_t(x[8 * (2 * i) + c] - x[8 * (2 * i + 1) + c]);
      out[8 * (2 * i + 1) + c] = int16_t(y[8 * (2 * i) + c] - y[8 * (2 * i + 1) + c]);
    }
}

// out rows 0..7 = x0-x2, x4-x6, y0-y2, y4-y6, x1-x3, x5-x7, y1-y3, y5-y7.
void DifferenceFieldRows(int16_t* out, const int16_t* x, const int16_t* y) {
  static const int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int r = 0; r < 8; ++r) {
    const int16_t* src = (r & 2) ? y : x;
    for (int c = 0; c < 8; ++c)
      out[8 * r + c] = int16_t(src[8 * kFirst[r] + c] - src[8 * (kFirst[r] + 2) + c]);
  }
}

// ---------------------------------------------------------------------------
// Sums of absolute differences: the source block, as it is or interpolated
// at a half-sample position with the rounding of motion compensation,
// against the second block.

#define QV_SAD(Name, W, H, Sample)                                                     \
  int Name(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch) { \
    return SadWith<W, H>(source, second, sourcePitch, secondPitch, Sample);           \
  }
QV_SAD(Sad8x8, 8, 8, kWhole)
QV_SAD(Sad8x8Diagonal, 8, 8, kDiagonal)
QV_SAD(Sad8x8Vertical, 8, 8, kVertical)
QV_SAD(Sad8x8Horizontal, 8, 8, kHorizontal)
QV_SAD(Sad16x16, 16, 16, kWhole)
QV_SAD(Sad16x16Diagonal, 16, 16, kDiagonal)
QV_SAD(Sad16x16Vertical, 16, 16, kVertical)
QV_SAD(Sad16x16Horizontal, 16, 16, kHorizontal)
QV_SAD(Sad16x8, 16, 8, kWhole)
QV_SAD(Sad16x8Diagonal, 16, 8, kDiagonal)
QV_SAD(Sad16x8Vertical, 16, 8, kVertical)
QV_SAD(Sad16x8Horizontal, 16, 8, kHorizontal)
#undef QV_SAD

// ---------------------------------------------------------------------------
// Six-tap family: taps 1 -5 20 20 -5 1 between a sample and the next one.

uint8_t SixTapHorizontalSample(const uint8_t* p) {
  int v = p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3];
  return Clip255((v + 16) >> 5);
}
uint8_t SixTapVerticalSample(const uint8_t* p, int pitch) {
  int v = p[-2 * pitch] - 5 * p[-pitch] + 20 * p[0] + 20 * p[pitch] - 5 * p[2 * pitch] + p[3 * pitch];
  return Clip255((v + 16) >> 5);
}
// The centre of four whole samples: their sum and the four six-tap halves
// around them (top and bottom horizontal, left and right vertical), (sum + 4) >> 3.
uint8_t SixTapCentreSample(const uint8_t* p, int pitch) {
  int sum = p[0] + p[1] + p[pitch] + p[pitch + 1];
  sum += SixTapHorizontalSample(p) + SixTapHorizontalSample(p + pitch);
  sum += SixTapVerticalSample(p, pitch) + SixTapVerticalSample(p + 1, pitch);
  return Clip255((sum + 4) >> 3);
}

void SixTapHorizontal8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstPitch + x] = SixTapHorizontalSample(src + y * srcPitch + x);
}
void SixTapVertical8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstPitch + x] = SixTapVerticalSample(src + y * srcPitch + x, srcPitch);
}
void SixTapCentre8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstPitch + x] = SixTapCentreSample(src + y * srcPitch + x, srcPitch);
}
int SadSixTapHorizontal8x8(const uint8_t* r, const uint8_t* c, int pitch) {
  return SadWith<8, 8>(c, r, pitch, pitch, [](const uint8_t* p, int) { return int(SixTapHorizontalSample(p)); });
}
int SadSixTapVertical8x8(const uint8_t* r, const uint8_t* c, int pitch) {
  return SadWith<8, 8>(c, r, pitch, pitch, [](const uint8_t* p, int pt) { return int(SixTapVerticalSample(p, pt)); });
}
int SadSixTapCentre8x8(const uint8_t* r, const uint8_t* c, int pitch) {
  return SadWith<8, 8>(c, r, pitch, pitch, [](const uint8_t* p, int pt) { return int(SixTapCentreSample(p, pt)); });
}

// ---------------------------------------------------------------------------
// Haar row pairs: row i of the top half (rows 0..n/2-1) with row i of the
// bottom half; sums to the first output, differences to the second.

void HaarRowPairs(const uint8_t* src, int srcPitch, uint8_t* sumOut, uint8_t* diffOut, int outPitch, int width,
                  int rows) {
  const int pairs = rows / 2;
  for (int i = 0; i < pairs; ++i) {
    const uint8_t* a = src + i * srcPitch;
    const uint8_t* b = src + (i + pairs) * srcPitch;
    for (int x = 0; x < width; ++x) {
      sumOut[i * outPitch + x] = Clip255(a[x] + b[x] - 128);
      diffOut[i * outPitch + x] = Clip255(a[x] - b[x] + 128);
    }
  }
}

// Averaging variant: (a + b + 1) >> 1 and clip(((a - b) >> 1) + 128); with
// flag 0 it copies the top rows and fills the difference rows with 128.
void HaarRowPairsAverage(const uint8_t* src, int srcPitch, uint8_t* sumOut, uint8_t* diffOut, int outPitch,
                         int width, int rows, int flag) {
  const int pairs = rows / 2;
  for (int i = 0; i < pairs; ++i) {
    const uint8_t* a = src + i * srcPitch;
    const uint8_t* b = src + (i + pairs) * srcPitch;
    for (int x = 0; x < width; ++x) {
      if (flag) {
        sumOut[i * outPitch + x] = uint8_t(Avg(a[x], b[x]));
        diffOut[i * outPitch + x] = Clip255(((a[x] - b[x]) >> 1) + 128);
      } else {
        sumOut[i * outPitch + x] = a[x];
        diffOut[i * outPitch + x] = 128;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Byte moves outside the table, each in a 32-bit and a 64-bit form.

void Copy24Bytes32(void* dst, const void* src) {
  for (int i = 0; i < 6; ++i) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(src) + 4 * i, 4);
    std::memcpy(static_cast<uint8_t*>(dst) + 4 * i, &w, 4);
  }
}
void Copy24Bytes64(void* dst, const void* src) {
  for (int i = 0; i < 3; ++i) {
    uint64_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(src) + 8 * i, 8);
    std::memcpy(static_cast<uint8_t*>(dst) + 8 * i, &w, 8);
  }
}
void Copy48Bytes32(void* dst, const void* src) {
  Copy24Bytes32(dst, src);
  Copy24Bytes32(static_cast<uint8_t*>(dst) + 24, static_cast<const uint8_t*>(src) + 24);
}
void Copy48Bytes64(void* dst, const void* src) {
  Copy24Bytes64(dst, src);
  Copy24Bytes64(static_cast<uint8_t*>(dst) + 24, static_cast<const uint8_t*>(src) + 24);
}
void Fill24Bytes32(void* dst, int value) {
  const uint32_t w = 0x01010101u * uint8_t(value);
  for (int i = 0; i < 6; ++i) std::memcpy(static_cast<uint8_t*>(dst) + 4 * i, &w, 4);
}
void Fill24Bytes64(void* dst, int value) {
  const uint64_t w = 0x0101010101010101ull * uint8_t(value);
  for (int i = 0; i < 3; ++i) std::memcpy(static_cast<uint8_t*>(dst) + 8 * i, &w, 8);
}

// Slot 63: called between decoding stages; does nothing.
void EmptyStageHook() {}
