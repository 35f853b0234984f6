/*
 * Gives the shared receive values their starting contents: the single numbers and the event
 * pointer are atomics that threads can read and write one by one without a lock, while the texts
 * and slice sizes are plain arrays.
 */
#include "transport/shared_values.h"

std::atomic<int32_t> ResW{480};
std::atomic<int32_t> ResH{480};
std::atomic<int32_t> ColorSpace{0};
std::atomic<int32_t> Enable2Slice{0};
// Static storage, so all slice sizes start at zero.
int32_t SliceW[kSliceCount];
int32_t SliceH[kSliceCount];

std::atomic<int32_t> InvertFields{2};
std::atomic<int32_t> Wide{0};

std::atomic<int32_t> NetworkTransport{0};
std::atomic<int32_t> STREAM_TIMEOUT{15000};
std::atomic<int32_t> AudioSamplingRate{48000};
std::atomic<int32_t> StreamFilePathSet{0};
char StreamFilePath[kDecoderTextSize] = "";
std::atomic<int32_t> StreamFileWidth{720};
std::atomic<int32_t> StreamFileHeight{480};

std::atomic<int32_t> TCP{0};
char ServerAddress[kDecoderTextSize] = "";
std::atomic<int32_t> ServerPort{0};
std::atomic<uint32_t> DecoderLatencyMs{0};

std::atomic<platform::Event*> SystemEndOfFileEvent{nullptr};
std::atomic<uint32_t> LastMediaFrameTime{0};
std::atomic<int32_t> VideoFrameCount{0};
