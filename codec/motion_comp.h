// Motion compensation of inter pictures: half-pel interpolation from the
// current or previous picture, bi-prediction, field prediction, flat blocks
// of block-fill pictures, smoothing of block edges where neighbouring vectors
// differ, and the overlapped-block pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec_context.h"
#include "codec/kernel_slots.h"

// One record per 8x8 luma block of the context's motionField (row-major,
// width / 8 records per block row). Vectors are luma half-pels biased by
// 4096; in a flat block the low bytes of vector1Y, vector2X and vector2Y hold
// the block's Y, U and V values.
struct BlockInfo {
  int16_t vector1X;
  int16_t vector1Y;
  int16_t vector2X;
  int16_t vector2Y;
  uint8_t mode;
  uint8_t twoVectors;
  uint8_t done;
  uint8_t flatOrPrevious;
  uint8_t overlapLuma;
  uint8_t overlapChroma;
  uint8_t reserved[2];
};
static_assert(sizeof(BlockInfo) == 16, "motionField holds 16 bytes per block");

constexpr int kZeroVector = 4096;

inline BlockInfo* MotionFieldOf(CodecContext* context) { return reinterpret_cast<BlockInfo*>(context->motionField); }

// Integer pixel offset and half-pel flag of one biased component.
inline int VectorOffset(int v) { return (v >> 1) + (v & 1) - 2048; }
inline int VectorHalf(int v) { return v & 1; }
// The chroma component derived from a luma component.
inline int ChromaVector(int v) { return (v >> 1) + 2048; }

// KernelTable slot 64: predicts the whole picture into the target planes, runs
// the block-fill post filter, returns nonzero when a block left luma or
// chroma to the overlapped-block pass.
int MotionCompensate(CodecContext* context, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV);
// Predicts the luma and chroma that the first pass skipped. Returns 0.
int OverlappedBlockPass(CodecContext* context, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV);

// The rows beyond the reference planes that MotionCompensate and the
// overlapped-block pass read for the context's motion field (a few rows
// more where that is simpler to tell): extending those rows before them
// predicts what extending all 31 would.
BorderReach ReachOfMotionField(const CodecContext* context);

bool LeftEdgeAllowed(const CodecContext* context, int column, int row);
bool AboveEdgeAllowed(const CodecContext* context, int column, int row);

// Interpolation kernels (KernelTable slots 12..23): (source, destination,
// source pitch, destination pitch). p is the source sample at the computed
// position, l its left neighbour, a the sample one source pitch above.
void CopyBlock8x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateDiagonal8x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical8x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal8x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void CopyBlock8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateDiagonal8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void CopyBlock4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
// The chroma bi-prediction's average (ExtraKernelTable slot 5): each sample
// of the 4x4 block at dst becomes (dst + s + 1) / 2 with the packed block s16.
void AverageIntoBlock4x4(uint8_t* dst, const uint8_t* s16, int pitch);
void InterpolateDiagonal4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
// The 4:2:2 chroma of one block (ExtraKernelTable 8..11): 4 samples by 8
// rows of U and of V, both from the same place, one half-sample kind each;
// the same bytes as the 4x4 interpolator of that kind on rows 0..3 and 4..7.
void ChromaPairDiagonal(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                        int dstPitch);
void ChromaPairVertical(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                        int dstPitch);
void ChromaPairHorizontal(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                          int dstPitch);
void ChromaPairWhole(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                     int dstPitch);

// Edge smoothing (slots 66..68): p is the top-left sample of the block right
// of (or below) the edge.
void SmoothLumaVerticalEdge(uint8_t* p, int pitch);
void SmoothChromaVerticalEdge(uint8_t* p, int pitch);
void SmoothChromaHorizontalEdge(uint8_t* p, int pitch);

// OverlapTable slots 0 and 1 (packed blocks; above and left are overwritten).
void BlendOverlap8x8(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right);
void BlendOverlap4x4(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right);

