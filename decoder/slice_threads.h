// Slice threads and slice decoding.
#pragma once

#include <cstdint>

#include "foundation/shared_state.h"

// Size of one slice area of a frame: a 32-bit length, then the coded slice.
constexpr int kSliceAreaBytes = 276480;

// Set by the decoder thread before it releases the slices: the slice areas
// of the frame and the Y, U, V planes of the output picture.
extern const uint8_t* SliceAreaData[kMaxSlices];
extern uint8_t* SliceTargetPlanes[3];

// Processor for slice k of slices on a machine whose process may use
// processors CPUs: processors x k / slices (single precision, truncated),
// one more with full duplex; -1 when that processor does not exist.
int SliceProcessor(int slice, int slices, int processors, int fullDuplex);
// The order in which the decoder thread releases the slice threads, given
// the processor each is bound to (-1: unbound) and the one the decoder thread
// runs on (-1: unknown): the threads bound to that processor last. A thread
// woken there can take the processor from the decoder thread before it has
// released the others, which would then start late.
void SliceReleaseOrder(const int bound[kMaxSlices], int current, int order[kMaxSlices]);
// Sets the start events of the eight slice threads, in SliceReleaseOrder.
void ReleaseSliceThreads();
// True when a slice decoder of width x height may decode slice k: slices
// 0..3 have their configured size, 4..7 the size of slice k - 4 (slice 7
// may also have the height SliceH7).
bool SliceHasExpectedSize(int k, int width, int height);
// Decodes slice k from its area and composes it into y, u, v.
void DecodeSliceData(int k, const uint8_t* area, uint8_t* y, uint8_t* u, uint8_t* v);
// Whether slice decoder k exists (its fields are not read).
bool SliceDecoderPresent(int k);
// True when slice k's thread composes a picture from `area` into the output
// (its decoder is there with the expected size and the data reads as a
// picture of that size); otherwise that place keeps what it had.
bool SliceComposes(int k, const uint8_t* area);
