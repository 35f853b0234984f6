// Motion compensation of inter pictures: half-pel interpolation from the
// current or previous picture, bi-prediction, field prediction, flat blocks
// of block-fill pictures, smoothing of block edges where neighbouring vectors
// differ, and the overlapped-block pass.
#pragma once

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
void InterpolateDiagonal4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal4x4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);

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

// One 8x8 luma or 4x4 chroma fetch for the block whose top-left is (x, y),
// through the installed interpolation kernels. The position is clamped so
// that every sample read lies inside the plane's columns and its 31 extended
// rows above and below (vectors of valid streams never need the clamp).
void FetchLuma(const uint8_t* plane, int width, int height, int x, int y, int vx, int vy, uint8_t* dst,
               int dstPitch);
void FetchChroma(const uint8_t* plane, int width, int height, int x, int y, int cx, int cy, uint8_t* dst,
                 int dstPitch);

// Extends the reference borders for an inter picture (KernelTable slot 0),
// taking rows of neighbouring slices only from inside their planes.
void ExtendReferenceBorders(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV);
