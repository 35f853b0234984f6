// The plain forms of the codec's kernel tables and the processor cascade.
//
// Each instruction-set level has one installer that overwrites the slots it
// has forms for; the cascade stops at the first level the processor lacks
// (plain -> MMX -> MMXEXT/SSE -> SSE2 -> SSSE3 -> AVX2). The forms themselves live in codec/x86
// (one file per table and level) and picture/x86 (byte and conversion
// kernels).
#include "codec/kernel_dispatch.h"

#include <mutex>

#include "codec/aux_filter_slots.h"
#include "codec/block_fill.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "codec/motion_comp.h"
#include "codec/partitions.h"
#include "codec/post_filter.h"
#include "codec/quant_tables.h"
#include "codec/x86/codec_forms.h"

CodecKernelTables CodecKernels;

namespace {

#ifdef QV_X86_KERNELS
void InstallMmxKernels() {
  InstallKernel<kSlotLoadBorderedBlock>(&LoadBorderedBlockMmx);
  InstallKernel<kSlotStoreWindowCentre>(&StoreWindowCentreMmx);
  InstallKernel<kSlotStoreWindowCentre2>(&StoreWindowCentreMmx);
  InstallKernel<kSlotLoadWindowCentre>(&LoadWindowCentreMmx);
  InstallKernel<kSlotStoreBlock4x4>(&StoreBlock4x4Mmx);
  InstallKernel<kSlotFieldWhole>(&CopyBlock8x4Mmx);
  InstallKernel<kSlotFieldDiagonal>(&InterpolateDiagonal8x4Mmx);
  InstallKernel<kSlotFieldVertical>(&InterpolateVertical8x4Mmx);
  InstallKernel<kSlotFieldHorizontal>(&InterpolateHorizontal8x4Mmx);
  InstallKernel<kSlotLumaWhole>(&CopyBlock8x8Mmx);
  InstallKernel<kSlotLumaDiagonal>(&InterpolateDiagonal8x8Mmx);
  InstallKernel<kSlotLumaVertical>(&InterpolateVertical8x8Mmx);
  InstallKernel<kSlotLumaHorizontal>(&InterpolateHorizontal8x8Mmx);
  InstallKernel<kSlotChromaDiagonal>(&InterpolateDiagonal4x4Mmx);
  InstallKernel<kSlotChromaVertical>(&InterpolateVertical4x4Mmx);
  InstallKernel<kSlotChromaHorizontal>(&InterpolateHorizontal4x4Mmx);
  InstallKernel<kSlotAddResidual8x8>(&AddResidual8x8Mmx);
  InstallKernel<kSlotStoreMacroblockWindows>(&StoreMacroblockWindowsMmx);
  InstallKernel<kSlotLoadMacroblockWindows>(&LoadMacroblockWindowsMmx);
  InstallKernel<kSlotWidenBlock8x8>(&WidenBlock8x8Mmx);
  InstallKernel<kSlotSubtractBlock8x8>(&SubtractBlock8x8Mmx);
  InstallKernel<kSlotCopyCoefficientBlock>(&CopyCoefficientBlockMmx);
  InstallKernel<kSlotClearCoefficientBlock>(&ClearCoefficientBlockMmx);
  InstallKernel<kSlotStoreBlockHalves>(&StoreBlockHalvesMmx);
  InstallKernel<kSlotAddResidualFields>(&AddResidualFieldsMmx);
  InstallKernel<kSlotSplitFieldBlocks>(&SplitFieldBlocksMmx);
  InstallKernel<kSlotRemoveBlockMean>(&RemoveBlockMeanMmx);

  InstallTransform<kSlotInverseDctWeighted>(&WeightedInverseDctMmx);
  InstallTransform<kSlotInverseDctLowFrequency>(&WeightedInverseDctLowMmx);
  InstallTransform<kSlotInverseDct>(&InverseDctMmx);
  InstallTransform<kSlotForwardDct>(&ForwardDctMmx);
  InstallTransform<kSlotStoreClampedBlock>(&StoreClampedBlockMmx);

  InstallDeblock<kSlotDeblockVerticalEdge>(&DeblockVerticalEdgeMmx);
  InstallDeblock<kSlotDeblockHorizontalEdge>(&DeblockHorizontalEdgeMmx);

  InstallOverlap(0, &BlendOverlap8x8Mmx);
  InstallOverlap(1, &BlendOverlap4x4Mmx);
  InstallPlaneRoutine<kPlaneFieldSumDifferenceInverse>(&FieldSumDifferenceInverseMmx);
  InstallMmxPictureKernels();
}

// The MMXEXT set; the two SSE forms (slots 53 and 62) only with SSE.
void InstallMmxExtKernels(bool hasSse) {
  InstallKernel<kSlotStoreWindowCentre2>(&StoreWindowCentreMmxExt);
  InstallKernel<kSlotStoreBlock8x8>(&StoreBlock8x8MmxExt);
  InstallKernel<kSlotFieldDiagonal>(&InterpolateDiagonal8x4MmxExt);
  InstallKernel<kSlotFieldVertical>(&InterpolateVertical8x4MmxExt);
  InstallKernel<kSlotFieldHorizontal>(&InterpolateHorizontal8x4MmxExt);
  InstallKernel<kSlotLumaWhole>(&CopyBlock8x8MmxExt);
  InstallKernel<kSlotLumaDiagonal>(&InterpolateDiagonal8x8MmxExt);
  InstallKernel<kSlotLumaVertical>(&InterpolateVertical8x8MmxExt);
  InstallKernel<kSlotLumaHorizontal>(&InterpolateHorizontal8x8MmxExt);
  InstallKernel<kSlotAverageBlocks8x8>(&AverageBlocks8x8MmxExt);
  InstallKernel<kSlotAddResidual8x8>(&AddResidual8x8MmxExt);
  InstallKernel<kSlotLoadMacroblockWindows>(&LoadMacroblockWindowsMmxExt);
  InstallKernel<kSlotSmoothLumaVerticalEdge>(&SmoothLumaVerticalEdgeMmxExt);
  InstallKernel<kSlotSmoothChromaHorizontalEdge>(&SmoothChromaHorizontalEdgeMmxExt);
  if (hasSse) {
    InstallKernel<kSlotCopyBlock16x16ToPacked>(&CopyBlock16x16ToPackedSse);
    InstallKernel<kSlotCopyBlock16x8ToPacked>(&CopyBlock16x8ToPackedSse);
  }

  InstallTransform<kSlotInverseDctWeighted>(&WeightedInverseDctMmxExt);
  InstallTransform<kSlotInverseDctLowFrequency>(&WeightedInverseDctLowMmxExt);
  InstallTransform<kSlotInverseDct>(&InverseDctMmxExt);
  InstallTransform<kSlotForwardDct>(&ForwardDctMmxExt);

  InstallDeblock<kSlotDeringBlock>(&DeringBlockMmxExt);
  InstallDeblock<kSlotDeblockVerticalEdge>(&DeblockVerticalEdgeMmxExt);
  InstallDeblock<kSlotDeblockHorizontalEdge>(&DeblockHorizontalEdgeMmxExt);
  InstallMmxExtPictureKernels();
}

// The SSE2 set; slot 30 and the deringing slot keep their MMXEXT forms on a
// processor with 3DNow!.
void InstallSse2Kernels(bool has3DNow) {
  if (!has3DNow) {
    InstallKernel<kSlotAddResidual8x8>(&AddResidual8x8Sse2);
    InstallDeblock<kSlotDeringBlock>(&DeringBlockSse2);
  }
  InstallTransform<kSlotInverseDctWeighted>(&WeightedInverseDctSse2);
  InstallTransform<kSlotInverseDctLowFrequency>(&WeightedInverseDctLowSse2);
  InstallTransform<kSlotInverseDct>(&InverseDctSse2);
  InstallTransform<kSlotStoreClampedBlock>(&StoreClampedBlockSse2);
  InstallDeblock<kSlotDeblockVerticalEdge>(&DeblockVerticalEdgeSse2);
  InstallDeblock<kSlotDeblockHorizontalEdge>(&DeblockHorizontalEdgeSse2);
  // SSE2 twins of the MMX overlap blends: the same bytes, 16 samples a step.
  InstallOverlap(0, &BlendOverlap8x8Sse2);
  InstallOverlap(1, &BlendOverlap4x4Sse2);
  InstallSse2PictureKernels();
}

// Levels beyond SSE2: wider forms of the kernels a profile shows hot.
// The SSSE3 level: SSSE3 chroma interpolators (also as the 4:2:2 pair
// kernels, a block's U and V in one call) and luma ones that read a row
// above (two rows a register), SSE2 forms where the levels below have MMX,
// MMXEXT or plain ones (motion compensation's other luma interpolators,
// copies and averages, the
// horizontal edge smoothing, the block-fill post filter's kernels). The
// byte fill and copy take their plain forms back: the library routines they
// call are several times faster than the MMX fill and the SSE2 copy.
void InstallSsse3Kernels() {
  InstallKernel<kSlotFieldWhole>(&CopyBlock8x4Sse2);
  InstallKernel<kSlotFieldDiagonal>(&InterpolateDiagonal8x4Sse2);
  InstallKernel<kSlotFieldVertical>(&InterpolateVertical8x4Sse2);
  InstallKernel<kSlotFieldHorizontal>(&InterpolateHorizontal8x4Sse2);
  InstallKernel<kSlotLumaWhole>(&CopyBlock8x8Sse2);
  InstallKernel<kSlotLumaDiagonal>(&InterpolateDiagonal8x8Ssse3);
  InstallKernel<kSlotLumaVertical>(&InterpolateVertical8x8Ssse3);
  InstallKernel<kSlotLumaHorizontal>(&InterpolateHorizontal8x8Sse2);
  InstallKernel<kSlotChromaDiagonal>(&InterpolateDiagonal4x4Ssse3);
  InstallKernel<kSlotChromaVertical>(&InterpolateVertical4x4Ssse3);
  InstallKernel<kSlotChromaHorizontal>(&InterpolateHorizontal4x4Ssse3);
  InstallExtraKernel<kSlotChromaPairDiagonal>(&ChromaPairDiagonalSsse3);
  InstallExtraKernel<kSlotChromaPairVertical>(&ChromaPairVerticalSsse3);
  InstallExtraKernel<kSlotChromaPairHorizontal>(&ChromaPairHorizontalSsse3);
  InstallExtraKernel<kSlotChromaPairWhole>(&ChromaPairWholeSsse3);
  InstallKernel<kSlotAverageBlocks8x8>(&AverageBlocks8x8Sse2);
  InstallKernel<kSlotFillBytes>(&FillBytes);
  InstallKernel<kSlotCopyBytes>(&CopyBytes);
  InstallExtraKernel<kSlotSpreadFillSquare>(&SpreadFillSquareSse2);
  // The recursive smoothing across a vertical edge is a chain along each
  // row: the plain kernel overlaps the rows' chains better than any lane
  // form (the MMXEXT and SSE2 ones transpose through memory).
  InstallKernel<kSlotSmoothLumaVerticalEdge>(&SmoothLumaVerticalEdge);
  InstallKernel<kSlotSmoothChromaVerticalEdge>(&SmoothChromaVerticalEdge);
  InstallKernel<kSlotSmoothChromaHorizontalEdge>(&SmoothChromaHorizontalEdgeSse2);
  InstallExtraKernel<kSlotAverageIntoBlock4x4>(&AverageIntoBlock4x4Sse2);
  InstallExtraKernel<kSlotSmoothFlatRows>(&SmoothFlatRowsSse2);
  InstallExtraKernel<kSlotSmoothFlatColumns>(&SmoothFlatColumnsSse2);
  InstallExtraKernel<kSlotBlendFlatRows>(&BlendFlatRowsSse2);
  InstallExtraKernel<kSlotBlendFlatColumns>(&BlendFlatColumnsSse2);
}

// The AVX2 level: the deringing window's loader and filter (two rows a
// register, the window read back as it was stored), and the arithmetic
// decoders compiled with flag-free shifts. The coded partitions keep their
// plain decoding: compiled so it runs about 15 % slower.
void InstallAvx2Kernels() {
  InstallKernel<kSlotLoadBorderedBlock>(&LoadBorderedBlockAvx2);
  InstallDeblock<kSlotDeringBlock>(&DeringBlockAvx2);
  InstallExtraKernel<kSlotDecodeAcCoefficients>(&DecodeAcCoefficientsAvx2);
  InstallExtraKernel<kSlotDecodeDcValue>(&DecodeDcValueAvx2);
  InstallExtraKernel<kSlotDecodeVectorField>(&DecodeVectorFieldAvx2);
  InstallAvx2PictureKernels();
}
#endif  // QV_X86_KERNELS

// Forward transform of a flat block of 128 through the installed slot 3; its
// first value (1024 with the plain transform) is the DC offset that the
// dequantisation adds to chroma intra blocks.
void RunTransformSelfTest() {
  alignas(16) int16_t flat[64];
  alignas(16) int16_t out[64];
  for (int16_t& v : flat) v = 128;
  TransformAt<kSlotForwardDct>()(flat, out);
  SetTransformSelfTestWord(int32_t(out[0]));
}

// Motion compensation reads the interpolators through three tables of four
// (both halves, vertical, horizontal, whole sample) copied from slots 12..23.
void CopyHalfSampleTables() {
  for (int k = 0; k < 4; ++k) {
    const int slot = (k + 1) % 4;
    HalfSampleFieldTable[k].store(KernelTable[kSlotFieldWhole + slot].load());
    HalfSampleLumaTable[k].store(KernelTable[kSlotLumaWhole + slot].load());
    HalfSampleChromaTable[k].store(KernelTable[kSlotChromaWhole + slot].load());
  }
}

int FillAtStart() {
  InstallPlainKernels();
  CopyHalfSampleTables();
  return 1;
}

std::mutex setUpLock;
bool setUpDone = false;
uint32_t setUpMask = 0;  // the mask the tables were filled for

}  // namespace

