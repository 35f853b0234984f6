// The test devices as the program chooses them from the environment: the
// recorded YUV4MPEG2 and WAV files hold exactly what was presented or played.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/audio_output.h"
#include "output/device_audio.h"
#include "foundation/byte_order.h"
#include "foundation/shared_state.h"
#include "output/device_selection.h"
#include "output/direct_video.h"
#include "output/device_video.h"
#include "output/memory_video_device.h"
#include "output/null_audio_device.h"
#include "output/output_globals.h"
#include "output/recording_file.h"
#include "output/test_hooks.h"
#include "output_test_support.h"

using output_test::FieldPicture;
using output_test::Picture;

namespace {

std::string TempPath(const char* stem) {
  std::string path = std::string("/tmp/") + stem + "_XXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  EXPECT_GE(fd, 0);
  close(fd);
  return std::string(buf.data());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// Frames of a YUV4MPEG2 file: header line, then "FRAME\n" and the planes.
struct Y4m {
  std::string header;
  std::vector<std::vector<uint8_t>> frames;
};
Y4m ParseY4m(const std::vector<uint8_t>& bytes, size_t frameBytes) {
  Y4m y;
  size_t nl = std::find(bytes.begin(), bytes.end(), '\n') - bytes.begin();
  y.header.assign(bytes.begin(), bytes.begin() + long(nl));
  size_t pos = nl + 1;
  while (pos + 6 + frameBytes <= bytes.size()) {
    EXPECT_EQ(0, std::memcmp(bytes.data() + pos, "FRAME\n", 6));
    pos += 6;
    y.frames.emplace_back(bytes.begin() + long(pos), bytes.begin() + long(pos + frameBytes));
    pos += frameBytes;
  }
  EXPECT_EQ(pos, bytes.size());
  return y;
}

// Distinct samples in every plane.
Picture Pattern(int w, int h, int cs, int seed) {
  Picture p = FieldPicture(w, h, cs, 0, 0);
  for (size_t i = 0; i < p.bytes.size(); ++i)
    p.bytes[i] = uint8_t((i * 7 + size_t(seed) * 31) & 0xFF);
  return p;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(OutputGlobals, NoComponentBeforeOneIsCreated) {
  EXPECT_EQ(Out().VideoSubsystem.load(), nullptr);
  EXPECT_EQ(Out().AudioSubsystem.load(), nullptr);
}

TEST(DeviceSelectionTest, Y4mRecordingHoldsEveryPresentedPictureLosslessly) {
  for (int cs : {0, 1}) {
    output_test::ResetGlobals();
    Out().InputStandard = 1;
    Out().OutputStandard = 1;
    const std::string path = TempPath("qv_video");
    std::vector<Picture> pictures;
    {
      ScopedEnv env("QUELLVANE_VIDEO_DEVICE", "y4m:" + path);
      std::unique_ptr<CVideoOutputComponent> out(CreateVideoOutputFromEnvironment());
      ASSERT_TRUE(out);
      auto* video = dynamic_cast<CDeviceVideo*>(out.get());
      ASSERT_TRUE(video);
      std::atomic<uint32_t> now{0};
      video->SetClock([&] { return now.load(); });
      video->SetPacingWait([&] { now += 1; });
      video->SetThreadless(true);
      ASSERT_EQ(0, out->Init(48, 32, 1, cs));
      EXPECT_EQ(cs == 0 ? platform::SurfaceFormat::I420 : platform::SurfaceFormat::YUY2,
                video->Format());
      for (int i = 0; i < 18; ++i) {
        pictures.push_back(Pattern(48, 32, cs, i));
        Picture& p = pictures.back();
        ASSERT_EQ(0, out->PutFrame(p.y(), p.u(), p.v(), 48, 32, uint32_t(40 * i), 0, nullptr));
      }
      for (int i = 0; i < 18; ++i) ASSERT_TRUE(out->VideoOutPass());
    }
    Y4m y = ParseY4m(ReadFile(path), pictures[0].bytes.size());
    std::remove(path.c_str());
    EXPECT_EQ(cs == 0 ? "YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C420jpeg"
                      : "YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C422",
              y.header);
    ASSERT_EQ(18u, y.frames.size());
    for (int i = 0; i < 18; ++i)
      EXPECT_EQ(pictures[size_t(i)].bytes, y.frames[size_t(i)]) << cs << ":" << i;
  }
}

// The write calls this thread has made so far (the kernel's count).
long WriteCallsOfThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value = -1;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

// A picture is recorded a plane at a time, not row by row through the
// file's small buffer: for a 3840x2160 picture that was thousands of writes,
// each byte copied twice, which kept the video-out thread of a paced 4K
// playback busy for about half a frame period (more on a busy machine), and
// pictures were skipped as late. A few rows of 3840 show it as well as the
// whole picture; a width whose surface rows are padded (1000 of 1008) is
// gathered first, as is a 4:2:2 picture from its packed surface. Every
// picture is recorded losslessly.
TEST(DeviceSelectionTest, Y4mRecordingWritesAPictureAPlaneAtATime) {
  ASSERT_GE(WriteCallsOfThisThread(), 0) << "no per-thread I/O counts in /proc";
  struct Case {
    int width, height, cs;
  };
  for (const Case c : {Case{3840, 64, 0}, Case{1920, 32, 1}, Case{1000, 40, 0}}) {
    output_test::ResetGlobals();
    Out().InputStandard = 1;
    Out().OutputStandard = 1;
    const std::string path = TempPath("qv_video_planes");
    std::vector<Picture> pictures;
    long writes = 0;
    {
      ScopedEnv env("QUELLVANE_VIDEO_DEVICE", "y4m:" + path);
      std::unique_ptr<CVideoOutputComponent> out(CreateVideoOutputFromEnvironment());
      ASSERT_TRUE(out);
      auto* video = dynamic_cast<CDeviceVideo*>(out.get());
      ASSERT_TRUE(video);
      std::atomic<uint32_t> now{0};
      video->SetClock([&] { return now.load(); });
      video->SetPacingWait([&] { now += 1; });
      video->SetThreadless(true);
      ASSERT_EQ(0, out->Init(c.width, c.height, 1, c.cs));
      for (int i = 0; i < 3; ++i) {
        pictures.push_back(Pattern(c.width, c.height, c.cs, i));
        Picture& p = pictures.back();
        ASSERT_EQ(0, out->PutFrame(p.y(), p.u(), p.v(), c.width, c.height, uint32_t(40 * i), 0, nullptr));
      }
      out->PlayOutQueue();
      const long before = WriteCallsOfThisThread();
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(out->VideoOutPass());
      writes = WriteCallsOfThisThread() - before;
    }
    Y4m y = ParseY4m(ReadFile(path), pictures[0].bytes.size());
    std::remove(path.c_str());
    ASSERT_EQ(3u, y.frames.size()) << c.width << " cs " << c.cs;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(pictures[size_t(i)].bytes, y.frames[size_t(i)]) << c.width << " cs " << c.cs << ": " << i;
    // Per picture: the header line and three planes, a plane in a write or
    // two (what the file's buffer still held goes first).
    EXPECT_LE(writes, 3 * 8) << c.width << "x" << c.height << " cs " << c.cs;
  }
}

// A recording into a named pipe waits for its reader, and gives up when the
// decoder stops meanwhile (a start that waited there could not be stopped).
TEST(DeviceSelectionTest, RecordingIntoAPipeWaitsForItsReaderUntilAStop) {
  const std::string pipe = TempPath("qv_pipe");
  std::remove(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Out().OutputOpenAbandoned = false;
  std::atomic<bool> opened{false};
  std::thread stop([&] {
    usleep(150000);
    EXPECT_FALSE(opened.load()) << "opened without a reader";
    Out().OutputOpenAbandoned = true;
  });
  auto device = VideoDeviceFromChoice("y4m:" + pipe);
  opened = true;
  stop.join();
  EXPECT_EQ(device, nullptr);

  // A reader that comes: the recording opens and what it writes arrives.
  Out().OutputOpenAbandoned = false;
  std::string read;
  std::thread reader([&] {
    usleep(100000);
    const int fd = open(pipe.c_str(), O_RDONLY);
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) read.append(buf, size_t(n));
    close(fd);
  });
  std::FILE* f = OpenRecordingFile(pipe, "test recording");
  ASSERT_NE(f, nullptr);
  std::fputs("YUV4MPEG2", f);
  std::fclose(f);
  reader.join();
  EXPECT_EQ(read, "YUV4MPEG2");
  std::remove(pipe.c_str());
}

// A recording file belongs to one start, which writes it anew; a start with
// nothing to record (the player's start after a file's end) leaves what an
// earlier start recorded. The file is still opened when the device is made
// (a path that cannot be written fails there), and emptied at the first
// picture or sample.
TEST(DeviceSelectionTest, ARecordingFileIsEmptiedAtItsFirstPictureOrSampleOnly) {
  const std::string y4mPath = TempPath("qv_keep_video"), wavPath = TempPath("qv_keep_audio");
  for (const std::string& path : {y4mPath, wavPath}) std::ofstream(path) << "an earlier start's recording";
  {
    auto video = VideoDeviceFromChoice("y4m:" + y4mPath);
    ASSERT_TRUE(video);
    ASSERT_EQ(0, video->Open(0, 16, 16, platform::SurfaceFormat::I420));
    video->Close();
    auto audio = AudioDeviceFromChoice("wav:" + wavPath);
    ASSERT_TRUE(audio);
    ASSERT_EQ(0, audio->Open(48000, 2, 1024));
    audio->Close();
  }
  for (const std::string& path : {y4mPath, wavPath}) {
    const std::vector<uint8_t> kept = ReadFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier start's recording") << path;
  }
  {
    auto video = VideoDeviceFromChoice("y4m:" + y4mPath);
    ASSERT_EQ(0, video->Open(0, 16, 16, platform::SurfaceFormat::I420));
    ASSERT_EQ(0, video->Present());
    auto audio = AudioDeviceFromChoice("wav:" + wavPath);
    ASSERT_EQ(0, audio->Open(48000, 2, 1024));
    const std::vector<int16_t> chunk(2048, 5);
    ASSERT_EQ(0, audio->WriteChunk(chunk.data(), 4096));
    audio->Close();
  }
  EXPECT_EQ(ReadFile(y4mPath).size(), std::string("YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n").size() + 6 + 16 * 16 * 3 / 2);
  const std::vector<uint8_t> wav = ReadFile(wavPath);
  ASSERT_EQ(wav.size(), 44u + 4096);
  EXPECT_EQ(ReadLE32(wav.data() + 40), 4096u);
  // A start with no sound into a file of its own that holds nothing leaves
  // a WAV file all the same: the header alone.
  std::remove(wavPath.c_str());
  {
    auto audio = AudioDeviceFromChoice("wav:" + wavPath);
    ASSERT_EQ(0, audio->Open(48000, 2, 1024));
  }
  EXPECT_EQ(ReadFile(wavPath).size(), 44u);
  std::remove(y4mPath.c_str());
  std::remove(wavPath.c_str());
}

// Reads a named pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path) : path_(path) {
    ::mkfifo(path.c_str(), 0600);
    thread_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      char buf[1 << 16];
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) data_.append(buf, size_t(n));
      if (fd >= 0) ::close(fd);
    });
  }
  // What came, once the writer has closed the pipe.
  std::string Data() {
    thread_.join();
    std::remove(path_.c_str());
    return data_;
  }

 private:
  std::string path_, data_;
  std::thread thread_;
};

