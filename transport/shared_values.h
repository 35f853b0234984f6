// Values of the program that the receive path reads and writes and the
// decoder core sets up: the picture geometry, the input choice and a few
// figures of the decoder thread. They are declared and defined here, in the
// lowest layer that uses them; the decoder core includes this header. The
// standards, field order and VR layout come with the outputs
// (output/output_globals.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "output/output_globals.h"
#include "platform/sync.h"

constexpr int kDecoderTextSize = 1024;
constexpr int kSliceCount = 8;

// Picture geometry (the settings "ResW", "ResH", "Enable2Slice", "ColorSpace",
// "SliceW0".."SliceW7", "SliceH0".."SliceH7").
extern std::atomic<int32_t> ResW;
extern std::atomic<int32_t> ResH;
extern std::atomic<int32_t> ColorSpace;    // 0 = 4:2:0, 1 = 4:2:2
extern std::atomic<int32_t> Enable2Slice;  // 0 (single picture), 2, 4 or 8
extern int32_t SliceW[kSliceCount];
extern int32_t SliceH[kSliceCount];

// Field order and aspect (settings of the same names).
extern std::atomic<int32_t> InvertFields;
extern std::atomic<int32_t> Wide;

// Input choice.
extern std::atomic<int32_t> NetworkTransport;
extern std::atomic<int32_t> STREAM_TIMEOUT;
extern std::atomic<int32_t> AudioSamplingRate;
extern std::atomic<int32_t> StreamFilePathSet;  // 0: no stream file to play
extern char StreamFilePath[kDecoderTextSize];
extern std::atomic<int32_t> StreamFileWidth;  // picture size assumed for a stream file
extern std::atomic<int32_t> StreamFileHeight;

// IP input: TCP instead of UDP (setting "TCP"), the stream server of
// server mode ("/server": empty address or port 0 when none), and the
// latency the decoder measured (sent back in flow acknowledgements).
extern std::atomic<int32_t> TCP;
extern char ServerAddress[kDecoderTextSize];
extern std::atomic<int32_t> ServerPort;
extern std::atomic<uint32_t> DecoderLatencyMs;

// Set when a stream file ends or cannot be opened (the player restarts
// empty); created by the decoder core.
extern std::atomic<platform::Event*> SystemEndOfFileEvent;
// Time of the last decoder cycle whose frame held PCM or video (ms clock),
// and the cycles with video since the decoder thread started (cleared at
// transport start).
extern std::atomic<uint32_t> LastMediaFrameTime;
extern std::atomic<int32_t> VideoFrameCount;
