// Inter pictures (types 2 and 5): region header, reference borders, block
// vectors, motion compensation, residual texture, macroblock map reset.

#include "codec/block_fill.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/kernel_slots.h"
#include "codec/motion_comp.h"
#include "codec/region_header.h"

// The reference borders for this picture. The border kernel takes rows from
// the neighbouring slices' planes; every source row lies inside the
// neighbour's plane, whose rows no thread writes while the slices decode
// (the pictures rotate only after all slices have finished), so the
// reference never depends on thread timing.
void ExtendReferenceBorders(CodecContext* c, uint8_t* y, uint8_t* u, uint8_t* v) {
  KernelAt<kSlotExtendPictureBorders>()(c, y, u, v, nullptr, nullptr, nullptr);
}

int DecodeInterPicture(CodecContext* c, const uint8_t* data, const uint8_t* end, const uint8_t* referenceY,
                       const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* y, uint8_t* u, uint8_t* v) {
  int h = 0;
  if (c->regionMode == 1) {
    h = ParseRegionHeader(c, data, end);
    // A rejected header ends the picture; it is dropped like a damaged one
    // so that the target set (which holds an older picture) is never shown.
    if (h == 0) return -1;
  }
  uint8_t* const refY = const_cast<uint8_t*>(referenceY);
  uint8_t* const refU = const_cast<uint8_t*>(referenceU);
  uint8_t* const refV = const_cast<uint8_t*>(referenceV);
  // With the built-in border extension and motion compensation, the borders
  // are extended after the vectors are known, and only as far as they reach
  // (most pictures read a row or two beyond their planes, or none).
  const bool byReach = KernelAt<kSlotExtendPictureBorders>() == &ExtendPictureBorders &&
                       KernelAt<kSlotMotionCompensate>() == &MotionCompensate;
  if (byReach)
    ExtendPictureBordersWithin(c, refY, refU, refV, BorderReach{});
  else
    ExtendReferenceBorders(c, refY, refU, refV);
  KernelAt<kSlotStageHook>()();
  const int d = DecodeBlockVectors(c, data + h, end);
  KernelAt<kSlotStageHook>()();
  if (d < 0) {
    ResetMacroblockMap(c);
    return -1;
  }
  if (byReach) ExtendPictureBordersWithin(c, refY, refU, refV, ReachOfMotionField(c));
  if (KernelAt<kSlotMotionCompensate>()(c, y, u, v) != 0)
    OverlappedBlockPass(c, y, u, v);
  const int e = DecodeTexture(c, y, u, v, data + h + d, end);
  ResetMacroblockMap(c);
  if (e < 0) return -1;
  return h + d + e;
}
