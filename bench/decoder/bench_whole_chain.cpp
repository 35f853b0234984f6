// Frames per second of the whole decoder chain: the quellvane program plays a
// 1920x1080 stream file in eight slices (a moving pattern with GSM sound,
// written untimed by the stream writer's library) with QUELLVANE_PACING=off
// on the memory video device and the null audio device (QUELLVANE_*_DEVICE=
// none), limited to 1, 2 or 8 processors (its CPU set is restricted before
// it starts; the slice threads spread over the processors it has at load).
//
// Each iteration runs the program on a short file (kShortFrames) and on a
// long one (kLongFrames), each timed from its start to its end code. What
// both runs share (process and decoder start-up, the transport's start-up
// buffering, the end-of-file drain and the shutdown) cancels in the
// difference, which is the iteration's time:
//   fps = (kLongFrames - kShortFrames) / (t_long - t_short).
//   bench_decoder --benchmark_filter=WholeChain --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec/depacketizer.h"
#include "tools/picture_writer/sequence.h"
#include "tools/stream_writer/stream_packets.h"
#include "tools/stream_writer/test_audio.h"
#include "tools/stream_writer/video_coder.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kSlices = 8;
constexpr int kShortFrames = 20, kLongFrames = 120;
constexpr int kRateCenti = 2500;

// Writes a stream file of `frames` frames as the writer program does for
// "--pattern moving --size 1920x1080 --slices 8 --audio gsm".
void WriteStream(const std::string& path, int frames) {
  std::string error;
  qvw::VideoCoderOptions vo;
  vo.width = kWidth;
  vo.height = kHeight;
  vo.slices = kSlices;
  const int sceneCut = frames / 2;
  vo.sceneCuts.push_back(sceneCut);
  qvw::VideoCoder coder;
  if (!coder.Init(vo, &error)) throw std::runtime_error(error);
  std::unique_ptr<qvw::AudioSource> audio = qvw::MakeAudioSource(qvw::AudioKind::Gsm, 48000, {});
  qvw::StreamFileWriter file;
  if (!file.Open(path, kWidth, kHeight, &error)) throw std::runtime_error(error);
  const uint8_t streamId = 2;
  qvw::StreamPacketizer packets(streamId, qvw::FecConfig{}, 0);
  auto writeAll = [&] {
    for (const qvw::Packet& p : packets.Take())
      if (!file.Write(p, &error)) throw std::runtime_error(error);
  };
  const std::vector<qvw::MetadataItem> items = {qvw::Tag8(33, 1),          qvw::Tag16(38, kWidth),
                                                qvw::Tag16(37, kHeight),   qvw::Tag16(112, kRateCenti),
                                                qvw::Tag8(113, 1),         qvw::Tag16(114, 100),
                                                qvw::Tag32(48, streamId)};
  constexpr int kPacketSize = 1400;
  std::vector<std::vector<uint8_t>> store(kMaxPicturePackets, std::vector<uint8_t>(kPacketSize));
  std::vector<uint8_t*> slots;
  for (auto& s : store) slots.push_back(s.data());
  std::vector<int> used(kMaxPicturePackets);
  for (int f = 0; f < frames; ++f) {
    qvw::CodedFrame coded;
    if (!coder.Encode(qvw::MakeSequenceFrame(kWidth, kHeight, 0, f, sceneCut, 1), &coded, &error))
      throw std::runtime_error(error);
    const uint32_t ts = uint32_t(int64_t(f) * 100000 / kRateCenti);
    if (f % (kRateCenti / 100) == 0) {
      packets.Flush();
      writeAll();
      const qvw::Packet meta = qvw::MakeMetadataPacket(packets.NextSequence(), streamId, ts, {}, items);
      packets.Skip(1);
      if (!file.Write(meta, &error)) throw std::runtime_error(error);
    }
    for (int s = 0; s < kSlices; ++s) {
      const std::vector<uint8_t>& picture = coded.slices[size_t(s)];
      const int count = PacketizePicture(kPacketSize, picture.data(), picture.size(), slots.data(), used.data(), nullptr);
      if (count <= 0) throw std::runtime_error("a picture cannot be cut into packets");
      for (int i = 0; i < count; ++i) packets.Add(uint8_t(0x50 + s), ts, slots[size_t(i)], size_t(used[size_t(i)]));
    }
    for (const std::vector<uint8_t>& payload : audio->Until((int64_t(f) + 1) * 48000 * 100 / kRateCenti, 1400))
      packets.Add(audio->PacketType(), ts, payload.data(), payload.size());
    writeAll();
  }
  packets.Flush();
  writeAll();
  if (!file.Close(&error)) throw std::runtime_error(error);
}

