// What the live tests share: free loopback ports, writer-made streams
// cached in the build folder, a test folder that runs quellvane in the
// background of a scenario script, and the check of the recorded pictures
// against the writer's reconstruction.
//
// Where playback begins: the decoder restarts a few times at the start (the
// stream is selected, then its size and rate are taken from its metadata)
// and each start begins its recording anew, so the recording holds the
// last start; it begins at an intra picture that follows.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "tests/support/held_port.h"

namespace livetest {

constexpr int kRate = 25;
// The stream most live tests play (cached as "plain" with kPlainFrames).
constexpr int kPlainFrames = 350;  // 14 s
constexpr char kStreamArgs[] =
    "--pattern moving --size 176x144 --rate 25 --gop 25 --audio gsm --audio-rate 48000";

using qvtest::FreePort;

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

// A stream file and its reconstruction, written once per writer build into
// the build folder (the live tests run one after the other).
inline std::string CachedStream(const std::string& name, const std::string& args) {
  struct stat st {};
  ::stat(QV_WRITER_PATH, &st);
  const std::string dir = std::string(QV_LIVE_STREAM_CACHE) + "/" + std::to_string(st.st_mtime) + "-" +
                          std::to_string(st.st_size);
  const std::string base = dir + "/" + name;
  struct stat have {};
  if (::stat((base + ".rvxq").c_str(), &have) == 0) return base;
  // Streams of earlier writer builds go.
  const std::string key = dir.substr(dir.rfind('/') + 1);
  e2e::Shell("mkdir -p '" + dir + "' && find '" QV_LIVE_STREAM_CACHE "' -mindepth 1 -maxdepth 1 ! -name '" + key +
        "' -exec rm -rf {} +");
  const int rc = e2e::Shell("cd '" + dir + "' && '" QV_WRITER_PATH "' stream --out " + name + "-tmp.rvxq --recon " +
                       name + "-recon.y4m " + args + " > " + name + ".log 2>&1 && mv " + name + "-tmp.rvxq " +
                       name + ".rvxq");
  EXPECT_EQ(rc, 0) << e2e::ReadFile(base + ".log");
  return base;
}

// Every stream of a recording (a recording cut short at its end, as when
// the decoder was ended, keeps its whole frames), each frame held as a hash
// of its bytes in the layout SplitY4m gives (4:2:0 chroma rows doubled): HD
// recordings are compared without holding them in memory.
inline std::vector<e2e::Video> HashedY4m(const std::string& path) {
  std::vector<e2e::Video> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::string line, frame, canonical;
  auto readLine = [&]() {
    line.clear();
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += char(c);
    return !line.empty();
  };
  while (readLine()) {
    if (line.compare(0, 10, "YUV4MPEG2 ") == 0) {
      const std::vector<e2e::Video> header = e2e::SplitY4m(line + "\n");
      if (header.empty()) break;
      out.push_back(header[0]);
      continue;
    }
    if (out.empty() || line.compare(0, 5, "FRAME") != 0) break;
    e2e::Video& v = out.back();
    const bool is422 = v.colour == "422";
    const size_t luma = size_t(v.width) * size_t(v.height), cw = size_t(v.width) / 2;
    const size_t chroma = is422 ? luma / 2 : luma / 4;
    frame.resize(luma + 2 * chroma);
    if (std::fread(frame.data(), 1, frame.size(), f) != frame.size()) break;
    canonical.assign(frame, 0, luma);
    for (int plane = 0; plane < 2; ++plane)
      for (int row = 0; row < v.height; ++row)
        canonical.append(frame, luma + size_t(plane) * chroma + size_t(is422 ? row : row / 2) * cw, cw);
    const size_t h = std::hash<std::string>()(canonical);
    v.frames.emplace_back(reinterpret_cast<const char*>(&h), sizeof h);
  }
  std::fclose(f);
  return out;
}

struct LiveMatch {
  int shown = 0;          // pictures from the first reconstructed frame on
  int first = -1, last = -1;
  int before = 0;         // pictures before it (black while the decoder waits)
  int foreign = 0;        // pictures after it that are no later reconstructed frame
  int missing = 0;        // reconstructed frames passed over after it
};

// Matches the presented pictures against the reconstruction: runs of equal
// reconstructed frames count as one picture shown as often as they last.
inline LiveMatch MatchLive(const e2e::Video& recon, const e2e::Video& out) {
  LiveMatch m;
  std::vector<std::pair<int, int>> runs;  // start, length
  for (int j = 0; j < int(recon.frames.size()); ++j) {
    if (!runs.empty() && recon.frames[size_t(j)] == recon.frames[size_t(runs.back().first)])
      ++runs.back().second;
    else
      runs.push_back({j, 1});
  }
  int current = -1;
  for (const std::string& picture : out.frames) {
    int found = -1;
    for (int k = std::max(current, 0); k < int(runs.size()) && found < 0; ++k)
      if (recon.frames[size_t(runs[size_t(k)].first)] == picture) found = k;
    if (found < 0) {
      (current < 0 ? m.before : m.foreign)++;
      continue;
    }
    if (current < 0) {
      m.first = runs[size_t(found)].first;
    } else {
      for (int k = current + 1; k < found; ++k) m.missing += runs[size_t(k)].second;
    }
    current = found;
    ++m.shown;
  }
  if (current >= 0) m.last = runs[size_t(current)].first + runs[size_t(current)].second - 1;
  return m;
}

class LiveFolder : public e2e::PlayerFolder {
 protected:
  explicit LiveFolder(const char* prefix) : PlayerFolder(prefix) {}

