// Kernel dispatch set-up: fills the codec's tables with their plain kernels
// and then with the processor-specific forms the capability mask allows.
#pragma once

#include <cstdint>

#include "foundation/cpu_info.h"  // kCpuMmx, kCpuMmxExt, kCpuSse, kCpuSse2, kCpu3DNow, kCpuSsse3, kCpuAvx2
#include "codec/kernel_slots.h"

// Installs the plain kernels, then the forms of each level the mask has, in
// the order MMX, MMXEXT/SSE, SSE2, SSSE3, AVX2 (the last level present wins;
// the cascade stops at the first level missing), then runs
// the transform self-test into AuxKernelTable entry 1, copies the
// interpolators into the half-sample tables and builds the dequantisation
// tables. Same result at every call with the same mask. Call it only while no
// decoder thread runs (tests use it to install each level in turn).
void InitKernelDispatch(uint32_t cpuFeatures);

// The set-up of the process: fills the tables for ProcessorFeatures() (the
// processor, identified once, or a test's mask) at the first decoder open,
// before any decoder thread starts; later calls return at once while that
// mask stays the same (a test that narrows it calls this again, while no
// decoder thread runs).
void EnsureKernelDispatch();

// The capability mask the set-up uses: ProcessorFeatures().
uint32_t DispatchFeatureMask();

// The plain kernels of every slot (the tables hold them from program start;
// InitKernelDispatch installs them again first).
void InstallPlainKernels();
