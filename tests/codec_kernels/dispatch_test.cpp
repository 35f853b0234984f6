// Kernel dispatch set-up: what each capability mask installs, the
// transform self-test word at every level, and the once-per-process set-up
// with its injectable mask. Whether each installed form gives the plain
// bytes is the kernel harness's work (tests/checkasm).
#include <gtest/gtest.h>

#include "codec/aux_filter_slots.h"
#include "codec/codec_context.h"
#include "codec/kernel_dispatch.h"
#include "codec/partitions.h"
#include "codec/x86/codec_forms.h"
#include "foundation/test_hooks.h"
#include "picture/x86/picture_forms.h"

namespace {

struct Level {
  const char* name;
  uint32_t mask;
};
const Level kLevels[] = {
    {"plain", 0},
    {"MMX", kCpuMmx},
    {"MMXEXT", kCpuMmx | kCpuMmxExt},
    {"SSE without MMXEXT", kCpuMmx | kCpuSse},
    {"SSE2", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2},
    {"SSE2 with 3DNow!", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpu3DNow},
    {"SSE2 without MMX (the cascade stops at once)", kCpuSse | kCpuSse2},
    {"SSSE3", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3},
    {"AVX2", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3 | kCpuAvx2},
};

template <class F>
const void* Address(F f) {
  return reinterpret_cast<const void*>(f);
}

TEST(KernelDispatch, EveryLevelFillsTheTablesAndKeepsTheSelfTestWord) {
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    InitKernelDispatch(level.mask);
    for (int slot = 0; slot < kKernelTableSlots; ++slot)
      EXPECT_NE(KernelTable[slot].load(), nullptr) << "KernelTable " << slot;
    for (auto& slot : InverseTransformTable) EXPECT_NE(slot.load(), nullptr);
    for (auto& slot : DeblockTable) EXPECT_NE(slot.load(), nullptr);
    for (auto& slot : OverlapTable) EXPECT_NE(slot.load(), nullptr);
    for (auto& slot : ExtraKernelTable) EXPECT_NE(slot.load(), nullptr);
    EXPECT_NE(AuxKernelTable[kSlotAuxMaskPartitionDecoder].load(), 0u);
    EXPECT_EQ(TransformSelfTestWord(), 1024);
    // Motion compensation reads the interpolators through the half-sample
    // tables (both halves, vertical, horizontal, whole).
    EXPECT_EQ(HalfSampleLumaTable[3].load(), KernelTable[kSlotLumaWhole].load());
    EXPECT_EQ(HalfSampleLumaTable[0].load(), KernelTable[kSlotLumaDiagonal].load());
    EXPECT_EQ(HalfSampleChromaTable[2].load(), KernelTable[kSlotChromaHorizontal].load());
  }
  InitKernelDispatch(0);
}

