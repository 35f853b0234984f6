// Slot numbers and slot types of the codec's kernel tables, the codec's three
// smaller tables (OverlapTable, PostFilterTable, AuxKernelTable) and the
// plain kernels that fill them.
//
// The big tables (KernelTable, InverseTransformTable, DeblockTable) live in
// picture/dispatch.h as generic atomic slots; read a slot with its alias here:
//   SlotAs<AddResidualFn>(KernelTable[kSlotAddResidual8x8])(pixels, coeffs, pitch);
// Every processor-specific form takes the arguments of its slot, in order,
// and produces the bytes of the plain form.
#pragma once

#include <atomic>
#include <cstdint>

#include "picture/dispatch.h"

struct BinDecoder;
struct CodecContext;
struct TextureBlock;

// ---------------------------------------------------------------------------
// KernelTable slot numbers (0..68).
enum KernelSlotIndex : int {
  kSlotExtendPictureBorders = 0,
  kSlotExtendPictureBordersWide = 1,
  kSlotDecodeCodedPartition = 2,
  kSlotLoadBorderedBlock = 3,
  kSlotStoreWindowCentre = 4,
  kSlotStoreWindowCentre2 = 5,
  kSlotLoadWindowCentre = 6,
  kSlotLoadBlock4x4 = 7,
  kSlotStoreBlock4x4 = 8,
  kSlotLoadBlock8x8 = 9,
  kSlotStoreBlock8x8 = 10,
  kSlotHalfPelGrid16x16 = 11,
  kSlotFieldWhole = 12,
  kSlotFieldDiagonal = 13,
  kSlotFieldVertical = 14,
  kSlotFieldHorizontal = 15,
  kSlotLumaWhole = 16,
  kSlotLumaDiagonal = 17,
  kSlotLumaVertical = 18,
  kSlotLumaHorizontal = 19,
  kSlotChromaWhole = 20,
  kSlotChromaDiagonal = 21,
  kSlotChromaVertical = 22,
  kSlotChromaHorizontal = 23,
  kSlotBuildStripNarrow = 24,
  kSlotBuildStripLeft = 25,
  kSlotGatherStripBlock = 26,
  kSlotBuildStripWide = 27,
  kSlotBuildStripRight = 28,
  kSlotAverageBlocks8x8 = 29,
  kSlotAddResidual8x8 = 30,
  kSlotStoreMacroblockWindows = 31,
  kSlotLoadMacroblockWindows = 32,
  kSlotWidenBlock8x8 = 33,
  kSlotSubtractBlock8x8 = 34,
  kSlotCopyCoefficientBlock = 35,
  // 36 FillBytes (picture/dispatch.h)
  kSlotBiasToBytes = 37,
  kSlotClearCoefficientBlock = 38,
  kSlotStoreBlockHalves = 39,
  kSlotAddResidualFields = 40,
  kSlotSplitFieldBlocks = 41,
  kSlotRemoveBlockMean = 42,
  kSlotSad8x8 = 43,
  kSlotSad8x8Diagonal = 44,
  kSlotSad8x8Vertical = 45,
  kSlotSad8x8Horizontal = 46,
  kSlotDifferenceAdjacentRows = 47,
  kSlotDifferenceFieldRows = 48,
  kSlotSad16x16Diagonal = 49,
  kSlotSad16x16Vertical = 50,
  kSlotSad16x16Horizontal = 51,
  kSlotSad16x16 = 52,
  kSlotCopyBlock16x16ToPacked = 53,
  kSlotInterpolateDiagonal16x16 = 54,
  kSlotInterpolateVertical16x16 = 55,
  kSlotInterpolateHorizontal16x16 = 56,
  kSlotCopyBlock16x16 = 57,
  kSlotSad16x8Diagonal = 58,
  kSlotSad16x8Vertical = 59,
  kSlotSad16x8Horizontal = 60,
  kSlotSad16x8 = 61,
  kSlotCopyBlock16x8ToPacked = 62,
  kSlotStageHook = 63,
  kSlotMotionCompensate = 64,
  // 65 CopyBytes (picture/dispatch.h)
  kSlotSmoothLumaVerticalEdge = 66,
  kSlotSmoothChromaVerticalEdge = 67,
  kSlotSmoothChromaHorizontalEdge = 68,
};

// InverseTransformTable slots.
enum InverseTransformSlotIndex : int {
  kSlotInverseDctWeighted = 0,
  kSlotInverseDctLowFrequency = 1,
  kSlotInverseDct = 2,
  kSlotForwardDct = 3,
  kSlotStoreClampedBlock = 4,
};

