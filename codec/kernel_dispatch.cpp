// The plain forms of the codec's kernel tables and the processor cascade.
//
// Each instruction-set level has one installer that overwrites the slots it
// has forms for; the cascade stops at the first level the processor lacks.
// The processor-specific kernels themselves come in their own files
// (block_kernels_mmx.cpp, idct_sse2.cpp, ...); until they exist the level
// installers leave the plain forms in place.
#include "codec/kernel_dispatch.h"

#include "codec/partitions.h"

KernelSlot OverlapTable[kOverlapTableSlots] = {};
KernelSlot PostFilterTable[kPostFilterTableSlots] = {};
std::atomic<uintptr_t> AuxKernelTable[kAuxKernelTableEntries] = {0, 1024, 0, 0, 0, 0, 0, 0};

namespace {

template <class F>
void Set(KernelSlot& slot, F fn) {
  SetSlot(slot, fn);
}

// Levels. Each returns having installed every form of its level.
void InstallMmxKernels() {}
void InstallMmxExtKernels(bool /*hasSse*/) {}
void InstallSse2Kernels(bool /*has3DNow*/) {}

// Forward transform of a flat block of 128 through the installed slot 3; its
// first value (1024 with the plain transform) is the DC offset that the
// dequantisation adds to chroma intra blocks.
void RunTransformSelfTest() {
  alignas(16) int16_t flat[64];
  alignas(16) int16_t out[64];
  for (int16_t& v : flat) v = 128;
  SlotAs<TransformFn>(InverseTransformTable[kSlotForwardDct])(flat, out);
  SetTransformSelfTestWord(int32_t(out[0]));
}

int FillAtStart() {
  InstallPlainKernels();
  return 1;
}

}  // namespace

const int kKernelTablesFilledAtStart = FillAtStart();