#ifdef QV_X86_KERNELS
TEST(KernelDispatch, EachCapabilityInstallsItsForms) {
  // Without any capability bit, and without MMX whatever else, every slot
  // keeps its plain kernel.
  for (uint32_t mask : {0u, kCpuSse | kCpuSse2 | kCpuMmxExt}) {
    InitKernelDispatch(mask);
    EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8));
    EXPECT_EQ(Address(DeblockAt<kSlotDeringBlock>()), Address(&DeringBlock));
    EXPECT_EQ(Address(KernelAt<kSlotCopyBytes>()), Address(&CopyBytes));
    EXPECT_EQ(Address(TransformAt<kSlotInverseDct>()), Address(&InverseDct));
    EXPECT_EQ(Address(ConversionAt<kSlotYUV420ToYUY2>()), Address(&YUV420ToYUY2));
  }

  // MMX only: slot 30 the MMX residual, no MMX deringing, the plain copy.
  InitKernelDispatch(kCpuMmx);
  EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8Mmx));
  EXPECT_EQ(Address(DeblockAt<kSlotDeringBlock>()), Address(&DeringBlock));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBytes>()), Address(&CopyBytes));
  EXPECT_EQ(Address(KernelAt<kSlotFillBytes>()), Address(&FillBytesMmx));
  EXPECT_EQ(Address(TransformAt<kSlotStoreClampedBlock>()), Address(&StoreClampedBlockMmx));
  EXPECT_EQ(Address(ConversionAt<kSlotYUV420ToRGB24>()), Address(&MMX_YUV420ToRGB24));

  // SSE without MMXEXT: the MMXEXT forms and the two SSE forms; MMXEXT
  // without SSE: the MMXEXT forms without slots 53 and 62.
  InitKernelDispatch(kCpuMmx | kCpuSse);
  EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8MmxExt));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBlock16x16ToPacked>()), Address(&CopyBlock16x16ToPackedSse));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBlock16x8ToPacked>()), Address(&CopyBlock16x8ToPackedSse));
  InitKernelDispatch(kCpuMmx | kCpuMmxExt);
  EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8MmxExt));
  EXPECT_EQ(Address(DeblockAt<kSlotDeringBlock>()), Address(&DeringBlockMmxExt));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBlock16x16ToPacked>()), Address(&CopyBlock16x16ToPacked));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBlock16x8ToPacked>()), Address(&CopyBlock16x8ToPacked));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBytes>()), Address(&CopyBytesMmxExt));
  EXPECT_EQ(Address(TransformAt<kSlotForwardDct>()), Address(&ForwardDctMmxExt));
  // There is no MMXEXT clamped store: the MMX form stays.
  EXPECT_EQ(Address(TransformAt<kSlotStoreClampedBlock>()), Address(&StoreClampedBlockMmx));

  // SSE2: the SSE2 forms, the MMXEXT forward transform (no SSE2 form).
  InitKernelDispatch(kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2);
  EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8Sse2));
  EXPECT_EQ(Address(DeblockAt<kSlotDeringBlock>()), Address(&DeringBlockSse2));
  EXPECT_EQ(Address(DeblockAt<kSlotDeblockVerticalEdge>()), Address(&DeblockVerticalEdgeSse2));
  EXPECT_EQ(Address(TransformAt<kSlotInverseDct>()), Address(&InverseDctSse2));
  EXPECT_EQ(Address(TransformAt<kSlotForwardDct>()), Address(&ForwardDctMmxExt));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBytes>()), Address(&CopyBytesSse2));
  EXPECT_EQ(Address(ConversionAt<kSlotYUV420ToYUY2>()), Address(&SSE2_YUV420ToYUY2));
  EXPECT_EQ(Address(ConversionAt<kSlotYUV420ToYUY2Interp>()), Address(&SSE2_YUV420ToYUY2Interp));

  // SSE2 and 3DNow!: slot 30 and the deringing keep their MMXEXT forms,
  // the edges and the copy take the SSE2 ones.
  InitKernelDispatch(kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpu3DNow);
  EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8MmxExt));
  EXPECT_EQ(Address(DeblockAt<kSlotDeringBlock>()), Address(&DeringBlockMmxExt));
  EXPECT_EQ(Address(DeblockAt<kSlotDeblockHorizontalEdge>()), Address(&DeblockHorizontalEdgeSse2));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBytes>()), Address(&CopyBytesSse2));
  EXPECT_EQ(Address(KernelAt<kSlotFillBytes>()), Address(&FillBytesMmx));
  InitKernelDispatch(kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3);
  EXPECT_EQ(Address(KernelAt<kSlotFillBytes>()), Address(&FillBytes));
  EXPECT_EQ(Address(KernelAt<kSlotCopyBytes>()), Address(&CopyBytes));

  // The arithmetic decodings take their AVX2 forms at that level only, and
  // AVX2 without SSSE3 stops the cascade after SSE2.
  for (uint32_t mask : {kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3,
                        kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuAvx2}) {
    InitKernelDispatch(mask);
    EXPECT_EQ(Address(KernelAt<kSlotDecodeCodedPartition>()), Address(&DecodeCodedPartition));
    EXPECT_EQ(Address(ExtraKernelAt<kSlotDecodeAcCoefficients>()), Address(&DecodeAcCoefficients));
    EXPECT_EQ(Address(KernelAt<kSlotAddResidual8x8>()), Address(&AddResidual8x8Sse2));
  }
  InitKernelDispatch(kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3 | kCpuAvx2);
  EXPECT_EQ(Address(KernelAt<kSlotDecodeCodedPartition>()), Address(&DecodeCodedPartition));
  EXPECT_EQ(Address(ExtraKernelAt<kSlotDecodeAcCoefficients>()), Address(&DecodeAcCoefficientsAvx2));
  EXPECT_EQ(Address(ExtraKernelAt<kSlotDecodeDcValue>()), Address(&DecodeDcValueAvx2));
  InitKernelDispatch(0);
}
#endif