// A pipe that the starts share (no "%n") carries one stream: its header
// comes with the first picture of a start that has shown one of its own (a
// start at the stored size, replaced before, writes nothing there), a later
// start of that size writes on, standby pictures and all, and a picture of
// another size ends the recording with one line (the reader sees the end).
TEST(DeviceSelectionTest, APipeThatTheStartsShareCarriesOneStreamOfOneSize) {
  output_test::ResetGlobals();
  ForgetKeptRecordingsForTest();
  const std::string path = TempPath("qv_shared_pipe");
  std::remove(path.c_str());
  PipeReader reader(path);
  Out().OutputOpenAbandoned = false;
  const auto start = [&](int w, int h, int pictures, bool own) {
    Out().OwnPictureThisStart = false;
    auto d = VideoDeviceFromChoice("y4m:" + path);
    ASSERT_TRUE(d);
    ASSERT_EQ(0, d->Open(0, w, h, platform::SurfaceFormat::I420));
    int pitch = 0;
    for (int k = 0; k < pictures; ++k) {
      if (own && k == 1) Out().OwnPictureThisStart = true;  // its first picture of its own
      uint8_t* s = d->Lock(&pitch);
      ASSERT_NE(s, nullptr);
      std::memset(s, 10 * w / 16 + k, size_t(pitch) * size_t(h) * 3 / 2);
      d->Unlock();
      ASSERT_EQ(0, d->Present());
    }
  };
  start(64, 48, 3, false);  // the stored size, replaced
  start(32, 16, 3, true);   // the stream's: the standby picture first
  start(32, 16, 2, false);  // after the stream, the standby picture
  start(48, 32, 2, false);  // another size, not the start's own yet
  testing::internal::CaptureStdout();
  start(16, 16, 2, true);  // another size of its own: the end
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("video recording: the pictures changed from 32x16 to 16x16 (C420 to C420); the recording into " +
                      path + " ends, as a stream carries one size\n"),
            std::string::npos)
      << said;
  const std::string got = reader.Data();
  const std::string header = "YUV4MPEG2 W32 H16 F25:1 Ip A1:1 C420jpeg\n";
  ASSERT_EQ(got.compare(0, header.size(), header), 0) << got.substr(0, 60);
  const size_t picture = 6 + 32 * 16 * 3 / 2;
  ASSERT_EQ(got.size(), header.size() + 4 * picture);
  // The second start's pictures 1 and 2, the third start's 0 and 1.
  const int firsts[] = {20 + 1, 20 + 2, 20, 20 + 1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(uint8_t(got[header.size() + size_t(k) * picture + 6]), firsts[k]) << k;
  // No later start opens it again: the pictures go nowhere.
  Out().OwnPictureThisStart = true;
  auto later = VideoDeviceFromChoice("y4m:" + path);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->Discards());
  ForgetKeptRecordingsForTest();
}

