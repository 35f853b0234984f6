// Audio ring, audio-out pass, volume, level meters and the audio clock, driven
// with a fake clock through the null device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/byte_order.h"
#include "output/audio_output.h"
#include "output/device_audio.h"
#include "output/null_audio_device.h"
#include "output/output_globals.h"
#include "platform/time.h"
#include "output_test_support.h"

using output_test::ConsoleCapture;

namespace {

constexpr int kChunkSamples = 1280 * 2;  // one stereo chunk

class AudioOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_test::ResetGlobals();
    ResetAudioMetersForTest();
    Out().AudioVolume = 256;
    auto device =
        std::make_unique<NullAudioDevice>([this] { return now_.load(); }, [this] { now_ += 1; });
    device_ = device.get();
    out_ = std::make_unique<CDeviceAudio>(std::move(device));
    out_->SetClock([this] { return now_.load(); });
    out_->SetTimerWait([this] { now_ += 1; });
    out_->SetThreadless(true);
  }
  void TearDown() override { out_.reset(); }

  void Push(std::vector<int16_t> s, uint32_t t) {
    ASSERT_EQ(0, out_->PushAudio(s.data(), int(s.size() * 2), t));
  }
  // Passes until `chunks` chunks have been written to the device.
  void PlayChunks(size_t chunks) {
    for (int guard = 0; guard < 100000 && device_->Played().size() < chunks * kChunkSamples;
         ++guard)
      ASSERT_TRUE(out_->AudioOutPass());
    ASSERT_EQ(chunks * kChunkSamples, device_->Played().size());
  }

  std::atomic<uint32_t> now_{1000};
  NullAudioDevice* device_ = nullptr;
  std::unique_ptr<CDeviceAudio> out_;
};

std::vector<int16_t> Ramp(int n, int start) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[size_t(i)] = int16_t((start + i * 97) % 65536 - 32768);
  return s;
}

TEST_F(AudioOutTest, PlaysPushedPcmWithVolumeThenSilenceWhenTheRingRunsDry) {
  char path[] = "/tmp/qv_audio_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(device_->RecordTo(path));
  ASSERT_EQ(0, out_->Start(48000, 2));
  out_->SetVolume(100);
  std::vector<int16_t> pcm = Ramp(3 * kChunkSamples + 2 * 100, 5);
  Push(pcm, 2000);
  ConsoleCapture console;
  PlayChunks(5);
  EXPECT_EQ(1, console.Count("AUDIO DEVICE BUFFER UNDERFLOW by"));
  std::vector<int16_t> played = device_->Played();
  for (size_t i = 0; i < played.size(); ++i) {
    int want = i < pcm.size() ? (pcm[i] * 100) >> 8 : 0;
    ASSERT_EQ(want, played[i]) << i;
  }
  out_.reset();  // closes the recording

  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path);
  ASSERT_EQ(44 + played.size() * 2, wav.size());
  EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
  EXPECT_EQ(0, std::memcmp(wav.data() + 8, "WAVEfmt ", 8));
  EXPECT_EQ(2u, ReadLE16(wav.data() + 22));
  EXPECT_EQ(48000u, ReadLE32(wav.data() + 24));
  EXPECT_EQ(uint32_t(played.size() * 2), ReadLE32(wav.data() + 40));
  EXPECT_EQ(0, std::memcmp(wav.data() + 44, played.data(), played.size() * 2));
}

TEST_F(AudioOutTest, VolumeIsClampedAndAppliedAsShiftedProduct) {
  struct Case {
    int set, applied;
  } cases[] = {{0, 0}, {256, 256}, {300, 256}, {-5, 0}, {128, 128}};
  const std::vector<int16_t> extremes = {32767, -32768, 1, -1, 255, -256, 0, 12345};
  for (const Case& c : cases) {
    CAudioOutputComponent out;
    out.SetThreadless(true);
    ASSERT_EQ(0, out.Start(48000, 2));
    out.SetVolume(c.set);
    EXPECT_EQ(c.applied, Out().AudioVolume.load());
    std::vector<int16_t> s(kChunkSamples);
    for (size_t i = 0; i < s.size(); ++i) s[i] = extremes[i % extremes.size()];
    ASSERT_EQ(0, out.PushAudio(s.data(), int(s.size() * 2), 0));
    out.Render(kChunkSamples);
    for (size_t i = 0; i < extremes.size(); ++i)
      EXPECT_EQ(int16_t((extremes[i] * c.applied) >> 8), out.chunkBuffer[i]) << c.set;
  }
}

