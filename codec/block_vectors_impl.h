// The vector field of an inter picture decoded from its five bin decoders,
// written once and compiled at each level that has a form of it (the plain
// form in block_vectors.cpp, the AVX2 level's in x86/bin_decoders_avx2.cpp).
// Everything here is a template or always inlined, so that two levels never
// share a compiled helper.
#pragma once

#include <cstddef>
#include <cstring>

#include "codec/bin_decoders.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "codec/motion_comp.h"

namespace vector_coding {

constexpr int kZero = kZeroVector;
// Stands in where a block has no neighbour above or left: zero vectors in biased form, mode 1, no
// flags set.
inline constexpr BlockInfo kDefaultNeighbour = {kZero, kZero, kZero, kZero, 1, 0, 0, 0, 0, 0, {0, 0}};

// Both inputs carry a bias of 4096, so s is the plain sum. Halves round away from zero on both
// sides: s = 3 gives 4098 and s = -3 gives 4094.
QV_BIN_INLINE int AverageOf(int a, int b) {
  const int s = a + b - 8192;
  return s < 0 ? 4096 - ((1 - s) >> 1) : ((s + 1) >> 1) + 4096;
}

}  // namespace vector_coding

// One bin decoder's decisions with its state held locally (in registers
// where the loop has room), written back by Finish.
template <bool kShiftx>
struct LocalCoder {
  BinDecoder* d;
  // A copy of the decoder's state, which goes stale in the decoder itself until Finish. The input
  // is not copied: Decide advances it through the pointer.
  bin_coding::DecisionState s;
  QV_BIN_INLINE explicit LocalCoder(BinDecoder* decoder) : d(decoder), s(decoder->state) {}
  QV_BIN_INLINE int operator()(int modelIndex) {
    return bin_coding::Decide<kShiftx>(s, d->models[modelIndex & 1023], &d->input);
  }
  QV_BIN_INLINE void Finish() { d->state = s; }
};

// Reads a count n of zero bins ended by a one, then n suffix bits, lowest first, and takes m = 2^n
// + suffix - 1. With n = 2 and suffix bits 1, 0, v is 5 and m is 4, so a prediction of 4096
// becomes 4100, or 4092 with the sign set. The prefix models depend on base; the suffix models are
// shared by all bases.
template <bool kShiftx>
QV_BIN_INLINE int DecodeSignedValueWith(int prediction, LocalCoder<kShiftx>& magnitude, LocalCoder<kShiftx>& sign,
                                        int base) {
  int n = 0;
  while (!magnitude(16 * base + n)) {
    // Bounds the loop on damaged data: thirteen zeros are accepted, the fourteenth ends the value.
    if (++n > kMaxVectorPrefix) {
      magnitude.d->input.damaged = true;
      return vector_coding::kZero;
    }
  }
  int v = 1 << n;
  for (int k = 0; k < n; ++k) v |= magnitude(512 + k) << k;
  const int m = v - 1;
  int r = prediction;
  // A zero difference has no sign bin; reading one would put the sign decoder out of step.
  if (m != 0) r = sign(base) ? prediction - m : prediction + m;
  return r > 8191 || r < 0 ? vector_coding::kZero : r;
}

template <bool kShiftx>
QV_BIN_INLINE VectorPair DecodeVectorPairWith(int px, int py, LocalCoder<kShiftx>& sign, LocalCoder<kShiftx>& zero,
                                              LocalCoder<kShiftx>& first, LocalCoder<kShiftx>& second) {
  int f;
  // The zero flag replaces the prediction by the zero vector, but both differences are still read,
  // with model set 1. Otherwise the signs of the prediction choose set 0, 2, 4 or 6: px = 4090 and
  // py = 4100 give 2 * (0 + 2) = 4.
  if (zero(0)) {
    f = 1;
    px = py = vector_coding::kZero;
  } else {
    f = 2 * ((py < vector_coding::kZero ? 1 : 0) + 2 * (px < vector_coding::kZero ? 1 : 0));
  }
  VectorPair pair;
  // Both components draw on the one sign decoder, so x must be decoded before y.
  pair.x = DecodeSignedValueWith<kShiftx>(px, first, sign, f);
  pair.y = DecodeSignedValueWith<kShiftx>(py, second, sign, f);
  return pair;
}

