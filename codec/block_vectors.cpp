/*
 * Turns the vector partitions of an inter picture into the context's motion field.
 * DecodeBlockVectors resets the per-block flags, opens five partitions back to back, sets a bin
 * decoder on each and runs the field decoder through a kernel slot. Its exits close the readers
 * that were opened. The small functions wrap the shared templates in their plain form.
 */
#include "codec/block_vectors.h"

#include <cstdlib>
#include <cstring>

#include "codec/block_vectors_impl.h"
#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/motion_comp.h"

int AverageBiased(int a, int b) { return vector_coding::AverageOf(a, b); }

int MeanOf4Columns(int* out, const uint8_t* pixels, int stride, int rows) {
  int sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 4; ++c) sum += pixels[r * stride + c];
  // Rounds half up: two rows summing to 12 give (12 + 4) / 8 = 2. Without rows the mean is 0,
  // which also avoids a division by zero.
  const int mean = rows > 0 ? (sum + 2 * rows) / (4 * rows) : 0;
  if (out) *out = mean;
  return mean;
}

int DecodeSignedValue(int prediction, BinDecoder* magnitude, BinDecoder* sign, int base) {
  LocalCoder<false> m(magnitude), s(sign);
  const int v = DecodeSignedValueWith<false>(prediction, m, s, base);
  m.Finish();
  s.Finish();
  return v;
}

VectorPair DecodeVectorPair(int px, int py, BinDecoder* sign, BinDecoder* zero, BinDecoder* first,
                            BinDecoder* second) {
  LocalCoder<false> s(sign), z(zero), f(first), t(second);
  const VectorPair v = DecodeVectorPairWith<false>(px, py, s, z, f, t);
  s.Finish();
  z.Finish();
  f.Finish();
  t.Finish();
  return v;
}

void DecodeVectorField(CodecContext* c, BinDecoder* decoders, int noBins) {
  DecodeVectorFieldWith<false>(c, decoders, noBins);
}

int DecodeBlockVectors(CodecContext* c, const uint8_t* data, const uint8_t* end) {
  const int bw = c->width / 8;
  const int bh = c->height / 8;
  BlockInfo* field = MotionFieldOf(c);
  // The field decoder skips blocks marked done, so a flag left from the previous picture would
  // keep that picture's vectors.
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
    // The next partition starts where this one ended, so a failed open leaves the later ones
    // without a start.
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
  // A flags partition of exactly 2 bytes selects the path that decodes no bins.
  const bool noBins = last20 == 2;
  ExtraKernelAt<kSlotDecodeVectorField>()(c, decoders, noBins ? 1 : 0);
  for (int k = 0; k < 5; ++k) {
    FinishBinDecoder(&decoders[k]);
    if (decoders[k].Damaged()) damaged = true;
  }
  CodecPoolFree(c->pool, decoders);
  // An overrun in any reader rejects the whole field, even if its decoder reported no damage.
  for (int k = 0; k < 5; ++k)
    if (readers[k].overrun) damaged = true;
  closeAll();
  return damaged ? -1 : int(at - data);
}
