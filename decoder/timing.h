// Timing step of the decoder thread: latency measurement, latency control
// with the audio skip budget, pacing against the video output, and A/V
// synchronisation with the audio push.
//
// Each step is a function of a snapshot of its inputs (TimingInputs), the
// state it keeps between cycles (TimingState), the frame of the cycle
// (TimingFrame) and the few actions it asks of the outputs and the transport
// (TimingIo). The decoder thread fills the snapshot from the real components.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/shared_values.h"

constexpr uint32_t kMaxPcmBytes = 409600;

// Video clock minus audio clock (the latency figure sent back to the encoder,
// DecoderLatencyMs, is in transport/shared_values.h).
extern std::atomic<int32_t> AvClockDifferenceMs;

struct TimingInputs {
  // Video output.
  bool hasVideoOutput = true;
  double videoClock = 0;  // seconds
  float inputRate = 25.0f;
  float outputRate = 25.0f;
  int32_t queueDepth = 0;
  int32_t latencyFrames = 0;
  int32_t readyFrames = 0;
  bool rateConversionActive = false;  // PAL/NTSC conversion in the output
  // Audio output.
  bool hasAudioOutput = true;
  double audioClock = 0;  // seconds
  int32_t audioRingFill = 0;  // samples held in the ring
  bool audioDeficit = false;
  int32_t audioOutputRate = 48000;
  int32_t audioOutputChannels = 2;
  int32_t audioPending = 0;  // frames the device still has to play
  // Transport.
  uint32_t newestBufferedTs = 0;  // ms, newest buffered video time stamp
  uint32_t bufferedSpan1 = 0;     // ms
  uint32_t bufferedSpan0 = 0;     // ms
  float requestedDelay = 0;       // s, 0 when the encoder asked for none
  int32_t bufferedBytes = 0;
  int32_t bytesPrebuffer = 0;
  bool autoJitter = false;
  bool autoJitterRestart = false;
  bool streamFileOpen = false;
  uint32_t msSinceLastDecode = 0xFFFFFFFFu;  // since the transport's last decode time
  // Settings and stream.
  bool enableLatencyControl = true;
  int32_t audioSamplingRate = 48000;
  int32_t streamAudioChannels = 2;
  bool audioOnly = false;
  bool pacingOff = false;  // QUELLVANE_PACING=off: no pacing, no A/V corrections (PCM still pushed)
  int32_t fix1080i = 0;
  int32_t resW = 0;
  int32_t resH = 0;
  double frameRate = 25.0;
  double cycleCounter = 1;
  uint32_t now = 0;  // ms clock
};

struct TimingState {
  uint32_t cl = 0;       // current latency, ms
  int32_t M = 0;         // latency limit, ms
  uint32_t lateCount = 0;
  int32_t audioSkipBudget = 0;
  uint32_t ignoreCounter = 0;
  double skipTimer = 0;    // ms since which audio is late; 0 = not running
  double insertTimer = 0;  // ms since which audio is early
  double farOffTimer = 0;  // ms since which audio is more than 3 s off
  uint32_t lastClockLog = 0;
  // The time stamp (s) of the last picture the latency control left out,
  // until the next picture is paced: the pacing takes it as shown, so that
  // the gap it left is not filled again with a repeat; 0 = none.
  double ignoredUpTo = 0;
  void ClearTimers() {
    skipTimer = insertTimer = farOffTimer = 0;
    audioSkipBudget = 0;
    ignoredUpTo = 0;
  }
};

struct TimingFrame {
  uint32_t videoBytes = 0;
  uint8_t* pcm = nullptr;  // kMaxPcmBytes of room
  uint32_t pcmBytes = 0;
  uint32_t audioTs = 0;
  uint32_t videoTs = 0;  // ms
  bool ignored = false;  // set when latency control asks not to put this frame
};

class TimingIo {
 public:
  virtual ~TimingIo() = default;
  virtual bool CheckStreamTimeouts() = 0;  // true: a rebuffer is needed
  virtual double DueTime() = 0;            // video output's due time, s
  virtual bool DropFrame() = 0;
  virtual bool RepeatFrame() = 0;
  virtual void WaitPulse() = 0;            // one tick, DecoderLock released
  virtual bool EmergencyExitSet() = 0;
  virtual bool TerminateSet() = 0;
  virtual void PurgeStackReset(int32_t hundredsOfPackets) = 0;
  virtual void RestartAutoJitterClock() = 0;
  virtual void FlushAudioRing() = 0;          // ring fill = 0
  virtual void VideoClockTakesAudioBase() = 0;
  virtual void PushAudio(const uint8_t* pcm, uint32_t bytes, uint32_t timeStamp) = 0;
  virtual bool RebufferEntered() = 0;
  virtual void ClearRebufferEntered() = 0;
};

enum class TimingResult { kContinue, kRestart, kEnd };

// Float-to-int conversions that clamp out-of-range values (and NaN to 0).
int32_t ClampToInt32(double v);
uint32_t ClampToUint32(double v);

void MeasureLatency(const TimingInputs& in, TimingState& st);
void ControlLatency(const TimingInputs& in, TimingState& st, TimingFrame& frame, TimingIo& io);
TimingResult PaceVideo(const TimingInputs& in, TimingState& st, TimingFrame& frame, TimingIo& io);
TimingResult SyncAudio(const TimingInputs& in, TimingState& st, TimingFrame& frame, TimingIo& io);