// The sound into a pipe that the starts share: one header, at the first
// sample, its lengths unknown; a later start of the same format writes on,
// one of another format ends the recording with one line.
TEST(DeviceSelectionTest, AWavPipeThatTheStartsShareHoldsOneHeaderWithUnknownLengths) {
  ForgetKeptRecordingsForTest();
  const std::string path = TempPath("qv_shared_wav");
  std::remove(path.c_str());
  PipeReader reader(path);
  Out().OutputOpenAbandoned = false;
  const auto start = [&](int rate, int chunks, int value) {
    auto d = AudioDeviceFromChoice("wav:" + path);
    ASSERT_TRUE(d);
    ASSERT_EQ(0, d->Open(44100, 2, 1024));  // the stored rate, before the stream's
    ASSERT_EQ(0, d->Open(rate, 2, 1024));
    const std::vector<int16_t> chunk(1024, int16_t(value));
    for (int k = 0; k < chunks; ++k) ASSERT_EQ(0, d->WriteChunk(chunk.data(), 2048));
    d->Close();
  };
  start(48000, 0, 0);  // replaced before its sound
  start(48000, 2, 1);
  start(48000, 1, 2);
  testing::internal::CaptureStdout();
  start(32000, 1, 3);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("audio recording: the sound changed from 48000 Hz 2-ch to 32000 Hz 2-ch; the recording into " +
                      path + " ends, as a stream carries one format\n"),
            std::string::npos)
      << said;
  const std::string got = reader.Data();
  ASSERT_EQ(got.size(), 44u + 3 * 2048);
  uint8_t header[44];
  BuildWavHeader(header, 48000, 2, kWavLengthUnknown);
  EXPECT_EQ(got.compare(0, 44, std::string(reinterpret_cast<char*>(header), 44)), 0);
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(got.data()) + 4), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(got.data()) + 40), 0xFFFFFFFFu);
  EXPECT_EQ(got[44 + 2 * 2048], 2);
  ForgetKeptRecordingsForTest();
}

