/*
 * Gathers the MMX and MMXEXT filter routines into two constant tables and hands out a pointer to
 * one when the caller's capability mask allows it. Builds without QV_X86_KERNELS get stubs with
 * the same signatures, so callers need no conditional code, only a null check.
 */
#include "filters/filter_forms.h"

#include <cstring>

#include "foundation/cpu_info.h"
#include "filters/test_hooks.h"

#ifdef QV_X86_KERNELS
#include "filters/x86/filter_forms_x86.h"
#endif

namespace filters {

#ifdef QV_X86_KERNELS
namespace {
// The initialisers are positional and must follow the member order of MmxFilterForms. Several
// neighbours share a signature, such as the H2x and V2x upsamplers, so swapping them would still
// compile.
const MmxFilterForms kMmxForms = {
    &MMX_QuadrantStatistics,
    &MMX_FilterQuadrantFixed,
    &MMX_FilterQuadrantWeighted,
    &MMX_BrickActivity,
    &MMX_UpsampleBlockH2x,
    &MMX_UpsampleBlockV2x,
    &MMX_UpsampleBlock2x,
    &MMX_UpsampleBlockV3Halves,
    &MMX_UpsamplePairV3Halves,
    &MMX_SmoothBlockEdges,
    &MMX_SmoothBlockEdgesVertical,
    &MMX_CorrectBlockEdges,
    &MMX_CorrectBlockEdgesVertical,
    &MMX_RequantizeBlock,
    &MMX_RequantizeBlocks,
    &MMX_PackRowPairYUY2,
    &MMX_PackMacroblockYUY2,
    &DenoisePlaneDctMmx,
    &DenoiseCoefficientsMmx,
    &NormaliseDenoiseRowMmx,
};
const MmxExtFilterForms kMmxExtForms = {
    &MMXEXT_DeringBlockWeighted,
    &MMXEXT_DeringBlock,
    &MMXEXT_SmoothBlockWeighted,
    &MMXEXT_BuildGradientMask,
    &MMXEXT_BuildLevelMask,
    &MMXEXT_SmoothQuadrantWide,
    &MMXEXT_UpsampleBlock2xSixTap,
    &MMXEXT_UpsampleBlock2xSixTapEdge,
    &MMXEXT_UpsampleBlockH3Halves,
    &MMXEXT_UpsamplePairH3Halves,
    &MMXEXT_PackRowPairYUY2,
    &MMXEXT_PackRowPairWideYUY2,
    &MMXEXT_PackMacroblockYUY2,
    &DenoisePlaneDctMmxExt,
    &DenoiseCoefficientsMmxExt,
    &NormaliseDenoiseRowMmxExt,
};
}  // namespace

const MmxFilterForms* MmxFilterFormsFor(uint32_t cpuFeatures) {
  return (cpuFeatures & kCpuMmx) ? &kMmxForms : nullptr;
}
const MmxExtFilterForms* MmxExtFilterFormsFor(uint32_t cpuFeatures) {
  // The conditional applies to the whole && expression: a mask with kCpuSse but without kCpuMmx
  // yields null.
  return (cpuFeatures & kCpuMmx) && (cpuFeatures & (kCpuMmxExt | kCpuSse)) ? &kMmxExtForms : nullptr;
}
void ResetProcessorFormState() {
  std::memset(SmoothBlockWide, 0, sizeof SmoothBlockWide);
  std::memset(ZoomScratchWide, 0, sizeof ZoomScratchWide);
}
#else
const MmxFilterForms* MmxFilterFormsFor(uint32_t) { return nullptr; }
const MmxExtFilterForms* MmxExtFilterFormsFor(uint32_t) { return nullptr; }
// Stays defined though it has nothing to clear, because ResetFilterState calls it in every build.
void ResetProcessorFormState() {}
#endif

}  // namespace filters
