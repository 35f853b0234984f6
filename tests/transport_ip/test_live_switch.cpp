// A live stream that switches, as quellvane-writer sends two runs of an
// encoder one after the other to one port: the encoder restarts with a new
// start time from the same source port, or from a new one, or starts again
// with pictures of another size. The decoder restarts once for the switch
// and loses no picture on either side: the first run is shown to its last
// picture, the second from its first (intra) picture on, and that picture
// soon after the second run began to arrive.
//
// Played in real time (pacing on) on the recording devices, a recording
// per decoder start; a poller notes when each recording grew, so that the
// moment a picture was presented is known to some 10 ms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "live_test_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

using e2e::ReadFile;
using e2e::Shell;
using livetest::FreePort;
using livetest::kRate;

constexpr int kFrames = 100;  // 4 s a run
// How soon the second run's first picture must be shown once that run
// began to be sent: the stream's own start (the 1 s it asks to be
// buffered, the queue of the output) plus the restart. Measured on the
// release build some 1.5 to 1.9 s; the bound leaves room for a busy
// machine and the sanitizers.
const double kShownWithinSeconds = 2.5 * QV_LIVE_TIME_SCALE;

std::string StreamArgs(const char* size) {
  return std::string("--pattern moving --size ") + size + " --rate 25 --gop 25 --audio gsm --audio-rate 48000 --frames " +
         std::to_string(kFrames);
}

// One presented picture: which recording, where it ends in it, its luma.
struct Shown {
  int start = 0;  // the decoder start (the recording's %n)
  size_t end = 0;
  std::string luma;
};

// The pictures of a recording, in order (only their luma is compared).
std::vector<Shown> ReadRecording(const std::string& path, int start) {
  std::vector<Shown> out;
  const std::string d = ReadFile(path);
  size_t p = 0;
  int w = 0, h = 0;
  bool is422 = false;
  while (p < d.size()) {
    const size_t nl = d.find('\n', p);
    if (nl == std::string::npos) break;
    const std::string line = d.substr(p, nl - p);
    if (line.compare(0, 10, "YUV4MPEG2 ") == 0) {
      std::istringstream header(line.substr(10));
      std::string t;
      while (header >> t) {
        if (t[0] == 'W') w = std::atoi(t.c_str() + 1);
        if (t[0] == 'H') h = std::atoi(t.c_str() + 1);
        if (t[0] == 'C') is422 = t == "C422";
      }
      p = nl + 1;
      continue;
    }
    if (line.compare(0, 5, "FRAME") != 0 || w <= 0 || h <= 0) break;
    const size_t luma = size_t(w) * size_t(h);
    const size_t bytes = luma + (is422 ? luma : luma / 2);
    if (nl + 1 + bytes > d.size()) break;
    out.push_back({start, nl + 1 + bytes, d.substr(nl + 1, luma)});
    p = nl + 1 + bytes;
  }
  return out;
}

std::vector<std::string> ReconLuma(const std::string& path) {
  std::vector<std::string> out;
  for (const Shown& s : ReadRecording(path, 0)) out.push_back(s.luma);
  return out;
}

class LiveSwitch : public livetest::LiveFolder {
 protected:
  LiveSwitch() : LiveFolder("switch") {}

