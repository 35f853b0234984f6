/*
 * Decodes the residual of a picture, through the block-fill code here or by handing over to
 * DecodeTextureBlocks. In block-fill mode the data of Y, U and V lie back to back, and each plane
 * passes through the same stages: partition, coefficient arrays, reconstruction. One FillBitReader
 * runs through the first two stages, so each must read exactly its own bits for the next to start
 * in the right place. Codes, arrays and scratch share context->blockFillData, which the next plane
 * overwrites. The binary mask decoders at the two ends are independent of this and read from a
 * PartitionReader instead.
 */
#include "codec/block_fill.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/block_fill_aux.h"
#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/post_filter.h"
#include "codec/quant_tables.h"
#include "codec/texture_decoding.h"
#include "foundation/log.h"

namespace {

// A mask held one byte per sample, or one bit per sample.
struct ByteMask {
  uint8_t* mask;
  void Put(ptrdiff_t at, int value) const { mask[at] = uint8_t(value); }
};
// Put writes both values, clearing as well as setting, so the mask buffer needs no zeroing
// beforehand.
struct BitMask {
  uint8_t* mask;
  void Put(ptrdiff_t at, int value) const {
    if (value)
      SetBitInBytes(mask, size_t(at));
    else
      ClearBitInBytes(mask, size_t(at));
  }
};

// Samples and quadrants outside the mask have no bits in the stream, so the clipping decides what
// is read as well as what is written. A 3x2 mask has a root of side 4: if split, it reads the
// quadrants at (0,0) and (2,0) and skips the two at y = 2; a split at (2,0) then reads two sample
// bits, not four.
template <class Mask>
bool MaskSquare(PartitionReader* r, const Mask& mask, int width, int height, int x, int y, int side) {
  const int w = std::min(side, width - x), h = std::min(side, height - y);
  const int split = int(ReadBitsLE8(r, 1));
  if (!split) {
    const int value = int(ReadBitsLE8(r, 1));
    for (int row = y; row < y + h; ++row)
      for (int col = x; col < x + w; ++col) mask.Put(ptrdiff_t(row) * width + col, value);
    return !r->overrun;
  }
  if (side == 2) {
    for (int row = y; row < y + h; ++row)
      for (int col = x; col < x + w; ++col) mask.Put(ptrdiff_t(row) * width + col, int(ReadBitsLE8(r, 1)));
    return !r->overrun;
  }
  const int half = side / 2;
  const int qx[4] = {x, x + half, x, x + half}, qy[4] = {y, y, y + half, y + half};
  for (int q = 0; q < 4; ++q)
    if (qx[q] < width && qy[q] < height && !MaskSquare(r, mask, width, height, qx[q], qy[q], half)) return false;
  return !r->overrun;
}

// An empty mask succeeds without reading a bit. Otherwise the root side is the smallest power of
// two, at least 2, that covers both dimensions, so halving always ends at side 2.
template <class Mask>
bool MaskQuadtree(PartitionReader* reader, const Mask& mask, int width, int height) {
  if (width <= 0 || height <= 0) return true;
  int side = 2;
  while (side < width || side < height) side *= 2;
  return MaskSquare(reader, mask, width, height, 0, 0, side);
}

// Opens the partition like the texture partitions and reads the mask from it
// with the quadtree decoder of the mask's form.
int MaskPartition(CodecPool* pool, const uint8_t* partition, const uint8_t* end, int id, uint8_t* modelStore,
                  int mode, bool (*quadtree)(PartitionReader*, uint8_t*, int, int), uint8_t* mask, int width,
                  int height) {
  PartitionReader reader;
  const int used = OpenPartition(pool, &reader, partition, end, id, modelStore, mode);
  if (used == 0) return 0;
  const bool ok = quadtree(&reader, mask, width, height);
  // The reader is closed even when the mask failed; only a partition that did not open skips this.
  // A failed mask may be partly written.
  ClosePartitionReader(pool, &reader);
  return ok ? used : 0;
}

// The constructor of this static object fills the kernel slot during static initialization, with
// no explicit call needed.
struct InstallMaskDecoder {
  InstallMaskDecoder() { InstallAuxKernel<kSlotAuxMaskPartitionDecoder>(&DecodeMaskPartition); }
} installMaskDecoder;

// Deepest recursion a value or bit array may take; no encoder output comes
// near it, and it keeps crafted counts from recursing without bound.
constexpr int kMaxDepth = 200;
// At most four nibbles of maximum magnitude (values are 16-bit).
constexpr int kMaxMagnitudeNibbles = 4;

}  // namespace

