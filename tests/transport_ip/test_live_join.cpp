// Joining a live stream: the sender has been playing a 720x576 stream in
// four slices for a while when quellvane starts, first with empty settings,
// then with the settings that run left. Counted: the restarts on the way;
// which picture of the stream the last start shows first, against the one
// the sender was sending when that start joined (stream time:
// what the decoder chooses to wait for); and the time from the last start to
// that picture in the recording (played in real time, as a viewer sees it,
// which a busy machine lengthens by its slowness).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "live_test_support.h"

namespace {

using livetest::CachedStream;
using livetest::FreePort;
using livetest::kRate;

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

constexpr double kGopSeconds = 1.0;     // --gop 25 at 25 pictures a second
constexpr double kJitterSeconds = 1.0;  // the delay the writer's metadata asks for
// What a busy two-core machine adds to a start (a sanitized build, the
// sender and the recorder competing for the processors), times what the
// build's sanitizer makes of it (QV_LIVE_TIME_SCALE: 3 under
// ThreadSanitizer, which makes the decoder several times slower).
#ifndef QV_LIVE_TIME_SCALE
#define QV_LIVE_TIME_SCALE 1
#endif
// A decoder built for tests on two processors that four busy programs share
// with it (a load of 10 on them) took up to 4.3 s more than the limits below.
constexpr double kSlackSeconds = 5.0 * QV_LIVE_TIME_SCALE;
// Stream time between the picture the sender sent when a start opened its
// socket and the first picture it shows: the next intra picture at the
// latest, plus the moment the sender's own start took (which the test
// counts as stream time).
constexpr int kLoopFrames = 250;  // the stream the sender loops
constexpr int kJoinToleranceFrames = 5;
// How long each decoder runs, and how long the sender sends for both.
constexpr int kRunMs = 14000 * QV_LIVE_TIME_SCALE;
constexpr int kSendSeconds = 45 * QV_LIVE_TIME_SCALE;

// Byte offsets at which each picture of a YUV4MPEG2 recording ends, and the
// pictures' luma planes.
struct Pictures {
  std::vector<size_t> ends;
  std::vector<std::string> frames;
};

Pictures ReadPictures(const std::string& d) {
  Pictures p;
  size_t at = 0, size = 0, luma = 0;
  while (at < d.size()) {
    const size_t eol = d.find('\n', at);
    if (eol == std::string::npos) break;
    const std::string line = d.substr(at, eol - at);
    at = eol + 1;
    if (line.rfind("YUV4MPEG2", 0) == 0) {
      int w = 0, h = 0;
      std::istringstream in(line);
      for (std::string t; in >> t;) {
        if (t[0] == 'W') w = std::stoi(t.substr(1));
        if (t[0] == 'H') h = std::stoi(t.substr(1));
      }
      luma = size_t(w) * size_t(h);
      size = luma * 3 / 2;
      continue;
    }
    if (line.rfind("FRAME", 0) != 0 || size == 0 || at + size > d.size()) break;
    p.frames.push_back(d.substr(at, luma));
    at += size;
    p.ends.push_back(at);
  }
  return p;
}

struct JoinRun {
  int restarts = 0;
  double lastStart = 0;    // s after the launch: the launch or the last restart
  double lastOpen = -1;    // s after the launch: the socket was last opened
  double firstPicture = -1;  // s after the launch (-1: none)
  int firstFrame = -1;     // the stream's frame the first picture is (-1: none)
};

class LiveJoin : public livetest::LiveFolder {
 protected:
  LiveJoin() : LiveFolder("join") {}

