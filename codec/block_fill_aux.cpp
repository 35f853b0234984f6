/*
 * Turns run-level streams into blocks of 64 coefficients, scales such blocks back to transform
 * input, and smooths a plane of flat squares by halving them step by step. The two run-level
 * readers share one template and differ only in how they store a value; the sign-magnitude form is
 * what the dequantiser takes. The stream object carries the read positions, so successive calls on
 * it read successive blocks. The pyramid owns the snapshot its level routine reads and runs from
 * the coarsest level down, because each level starts from the result of the one before.
 */
#include "codec/block_fill_aux.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/block_fill.h"
#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/quant_tables.h"

void DequantiseRasterBlock(const CodecContext* c, const uint16_t* values, int16_t* out, int quantIndex, int plane,
                           int intra) {
  // Splits off the sign bit: 0x8005 gives -5, and 0x8000 gives 0.
  auto level = [&](int i) {
    const int magnitude = values[i] & 0x7FFF;
    return (values[i] & 0x8000) ? -magnitude : magnitude;
  };
  int set;
  int32_t dc;
  if (!intra) {
    set = 2;
    dc = int32_t(c->quantMatrix[2][0]) * level(0);
  } else if (plane == 0) {
    set = 0;
    dc = int32_t(c->quantMatrix[0][0]) * level(0);
  } else {
    set = 1;
    dc = int32_t(c->quantMatrix[1][0]) * level(0) + TransformSelfTestWord();
  }
  // The DC takes neither the rounding shift nor quantIndex. The unsigned casts keep its low 16
  // bits, so a product out of range wraps and is not clamped.
  out[0] = int16_t(uint16_t(uint32_t(dc)));
  const uint16_t* q = QuantTables[set][quantIndex & 15];
  for (int i = 1; i < 64; ++i) {
    const int v = level(i);
    const int32_t d = v * int32_t(q[i]);
    // Negative values are negated before the shift so that both signs round alike: v = -4 with q =
    // 13 gives 55 >> 3 = 6, hence -6, where shifting -52 + 3 directly would give -7.
    const int32_t value = v > 0 ? (d + 3) >> 3 : v < 0 ? -((3 - d) >> 3) : 0;
    out[i] = int16_t(uint16_t(uint32_t(value)));
  }
}

namespace {

bool NextSize(RunLevelStreams& s, int* size) {
  if (s.sizePos >= s.sizeCount) return false;
  const uint8_t byte = s.sizes[s.sizePos >> 1];
  *size = (s.sizePos & 1) ? byte >> 4 : byte & 15;
  ++s.sizePos;
  return true;
}

bool NextRun(RunLevelStreams& s, int* run) {
  if (s.runPos >= s.runCount) return false;
  *run = s.runs[s.runPos++];
  return true;
}

bool NextValue(RunLevelStreams& s, int size, int* value) {
  // The min keeps the unsigned subtraction from wrapping when bitPos already lies past bitCount.
  if (s.bitCount - std::min(s.bitCount, s.bitPos) < size_t(size)) return false;
  int v = 0;
  for (int b = 0; b < size; ++b, ++s.bitPos) v |= ((s.bits[s.bitPos >> 3] >> (s.bitPos & 7)) & 1) << b;
  *value = (v >> (size - 1)) & 1 ? v : v - ((1 << size) - 1);
  return true;
}

// Calls put(raster position, value) for each value of one block.
template <class Put>
int ReadRunLevel(RunLevelStreams& s, Put put) {
  // Run 2, size 3 and value -5 store -5 at scan position 2; a size of 15 after that returns 3. On
  // -1 the values already stored and the advanced stream positions remain.
  int position = 0;
  for (;;) {
    int size = 0, run = 0;
    if (!NextSize(s, &size)) return -1;
    if (size == 15) return position;
    if (!NextRun(s, &run)) return -1;
    position += run;
    if (size == 0) continue;
    int value = 0;
    // The position is tested first, as it indexes ZigzagScan below.
    if (position > 63 || !NextValue(s, size, &value)) return -1;
    put(ZigzagScan[position], value);
    ++position;
  }
}

}  // namespace

int ReadRunLevelCoefficients(RunLevelStreams& streams, int16_t* out) {
  std::memset(out, 0, 64 * sizeof(int16_t));
  return ReadRunLevel(streams, [out](int at, int value) { out[at] = int16_t(value); });
}

int ReadRunLevelCoefficientsSignMagnitude(RunLevelStreams& streams, uint16_t* out) {
  std::memset(out, 0, 64 * sizeof(uint16_t));
  return ReadRunLevel(streams, [out](int at, int value) {
    // Sizes up to 14 keep the magnitude below 0x4000, clear of the sign bit: -5 becomes 0x8005.
    out[at] = uint16_t(value < 0 ? 0x8000 | -value : value);
  });
}