// DeblockTable slots.
enum DeblockSlotIndex : int {
  kSlotDeringBlock = 0,
  kSlotDeblockVerticalEdge = 1,
  kSlotDeblockHorizontalEdge = 2,
};

// The codec's smaller tables.
constexpr int kOverlapTableSlots = 2;      // 0 BlendOverlap8x8, 1 BlendOverlap4x4
constexpr int kPostFilterTableSlots = 6;   // auxiliary bordered-block filters
constexpr int kAuxKernelTableEntries = 8;  // 0 mask decoder, 1 self-test word, 2..7 plane routines
constexpr int kSlotAuxMaskPartitionDecoder = 0;
constexpr int kAuxSelfTestWord = 1;

// Beside the tables above, slots for routines the system calls directly,
// so that levels beyond those it names can install wider forms of them: the
// arithmetic decoders' block decodings, the block-fill post filter's line
// kernels, the chroma bi-prediction's average and the 4:2:2 chroma pair
// interpolators. Each slot holds its plain form from program start.
enum ExtraKernelSlotIndex : int {
  kSlotDecodeAcCoefficients = 0,
  kSlotDecodeDcValue = 1,
  kSlotDecodeVectorField = 2,
  kSlotSmoothFlatRows = 3,
  kSlotSmoothFlatColumns = 4,
  kSlotAverageIntoBlock4x4 = 5,
  kSlotBlendFlatRows = 6,
  kSlotBlendFlatColumns = 7,
  // In the order of the half-sample tables: entry 3 - (fx + 2 fy).
  kSlotChromaPairDiagonal = 8,
  kSlotChromaPairVertical = 9,
  kSlotChromaPairHorizontal = 10,
  kSlotChromaPairWhole = 11,
  kSlotSpreadFillSquare = 12,
};
constexpr int kExtraKernelTableSlots = 13;

// The codec's kernel dispatch tables, process-wide like the picture
// library's (picture/dispatch.h): filled by the one set-up, read by every
// decoder thread. Reached by their own names below.
struct CodecKernelTables {
  KernelSlot OverlapTable[kOverlapTableSlots] = {};
  KernelSlot ExtraKernelTable[kExtraKernelTableSlots] = {};
  KernelSlot PostFilterTable[kPostFilterTableSlots] = {};
  std::atomic<uintptr_t> AuxKernelTable[kAuxKernelTableEntries] = {0, 1024, 0, 0, 0, 0, 0, 0};
};
extern CodecKernelTables CodecKernels;

inline constexpr auto& OverlapTable = CodecKernels.OverlapTable;
inline constexpr auto& ExtraKernelTable = CodecKernels.ExtraKernelTable;
inline constexpr auto& PostFilterTable = CodecKernels.PostFilterTable;
// Entry 1 is a signed 32-bit word, not a routine; every other entry holds a
// function address. Read and write through the helpers below.
inline constexpr auto& AuxKernelTable = CodecKernels.AuxKernelTable;

template <class F>
inline F AuxKernelAs(int entry) {
  return reinterpret_cast<F>(AuxKernelTable[entry].load(std::memory_order_acquire));
}
template <class F>
inline void SetAuxKernel(int entry, F fn) {
  AuxKernelTable[entry].store(reinterpret_cast<uintptr_t>(fn), std::memory_order_release);
}
// The transform self-test word: the DC the forward transform gives for a flat
// block of 128 (1024 until the set-up computes it). Dequantisation adds it.
inline int32_t TransformSelfTestWord() {
  return int32_t(uint32_t(AuxKernelTable[kAuxSelfTestWord].load(std::memory_order_acquire)));
}
inline void SetTransformSelfTestWord(int32_t word) {
  AuxKernelTable[kAuxSelfTestWord].store(uintptr_t(uint32_t(word)), std::memory_order_release);
}

// The tables hold their plain kernels from program start: kernel_dispatch.cpp
// installs them before main. Every file that includes this header keeps a
// reference to it, so that the installer is linked into every program that
// uses the tables, whether or not it ever calls InitKernelDispatch.
extern const int kKernelTablesFilledAtStart;
[[gnu::used]] static const int* const kKernelTablesLink = &kKernelTablesFilledAtStart;

// ---------------------------------------------------------------------------
// Slot types. Pitches are signed 32-bit byte distances between rows.
using ExtendBordersFn = void (*)(CodecContext* context, uint8_t* planeY, uint8_t* planeU,
                                 uint8_t* planeV, uint8_t* extra1, uint8_t* extra2, uint8_t* extra3);
using DecodeCodedPartitionFn = int (*)(const uint8_t* partition, const uint8_t* end, uint8_t* dst, uint8_t* model,
                                      int mode);  // 2
