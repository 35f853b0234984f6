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

// The picture library's kernel dispatch tables, process-wide: the set-up
// fills them once for the processor before any decoder thread starts, and
// every thread then calls through them. Reached by their own names below.
struct PictureKernelTables {
  KernelSlot KernelTable[kKernelTableSlots] = {};
  KernelSlot ConversionTable[kConversionTableSlots] = {};
  KernelSlot InverseTransformTable[kInverseTransformTableSlots] = {};
  KernelSlot DeblockTable[kDeblockTableSlots] = {};
};
extern PictureKernelTables PictureKernels;

inline constexpr auto& KernelTable = PictureKernels.KernelTable;
inline constexpr auto& ConversionTable = PictureKernels.ConversionTable;
inline constexpr auto& InverseTransformTable = PictureKernels.InverseTransformTable;
inline constexpr auto& DeblockTable = PictureKernels.DeblockTable;

// Storage layer: a slot read or written with a type the caller names. Code
// outside the set-up uses the typed accessors below instead.
template <class F>
inline F SlotAs(const KernelSlot& slot) {
  return reinterpret_cast<F>(slot.load(std::memory_order_acquire));
}
template <class F>
inline void SetSlot(KernelSlot& slot, F fn) {
  slot.store(reinterpret_cast<KernelFn>(fn), std::memory_order_release);
}

// Typed slots. Each table has a signature table, one specialisation per slot
// naming its function type (KernelTable here and in codec/kernel_slots.h,
// ConversionTable in picture/conversions.h, the transform and deblocking
// tables in codec/kernel_slots.h). The accessors take the slot number as a
// template argument: a slot without a signature, or a kernel of another
// signature, does not compile, and no caller casts.
template <int N> struct KernelSlotType;
template <int N> struct ConversionSlotType;
template <int N> struct TransformSlotType;
template <int N> struct DeblockSlotType;

template <int N>
inline typename KernelSlotType<N>::type KernelAt() {
  static_assert(N >= 0 && N < kKernelTableSlots);
  return SlotAs<typename KernelSlotType<N>::type>(KernelTable[N]);
}
template <int N>
inline void InstallKernel(typename KernelSlotType<N>::type fn) {
  static_assert(N >= 0 && N < kKernelTableSlots);
  SetSlot(KernelTable[N], fn);
}
template <int N>
inline typename ConversionSlotType<N>::type ConversionAt() {
  static_assert(N >= 0 && N < kConversionTableSlots);
  return SlotAs<typename ConversionSlotType<N>::type>(ConversionTable[N]);
}
template <int N>
inline void InstallConversion(typename ConversionSlotType<N>::type fn) {
  static_assert(N >= 0 && N < kConversionTableSlots);
  SetSlot(ConversionTable[N], fn);
}
template <int N>
inline typename TransformSlotType<N>::type TransformAt() {
  static_assert(N >= 0 && N < kInverseTransformTableSlots);
  return SlotAs<typename TransformSlotType<N>::type>(InverseTransformTable[N]);
}
template <int N>
inline void InstallTransform(typename TransformSlotType<N>::type fn) {
  static_assert(N >= 0 && N < kInverseTransformTableSlots);
  SetSlot(InverseTransformTable[N], fn);
}
template <int N>
inline typename DeblockSlotType<N>::type DeblockAt() {
  static_assert(N >= 0 && N < kDeblockTableSlots);
  return SlotAs<typename DeblockSlotType<N>::type>(DeblockTable[N]);
}
template <int N>
inline void InstallDeblock(typename DeblockSlotType<N>::type fn) {
  static_assert(N >= 0 && N < kDeblockTableSlots);
  SetSlot(DeblockTable[N], fn);
}

// KernelTable slot 36 and 65.
constexpr int kSlotFillBytes = 36;
constexpr int kSlotCopyBytes = 65;
constexpr int kSlotCodecHook = 63;
using FillBytesFn = void (*)(void* dst, int value, uint32_t count);
using CopyBytesFn = void (*)(void* dst, const void* src, uint32_t count);
using CodecHookFn = void (*)();
template <> struct KernelSlotType<kSlotFillBytes> { using type = FillBytesFn; };
template <> struct KernelSlotType<kSlotCopyBytes> { using type = CopyBytesFn; };
template <> struct KernelSlotType<kSlotCodecHook> { using type = CodecHookFn; };

void FillBytes(void* dst, int value, uint32_t count);
void CopyBytes(void* dst, const void* src, uint32_t count);

inline void CallFillBytes(void* dst, int value, uint32_t count) { KernelAt<kSlotFillBytes>()(dst, value, count); }
inline void CallCopyBytes(void* dst, const void* src, uint32_t count) {
  KernelAt<kSlotCopyBytes>()(dst, src, count);
}

// The plain kernels of the picture layer's slots (FillBytes, CopyBytes and
// the ConversionTable), and the processor-specific forms of each level
// (picture/x86), which the codec's kernel set-up installs in its cascade.
void InstallPlainPictureKernels();
void InstallMmxPictureKernels();
void InstallMmxExtPictureKernels();
void InstallSse2PictureKernels();
void InstallAvx2PictureKernels();

// ClipTable: indices -512..639, entry i = i clamped to 0..255. ClipTable
// points at entry 0 of the 1,152-byte storage, so ClipTable[-512] is valid.
extern const uint8_t* const ClipTable;
// Rebuilds the storage with the same contents (the codec does this at each
// context set-up; the table is also valid from program start).
void BuildClipTable();
inline uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