// The auxiliary filters' routines: empty slots until they are handed in,
// then the plain forms at every level, with the codec's MMX form of
// PlaneRoutineTable slot 3 on top; a later hand-in keeps that form, and the
// deblocking's ring smoothing calls what was handed in.
namespace aux {
int calls = 0;
void Requantize(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int) {}
void Weighted(uint8_t*, const SmoothingWeights*, int, int) {}
void Edges(uint8_t*) {}
void Dering(uint8_t*, int, int) {}
void Resample(const uint8_t*, uint8_t*, int, int) {}
void Inverse(const uint8_t*, uint8_t*, int, int, int) {}
void Lee(const uint8_t*, uint8_t*, int) {}
void Rings(uint8_t* block, int, int n) {
  ++calls;
  block[0] = uint8_t(n);
}
}  // namespace aux

TEST(KernelDispatch, TheAuxiliaryFiltersRoutinesAreKeptAsPlainForms) {
  const AuxFilterRoutines before = InstalledAuxFilterRoutines();
  InitKernelDispatch(0);
  uint8_t plane[16 * 16] = {};
  SmoothBlocksByRings(plane, 16, 1);  // nothing handed in: nothing happens
  EXPECT_EQ(PostFilterAt<kPostDeringBlock>(), nullptr);

  const AuxFilterRoutines given{&aux::Requantize, &aux::Weighted, &aux::Edges,    &aux::Edges,    &aux::Dering,
                                &aux::Weighted,   &aux::Resample, &aux::Resample, &aux::Resample, &aux::Inverse,
                                &aux::Lee,        &aux::Lee,      &aux::Rings};
  InstallAuxFilterRoutines(given);
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    InitKernelDispatch(level.mask);
    EXPECT_EQ(PostFilterAt<kPostRequantizeBlocks>(), &aux::Requantize);
    EXPECT_EQ(PostFilterAt<kPostDeringBlockWeighted>(), &aux::Weighted);
    EXPECT_EQ(PlaneRoutineAt<kPlaneUpscale2x2>(), &aux::Resample);
    EXPECT_EQ(PlaneRoutineAt<kPlaneLeeFilterBorderedBiased>(), &aux::Lee);
#ifdef QV_X86_KERNELS
    const bool mmx = (level.mask & kCpuMmx) != 0;
    EXPECT_EQ(PlaneRoutineAt<kPlaneFieldSumDifferenceInverse>(),
              mmx ? &FieldSumDifferenceInverseMmx : &aux::Inverse);
    if (mmx) {
      InstallAuxFilterRoutines(given);
      EXPECT_EQ(PlaneRoutineAt<kPlaneFieldSumDifferenceInverse>(), &FieldSumDifferenceInverseMmx);
    }
#endif
  }
  aux::calls = 0;
  SmoothBlocksByRings(plane, 16, 0);  // luma: the 8x8 block
  SmoothBlocksByRings(plane, 16, 1);  // chroma: and its four quarters
  EXPECT_EQ(aux::calls, 6);
  EXPECT_EQ(plane[0], 4);
  InstallAuxFilterRoutines(before);
  InitKernelDispatch(0);
}

// The set-up runs once per mask; the foundation's test mask reaches it at
// the next set-up call (no decoder thread runs in this test).
TEST(KernelDispatch, TheProcessSetUpRunsOnceWithAnInjectableMask) {
  SetProcessorFeaturesForTest(0);
  EXPECT_EQ(DispatchFeatureMask(), 0u);
  EnsureKernelDispatch();
  const KernelFn plainResidual = KernelTable[kSlotAddResidual8x8].load();
  InitKernelDispatch(0);
  EXPECT_EQ(KernelTable[kSlotAddResidual8x8].load(), plainResidual);
  SetProcessorFeaturesForTest(kCpuMmx);
  EnsureKernelDispatch();
  EXPECT_NE(KernelTable[kSlotAddResidual8x8].load(), plainResidual);
  InitKernelDispatch(0);  // the same mask again: the set-up leaves the tables alone
  EnsureKernelDispatch();
  EXPECT_EQ(KernelTable[kSlotAddResidual8x8].load(), plainResidual);
  SetProcessorFeaturesForTest(0);
  EnsureKernelDispatch();
  EXPECT_EQ(KernelTable[kSlotAddResidual8x8].load(), plainResidual);
  EXPECT_EQ(TransformSelfTestWord(), 1024);
  SetProcessorFeaturesForTest(-1);
  InitKernelDispatch(0);
}

}  // namespace