using WindowLoadFn = void (*)(uint8_t* window, const uint8_t* src, int pitch);        // 3, 6
using WindowStoreFn = void (*)(const uint8_t* window, uint8_t* dst, int pitch);       // 4, 5
using LoadBlock4x4Fn = void (*)(const uint8_t* src, uint8_t* block16, int pitch);     // 7
using StoreBlock4x4Fn = void (*)(const uint8_t* block16, uint8_t* dst, int pitch);    // 8
using LoadBlock8x8Fn = void (*)(const uint8_t* src, uint8_t* block64, int pitch);     // 9
using StoreBlock8x8Fn = void (*)(uint8_t* dst, const uint8_t* block64, int pitch);    // 10
using HalfPelGridFn = void (*)(const uint8_t* src, uint8_t* grid, int pitch);         // 11
using InterpolateFn = void (*)(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);  // 12..23, 54..57
using BuildStripFn = void (*)(const uint8_t* src, uint8_t* strip, int pitch, int rows);        // 24, 25, 27, 28
using GatherStripBlockFn = void (*)(const uint8_t* strip, uint8_t* block64, int column, int rowBlock);  // 26
using AverageBlocksFn = void (*)(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch);  // 29
using AddResidualFn = void (*)(uint8_t* pixels, const int16_t* coefficients, int pitch);           // 30
using StoreMacroblockWindowsFn = void (*)(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU,
                                          uint8_t* dstV, int pitch);  // 31
using LoadMacroblockWindowsFn = void (*)(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU,
                                         const uint8_t* srcV, int pitch);  // 32
using WidenBlockFn = void (*)(const uint8_t* src, int16_t* coefficients, int pitch);             // 33
using SubtractBlockFn = void (*)(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch);  // 34
using CopyCoefficientBlockFn = void (*)(int16_t* dst, const int16_t* src);                       // 35
using BiasToBytesFn = void (*)(const int16_t* values, uint8_t* block64);                         // 37
using ClearCoefficientBlockFn = void (*)(int16_t* block);                                        // 38
using StoreBlockHalvesFn = void (*)(uint8_t* dstA, uint8_t* dstB, const uint8_t* block64, int pitch);  // 39
using AddResidualFieldsFn = void (*)(uint8_t* evenRows, uint8_t* oddRows, const int16_t* coefficients,
                                     int pitch);  // 40
using SplitFieldBlocksFn = void (*)(int16_t* blockA, int16_t* blockB);  // 41
using RemoveBlockMeanFn = int (*)(int16_t* out, const int16_t* in, int fixedLevel);  // 42
// Sums of absolute differences: the source block (compared as it is, or
// interpolated at a half-sample position) against the second block.
using SadFn = int (*)(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);  // 43..46, 49..52, 58..61
using RowDifferenceFn = void (*)(int16_t* out, const int16_t* x, const int16_t* y);    // 47, 48
using CopyToPackedFn = void (*)(const uint8_t* src, uint8_t* dst, int pitch);           // 53, 62
using StageHookFn = CodecHookFn;                                                        // 63
using MotionCompensateFn = int (*)(CodecContext* context, uint8_t* targetY, uint8_t* targetU,
                                   uint8_t* targetV);  // 64
using EdgeSmoothFn = void (*)(uint8_t* p, int pitch);  // 66..68

// InverseTransformTable.
using TransformFn = void (*)(const int16_t* in, int16_t* out);                  // 0..3
using StoreClampedBlockFn = void (*)(const int16_t* values, uint8_t* dst, int pitch);  // 4

// DeblockTable.
using DeringBlockFn = void (*)(const uint8_t* window, int threshold, uint8_t* dst, int pitch);  // 0
// The window a deringing kernel is given: 10 rows of 10 bytes and the
// slack that the SSE2 form's seven aligned 16-byte loads read, starting on a
// 16-byte boundary.
constexpr int kDeringWindowBytes = 112;
using DeblockEdgeFn = void (*)(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int luma);  // 1, 2

// OverlapTable: (out, centre, above, below, left, right), packed blocks; the
// blends overwrite part of above and left.
using BlendOverlapFn = void (*)(uint8_t* out, const uint8_t* centre, uint8_t* above, const uint8_t* below,
                                uint8_t* left, const uint8_t* right);

// ExtraKernelTable: the arithmetic decodings (partitions.h).
using DecodeAcCoefficientsFn = int (*)(int contextBase, int count, BinDecoder* decoder, int16_t* coefficients,
                                       const int16_t* mask);                    // 0
