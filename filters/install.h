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

// Every piece of process-wide filter state back to its start: the
// requantiser's carries, the noise tables and line buffers, the zoom
// intermediates, the ring maps and the level map, the edge map and scratch
// copies, the processor-specific forms' buffers; the denoiser's buffers are
// forgotten (their pool is the caller's). For tests.
void ResetFilterState();

}  // namespace filters
