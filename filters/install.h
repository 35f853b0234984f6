// Start-up of the auxiliary picture filters: the tables they rely on and the
// hand-over of their routines to the codec's tables.
#pragma once

namespace filters {

// Builds ClipTable and the reciprocal table (both already valid from program
// start; rebuilding writes nothing), then hands the plain routines to the
// codec: PostFilterTable (RequantizeBlocks, SmoothBlockWeighted,
// SmoothBlockEdges, CorrectBlockEdges, DeringBlock, DeringBlockWeighted),
// PlaneRoutineTable (DownscalePlane2x2, UpscalePlane2x2, FieldSumDifference,
// FieldSumDifferenceInverse, LeeFilterBordered, LeeFilterBorderedBiased) and
// the deblocking's ring smoothing (SmoothBlockRings). Call it at start-up,
// before any decoder thread runs; calling it again changes nothing.
void InstallAuxFilters();

}  // namespace filters
