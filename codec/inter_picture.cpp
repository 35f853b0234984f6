// Inter pictures (types 2 and 5): region header, reference borders, block
// vectors, motion compensation, residual texture, macroblock map reset.
#include <algorithm>
#include <cstring>

#include "codec/block_fill.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/kernel_slots.h"
#include "codec/motion_comp.h"
#include "codec/region_header.h"
#include "foundation/log.h"

namespace {

constexpr int kBorderRows = 31;
constexpr int kNeighbourMinHeight = 64;

// A neighbour's size is read from what it was opened with: its picture
// header fields are rewritten by its own thread while this one reads.
bool TallEnough(const CodecContext* n) { return n != nullptr && n->openHeight >= kNeighbourMinHeight; }

int ChromaHeightOf(const CodecContext* c) { return c->chromaFormat == 0 ? c->openHeight / 2 : c->openHeight; }

void CopyRow(uint8_t* dst, const uint8_t* src, int width) { CallCopyBytes(dst, src, uint32_t(width)); }

}  // namespace

// The reference borders for this picture. The border kernel takes rows from
// the neighbouring slices' planes; two slice shapes would make it read past
// a neighbour's plane into the margin that the neighbour's own thread is
// rewriting at the same moment:
//  - below, in 4:2:0 without a region, it takes the neighbour's chroma rows
//    1, 3, ..., 61, which lie outside a neighbour under 124 lines;
//  - above, it counts the neighbour's rows with this slice's height, which
//    runs past a neighbour shorter than this slice.
// For those shapes the kernel mirrors that side and the rows are taken here
// from inside the neighbour's plane, the source row limited to its last
// row, so the reference never depends on thread timing.
void ExtendReferenceBorders(CodecContext* c, uint8_t* y, uint8_t* u, uint8_t* v) {
  CodecContext* below = c->sliceBelow;
  CodecContext* above = c->sliceAbove;
  const int ch = ChromaHeightOf(c), cw = c->width / 2, w = c->width;
  const bool belowOddRows = TallEnough(below) && c->regionMode == 0 && c->chromaFormat == 0 &&
                            2 * (kBorderRows - 1) + 1 >= ChromaHeightOf(below);
  const bool aboveShort = TallEnough(above) && above->openHeight < c->height;
  if (belowOddRows) c->sliceBelow = nullptr;
  if (aboveShort) c->sliceAbove = nullptr;
  SlotAs<ExtendBordersFn>(KernelTable[kSlotExtendPictureBorders])(c, y, u, v, nullptr, nullptr, nullptr);
  c->sliceBelow = below;
  c->sliceAbove = above;

  if (belowOddRows) {
    const int nch = ChromaHeightOf(below);
    uint8_t* given[3] = {y, u, v};
    const uint8_t* cur[3] = {below->currentY, below->currentU, below->currentV};
    uint8_t* prev[3] = {c->previousY, c->previousU, c->previousV};
    const uint8_t* nprev[3] = {below->previousY, below->previousU, below->previousV};
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : cw, ph = p == 0 ? c->height : ch;
      for (int k = 0; k < kBorderRows; ++k) {
        int row = k;
        if (p != 0) row = std::min(2 * k + 1, nch - 1);
        CopyRow(given[p] + ptrdiff_t(ph + k) * pw, cur[p] + ptrdiff_t(row) * pw, pw);
        CopyRow(prev[p] + ptrdiff_t(ph + k) * pw, nprev[p] + ptrdiff_t(k) * pw, pw);
      }
    }
  }
  if (aboveShort) {
    const int ach = ChromaHeightOf(above);
    uint8_t* given[3] = {y, u, v};
    const uint8_t* cur[3] = {above->currentY, above->currentU, above->currentV};
    uint8_t* prev[3] = {c->previousY, c->previousU, c->previousV};
    const uint8_t* aprev[3] = {above->previousY, above->previousU, above->previousV};
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : cw, ph = p == 0 ? c->height : ch, last = (p == 0 ? above->openHeight : ach) - 1;
      for (int k = 1; k <= kBorderRows; ++k) {
        const int row = std::min(ph - k, last);
        CopyRow(given[p] - ptrdiff_t(k) * pw, cur[p] + ptrdiff_t(row) * pw, pw);
        CopyRow(prev[p] - ptrdiff_t(k) * pw, aprev[p] + ptrdiff_t(row) * pw, pw);
      }
    }
  }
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
  ExtendReferenceBorders(c, const_cast<uint8_t*>(referenceY), const_cast<uint8_t*>(referenceU),
                         const_cast<uint8_t*>(referenceV));
  SlotAs<StageHookFn>(KernelTable[kSlotStageHook])();
  const int d = DecodeBlockVectors(c, data + h, end);
  SlotAs<StageHookFn>(KernelTable[kSlotStageHook])();
  if (d < 0) {
    ResetMacroblockMap(c);
    return -1;
  }
  if (SlotAs<MotionCompensateFn>(KernelTable[kSlotMotionCompensate])(c, y, u, v) != 0)
    OverlappedBlockPass(c, y, u, v);
  const int e = DecodeTexture(c, y, u, v, data + h + d, end);
  ResetMacroblockMap(c);
  if (e < 0) return -1;
  return h + d + e;
}