// Halves the range 0..a with each bit, most significant decision first. For a = 5, half is 3: a 1
// bit leaves 3..5, a 0 bit leaves 0..2. Within a range of three, 0 takes one bit and 1 or 2 take
// two, so the length varies unless a + 1 is a power of two; a = 255 is a plain 8-bit number.
int64_t FillBitReader::SplitValue(int64_t a) {
  int64_t value = 0;
  while (a > 0) {
    const int b = Bit();
    if (a == 1) return value + b;
    const int64_t half = (a + 1) >> 1;
    if (b) {
      value += half;
      a -= half;
    } else {
      a = half - 1;
    }
    if (damaged_) return value;
  }
  return value;
}

// Sizes are rounded up to 16, so each block keeps the alignment of base_. A refused request leaves
// used_ unchanged.
void* FillScratch::Take(size_t bytes) {
  const size_t rounded = (bytes + 15) & ~size_t(15);
  if (rounded > capacity_ - used_) return nullptr;
  void* p = base_ + used_;
  used_ += rounded;
  return p;
}

// The caller already knows n and k, so arrays with a single possible content cost no bits: n = 1,
// k = 0 and k = n. A single one costs just its index.
bool DecodeBitArray(uint8_t* out, int64_t n, int64_t k, FillBitReader& bits, FillScratch& scratch, int depth) {
  if (n <= 0) return true;
  if (k < 0 || k > n || depth > kMaxDepth) {
    bits.MarkDamaged();
    return false;
  }
  if (n == 1) {
    out[0] = k != 0;
    return true;
  }
  if (k == 0 || k == 1) {
    std::memset(out, 0, size_t(n));
    if (k == 1) {
      const int64_t at = bits.SplitValue(n - 1);
      out[at] = 1;
    }
    return !bits.Damaged();
  }
  // With more ones than zeros, the inverse is decoded and flipped. It has n - k < n / 2 ones, so
  // the nested call does not invert again.
  if (n < 2 * k) {
    const size_t mark = scratch.Mark();
    uint8_t* tmp = static_cast<uint8_t*>(scratch.Take(size_t(n)));
    if (tmp == nullptr) {
      bits.MarkDamaged();
      return false;
    }
    const bool ok = DecodeBitArray(tmp, n, n - k, bits, scratch, depth + 1);
    for (int64_t i = 0; i < n; ++i) out[i] = tmp[i] ^ 1;
    scratch.Release(mark);
    return ok;
  }
  // Two ones are fixed as separators, and the other k - 2 are shared out by formula: d before the
  // first, m between them, e after the second. Only the split of the z zeros is sent. For n = 10,
  // k = 4: d = 0, e = 0, m = 2, z = 6; with zb = 3 and za = 1 the parts are 1, 5 and 2 long, plus
  // the two separators. The order zb, then za, is part of the format.
  const int64_t d = (k - 2) / 4, e = (k - d - 2) / 3, m = k - d - e - 2, z = n - k;
  const int64_t zb = bits.SplitValue(z);
  const int64_t za = bits.SplitValue(z - zb);
  int64_t pos = 0;
  if (!DecodeBitArray(out + pos, za + d, d, bits, scratch, depth + 1)) return false;
  pos += za + d;
  out[pos++] = 1;
  if (!DecodeBitArray(out + pos, zb + m, m, bits, scratch, depth + 1)) return false;
  pos += zb + m;
  out[pos++] = 1;
  if (!DecodeBitArray(out + pos, n - pos, e, bits, scratch, depth + 1)) return false;
  return !bits.Damaged();
}