TEST(DeviceSelectionTest, NamesChooseDevices) {
  EXPECT_TRUE(VideoDeviceFromChoice("none"));
  EXPECT_FALSE(VideoDeviceFromChoice("x11"));
  EXPECT_FALSE(VideoDeviceFromChoice("y4m:"));
  EXPECT_FALSE(VideoDeviceFromChoice("y4m:/nonexistent-dir/x.y4m"));
  EXPECT_TRUE(AudioDeviceFromChoice("none"));
  EXPECT_FALSE(AudioDeviceFromChoice("alsa"));
  unsetenv("QUELLVANE_VIDEO_DEVICE");
  unsetenv("QUELLVANE_AUDIO_DEVICE");
  EXPECT_EQ(nullptr, CreateVideoOutputFromEnvironment());
  EXPECT_EQ(nullptr, CreateAudioOutputFromEnvironment());
  ScopedEnv env("QUELLVANE_AUDIO_DEVICE", "speakers");
  EXPECT_EQ(nullptr, CreateAudioOutputFromEnvironment());
}

// "none" shows, keeps and records nothing: pictures are presented to it
// without being written into its surface first.
TEST(DeviceSelectionTest, TheDiscardingDeviceGetsNoCopyOfThePictures) {
  EXPECT_TRUE(VideoDeviceFromChoice("none")->Discards());
  const std::string path = TempPath("qv_discard");
  EXPECT_FALSE(VideoDeviceFromChoice("y4m:" + path)->Discards());
  std::remove(path.c_str());
  EXPECT_FALSE(MemoryVideoDevice().Discards());

  // The device's surface calls, counted.
  struct Counting : MemoryVideoDevice {
    int locks = 0, presents = 0;
    uint8_t* Lock(int* pitch) override {
      ++locks;
      return MemoryVideoDevice::Lock(pitch);
    }
    int Present() override {
      ++presents;
      return MemoryVideoDevice::Present();
    }
  };
  for (const bool discards : {false, true}) {
    output_test::ResetGlobals();
    auto device = std::make_unique<Counting>();
    Counting* counting = device.get();
    counting->KeepFrames(!discards);
    CDeviceVideo out(std::move(device));
    std::atomic<uint32_t> now{0};
    out.SetClock([&] { return now.load(); });
    out.SetPacingWait([&] { now += 1; });
    out.SetThreadless(true);
    ASSERT_EQ(0, out.Init(32, 16, 1, 0));
    for (int i = 0; i < 18; ++i) {
      Picture p = Pattern(32, 16, 0, i);
      ASSERT_EQ(0, out.PutFrame(p.y(), p.u(), p.v(), 32, 16, uint32_t(40 * i), 0, nullptr));
    }
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(out.VideoOutPass());
    EXPECT_EQ(18, counting->presents) << discards;
    EXPECT_EQ(discards ? 0 : 18, counting->locks) << discards;
  }
}