using DecodeDcValueFn = int (*)(int prediction, BinDecoder* decoder, int context);  // 1
using DecodeVectorFieldFn = void (*)(CodecContext* context, BinDecoder* decoders, int noBins);  // 2 (block_vectors.h)
// The block-fill post filter's line kernels over 8 lines of 8 samples from p
// (kind 0 first, 1 interior, 2 last; post_filter.h).
using SmoothFlatFn = void (*)(uint8_t* p, int pitch, int cap, int flag, int kind);  // 3 rows, 4 columns
// The chroma bi-prediction's average: each sample of the 4x4 block at dst
// (pitch) becomes (dst + s + 1) / 2 with the packed 4x4 block s16.
using AverageIntoBlockFn = void (*)(uint8_t* dst, const uint8_t* s16, int pitch);  // 5 (motion_comp.h)
// The block-fill post filter's blend of an edge between flat areas.
using BlendFlatFn = void (*)(uint8_t* p, int pitch, int otherSide, int here, int always);  // 6 rows, 7 columns
using ChromaPairFn = void (*)(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int srcPitch,
                              int dstPitch);  // 8..11 (motion_comp.h)
// A block-fill square larger than 8x8: adds transform output k of `out` (8x8,
// rows of 8) to each of the (w / 8) x (h / 8) samples of its place in the
// w x h area at dst (pitch), clamped to 0..255. w and h are multiples of 8
// up to 1 << kFillMaxLevel.
using SpreadFillSquareFn = void (*)(uint8_t* dst, const int16_t* out, int w, int h, int pitch);  // 12 (block_fill.h)

// PostFilterTable and AuxKernelTable entries 2..7 hold the auxiliary picture
// filters' routines: their types and accessors are in codec/aux_filter_slots.h.
// ---------------------------------------------------------------------------
// Signature tables: the function type of every slot (36, 63 and 65 are in
// picture/dispatch.h). Read a slot with KernelAt<kSlotX>(), TransformAt<>,
// DeblockAt<>, OverlapAt<> or AuxKernelAt<> (PostFilterAt<> and PlaneRoutineAt<>
// in codec/aux_filter_slots.h); write it with the
// matching Install... template, which only takes a kernel of the slot's type.
#define QV_SLOT_TYPE(Traits, slot, Fn) \
  template <>                          \
  struct Traits<slot> {                \
    using type = Fn;                   \
  }
QV_SLOT_TYPE(KernelSlotType, kSlotExtendPictureBorders, ExtendBordersFn);
QV_SLOT_TYPE(KernelSlotType, kSlotExtendPictureBordersWide, ExtendBordersFn);
QV_SLOT_TYPE(KernelSlotType, kSlotDecodeCodedPartition, DecodeCodedPartitionFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLoadBorderedBlock, WindowLoadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotStoreWindowCentre, WindowStoreFn);
QV_SLOT_TYPE(KernelSlotType, kSlotStoreWindowCentre2, WindowStoreFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLoadWindowCentre, WindowLoadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLoadBlock4x4, LoadBlock4x4Fn);
QV_SLOT_TYPE(KernelSlotType, kSlotStoreBlock4x4, StoreBlock4x4Fn);
QV_SLOT_TYPE(KernelSlotType, kSlotLoadBlock8x8, LoadBlock8x8Fn);
QV_SLOT_TYPE(KernelSlotType, kSlotStoreBlock8x8, StoreBlock8x8Fn);
QV_SLOT_TYPE(KernelSlotType, kSlotHalfPelGrid16x16, HalfPelGridFn);
QV_SLOT_TYPE(KernelSlotType, kSlotFieldWhole, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotFieldDiagonal, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotFieldVertical, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotFieldHorizontal, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLumaWhole, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLumaDiagonal, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLumaVertical, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLumaHorizontal, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotChromaWhole, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotChromaDiagonal, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotChromaVertical, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotChromaHorizontal, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotBuildStripNarrow, BuildStripFn);
QV_SLOT_TYPE(KernelSlotType, kSlotBuildStripLeft, BuildStripFn);
QV_SLOT_TYPE(KernelSlotType, kSlotGatherStripBlock, GatherStripBlockFn);
QV_SLOT_TYPE(KernelSlotType, kSlotBuildStripWide, BuildStripFn);
QV_SLOT_TYPE(KernelSlotType, kSlotBuildStripRight, BuildStripFn);
QV_SLOT_TYPE(KernelSlotType, kSlotAverageBlocks8x8, AverageBlocksFn);
QV_SLOT_TYPE(KernelSlotType, kSlotAddResidual8x8, AddResidualFn);
QV_SLOT_TYPE(KernelSlotType, kSlotStoreMacroblockWindows, StoreMacroblockWindowsFn);
QV_SLOT_TYPE(KernelSlotType, kSlotLoadMacroblockWindows, LoadMacroblockWindowsFn);
QV_SLOT_TYPE(KernelSlotType, kSlotWidenBlock8x8, WidenBlockFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSubtractBlock8x8, SubtractBlockFn);
QV_SLOT_TYPE(KernelSlotType, kSlotCopyCoefficientBlock, CopyCoefficientBlockFn);
QV_SLOT_TYPE(KernelSlotType, kSlotBiasToBytes, BiasToBytesFn);
QV_SLOT_TYPE(KernelSlotType, kSlotClearCoefficientBlock, ClearCoefficientBlockFn);
QV_SLOT_TYPE(KernelSlotType, kSlotStoreBlockHalves, StoreBlockHalvesFn);
QV_SLOT_TYPE(KernelSlotType, kSlotAddResidualFields, AddResidualFieldsFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSplitFieldBlocks, SplitFieldBlocksFn);
QV_SLOT_TYPE(KernelSlotType, kSlotRemoveBlockMean, RemoveBlockMeanFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad8x8, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad8x8Diagonal, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad8x8Vertical, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad8x8Horizontal, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotDifferenceAdjacentRows, RowDifferenceFn);
QV_SLOT_TYPE(KernelSlotType, kSlotDifferenceFieldRows, RowDifferenceFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x16Diagonal, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x16Vertical, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x16Horizontal, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x16, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotCopyBlock16x16ToPacked, CopyToPackedFn);
QV_SLOT_TYPE(KernelSlotType, kSlotInterpolateDiagonal16x16, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotInterpolateVertical16x16, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotInterpolateHorizontal16x16, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotCopyBlock16x16, InterpolateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x8Diagonal, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x8Vertical, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x8Horizontal, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSad16x8, SadFn);
QV_SLOT_TYPE(KernelSlotType, kSlotCopyBlock16x8ToPacked, CopyToPackedFn);
QV_SLOT_TYPE(KernelSlotType, kSlotMotionCompensate, MotionCompensateFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSmoothLumaVerticalEdge, EdgeSmoothFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSmoothChromaVerticalEdge, EdgeSmoothFn);
QV_SLOT_TYPE(KernelSlotType, kSlotSmoothChromaHorizontalEdge, EdgeSmoothFn);

