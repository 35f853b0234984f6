#include "codec/block_vectors.h"

#include <cstdlib>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/motion_comp.h"

namespace {

constexpr int kZero = kZeroVector;
const BlockInfo kDefaultNeighbour = {kZero, kZero, kZero, kZero, 1, 0, 0, 0, 0, 0, {0, 0}};

}  // namespace

int AverageBiased(int a, int b) {
  const int s = a + b - 8192;
  return s < 0 ? 4096 - ((1 - s) >> 1) : ((s + 1) >> 1) + 4096;
}

int MeanOf4Columns(int* out, const uint8_t* pixels, int stride, int rows) {
  int sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 4; ++c) sum += pixels[r * stride + c];
  const int mean = rows > 0 ? (sum + 2 * rows) / (4 * rows) : 0;
  if (out) *out = mean;
  return mean;
}

int DecodeSignedValue(int prediction, BinDecoder* magnitude, BinDecoder* sign, int base) {
  int m;
  {
    BinRun bin(magnitude);
    int n = 0;
    while (!bin(16 * base + n)) {
      if (++n > kMaxVectorPrefix) {
        magnitude->MarkDamaged();
        return kZero;
      }
    }
    int v = 1 << n;
    for (int k = 0; k < n; ++k) v |= bin(512 + k) << k;
    m = v - 1;
  }
  int r = prediction;
  if (m != 0) r = DecodeBin(sign, base) ? prediction - m : prediction + m;
  return r > 8191 || r < 0 ? kZero : r;
}

VectorPair DecodeVectorPair(int px, int py, BinDecoder* sign, BinDecoder* zero, BinDecoder* first,
                            BinDecoder* second) {
  int f;
  if (DecodeBin(zero, 0)) {
    f = 1;
    px = py = kZero;
  } else {
    f = 2 * ((py < kZero ? 1 : 0) + 2 * (px < kZero ? 1 : 0));
  }
  VectorPair pair;
  pair.x = DecodeSignedValue(px, first, sign, f);
  pair.y = DecodeSignedValue(py, second, sign, f);
  return pair;
}