TEST_F(AudioOutTest, PrebuffersOneChunkOnlyOnceAfterStart) {
  ASSERT_EQ(0, out_->Start(48000, 2));
  ConsoleCapture console;
  Push(Ramp(kChunkSamples - 2, 1), 0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(out_->AudioOutPass());
  EXPECT_TRUE(device_->Played().empty());
  EXPECT_EQ(1, console.Count("audio output rebuffer"));
  Push(Ramp(2, 3), 0);
  ASSERT_TRUE(out_->AudioOutPass());
  EXPECT_EQ(size_t(kChunkSamples), device_->Played().size());
  // Later shortages are bridged with silence, never a new prebuffer wait.
  PlayChunks(3);
  EXPECT_EQ(1, console.Count("audio output rebuffer"));
  EXPECT_EQ(kChunkSamples * 2, out_->deficit.load());
  // A new start prebuffers again.
  out_->Stop();
  ASSERT_EQ(0, out_->Start(48000, 2));
  ASSERT_TRUE(out_->AudioOutPass());
  EXPECT_EQ(2, console.Count("audio output rebuffer"));
}

// The prebuffer question asked from outside the audio-out thread: until the
// first render, a ring short of one chunk asks for data and shows no level;
// and the rate rendered per second of the output's clock.
TEST_F(AudioOutTest, PrebufferAskAndRenderedRate) {
  ASSERT_EQ(0, out_->Start(48000, 2));
  EXPECT_EQ(0.0, out_->GetRenderedRate()) << "nothing rendered yet";
  while (out_->dataWanted.Wait(0)) {
  }
  const auto setMeters = [] {
    for (int c = 0; c < 3; ++c) Out().AudioLevelMeters[c] = 40 + c;
  };
  setMeters();
  Push(Ramp(kChunkSamples - 2, 1), 0);
  EXPECT_EQ(1, out_->NeedsPrebuffer());
  EXPECT_EQ(0, Out().AudioLevelMeters[0].load());
  EXPECT_EQ(0, Out().AudioLevelMeters[1].load());
  EXPECT_EQ(42, Out().AudioLevelMeters[2].load());
  EXPECT_TRUE(out_->dataWanted.Wait(0));
  setMeters();
  Push(Ramp(2, 3), 0);  // one whole chunk
  EXPECT_EQ(0, out_->NeedsPrebuffer());
  EXPECT_FALSE(out_->dataWanted.Wait(0));
  EXPECT_EQ(40, Out().AudioLevelMeters[0].load());
  PlayChunks(100);
  // The device's buffer fills at once, the rest goes at 48 kHz.
  EXPECT_GT(out_->GetRenderedRate(), 48000.0);
  EXPECT_LT(out_->GetRenderedRate(), 48000.0 * 100 / 95);
  EXPECT_EQ(0, out_->NeedsPrebuffer()) << "the ring ran dry, but only before the first render is it a prebuffer";
}

TEST_F(AudioOutTest, ClockFollowsTheDevicesPlayPositionAndIsNeverNegative) {
  ASSERT_EQ(0, out_->Start(48000, 2));
  EXPECT_EQ(0.0, out_->GetClock());
  // 10 ms pushes stamped from 5 s on, fed as fast as the device takes them.
  uint32_t stamp = 5000;
  int64_t pushedFrames = 0;
  for (int round = 0; round < 200; ++round) {
    while (out_->fill < 4 * kChunkSamples) {
      Push(Ramp(960, round), stamp);
      stamp += 10;
      pushedFrames += 480;
    }
    ASSERT_TRUE(out_->AudioOutPass());
    double clock = out_->GetClock();
    ASSERT_GE(clock, 0.0);
    if (device_->Played().empty()) continue;
    // Frames played so far by the device = handed over - still queued.
    const double played =
        double(device_->Played().size() / 2) - double(device_->QueuedBytes()) / 4.0;
    EXPECT_NEAR(5.0 + played / 48000.0, clock, 1e-9) << round;
  }
  EXPECT_GT(now_.load(), 1000u + 500u);  // the device clock really moved
}

// A device that plays through a sound server: its delay counts the server's
// latency (three chunks here) on top of what its own buffer holds.
class ServerAudioDevice : public NullAudioDevice {
 public:
  static constexpr int kLatencyBytes = 3 * kChunkSamples * 2;
  using NullAudioDevice::NullAudioDevice;
  int WriteChunk(const void* data, int bytes) override {
    started_ = true;
    return NullAudioDevice::WriteChunk(data, bytes);
  }
  int QueuedBytes() override {
    return started_ ? NullAudioDevice::QueuedBytes() + kLatencyBytes : 0;
  }
  int BufferedBytes() override { return NullAudioDevice::QueuedBytes(); }

 private:
  bool started_ = false;
};

TEST(AudioServerTest, ServerLatencyDelaysTheClockButNotTheWrites) {
  output_test::ResetGlobals();
  ResetAudioMetersForTest();
  Out().AudioVolume = 256;
  std::atomic<uint32_t> now{1000};
  CDeviceAudio* self = nullptr;
  auto owned = std::make_unique<ServerAudioDevice>([&] { return now.load(); }, [&] {
    // The device clock moves with every wait; a writer that never finds room
    // is stopped rather than left spinning.
    if (++now > 60000 && self) self->stopFlag = 1;
  });
  ServerAudioDevice* d = owned.get();
  CDeviceAudio out(std::move(owned));
  self = &out;
  out.SetClock([&] { return now.load(); });
  out.SetTimerWait([&] { now += 1; });
  out.SetThreadless(true);
  ASSERT_EQ(0, out.Start(48000, 2));
  uint32_t stamp = 5000;
  for (int round = 0; round < 40; ++round) {
    while (out.fill < 4 * kChunkSamples) {
      std::vector<int16_t> s = Ramp(960, round);
      ASSERT_EQ(0, out.PushAudio(s.data(), int(s.size() * 2), stamp));
      stamp += 10;
    }
    ASSERT_TRUE(out.AudioOutPass()) << "no room found after " << round << " chunks";
    if (round < 4) continue;
    // At most three chunks ahead in the device's own buffer.
    EXPECT_LE(d->BufferedBytes(), 3 * kChunkSamples * 2);
    // The clock: what the device was handed, less everything not yet heard.
    const double handed = double(d->Played().size() / 2);
    const double heard = handed - double(d->QueuedBytes()) / 4.0;
    EXPECT_NEAR(5.0 + heard / 48000.0, out.GetClock(), 1e-9) << round;
    EXPECT_EQ(d->QueuedBytes() / 4, out.GetPending());
  }
  out.Stop();
}

// The decoder thread's reads (clock, buffered frames, ring fill) while the
// audio-out thread renders; the fake clock moves with the thread's waits, so
// how far the clock runs ahead of the pushes depends on scheduling and only
// its sign is checked here. A thread-sanitizer build checks the sharing.
TEST_F(AudioOutTest, ClockAndFillReadWhileTheAudioOutThreadRenders) {
  out_->SetThreadless(false);
  ASSERT_EQ(0, out_->Start(48000, 2));
  ASSERT_EQ(1, out_->threadRunning.load());
  uint32_t stamp = 5000;
  double last = 0;
  const uint32_t guard = platform::TimeGetTime();
  while (device_->Played().size() < 8u * kChunkSamples) {
    ASSERT_LT(platform::TimeGetTime() - guard, 20000u) << "the audio-out thread made no progress";
    // The decoder thread reads the ring fill without the lock.
    if (out_->fill < 4 * kChunkSamples) {
      Push(Ramp(960, int(stamp)), stamp);
      stamp += 10;
    }
    const double clock = out_->GetClock();
    ASSERT_GE(clock, 0.0);
    last = std::max(last, clock);
    ASSERT_GE(out_->GetBufferedFrames(), 0);
  }
  out_->Stop();
  EXPECT_EQ(0, out_->threadRunning.load());
  EXPECT_GT(last, 0.0);
}

TEST(AudioPushTest, ChannelsRoomAndGuards) {
  output_test::ResetGlobals();
  ResetAudioMetersForTest();
  CAudioOutputComponent out;
  out.SetThreadless(true);
  ASSERT_EQ(0, out.Start(48000, 2));

  // Six-channel data on a stereo output keeps channels 0 and 1 of each frame.
  out.sourceChannels = 6;
  std::vector<int16_t> six(6 * 10);
  for (size_t i = 0; i < six.size(); ++i) six[i] = int16_t(i);
  EXPECT_EQ(0, out.PushAudio(six.data(), int(six.size() * 2), 0));
  ASSERT_EQ(20, out.fill);
  for (int f = 0; f < 10; ++f) {
    EXPECT_EQ(6 * f, out.ring[2 * f]);
    EXPECT_EQ(6 * f + 1, out.ring[2 * f + 1]);
  }

  // A broken source layout is refused, not divided by.
  ConsoleCapture console;
  out.sourceChannels = 0;
  EXPECT_EQ(1, out.PushAudio(six.data(), int(six.size() * 2), 0));
  out.sourceChannels = 1;  // fewer source channels than output channels
  EXPECT_EQ(1, out.PushAudio(six.data(), int(six.size() * 2), 0));
  EXPECT_EQ(20, out.fill);
  out.sourceChannels = 2;

  // Exactly the room is accepted; one frame more is cut to the room.
  std::vector<int16_t> big(kAudioRingBytes / 2, 7);
  int room = kAudioRingBytes - 2 * out.fill;
  EXPECT_EQ(0, out.PushAudio(big.data(), room, 0));
  EXPECT_EQ(kAudioRingBytes / 2, out.fill);
  out.fill = 0;
  EXPECT_EQ(1, out.PushAudio(big.data(), kAudioRingBytes, 0) + out.PushAudio(big.data(), 4, 0));
  EXPECT_EQ(kAudioRingBytes / 2, out.fill);
}

TEST(AudioPushTest, RepeatedOverflowEmptiesTheRing) {
  ResetAudioMetersForTest();
  CAudioOutputComponent out;
  out.SetThreadless(true);
  ASSERT_EQ(0, out.Start(48000, 2));
  std::vector<int16_t> big(kAudioRingBytes / 2, 7);
  ASSERT_EQ(0, out.PushAudio(big.data(), kAudioRingBytes, 0));
  ConsoleCapture console;
  for (int i = 0; i < 60; ++i) EXPECT_EQ(1, out.PushAudio(big.data(), 4, 0));
  EXPECT_EQ(kAudioRingBytes / 2, out.fill);
  EXPECT_EQ(1, out.PushAudio(big.data(), 4, 0));
  EXPECT_EQ(0, out.fill);
  EXPECT_EQ(1, console.Count("Audio out: Repeated audio hardware error (stopped)"));
}

TEST(AudioLevelTest, PeakLevelPoints) {
  struct Case {
    int16_t peak;
    int level;
  } cases[] = {{32767, 237}, {-32768, 237}, {16384, 208}, {104, 4}, {103, 0}, {1, 0}, {0, 0}};
  for (const Case& c : cases) {
    ResetAudioMetersForTest();
    std::vector<int16_t> s = {0, 0, c.peak, 0, 0, 0};
    EXPECT_EQ(c.level, PeakLevel(s.data(), int(s.size() * 2), 0, 2)) << c.peak;
  }
  // The held peak carries over until the meter's frame counter restarts,
  // then decays by 7/8.
  ResetAudioMetersForTest();
  std::vector<int16_t> loud(2 * 4000, 0);
  loud[0] = 32767;
  std::vector<int16_t> quiet(2 * 4000, 0);
  EXPECT_EQ(237, PeakLevel(loud.data(), int(loud.size() * 2), 0, 2));
  EXPECT_EQ(237, PeakLevel(quiet.data(), int(quiet.size() * 2), 0, 2));  // counter now 8,000
  // 32767 * 7 >> 3 = 28671 is 1 dB down.
  EXPECT_EQ(((50 - 1) * 256) / 54, PeakLevel(quiet.data(), int(quiet.size() * 2), 0, 2));
}

TEST(AudioLevelTest, MetersFollowTheRingOnlyWhileShown) {
  output_test::ResetGlobals();
  ResetAudioMetersForTest();
  CAudioOutputComponent out;
  out.SetThreadless(true);
  ASSERT_EQ(0, out.Start(48000, 2));
  std::vector<int16_t> s(4 * kChunkSamples, 0);
  for (size_t i = 0; i < s.size(); i += 2) s[i] = 32767;  // left full scale, right silent
  ASSERT_EQ(0, out.PushAudio(s.data(), int(s.size() * 2), 0));
  out.Render(kChunkSamples);
  EXPECT_EQ(0, Out().AudioLevelMeters[0].load());
  Out().ShowAudioLevel = 1;
  out.Render(kChunkSamples);
  EXPECT_EQ(237, Out().AudioLevelMeters[0].load());
  EXPECT_EQ(0, Out().AudioLevelMeters[1].load());
  Out().ShowAudioLevel = 0;
}

TEST(AudioFormatTest, SetFormatReopensOnlyOnChangeAndSixChannelsOpenStereo) {
  output_test::ResetGlobals();
  auto device = std::make_unique<NullAudioDevice>([] { return 0u; }, [] {});
  NullAudioDevice* d = device.get();
  CDeviceAudio out(std::move(device));
  out.SetThreadless(true);
  ASSERT_EQ(0, out.Start(48000, 6));
  EXPECT_EQ(2, out.outputChannels);
  EXPECT_EQ(6, out.sourceChannels);
  EXPECT_EQ(2, d->Channels());
  EXPECT_EQ(1, d->OpenCount());
  EXPECT_EQ(0, out.SetFormat(48000, 6));
  EXPECT_EQ(1, d->OpenCount());
  EXPECT_EQ(0, out.SetFormat(44100, 2));
  EXPECT_EQ(2, d->OpenCount());
  EXPECT_EQ(44100, d->Rate());
  // A format no buffer can be laid out for leaves the device as it is.
  EXPECT_EQ(0, out.SetFormat(44100, 0));
  EXPECT_EQ(0, out.SetFormat(0, 2));
  EXPECT_EQ(2, d->OpenCount());
  EXPECT_EQ(2, out.outputChannels);
  EXPECT_EQ(0, out.GetPending());
}

}  // namespace

