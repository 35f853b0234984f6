/*
 * Queues 16-bit PCM and passes it in chunks to an audio device, keeping a playback clock and level
 * meters as it goes. PushAudio appends to ring under the lock and sets pcmQueued; the thread made
 * by Start repeats AudioOutPass, which holds back until the prebuffer is filled, then waits for
 * room, renders a chunk and writes it. Render takes from the front and moves the rest down, so
 * ring is a linear queue whose first sample plays next. fill, prebuffer and totalRendered count
 * samples over all channels, chunkFrames and the device's pending count are frames, and deficit is
 * bytes.
 */
#include "output/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "output/output_globals.h"
#include "output/test_hooks.h"
#include "platform/time.h"


namespace {
// Meter state belongs to the process, not to a component: two outputs metering the same channel
// number would share it.
int32_t meterFrames[8] = {};
int32_t heldPeak[8] = {};
std::atomic<int32_t> overflowCount{0};

}  // namespace

void ResetAudioMetersForTest() {
  for (int i = 0; i < 8; ++i) {
    meterFrames[i] = 0;
    heldPeak[i] = 0;
    Out().AudioLevelMeters[i] = 0;
  }
  overflowCount = 0;
}

// Returns a 0-255 level on a decibel scale for one channel of interleaved samples. The held peak
// drops by an eighth whenever the frame counter restarts, after more than 4410 frames, so the
// meter falls gradually.
int PeakLevel(const int16_t* samples, int byteCount, int channel, int channels) {
  if (byteCount <= 0 || channels <= 0 || channel < 0 || channel >= 8 || channel >= channels)
    return 0;
  const int frames = byteCount / (channels * 2);
  if (meterFrames[channel] > 4410) meterFrames[channel] = 0;
  if (meterFrames[channel] == 0) heldPeak[channel] = (heldPeak[channel] * 7) >> 3;
  meterFrames[channel] += frames;
  int peak = heldPeak[channel];
  for (int f = 0; f < frames; ++f) peak = std::max(peak, std::abs(int(samples[f * channels + channel])));
  if (peak == 0) {
    heldPeak[channel] = 0;
    return 0;
  }
  // A peak of 16384 is 6 dB down, giving (50 - 6) * 256 / 54 = 208; full scale gives 237, and
  // anything more than 50 dB down ends as 0.
  const int attenuation = int(-20.0 * std::log10(peak / 32768.0));
  const int level = ((50 - attenuation) * 256) / 54;
  heldPeak[channel] = peak;
  if (level < 0) return 0;
  return std::min(level, 255);
}

CAudioOutputComponent::CAudioOutputComponent()
    : clock_(platform::TimeGetTime) {
  // The prebuffer ends only when PCM is pushed (or at a stop, which sets the
  // event too): it waits for that, not for ticks (bounded, so that a missed
  // set only slows it).
  timerWait_ = [this] { pcmQueued.Wait(1000); };
  ring = static_cast<int16_t*>(std::calloc(kAudioRingBytes, 1));
  volume = std::clamp(Out().AudioVolume.load(), 0, 256);
}

CAudioOutputComponent::~CAudioOutputComponent() {
  // The thread has to be gone before ring is freed, since its Render reads and moves the samples
  // there.
  Stop();
  std::free(ring);
  ring = nullptr;
}

int CAudioOutputComponent::SetVolume(int v) {
  v = std::clamp(v, 0, 256);
  volume = v;
  Out().AudioVolume = v;
  return 0;
}

// These device steps do nothing and report success, so Start carries on past OpenDevice.
// WaitForRoom is what paces a pass; this one returns at once.
int CAudioOutputComponent::OpenDevice() { return 0; }
int CAudioOutputComponent::Init() { return 0; }
int CAudioOutputComponent::CloseDevice() { return 0; }
int CAudioOutputComponent::WaitForRoom() { return 0; }
int CAudioOutputComponent::WriteChunk() { return 0; }
int CAudioOutputComponent::Hook(int) { return 0; }
int CAudioOutputComponent::GetPending() { return devicePending.load(); }

int CAudioOutputComponent::SetFormat(int rate, int channels) {
  platform::CsGuard g(lock);
  outputRate = sourceRate = rate;
  outputChannels = sourceChannels = channels;
  return 0;
}