int DecodeBlockVectors(CodecContext* c, const uint8_t* data, const uint8_t* end) {
  const int bw = c->width / 8;
  const int bh = c->height / 8;
  BlockInfo* field = reinterpret_cast<BlockInfo*>(c->motionField);
  for (int k = 0; k < bw * bh; ++k) {
    field[k].done = 0;
    field[k].flatOrPrevious = 0;
    field[k].overlapLuma = 0;
    field[k].overlapChroma = 0;
  }
  PartitionReader readers[5];
  bool opened[5] = {};
  const uint8_t* at = data;
  int last20 = 0;
  bool damaged = false;
  for (int k = 0; k < 5 && !damaged; ++k) {
    const int used = OpenPartition(c->pool, &readers[k], at, end, 16 + k, c->partitionModels, c->modelMode);
    if (used == 0) {
      damaged = true;
      break;
    }
    opened[k] = true;
    if (k == 4) last20 = used;
    at += used;
  }
  auto closeAll = [&] {
    for (int k = 0; k < 5; ++k)
      if (opened[k]) ClosePartitionReader(c->pool, &readers[k]);
  };
  if (damaged) {
    closeAll();
    return -1;
  }
  // The five decoders take one block of the slice decoder's pool: nothing in
  // decoding asks the system for memory.
  BinDecoder* decoders = static_cast<BinDecoder*>(CodecPoolAlloc(c->pool, 5 * sizeof(BinDecoder)));
  if (decoders == nullptr) {
    closeAll();
    return -1;
  }
  for (int k = 0; k < 5; ++k) InitBinDecoder(&decoders[k], &readers[k]);
  BinDecoder* const sign = &decoders[0];
  BinDecoder* const zero = &decoders[1];
  BinDecoder* const first = &decoders[2];
  BinDecoder* const second = &decoders[3];
  BinDecoder* const flags = &decoders[4];
  const bool noBins = last20 == 2;
  const bool blockFill = c->blockFillMode != 0;
  int lastFlat[3] = {128, 128, 128};

  for (int i = 0; i < bw; ++i)
    for (int j = 0; j < bh; ++j) {
      BlockInfo& b = field[j * bw + i];
      if (b.done) continue;
      if (noBins) {
        b.vector1X = b.vector1Y = b.vector2X = b.vector2Y = kZero;
        b.mode = 1;
        b.twoVectors = 0;
        b.flatOrPrevious = 0;
      } else {
        const BlockInfo* above = j > 0 ? &field[(j - 1) * bw + i] : nullptr;
        const BlockInfo* left = i > 0 ? &field[j * bw + i - 1] : nullptr;
        const BlockInfo& n1 = above ? *above : left ? *left : kDefaultNeighbour;
        const BlockInfo& n2 = left ? *left : above ? *above : kDefaultNeighbour;
        const int twoContext = n1.twoVectors + n2.twoVectors;
        const int flatContext = 8 + 4 * (n1.flatOrPrevious + n2.flatOrPrevious);
        if (!blockFill) {
          b.twoVectors = uint8_t(DecodeBin(flags, twoContext));
          b.flatOrPrevious = uint8_t(DecodeBin(flags, flatContext));
        } else {
          b.flatOrPrevious = uint8_t(DecodeBin(flags, flatContext));
          b.twoVectors = b.flatOrPrevious ? 0 : uint8_t(DecodeBin(flags, twoContext));
        }
        const int k = 4 * (32 + 16 * n2.mode + n1.mode);
        if (!DecodeBin(flags, k)) b.mode = 1;
        else if (!DecodeBin(flags, k + 1)) b.mode = 0;
        else b.mode = DecodeBin(flags, k + 2) ? 3 : 2;

        if (blockFill && b.flatOrPrevious) {
          int a[3] = {lastFlat[0], lastFlat[1], lastFlat[2]};
          if (n2.flatOrPrevious) a[0] = n2.vector1Y, a[1] = n2.vector2X, a[2] = n2.vector2Y;
          int cc[3] = {a[0], a[1], a[2]};
          if (n1.flatOrPrevious) cc[0] = n1.vector1Y, cc[1] = n1.vector2X, cc[2] = n1.vector2Y;
          if (!n2.flatOrPrevious) a[0] = cc[0], a[1] = cc[1], a[2] = cc[2];
          b.vector1Y = int16_t(DecodeSignedValue((a[0] + cc[0] + 1) >> 1, first, sign, 7));
          lastFlat[0] = b.vector1Y;
          if ((i & 1) == 0 && (j & 1) == 0) {
            const bool right = i + 1 < bw, below = j + 1 < bh;
            const int u = DecodeSignedValue((a[1] + cc[1] + 1) >> 1, second, sign, 7);
            b.vector2X = int16_t(u);
            if (right) field[j * bw + i + 1].vector2X = int16_t(u);
            if (below) field[(j + 1) * bw + i].vector2X = int16_t(u);
            if (right && below) field[(j + 1) * bw + i + 1].vector2X = int16_t(u);
            const int v = DecodeSignedValue((a[2] + cc[2] + 1) >> 1, second, sign, 7);
            b.vector2Y = int16_t(v);
            if (right) field[j * bw + i + 1].vector2Y = int16_t(v);
            if (below) field[(j + 1) * bw + i].vector2Y = int16_t(v);
            if (right && below) field[(j + 1) * bw + i + 1].vector2Y = int16_t(v);
            lastFlat[1] = u;
            lastFlat[2] = v;
          }
        } else {
          const BlockInfo& p1 = blockFill && n1.flatOrPrevious ? kDefaultNeighbour : n1;
          const BlockInfo& p2 = blockFill && n2.flatOrPrevious ? kDefaultNeighbour : n2;
          const int px = AverageBiased(p1.vector1X, p2.vector1X);
          const int py = AverageBiased(p1.vector1Y, p2.vector1Y);
          if (b.twoVectors == 0 || c->fieldPrediction == 1) {
            const VectorPair v = DecodeVectorPair(px, py, sign, zero, first, second);
            b.vector1X = b.vector2X = int16_t(v.x);
            b.vector1Y = b.vector2Y = int16_t(v.y);
          }
          if (b.twoVectors == 1 && c->fieldPrediction == 1) {
            const VectorPair v = DecodeVectorPair(AverageBiased(p2.vector2X, p1.vector2X),
                                                  AverageBiased(p1.vector2Y, p2.vector2Y), sign, zero, first, second);
            b.vector2X = int16_t(v.x);
            b.vector2Y = int16_t(v.y);
          }
        }
      }
      const int span = b.mode == 0 ? 1 : b.mode == 1 ? 2 : b.mode == 2 ? 4 : 8;
      for (int dj = 0; dj < span && j + dj < bh; ++dj)
        for (int di = 0; di < span && i + di < bw; ++di) {
          if (di == 0 && dj == 0) continue;
          BlockInfo& o = field[(j + dj) * bw + i + di];
          o.vector1X = b.vector1X;
          o.vector1Y = b.vector1Y;
          o.vector2X = b.vector2X;
          o.vector2Y = b.vector2Y;
          o.twoVectors = b.twoVectors;
          o.flatOrPrevious = b.flatOrPrevious;
          o.mode = 0;
          o.done = 1;
        }
      b.done = 1;
      b.mode = 0;
    }
  for (int k = 0; k < 5; ++k) {
    FinishBinDecoder(&decoders[k]);
    if (decoders[k].Damaged()) damaged = true;
  }
  CodecPoolFree(c->pool, decoders);
  for (int k = 0; k < 5; ++k)
    if (readers[k].overrun) damaged = true;
  closeAll();
  return damaged ? -1 : int(at - data);
}
