// Border extension of reference pictures (KernelTable slots 0 and 1).
//
// Motion vectors may point up to 31 rows above or below a plane. The rows
// there are filled from the neighbouring slices' pictures when those are tall
// enough, otherwise by mirroring the plane at its first and last row. There
// is no extension to the left or right: rows keep the plane width.
#include <algorithm>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/kernel_slots.h"

namespace {

constexpr int kBorderRows = 31;
constexpr int kNeighbourMinHeight = 64;

struct PlaneShape {
  int width;
  int height;
};

PlaneShape ChromaShape(const CodecContext* c) {
  PlaneShape s;
  s.width = c->chromaFormat == 3 ? c->width : (c->chromaFormat == 2 ? c->width / 4 : c->width / 2);
  s.height = c->chromaFormat == 0 ? c->height / 2 : c->height;
  return s;
}

void CopyRow(uint8_t* dst, const uint8_t* src, int width) { CallCopyBytes(dst, src, uint32_t(width)); }

// Rows above: row -k from the neighbour's row (height - k), or row k.
// `neighbourRows` is the height of the neighbour's plane: a source row
// outside it would be one of the neighbour's own extended rows, which its
// thread rewrites while this one reads, so the row is limited to the
// neighbour's first and last row.
void ExtendAbove(uint8_t* plane, PlaneShape shape, const uint8_t* neighbour, int neighbourRows,
                 int rows = kBorderRows) {
  const ptrdiff_t pitch = shape.width;
  for (int k = 1; k <= rows; ++k) {
    const uint8_t* src;
    if (neighbour != nullptr)
      src = neighbour + ptrdiff_t(std::clamp(shape.height - k, 0, neighbourRows - 1)) * pitch;
    else
      src = plane + k * pitch;
    CopyRow(plane - k * pitch, src, shape.width);
  }
}

// Rows below: row (height + k) from the neighbour's row k (or from byte
// offset (k + 1) x lumaWidth - width of the neighbour's plane when
// oddChromaRows), or row height - 2 - k. As above, the source never lies
// past the neighbour's last row.
void ExtendBelow(uint8_t* plane, PlaneShape shape, const uint8_t* neighbour, int neighbourRows, bool oddChromaRows,
                 int lumaWidth, int rows = kBorderRows) {
  const ptrdiff_t pitch = shape.width;
  uint8_t* end = plane + ptrdiff_t(shape.height) * pitch;
  const ptrdiff_t lastRow = ptrdiff_t(neighbourRows - 1) * pitch;
  for (int k = 0; k < rows; ++k) {
    const uint8_t* src;
    if (neighbour == nullptr)
      src = plane + (shape.height - 2 - k) * pitch;
    else if (oddChromaRows)
      src = neighbour + std::min(ptrdiff_t(k + 1) * lumaWidth - shape.width, lastRow);
    else
      src = neighbour + std::min(ptrdiff_t(k) * pitch, lastRow);
    CopyRow(end + k * pitch, src, shape.width);
  }
}

// Height of a neighbour's luma or chroma plane, from the size it was opened
// with: its own thread rewrites the picture header fields while this one
// reads.
int NeighbourRows(const CodecContext* c, const CodecContext* neighbour, int plane) {
  if (neighbour == nullptr) return 0;
  return plane == 0 || c->chromaFormat != 0 ? neighbour->openHeight : neighbour->openHeight / 2;
}

// One set of three planes; `above` and `below` are the neighbours' planes of
// the same kind (null when the border is mirrored). Only the rows within
// `reach` are written.
void ExtendSet(const CodecContext* c, const CodecContext* up, const CodecContext* down, uint8_t* const planes[3],
               uint8_t* const above[3], uint8_t* const below[3], bool oddChromaBelow, const BorderReach& reach) {
  const PlaneShape luma{c->width, c->height};
  const PlaneShape chroma = ChromaShape(c);
  for (int p = 0; p < 3; ++p) {
    if (planes[p] == nullptr) continue;
    const PlaneShape shape = p == 0 ? luma : chroma;
    ExtendAbove(planes[p], shape, above[p], NeighbourRows(c, up, p), p == 0 ? reach.lumaAbove : reach.chromaAbove);
    ExtendBelow(planes[p], shape, below[p], NeighbourRows(c, down, p), p != 0 && oddChromaBelow && below[p] != nullptr,
                c->width, p == 0 ? reach.lumaBelow : reach.chromaBelow);
  }
}

bool TallEnough(const CodecContext* neighbour) {
  // The open size: the neighbour's own thread never writes it while decoding.
  return neighbour != nullptr && neighbour->openHeight >= kNeighbourMinHeight;
}

// A 48-sample-deep strip along one edge of a plane: the 24 samples nearest
// the edge and 24 replicated ones beyond it, with 24 replicated lines at
// both ends.
void BuildVerticalStrip(uint8_t* strip, const uint8_t* plane, PlaneShape shape, bool rightEdge) {
  const int rows = shape.height + 48;
  for (int r = 0; r < rows; ++r) {
    int y = r - 24;
    y = y < 0 ? 0 : (y >= shape.height ? shape.height - 1 : y);
    const uint8_t* line = plane + ptrdiff_t(y) * shape.width;
    uint8_t* d = strip + ptrdiff_t(r) * 48;
    if (!rightEdge) {
      std::memset(d, line[0], 24);
      std::memcpy(d + 24, line, 24);
    } else {
      std::memcpy(d, line + shape.width - 24, 24);
      std::memset(d + 24, line[shape.width - 1], 24);
    }
  }
}

void BuildHorizontalStrip(uint8_t* strip, const uint8_t* plane, PlaneShape shape, bool bottomEdge) {
  const int stride = shape.width + 48;
  for (int r = 0; r < 48; ++r) {
    int y = bottomEdge ? shape.height - 24 + r : r - 24;
    y = y < 0 ? 0 : (y >= shape.height ? shape.height - 1 : y);
    const uint8_t* line = plane + ptrdiff_t(y) * shape.width;
    uint8_t* d = strip + ptrdiff_t(r) * stride;
    std::memset(d, line[0], 24);
    std::memcpy(d + 24, line, size_t(shape.width));
    std::memset(d + 24 + shape.width, line[shape.width - 1], 24);
  }
}

}  // namespace

