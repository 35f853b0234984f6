// Values of the decoder core and the outputs that the receive path reads and
// writes. They are defined by the decoder core's start-up settings and the
// output globals (the program links those); the receive path only declares
// them, with the same types.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

constexpr int kDecoderTextSize = 1024;

// Picture geometry (the settings "ResW", "ResH", "Enable2Slice", "ColorSpace",
// "SliceW0".."SliceW7", "SliceH0".."SliceH7").
extern std::atomic<int32_t> ResW;
extern std::atomic<int32_t> ResH;
extern std::atomic<int32_t> ColorSpace;    // 0 4:2:0, 1 4:2:2
extern std::atomic<int32_t> Enable2Slice;  // 0 (one picture), 2, 4 or 8
extern int32_t SliceW[8];
extern int32_t SliceH[8];

// Frame-rate standards and field order (settings of the same names).
extern std::atomic<int32_t> InputStandard;
extern std::atomic<int32_t> OutputStandard;
extern std::atomic<int32_t> OutputAuto;
extern std::atomic<int32_t> Fix1080i;
extern std::atomic<int32_t> AutoFields;
extern std::atomic<int32_t> InvertFields;
extern std::atomic<int32_t> Wide;
extern std::atomic<int32_t> VRMode;

// Input choice.
extern std::atomic<int32_t> NetworkTransport;
extern std::atomic<int32_t> STREAM_TIMEOUT;
extern std::atomic<int32_t> AudioSamplingRate;
extern std::atomic<int32_t> StreamFilePathSet;
extern char StreamFilePath[kDecoderTextSize];
extern std::atomic<int32_t> StreamFileWidth;
extern std::atomic<int32_t> StreamFileHeight;

// Set when a stream file ends or cannot be opened (player restarts empty).
extern std::atomic<platform::Event*> SystemEndOfFileEvent;
// When the decoder thread last took a frame with PCM or video (ms clock).
extern std::atomic<uint32_t> LastMediaFrameTime;
// The decoder thread's frame counter, cleared at transport start.
extern std::atomic<int32_t> VideoFrameCount;

// IP input: TCP instead of UDP (setting "TCP"), the stream server of
// server mode ("/server": empty address or port 0 when none), and the
// latency the decoder measured (sent back in flow acknowledgements).
extern std::atomic<int32_t> TCP;
extern char ServerAddress[kDecoderTextSize];
extern std::atomic<int32_t> ServerPort;
extern std::atomic<uint32_t> DecoderLatencyMs;