  // Copies a cached stream into the folder as s.rvxq and recon.y4m.
  void UseStream(const std::string& name, const std::string& args) {
    const std::string base = CachedStream(name, args);
    ASSERT_EQ(e2e::Shell("cp '" + base + ".rvxq' '" + dir_ + "/s.rvxq' && cp '" + base + "-recon.y4m' '" + dir_ +
                    "/recon.y4m'"),
              0);
  }

  // The settings of the stream of kStreamArgs, so that a start plays it
  // without a restart of its own.
  void StoreSmallStreamSettings() {
    ASSERT_EQ(e2e::Shell("printf '<root><settings ResW=\"176\" ResH=\"144\" ColorSpace=\"0\" Enable2Slice=\"0\" "
                         "InputStandard=\"1\" OutputStandard=\"1\" InvertFields=\"0\"/></root>\\n' > '" +
                         dir_ + "/qvn_mplayer.xml'"),
              0);
  }

  // The decoder started in the background of a scenario script: it runs
  // until the script ends it, after `body` (the senders) and once it has
  // shown what it received.
  // Its arguments follow "/log" (the "/server" option takes the rest).
  // timeout runs in the foreground: otherwise it passes the script's
  // SIGTERM on to the decoder twice (to it and to its process group), and a
  // second stop signal ends the decoder at once, before it closes its input.
  std::string Scenario(const std::string& decoderArgs, const std::string& body) const {
    return "cd '" + dir_ + "'\n" + "QUELLVANE_INSTANCE=" + Instance() +
           " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav "
           "timeout --foreground 240 ./quellvane /log " +
           decoderArgs +
           " > run.log 2>&1 &\n"
           "dec=$!\n"
           "for i in $(seq 1 600); do grep -q 'IP Socket is ready' run.log && break; sleep 0.1; done\n" +
           body +
           // The decoder shows what it received, then it is ended: once it
           // has drained, that is its recordings have not grown for two
           // seconds while its slice threads (which decode a sliced stream)
           // neither ran nor used processor time and none of its threads was
           // stopped or waiting for the disk; or at the latest a minute after
           // the senders ended. A decoder built for tests on a busy machine
           // can be many seconds behind the stream, and before its first
           // picture there is no recording at all: a quiet recording alone
           // does not say that it is done.
           "\nq=$(cat /proc/$dec/task/$dec/children 2>/dev/null); q=${q%% *}\n"
           "slices() {\n"
           "  u=0; busy=0\n"
           "  for p in /proc/$q/task/*; do\n"
           "    read -r -a f < $p/stat || continue\n"
           "    case ${f[2]} in D|T|t) busy=1 ;; esac\n"
           "    [ \"${f[1]}\" = '(qv-slice)' ] || continue\n"
           "    [ ${f[2]} = R ] && busy=1\n"
           "    u=$((u+f[13]+f[14]))\n"
           "  done 2>/dev/null\n"
           "}\n"
           "now() { t=${EPOCHREALTIME//[!0-9]/}; }\n"
           "now; end=$((t+60000000)); s=-1; grew=$t; v=-1; decoded=$t\n"
           "while [ $t -lt $end ] && kill -0 $dec 2>/dev/null; do\n"
           "  c=$(stat -c %s out*.y4m 2>/dev/null | awk '{t+=$1} END {print t+0}')\n"
           "  slices; now\n"
           "  [ \"$c\" != \"$s\" ] && s=$c && grew=$t\n"
           "  [ $u != $v ] || [ $busy = 1 ] && v=$u && decoded=$t\n"
           "  [ $c -gt 0 ] && [ $((t-grew)) -ge 2000000 ] && [ $((t-decoded)) -ge 2000000 ] && break\n"
           "  sleep 0.1\n"
           "done\n"
           "echo \"recording $c bytes, still $(((t-grew)/1000)) ms, slice threads idle $(((t-decoded)/1000)) ms\" > stop.txt\n"
           "kill -TERM $dec 2>/dev/null\n"
           "wait $dec 2>/dev/null\n"
           "exit 0\n";
  }