bool DecodeValueArray(int32_t* out, int64_t n, int64_t maximum, int64_t s, FillBitReader& bits, FillScratch& scratch,
                      int depth) {
  if (n <= 0) return true;
  // No value can exceed the sum, so a small s tightens the range. The shortcuts below depend on
  // this M, not on the maximum passed in.
  const int64_t M = std::min(maximum, s);
  if (s < 0 || M < 0 || s > n * M || depth > kMaxDepth) {
    bits.MarkDamaged();
    return false;
  }
  if (n == 1) {
    out[0] = int32_t(s);
    return true;
  }
  if (s == 0) {
    std::fill(out, out + n, 0);
    return true;
  }
  if (s == n * M) {
    std::fill(out, out + n, int32_t(M));
    return true;
  }
  if (s == 1) {
    std::fill(out, out + n, 0);
    out[bits.SplitValue(n - 1)] = 1;
    return !bits.Damaged();
  }
  if (s == n * M - 1) {
    std::fill(out, out + n, int32_t(M));
    out[bits.SplitValue(n - 1)] = int32_t(M - 1);
    return !bits.Damaged();
  }
  const size_t mark = scratch.Mark();
  bool ok = true;
  if (M == 1) {
    uint8_t* b = static_cast<uint8_t*>(scratch.Take(size_t(n)));
    ok = b != nullptr && DecodeBitArray(b, n, s, bits, scratch, depth + 1);
    if (ok)
      for (int64_t i = 0; i < n; ++i) out[i] = b[i];
  } else if (n < 4) {
    int64_t remaining = s;
    for (int64_t i = 0; i < n; ++i) {
      // No bits are read once the remainder is 0 or exactly fills the remaining values with M.
      if (i > 0 && remaining == 0) {
        std::fill(out + i, out + n, 0);
        break;
      }
      if (i > 0 && remaining == M * (n - i)) {
        std::fill(out + i, out + n, int32_t(M));
        break;
      }
      const int64_t v = bits.SplitValue(std::min(M, remaining));
      out[i] = int32_t(v);
      remaining -= v;
    }
  } else if (n * M - s < s) {
    // Past half of the largest possible sum, the distances from M are decoded instead. For n = 4,
    // M = 3, s = 8 the nested call gets the sum 4.
    ok = DecodeValueArray(out, n, M, n * M - s, bits, scratch, depth + 1);
    if (ok)
      for (int64_t i = 0; i < n; ++i) out[i] = int32_t(M - out[i]);
  } else if (n < s) {
    // Values are divided around the mean q into t big ones (above q) and n - t small ones (at most
    // q). The bounds on t come from the sum: t big values add at most t * D above n * q, which
    // must reach r, and at least t * (q + 1), which must not pass s. For n = 4, M = 9, s = 10: q =
    // 2, r = 2, D = 7, so t is in 1..3.
    const int64_t q = s / n, r = s % n, D = M - q;
    const int64_t lo = (r + D - 1) / D, hi = std::min(s / (q + 1), n - 1);
    const int64_t t = lo + bits.SplitValue(hi - lo);
    if (t > n) {
      bits.MarkDamaged();
      scratch.Release(mark);
      return false;
    }
    uint8_t* marks = static_cast<uint8_t*>(scratch.Take(size_t(n)));
    int32_t* big = static_cast<int32_t*>(scratch.Take(size_t(std::max<int64_t>(t, 1)) * 4));
    int32_t* small = static_cast<int32_t*>(scratch.Take(size_t(std::max<int64_t>(n - t, 1)) * 4));
    ok = marks && big && small && DecodeBitArray(marks, n, t, bits, scratch, depth + 1);
    if (ok) {
      // w fixes how far the small values fall short of their maximum B; the big ones take the rest
      // of s. Continuing with t = 2: A = 14, B = 4, low = 0, lim = 4. If w = 1, smallSum is 3 and
      // the big values, stored less q + 1, sum to 10 - 6 - 3 = 1.
      const int64_t A = D * t, B = (n - t) * q, low = std::max<int64_t>(0, t - r);
      const int64_t lim = std::min(A - r, B);
      const int64_t w = bits.SplitValue(lim - low);
      const int64_t smallSum = B - low - w;
      ok = DecodeValueArray(big, t, D - 1, s - (q + 1) * t - smallSum, bits, scratch, depth + 1) &&
           DecodeValueArray(small, n - t, q, smallSum, bits, scratch, depth + 1);
      if (ok) {
        int64_t bi = 0, si = 0;
        for (int64_t i = 0; i < n; ++i) out[i] = marks[i] ? int32_t(q + 1 + big[bi++]) : small[si++];
      }
    }
  } else {
    // Each value is a run of ones, with n - 1 zeros as separators. For n = 4, s = 3 the bits 1 0 0
    // 1 1 0 give 1, 0, 2, 0; the last run has no closing zero and is stored after the loop.
    const int64_t length = s + n - 1;
    uint8_t* b = static_cast<uint8_t*>(scratch.Take(size_t(length)));
    ok = b != nullptr && DecodeBitArray(b, length, s, bits, scratch, depth + 1);
    if (ok) {
      int64_t index = 0, run = 0;
      for (int64_t i = 0; i < length && index < n; ++i) {
        if (b[i]) {
          ++run;
        } else {
          out[index++] = int32_t(run);
          run = 0;
        }
      }
      if (index < n) out[index++] = int32_t(run);
      while (index < n) out[index++] = 0;
    }
  }
  scratch.Release(mark);
  if (!ok) bits.MarkDamaged();
  return ok && !bits.Damaged();
}

