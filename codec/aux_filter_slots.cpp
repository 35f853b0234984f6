// The auxiliary picture filters' routines as the codec keeps them: handed in
// once at start-up, written into PostFilterTable and AuxKernelTable entries
// 2..7 as the plain forms of those slots.
#include "codec/aux_filter_slots.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex routinesLock;
AuxFilterRoutines routines{};
std::atomic<SmoothBlockRingsFn> ringSmoothing{nullptr};

void WriteSlots(const AuxFilterRoutines& r, bool keepProcessorForm) {
  InstallPostFilter<kPostRequantizeBlocks>(r.requantizeBlocks);
  InstallPostFilter<kPostSmoothBlockWeighted>(r.smoothBlockWeighted);
  InstallPostFilter<kPostSmoothBlockEdges>(r.smoothBlockEdges);
  InstallPostFilter<kPostCorrectBlockEdges>(r.correctBlockEdges);
  InstallPostFilter<kPostDeringBlock>(r.deringBlock);
  InstallPostFilter<kPostDeringBlockWeighted>(r.deringBlockWeighted);
  InstallPlaneRoutine<kPlaneDownscale2x2>(r.downscalePlane2x2);
  InstallPlaneRoutine<kPlaneUpscale2x2>(r.upscalePlane2x2);
  InstallPlaneRoutine<kPlaneFieldSumDifference>(r.fieldSumDifference);
  if (!keepProcessorForm) InstallPlaneRoutine<kPlaneFieldSumDifferenceInverse>(r.fieldSumDifferenceInverse);
  InstallPlaneRoutine<kPlaneLeeFilterBordered>(r.leeFilterBordered);
  InstallPlaneRoutine<kPlaneLeeFilterBorderedBiased>(r.leeFilterBorderedBiased);
  ringSmoothing.store(r.smoothBlockRings, std::memory_order_release);
}

}  // namespace

void InstallAuxFilterRoutines(const AuxFilterRoutines& given) {
  std::lock_guard<std::mutex> hold(routinesLock);
  // Slot 3 keeps the codec's processor-specific form when one is installed:
  // anything but the empty slot or the previous plain form.
  const FieldSumDifferenceInverseFn current = PlaneRoutineAt<kPlaneFieldSumDifferenceInverse>();
  const bool processorForm = current != nullptr && current != routines.fieldSumDifferenceInverse;
  routines = given;
  WriteSlots(routines, processorForm);
}

AuxFilterRoutines InstalledAuxFilterRoutines() {
  std::lock_guard<std::mutex> hold(routinesLock);
  return routines;
}

void InstallPlainAuxFilterSlots() {
  std::lock_guard<std::mutex> hold(routinesLock);
  WriteSlots(routines, false);
}

SmoothBlockRingsFn SmoothBlockRingsRoutine() { return ringSmoothing.load(std::memory_order_acquire); }
