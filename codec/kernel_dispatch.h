// Kernel dispatch set-up: fills the codec's tables with their plain kernels
// and then with the processor-specific forms the capability mask allows.
#pragma once

#include <cstdint>

#include "codec/cpu_info.h"  // kCpuMmx, kCpuMmxExt, kCpuSse, kCpuSse2, kCpu3DNow
#include "codec/kernel_slots.h"

// Installs the plain kernels, then the forms of each level the mask has, in
// the order MMX, MMXEXT/SSE, SSE2 (the last level present wins), then runs
// the transform self-test into AuxKernelTable entry 1. Same result at every
// call with the same mask. Runs before any decoder thread starts.
void InitKernelDispatch(uint32_t cpuFeatures);

// The plain kernels of every slot this file owns (the tables hold them from
// program start; InitKernelDispatch installs them again first).
void InstallPlainKernels();