TEST(DeviceSelectionTest, RgbSurfaceWhenTheDeviceRefusesYuv) {
  output_test::ResetGlobals();
  Out().InputStandard = 1;
  Out().OutputStandard = 1;
  auto device = std::make_unique<MemoryVideoDevice>([] { return 0u; });
  device->RefuseFormats((1u << int(platform::SurfaceFormat::I420)) |
                        (1u << int(platform::SurfaceFormat::YUY2)));
  MemoryVideoDevice* d = device.get();
  CDeviceVideo out(std::move(device));
  out.SetThreadless(true);
  ASSERT_EQ(0, out.Init(16, 8, 1, 0));
  EXPECT_EQ(platform::SurfaceFormat::BGR24, out.Format());
  // White and black rows, in the bottom-up rows of a 24-bit bitmap.
  Picture p = FieldPicture(16, 8, 0, 255, 0);
  for (int i = 0; i < 18; ++i) out.PutFrame(p.y(), p.u(), p.v(), 16, 8, 0, 0, nullptr);
  ASSERT_TRUE(out.VideoOutPass());
  auto f = d->Frames().back();
  ASSERT_EQ(size_t(16 * 8 * 3), f.bytes.size());
  EXPECT_EQ(255, f.bytes[size_t(7 * 16 * 3)]);  // top row (even) is last
  EXPECT_EQ(0, f.bytes[size_t(6 * 16 * 3)]);
}