void InstallPlainKernels() {
  Set(KernelTable[kSlotExtendPictureBorders], &ExtendPictureBorders);
  Set(KernelTable[kSlotExtendPictureBordersWide], &ExtendPictureBordersWide);
  Set(KernelTable[kSlotDecodeCodedPartition], &DecodeCodedPartition);
  // KernelTable. Slots
  // 12..23 and 66..68 (interpolators and edge smoothing), 64 (motion
  // compensation), 36 and 65 (byte fill and copy) belong to the components
  // that define them.
  Set(KernelTable[kSlotLoadBorderedBlock], &LoadBorderedBlock);
  Set(KernelTable[kSlotStoreWindowCentre], &StoreWindowCentre);
  Set(KernelTable[kSlotStoreWindowCentre2], &StoreWindowCentre);
  Set(KernelTable[kSlotLoadWindowCentre], &LoadWindowCentre);
  Set(KernelTable[kSlotLoadBlock4x4], &LoadBlock4x4);
  Set(KernelTable[kSlotStoreBlock4x4], &StoreBlock4x4);
  Set(KernelTable[kSlotLoadBlock8x8], &LoadBlock8x8);
  Set(KernelTable[kSlotStoreBlock8x8], &StoreBlock8x8);
  Set(KernelTable[kSlotHalfPelGrid16x16], &InterpolateHalfPelGrid);
  Set(KernelTable[kSlotBuildStripNarrow], &BuildStripNarrow);
  Set(KernelTable[kSlotBuildStripLeft], &BuildStripLeft);
  Set(KernelTable[kSlotGatherStripBlock], &GatherStripBlock);
  Set(KernelTable[kSlotBuildStripWide], &BuildStripWide);
  Set(KernelTable[kSlotBuildStripRight], &BuildStripRight);
  Set(KernelTable[kSlotAverageBlocks8x8], &AverageBlocks8x8);
  Set(KernelTable[kSlotAddResidual8x8], &AddResidual8x8);
  Set(KernelTable[kSlotStoreMacroblockWindows], &StoreMacroblockWindows);
  Set(KernelTable[kSlotLoadMacroblockWindows], &LoadMacroblockWindows);
  Set(KernelTable[kSlotWidenBlock8x8], &WidenBlock8x8);
  Set(KernelTable[kSlotSubtractBlock8x8], &SubtractBlock8x8);
  Set(KernelTable[kSlotCopyCoefficientBlock], &CopyCoefficientBlock);
  Set(KernelTable[kSlotBiasToBytes], &BiasToBytes);
  Set(KernelTable[kSlotClearCoefficientBlock], &ClearCoefficientBlock);
  Set(KernelTable[kSlotStoreBlockHalves], &StoreBlockHalves);
  Set(KernelTable[kSlotAddResidualFields], &AddResidualFields);
  Set(KernelTable[kSlotSplitFieldBlocks], &SplitFieldBlocks);
  Set(KernelTable[kSlotRemoveBlockMean], &RemoveBlockMean);
  Set(KernelTable[kSlotSad8x8], &Sad8x8);
  Set(KernelTable[kSlotSad8x8Diagonal], &Sad8x8Diagonal);
  Set(KernelTable[kSlotSad8x8Vertical], &Sad8x8Vertical);
  Set(KernelTable[kSlotSad8x8Horizontal], &Sad8x8Horizontal);
  Set(KernelTable[kSlotDifferenceAdjacentRows], &DifferenceAdjacentRows);
  Set(KernelTable[kSlotDifferenceFieldRows], &DifferenceFieldRows);
  Set(KernelTable[kSlotSad16x16Diagonal], &Sad16x16Diagonal);
  Set(KernelTable[kSlotSad16x16Vertical], &Sad16x16Vertical);
  Set(KernelTable[kSlotSad16x16Horizontal], &Sad16x16Horizontal);
  Set(KernelTable[kSlotSad16x16], &Sad16x16);
  Set(KernelTable[kSlotCopyBlock16x16ToPacked], &CopyBlock16x16ToPacked);
  Set(KernelTable[kSlotInterpolateDiagonal16x16], &InterpolateDiagonal16x16);
  Set(KernelTable[kSlotInterpolateVertical16x16], &InterpolateVertical16x16);
  Set(KernelTable[kSlotInterpolateHorizontal16x16], &InterpolateHorizontal16x16);
  Set(KernelTable[kSlotCopyBlock16x16], &CopyBlock16x16);
  Set(KernelTable[kSlotSad16x8Diagonal], &Sad16x8Diagonal);
  Set(KernelTable[kSlotSad16x8Vertical], &Sad16x8Vertical);
  Set(KernelTable[kSlotSad16x8Horizontal], &Sad16x8Horizontal);
  Set(KernelTable[kSlotSad16x8], &Sad16x8);
  Set(KernelTable[kSlotCopyBlock16x8ToPacked], &CopyBlock16x8ToPacked);
  Set(KernelTable[kSlotStageHook], &EmptyStageHook);

  Set(InverseTransformTable[kSlotInverseDctWeighted], &InverseDctWeighted);
  Set(InverseTransformTable[kSlotInverseDctLowFrequency], &InverseDctLowFrequency);
  Set(InverseTransformTable[kSlotInverseDct], &InverseDct);
  Set(InverseTransformTable[kSlotForwardDct], &ForwardDct);
  Set(InverseTransformTable[kSlotStoreClampedBlock], &StoreClampedBlock);

  Set(DeblockTable[kSlotDeringBlock], &DeringBlock);
  Set(DeblockTable[kSlotDeblockVerticalEdge], &DeblockVerticalEdge);
  Set(DeblockTable[kSlotDeblockHorizontalEdge], &DeblockHorizontalEdge);

  // OverlapTable (the overlap blends) is filled by motion compensation.
  Set(PostFilterTable[0], &PostFilterStandIn0);
  Set(PostFilterTable[1], &PostFilterStandIn1);
  Set(PostFilterTable[2], &PostFilterStandIn2);
  Set(PostFilterTable[3], &PostFilterStandIn3);
  Set(PostFilterTable[4], &PostFilterStandIn4);
  Set(PostFilterTable[5], &PostFilterStandIn5);

  // Entry 0 (the block-fill mask decoder) belongs to the block-fill mode;
  // entry 1 is the self-test word.
  for (int e = 2; e < kAuxKernelTableEntries; ++e) SetAuxKernel(e, &AuxWindowFilterStandIn);
  SetAuxKernel(kSlotAuxRowPairTransform, &RowPairTransform);
}

void InitKernelDispatch(uint32_t cpuFeatures) {
  InstallPlainKernels();
  do {
    if (!(cpuFeatures & kCpuMmx)) break;
    InstallMmxKernels();
    if (!(cpuFeatures & (kCpuMmxExt | kCpuSse))) break;
    InstallMmxExtKernels((cpuFeatures & kCpuSse) != 0);
    if (!(cpuFeatures & kCpuSse2)) break;
    InstallSse2Kernels((cpuFeatures & kCpu3DNow) != 0);
  } while (false);
  RunTransformSelfTest();
}
