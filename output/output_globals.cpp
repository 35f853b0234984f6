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

std::atomic<int32_t> RebufferRequest{1};
std::atomic<int32_t> AUTOJITTER{0};
std::atomic<int32_t> NETWORK_JITTER2{5};
std::atomic<int32_t> AutoJitterRestart{0};