bool DecodeFillCoefficients(int16_t* out, int64_t k, FillBitReader& bits, FillScratch& scratch) {
  // The step is a 9-bit number, 0..511. A step of 0 ends the position here, with all values 0.
  const int step = bits.Bit() * 256 + int(bits.SplitValue(255));
  if (step == 0) {
    std::fill(out, out + k, int16_t(0));
    return !bits.Damaged();
  }
  if (k == 0) return !bits.Damaged();
  int64_t c = 0;
  int shift = 0;
  // The largest magnitude c comes in nibbles, lowest first, each announced by a 1 bit: nibbles 3
  // and 2 give 3 + 2 * 16 = 35. A fifth announcement marks the data damaged.
  while (bits.Bit()) {
    if (shift >= 4 * kMaxMagnitudeNibbles) {
      bits.MarkDamaged();
      return false;
    }
    const int nibble = bits.Bit() * 8 + int(bits.SplitValue(7));
    c += int64_t(nibble) << shift;
    shift += 4;
    if (bits.Damaged()) return false;
  }
  const int64_t total = bits.SplitValue(k * c);
  const size_t mark = scratch.Mark();
  int32_t* magnitudes = static_cast<int32_t*>(scratch.Take(size_t(k) * 4));
  if (magnitudes == nullptr || !DecodeValueArray(magnitudes, k, c, total, bits, scratch)) {
    bits.MarkDamaged();
    return false;
  }
  for (int64_t i = 0; i < k; ++i) {
    int32_t v = magnitudes[i] * step;
    // Sign bits follow the complete magnitude array, and zero magnitudes have none.
    if (magnitudes[i] != 0 && bits.Bit()) v = -v;
    out[i] = int16_t(uint16_t(uint32_t(v)));
  }
  scratch.Release(mark);
  return !bits.Damaged();
}

namespace {

struct SquareWalk {
  const uint8_t* codes;
  int cellsAcross;
  int planeWidth, planeHeight;
  int level;       // the level whose squares are collected
  int32_t* found;  // cell indexes of the squares met, in walk order
  int64_t count;
  int64_t capacity;

  void Walk(int x, int y, int l) {
    if (l == level) {
      if (count < capacity) found[count] = (y >> 3) * cellsAcross + (x >> 3);
      ++count;
      return;
    }
    // The low seven bits drop kFillUncoded, so a coded or uncoded square of this level ends the
    // descent. Levels above kFillMaxLevel cannot be stored as codes and are always divided.
    if (l <= kFillMaxLevel && (codes[(y >> 3) * cellsAcross + (x >> 3)] & 127) == l) return;
    const int half = 1 << (l - 1);
    const int qx[4] = {x, x + half, x, x + half}, qy[4] = {y, y, y + half, y + half};
    for (int q = 0; q < 4; ++q)
      if (qx[q] < planeWidth && qy[q] < planeHeight) Walk(qx[q], qy[q], l - 1);
  }
};

// A root side of 2^20 samples limits the walk to planes of at most that width and height.
constexpr int kRootLevel = 20;

}  // namespace

int64_t CollectOpenFillSquares(const uint8_t* codes, int cellsAcross, int cellsDown, int level, int32_t* found,
                               int64_t capacity) {
  SquareWalk walk{codes, cellsAcross, cellsAcross * 8, cellsDown * 8, level, found, 0, capacity};
  walk.Walk(0, 0, kRootLevel);
  return walk.count;
}