const int kKernelTablesFilledAtStart = FillAtStart();

void InstallPlainKernels() {
  InstallKernel<kSlotExtendPictureBorders>(&ExtendPictureBorders);
  InstallKernel<kSlotExtendPictureBordersWide>(&ExtendPictureBordersWide);
  InstallKernel<kSlotDecodeCodedPartition>(&DecodeCodedPartition);
  InstallExtraKernel<kSlotDecodeAcCoefficients>(&DecodeAcCoefficients);
  InstallExtraKernel<kSlotDecodeDcValue>(&DecodeDcValue);
  InstallExtraKernel<kSlotDecodeVectorField>(&DecodeVectorField);
  InstallExtraKernel<kSlotSmoothFlatRows>(&SmoothFlatRows);
  InstallExtraKernel<kSlotSpreadFillSquare>(&SpreadFillSquare);
  InstallExtraKernel<kSlotSmoothFlatColumns>(&SmoothFlatColumns);
  InstallExtraKernel<kSlotBlendFlatRows>(&BlendFlatRows);
  InstallExtraKernel<kSlotBlendFlatColumns>(&BlendFlatColumns);
  InstallKernel<kSlotLoadBorderedBlock>(&LoadBorderedBlock);
  InstallKernel<kSlotStoreWindowCentre>(&StoreWindowCentre);
  InstallKernel<kSlotStoreWindowCentre2>(&StoreWindowCentre);
  InstallKernel<kSlotLoadWindowCentre>(&LoadWindowCentre);
  InstallKernel<kSlotLoadBlock4x4>(&LoadBlock4x4);
  InstallKernel<kSlotStoreBlock4x4>(&StoreBlock4x4);
  InstallKernel<kSlotLoadBlock8x8>(&LoadBlock8x8);
  InstallKernel<kSlotStoreBlock8x8>(&StoreBlock8x8);
  InstallKernel<kSlotHalfPelGrid16x16>(&InterpolateHalfPelGrid);
  InstallKernel<kSlotBuildStripNarrow>(&BuildStripNarrow);
  InstallKernel<kSlotBuildStripLeft>(&BuildStripLeft);
  InstallKernel<kSlotGatherStripBlock>(&GatherStripBlock);
  InstallKernel<kSlotBuildStripWide>(&BuildStripWide);
  InstallKernel<kSlotBuildStripRight>(&BuildStripRight);
  InstallKernel<kSlotAverageBlocks8x8>(&AverageBlocks8x8);
  InstallKernel<kSlotAddResidual8x8>(&AddResidual8x8);
  InstallKernel<kSlotStoreMacroblockWindows>(&StoreMacroblockWindows);
  InstallKernel<kSlotLoadMacroblockWindows>(&LoadMacroblockWindows);
  InstallKernel<kSlotWidenBlock8x8>(&WidenBlock8x8);
  InstallKernel<kSlotSubtractBlock8x8>(&SubtractBlock8x8);
  InstallKernel<kSlotCopyCoefficientBlock>(&CopyCoefficientBlock);
  InstallKernel<kSlotBiasToBytes>(&BiasToBytes);
  InstallKernel<kSlotClearCoefficientBlock>(&ClearCoefficientBlock);
  InstallKernel<kSlotStoreBlockHalves>(&StoreBlockHalves);
  InstallKernel<kSlotAddResidualFields>(&AddResidualFields);
  InstallKernel<kSlotSplitFieldBlocks>(&SplitFieldBlocks);
  InstallKernel<kSlotRemoveBlockMean>(&RemoveBlockMean);
  InstallKernel<kSlotSad8x8>(&Sad8x8);
  InstallKernel<kSlotSad8x8Diagonal>(&Sad8x8Diagonal);
  InstallKernel<kSlotSad8x8Vertical>(&Sad8x8Vertical);
  InstallKernel<kSlotSad8x8Horizontal>(&Sad8x8Horizontal);
  InstallKernel<kSlotDifferenceAdjacentRows>(&DifferenceAdjacentRows);
  InstallKernel<kSlotDifferenceFieldRows>(&DifferenceFieldRows);
  InstallKernel<kSlotSad16x16Diagonal>(&Sad16x16Diagonal);
  InstallKernel<kSlotSad16x16Vertical>(&Sad16x16Vertical);
  InstallKernel<kSlotSad16x16Horizontal>(&Sad16x16Horizontal);
  InstallKernel<kSlotSad16x16>(&Sad16x16);
  InstallKernel<kSlotCopyBlock16x16ToPacked>(&CopyBlock16x16ToPacked);
  InstallKernel<kSlotInterpolateDiagonal16x16>(&InterpolateDiagonal16x16);
  InstallKernel<kSlotInterpolateVertical16x16>(&InterpolateVertical16x16);
  InstallKernel<kSlotInterpolateHorizontal16x16>(&InterpolateHorizontal16x16);
  InstallKernel<kSlotCopyBlock16x16>(&CopyBlock16x16);
  InstallKernel<kSlotSad16x8Diagonal>(&Sad16x8Diagonal);
  InstallKernel<kSlotSad16x8Vertical>(&Sad16x8Vertical);
  InstallKernel<kSlotSad16x8Horizontal>(&Sad16x8Horizontal);
  InstallKernel<kSlotSad16x8>(&Sad16x8);
  InstallKernel<kSlotCopyBlock16x8ToPacked>(&CopyBlock16x8ToPacked);
  InstallKernel<kSlotStageHook>(&EmptyStageHook);
  // The interpolators, motion compensation and the edge smoothing (slots
  // 12..23, 64, 66..68) and the overlap blends.
  InstallMotionKernels();

  InstallTransform<kSlotInverseDctWeighted>(&InverseDctWeighted);
  InstallTransform<kSlotInverseDctLowFrequency>(&InverseDctLowFrequency);
  InstallTransform<kSlotInverseDct>(&InverseDct);
  InstallTransform<kSlotForwardDct>(&ForwardDct);
  InstallTransform<kSlotStoreClampedBlock>(&StoreClampedBlock);

  InstallDeblock<kSlotDeringBlock>(&DeringBlock);
  InstallDeblock<kSlotDeblockVerticalEdge>(&DeblockVerticalEdge);
  InstallDeblock<kSlotDeblockHorizontalEdge>(&DeblockHorizontalEdge);

  // Entry 0 (the block-fill mask decoder) belongs to the block-fill mode;
  // entry 1 is the self-test word. PostFilterTable and entries 2..7 hold the
  // auxiliary filters' routines, once the filters have handed them in.
  InstallAuxKernel<kSlotAuxMaskPartitionDecoder>(&DecodeMaskPartition);
  InstallPlainAuxFilterSlots();

  // The picture layer's slots: FillBytes, CopyBytes and the conversions.
  InstallPlainPictureKernels();
}

