// State of the decoder thread that other parts read.
#pragma once

#include <atomic>
#include <cstdint>

#include "decoder/resolution.h"

// Time of the last resynchronisation; 0 forces one on the next cycle.
extern std::atomic<uint32_t> ResyncTime;
// Cycles the current status text is held before the rebuffer text may show.
extern std::atomic<int32_t> StatusHoldCycles;
// StandbyShown (1 while the picture put is the standby picture) comes with
// the outputs (output/output_globals.h), whose VR renderer reads it.

// Geometry check of a sliced frame: parses the slice headers into the slice
// sizes (a slice without data takes its upper neighbour's size, kept only
// when a restart follows), computes
// the candidate output size from the previous slice heights and returns the
// restart reason (0 none, 1 widths changed, 20 + k slice k's decoder has
// another size, 3 the Enable2Slice setting differs from the count in use).
int SliceGeometryCheck(const uint32_t lengths[kSliceCount], const uint8_t* const headers[kSliceCount],
                       const int decoderW[kSliceCount], const int decoderH[kSliceCount], int* newW, int* newH);