int CAudioOutputComponent::Start(int rate, int channels) {
  outputRate = sourceRate = rate;
  outputChannels = sourceChannels = channels;
  if (OpenDevice() != 0) return 1;
  bytesPerSample = 2;
  Init();
  // Without a configured prebuffer, one chunk has to be queued before the first render.
  if (prebuffer == 0) prebuffer = chunkFrames * outputChannels;
  stopFlag = 0;
  {
    platform::CsGuard g(lock);
    fill = 0;
    // A new start renders nothing yet, so it prebuffers again.
    totalRendered = 0;
  }
  dataWanted.Set();
  {
    platform::CsGuard g(lock);
    clockBase = 0;
  }
  deficit = 0;
  rebufferLogged_ = false;
  underflowSpell_ = false;
  if (!noThread && !threadless_) {
    thread_ = std::make_unique<platform::Thread>();
    // Set before the thread runs, so that a Stop coming right after Start already waits for it; a
    // failed start takes it back, or Stop would keep looping.
    threadRunning = 1;
    if (!thread_->Start(
            [this] {
              stopFlag = 0;
              platform::SetCurrentThreadPriority(platform::kPriorityTimeCritical);
              ThreadBody();
            },
            0, "qv-audio-out")) {
      threadRunning = 0;
      LogLine("CAudioOutputComponent: audio-out thread could not start\n");
    }
  }
  {
    // The audio-out thread sets it too, at its first render.
    platform::CsGuard g(lock);
    startTime = NowMs();
  }
  Out().AudioLevelMeters[0] = 0;
  Out().AudioLevelMeters[1] = 0;
  return 0;
}

void CAudioOutputComponent::Stop() {
  stopFlag = 1;
  while (threadRunning.load()) {
    if (deviceWake) deviceWake->Set();
    pcmQueued.Set();
    // The thread clears stopFlag as it begins, which could wipe out the store made before this
    // loop, so the request is repeated on each turn along with the wake-ups.
    stopFlag = 1;
    if (thread_ && thread_->WaitEnded(5)) break;
  }
  if (thread_) thread_->Join();
  thread_.reset();
  threadRunning = 0;
  CloseDevice();
  platform::CsGuard g(lock);
  // Freed only after the thread has ended. The null pointer also makes the next Render start its
  // count and start time afresh.
  std::free(chunkBuffer);
  chunkBuffer = nullptr;
}

// Appends n bytes whose first sample plays at t milliseconds. Returns 1 if data was cut or
// dropped, otherwise 0, also for empty input. The caller's buffer is changed when channels are
// removed.
int CAudioOutputComponent::PushAudio(void* samples, int n, uint32_t t) {
  if (n <= 0 || !samples) return 0;
  int outCh, srcCh;
  {
    platform::CsGuard g(lock);
    outCh = outputChannels;
    srcCh = sourceChannels;
  }
  if (outCh < 1 || srcCh < 1 || outCh > srcCh) {
    // Nothing sensible can be played from this layout; the data is dropped.
    LogConsoleThrottled("Audio: cannot play %d-channel data on %d channels\n", srcCh, outCh);
    return 1;
  }
  uint8_t* bytes = static_cast<uint8_t*>(samples);
  if (outCh != srcCh) {
    const int srcFrame = srcCh * 2, outFrame = outCh * 2;
    const int frames = n / srcFrame;
    // Keeps the first outCh channels of each frame, packing them in place: 1200 bytes of 6
    // channels become 100 stereo frames, 400 bytes. Going forward works because the target never
    // lies ahead of its source.
    for (int f = 0; f < frames; ++f)
      std::memmove(bytes + size_t(f) * outFrame, bytes + size_t(f) * srcFrame, size_t(outFrame));
    n = frames * outFrame;
  }
  n -= n % (outCh * 2);
  if (n <= 0) return 0;

  platform::CsGuard g(lock);
  // clockBase is the time of the sample at the front of ring, so the queued duration comes off t.
  // With t = 2000 and 9600 samples queued at 48000 Hz stereo, it is 2.0 - 0.1 = 1.9 seconds.
  clockBase = t / 1000.0 - double(fill) / (double(outputRate) * outputChannels);
  const int room = kAudioRingBytes - 2 * fill;
  int result = 0;
  if (n > room) {
    LogConsoleThrottled("Audio overflow  by %d bytes , Max=%d\n", n - room, room);
    // Counts overflows in a row, as a push that fits resets it. The first 60 keep what fits; the
    // 61st empties the queue.
    if (overflowCount.fetch_add(1) + 1 > 60) {
      LogConsole("Audio out: Repeated audio hardware error (stopped)\n");
      fill = 0;
      return 1;
    }
    n = room;
    result = 1;
  } else {
    overflowCount = 0;
  }
  std::memcpy(reinterpret_cast<uint8_t*>(ring) + size_t(fill) * 2, bytes, size_t(n));
  // Rounds down to whole frames, so a push cut at the buffer's end cannot shift the channels of
  // the next one.
  fill = ((n / 2 + fill) / outputChannels) * outputChannels;
  pcmQueued.Set();
  return result;
}