  // Starts quellvane on the port for kRunMs. Every 20 ms the script
  // notes the time, the restarts so far and the recording's size; the
  // recording is rewritten at every start, so its last start's pictures are
  // what it holds at the end.
  JoinRun Join(int port, const std::string& name, const std::map<std::string, int>& stream) {
    const std::string script =
        "cd '" + dir_ + "'\nrm -f out.y4m\n"
        "t0=$(date +%s%N); echo $t0 > " + name + ".t0\n"
        "QUELLVANE_INSTANCE=" + Instance() +
        " QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none "
        "timeout --foreground " + std::to_string(kRunMs / 1000 + 46) + " ./quellvane /log /p " +
        std::to_string(port) + " > " + name + ".log 2>&1 &\n"
        "dec=$!\n"
        "while ms=$(( ($(date +%s%N) - t0) / 1000000 )); [ $ms -lt " + std::to_string(kRunMs) + " ]; do\n"
        "  echo \"$ms $(grep -c 'Restarting the decoder' " + name + ".log) $(grep -c 'IP Socket is ready' " + name +
        ".log) $(stat -c %s out.y4m 2>/dev/null || echo 0)\" >> " + name + ".polls\n"
        "  sleep 0.02\n"
        "done\n"
        "kill -TERM $dec 2>/dev/null\nwait $dec 2>/dev/null\nexit 0\n";
    {
      std::FILE* f = std::fopen((dir_ + "/" + name + ".sh").c_str(), "w");
      EXPECT_NE(f, nullptr);
      if (!f) return JoinRun();
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    EXPECT_EQ(e2e::Shell("bash '" + dir_ + "/" + name + ".sh'"), 0);
    log_ = e2e::ReadFile(dir_ + "/" + name + ".log");
    JoinRun r;
    r.restarts = Count(log_, "Restarting the decoder");
    const int opens = Count(log_, "IP Socket is ready");
    // The end of the first picture of the stream's own in the recording.
    const Pictures recorded = ReadPictures(e2e::ReadFile(dir_ + "/out.y4m"));
    size_t end = 0;
    for (size_t k = 0; k < recorded.frames.size() && end == 0; ++k)
      if (const auto f = stream.find(recorded.frames[k]); f != stream.end()) {
        end = recorded.ends[k];
        r.firstFrame = f->second;
      }
    std::istringstream polls(e2e::ReadFile(dir_ + "/" + name + ".polls"));
    double previousSize = 0;
    int ms = 0, restarts = 0, opened = 0;
    size_t size = 0;
    while (polls >> ms >> restarts >> opened >> size) {
      const double t = ms / 1000.0;
      if (restarts == r.restarts && r.lastStart == 0 && restarts > 0) r.lastStart = t;
      if (opened == opens && r.lastOpen < 0 && opens > 0) r.lastOpen = t;
      if (double(size) < previousSize) r.firstPicture = -1;  // a start rewrote the recording
      if (end != 0 && size >= end && r.firstPicture < 0) r.firstPicture = t;
      previousSize = double(size);
    }
    std::printf("%s: %d restart(s); last start at %.2f s, its socket ready at %.2f s, first picture of the stream "
                "(frame %d) at %.2f s\n",
                name.c_str(), r.restarts, r.lastStart, r.lastOpen, r.firstFrame, r.firstPicture);
    return r;
  }
};

// The sender starts 1.3 s ahead (mid-picture group, mid-second of its
// metadata). From empty settings the decoder restarts once, for the
// stream's format: that restart waits for the stream's metadata and first
// picture, which plan the slice count, layout, size and standard together,
// so that the start after it is the stream's own (it used to restart for
// the stream's selection, then for the slices, then for the frame rate).
// With the settings that run left it does not restart. The last start
// shows first the next intra picture after what the sender sent when it
// joined, or one before it (a restart keeps what the encoder sends
// meanwhile), never one a picture group later; after the last start, the
// first picture comes within the jitter depth and one picture group (a start
// after a restart within a second and one group) and what the machine adds.
TEST_F(LiveJoin, AStreamJoinedMidwayPlaysAfterAtMostOneRestart) {
  const std::string base = CachedStream("sd4", "--pattern moving --size 720x576 --slices 4 --rate 25 --gop 25 "
                                                "--audio gsm --frames 250");
  ASSERT_EQ(e2e::Shell("cp '" + base + ".rvxq' '" + dir_ + "/s.rvxq'"), 0);
  std::map<std::string, int> stream;  // the luma planes of its pictures, and their frames
  const e2e::Video recon = e2e::ReadY4m(base + "-recon.y4m");
  for (size_t k = 0; k < recon.frames.size(); ++k)
    stream.emplace(recon.frames[k].substr(0, size_t(recon.width) * size_t(recon.height)), int(k));
  ASSERT_EQ(int(recon.frames.size()), kLoopFrames);
  const int port = FreePort(SOCK_DGRAM);
  ASSERT_EQ(e2e::Shell("cd '" + dir_ + "' && date +%s%N > sender.t0 && ( '" QV_WRITER_PATH "' send s.rvxq --to "
                       "127.0.0.1:" +
                       std::to_string(port) + " --loop 0 --seconds " + std::to_string(kSendSeconds) +
                       " > send.log 2>&1 & echo $! > sender.pid )"),
            0);
  e2e::Shell("sleep 1.3");
  const JoinRun empty = Join(port, "empty", stream);
  const std::string emptyLog = log_;
  const JoinRun settled = Join(port, "settled", stream);
  e2e::Shell("kill $(cat '" + dir_ + "/sender.pid') 2>/dev/null");

  EXPECT_LE(empty.restarts, 1) << emptyLog;
  EXPECT_EQ(settled.restarts, 0) << log_;
  for (const JoinRun* r : {&empty, &settled}) {
    SCOPED_TRACE(r == &empty ? "from empty settings" : "settled");
    ASSERT_GE(r->firstPicture, 0) << "no picture of the stream was shown";
    const double bound = r->restarts == 0 ? kJitterSeconds + kGopSeconds + 0.2 : 1.0 + kGopSeconds;
    EXPECT_LE(r->firstPicture - r->lastStart, bound + kSlackSeconds);
    // In stream time: the frame the sender sent when the last start joined
    // (the sender loops the stream in real time from its launch): when it
    // opened its socket, or for a start after a restart, when the restart
    // began it (the socket stays open and what arrives meanwhile is kept).
    ASSERT_GE(r->lastOpen, 0) << "the decoder's socket was never ready";
    const std::string runName = r == &empty ? "empty" : "settled";
    const double sentFor = (std::stod(e2e::ReadFile(dir_ + "/" + runName + ".t0")) -
                            std::stod(e2e::ReadFile(dir_ + "/sender.t0"))) / 1e9 +
                           (r->restarts > 0 ? r->lastStart : r->lastOpen);
    const int sending = int(sentFor * kRate) % kLoopFrames;
    int ahead = (r->firstFrame - sending + kLoopFrames) % kLoopFrames;
    if (ahead > kLoopFrames / 2) ahead -= kLoopFrames;
    std::printf("%s: frame %d was sent when the last start joined; the first shown is %d frames on\n",
                runName.c_str(), sending, ahead);
    EXPECT_LE(ahead, int(kGopSeconds * kRate) + kJoinToleranceFrames)
        << "the first picture shown is more than one picture group after the start joined";
  }
}

#endif

}  // namespace
