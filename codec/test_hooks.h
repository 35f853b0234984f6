// Hooks through which tests stand in for the system's memory mappings.
// Nothing of the decoder calls them, and no header of the library declares
// them: a test includes this one. (The processor's stand-ins and the mask
// that narrows the kernel forms are the foundation's: foundation/test_hooks.h.)
#pragma once

#include <cstddef>

// The slice decoders' arena mapping and release (default: anonymous
// mappings).
using ArenaMapFn = void* (*)(size_t size);
using ArenaUnmapFn = void (*)(void* arena, size_t size);
void SetArenaMapperForTest(ArenaMapFn map, ArenaUnmapFn unmap);
