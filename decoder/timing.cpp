/*
 * Keeps the decoder's latency within a limit and its audio in step with the video. The steps build
 * on one another through TimingState: MeasureLatency sets cl and M, ControlLatency compares them
 * and may shed a picture, PaceVideo then repeats or drops pictures at the output, and SyncAudio
 * trims or pads the PCM before pushing it. Run in another order, a step would judge by the figures
 * of an earlier cycle. Time stamps and timers are in milliseconds, clocks and due times in
 * seconds.
 */
#include "decoder/timing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "foundation/status_lines.h"

std::atomic<int32_t> AvClockDifferenceMs{0};

// The bounds are tested before the cast because converting a double outside the integer's range is
// undefined in C++. NaN fails both comparisons, so it needs its own test.
int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

uint32_t ClampToUint32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return uint32_t(v);
}

namespace {
// Seconds per input frame; 0 while the input rate is unknown.
float FrameSeconds(float inputRate) { return inputRate > 0 ? 1.0f / inputRate : 0.0f; }
}  // namespace

// M becomes the larger of two limits. At 25 frames a second with latencyFrames 2, queueDepth 4 and
// requestedDelay 0.2, limitA is 5 * 40 = 200 ms and limitB about (0.24 + 0.2) * 1000 + 4 = 444 ms,
// so limitB wins.
void MeasureLatency(const TimingInputs& in, TimingState& st) {
  const float frame = FrameSeconds(in.inputRate);
  const uint32_t clock = ClampToUint32(in.videoClock * 1000.0);
  const float limitA = float(in.latencyFrames + 3) * 1000.0f * frame;
  const float limitB = (float(in.queueDepth + in.latencyFrames) * frame + in.requestedDelay) * 1000.0f + 4.0f;
  const int32_t a = ClampToInt32(limitA);
  const int32_t b = ClampToInt32(limitB);
  st.M = a > b ? a : b;

  // Read as signed, the difference is negative when the newest stamp lies behind the clock; left
  // unsigned it would wrap to a huge latency.
  uint32_t cl = int32_t(in.newestBufferedTs - clock) > 0 ? in.newestBufferedTs - clock : 0;
  if (in.bufferedSpan1 > cl) cl = in.bufferedSpan1;
  st.cl = cl;

  const float four = 4.0f * frame;
  const float ahead = in.requestedDelay > four ? in.requestedDelay : four;
  const uint32_t held = cl > in.bufferedSpan0 ? cl : in.bufferedSpan0;
  Rx().DecoderLatencyMs.store(ClampToUint32((ahead + four) * 1000.0f + float(held)));
}

