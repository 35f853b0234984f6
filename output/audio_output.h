// CAudioOutputComponent: the device-independent audio sink.
//
// The decoder thread pushes each frame's 16-bit PCM with its time stamp
// (PushAudio) into a ring of 1,536,000 bytes; an audio-out thread moves it
// chunk by chunk into the device, bridging shortages with silence, applying
// the volume and updating the level meters. The component keeps the audio
// clock the decoder compares with the video clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "output/output_globals.h"
#include "platform/sync.h"

constexpr int kAudioRingBytes = 1536000;

// Level 0..255 of one channel's peak over the given interleaved samples,
// with a slowly decaying held peak per channel (full scale 237, 50 dB down 0).
int PeakLevel(const int16_t* samples, int byteCount, int channel, int channels);

// A 32-bit count that its owner changes under its lock and that other
// threads read without it (the decoder thread reads the ring fill directly).
// Copies and conversions read the current value.
class SharedCount {
 public:
  explicit SharedCount(int32_t v = 0) : v_(v) {}
  SharedCount(const SharedCount& o) : v_(o.v_.load()) {}
  SharedCount& operator=(const SharedCount& o) {
    v_.store(o.v_.load());
    return *this;
  }
  SharedCount& operator=(int32_t v) {
    v_.store(v);
    return *this;
  }
  SharedCount& operator+=(int32_t d) {
    v_.fetch_add(d);
    return *this;
  }
  SharedCount& operator-=(int32_t d) {
    v_.fetch_sub(d);
    return *this;
  }
  operator int32_t() const { return v_.load(); }

 private:
  std::atomic<int32_t> v_;
};

class CAudioOutputComponent {
 public:
  CAudioOutputComponent();
  CAudioOutputComponent(const CAudioOutputComponent&) = delete;
  CAudioOutputComponent& operator=(const CAudioOutputComponent&) = delete;

  // The device operations, in this order.
  virtual ~CAudioOutputComponent();
  virtual int SetVolume(int volume);
  virtual int OpenDevice();
  virtual int Init();
  virtual int CloseDevice();
  virtual int WaitForRoom();
  virtual int Render(int count);
  virtual int WriteChunk();
  virtual int Hook(int value);
  virtual double GetClock();
  virtual int GetPending();
  virtual int SetFormat(int rate, int channels);

  int Start(int rate, int channels);  // 0 on success, 1 when the device fails
  void Stop();
  // 0 normally, 1 when data was cut or refused. May rewrite the samples.
  int PushAudio(void* samples, int byteCount, uint32_t timeMs);
  int GetBufferedFrames();
  double GetRenderedRate();
  int NeedsPrebuffer();
  // Kept for callers that expect these entry points; each does nothing and returns 0.
  int ReservedEntry1();
  int ReservedEntry2();
  int ReservedEntry3();

  // One pass of the audio-out thread's loop; false when the stop flag ended it.
  bool AudioOutPass();
  // The wait of the prebuffer phase (until PCM is pushed, at most 100 ms,
  // unless replaced).
  void SetTimerWait(std::function<void()> wait) { timerWait_ = std::move(wait); }
  void SetClock(std::function<uint32_t()> clock) { clock_ = std::move(clock); }
  uint32_t NowMs() const { return clock_(); }
  // Tests drive the loop themselves: Start then starts no thread.
  void SetThreadless(bool threadless) { threadless_ = threadless; }

  // ---- fields (the decoder thread reads several of them directly) ----
  // clockBase and fill change under `lock` (the audio-out thread moves both
  // with every render); clockBase is read under it too, fill may be read
  // without it. devicePending is stored by GetPending on the decoder and the
  // statistics threads.
  double clockBase = 0;
  std::atomic<int32_t> devicePending{0};
  SharedCount fill{0};  // samples in the ring
  int32_t bytesPerSample = 2;
  double totalRendered = 0;
  int16_t* ring = nullptr;
  int16_t* chunkBuffer = nullptr;
  uint32_t startTime = 0;
  std::atomic<int32_t> volume{256};
  platform::CriticalSection lock;
  platform::Event dataWanted{false, false};
  // Set whenever PCM is pushed (and by Stop): what an output that plays as
  // fast as it gets data waits for.
  platform::Event pcmQueued{false, false};
  platform::Event* deviceWake = nullptr;
  int32_t outputRate = 48000, outputChannels = 2;
  int32_t sourceRate = 48000, sourceChannels = 2;
  std::atomic<int32_t> stopFlag{0};
  int32_t underflowReported = 0;
  int32_t chunkFrames = 1280;
  int32_t noThread = 1;
  std::atomic<int32_t> threadRunning{0};
  std::atomic<int32_t> deficit{0};
  int32_t prebuffer = 0;

 protected:
  bool StopRequested() const { return stopFlag.load() != 0; }
  int ChunkBufferBytes() const { return chunkFrames * bytesPerSample * 128; }

 private:
  void ThreadBody();

  bool threadless_ = false;
  bool rebufferLogged_ = false;
  bool underflowSpell_ = false;
  std::function<void()> timerWait_;
  std::function<uint32_t()> clock_;
  std::unique_ptr<platform::Thread> thread_;
};