// The window device's choice of surfaces, on a fake that offers every layout:
// XVideo images (I420 for 4:2:0, else YUY2) while they can be had; once they
// cannot, bitmaps for good, until the window or mode is chosen anew.
TEST(DeviceSelectionTest, WindowDeviceTakesXVideoWhenOfferedAndKeepsToBitmapsOnceRefused) {
  output_test::ResetGlobals();
  Out().OutputStandard = 1;
  Out().VideoWindowHandle = 0;
  auto owned = std::make_unique<MemoryVideoDevice>([] { return 0u; });
  MemoryVideoDevice* d = owned.get();
  CDirectVideo video(0, 0, std::move(owned));
  video.SetThreadless(true);
  const unsigned yuv = (1u << int(platform::SurfaceFormat::I420)) |
                       (1u << int(platform::SurfaceFormat::YUY2));
  using platform::SurfaceFormat;
  struct Step {
    int colorSpace;
    unsigned refused;
    SurfaceFormat format;
    int gdi;
    const char* log;
  } steps[] = {
      {0, 0, SurfaceFormat::I420, 0, "DirectX-I420 enabled."},
      {1, 0, SurfaceFormat::YUY2, 0, "DirectX-YUY2 enabled."},  // 4:2:2 never takes I420
      {0, yuv, SurfaceFormat::BGR24, 1, "Cannot initialize DirectX surface"},
      {0, 0, SurfaceFormat::BGR24, 1, nullptr},  // offered again, but the bitmap path stays
  };
  for (const Step& s : steps) {
    d->RefuseFormats(s.refused);
    output_test::ConsoleCapture console;
    ASSERT_EQ(0, video.Init(1920, 1080, 1, s.colorSpace));
    EXPECT_EQ(s.format, video.Format());
    EXPECT_EQ(s.gdi, video.gdiFlag.load());
    if (s.log) {
      EXPECT_EQ(1, console.Count(s.log)) << s.log;
    }
    EXPECT_EQ(1920, video.deviceWidth);
    EXPECT_FLOAT_EQ(25.0f, video.outputRate);
    int cw = 0, ch = 0;
    d->ClientSize(&cw, &ch);
    EXPECT_EQ(1924, cw);
    EXPECT_EQ(1084, ch);
  }
  // Moving the video into a window chooses anew: XVideo again. The window is
  // handed in, so its size is left alone.
  Out().VideoSubsystem = &video;
  d->ResizeClient(0, 0);
  EXPECT_EQ(1, ReopenVideoInWindow(77, 0, 1));
  EXPECT_EQ(SurfaceFormat::I420, video.Format());
  EXPECT_EQ(0, video.gdiFlag.load());
  int cw = -1, ch = -1;
  d->ClientSize(&cw, &ch);
  EXPECT_EQ(0, cw);
  EXPECT_FALSE(d->FullScreen());
  Out().VideoSubsystem = nullptr;
  Out().VideoWindowHandle = 0;

  // The own window: NTSC pictures in a 1280 x 720 frame at 59.94 Hz, a client
  // area 4 pixels larger (the frame inside a 2-pixel border), full screen
  // when asked.
  Out().OutputStandard = 0;
  ASSERT_EQ(0, video.Init(720, 480, 0, 0));
  EXPECT_EQ(1280, video.deviceWidth);
  EXPECT_EQ(720, video.deviceHeight);
  EXPECT_FLOAT_EQ(59.94f, video.outputRate);
  d->ClientSize(&cw, &ch);
  EXPECT_EQ(1284, cw);
  EXPECT_EQ(724, ch);
  EXPECT_EQ(2, d->Border());
  EXPECT_TRUE(d->FullScreen());
  // Raw bytes go into the surface as it is laid out and are shown.
  const std::vector<uint8_t> raw = {1, 2, 3, 4, 5};
  EXPECT_EQ(0, video.CopyRawAndPresent(raw.data(), raw.size()));
  const std::vector<uint8_t> shown = d->Frames().back().bytes;
  EXPECT_EQ(raw, std::vector<uint8_t>(shown.begin(), shown.begin() + 5));
  // A surface locked by hand is let go again, so raw copies work after it.
  int pitch = 0;
  ASSERT_NE(nullptr, d->Lock(&pitch));
  EXPECT_EQ(0, video.UnlockPictureSurface());
  EXPECT_EQ(0, video.CopyRawAndPresent(raw.data(), raw.size()));
  EXPECT_EQ(1, video.ReservedEntry());
  video.Close();
}

