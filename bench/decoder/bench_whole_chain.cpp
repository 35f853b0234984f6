// Frames per second of the whole decoder chain: the quellvane program plays a
// stream file with QUELLVANE_PACING=off on the memory video device and the
// null audio device (QUELLVANE_*_DEVICE=none), limited to 1, 2 or 8
// processors (its CPU set is restricted before it starts; the slice threads
// bind within the set it starts with).
//
// Each iteration runs the program on a short file and on a long one, each
// timed from its start to its end code. What both runs share (process and
// decoder start-up, the transport's start-up buffering, the end-of-file
// drain and the shutdown) cancels in the difference, which is the
// iteration's time:
//   fps = (long frames - short frames) / (t_long - t_short).
//
// WholeChain: a 1920x1080 moving pattern in eight slices with GSM sound,
// written by the stream writer's library.
// Mandelbrot*: ffmpeg's mandelbrot source at 1920x1080 (made with ffmpeg),
// written by the quellvane-writer program, without sound:
//   Mandelbrot420       4:2:0, 25 frames/s, 4 slices, one processor;
//   MandelbrotH264      the same source as H.264 (libx264 in two passes, its
//                       bitrate within 2 % of ours), decoded by ffmpeg with
//                       one thread on one processor;
//   Mandelbrot422_5994  4:2:2, 59.94 frames/s, 4 slices, one processor;
//   MandelbrotStereo    1920x1080 in 8 slices (two pictures side by side),
//                       59.94 frames/s, two processors.
// "realtime" is fps over the stream's rate; "ns/pixel" per 1920x1080 frame.
// The Mandelbrot cases need ffmpeg (apt-get install ffmpeg).
//   bench_decoder --benchmark_filter='WholeChain|Mandelbrot' --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// Runs argv (argv[0] a path) within the CPU set, in dir, its output
// discarded; seconds from its start to its end code, or a negative value
// when it failed.
double RunTimed(const std::string& dir, const std::vector<std::string>& argv, const cpu_set_t& cpus,
                bool decoderEnvironment) {
  const std::string instance = Fixture::Instance();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    sched_setaffinity(0, sizeof cpus, &cpus);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    if (decoderEnvironment) {
      setenv("QUELLVANE_PACING", "off", 1);
      setenv("QUELLVANE_VIDEO_DEVICE", "none", 1);
      setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
      setenv("QUELLVANE_INSTANCE", instance.c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Play(const Fixture& fx, const char* file, const cpu_set_t& cpus) {
  return RunTimed(fx.dir, {"./quellvane", "/file", file}, cpus, true);
}

// The first `limit` processors this process may use; false when it has fewer.
bool FirstCpus(int limit, cpu_set_t* cpus) {
  cpu_set_t own;
  sched_getaffinity(0, sizeof own, &own);
  CPU_ZERO(cpus);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < limit; ++c)
    if (CPU_ISSET(c, &own)) {
      CPU_SET(c, cpus);
      ++taken;
    }
  return taken == limit;
}

// Times iterations of a short and a long run; fps from their difference.
// One short run comes first, untimed: the program keeps the picture size,
// slices and colour format it last played beside itself and restarts its
// decoder when a stream differs, so the first run after another stream
// would pay for restarts the others do not.
template <class Run>
void TimeShortAndLong(benchmark::State& state, int shortFrames, int longFrames, Run run) {
  if (run(false) < 0) {
    state.SkipWithError("a timed program failed");
    return;
  }
  double shortSum = 0, diffSum = 0;
  for (auto _ : state) {
    const double tShort = run(false);
    const double tLong = run(true);
    if (tShort < 0 || tLong < 0) {
      state.SkipWithError("a timed program failed");
      return;
    }
    if (tLong <= tShort) {
      state.SkipWithError("the long run took no longer than the short one (a busy machine?)");
      return;
    }
    shortSum += tShort;
    diffSum += tLong - tShort;
    state.SetIterationTime(tLong - tShort);
  }
  const double n = double(state.iterations());
  const double fps = double(longFrames - shortFrames) * n / diffSum;
  state.counters["fps"] = fps;
  state.counters["ns/pixel"] = 1e9 / (fps * kWidth * kHeight);
  state.counters["short_run_s"] = shortSum / n;
  state.counters["cores"] = double(std::thread::hardware_concurrency());
}

void WholeChain(benchmark::State& state) {
  const int limit = int(state.range(0));
  cpu_set_t cpus;
  if (!FirstCpus(limit, &cpus)) {
    state.SkipWithError("not enough processors");
    return;
  }
  const Fixture& fx = Files();
  TimeShortAndLong(state, kShortFrames, kLongFrames,
                   [&](bool isLong) { return Play(fx, isLong ? "long.rvxq" : "short.rvxq", cpus); });
  state.counters["cpus"] = limit;
}
BENCHMARK(WholeChain)->Arg(1)->Arg(2)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Streams written from ffmpeg's mandelbrot source.

constexpr int kMandelShort = 20, kMandelLong = 120;

bool HaveProgram(const char* path) { return access(path, X_OK) == 0; }

// The sources, the writer-made streams and the H.264 files, made once in a
// folder of their own (beside a copy of the program), removed at exit.
struct MandelFiles {
  std::string dir, error;
  double h264Mbps = 0;
  std::map<std::string, double> streamMbps;
  MandelFiles() {
    if (!HaveProgram("/usr/bin/ffmpeg")) {
      error = "ffmpeg not installed (apt-get install ffmpeg)";
      return;
    }
    char tmpl[] = "/tmp/qvmandelXXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir = tmpl;
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    auto run = [&](const std::vector<std::string>& argv) { return RunTimed(dir, argv, all, false) >= 0; };
    if (std::system(("cp '" QV_DECODER_PATH "' '" + dir + "/quellvane'").c_str()) != 0) {
      error = "cannot copy the decoder program";
      return;
    }
    const std::string frames = std::to_string(kMandelLong);
    if (!run({"/usr/bin/ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=25",
              "-frames:v", frames, "-pix_fmt", "yuv420p", "src420.y4m"}) ||
        !run({"/usr/bin/ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=60000/1001",
              "-frames:v", frames, "-pix_fmt", "yuv422p", "src422.y4m"})) {
      error = "ffmpeg could not make the mandelbrot sources";
      return;
    }
    struct Stream {
      const char* name;
      const char* source;
      const char* slices;
      const char* rate;
    };
    const Stream streams[] = {{"m420", "src420.y4m", "4", "25"},
                              {"m422", "src422.y4m", "4", "59.94"},
                              {"stereo", "src420.y4m", "8", "59.94"}};
    for (const Stream& st : streams)
      for (int n : {kMandelShort, kMandelLong}) {
        const std::string out = std::string(st.name) + "-" + std::to_string(n) + ".rvxq";
        if (!run({QV_WRITER_PATH, "stream", "--out", out, "--in", st.source, "--frames", std::to_string(n),
                  "--slices", st.slices, "--rate", st.rate, "--audio", "none"})) {
          error = "the writer could not write " + out;
          return;
        }
        if (n == kMandelLong) {
          const double seconds = n * (std::string(st.rate) == "25" ? 1 / 25.0 : 1001 / 60000.0);
          streamMbps[st.name] = double(FileSize(dir + "/" + out)) * 8 / seconds / 1e6;
        }
      }
    // H.264 of the 4:2:0 source at the bitrate of our stream of it, for each
    // length: libx264 in two passes, its rate corrected until the file is
    // within 2 % of our stream's (x264's rate control alone overshoots on
    // this source).
    for (int n : {kMandelShort, kMandelLong}) {
      const std::string out = "h264-" + std::to_string(n) + ".264";
      const double target = double(FileSize(dir + "/m420-" + std::to_string(n) + ".rvxq")) * 8 / (n / 25.0);
      const std::vector<std::string> encode = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i",
                                               "src420.y4m", "-frames:v", std::to_string(n), "-c:v", "libx264",
                                               "-passlogfile", "x264-" + std::to_string(n)};
      auto pass = [&](int which, double rate, const std::string& to) {
        std::vector<std::string> argv = encode;
        for (const std::string& a : {std::string("-b:v"), std::to_string(int64_t(rate)), std::string("-pass"),
                                     std::to_string(which), std::string("-f"),
                                     std::string(which == 1 ? "null" : "h264"), to})
          argv.push_back(a);
        return run(argv);
      };
      if (!pass(1, target, "-")) {
        error = "ffmpeg could not encode " + out;
        return;
      }
      double asked = target, got = 0;
      for (int attempt = 0; attempt < 6; ++attempt) {
        if (!pass(2, asked, out)) {
          error = "ffmpeg could not encode " + out;
          return;
        }
        got = double(FileSize(dir + "/" + out)) * 8 / (n / 25.0);
        if (std::abs(got / target - 1) <= 0.02) break;
        asked *= target / got;
      }
      if (std::abs(got / target - 1) > 0.02) {
        error = "libx264 did not reach our bitrate within 2 % for " + out;
        return;
      }
      if (n == kMandelLong) h264Mbps = got / 1e6;
    }
    std::remove((dir + "/src420.y4m").c_str());
    std::remove((dir + "/src422.y4m").c_str());
  }
  ~MandelFiles() {
    if (!dir.empty()) (void)std::system(("rm -rf '" + dir + "'").c_str());
    sem_unlink(("/quellvane." + std::to_string(getuid()) + "." + Fixture::Instance() + ".QuellvaneRestartDecoder").c_str());
  }
  static off_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  }
};

