// The filters' process-wide state, in one place. The filters are installed
// once into the codec's tables and called on the decoder thread; what they
// keep from call to call, or use as scratch, is one set for the process:
//   filters::NoiseFilterTables (noise_filter.h): the noise tables of the last
//     strength each filter built;
//   filters::RequantizeState (requantize.h): the requantiser's carries;
//   filters::ZoomScratch (zoom.h) and filters::FormScratch (x86/filter_forms_x86.h,
//     x86 builds): the zoom's intermediates, plain and processor-specific,
//     and the processor-specific block copy;
//   filters::BlockEdgeMap (local_stats.h): the edge map of the block filter.
// filters/test_hooks.h puts them back as a fresh process has them.
#pragma once

#include "filters/local_stats.h"
#include "filters/noise_filter.h"
#include "filters/requantize.h"
#include "filters/zoom.h"