void InitKernelDispatch(uint32_t cpuFeatures) {
  InstallPlainKernels();
#ifdef QV_X86_KERNELS
  do {
    if (!(cpuFeatures & kCpuMmx)) break;
    InstallMmxKernels();
    if (!(cpuFeatures & (kCpuMmxExt | kCpuSse))) break;
    InstallMmxExtKernels((cpuFeatures & kCpuSse) != 0);
    if (!(cpuFeatures & kCpuSse2)) break;
    InstallSse2Kernels((cpuFeatures & kCpu3DNow) != 0);
    if (!(cpuFeatures & kCpuSsse3)) break;
    InstallSsse3Kernels();
    if (!(cpuFeatures & kCpuAvx2)) break;
    InstallAvx2Kernels();
  } while (false);
#else
  (void)cpuFeatures;
#endif
  RunTransformSelfTest();
  CopyHalfSampleTables();
  BuildQuantTables();
}

void EnsureKernelDispatch() {
  const uint32_t mask = ProcessorFeatures();
  std::lock_guard<std::mutex> hold(setUpLock);
  if (setUpDone && setUpMask == mask) return;
  InitKernelDispatch(mask);
  setUpMask = mask;
  setUpDone = true;
}

uint32_t DispatchFeatureMask() { return ProcessorFeatures(); }
