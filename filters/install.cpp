/*
 * Connects the plain filters to the codec's auxiliary filter slots and returns the filters'
 * working state to its starting point; the processor-specific forms are not installed here.
 */
#include "filters/install.h"

#include <cstring>

#include "codec/aux_filter_slots.h"
#include "codec/codec_context.h"
#include "filters/block_edges.h"
#include "filters/dering.h"
#include "filters/denoise_dct.h"
#include "filters/filter_forms.h"
#include "filters/local_stats.h"
#include "filters/noise_filter.h"
#include "filters/requantize.h"
#include "filters/resampling.h"
#include "filters/test_hooks.h"
#include "filters/ring_smoothing.h"
#include "filters/zoom.h"

namespace filters {

void InstallAuxFilters() {
  // The tables are built before the routines are handed over, since the deringing and smoothing
  // filters clip each result through ClipTable.
  BuildClipTable();
  BuildReciprocalTable16();
  AuxFilterRoutines r{};
  r.requantizeBlocks = &RequantizeBlocks;
  r.smoothBlockWeighted = &SmoothBlockWeighted;
  r.smoothBlockEdges = &SmoothBlockEdges;
  r.correctBlockEdges = &CorrectBlockEdges;
  r.deringBlock = &DeringBlock;
  r.deringBlockWeighted = &DeringBlockWeighted;
  r.downscalePlane2x2 = &DownscalePlane2x2;
  r.upscalePlane2x2 = &UpscalePlane2x2;
  r.fieldSumDifference = &FieldSumDifference;
  r.fieldSumDifferenceInverse = &FieldSumDifferenceInverse;
  r.leeFilterBordered = &LeeFilterBordered;
  r.leeFilterBorderedBiased = &LeeFilterBorderedBiased;
  r.smoothBlockRings = &SmoothBlockRings;
  InstallAuxFilterRoutines(r);
}

// Leaves the installed routines in place. Denoiser buffers are forgotten, not returned, so
// FreeDenoiseBuffers has to come first while their pool still exists.
void ResetFilterState() {
  ResetRequantizeCarries();
  ResetNoiseFilterState();
  std::memset(ZoomScratch, 0, sizeof ZoomScratch);
  ResetRingSmoothingState();
  ResetLocalStatsState();
  ResetDenoiseState();
  ResetProcessorFormState();
}

}  // namespace filters