// Installs the plain forms of the slots motion compensation owns (12..23, 64,
// 66..68 and the OverlapTable). Done before main as well.
void InstallMotionKernels();

// The parts of the block pass, each applying its rules to part of the work
// (MotionCompensate runs the whole pass through PredictBlock420 or
// PredictBlock422). Targets are plane origins; the offsets locate block
// (column, row) in them; record is the block's BlockInfo. Each returns 1
// when the block leaves luma or chroma it covers to the overlapped-block
// pass, else 0.
//   PredictBlock: one block, 4:2:0 or 4:2:2 (other formats: nothing).
//   PredictLumaBlock, PredictChromaBlock: the luma, or the 4:2:0 chroma.
//   PredictLumaBlocks, PredictChromaBlocks: every block's luma, or every
//   block's 4:2:0 chroma (nothing for other formats).
// A block's edge smoothing belongs to its luma or chroma; predicting all
// luma and then all chroma gives the pass's result.
int PredictBlock(CodecContext* context, int column, int row, uint8_t* targetY, uint8_t* targetU, uint8_t* targetV,
                 ptrdiff_t lumaOffset, ptrdiff_t chromaOffset, const BlockInfo* record);
int PredictBlock420(CodecContext* context, int column, int row, uint8_t* targetY, uint8_t* targetU,
                    uint8_t* targetV, ptrdiff_t lumaOffset, ptrdiff_t chromaOffset, const BlockInfo* record);
int PredictBlock422(CodecContext* context, int column, int row, uint8_t* targetY, uint8_t* targetU,
                    uint8_t* targetV, ptrdiff_t lumaOffset, ptrdiff_t chromaOffset, const BlockInfo* record);
int PredictLumaBlock(CodecContext* context, int column, int row, uint8_t* targetY, ptrdiff_t lumaOffset,
                     const BlockInfo* record);
int PredictChromaBlock(CodecContext* context, int column, int row, uint8_t* targetU, uint8_t* targetV,
                       ptrdiff_t chromaOffset, const BlockInfo* record);
int PredictLumaBlocks(CodecContext* context, uint8_t* targetY);
int PredictChromaBlocks(CodecContext* context, uint8_t* targetU, uint8_t* targetV);

// One fetch through the luma (8x8) or chroma (4x4) half-sample table: the
// block whose top-left is (x, y) in a luma or chroma plane of the context's
// size, displaced by the vector (a chroma vector for chroma). The position
// is clamped so that every sample read lies inside the plane's columns and
// its 31 extended rows above and below (vectors of valid streams never need
// the clamp).
void FetchLuma8x8(const CodecContext* context, const uint8_t* plane, int x, int y, int vx, int vy, uint8_t* dst,
                  int dstPitch);
void FetchChroma4x4(const CodecContext* context, const uint8_t* plane, int x, int y, int cx, int cy, uint8_t* dst,
                    int dstPitch);
// One field of the luma block at (x, y): 4 lines of 8, two picture lines
// apart in the plane and in dst (pitch is the plane's, the field table's
// pitches twice it).
void FieldPredictLuma(const CodecContext* context, uint8_t* dst, const uint8_t* plane, int vx, int vy, int x, int y,
                      int pitch);
// Bi-prediction of the block at (x, y): vector 1 on the current picture,
// vector 2 on the previous, averaged rounding up into dst. The chroma forms
// take chroma vectors already derived and chroma positions.
void BiPredictLuma(const CodecContext* context, uint8_t* dst, int vx1, int vy1, int vx2, int vy2, int x, int y,
                   int pitch);
void BiPredictU(const CodecContext* context, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x, int y,
                int pitch);
void BiPredictV(const CodecContext* context, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x, int y,
                int pitch);

// Extends the reference borders for an inter picture (KernelTable slot 0),
// taking rows of neighbouring slices only from inside their planes.
void ExtendReferenceBorders(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV);