  // Runs a scenario, in a network namespace of its own when an unshare
  // command is given.
  void Run(const std::string& script, const std::string& unshare = "") {
    const bool namespaced = !unshare.empty();
    const std::string path = dir_ + "/scenario.sh";
    {
      std::FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      if (namespaced) std::fputs("ip link set lo up || exit 90\n", f);
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    const int rc = e2e::Shell(namespaced ? unshare + " bash '" + path + "'" : "bash '" + path + "'");
    ASSERT_EQ(rc, 0) << "scenario failed";
    log_ = e2e::ReadFile(dir_ + "/run.log");
    sent_ = e2e::ReadFile(dir_ + "/send.log");
  }

  std::string Writer(const std::string& args, const std::string& log = "send.log") const {
    return "'" QV_WRITER_PATH "' send s.rvxq " + args + " >> " + log + " 2>&1";
  }

  // Checks the pictures of the last decoder start against the
  // reconstruction: every picture a reconstructed frame, in order, none
  // passed over; playback reached the stream's last second.
  LiveMatch CheckPictures(int frames) {
    const std::vector<e2e::Video> recons = HashedY4m(dir_ + "/recon.y4m");
    const e2e::Video recon = recons.empty() ? e2e::Video() : recons[0];
    const std::vector<e2e::Video> recorded = HashedY4m(dir_ + "/out.y4m");
    EXPECT_EQ(int(recon.frames.size()), frames);
    if (recorded.empty()) {
      ADD_FAILURE() << "nothing was recorded\n" << log_;
      return LiveMatch();
    }
    const e2e::Video& out = recorded.back();
    EXPECT_EQ(out.width, recon.width);
    EXPECT_EQ(out.height, recon.height);
    const LiveMatch m = MatchLive(recon, out);
    RecordProperty("pictures_shown", m.shown);
    RecordProperty("first_frame_shown", m.first);
    RecordProperty("last_frame_shown", m.last);
    RecordProperty("frames_passed_over", m.missing);
    std::printf("pictures: %d before playback, %d shown (frames %d to %d of %d), %d passed over, %d foreign\n",
                m.before, m.shown, m.first, m.last, frames - 1, m.missing, m.foreign);
    EXPECT_GE(m.first, 0) << "no reconstructed frame was shown\n" << log_;
    EXPECT_EQ(m.foreign, 0) << "pictures that are no reconstructed frame";
    EXPECT_EQ(m.missing, 0) << "reconstructed frames passed over";
    EXPECT_GE(m.last, frames - 1 - kRate) << "playback did not reach the stream's last second";
    return m;
  }

  int Count(const std::string& text, const std::string& what) const { return e2e::Count(text, what); }

  std::string log_, sent_;
};

#endif

}  // namespace livetest
