// The four kernel dispatch tables and the byte kernels every subsystem uses.
//
// Each slot holds the address of one kernel. Slots have different signatures,
// so a slot is stored as a generic function pointer and read back with the
// slot's own type through SlotAs<>. Every table starts with the plain kernels;
// the processor-specific set-up replaces slots, each in one atomic store, with
// other forms of the same operation before the decoder threads start.
#pragma once

#include <atomic>
#include <cstdint>

using KernelFn = void (*)();
using KernelSlot = std::atomic<KernelFn>;

constexpr int kKernelTableSlots = 69;
constexpr int kConversionTableSlots = 45;
constexpr int kInverseTransformTableSlots = 5;
constexpr int kDeblockTableSlots = 3;

extern KernelSlot KernelTable[kKernelTableSlots];
extern KernelSlot ConversionTable[kConversionTableSlots];
extern KernelSlot InverseTransformTable[kInverseTransformTableSlots];
extern KernelSlot DeblockTable[kDeblockTableSlots];

template <class F>
inline F SlotAs(const KernelSlot& slot) {
  return reinterpret_cast<F>(slot.load(std::memory_order_acquire));
}
template <class F>
inline void SetSlot(KernelSlot& slot, F fn) {
  slot.store(reinterpret_cast<KernelFn>(fn), std::memory_order_release);
}

// KernelTable slot 36 and 65.
constexpr int kSlotFillBytes = 36;
constexpr int kSlotCopyBytes = 65;
constexpr int kSlotCodecHook = 63;
using FillBytesFn = void (*)(void* dst, int value, uint32_t count);
using CopyBytesFn = void (*)(void* dst, const void* src, uint32_t count);

void FillBytes(void* dst, int value, uint32_t count);
void CopyBytes(void* dst, const void* src, uint32_t count);

inline void CallFillBytes(void* dst, int value, uint32_t count) {
  SlotAs<FillBytesFn>(KernelTable[kSlotFillBytes])(dst, value, count);
}
inline void CallCopyBytes(void* dst, const void* src, uint32_t count) {
  SlotAs<CopyBytesFn>(KernelTable[kSlotCopyBytes])(dst, src, count);
}

// ClipTable: indices -512..639, entry i = i clamped to 0..255. ClipTable
// points at entry 0 of the 1,152-byte storage, so ClipTable[-512] is valid.
extern const uint8_t* const ClipTable;
// Rebuilds the storage with the same contents (the codec does this at each
// context set-up; the table is also valid from program start).
void BuildClipTable();
inline uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
