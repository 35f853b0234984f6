// Hooks through which tests stand in for the foundation's clocks and the
// processor, narrow the processor-specific forms every layer chooses, and
// put the settings file in a folder of their own. Nothing of the decoder calls
// them, and no header of the library declares them: a test includes this
// one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces the millisecond clock LogConsoleThrottled reads; null restores
// platform::TimeGetTime.
void SetLogClockForTest(uint32_t (*clock)());
// Folder of the settings file (default: the executable's folder, ending in
// '/'); set before initXML. It closes an open store (every write is already
// saved), and while a folder is set the store may be closed and opened
// again (the program itself ends on a second initXML after closeXML).
// Reopening reads the file again: a test that wants an empty store uses a
// fresh folder. An empty folder restores the executable's folder and that
// rule.
void SetSettingsFolderForTest(const std::string& folder);
// Replaces the seconds clock the message cipher uses when no time is given;
// null restores the system clock.
void SetCipherClockForTest(int64_t (*clock)());
// Where the console text goes (standard output by default; null restores
// it).
void SetConsoleSinkForTest(void (*sink)(const char* text));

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

// Narrows ProcessorFeatures() to mask (kCpu* bits) for every layer's choice
// of forms; negative restores the processor's own. The codec's kernel tables
// follow at the next EnsureKernelDispatch.
void SetProcessorFeaturesForTest(int64_t mask);