int FillEdgeSample(const int16_t* snapshot, int planeWidth, int planeHeight, int x, int y, int own) {
  if (x < 0 || y < 0 || x >= planeWidth || y >= planeHeight) return own;
  return snapshot[ptrdiff_t(y) * planeWidth + x];
}

void RefineFillLevel(int16_t* plane, const int16_t* snapshot, int planeWidth, int planeHeight, const uint8_t* codes,
                     int level) {
  const int across = planeWidth / 8, down = planeHeight / 8;
  const int side = 1 << level, half = side / 2, quarter = half / 2;
  auto refineBlock = [&](int bx, int by) {
    // The block is still flat at this level, so its top-left sample stands for the whole.
    const int own = snapshot[ptrdiff_t(by) * planeWidth + bx];
    for (int q = 0; q < 4; ++q) {
      const int right = q & 1, lower = q >> 1;
      const int qx = bx + right * half, qy = by + lower * half;
      if (qx >= planeWidth || qy >= planeHeight) continue;
      const int outX = right ? bx + side : bx - 1, outY = lower ? by + side : by - 1;
      // The quarter offset probes opposite the quadrant's middle, which matters where smaller
      // squares with different values lie alongside.
      const int beside = FillEdgeSample(snapshot, planeWidth, planeHeight, outX, qy + quarter, own);
      const int vertical = FillEdgeSample(snapshot, planeWidth, planeHeight, qx + quarter, outY, own);
      const int diagonal = FillEdgeSample(snapshot, planeWidth, planeHeight, outX, outY, own);
      // The weights add up to 16. With own and vertical 100, beside and diagonal 60, this is 1448
      // >> 4 = 90.
      const int value = (9 * own + 3 * beside + 3 * vertical + diagonal + 8) >> 4;
      for (int y = qy; y < std::min(qy + half, planeHeight); ++y)
        std::fill(plane + ptrdiff_t(y) * planeWidth + qx, plane + ptrdiff_t(y) * planeWidth + std::min(qx + half, planeWidth),
                  int16_t(value));
    }
  };
  for (int cy = 0; cy < down; ++cy)
    for (int cx = 0; cx < across; ++cx) {
      const int code = codes[cy * across + cx];
      if (code == 0) continue;
      // The low five bits hold the level; squares smaller than the current blocks wait for their
      // own level.
      const int squareLevel = code % 32;
      if (squareLevel < level) continue;
      const int squareSide = 1 << squareLevel;
      const int x0 = cx * 8, y0 = cy * 8;
      for (int by = y0; by < std::min(y0 + squareSide, planeHeight); by += side)
        for (int bx = x0; bx < std::min(x0 + squareSide, planeWidth); bx += side) refineBlock(bx, by);
    }
}

void RefineFillPyramid(int16_t* plane, int planeWidth, int planeHeight, const uint8_t* codes) {
  const int cells = (planeWidth / 8) * (planeHeight / 8);
  int top = 0;
  for (int i = 0; i < cells; ++i)
    if (codes[i] != 0) top = std::max(top, codes[i] % 32);
  std::vector<int16_t> snapshot(size_t(planeWidth) * size_t(planeHeight));
  for (int level = top; level >= 1; --level) {
    // Blocks of one level read each other's borders, so without a fresh copy the result would
    // depend on the visiting order.
    std::copy(plane, plane + snapshot.size(), snapshot.begin());
    RefineFillLevel(plane, snapshot.data(), planeWidth, planeHeight, codes, level);
  }
}

void SetBitInBytes(uint8_t* bytes, size_t bit) { bytes[bit >> 3] |= uint8_t(1u << (bit & 7)); }
void ClearBitInBytes(uint8_t* bytes, size_t bit) { bytes[bit >> 3] &= uint8_t(~(1u << (bit & 7))); }
int TestBitInBytes(const uint8_t* bytes, size_t bit) { return bytes[bit >> 3] & (1u << (bit & 7)); }
int ReadBitOfBytes(const uint8_t* bytes, size_t bit) { return (bytes[bit >> 3] >> (bit & 7)) & 1; }
void FillNoOperation() {}
int FillPassThrough(int value) { return value; }

void ExpandTo2x2(const int16_t* in, int a, int16_t* out) {
  const int wide = 2 * a;
  for (int r = 0; r < a; ++r)
    for (int c = 0; c < a; ++c) {
      const int16_t v = in[r * a + c];
      // With a = 2, the entry at r = 1, c = 1 fills outputs 10, 11, 14 and 15.
      int16_t* group = out + ptrdiff_t(2 * r) * wide + 2 * c;
      group[0] = group[1] = group[wide] = group[wide + 1] = v;
    }
}