// The modes, vectors and flat colours of every block of the context's
// motionField (cleared beforehand) from the decoders of partitions 16 to 20
// (sign, zero, first and second component, flags); with noBins every block
// takes the zero vector in mode 1.
template <bool kShiftx>
void DecodeVectorFieldWith(CodecContext* c, BinDecoder* decoders, int noBins) {
  using vector_coding::kDefaultNeighbour;
  using vector_coding::kZero;
  const int bw = c->width / 8;
  const int bh = c->height / 8;
  BlockInfo* const field = MotionFieldOf(c);
  LocalCoder<kShiftx> sign(&decoders[0]), zero(&decoders[1]), first(&decoders[2]), second(&decoders[3]),
      flags(&decoders[4]);
  const bool blockFill = c->blockFillMode != 0;
  int lastFlat[3] = {128, 128, 128};

  // Walks down each column, then moves right, so the blocks above and to the left are complete
  // when a block reads them. The bins follow this order.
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
        // A missing neighbour is replaced by the other one, so on the top row and in the left
        // column n1 and n2 are the same block. Only the first block uses the default for both.
        const BlockInfo& n1 = above ? *above : left ? *left : kDefaultNeighbour;
        const BlockInfo& n2 = left ? *left : above ? *above : kDefaultNeighbour;
        const int twoContext = n1.twoVectors + n2.twoVectors;
        const int flatContext = 8 + 4 * (n1.flatOrPrevious + n2.flatOrPrevious);
        // The flag order depends on the fill mode: with block fill the flat flag comes first, and
        // a flat block has no bin for two vectors.
        if (!blockFill) {
          b.twoVectors = uint8_t(flags(twoContext));
          b.flatOrPrevious = uint8_t(flags(flatContext));
        } else {
          b.flatOrPrevious = uint8_t(flags(flatContext));
          b.twoVectors = b.flatOrPrevious ? 0 : uint8_t(flags(twoContext));
        }
        // Finished blocks have mode 0, so k is 4 * 32 = 128 wherever a neighbour exists and 4 *
        // (32 + 16 + 1) = 196 for the first block. The bins 0, 10, 110 and 111 give modes 1, 0, 2
        // and 3.
        const int k = 4 * (32 + 16 * n2.mode + n1.mode);
        if (!flags(k)) b.mode = 1;
        else if (!flags(k + 1)) b.mode = 0;
        else b.mode = flags(k + 2) ? 3 : 2;

        if (blockFill && b.flatOrPrevious) {
          // A flat block keeps its colour in the vector fields: Y in vector1Y, U in vector2X, V in
          // vector2Y. The prediction is the mean of both neighbours if both are flat, the flat
          // one's colour if one is, and the last decoded colour if neither is. Neighbours of 100
          // and 103 predict (100 + 103 + 1) >> 1 = 102.
          int a[3] = {lastFlat[0], lastFlat[1], lastFlat[2]};
          if (n2.flatOrPrevious) a[0] = n2.vector1Y, a[1] = n2.vector2X, a[2] = n2.vector2Y;
          int cc[3] = {a[0], a[1], a[2]};
          if (n1.flatOrPrevious) cc[0] = n1.vector1Y, cc[1] = n1.vector2X, cc[2] = n1.vector2Y;
          if (!n2.flatOrPrevious) a[0] = cc[0], a[1] = cc[1], a[2] = cc[2];
          b.vector1Y = int16_t(DecodeSignedValueWith<kShiftx>((a[0] + cc[0] + 1) >> 1, first, sign, 7));
          lastFlat[0] = b.vector1Y;
          // Chroma is coded only at even columns and rows and stored for the 2 by 2 group, clipped
          // at the right and bottom edges. Flat blocks elsewhere read luma alone.
          if ((i & 1) == 0 && (j & 1) == 0) {
            const bool right = i + 1 < bw, below = j + 1 < bh;
            const int u = DecodeSignedValueWith<kShiftx>((a[1] + cc[1] + 1) >> 1, second, sign, 7);
            b.vector2X = int16_t(u);
            if (right) field[j * bw + i + 1].vector2X = int16_t(u);
            if (below) field[(j + 1) * bw + i].vector2X = int16_t(u);
            if (right && below) field[(j + 1) * bw + i + 1].vector2X = int16_t(u);
            const int v = DecodeSignedValueWith<kShiftx>((a[2] + cc[2] + 1) >> 1, second, sign, 7);
            b.vector2Y = int16_t(v);
            if (right) field[j * bw + i + 1].vector2Y = int16_t(v);
            if (below) field[(j + 1) * bw + i].vector2Y = int16_t(v);
            if (right && below) field[(j + 1) * bw + i + 1].vector2Y = int16_t(v);
            lastFlat[1] = u;
            lastFlat[2] = v;
          }
        } else {
          // With block fill, a flat neighbour's vector fields hold colours, so the default's zero
          // vectors take its place in the prediction.
          const BlockInfo& p1 = blockFill && n1.flatOrPrevious ? kDefaultNeighbour : n1;
          const BlockInfo& p2 = blockFill && n2.flatOrPrevious ? kDefaultNeighbour : n2;
          const int px = vector_coding::AverageOf(p1.vector1X, p2.vector1X);
          const int py = vector_coding::AverageOf(p1.vector1Y, p2.vector1Y);
          if (b.twoVectors == 0 || c->fieldPrediction == 1) {
            const VectorPair v = DecodeVectorPairWith<kShiftx>(px, py, sign, zero, first, second);
            // Filling both vectors lets a block with one vector serve as a neighbour when a second
            // vector is predicted.
            b.vector1X = b.vector2X = int16_t(v.x);
            b.vector1Y = b.vector2Y = int16_t(v.y);
          }
          if (b.twoVectors == 1 && c->fieldPrediction == 1) {
            const VectorPair v = DecodeVectorPairWith<kShiftx>(vector_coding::AverageOf(p2.vector2X, p1.vector2X),
                                                  vector_coding::AverageOf(p1.vector2Y, p2.vector2Y), sign, zero, first, second);
            b.vector2X = int16_t(v.x);
            b.vector2Y = int16_t(v.y);
          }
        }
      }
      // Modes 0 to 3 cover squares of 1, 2, 4 and 8 blocks a side, with this block at the top
      // left.
      const int span = b.mode == 0 ? 1 : b.mode == 1 ? 2 : b.mode == 2 ? 4 : 8;
      if (span > 1) {
        // The other blocks of the span take the vectors and flags, mode 0,
        // done: the first 12 bytes of a block, in two stores each.
        static_assert(offsetof(BlockInfo, mode) == 8 && offsetof(BlockInfo, twoVectors) == 9 &&
                      offsetof(BlockInfo, done) == 10 && offsetof(BlockInfo, flatOrPrevious) == 11);
        BlockInfo t = b;
        t.mode = 0;
        t.done = 1;
        // The square is clipped to the field, and done is not tested: blocks that an earlier span
        // filled are overwritten. The fields after the first 12 bytes stay as they are.
        for (int dj = 0; dj < span && j + dj < bh; ++dj)
          for (int di = 0; di < span && i + di < bw; ++di)
            if (di != 0 || dj != 0) std::memcpy(&field[(j + dj) * bw + i + di], &t, 12);
      }
      b.done = 1;
      // The mode is needed only for the span above; clearing it gives this block the same mode as
      // its copies, which later blocks read as context.
      b.mode = 0;
    }
  // The caller finishes and checks the decoders themselves, so the local states must be back in
  // them before returning.
  sign.Finish();
  zero.Finish();
  first.Finish();
  second.Finish();
  flags.Finish();
}