// Moves n samples, not frames, from ring to chunkBuffer with the volume applied.
int CAudioOutputComponent::Render(int n) {
  platform::CsGuard g(lock);
  if (!chunkBuffer) {
    chunkBuffer = static_cast<int16_t*>(std::calloc(size_t(ChunkBufferBytes()), 1));
    underflowReported = 0;
    totalRendered = 0;
    startTime = NowMs();
  }
  if (!chunkBuffer || n <= 0) return 0;
  n = std::min(n, ChunkBufferBytes() / 2);
  const int ch = std::max(1, int(outputChannels));
  // The clock advances by the full n even where silence fills in, so it runs on through an
  // underflow until the next push sets it again.
  clockBase += double(n) / (double(outputRate) * ch);
  totalRendered += n;
  if (n > fill) {
    // Pads with whole frames of silence: for n = 1024 and fill = 1000 in stereo, 24 samples are
    // added and deficit becomes 48 bytes.
    const int add = ch * ((n - fill) / ch);
    std::memset(ring + fill, 0, size_t(add) * 2);
    fill += add;
    deficit = add * 2;
    if (!underflowReported)
      LogConsoleThrottled("Audio underflow  by %d bytes , #inserted=%d\n", add * 2, add * 2);
    underflowReported = 1;
  } else {
    underflowReported = 0;
    deficit = 0;
  }
  const int take = std::min(n, int(fill));
  const int v = volume.load();
  // Volume 256 leaves samples unchanged and 128 halves them; the clamp to 256 keeps the result
  // within 16 bits.
  for (int i = 0; i < take; ++i) chunkBuffer[i] = int16_t((int(ring[i]) * v) >> 8);
  for (int i = take; i < n; ++i) chunkBuffer[i] = 0;
  fill -= take;
  if (fill > 0) std::memmove(ring, ring + take, size_t(fill) * 2);
  // The meters look at what is still queued, before volume is applied, so they run ahead of the
  // sound and ignore the volume setting.
  if (Out().ShowAudioLevel.load()) {
    const int pairs = std::min(8, ch > 7 ? 8 : ch > 5 ? 6 : ch > 3 ? 4 : 2);
    for (int c = 0; c < pairs && c < ch; ++c)
      Out().AudioLevelMeters[c] = PeakLevel(ring, fill * 2, c, ch);
  }
  return 0;
}

double CAudioOutputComponent::GetClock() {
  // The device's pending count first (it takes the device's own lock), then
  // the clock base under this component's lock: the audio-out thread moves
  // it forward with every render.
  const int pending = GetPending();
  platform::CsGuard g(lock);
  const double c = clockBase - double(pending) / double(outputRate);
  return c < 0 ? 0 : c;
}

int CAudioOutputComponent::GetBufferedFrames() {
  const int pending = GetPending();
  platform::CsGuard g(lock);
  return pending + fill / std::max(1, int(outputChannels));
}

double CAudioOutputComponent::GetRenderedRate() {
  platform::CsGuard g(lock);
  if (totalRendered == 0) return 0;
  const uint32_t elapsed = NowMs() - startTime;
  if (elapsed == 0) return 0;
  // Frames per second: 96000 samples in 1000 ms of stereo give 48000.
  return totalRendered / (double(elapsed) * outputChannels / 1000.0);
}

// Makes the same test as AudioOutPass, and a yes also clears the first two meters and asks for
// data.
int CAudioOutputComponent::NeedsPrebuffer() {
  platform::CsGuard g(lock);
  if (totalRendered == 0 && fill < prebuffer) {
    Out().AudioLevelMeters[0] = 0;
    Out().AudioLevelMeters[1] = 0;
    dataWanted.Set();
    return 1;
  }
  return 0;
}

int CAudioOutputComponent::ReservedEntry1() { return 0; }
int CAudioOutputComponent::ReservedEntry2() { return 0; }
int CAudioOutputComponent::ReservedEntry3() { return 0; }

// Runs one turn of the thread and returns false once a stop is requested. Prebuffering applies
// only until something is rendered; later shortages are filled with silence instead.
bool CAudioOutputComponent::AudioOutPass() {
  if (StopRequested()) return false;
  bool prebuffering;
  {
    platform::CsGuard g(lock);
    prebuffering = totalRendered == 0 && fill < prebuffer;
  }
  if (prebuffering) {
    Out().AudioLevelMeters[0] = 0;
    Out().AudioLevelMeters[1] = 0;
    dataWanted.Set();
    if (!rebufferLogged_) LogConsole("audio output rebuffer\n");
    rebufferLogged_ = true;
    timerWait_();
    return !StopRequested();
  }
  rebufferLogged_ = false;
  WaitForRoom();
  // The wait for room can outlast a stop request, so it is checked again before rendering.
  if (StopRequested()) return false;
  int need, have;
  {
    platform::CsGuard g(lock);
    need = chunkFrames * outputChannels;
    have = fill;
  }
  if (have < need) {
    if (!underflowSpell_)
      LogConsole("AUDIO DEVICE BUFFER UNDERFLOW by %5d BYTES %2.3f seconds!\n", need - have,
                 double(need - have) / outputChannels / outputRate);
    underflowSpell_ = true;
    deficit = (need - have) * 2;
    dataWanted.Set();
  } else {
    underflowSpell_ = false;
  }
  Render(need);
  WriteChunk();
  return true;
}

void CAudioOutputComponent::ThreadBody() {
  ConsoleWrite("Audio out thread started\n");
  threadRunning = 1;
  while (!StopRequested()) {
    if (!AudioOutPass()) break;
  }
  stopFlag = 0;
  ConsoleWrite("Audio-out thread completed\n");
  // Cleared last, because Stop takes it as the sign that the loop is over.
  threadRunning = 0;
}
