#include "picture/dispatch.h"

#include "picture/conversions.h"
#include "picture/scaler_kernels.h"

#include <cstring>

void FillBytes(void* dst, int value, uint32_t count) {
  if (count) std::memset(dst, value & 0xFF, count);
}

// The library copy: every byte of any count (callers pass counts that are
// not multiples of 4, which a copy of whole words would cut short).
void CopyBytes(void* dst, const void* src, uint32_t count) {
  if (count) std::memcpy(dst, src, count);
}

PictureKernelTables PictureKernels;

namespace {
struct ClipStorage {
  uint8_t bytes[1152];
  constexpr ClipStorage() : bytes() {
    for (int i = 0; i < 1152; ++i) {
      int v = i - 512;
      bytes[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
};
ClipStorage clipStorage;  // constant-initialised: valid before main

// The tables start with the plain kernels. This runs during static
// initialisation of this file, which every user of a table links in.
struct PlainSlots {
  PlainSlots() { InstallPlainPictureKernels(); }
};
PlainSlots plainSlots;
}  // namespace

const uint8_t* const ClipTable = clipStorage.bytes + 512;

void InstallPlainPictureKernels() {
#if defined(__SSE2__)
  InstallWideScalerForms(kSse2ScalerForms);
#endif
  InstallKernel<kSlotFillBytes>(&FillBytes);
  InstallKernel<kSlotCopyBytes>(&CopyBytes);
  InstallPlainConversions();
}

// The table is valid from program start, so a rebuild finds every entry
// already right and writes nothing: threads that convert meanwhile only ever
// read it.
void BuildClipTable() {
  for (int i = 0; i < 1152; ++i) {
    int v = i - 512;
    const uint8_t want = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    if (clipStorage.bytes[i] != want) clipStorage.bytes[i] = want;
  }
}