void ExtendPictureBorders(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                          uint8_t* extra1, uint8_t* extra2, uint8_t* extra3) {
  if (extra1 != nullptr) {
    context->borderExtension[0] = reinterpret_cast<intptr_t>(extra1);
    context->borderExtension[1] = reinterpret_cast<intptr_t>(extra2);
    context->borderExtension[2] = reinterpret_cast<intptr_t>(extra3);
  }
  ExtendPictureBordersWithin(context, planeY, planeU, planeV, kWholeBorders);
}

// Both sets get the same rows, the given set first: when the previous set is
// the given one (after an intra picture), its rows end as the previous set's
// extension writes them, whatever the reach.
void ExtendPictureBordersWithin(CodecContext* c, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                                const BorderReach& reach) {
  c->referenceY = planeY;
  c->referenceU = planeU;
  c->referenceV = planeV;
  const CodecContext* up = TallEnough(c->sliceAbove) ? c->sliceAbove : nullptr;
  const CodecContext* down = TallEnough(c->sliceBelow) ? c->sliceBelow : nullptr;

  uint8_t* const given[3] = {planeY, planeU, planeV};
  uint8_t* const upCurrent[3] = {up ? up->currentY : nullptr, up ? up->currentU : nullptr,
                                 up ? up->currentV : nullptr};
  uint8_t* const downCurrent[3] = {down ? down->currentY : nullptr, down ? down->currentU : nullptr,
                                   down ? down->currentV : nullptr};
  // Without a region the chroma below comes from the neighbour's odd rows.
  ExtendSet(c, up, down, given, upCurrent, downCurrent, c->regionMode == 0, reach);

  uint8_t* const previous[3] = {c->previousY, c->previousU, c->previousV};
  uint8_t* const upPrevious[3] = {up ? up->previousY : nullptr, up ? up->previousU : nullptr,
                                  up ? up->previousV : nullptr};
  uint8_t* const downPrevious[3] = {down ? down->previousY : nullptr, down ? down->previousU : nullptr,
                                    down ? down->previousV : nullptr};
  ExtendSet(c, up, down, previous, upPrevious, downPrevious, false, reach);
  c->bordersPending = 1;
}

void ExtendPictureBordersMirror(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV) {
  const PlaneShape luma{context->width, context->height};
  const PlaneShape chroma{context->width / 2, context->height / 2};
  uint8_t* planes[3] = {planeY, planeU, planeV};
  for (int p = 0; p < 3; ++p) {
    if (planes[p] == nullptr) continue;
    ExtendAbove(planes[p], p == 0 ? luma : chroma, nullptr, 0);
    ExtendBelow(planes[p], p == 0 ? luma : chroma, nullptr, 0, false, context->width);
  }
  context->bordersPending = 1;
}

namespace {

// Slot 1's work: after a border extension that is still pending, it records
// the planes and builds the 24-sample edge strips of all four sides (strips
// 0..11: left edges of Y, U, V, right edges, top edges, bottom edges);
// otherwise it extends the borders first with `extend`.
void ExtendBordersWide(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV, uint8_t* extra1,
                       uint8_t* extra2, uint8_t* extra3, ExtendBordersFn extend) {
  if (context->bordersPending == 0) {
    extend(context, planeY, planeU, planeV, extra1, extra2, extra3);
    context->bordersPending = 0;
    return;
  }
  context->referenceWide[0] = planeY;
  context->referenceWide[1] = planeU;
  context->referenceWide[2] = planeV;
  context->bordersPending = 0;
  const PlaneShape shapes[3] = {{context->width, context->height},
                                {context->width / 2, context->height / 2},
                                {context->width / 2, context->height / 2}};
  uint8_t* const planes[3] = {planeY, planeU, planeV};
  for (int p = 0; p < 3; ++p) {
    if (planes[p] == nullptr || shapes[p].width < 24 || shapes[p].height < 1) continue;
    uint8_t** strips = context->edgeStrips;
    if (strips[p]) BuildVerticalStrip(strips[p], planes[p], shapes[p], false);
    if (strips[3 + p]) BuildVerticalStrip(strips[3 + p], planes[p], shapes[p], true);
    if (strips[6 + p]) BuildHorizontalStrip(strips[6 + p], planes[p], shapes[p], false);
    if (strips[9 + p]) BuildHorizontalStrip(strips[9 + p], planes[p], shapes[p], true);
  }
}

}  // namespace

// Slot 1: extends through slot 0 when no extension is pending.
void ExtendPictureBordersWide(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                              uint8_t* extra1, uint8_t* extra2, uint8_t* extra3) {
  ExtendBordersWide(context, planeY, planeU, planeV, extra1, extra2, extra3,
                    KernelAt<kSlotExtendPictureBorders>());
}

// The form outside the table: the plain border extension directly.
void ExtendPictureBordersWideDirect(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                                    uint8_t* extra1, uint8_t* extra2, uint8_t* extra3) {
  ExtendBordersWide(context, planeY, planeU, planeV, extra1, extra2, extra3, &ExtendPictureBorders);
}