bool ParseFillPartition(uint8_t* codes, FillBitReader& bits, int planeWidth, int planeHeight, FillScratch& scratch) {
  const int across = planeWidth / 8, down = planeHeight / 8;
  if (across <= 0 || down <= 0) return false;
  const int64_t cells = int64_t(across) * down;
  std::memset(codes, 0, size_t(cells));
  const int minLevel = 3 + bits.Bit() * 4 + int(bits.SplitValue(3));
  const int maxLevel = 3 + bits.Bit() * 4 + int(bits.SplitValue(3));
  // A partition whose smallest squares are larger than its largest cannot
  // be walked down to its leaves.
  if (bits.Damaged() || minLevel > maxLevel || maxLevel > kFillMaxLevel) {
    bits.MarkDamaged();
    return false;
  }
  const size_t mark = scratch.Mark();
  int32_t* found = static_cast<int32_t*>(scratch.Take(size_t(cells) * 4));
  uint8_t* a1 = static_cast<uint8_t*>(scratch.Take(size_t(cells)));
  uint8_t* a2 = static_cast<uint8_t*>(scratch.Take(size_t(cells)));
  if (!found || !a1 || !a2) {
    bits.MarkDamaged();
    return false;
  }
  // Larger squares must be placed first: the codes written in one pass are what stops the next,
  // finer walk from entering them. When no square is open at a level, none is open below it
  // either.
  for (int L = maxLevel; L > minLevel; --L) {
    const int64_t N = std::min(CollectOpenFillSquares(codes, across, down, L, found, cells), cells);
    if (N == 0) break;
    // a1 has one flag per open square, a2 one per square taken. With N = 4, a1 = 1 0 1 1 and a2 =
    // 0 1 0, the squares become L, still open, L + 128 and L.
    const int64_t u = bits.SplitValue(N);
    if (!DecodeBitArray(a1, N, u, bits, scratch)) return false;
    const int64_t v = bits.SplitValue(u);
    if (!DecodeBitArray(a2, u, v, bits, scratch)) return false;
    int64_t taken = 0;
    for (int64_t i = 0; i < N; ++i)
      if (a1[i]) codes[found[i]] = uint8_t(L + (a2[taken++] ? kFillUncoded : 0));
  }
  // Whatever is still open becomes a coded square of the smallest level without any flag in the
  // stream.
  const int64_t leaves = std::min(CollectOpenFillSquares(codes, across, down, minLevel, found, cells), cells);
  for (int64_t i = 0; i < leaves; ++i) codes[found[i]] = uint8_t(minLevel);
  scratch.Release(mark);
  return !bits.Damaged();
}

void InverseDctLimited(const int16_t* coefficients, int n, int16_t* out, int pitch) {
  alignas(16) int16_t in[64];
  alignas(16) int16_t block[64];
  for (int i = 0; i < 64; ++i) in[i] = kZigzagIndexOfRaster[i] <= n ? coefficients[i] : 0;
  // The transform kernels take 16-byte aligned blocks: a packed, aligned
  // output is written at once, any other through an aligned block.
  int16_t* target = pitch == 8 && (reinterpret_cast<uintptr_t>(out) & 15) == 0 ? out : block;
  TransformAt<kSlotInverseDct>()(in, target);
  if (target != out)
    for (int r = 0; r < 8; ++r) std::memcpy(out + ptrdiff_t(r) * pitch, block + r * 8, 8 * sizeof(int16_t));
}


// A square larger than 8x8 spreads each output over sw x sh samples: each
// output row, widened once, is added to its sh picture rows. A square cut
// by a plane edge that is no multiple of 8 covers 8 sw columns and 8 sh rows
// and leaves the plane's last few samples as they are.
void SpreadFillSquare(uint8_t* dst, const int16_t* out, int w, int h, int pitch) {
  // For w = 32, sw is 4 and output column 3 covers samples 12..15. The divisions round down, so w
  // = 20 gives span 16.
  const int sh = h / 8, sw = w / 8, span = 8 * sw;
  alignas(16) int16_t spread[1 << kFillMaxLevel];
  if (w > int(sizeof spread / sizeof spread[0])) return;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < sw; ++k) spread[c * sw + k] = out[r * 8 + c];
    for (int y = r * sh; y < (r + 1) * sh; ++y) {
      uint8_t* row = dst + ptrdiff_t(y) * pitch;
      // Sixteen samples at a time, a loop of fixed length the compiler
      // turns into vector steps.
      int x = 0;
      for (; x + 16 <= span; x += 16)
        for (int k = 0; k < 16; ++k) row[x + k] = Clip255(row[x + k] + spread[x + k]);
      for (; x < span; ++x) row[x] = Clip255(row[x] + spread[x]);
    }
  }
}