// The program and the two stream files in a folder of their own (the
// program keeps its settings beside itself), removed at exit.
struct Fixture {
  std::string dir;
  Fixture() {
    char tmpl[] = "/tmp/qvchainXXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    dir = tmpl;
    const std::string copy = "cp '" QV_DECODER_PATH "' '" + dir + "/quellvane'";
    if (std::system(copy.c_str()) != 0) throw std::runtime_error("cannot copy the decoder program");
    WriteStream(dir + "/short.rvxq", kShortFrames);
    WriteStream(dir + "/long.rvxq", kLongFrames);
  }
  ~Fixture() {
    (void)std::system(("rm -rf '" + dir + "'").c_str());
    // The runs' restart semaphore outlives them.
    sem_unlink(("/quellvane." + std::to_string(getuid()) + "." + Instance() + ".QuellvaneRestartDecoder").c_str());
  }
  // The runs' instance name keeps their restart requests apart from other
  // decoders of this user.
  static std::string Instance() { return "chainbench" + std::to_string(getpid()); }
};

const Fixture& Files() {
  static const Fixture fixture;
  return fixture;
}

// Runs the program on one file within the CPU set; seconds from its start to
// its end code, or a negative value when it failed.
double Play(const Fixture& fx, const char* file, const cpu_set_t& cpus) {
  const std::string instance = Fixture::Instance();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    sched_setaffinity(0, sizeof cpus, &cpus);
    if (chdir(fx.dir.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    setenv("QUELLVANE_PACING", "off", 1);
    setenv("QUELLVANE_VIDEO_DEVICE", "none", 1);
    setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
    setenv("QUELLVANE_INSTANCE", instance.c_str(), 1);
    execl("./quellvane", "quellvane", "/file", file, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void WholeChain(benchmark::State& state) {
  const int limit = int(state.range(0));
  cpu_set_t own, cpus;
  sched_getaffinity(0, sizeof own, &own);
  CPU_ZERO(&cpus);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < limit; ++c)
    if (CPU_ISSET(c, &own)) {
      CPU_SET(c, &cpus);
      ++taken;
    }
  if (taken < limit) {
    state.SkipWithError("not enough processors");
    return;
  }
  const Fixture& fx = Files();
  double shortSum = 0, diffSum = 0;
  for (auto _ : state) {
    const double tShort = Play(fx, "short.rvxq", cpus);
    const double tLong = Play(fx, "long.rvxq", cpus);
    if (tShort < 0 || tLong < 0 || tLong <= tShort) {
      state.SkipWithError("the decoder program failed");
      return;
    }
    shortSum += tShort;
    diffSum += tLong - tShort;
    state.SetIterationTime(tLong - tShort);
  }
  const double n = double(state.iterations());
  state.counters["fps"] = double(kLongFrames - kShortFrames) * n / diffSum;
  state.counters["short_run_s"] = shortSum / n;  // start-up, 20 frames and shutdown
  state.counters["cpus"] = limit;
  state.counters["cores"] = double(std::thread::hardware_concurrency());
}
BENCHMARK(WholeChain)->Arg(1)->Arg(2)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