TEST(AudioEntryTest, EntryPointsKeptForOtherCallersReturnZeroAndLeaveTheRingAlone) {
  output_test::ResetGlobals();
  CAudioOutputComponent c;
  std::vector<int16_t> s = Ramp(64, 5);
  ASSERT_EQ(0, c.PushAudio(s.data(), int(s.size() * 2), 1000));
  EXPECT_EQ(0, c.ReservedEntry1());
  EXPECT_EQ(0, c.ReservedEntry2());
  EXPECT_EQ(0, c.ReservedEntry3());
  EXPECT_EQ(0, c.Hook(7));
  EXPECT_EQ(64, int(c.fill));
}

// The component without a device: its own forms of the device operations.
// Waiting for room returns at once, a chunk write takes nothing from the
// chunk or the ring, the pending amount is the one stored last, and a new
// format is taken as it comes, under the component's lock.
TEST(AudioBaseFormsTest, WaitForRoomWriteChunkGetPendingAndSetFormatOfTheBase) {
  output_test::ResetGlobals();
  Out().AudioVolume = 256;
  CAudioOutputComponent c;
  c.SetThreadless(true);
  ASSERT_EQ(0, c.Start(48000, 2));
  EXPECT_EQ(1, c.noThread) << "without a device no audio-out thread is started";
  const std::vector<int16_t> pcm = Ramp(3 * kChunkSamples, 11);
  std::vector<int16_t> push = pcm;
  ASSERT_EQ(0, c.PushAudio(push.data(), int(push.size() * 2), 2000));

  // A full ring: the base still has room at once.
  EXPECT_EQ(0, c.WaitForRoom());
  // One pass renders the first chunk; the base's write leaves it where it is.
  ASSERT_TRUE(c.AudioOutPass());
  ASSERT_NE(c.chunkBuffer, nullptr);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + kChunkSamples, c.chunkBuffer));
  EXPECT_EQ(2 * kChunkSamples, int(c.fill));
  EXPECT_EQ(0, c.WriteChunk());
  EXPECT_EQ(2 * kChunkSamples, int(c.fill));
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + kChunkSamples, c.chunkBuffer));
  EXPECT_EQ(pcm[size_t(kChunkSamples)], c.ring[0]);

  // The pending amount is the stored one, and the clock and the buffered
  // frames count it.
  EXPECT_EQ(0, c.GetPending());
  c.devicePending = 480;
  EXPECT_EQ(480, c.GetPending());
  EXPECT_EQ(480 + kChunkSamples, c.GetBufferedFrames());
  double base;
  {
    platform::CsGuard g(c.lock);
    base = c.clockBase;
  }
  EXPECT_DOUBLE_EQ(base - 480.0 / 48000, c.GetClock());

  // A new format: output and source alike, and not while another thread
  // holds the lock.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    platform::CsGuard g(c.lock);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<int> result{-1};
  std::thread setter([&] { result = c.SetFormat(22050, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(-1, result.load()) << "SetFormat went on while the lock was held";
  release = true;
  holder.join();
  setter.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(22050, c.outputRate);
  EXPECT_EQ(22050, c.sourceRate);
  EXPECT_EQ(1, c.outputChannels);
  EXPECT_EQ(1, c.sourceChannels);
  c.Stop();
}