const MandelFiles& Mandel() {
  static const MandelFiles files;
  return files;
}

// Our chain on the stream `name` (short and long), `limit` processors;
// realtime is fps over `rate`.
void MandelChain(benchmark::State& state, const char* name, int limit, double rate) {
  const MandelFiles& m = Mandel();
  cpu_set_t cpus;
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  if (!FirstCpus(limit, &cpus)) {
    state.SkipWithError("not enough processors");
    return;
  }
  const std::string shortFile = std::string(name) + "-" + std::to_string(kMandelShort) + ".rvxq";
  const std::string longFile = std::string(name) + "-" + std::to_string(kMandelLong) + ".rvxq";
  TimeShortAndLong(state, kMandelShort, kMandelLong, [&](bool isLong) {
    return RunTimed(m.dir, {"./quellvane", "/file", isLong ? longFile : shortFile}, cpus, true);
  });
  state.counters["realtime"] = state.counters["fps"] / rate;
  state.counters["Mbit/s"] = m.streamMbps.at(name);
  state.counters["cpus"] = limit;
}

void Mandelbrot420(benchmark::State& state) { MandelChain(state, "m420", 1, 25); }
void Mandelbrot422_5994(benchmark::State& state) { MandelChain(state, "m422", 1, 60000.0 / 1001); }
void MandelbrotStereo(benchmark::State& state) { MandelChain(state, "stereo", 2, 60000.0 / 1001); }

// ffmpeg decoding the H.264 form of the 4:2:0 source, one thread, one
// processor.
void MandelbrotH264(benchmark::State& state) {
  const MandelFiles& m = Mandel();
  cpu_set_t cpus;
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  FirstCpus(1, &cpus);
  TimeShortAndLong(state, kMandelShort, kMandelLong, [&](bool isLong) {
    const std::string file = "h264-" + std::to_string(isLong ? kMandelLong : kMandelShort) + ".264";
    return RunTimed(m.dir, {"/usr/bin/ffmpeg", "-nostdin", "-threads", "1", "-i", file, "-f", "null", "-"}, cpus,
                    false);
  });
  state.counters["realtime"] = state.counters["fps"] / 25;
  state.counters["Mbit/s"] = m.h264Mbps;
  state.counters["cpus"] = 1;
}

BENCHMARK(Mandelbrot420)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MandelbrotH264)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Mandelbrot422_5994)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MandelbrotStereo)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