void ControlLatency(const TimingInputs& in, TimingState& st, TimingFrame& frame, TimingIo& io) {
  const bool hasVideo = frame.videoBytes > 0;
  const bool rebuffer = io.CheckStreamTimeouts();
  // lateCount is cleared only in the else branch, so after more than 10 late pictures the
  // correction repeats each cycle until this test fails.
  if (!rebuffer && in.requestedDelay > 0 && int64_t(st.cl) > int64_t(st.M) && !in.streamFileOpen) {
    if (hasVideo) ++st.lateCount;
    if (st.lateCount > 10 && in.enableLatencyControl) {
      if (st.cl > 10000 && in.autoJitter) {
        LogConsoleThrottled("Latency adjustetment in AUTOJITTER MODE, too big delay (%d seconds) \n",
                            int(st.cl / 1000));
        io.PurgeStackReset(int32_t(st.cl / 100));
      } else if (io.DropFrame()) {
        if (in.autoJitterRestart) io.RestartAutoJitterClock();
        const double percent =
            in.bytesPrebuffer != 0 ? double(in.bufferedBytes - in.bytesPrebuffer) * 100.0 / in.bytesPrebuffer : 0.0;
        LogConsoleThrottled("Latency adjusted: is=%d should be=%d ms BYTES=%d,%d %2.2f percent\n", int(st.cl),
                            int(st.M), int(in.bufferedBytes), int(in.bytesPrebuffer), percent);
        if (in.hasAudioOutput) {
          // The budget is spent further down only while skipTimer runs, so a drop has to start it.
          if (st.skipTimer == 0) st.skipTimer = in.now;
          if (st.audioSkipBudget < 0) st.audioSkipBudget = 0;
          const float perFrame =
              in.inputRate > 0
                  ? float(in.audioSamplingRate * in.streamAudioChannels * 2) / in.inputRate
                  : 0.0f;
          // Each dropped picture adds its own share of 16-bit PCM: 48000 * 2 * 2 / 25 = 7680 bytes
          // for stereo.
          st.audioSkipBudget = ClampToInt32(double(st.audioSkipBudget) + double(ClampToInt32(perFrame)));
        }
      } else if (hasVideo && st.ignoreCounter < 10) {
        LogConsoleThrottled("Latency adjustment. Frame ignored!!!! wasIgnoreFrameAfterDecode=%d\n",
                            int(st.ignoreCounter));
        frame.ignored = true;
        st.ignoredUpTo = double(frame.videoTs) / 1000.0;
      } else {
        LogConsoleThrottled("Latency adjustment.Cannot drop frame!!!\n");
      }
    }
  } else {
    st.lateCount = 0;
    // Without a picture the stamp is set one input frame after the due time: 10 s at 25 frames a
    // second gives 10040 ms.
    if (!hasVideo && in.inputRate != 0)
      frame.videoTs = ClampToUint32((1.0 / in.inputRate + io.DueTime()) * 1000.0);
  }

  if (in.hasAudioOutput && frame.pcmBytes > 0 && st.audioSkipBudget > 0 && st.skipTimer != 0) {
    // PCM goes in whole cycles. With a budget of 7680 and 4096 bytes a cycle, the first cycle is
    // dropped and leaves 3584; the second no longer fits, so it is kept and the budget ends.
    if (frame.pcmBytes < uint32_t(st.audioSkipBudget)) {
      st.audioSkipBudget -= int32_t(frame.pcmBytes);
      frame.pcmBytes = 0;
    } else {
      st.audioSkipBudget = 0;
    }
  }
}

TimingResult PaceVideo(const TimingInputs& in, TimingState& st, TimingFrame& frame, TimingIo& io) {
  if (in.pacingOff || frame.videoBytes == 0 || in.rateConversionActive) return TimingResult::kContinue;
  if (in.fix1080i == 1 && in.resH == 720 && (in.resW == 1280 || in.resW == 960)) return TimingResult::kContinue;
  // A picture the latency control leaves out counts as shown for the next
  // one: a repeat in its place would give back the latency its leaving out
  // took away, and the control would leave out a picture again and again.
  const double ignored = st.ignoredUpTo;
  if (!frame.ignored) st.ignoredUpTo = 0;
  for (int pass = 0; pass < 15; ++pass) {
    const uint32_t c = in.streamFileOpen ? 0 : st.cl;
    double due = io.DueTime();
    // The left-out picture's stamp replaces the due time only when less than 64 output frames
    // ahead, which is 2.56 s at 25 frames a second.
    if (ignored > due && ignored - due < 64.0 / double(in.outputRate > 0 ? in.outputRate : 1.0f)) due = ignored;
    // The distance from the due time in output frames: a stamp of 10200 ms against 10 s at 25
    // frames a second gives 5, which asks for a repeat. Distances of 64 or more either way are not
    // corrected.
    const float x = (float(frame.videoTs) / 1000.0f - float(due)) * in.outputRate;
    if (io.RebufferEntered() || int64_t(c) >= int64_t(st.M)) {
      io.ClearRebufferEntered();
      break;
    }
    if (x > 1.8f && x < 64.0f) {
      while (!io.RepeatFrame()) {
        io.WaitPulse();
        if (io.EmergencyExitSet()) return TimingResult::kRestart;
      }
      // A repeat delays what is buffered by one input frame, 40 ms at 25 frames a second. Counting
      // it here lets the check against M stop the repeats within this call.
      if (in.inputRate > 0) st.cl += ClampToUint32(1000.0f / in.inputRate);
    } else if (x > -64.0f && x < -1.501f) {
      io.DropFrame();
    } else {
      io.ClearRebufferEntered();
      break;
    }
  }
  return TimingResult::kContinue;
}

