// Hooks through which tests put the filters' process-wide state back as a
// fresh process has it. Nothing of the decoder calls them, and no header of
// the library declares them: a test includes this one.
#pragma once

namespace filters {

// Every piece of process-wide filter state back to its start: the
// requantiser's carries, the noise tables and line buffers, the zoom
// intermediates, the ring maps and the level map, the edge map and scratch
// copies, the processor-specific forms' buffers; the denoiser's buffers are
// forgotten (their pool is the caller's).
void ResetFilterState();

// The processor-specific forms' process-wide buffers (the 16-bit block copy,
// the wide zoom intermediates) cleared.
void ResetProcessorFormState();

}  // namespace filters
