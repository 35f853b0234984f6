// What the decoder thread uses of the transport and of the two outputs, as
// tables of entry points. The program binds the real components
// (decoder/wiring.cpp); tests bind fakes. Null entries act as "nothing
// there" (no frame, no output operation).
#pragma once

#include <cstddef>
#include <cstdint>

// The decoder thread's own frame record: counts and time stamps filled by
// the transport for each frame, and the record's areas.
struct DecoderFrame {
  uint32_t videoBytes = 0;
  uint32_t pcmBytes = 0;
  uint32_t captionBytes = 0;
  int32_t ancillaryWords = 0;
  uint32_t audioTs = 0;
  uint32_t videoTs = 0;
  uint8_t* captions = nullptr;      // 1,024 bytes
  uint32_t* ancillary = nullptr;    // 4,096 words
  uint8_t* pcm = nullptr;           // 409,600 bytes
  uint8_t* slices[8] = {};          // 276,480 bytes each: 32-bit length, then coded data
};

struct TransportPort {
  int (*initTransport)() = nullptr;  // 0: the input cannot be opened
  // Points the frame's areas at the transport's record (null: the decoder
  // thread uses areas of its own).
  void (*bindFrame)(DecoderFrame* frame) = nullptr;
  // Takes the next frame into frame (areas stay where they are). Returns 1
  // when a frame (or an empty one after waiting) was delivered.
  int (*getNextFrame)(DecoderFrame* frame) = nullptr;
  bool (*checkStreamTimeouts)() = nullptr;  // true: a rebuffer is needed
  uint32_t (*bufferedVideoTimeStamp)(int which) = nullptr;
  uint32_t (*bufferedTimeSpan)(int which) = nullptr;
  void (*purgeStackReset)(int hundreds) = nullptr;
  int32_t (*bufferedBytes)() = nullptr;
  int32_t (*bytesPrebuffer)() = nullptr;
  float (*requestedDelay)() = nullptr;   // s
  bool (*streamFileOpen)() = nullptr;
  uint32_t (*lastDecodeTime)() = nullptr;
  void (*clearLastDecodeTime)() = nullptr;
  bool (*audioOnly)() = nullptr;
  int32_t (*streamAudioChannels)() = nullptr;
  bool (*abnInProgress)() = nullptr;
  bool (*deferredExitPending)() = nullptr;
  void (*switchVideoStandard)(int standard) = nullptr;
  // The size of single pictures the stream's metadata states (false: none).
  bool (*statedPictureSize)(int* width, int* height) = nullptr;
  // The picture size the metadata states as it states it (640x360 for
  // pictures coded 640x368 high), video source named or not (false: none).
  bool (*pictureSizeAsStated)(int* width, int* height) = nullptr;
  // The picture size the metadata kept for the next start states (a
  // restart for a change of the stream keeps it; false: none).
  bool (*keptStreamPictureSize)(int* width, int* height) = nullptr;
  // A format restart that waits for this start's first picture: its code
  // (0: none) and how long it has waited (ms); clear forgets it once made.
  int (*heldFormatRestart)(uint32_t* waitedMs) = nullptr;
  void (*clearHeldFormatRestart)() = nullptr;
  // Whether the live stream's metadata has yet to come in this start.
  bool (*streamMetadataAwaited)() = nullptr;
  bool (*rebufferEntered)() = nullptr;
  void (*clearRebufferEntered)() = nullptr;
  bool (*autoJitter)() = nullptr;
  bool (*autoJitterRestart)() = nullptr;
  void (*restartAutoJitterClock)() = nullptr;
  bool (*statsBuffering)() = nullptr;
  void (*setStatsBuffering)() = nullptr;
  // The frame fetch sleeps until the next packet (a rebuffer with nothing
  // held): a cycle that comes back from it without a frame has waited.
  bool (*fetchWaitsForWork)() = nullptr;
  // While the fetch would wait so: sleeps until a packet is stored (or a
  // stop), at most timeoutMs.
  void (*waitForWork)(uint32_t timeoutMs) = nullptr;
};
extern TransportPort TransportPortInUse;

struct VideoPort {
  double (*clock)() = nullptr;     // s
  double (*dueTime)() = nullptr;   // s
  float (*inputRate)() = nullptr;
  float (*outputRate)() = nullptr;
  int32_t (*depth)() = nullptr;
  int32_t (*latencyFrames)() = nullptr;
  int32_t (*readyFrames)() = nullptr;
  bool (*rateConversionActive)() = nullptr;
  int32_t (*tickCount)() = nullptr;
  int32_t (*deviceHeight)() = nullptr;
  void (*setQueueDepth)(int depth) = nullptr;
  bool (*dropFrame)() = nullptr;
  bool (*repeatFrame)() = nullptr;
  void (*playOutQueue)() = nullptr;  // show what is queued: nothing more is coming
  int (*putFrame)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, uint32_t timeMs,
                  int ancillaryCount, const uint32_t* ancillary) = nullptr;
  // The next queue slot to compose a picture into in place, and the serial
  // of the slots while it stays valid (CVideoOutputComponent::DirectFrameFor).
  uint8_t* (*directFrame)(int width, int height, int colorSpace, uint32_t* serial) = nullptr;
  uint32_t (*slotsSerial)() = nullptr;
  void (*addCaptionData)(const uint8_t* bytes, int count) = nullptr;
  int (*queryDeviceOption)(int option) = nullptr;
  void (*setDeviceOption)(int option) = nullptr;
  void (*takeAudioClockBase)() = nullptr;  // video clock := audio clock base
};
extern VideoPort VideoPortInUse;

struct AudioPort {
  void (*setFormat)(int rate, int channels) = nullptr;
  double (*clock)() = nullptr;  // s
  int32_t (*ringFill)() = nullptr;
  bool (*deficit)() = nullptr;
  int32_t (*outputRate)() = nullptr;
  int32_t (*outputChannels)() = nullptr;
  int32_t (*bufferedFrames)() = nullptr;
  void (*push)(const uint8_t* pcm, uint32_t bytes, uint32_t timeMs) = nullptr;
  void (*flushRing)() = nullptr;
};
extern AudioPort AudioPortInUse;
