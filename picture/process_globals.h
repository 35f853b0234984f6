// The picture library's process-wide state, in one place: the kernel
// dispatch tables (PictureKernels in dispatch.h, its members reached as
// KernelTable, ConversionTable, InverseTransformTable and DeblockTable). The
// set-up fills them for the processor once, before any decoder thread
// starts, and every thread then calls through them, so the whole process
// shares one set.
#pragma once

#include "picture/dispatch.h"