void ReconstructFillSquare(uint8_t* dst, const int16_t* coefficients, size_t stride, int n, int w, int h,
                           int pitch) {
  // Only the positions up to n are sent: the others stay 0, and the
  // transform takes the block as it is.
  alignas(16) int16_t limited[64] = {};
  // Reading stops at n because the arrays past it were not filled for this plane and may hold old
  // work data.
  for (int j = 0; j <= n && j < 64; ++j) {
    const size_t raster = ZigzagScan[j];
    limited[raster] = coefficients[raster * stride];
  }
  alignas(16) int16_t out[64];
  TransformAt<kSlotInverseDct>()(limited, out);
  // An 8x8 square takes one transform output per sample: the residual kernel.
  if (w == 8 && h == 8) {
    KernelAt<kSlotAddResidual8x8>()(dst, out, pitch);
    return;
  }
  if (w > (1 << kFillMaxLevel)) return;
  ExtraKernelAt<kSlotSpreadFillSquare>()(dst, out, w, h, pitch);
}

int DecodeBlockFillPlane(CodecContext* context, uint8_t* plane, const uint8_t* data, const uint8_t* end,
                         int planeWidth, int planeHeight, int isLuma, TextureBlock* records) {
  (void)isLuma;
  if (end - data < 2) return -1;
  // An empty plane is just these two bytes, with the low 15 bits zero; its samples and records
  // stay untouched.
  if (((data[0] | data[1] << 8) & 0x7FFF) == 0) return 2;
  const int across = planeWidth / 8, down = planeHeight / 8;
  const int64_t cells = int64_t(across) * down;
  // Work areas inside blockFillData: codes, 64 coefficient arrays of one
  // entry per cell, then scratch.
  const size_t areaBytes = size_t(LumaPlaneSize(context)) * 10;
  const size_t fixedBytes = ((size_t(cells) + 15) & ~size_t(15)) + 64 * size_t(cells) * 2;
  // The arrays must leave room for scratch. They are spaced by cells, the upper limit of k, since
  // k is known only after the partition is parsed.
  if (cells <= 0 || fixedBytes >= areaBytes) return -1;
  uint8_t* codes = context->blockFillData;
  int16_t* arrays = reinterpret_cast<int16_t*>(codes + ((size_t(cells) + 15) & ~size_t(15)));
  FillScratch scratch(context->blockFillData + fixedBytes, areaBytes - fixedBytes);
  FillBitReader bits(data + 2, size_t(end - data - 2));

  if (!ParseFillPartition(codes, bits, planeWidth, planeHeight, scratch)) return -1;
  // k counts coded squares only: uncoded codes start at 131 and have no coefficients.
  int64_t k = 0;
  for (int64_t i = 0; i < cells; ++i)
    if (codes[i] >= 1 && codes[i] <= 126) ++k;
  int n = 0;
  for (int b = 0; b < 6; ++b) n |= bits.Bit() << b;
  // n is 0..63, so at least one position is always read. Positions arrive in zigzag order but are
  // stored by raster index.
  for (int j = 0; j <= n; ++j)
    if (!DecodeFillCoefficients(arrays + size_t(ZigzagScan[j]) * size_t(cells), k, bits, scratch)) return -1;
  if (bits.Damaged()) return -1;
  // The size is rounded up to whole 16-bit units after the 2-byte head: 17 bits read give 2 + 2 *
  // 2 = 6 bytes. Samples change only after this point, so damage found earlier leaves the plane as
  // it was.
  const int size = 2 + 2 * int((bits.BitsRead() + 15) / 16);
  ReconstructFillPlane(plane, codes, arrays, n, planeWidth, planeHeight, records);
  return size;
}

