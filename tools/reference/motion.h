// Inter prediction, plain: the border rows of the reference pictures, the
// half-sample fetches, prediction from the current or the previous picture,
// bi-prediction, field prediction, flat blocks of block-fill pictures, the
// smoothing of block edges where neighbouring vectors differ, and the
// overlapped-block pass.
#pragma once

#include <cstdint>

#include "tools/reference/model.h"

namespace qvw::ref {

// A vector component (half-pels biased by 4096): the whole-sample offset
// (the displacement rounded up) and whether a half sample is interpolated
// towards the left (or up) from there.
inline int VectorOffset(int v) { return (v >> 1) + (v & 1) - 2048; }
inline int VectorHalf(int v) { return v & 1; }
// The chroma component of a luma component.
inline int ChromaVector(int v) { return (v >> 1) + 2048; }

// The 31 rows above and below each plane of the current and the previous
// picture: from the neighbouring slices' pictures where a slice of at least
// 64 lines lies there, else mirrored.
void ExtendReferenceBorders(SliceModel& m);

// An 8x8 luma prediction from a plane at block position (x, y) with vector
// (vx, vy), to out at pitch outPitch.
void FetchLuma8x8(const Plane& plane, int x, int y, int vx, int vy, uint8_t* out, int outPitch);

// The prediction of the whole picture into the target picture, then the
// block-fill post filter's motion form. True when blocks were left to the
// overlapped-block pass.
bool MotionCompensate(SliceModel& m);
// Predicts what MotionCompensate left to it (blocks with overlapLuma or
// overlapChroma) from the current picture: each of the block's five
// predictions (its own vector and its four neighbours') blended with fixed
// weights.
void OverlappedBlockPass(SliceModel& m);

}  // namespace qvw::ref