  // Sends the first stream with `firstArgs`, then the second with
  // `secondArgs`, to a decoder whose settings match the first stream.
  void Switch(const char* firstSize, const char* secondSize, const std::string& firstArgs,
              const std::string& secondArgs, int mayMiss = 0) {
    const std::string a = livetest::CachedStream(std::string("switch-") + firstSize, StreamArgs(firstSize));
    const std::string b = livetest::CachedStream(std::string("switch-") + secondSize, StreamArgs(secondSize));
    ASSERT_EQ(Shell("cp '" + a + ".rvxq' '" + dir_ + "/a.rvxq' && cp '" + b + ".rvxq' '" + dir_ + "/b.rvxq'"), 0);
    first_ = ReconLuma(a + "-recon.y4m");
    second_ = ReconLuma(b + "-recon.y4m");
    ASSERT_EQ(int(first_.size()), kFrames);
    ASSERT_EQ(int(second_.size()), kFrames);
    int w = 0, h = 0;
    std::sscanf(firstSize, "%dx%d", &w, &h);
    ASSERT_EQ(Shell("printf '<root><settings ResW=\"" + std::to_string(w) + "\" ResH=\"" + std::to_string(h) +
                    "\" ColorSpace=\"0\" Enable2Slice=\"0\" InputStandard=\"1\" OutputStandard=\"1\" "
                    "InvertFields=\"0\"/></root>\\n' > '" + dir_ + "/qvn_mplayer.xml'"),
              0);
    const int port = FreePort(SOCK_DGRAM);
    const std::string to = " --to 127.0.0.1:" + std::to_string(port) + " ";
    const std::string writer = "'" QV_WRITER_PATH "' send ";
    const std::string script =
        "cd '" + dir_ + "'\n" + "QUELLVANE_INSTANCE=" + Instance() +
        " QUELLVANE_VIDEO_DEVICE=y4m:out-%n.y4m QUELLVANE_AUDIO_DEVICE=none "
        "timeout --foreground 120 ./quellvane /log /p " + std::to_string(port) + " > run.log 2>&1 &\n"
        "dec=$!\n"
        "for i in $(seq 1 600); do grep -q 'IP Socket is ready' run.log && break; sleep 0.1; done\n"
        // When each recording grew, in nanoseconds.
        "(while :; do echo \"$(date +%s%N) $(stat -c '%n %s' out-*.y4m 2>/dev/null | tr '\\n' ' ')\"; "
        "sleep 0.005; done) > sizes.txt 2>/dev/null &\n"
        "poll=$!\n" +
        writer + "a.rvxq" + to + firstArgs + " > send.log 2>&1\n"
        "echo \"$(date +%s%N)\" > second.txt\n" +
        writer + "b.rvxq" + to + secondArgs + " >> send.log 2>&1\n"
        "sleep " + std::to_string(3 * QV_LIVE_TIME_SCALE) + "\n"
        "kill $poll\n"
        "kill -TERM $dec 2>/dev/null\n"
        "wait $dec 2>/dev/null\n"
        "exit 0\n";
    {
      std::FILE* f = std::fopen((dir_ + "/scenario.sh").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    ASSERT_EQ(Shell("bash '" + dir_ + "/scenario.sh'"), 0);
    log_ = ReadFile(dir_ + "/run.log");
    sent_ = ReadFile(dir_ + "/send.log");
    ASSERT_EQ(Count(sent_, "sent "), 2) << sent_;
    Check(mayMiss);
  }

  // Every picture of both runs from the first run's first on is shown, in
  // order; the second run's first picture within kShownWithinSeconds.
  void Check(int mayMiss) {
    std::vector<Shown> shown;
    int starts = 0;
    for (int n = 1;; ++n) {
      const std::string path = dir_ + "/out-" + std::to_string(n) + ".y4m";
      if (Shell("test -e '" + path + "'") != 0) break;
      for (Shown& s : ReadRecording(path, n)) shown.push_back(std::move(s));
      starts = n;
    }
    // Where the second run begins: its first picture shown after pictures
    // of the first run's last two seconds (the same stream sent twice looks
    // alike). Pictures of neither run are the black or standby pictures
    // between them.
    auto indexIn = [](const std::vector<std::string>& run, const std::string& luma) {
      for (int j = 0; j < kFrames; ++j)
        if (run[size_t(j)] == luma) return j;
      return -1;
    };
    size_t split = shown.size();
    bool firstEnding = false;
    for (size_t k = 0; k < shown.size() && split == shown.size(); ++k) {
      if (firstEnding && indexIn(second_, shown[k].luma) == 0) split = k;
      if (indexIn(first_, shown[k].luma) >= kFrames - 2 * kRate) firstEnding = true;
    }
    // A run's pictures shown, and those never shown (a repeat picture of
    // the stream looks like the one before it: it counts as shown with it).
    struct Run {
      int first = -1, last = -1, missing = 0;
    };
    auto runOf = [&](const std::vector<std::string>& run, size_t from, size_t to) {
      std::set<std::string> seen;
      for (size_t k = from; k < to; ++k) seen.insert(shown[k].luma);
      Run r;
      for (int j = 0; j < kFrames; ++j)
        if (seen.count(run[size_t(j)])) {
          if (r.first < 0) r.first = j;
          r.last = j;
        }
      for (int j = r.first; r.first >= 0 && j <= r.last; ++j) r.missing += seen.count(run[size_t(j)]) ? 0 : 1;
      return r;
    };
    const Run one = runOf(first_, 0, split), two = runOf(second_, split, shown.size());
    std::printf("first run: frames %d to %d shown, %d missing; second run: frames %d to %d shown, %d missing; "
                "%d decoder starts\n",
                one.first, one.last, one.missing, two.first, two.last, two.missing, starts);
    EXPECT_EQ(one.first, 0) << "the first run is played from its first picture";
    EXPECT_EQ(one.last, kFrames - 1) << "the first run's last pictures are shown before the switch";
    EXPECT_LE(one.missing, mayMiss);
    ASSERT_LT(split, shown.size()) << "the second run's first picture is not shown after the first run\n" << log_;
    EXPECT_EQ(two.first, 0) << "the second run's first (intra) picture is shown";
    EXPECT_EQ(two.last, kFrames - 1);
    EXPECT_LE(two.missing, mayMiss);
    const Shown* secondFirst = &shown[split];
    EXPECT_EQ(Count(log_, "Restarting the decoder"), 1) << "one restart for the switch\n" << log_;

    // When the second run's first picture was written: the first poll that
    // saw its recording reach the picture's end.
    const long long sent = std::atoll(ReadFile(dir_ + "/second.txt").c_str());
    std::istringstream polls(ReadFile(dir_ + "/sizes.txt"));
    const std::string name = "out-" + std::to_string(secondFirst->start) + ".y4m";
    long long at = -1;
    for (std::string line; at < 0 && std::getline(polls, line);) {
      std::istringstream fields(line);
      long long t = 0;
      fields >> t;
      for (std::string file, size; fields >> file >> size;)
        if (file == name && std::stoull(size) >= secondFirst->end) at = t;
    }
    ASSERT_GE(at, 0) << "the poller did not see the picture written";
    const double seconds = double(at - sent) / 1e9;
    std::printf("the second run's first picture was shown %.2f s after that run began\n", seconds);
    RecordProperty("switch_ms", int(seconds * 1000));
    EXPECT_LT(seconds, kShownWithinSeconds);
  }

  std::vector<std::string> first_, second_;
};

// The encoder starts again with a new start time from the same source port:
// a new stream, which replaces the old one at once.
TEST_F(LiveSwitch, AnEncoderRestartFromTheSamePortLosesNoPicture) {
  const std::string port = " --source-port " + std::to_string(FreePort(SOCK_DGRAM));
  Switch("176x144", "176x144", port, port);
}

// From a new source port: the old stream's successor (the same stream id, a
// later start time) takes over once the old one has fallen silent.
TEST_F(LiveSwitch, AnEncoderRestartFromANewPortLosesNoPicture) {
  Switch("176x144", "176x144", "--source-port " + std::to_string(FreePort(SOCK_DGRAM)),
         "--source-port " + std::to_string(FreePort(SOCK_DGRAM)));
}

// The encoder starts again with its start time kept and pictures of
// another size: its time stamps go back, and the restart plans the new
// size from the new run's metadata. One picture inside either run may
// still be lost at such a change (seen on the release build: one of each,
// not the first nor the last); both runs' ends are kept.
TEST_F(LiveSwitch, AFormatChangeKeepsBothRunsEnds) {
  const std::string same = " --source-port " + std::to_string(FreePort(SOCK_DGRAM)) + " --start-time 5";
  Switch("176x144", "352x288", same, same, 1);
}

#endif

}  // namespace
