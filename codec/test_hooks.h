// Hooks through which tests stand in for the processor, the system's memory
// mappings and the console. Nothing of the decoder calls them, and no header
// of the library declares them: a test includes this one.
#pragma once

#include <cstddef>
#include <cstdint>

// The CPUID instruction and the flag-toggle probe of the processor
// identification. Null restores the processor's own.
using CpuidQuery = void (*)(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
using FlagToggleQuery = int (*)(uint32_t mask);
void SetCpuidForTest(CpuidQuery query, FlagToggleQuery toggles);
// XCR0's reading (only when the processor reports OSXSAVE). Null restores
// the processor's own.
using Xcr0Query = uint64_t (*)();
void SetXcr0ForTest(Xcr0Query query);
// Where the identification's console lines go.
void SetCpuInfoPrinterForTest(void (*printer)(const char* text));

// The slice decoders' arena mapping and release (default: anonymous
// mappings).
using ArenaMapFn = void* (*)(size_t size);
using ArenaUnmapFn = void (*)(void* arena, size_t size);
void SetArenaMapperForTest(ArenaMapFn map, ArenaUnmapFn unmap);