QV_SLOT_TYPE(TransformSlotType, kSlotInverseDctWeighted, TransformFn);
QV_SLOT_TYPE(TransformSlotType, kSlotInverseDctLowFrequency, TransformFn);
QV_SLOT_TYPE(TransformSlotType, kSlotInverseDct, TransformFn);
QV_SLOT_TYPE(TransformSlotType, kSlotForwardDct, TransformFn);
QV_SLOT_TYPE(TransformSlotType, kSlotStoreClampedBlock, StoreClampedBlockFn);

QV_SLOT_TYPE(DeblockSlotType, kSlotDeringBlock, DeringBlockFn);
QV_SLOT_TYPE(DeblockSlotType, kSlotDeblockVerticalEdge, DeblockEdgeFn);
QV_SLOT_TYPE(DeblockSlotType, kSlotDeblockHorizontalEdge, DeblockEdgeFn);
#undef QV_SLOT_TYPE

// The interpolator of slot 12..23 chosen at run time (motion compensation
// picks the half-sample kind per vector); every slot of the range has one type.
inline InterpolateFn InterpolatorAt(int slot) {
  return (slot >= kSlotFieldWhole && slot <= kSlotChromaHorizontal) ? SlotAs<InterpolateFn>(KernelTable[slot])
                                                                      : nullptr;
}
// The two inverse transforms that take a coefficient block (slot 2 plain,
// slot 0 weighted), chosen by the block's quantiser.
inline TransformFn InverseTransformFor(bool unweighted) {
  return unweighted ? TransformAt<kSlotInverseDct>() : TransformAt<kSlotInverseDctWeighted>();
}