void ReconstructFillPlane(uint8_t* plane, const uint8_t* codes, const int16_t* arrays, int n, int planeWidth,
                          int planeHeight, TextureBlock* records) {
  const int across = planeWidth / 8, down = planeHeight / 8;
  const size_t cells = size_t(across) * size_t(down);
  // Numbers the coded squares row by row, not in the partition's walk order. Uncoded squares must
  // not advance it, or later squares would get the wrong coefficients.
  size_t square = 0;
  for (int cy = 0; cy < down; ++cy)
    for (int cx = 0; cx < across; ++cx) {
      const int code = codes[cy * across + cx];
      if (code == 0) continue;
      // The remainder gives the level for both kinds of code: 5 and 133 both yield 5, a side of
      // 32.
      const int x = cx * 8, y = cy * 8, side = 1 << (code % 32);
      const int w = std::min(side, planeWidth - x), h = std::min(side, planeHeight - y);
      const bool coded = code <= 126;
      if (coded) {
        ReconstructFillSquare(plane + ptrdiff_t(y) * planeWidth + x, arrays + square, cells, n, w, h, planeWidth);
        ++square;
      }
      // Rounding up includes a cell the square covers only in part; the limits down and across
      // keep the index inside the records.
      for (int ry = cy; ry < std::min(down, cy + (h + 7) / 8); ++ry)
        for (int rx = cx; rx < std::min(across, cx + (w + 7) / 8); ++rx) records[ry * across + rx].coded = coded;
    }
}

int DecodeBlockFillPicture(CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                           const uint8_t* data, const uint8_t* end) {
  const int cw = c->width / 2, ch = c->chromaFormat == 0 ? c->height / 2 : c->height;
  int used = DecodeBlockFillPlane(c, targetY, data, end, c->width, c->height, 1, c->blockRecordsY);
  if (used < 0) return -1;
  int total = used;
  used = DecodeBlockFillPlane(c, targetU, data + total, end, cw, ch, 0, c->blockRecordsU);
  if (used < 0) return -1;
  total += used;
  used = DecodeBlockFillPlane(c, targetV, data + total, end, cw, ch, 0, c->blockRecordsV);
  if (used < 0) return -1;
  total += used;
  // The filters run only when all three planes decoded. A failure in U or V returns before them,
  // with the earlier planes already changed.
  BlockFillPostFilterLuma(c, targetY, 1);
  BlockFillPostFilterChroma(c, targetU, 1, 1);
  BlockFillPostFilterChroma(c, targetV, 1, 0);
  return total;
}

int DecodeTexture(CodecContext* c, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV, const uint8_t* data,
                  const uint8_t* end) {
  if (c->blockFillMode) {
    const int used = DecodeBlockFillPicture(c, targetY, targetU, targetV, data, end);
    if (used < 0) LogConsoleThrottled("Block-fill data damaged\n");
    return used;
  }
  // Counts 8x8 blocks at 1.5 samples per pixel: 64x64 gives 96, that is 64 luma and 32 chroma. The
  // 64-bit product avoids overflow on large pictures.
  const int count = int(int64_t(c->width) * c->height * 3 / 128);
  const int used =
      DecodeTextureBlocks(c, c->blockRecords, count, c->width, c->height, data, end, targetY, targetU, targetV);
  if (used < 0) return -1;
  for (int k = 0; k < count; ++k) c->blockModes[k] = c->blockRecords[k].quantIndex;
  return used;
}

bool DecodeMaskQuadtree(PartitionReader* reader, uint8_t* mask, int width, int height) {
  return MaskQuadtree(reader, ByteMask{mask}, width, height);
}

bool DecodeMaskQuadtreeBits(PartitionReader* reader, uint8_t* mask, int width, int height) {
  return MaskQuadtree(reader, BitMask{mask}, width, height);
}

int DecodeMaskPartition(CodecPool* pool, const uint8_t* partition, const uint8_t* end, int id, uint8_t* modelStore,
                        int mode, uint8_t* mask, int width, int height) {
  return MaskPartition(pool, partition, end, id, modelStore, mode, &DecodeMaskQuadtree, mask, width, height);
}

int DecodeMaskPartitionBits(CodecPool* pool, const uint8_t* partition, const uint8_t* end, int id,
                            uint8_t* modelStore, int mode, uint8_t* mask, int width, int height) {
  return MaskPartition(pool, partition, end, id, modelStore, mode, &DecodeMaskQuadtreeBits, mask, width, height);
}