// Close, then delete: the output ends its thread and closes its device while
// it is still whole.
TEST(DeviceSelectionTest, CloseAndDeleteClosesBeforeTheDelete) {
  output_test::ResetGlobals();
  static std::vector<std::string> steps;
  struct Probe : CDeviceVideo {
    Probe() : CDeviceVideo(std::make_unique<MemoryVideoDevice>()) {}
    ~Probe() override { steps.push_back("delete"); }
    int CloseDevice() override {
      steps.push_back(threadRunning.load() ? "close while running" : "close");
      return CDeviceVideo::CloseDevice();
    }
  };
  auto* probe = new Probe;
  ASSERT_EQ(0, probe->Init(32, 16, 1, 0));
  steps.clear();
  CloseAndDeleteVideo(probe);
  // Close lets go of the slots and the device (it closes the device once
  // more after the slots, as a Close without a start does).
  EXPECT_EQ(steps, (std::vector<std::string>{"close", "close", "delete"}));
  CloseAndDeleteVideo(nullptr);
}

TEST(DeviceSelectionTest, HeldWindowDeviceDrawsNothingButKeepsPacingAndRetiring) {
  output_test::ResetGlobals();
  Out().InputStandard = 1;
  Out().OutputStandard = 1;
  Out().VideoWindowHandle = 0;
  auto owned = std::make_unique<MemoryVideoDevice>([] { return 0u; });
  MemoryVideoDevice* d = owned.get();
  CDirectVideo video(0, 0, std::move(owned));
  std::atomic<uint32_t> now{0};
  video.SetClock([&] { return now.load(); });
  video.SetPacingWait([&] { now += 1; });
  video.SetThreadless(true);
  ASSERT_EQ(0, video.Init(1920, 1080, 1, 0));
  const size_t shownAtStart = d->FrameCount();  // the black start picture
  Out().VideoSubsystem = &video;
  SetVideoHold(1);
  Picture p = FieldPicture(1920, 1080, 0, 77, 77);
  for (int i = 0; i < 18; ++i)
    ASSERT_EQ(0, video.PutFrame(p.y(), p.u(), p.v(), 1920, 1080, uint32_t(40 * i), 0, nullptr));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(video.VideoOutPass());
  EXPECT_EQ(shownAtStart, d->FrameCount());
  EXPECT_EQ(8, video.ready.load());
  EXPECT_EQ(10, video.tickCount.load());
  SetVideoHold(0);
  ASSERT_TRUE(video.VideoOutPass());
  EXPECT_EQ(shownAtStart + 1, d->FrameCount());
  EXPECT_EQ(77, d->Frames().back().bytes[0]);
  Out().VideoSubsystem = nullptr;
  video.Close();
}