// The codec's small tables: every slot of one table has the same type.
inline BlendOverlapFn OverlapAt(int slot) { return SlotAs<BlendOverlapFn>(OverlapTable[slot]); }
inline void InstallOverlap(int slot, BlendOverlapFn fn) { SetSlot(OverlapTable[slot], fn); }
template <int N> struct ExtraKernelSlotType;
template <> struct ExtraKernelSlotType<kSlotDecodeAcCoefficients> { using type = DecodeAcCoefficientsFn; };
template <> struct ExtraKernelSlotType<kSlotDecodeDcValue> { using type = DecodeDcValueFn; };
template <> struct ExtraKernelSlotType<kSlotDecodeVectorField> { using type = DecodeVectorFieldFn; };
template <> struct ExtraKernelSlotType<kSlotSmoothFlatRows> { using type = SmoothFlatFn; };
template <> struct ExtraKernelSlotType<kSlotSmoothFlatColumns> { using type = SmoothFlatFn; };
template <> struct ExtraKernelSlotType<kSlotAverageIntoBlock4x4> { using type = AverageIntoBlockFn; };
template <> struct ExtraKernelSlotType<kSlotBlendFlatRows> { using type = BlendFlatFn; };
template <> struct ExtraKernelSlotType<kSlotBlendFlatColumns> { using type = BlendFlatFn; };
template <> struct ExtraKernelSlotType<kSlotChromaPairDiagonal> { using type = ChromaPairFn; };
template <> struct ExtraKernelSlotType<kSlotChromaPairVertical> { using type = ChromaPairFn; };
template <> struct ExtraKernelSlotType<kSlotChromaPairHorizontal> { using type = ChromaPairFn; };
template <> struct ExtraKernelSlotType<kSlotChromaPairWhole> { using type = ChromaPairFn; };
template <> struct ExtraKernelSlotType<kSlotSpreadFillSquare> { using type = SpreadFillSquareFn; };
template <int N>
inline typename ExtraKernelSlotType<N>::type ExtraKernelAt() {
  return SlotAs<typename ExtraKernelSlotType<N>::type>(ExtraKernelTable[N]);
}
template <int N>
inline void InstallExtraKernel(typename ExtraKernelSlotType<N>::type fn) {
  SetSlot(ExtraKernelTable[N], fn);
}
// AuxKernelTable: entry 0 the mask decoder (its type in codec/block_fill.h),
// entry 1 the self-test word, entries 2..7 the plane routines (types in
// codec/aux_filter_slots.h).
template <int N> struct AuxEntryType;
template <int N>
inline typename AuxEntryType<N>::type AuxKernelAt() {
  return AuxKernelAs<typename AuxEntryType<N>::type>(N);
}
template <int N>
inline void InstallAuxKernel(typename AuxEntryType<N>::type fn) {
  SetAuxKernel(N, fn);
}

// ---------------------------------------------------------------------------
// Border extension (block_kernels_borders.cpp): slot 0 fills the 31 rows above
// and below the given planes and the context's previous picture (from the
// neighbouring slices when they are at least 64 lines high, else mirrored),
// records the planes as the context's reference and sets bordersPending.
void ExtendPictureBorders(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                          uint8_t* extra1, uint8_t* extra2, uint8_t* extra3);
void ExtendPictureBordersWide(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                              uint8_t* extra1, uint8_t* extra2, uint8_t* extra3);
// The second form of slot 1, outside the table: the same work, extending the
// borders with the plain kernel directly instead of through slot 0.
void ExtendPictureBordersWideDirect(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                                    uint8_t* extra1, uint8_t* extra2, uint8_t* extra3);
// Slot 0's work on the rows a picture's prediction reads: rows 1..above
// above and 0..below-1 below each plane of both sets (each count 0..31), with
// the bytes slot 0 writes there; the other extended rows keep what they hold.
struct BorderReach {
  int lumaAbove, lumaBelow, chromaAbove, chromaBelow;
};
constexpr BorderReach kWholeBorders{31, 31, 31, 31};
void ExtendPictureBordersWithin(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
                                const BorderReach& reach);
// Mirrors 31 rows at the top and bottom of Y and both 4:2:0 chroma planes.
void ExtendPictureBordersMirror(CodecContext* context, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV);

