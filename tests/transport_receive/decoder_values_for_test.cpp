// The decoder core's and the outputs' values the receive path reads and
// writes; the program takes them from those subsystems, this test defines
// them itself with the same types and defaults.
#include "transport/decoder_values.h"

std::atomic<int32_t> ResW{720};
std::atomic<int32_t> ResH{480};
std::atomic<int32_t> ColorSpace{0};
std::atomic<int32_t> Enable2Slice{0};
int32_t SliceW[8] = {720, 720, 720, 720, 720, 720, 720, 720};
int32_t SliceH[8] = {};
std::atomic<int32_t> InputStandard{0};
std::atomic<int32_t> OutputStandard{0};
std::atomic<int32_t> OutputAuto{1};
std::atomic<int32_t> Fix1080i{0};
std::atomic<int32_t> AutoFields{0};
std::atomic<int32_t> InvertFields{2};
std::atomic<int32_t> Wide{0};
std::atomic<int32_t> VRMode{0};
std::atomic<int32_t> NetworkTransport{0};
std::atomic<int32_t> STREAM_TIMEOUT{15000};
std::atomic<int32_t> AudioSamplingRate{48000};
std::atomic<int32_t> StreamFilePathSet{0};
char StreamFilePath[kDecoderTextSize] = "";
std::atomic<int32_t> StreamFileWidth{720};
std::atomic<int32_t> StreamFileHeight{480};
std::atomic<platform::Event*> SystemEndOfFileEvent{nullptr};
std::atomic<uint32_t> LastMediaFrameTime{0};
std::atomic<int32_t> VideoFrameCount{0};
