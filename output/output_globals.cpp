#include "output/output_globals.h"

std::atomic<int32_t> InputStandard{0};
std::atomic<int32_t> OutputStandard{0};
std::atomic<int32_t> Fix1080i{0};
std::atomic<int32_t> Fix720p{0};
std::atomic<int32_t> OutputAuto{1};
std::atomic<int32_t> AddVideoBuffer{0};
std::atomic<int32_t> AutoFields{1};
std::atomic<int32_t> AV_SyncAdjust{0};
std::atomic<int32_t> ShowAudioLevel{0};
std::atomic<int32_t> VRMode{0};
std::atomic<int32_t> StandbyShown{0};
std::atomic<int32_t> PAL2NTSC{0};
std::atomic<int32_t> NTSC2PAL{0};
std::atomic<CVideoOutputComponent*> VideoSubsystem{nullptr};
std::atomic<CAudioOutputComponent*> AudioSubsystem{nullptr};

__attribute__((weak)) std::atomic<int32_t> RebufferRequest{1};
__attribute__((weak)) std::atomic<int32_t> AUTOJITTER{0};
__attribute__((weak)) std::atomic<int32_t> NETWORK_JITTER2{0};
__attribute__((weak)) std::atomic<int32_t> AutoJitterRestart{0};

void ResetOutputGlobalsForTest() {
  InputStandard = 0;
  OutputStandard = 0;
  Fix1080i = 0;
  Fix720p = 0;
  OutputAuto = 1;
  AddVideoBuffer = 0;
  AutoFields = 1;
  AV_SyncAdjust = 0;
  ShowAudioLevel = 0;
  VRMode = 0;
  StandbyShown = 0;
  PAL2NTSC = 0;
  NTSC2PAL = 0;
  RebufferRequest = 1;
  AUTOJITTER = 0;
  NETWORK_JITTER2 = 0;
  AutoJitterRestart = 0;
}
