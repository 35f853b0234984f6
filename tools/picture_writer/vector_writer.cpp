/*
 * Codes a picture's block sizes, vectors and flat colours as binary decisions in five encoders,
 * while keeping the record field the decoder would hold at the same point. Blocks are visited
 * column by column, and each takes its contexts and predictions from the records above and to the
 * left, so a block's record has to be final before the next one is coded. Vectors go through the
 * pair coder to the signed-value coder; flat colours reach the latter directly.
 */
#include "tools/picture_writer/vector_writer.h"

#include <cstdlib>

namespace qvw {

namespace {

// Averages two values biased by 4096, rounding halves away from zero on both sides: 4097 and 4096
// give 4097, 4095 and 4096 give 4095.
int Mean(int a, int b) {
  const int s = a + b - 8192;
  return s < 0 ? 4096 - ((1 - s) >> 1) : ((s + 1) >> 1) + 4096;
}

// done marks blocks already covered by a visited one. mode only feeds contexts: it is 0 throughout
// the field and 1 just for the neighbour used outside the picture.
struct Sim {
  VectorResult r;
  int mode = 0;
  bool done = false;
};

}  // namespace

void EncodeSignedValue(BinEncoder& magnitude, BinEncoder& sign, int value, int prediction, int base) {
  const int d = value - prediction;
  const int v = std::abs(d) + 1;
  // n is the place of the top bit of v. For d = -5, v is 6 and n is 2: two 0 decisions, a 1, the
  // low bits 0 and 1, then the sign. For d = 0 a single 1 is coded and no sign.
  int n = 0;
  while ((2 << n) <= v) ++n;
  for (int k = 0; k < n; ++k) magnitude.Encode((16 * base + k) & 1023, 0);
  magnitude.Encode((16 * base + n) & 1023, 1);
  for (int k = 0; k < n; ++k) magnitude.Encode(512 + k, (v >> k) & 1);
  if (d != 0) sign.Encode(base, d < 0 ? 1 : 0);
}

void EncodeVectorPair(BinEncoder& sign, BinEncoder& zero, BinEncoder& first, BinEncoder& second, int x, int y,
                      int px, int py, bool fromZero) {
  int f;
  zero.Encode(0, fromZero ? 1 : 0);
  if (fromZero) {
    f = 1;
    px = py = 4096;
  } else {
    // Gives 0, 2, 4 or 6; with 1 for the zero prediction and 7 for flat colours, the three uses
    // share neither unary nor sign models.
    f = 2 * ((py < 4096 ? 1 : 0) + 2 * (px < 4096 ? 1 : 0));
  }
  EncodeSignedValue(first, sign, x, px, f);
  EncodeSignedValue(second, sign, y, py, f);
}

void EncodeBlockVectors(CodedPictureWriter& picture, int width, int height, bool blockFill,
                        const std::function<VectorChoice(int i, int j)>& choose,
                        const std::vector<VectorResult>& previous, std::vector<VectorResult>* result) {
  const int bw = width / 8, bh = height / 8;
  std::vector<Sim> field(size_t(bw * bh));
  // Old values can survive in flat blocks, which leave vector1X alone, and also their chroma when
  // the first block of their 2x2 group is not flat.
  for (size_t k = 0; k < field.size(); ++k) {
    if (k < previous.size()) field[k].r = previous[k];
    field[k].r.flatOrPrevious = 0;
  }
  Sim outside;
  outside.mode = 1;
  BinEncoder sign, zero, first, second, flags;
  int lastFlat[3] = {128, 128, 128};
  auto pair = [&](int x, int y, int px, int py, bool useZero) {
    EncodeVectorPair(sign, zero, first, second, x, y, px, py, useZero);
  };
  for (int i = 0; i < bw; ++i)
    for (int j = 0; j < bh; ++j) {
      Sim& b = field[size_t(j * bw + i)];
      if (b.done) continue;
      const VectorChoice ch = choose(i, j);
      const Sim* above = j > 0 ? &field[size_t((j - 1) * bw + i)] : nullptr;
      const Sim* left = i > 0 ? &field[size_t(j * bw + i - 1)] : nullptr;
      const Sim& n1 = above ? *above : left ? *left : outside;
      const Sim& n2 = left ? *left : above ? *above : outside;
      b.r.flatOrPrevious = ch.flatOrPrevious;
      // A flat block keeps its chroma in the second vector's fields, so it cannot have two
      // vectors.
      b.r.twoVectors = blockFill && ch.flatOrPrevious ? 0 : ch.twoVectors;
      const int twoContext = n1.r.twoVectors + n2.r.twoVectors;
      const int flatContext = 8 + 4 * (n1.r.flatOrPrevious + n2.r.flatOrPrevious);
      if (!blockFill) {
        flags.Encode(twoContext, b.r.twoVectors);
        flags.Encode(flatContext, b.r.flatOrPrevious);
      } else {
        flags.Encode(flatContext, b.r.flatOrPrevious);
        if (!b.r.flatOrPrevious) flags.Encode(twoContext, b.r.twoVectors);
      }
      // Only the first block lacks both neighbours, so k is 196 there and 128 everywhere else.
      const int k = 4 * (32 + 16 * n2.mode + n1.mode);
      if (ch.mode == 1) {
        flags.Encode(k, 0);
      } else {
        flags.Encode(k, 1);
        if (ch.mode == 0) {
          flags.Encode(k + 1, 0);
        } else {
          flags.Encode(k + 1, 1);
          flags.Encode(k + 2, ch.mode == 3 ? 1 : 0);
        }
      }
      if (blockFill && ch.flatOrPrevious) {
        int a[3] = {lastFlat[0], lastFlat[1], lastFlat[2]};
        // Flat neighbours are averaged, a single one predicts alone, and with none the last coded
        // colours do. Luma 100 and 121 predict 111.
        if (n2.r.flatOrPrevious) a[0] = n2.r.vector1Y, a[1] = n2.r.vector2X, a[2] = n2.r.vector2Y;
        int c[3] = {a[0], a[1], a[2]};
        if (n1.r.flatOrPrevious) c[0] = n1.r.vector1Y, c[1] = n1.r.vector2X, c[2] = n1.r.vector2Y;
        if (!n2.r.flatOrPrevious) a[0] = c[0], a[1] = c[1], a[2] = c[2];
        EncodeSignedValue(first, sign, ch.flatY, (a[0] + c[0] + 1) >> 1, 7);
        b.r.vector1Y = lastFlat[0] = ch.flatY;
        // Chroma is coded once per 2x2 group and stored in all its blocks now, so that later flat
        // blocks of the group find it in their records.
        if (i % 2 == 0 && j % 2 == 0) {
          EncodeSignedValue(second, sign, ch.flatU, (a[1] + c[1] + 1) >> 1, 7);
          EncodeSignedValue(second, sign, ch.flatV, (a[2] + c[2] + 1) >> 1, 7);
          for (int dj = 0; dj < 2 && j + dj < bh; ++dj)
            for (int di = 0; di < 2 && i + di < bw; ++di) {
              field[size_t((j + dj) * bw + i + di)].r.vector2X = ch.flatU;
              field[size_t((j + dj) * bw + i + di)].r.vector2Y = ch.flatV;
            }
          lastFlat[1] = ch.flatU;
          lastFlat[2] = ch.flatV;
        }
      } else {
        // A flat record holds colours in vector1Y and the second vector, which must not be
        // averaged as motion.
        const Sim& p1 = blockFill && n1.r.flatOrPrevious ? outside : n1;
        const Sim& p2 = blockFill && n2.r.flatOrPrevious ? outside : n2;
        // A neighbour outside the picture (and, in block-fill mode, a flat
        // one) counts as zero vectors.
        pair(ch.vector1X, ch.vector1Y, Mean(p1.r.vector1X, p2.r.vector1X), Mean(p1.r.vector1Y, p2.r.vector1Y),
             ch.zeroBin);
        b.r.vector1X = b.r.vector2X = ch.vector1X;
        b.r.vector1Y = b.r.vector2Y = ch.vector1Y;
        if (b.r.twoVectors) {
          pair(ch.vector2X, ch.vector2Y, Mean(p2.r.vector2X, p1.r.vector2X), Mean(p1.r.vector2Y, p2.r.vector2Y), false);
          b.r.vector2X = ch.vector2X;
          b.r.vector2Y = ch.vector2Y;
        }
      }
      const int span = ch.mode == 0 ? 1 : ch.mode == 1 ? 2 : ch.mode == 2 ? 4 : 8;
      for (int dj = 0; dj < span && j + dj < bh; ++dj)
        for (int di = 0; di < span && i + di < bw; ++di) {
          Sim& o = field[size_t((j + dj) * bw + i + di)];
          if (di || dj) o.r = b.r;
          o.mode = 0;
          o.done = true;
        }
    }
  std::vector<uint8_t> parts[5];
  BinEncoder* encoders[5] = {&sign, &zero, &first, &second, &flags};
  // AddRaw is given no id, so this order has to follow ids 16 to 20.
  for (int k = 0; k < 5; ++k) {
    encoders[k]->Finish(&parts[k]);
    picture.AddRaw(parts[k]);
  }
  if (result) {
    result->resize(field.size());
    for (size_t k = 0; k < field.size(); ++k) (*result)[k] = field[k].r;
  }
}

}  // namespace qvw
