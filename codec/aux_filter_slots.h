// The slots the codec keeps for the auxiliary picture filters: the six
// routines of PostFilterTable, the six of PlaneRoutineTable (AuxKernelTable
// entries 2..7) and the ring smoothing its deblocking can call. The filters
// live in a library above the codec: they hand their routines in at start-up
// with InstallAuxFilterRoutines, and the codec never includes them. Until
// then every slot is empty and SmoothBlocksByRings does nothing.
#pragma once

#include <cstdint>

#include "codec/kernel_slots.h"

// One row of a weights table (a noise-filter table): the weights of the four
// edge neighbours, of the four diagonal neighbours and of the centre, Q12
// fixed point (4096 = 1.0), and a fourth word nobody reads.
struct SmoothingWeights {
  int32_t edge;
  int32_t diagonal;
  int32_t centre;
  int32_t unused;
};

// PostFilterTable slots. Blocks are bordered blocks: 10 rows of 10 bytes,
// the 8x8 block at rows and columns 1..8.
enum PostFilterSlotIndex : int {
  kPostRequantizeBlocks = 0,
  kPostSmoothBlockWeighted = 1,
  kPostSmoothBlockEdges = 2,
  kPostCorrectBlockEdges = 3,
  kPostDeringBlock = 4,
  kPostDeringBlockWeighted = 5,
};
// (four blocks, two words nobody reads, level)
using RequantizeBlocksFn = void (*)(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int unused1,
                                    int unused2, int level);
// (block, weights table, valid rows, strength or mask selector)
using WeightedBlockFilterFn = void (*)(uint8_t* block, const SmoothingWeights* weights, int count, int parameter);
using BlockEdgeFilterFn = void (*)(uint8_t* block);
// (block, activity bias, mask selector)
using DeringBlockBiasFn = void (*)(uint8_t* block, int bias, int maskSelector);

// PlaneRoutineTable slots (AuxKernelTable entry = slot + 2).
enum PlaneRoutineSlotIndex : int {
  kPlaneDownscale2x2 = 0,
  kPlaneUpscale2x2 = 1,
  kPlaneFieldSumDifference = 2,
  kPlaneFieldSumDifferenceInverse = 3,
  kPlaneLeeFilterBordered = 4,
  kPlaneLeeFilterBorderedBiased = 5,
};
constexpr int kPlaneRoutineFirstAuxEntry = 2;
// (source, destination, width, rows)
using PlaneResampleFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int rows);
// (source, destination, width, destination pitch, rows)
using FieldSumDifferenceInverseFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int dstPitch, int rows);
// (source block, destination block, noise variance)
using LeeFilterFn = void (*)(const uint8_t* src, uint8_t* dst, int a);

// The ring smoothing of an n x n block (n = 4 or 8) inside a plane.
using SmoothBlockRingsFn = void (*)(uint8_t* block, int pitch, int n);

// Everything the filters hand in. An empty member leaves its slot empty.
struct AuxFilterRoutines {
  RequantizeBlocksFn requantizeBlocks;
  WeightedBlockFilterFn smoothBlockWeighted;
  BlockEdgeFilterFn smoothBlockEdges;
  BlockEdgeFilterFn correctBlockEdges;
  DeringBlockBiasFn deringBlock;
  WeightedBlockFilterFn deringBlockWeighted;
  PlaneResampleFn downscalePlane2x2;
  PlaneResampleFn upscalePlane2x2;
  PlaneResampleFn fieldSumDifference;
  FieldSumDifferenceInverseFn fieldSumDifferenceInverse;
  LeeFilterFn leeFilterBordered;
  LeeFilterFn leeFilterBorderedBiased;
  SmoothBlockRingsFn smoothBlockRings;
};

// Keeps the routines as the plain forms of their slots and writes them into
// the tables now; every later InitKernelDispatch installs them again before
// its processor-specific forms (PlaneRoutineTable slot 3 has an MMX form in
// the codec, which this call leaves in place when it is installed). Call it
// while no decoder thread runs.
void InstallAuxFilterRoutines(const AuxFilterRoutines& routines);
// The routines last handed in (all empty before the first call).
AuxFilterRoutines InstalledAuxFilterRoutines();
// Writes the kept routines into the tables (InitKernelDispatch's plain step).
void InstallPlainAuxFilterSlots();

// Typed access to the slots: a wrong signature does not compile.
template <int Slot> struct PostFilterSlotType;
template <> struct PostFilterSlotType<kPostRequantizeBlocks> { using type = RequantizeBlocksFn; };
template <> struct PostFilterSlotType<kPostSmoothBlockWeighted> { using type = WeightedBlockFilterFn; };
template <> struct PostFilterSlotType<kPostSmoothBlockEdges> { using type = BlockEdgeFilterFn; };
template <> struct PostFilterSlotType<kPostCorrectBlockEdges> { using type = BlockEdgeFilterFn; };
template <> struct PostFilterSlotType<kPostDeringBlock> { using type = DeringBlockBiasFn; };
template <> struct PostFilterSlotType<kPostDeringBlockWeighted> { using type = WeightedBlockFilterFn; };

template <int Slot>
inline typename PostFilterSlotType<Slot>::type PostFilterAt() {
  return SlotAs<typename PostFilterSlotType<Slot>::type>(PostFilterTable[Slot]);
}
template <int Slot>
inline void InstallPostFilter(typename PostFilterSlotType<Slot>::type fn) {
  SetSlot(PostFilterTable[Slot], fn);
}

// PlaneRoutineTable slot s is AuxKernelTable entry s + 2.
template <> struct AuxEntryType<kPlaneRoutineFirstAuxEntry + kPlaneDownscale2x2> { using type = PlaneResampleFn; };
template <> struct AuxEntryType<kPlaneRoutineFirstAuxEntry + kPlaneUpscale2x2> { using type = PlaneResampleFn; };
template <> struct AuxEntryType<kPlaneRoutineFirstAuxEntry + kPlaneFieldSumDifference> {
  using type = PlaneResampleFn;
};
template <> struct AuxEntryType<kPlaneRoutineFirstAuxEntry + kPlaneFieldSumDifferenceInverse> {
  using type = FieldSumDifferenceInverseFn;
};
template <> struct AuxEntryType<kPlaneRoutineFirstAuxEntry + kPlaneLeeFilterBordered> { using type = LeeFilterFn; };
template <> struct AuxEntryType<kPlaneRoutineFirstAuxEntry + kPlaneLeeFilterBorderedBiased> {
  using type = LeeFilterFn;
};

template <int Slot>
inline typename AuxEntryType<kPlaneRoutineFirstAuxEntry + Slot>::type PlaneRoutineAt() {
  return AuxKernelAt<kPlaneRoutineFirstAuxEntry + Slot>();
}
template <int Slot>
inline void InstallPlaneRoutine(typename AuxEntryType<kPlaneRoutineFirstAuxEntry + Slot>::type fn) {
  InstallAuxKernel<kPlaneRoutineFirstAuxEntry + Slot>(fn);
}

// The ring smoothing the filters handed in, or null.
SmoothBlockRingsFn SmoothBlockRingsRoutine();