// A positive diff means the audio is behind the video and bytes are skipped; a negative one means
// it is ahead and silence is inserted. Either needs a diff beyond q seconds that lasts longer than
// persist seconds.
TimingResult SyncAudio(const TimingInputs& in, TimingState& st, TimingFrame& frame, TimingIo& io) {
  double q = 0.1;
  double persist = 1.0;
  if (in.msSinceLastDecode < 5000) {
    q = 0.015;
    persist = 0.2;
  }
  double diff = 0;
  if (in.hasAudioOutput) {
    diff = in.videoClock - in.audioClock;
    AvClockDifferenceMs.store(ClampToInt32(diff * 1000.0));
  }
  // The signed difference keeps the one-second interval right when the millisecond clock wraps.
  const int32_t sinceLog = int32_t(in.now - st.lastClockLog);
  if (sinceLog > 1000 || sinceLog < -1000) {
    st.lastClockLog = in.now;
    if (in.hasVideoOutput) {
      char line[256];
      std::snprintf(line, sizeof line, "CLOCK:   |V=%4.1f A=%4.1f [dif=%1.2f] | LATENCY=%2.1f(cl=%4d max=%d)|\n",
                    in.videoClock, in.hasAudioOutput ? in.audioClock : 0.0, diff,
                    Rx().DecoderLatencyMs.load() / 1000.0, int(st.cl), int(st.M));
      LogLine("%s", line);
      WriteLogFile(line);
    }
  }
  if (io.TerminateSet()) return TimingResult::kEnd;
  if (!in.hasAudioOutput) {
    if (std::fmod(in.cycleCounter, 1000.0) == 0) SetStatusLine2("NO AUDIO HARDWARE");
    return TimingResult::kContinue;
  }

  const int32_t b = 2 * in.streamAudioChannels;
  bool correct = true;
  if (io.CheckStreamTimeouts()) {
    st.skipTimer = st.insertTimer = st.farOffTimer = 0;
    correct = false;
  } else if (in.audioOnly || in.pacingOff) {
    correct = false;
  }
  if (correct) {
    if (io.CheckStreamTimeouts()) {
      st.skipTimer = st.insertTimer = st.farOffTimer = 0;
      st.audioSkipBudget = 0;
    }
    // Clearing skipTimer also suspends the budget in ControlLatency, which drops PCM only while
    // that timer runs.
    if (diff < q) st.skipTimer = 0;
    if (diff > -q) st.insertTimer = 0;
    if (frame.pcmBytes == 0 || b <= 0) correct = false;
  }

  if (correct) {
    const double now = in.now;
    const int32_t pending = in.audioPending;
    bool skip = diff > q;
    bool insert = diff < -q;
    if (pending < 512 && diff > -1.0) insert = true;
    if (pending > 32000 && diff > -1.0) skip = true;

    if (std::fabs(diff) > 3.0) {
      if (st.farOffTimer == 0) st.farOffTimer = now;
      if (now - st.farOffTimer > 2 * persist * 1000.0 && diff < -3.0) {
        // With little in the ring the surplus is purged from the transport, otherwise the ring
        // itself is flushed.
        if (in.audioRingFill <= 32000) {
          io.PurgeStackReset(ClampToInt32(std::fabs(diff)));
        } else {
          LogConsoleThrottled("Audio flush! AUDIO AHEAD BY diff=%f seconds!\n", -diff);
          io.FlushAudioRing();
        }
        io.VideoClockTakesAudioBase();
      }
    }

    if (skip) {
      if (st.skipTimer == 0) st.skipTimer = now;
      // Two thirds of the samples that match the ready pictures: 2 * 48000 * 6 / 25 * 2 / 3 =
      // 15360 for six of them. Below that the ring is too poor to skip from.
      const double needed = in.frameRate > 0 ? double(in.audioOutputChannels) * in.audioOutputRate *
                                                   in.readyFrames / in.frameRate * 2.0 / 3.0
                                             : 0.0;
      if (now - st.skipTimer > persist * 1000.0 && double(in.audioRingFill) >= needed) {
        // Only the part beyond the tolerance is skipped: diff 0.14 with q 0.015 gives about 0.125
        // * 48000 * 4 = 24000 bytes, capped below at this cycle's PCM.
        int64_t n = ClampToInt32((diff - q) * in.audioSamplingRate * b);
        if (n < 0) n = int64_t(pending) * b - 70000;
        // A value still negative counts as larger than any byte count.
        if (n < 0 || uint64_t(n) > frame.pcmBytes) n = frame.pcmBytes;
        if (diff > 1.0) {
          LogConsoleThrottled("AudioSubsystem flush! %d samples, diff=%2.2f\n", int(in.audioRingFill), diff);
          io.FlushAudioRing();
          n = 0;
        }
        if (in.audioDeficit) {
          n = 0;
          st.skipTimer = 0;
        }
        // Cutting whole sample frames keeps the channels from changing places.
        n -= n % b;
        if (n > 0) {
          const int64_t left = int64_t(st.audioSkipBudget) - n;
          st.audioSkipBudget = left > 0 ? int32_t(left) : 0;
          char line[256];
          std::snprintf(line, sizeof line,
                        ">>>>>>>>> Audio skipped %d bytes, diff=%1.3f dur=%d ms (SamplesInPlayMode=%d)\n", int(n),
                        diff, ClampToInt32(now - st.skipTimer), int(pending));
          LogLine("%s", line);
          WriteLogFile(line);
          // The pointer stays put, so the bytes lost are those at the end of the buffer.
          frame.pcmBytes -= uint32_t(n);
          st.skipTimer = 0;
        }
      }
    }

    if (insert) {
      st.audioSkipBudget = 0;
      if (st.insertTimer == 0) st.insertTimer = now;
      if (now - st.insertTimer > persist * 1000.0) {
        double d = -diff;
        // Silence is limited to a quarter of the latency limit: M = 500 allows 0.125 s, or 24000
        // bytes of 48 kHz stereo.
        const double cap = st.M / 1000.0 * 0.25;
        if (d > cap) d = cap;
        int64_t n = ClampToInt32(in.audioSamplingRate * d * b);
        // The silence is appended behind the PCM, so it must fit in what is left of kMaxPcmBytes;
        // a full buffer gives 0 and nothing is inserted.
        if (n + int64_t(frame.pcmBytes) > int64_t(kMaxPcmBytes)) n = int64_t(kMaxPcmBytes) - frame.pcmBytes;
        if (n > int64_t(b) * in.audioSamplingRate) n = int64_t(b) * in.audioSamplingRate;
        n -= n % b;
        if (n > 0) {
          char line[256];
          std::snprintf(line, sizeof line,
                        ">>>>>>>>> Audio inserted %d bytes, diff=%1.3f, dur=%d ms s,was=%d SamplesInPlayMode=%d\n",
                        int(n), d, ClampToInt32(now - st.insertTimer), int(frame.pcmBytes), int(pending));
          LogLine("%s", line);
          WriteLogFile(line);
          std::memset(frame.pcm + frame.pcmBytes, 0, size_t(n));
          frame.pcmBytes += uint32_t(n);
          st.insertTimer = 0;
        }
      }
    }
  }

  // The push stands outside the corrections, so PCM still goes out when they are turned off.
  if (frame.pcmBytes > 0 && in.hasAudioOutput) io.PushAudio(frame.pcm, frame.pcmBytes, frame.audioTs);
  return TimingResult::kContinue;
}