// ---------------------------------------------------------------------------
// Plain kernels (block_kernels.cpp).
void LoadBorderedBlock(uint8_t* window, const uint8_t* src, int pitch);
void LoadBorderedBlockRows(uint8_t* window, const uint8_t* src, int pitch);  // second loader
void StoreWindowCentre(const uint8_t* window, uint8_t* dst, int pitch);
void LoadWindowCentre(uint8_t* window, const uint8_t* src, int pitch);
void LoadBlock4x4(const uint8_t* src, uint8_t* block16, int pitch);
void StoreBlock4x4(const uint8_t* block16, uint8_t* dst, int pitch);
void LoadBlock8x8(const uint8_t* src, uint8_t* block64, int pitch);
void StoreBlock8x8(uint8_t* dst, const uint8_t* block64, int pitch);
void InterpolateHalfPelGrid(const uint8_t* src, uint8_t* grid, int pitch);
void BuildStripNarrow(const uint8_t* src, uint8_t* strip, int pitch, int rows);
void BuildStripLeft(const uint8_t* src, uint8_t* strip, int pitch, int rows);
void GatherStripBlock(const uint8_t* strip, uint8_t* block64, int column, int rowBlock);
void GatherStripBlock32(const uint8_t* buffer, uint8_t* block64, int column, int rowBlock);
void BuildStripWide(const uint8_t* src, uint8_t* strip, int pitch, int rows);
void BuildStripRight(const uint8_t* src, uint8_t* strip, int pitch, int rows);
void AverageBlocks8x8(uint8_t* dst, const uint8_t* a64, const uint8_t* b64, int pitch);
void AddResidual8x8(uint8_t* pixels, const int16_t* coefficients, int pitch);
void StoreMacroblockWindows(const uint8_t* windows, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int pitch);
void LoadMacroblockWindows(uint8_t* windows, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                           int pitch);
void WidenBlock8x8(const uint8_t* src, int16_t* coefficients, int pitch);
void SubtractBlock8x8(const int16_t* in, const uint8_t* pixels, int16_t* out, int pitch);
void CopyCoefficientBlock(int16_t* dst, const int16_t* src);
void BiasToBytes(const int16_t* values, uint8_t* block64);
void ClearCoefficientBlock(int16_t* block);
void StoreBlockHalves(uint8_t* dstA, uint8_t* dstB, const uint8_t* block64, int pitch);
void AddResidualFields(uint8_t* evenRows, uint8_t* oddRows, const int16_t* coefficients, int pitch);
void SplitFieldBlocks(int16_t* blockA, int16_t* blockB);
int RemoveBlockMean(int16_t* out, const int16_t* in, int fixedLevel);
int Sad8x8(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad8x8Diagonal(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad8x8Vertical(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad8x8Horizontal(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
void DifferenceAdjacentRows(int16_t* out, const int16_t* x, const int16_t* y);
void DifferenceFieldRows(int16_t* out, const int16_t* x, const int16_t* y);
int Sad16x16(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad16x16Diagonal(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad16x16Vertical(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad16x16Horizontal(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
void CopyBlock16x16ToPacked(const uint8_t* src, uint8_t* dst256, int pitch);
void InterpolateDiagonal16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateVertical16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void InterpolateHorizontal16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void CopyBlock16x16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
int Sad16x8(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad16x8Diagonal(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad16x8Vertical(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
int Sad16x8Horizontal(const uint8_t* source, const uint8_t* second, int sourcePitch, int secondPitch);
void CopyBlock16x8ToPacked(const uint8_t* src, uint8_t* dst128, int pitch);
void EmptyStageHook();

// Small kernels outside the table.
void Copy24Bytes32(void* dst, const void* src);
void Copy24Bytes64(void* dst, const void* src);
void Copy48Bytes32(void* dst, const void* src);
void Copy48Bytes64(void* dst, const void* src);
void Fill24Bytes32(void* dst, int value);
void Fill24Bytes64(void* dst, int value);
int BlockMean8x8(const uint8_t* block64);
void AddResidualRow8(uint8_t* pixels, const int16_t* values8);
void Differences8(int16_t* out, const uint8_t* a, const uint8_t* b);
// Six-tap family (taps 1 -5 20 20 -5 1, +16 >> 5, clipped).
void SixTapHorizontal8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void SixTapVertical8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
void SixTapCentre8x8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);
int SadSixTapHorizontal8x8(const uint8_t* reference, const uint8_t* candidate, int pitch);
int SadSixTapVertical8x8(const uint8_t* reference, const uint8_t* candidate, int pitch);
int SadSixTapCentre8x8(const uint8_t* reference, const uint8_t* candidate, int pitch);
uint8_t SixTapHorizontalSample(const uint8_t* p);
uint8_t SixTapVerticalSample(const uint8_t* p, int pitch);
uint8_t SixTapCentreSample(const uint8_t* p, int pitch);
// Haar row pairs: the table form (entry 5 arithmetic) and the averaging variant.
void HaarRowPairs(const uint8_t* src, int srcPitch, uint8_t* sumOut, uint8_t* diffOut, int outPitch, int width,
                  int rows);
void HaarRowPairsAverage(const uint8_t* src, int srcPitch, uint8_t* sumOut, uint8_t* diffOut, int outPitch,
                         int width, int rows, int flag);

// ---------------------------------------------------------------------------
// Inverse DCT family (idct.cpp). Blocks are 64 signed 16-bit values, raster order.
void InverseDctWeighted(const int16_t* in, int16_t* out);
void InverseDctLowFrequency(const int16_t* in, int16_t* out);
void InverseDct(const int16_t* in, int16_t* out);
void ForwardDct(const int16_t* in, int16_t* out);
void StoreClampedBlock(const int16_t* values, uint8_t* dst, int pitch);
void InverseDctStore(int quantIndex, const int16_t* coefficients, uint8_t* dst, int pitch);
void InverseDctStoreFew(int quantIndex, const int16_t* coefficients, uint8_t* dst, int pitch);
// The same as InverseDctStore, and as either inverse transform, for a block
// whose coefficients but the first are 0.
void InverseDctStoreDc(const int16_t* coefficients, uint8_t* dst, int pitch);
void InverseDctDc(const int16_t* coefficients, int16_t* out);
void InverseDctSelect(int flag, int ignored, const int16_t* in, int16_t* out);
void InverseDctStoreByCount(int ignored, int count, const int16_t* coefficients, uint8_t* dst, int pitch);
// Separate passes: one row with its constant row (0..7) and rounder, one row
// with only x0..x3, one column (stride 8), one column with only x0..x3.
void InverseDctRow(int16_t* row, int tableRow, int32_t rounder);
void InverseDctRowFour(int16_t* row, int tableRow, int32_t rounder);
void InverseDctColumn(int16_t* column);
void InverseDctColumnFour(int16_t* column);
// Integer forward DCT with 11-bit constants (nothing in decoding uses it).
void ForwardDctInteger11(const int16_t* in, int16_t* out);
extern const uint16_t kInverseDctWeights[64];

// ---------------------------------------------------------------------------
// Flat macroblocks and the integer transform family (transforms.cpp).
void PutFlatMacroblock(uint8_t* dst, const int16_t* values, int pitch, int frameCoded);
void PutFlatResidual(uint8_t* dst, const int16_t* values, int pitch, int frameCoded);
uint8_t SmoothPixel(int a, int b, int c);
// One row pair: values8 spreads over lines dst and dst + step (step = pitch in
// frame order, 2 x pitch in field order); the upper neighbour of the first line
// is dst - step.
void PutFlatRowPair(uint8_t* dst, const int16_t* values8, int step);
void PutFlatResidualRowPair(uint8_t* dst, const int16_t* values8, int step);
void ForwardTransform4Row(int16_t* row);
void ForwardTransform4Column(int16_t* column);
void ForwardTransform4x4(int16_t* block16);
void ScaledInverseTransform4Row(int16_t* row);
void ScaledInverseTransform4Column(int16_t* column);
void ScaledInverseTransform4x4(int16_t* block16);
void Hadamard8Column(int16_t* column);
void Hadamard8Row(int16_t* row);
void Hadamard8x8(int16_t* block);
void Hadamard8x8Copy(int16_t* block);
void ForwardTransform8x8As4x4(const int16_t* in, int16_t* out);
void InverseTransform8x8As4x4(const int16_t* in, int16_t* out);
void CopyCoefficients(int16_t* dst, const int16_t* src);

// ---------------------------------------------------------------------------
// Deblocking and deringing pixel kernels (deblock.cpp). The per-block
// decisions over texture records are in deblock.cpp as well (see below).
extern const uint8_t kDeblockBeta[16];
extern const uint8_t kDeblockTc[16];
extern const uint8_t kDeblockClampRows[3][16];
extern const uint8_t kDeringScale[16];
void DeringBlock(const uint8_t* window, int threshold, uint8_t* dst, int pitch);
void DeblockVerticalEdge(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int luma);
void DeblockHorizontalEdge(uint8_t* dst, int pitch, int s, int strongOff, int ignored, int luma);
void DeblockEdge(uint8_t* p, int s, int strongOff, int qRow, int pRow, int force, int horizontal, int pitch,
                 int outerToo);
void SmoothTopEdge(uint8_t* dst, int pitch);
void SmoothLeftEdge(uint8_t* dst, int pitch);
// Copies the 10x10 window around dst, replicates the border row or column at
// the plane's edges, then derings with threshold S[s] >> 1.
void DeringBlockInPicture(uint8_t* dst, int pitch, int s, int bx, int vrow, int bw, int bh, int plane, int intra);

// Per-block decisions, run one block row and one column behind the texture
// decoder. record is the TextureBlock of block (bx, by) of a plane of bw x bh
// blocks, dst its top-left pixel (frame position); the records of a plane are
// row by row, bw per row.
void DeblockAfterBlock(TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by);
void RegionDeblockAfterBlock(CodecContext* context, TextureBlock* record, uint8_t* dst, int bw, int bh, int bx,
                             int by);
void DeblockBlock(TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by);
void RegionDeblockBlock(CodecContext* context, TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by);
// An uncoded inter block: clears its record as the texture decoder does for
// it, then runs the schedule.
void DeblockSkippedBlock(TextureBlock* record, uint8_t* dst, int bw, int bh, int bx, int by);
void RegionDeblockSkippedBlock(CodecContext* context, TextureBlock* record, uint8_t* dst, int bw, int bh, int bx,
                               int by);
void SmoothEdgesWithKernels(uint8_t* dst, int pitch, int left, int top);
void SmoothBlocksByRings(uint8_t* dst, int pitch, int plane);