// A stop signal that must end the program at once finishes the recordings
// with system calls alone: the WAV header counts the sound the file holds,
// and the YUV4MPEG2 file is cut back to its last whole picture (the rows of
// one that did not reach its end go).
TEST(DeviceSelectionTest, ASignalThatEndsTheProgramLeavesTheRecordingsWhole) {
  const std::string wavPath = TempPath("qv_signal_audio"), y4mPath = TempPath("qv_signal_video");
  NullAudioDevice audio;
  audio.KeepSamples(false);
  ASSERT_TRUE(audio.RecordTo(wavPath));
  ASSERT_EQ(0, audio.Open(48000, 2, 1024));
  const std::vector<int16_t> chunk(2048, 7);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, audio.WriteChunk(chunk.data(), 4096));
  MemoryVideoDevice video;
  video.KeepFrames(false);
  ASSERT_TRUE(video.RecordTo(y4mPath));
  ASSERT_EQ(0, video.Open(0, 16, 16, platform::SurfaceFormat::I420));
  for (int k = 0; k < 2; ++k) ASSERT_EQ(0, video.Present());
  const size_t whole = ReadFile(y4mPath).size();
  ASSERT_EQ(whole, std::string("YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n").size() + 2 * (6 + 16 * 16 * 3 / 2));
  const int rows = open(y4mPath.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(rows, 0);
  ASSERT_EQ(write(rows, "FRAME\nrows", 10), 10);
  close(rows);

  FinishRecordingsAtSignal();
  const std::vector<uint8_t> wav = ReadFile(wavPath);
  ASSERT_EQ(wav.size(), 44u + 3 * 4096);
  EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
  EXPECT_EQ(ReadLE32(wav.data() + 4), 36u + 3 * 4096);
  EXPECT_EQ(ReadLE32(wav.data() + 40), 3u * 4096);
  EXPECT_EQ(ReadFile(y4mPath).size(), whole);
  std::remove(wavPath.c_str());
  std::remove(y4mPath.c_str());
}

TEST(DeviceSelectionTest, WavRecordingFromTheEnvironmentAndAThreadThatStops) {
  output_test::ResetGlobals();
  ResetAudioMetersForTest();
  Out().AudioVolume = 256;
  const std::string path = TempPath("qv_audio");
  {
    ScopedEnv env("QUELLVANE_AUDIO_DEVICE", "wav:" + path);
    std::unique_ptr<CAudioOutputComponent> out(CreateAudioOutputFromEnvironment());
    ASSERT_TRUE(out);
    ASSERT_EQ(0, out->Start(44100, 2));
    std::vector<int16_t> pcm(4 * 2560);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i);
    ASSERT_EQ(0, out->PushAudio(pcm.data(), int(pcm.size() * 2), 0));
    // The thread runs at real speed; this only waits until it has written
    // the first chunk, then stops it.
    auto fill = [&] {
      platform::CsGuard g(out->lock);
      return out->fill;
    };
    while (fill() > int(pcm.size()) - 2560) std::this_thread::yield();
    out->Stop();
    EXPECT_EQ(0, out->threadRunning.load());
  }
  std::vector<uint8_t> wav = ReadFile(path);
  std::remove(path.c_str());
  ASSERT_GE(wav.size(), 44u + 2560 * 2);
  EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
  EXPECT_EQ((wav.size() - 44) % 5120, 0u);
  for (size_t i = 0; i < 2560; ++i) {
    int16_t s;
    std::memcpy(&s, wav.data() + 44 + 2 * i, 2);
    ASSERT_EQ(int16_t(i), s);
  }
}

}  // namespace
