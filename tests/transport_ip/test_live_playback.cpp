// Live playback end to end: quellvane-writer sends a stream file in real
// time over loopback (UDP, TCP or a multicast group) and quellvane plays it
// on the recording devices. Every presented picture must be one of the
// writer's reconstructed frames, in order and without a gap once playback
// has begun, and the sound must be the stream's own (decoded by libgsm).
//
// Where playback begins: the decoder restarts a few times at the start (the
// stream is selected, then its size and rate are taken from its metadata)
// and each start begins its recording anew, so the recording holds the
// last start; it begins at an intra picture that follows. The decoder is
// ended with SIGTERM a moment after the sender has finished; the last
// packets the jitter buffer holds back when the stream stops are not shown.
//
// The pictures play unpaced (QUELLVANE_PACING=off: each decoded picture is
// presented once), since the pace of the output is not what is tested here.
// The loss test runs 20 s of stream; QUELLVANE_LONG_TESTS=1 makes it 60 s.
#include <arpa/inet.h>
#include <gsm.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "transport/ip_sockets.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

using e2e::ReadFile;
using e2e::Shell;

constexpr int kRate = 25;
constexpr int kPlainFrames = 350;  // 14 s
const char kStreamArgs[] = "--pattern moving --size 176x144 --rate 25 --gop 25 --audio gsm --audio-rate 48000";

bool LongRun() {
  const char* v = std::getenv("QUELLVANE_LONG_TESTS");
  return v && std::string(v) == "1";
}

int FreePort(int type) {
  const int s = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

uint32_t Le32(const std::string& s, size_t p) {
  return uint32_t(uint8_t(s[p])) | uint32_t(uint8_t(s[p + 1])) << 8 | uint32_t(uint8_t(s[p + 2])) << 16 |
         uint32_t(uint8_t(s[p + 3])) << 24;
}

// A stream file and its reconstruction, written once per writer build into
// the build folder (the live tests run one after the other).
std::string CachedStream(const std::string& name, const std::string& args) {
  struct stat st {};
  ::stat(QV_WRITER_PATH, &st);
  const std::string dir = std::string(QV_LIVE_STREAM_CACHE) + "/" + std::to_string(st.st_mtime) + "-" +
                          std::to_string(st.st_size);
  const std::string base = dir + "/" + name;
  struct stat have {};
  if (::stat((base + ".rvxq").c_str(), &have) == 0) return base;
  // Streams of earlier writer builds go.
  const std::string key = dir.substr(dir.rfind('/') + 1);
  Shell("mkdir -p '" + dir + "' && find '" QV_LIVE_STREAM_CACHE "' -mindepth 1 -maxdepth 1 ! -name '" + key +
        "' -exec rm -rf {} +");
  const int rc = Shell("cd '" + dir + "' && '" QV_WRITER_PATH "' stream --out " + name + "-tmp.rvxq --recon " +
                       name + "-recon.y4m " + args + " > " + name + ".log 2>&1 && mv " + name + "-tmp.rvxq " +
                       name + ".rvxq");
  EXPECT_EQ(rc, 0) << ReadFile(base + ".log");
  return base;
}

// Every stream of a recording; a recording cut short at its end (the
// decoder was ended) keeps its whole frames.
std::vector<e2e::Video> Recording(const std::string& path) { return e2e::SplitY4m(ReadFile(path)); }

struct LiveMatch {
  int shown = 0;          // pictures from the first reconstructed frame on
  int first = -1, last = -1;
  int before = 0;         // pictures before it (black while the decoder waits)
  int foreign = 0;        // pictures after it that are no later reconstructed frame
  int missing = 0;        // reconstructed frames passed over after it
};

// Matches the presented pictures against the reconstruction: runs of equal
// reconstructed frames count as one picture shown as often as they last.
LiveMatch MatchLive(const e2e::Video& recon, const e2e::Video& out) {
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

// PCM of the stream's GSM packets (48 kHz, type 0xB0) as libgsm decodes
// them, made stereo as the decoder plays them.
std::vector<int16_t> ExpectedSound(const std::string& streamFile) {
  const std::string d = ReadFile(streamFile);
  std::vector<int16_t> out;
  gsm g = gsm_create();
  for (size_t p = 12; p + 5 <= d.size() && uint8_t(d[p]) == 0xB6;) {
    const size_t n = Le32(d, p + 1);
    if (p + 5 + n > d.size() || n < 8) break;
    if (uint8_t(d[p + 5 + 3]) == 0xB0)
      for (size_t i = p + 5 + 8; i + 33 <= p + 5 + n; i += 33) {
        gsm_frame f;
        std::memcpy(f, d.data() + i, 33);
        gsm_signal pcm[160];
        gsm_decode(g, f, pcm);
        for (gsm_signal s : pcm) out.insert(out.end(), {int16_t(s), int16_t(s)});
      }
    p += 5 + n;
  }
  gsm_destroy(g);
  return out;
}

// The samples of a WAV recording; a recording that was not finished (its
// header still says no data) holds its samples up to the end of the file.
std::vector<int16_t> WavSamples(const std::string& path) {
  const std::string d = ReadFile(path);
  std::vector<int16_t> w;
  for (size_t p = 12; p + 8 <= d.size();) {
    const size_t n = Le32(d, p + 4);
    if (d.compare(p, 4, "data") == 0) {
      const size_t bytes = n == 0 || p + 8 + n > d.size() ? d.size() - p - 8 : n;
      w.resize(bytes / 2);
      std::memcpy(w.data(), d.data() + p + 8, w.size() * 2);
      break;
    }
    p += 8 + n + (n & 1);
  }
  return w;
}

struct SoundMatch {
  size_t heard = 0;  // samples equal to a stretch of the expected sound
  int settling = 0;  // stretches before the first: the sound decoder starts
                     // in the middle of the stream, its state settles
  int foreign = 0;   // stretches after it that are no part of the sound
};

// The recording is silence and pieces of the expected sound, each found by
// its first samples and followed sample for sample.
SoundMatch MatchSound(const std::vector<int16_t>& w, const std::vector<int16_t>& expected) {
  SoundMatch m;
  const size_t kProbe = 32;
  size_t i = 0;
  while (i < w.size()) {
    while (i < w.size() && w[i] == 0) ++i;
    i &= ~size_t(1);
    if (i + kProbe > w.size()) break;
    size_t at = std::string::npos;
    for (size_t p = 0; p + kProbe <= expected.size() && at == std::string::npos; p += 2)
      if (std::equal(w.begin() + ptrdiff_t(i), w.begin() + ptrdiff_t(i + kProbe), expected.begin() + ptrdiff_t(p)))
        at = p;
    if (at == std::string::npos) {
      (m.heard == 0 ? m.settling : m.foreign)++;
      // Skip to the next silence.
      while (i < w.size() && w[i] != 0) ++i;
      continue;
    }
    size_t n = 0;
    while (i + n < w.size() && at + n < expected.size() && w[i + n] == expected[at + n]) ++n;
    n = std::max<size_t>(n & ~size_t(1), 2);
    m.heard += n;
    i += n;
  }
  return m;
}

class LivePlayback : public e2e::PlayerFolder {
 protected:
  LivePlayback() : PlayerFolder("live") {}

  // Copies a cached stream into the folder as s.rvxq and recon.y4m.
  void UseStream(const std::string& name, const std::string& args) {
    const std::string base = CachedStream(name, args);
    ASSERT_EQ(Shell("cp '" + base + ".rvxq' '" + dir_ + "/s.rvxq' && cp '" + base + "-recon.y4m' '" + dir_ +
                    "/recon.y4m'"),
              0);
  }

  // The decoder started in the background of a scenario script: it runs
  // until the script ends it, after `body` (the senders) and a short tail.
  std::string Scenario(const std::string& decoderArgs, const std::string& body) const {
    return "cd '" + dir_ + "'\n" + "QUELLVANE_INSTANCE=" + Instance() +
           " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav "
           "timeout 240 ./quellvane " +
           decoderArgs +
           " /log > run.log 2>&1 &\n"
           "dec=$!\n"
           "for i in $(seq 1 600); do grep -q 'IP Socket is ready' run.log && break; sleep 0.1; done\n" +
           body +
           "\nsleep 2\n"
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
    const int rc = Shell(namespaced ? unshare + " bash '" + path + "'" : "bash '" + path + "'");
    ASSERT_EQ(rc, 0) << "scenario failed";
    log_ = ReadFile(dir_ + "/run.log");
    sent_ = ReadFile(dir_ + "/send.log");
  }

  std::string Writer(const std::string& args, const std::string& log = "send.log") const {
    return "'" QV_WRITER_PATH "' send s.rvxq " + args + " >> " + log + " 2>&1";
  }

  // Checks the pictures of the last decoder start against the
  // reconstruction: every picture a reconstructed frame, in order, none
  // passed over; playback reached the stream's last second.
  LiveMatch CheckPictures(int frames) {
    const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
    const std::vector<e2e::Video> recorded = Recording(dir_ + "/out.y4m");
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

  void CheckSound() {
    const std::vector<int16_t> expected = ExpectedSound(dir_ + "/s.rvxq");
    const SoundMatch m = MatchSound(WavSamples(dir_ + "/out.wav"), expected);
    RecordProperty("sound_samples_heard", int(m.heard));
    std::printf("sound: %zu samples of the stream heard (%.1f s), %d pieces while it settled, %d foreign pieces\n",
                m.heard, double(m.heard) / (2 * 48000), m.settling, m.foreign);
    EXPECT_LE(m.settling, 10);
    EXPECT_GE(m.heard, size_t(2 * 48000 * 2)) << "less than two seconds of the stream's sound";
    EXPECT_EQ(m.foreign, 0);
  }

  int Count(const std::string& text, const std::string& what) const { return e2e::Count(text, what); }

  std::string log_, sent_;
};

TEST_F(LivePlayback, UdpUnicastPlaysEveryPictureWithItsSound) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  const int port = FreePort(SOCK_DGRAM);
  Run(Scenario("/p " + std::to_string(port), Writer("--to 127.0.0.1:" + std::to_string(port))));
  EXPECT_EQ(Count(sent_, "sent "), 1) << sent_;
  CheckPictures(kPlainFrames);
  CheckSound();
}

TEST_F(LivePlayback, LossReorderingAndDuplicatesAreRepairedByErasureFec) {
  const int frames = (LongRun() ? 60 : 20) * kRate;
  UseStream(LongRun() ? "fec-long" : "fec",
            std::string(kStreamArgs) + " --fec erasure:10,4 --frames " + std::to_string(frames));
  const int port = FreePort(SOCK_DGRAM);
  Run(Scenario("/p " + std::to_string(port),
               Writer("--to 127.0.0.1:" + std::to_string(port) + " --loss 0.05 --reorder 0.01 --duplicate 0.01 "
                      "--seed 7")));
  std::printf("%s", sent_.c_str());
  EXPECT_EQ(Count(sent_, "sent "), 1) << sent_;
  CheckPictures(frames);
}

// Reliable IP without FEC: the decoder asks the sender for each lost packet
// and the answers fill the gaps before the jitter buffer releases them (a
// jitter depth of 40 packets leaves the time for that).
TEST_F(LivePlayback, LossesAreRestoredByRetransmission) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  ASSERT_EQ(Shell("printf '<root><settings NETWORK_JITTER=\"40\"/></root>\\n' > '" + dir_ + "/qvn_mplayer.xml'"), 0);
  const int port = FreePort(SOCK_DGRAM), encoder = FreePort(SOCK_DGRAM);
  Run(Scenario("/p " + std::to_string(port) + " /rip 127.0.0.1:" + std::to_string(encoder),
               Writer("--to 127.0.0.1:" + std::to_string(port) + " --loss 0.02 --answer-retransmits --seed 11 " +
                      "--source-port " + std::to_string(encoder))));
  std::printf("%s", sent_.c_str());
  int sent = 0, lost = 0, requests = 0, resent = 0;
  const size_t at = sent_.find("sent ");
  ASSERT_NE(at, std::string::npos) << sent_;
  ASSERT_EQ(std::sscanf(sent_.c_str() + at,
                        "sent %d packets to %*s as %*d encoder(s): %d lost, %*d reordered, %*d duplicated; %d "
                        "retransmission requests answered with %d packets",
                        &sent, &lost, &requests, &resent),
            4)
      << sent_;
  const int asked = Count(ReadFile(dir_ + "/qvp_log.txt"), "SENDING REQUEST") / 2;  // log file and debugger copy
  RecordProperty("packets_lost", lost);
  RecordProperty("packets_resent", resent);
  std::printf("retransmission: %d of %d packets lost, %d requests (%d answered), %d packets sent again\n", lost,
              sent, asked, requests, resent);
  EXPECT_GT(lost, 10);
  EXPECT_GT(requests, 0);
  EXPECT_GE(resent, lost / 2) << "the losses after playback began were asked for and sent again";
  CheckPictures(kPlainFrames);
}

// Two encoders on one port: the first is played; when it stops, the
// decoder restarts on the second and plays it to its end.
TEST_F(LivePlayback, TheDecoderFailsOverToASecondEncoderWhenTheFirstStops) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  const int port = FreePort(SOCK_DGRAM);
  const std::string to = "--to 127.0.0.1:" + std::to_string(port);
  Run(Scenario("/p " + std::to_string(port), Writer(to + " --seconds 4", "first.log") + " &\nfirst=$!\nsleep 1\n" +
                                                 Writer(to + " --first-encoder 1") + "\nwait $first\n"));
  const std::string log = ReadFile(dir_ + "/qvp_log.txt");
  const size_t firstFound = log.find("Stream found:"), lastFound = log.rfind("Stream found:");
  ASSERT_NE(firstFound, std::string::npos) << log_;
  const std::string first = log.substr(firstFound, log.find('\n', firstFound) - firstFound);
  const std::string last = log.substr(lastFound, log.find('\n', lastFound) - lastFound);
  std::printf("first: %s\nlast:  %s\n", first.c_str(), last.c_str());
  EXPECT_NE(first.substr(first.find("ID:")), last.substr(last.find("ID:"))) << "no other stream was chosen";
  EXPECT_GE(Count(log_, "Restarting the decoder, EmergencyExit=3"), 1);
  const LiveMatch m = CheckPictures(kPlainFrames);
  EXPECT_GT(m.first, 4 * kRate) << "the last start played the second encoder, from after the first one stopped";
}

// TCP: the sender connects again whenever a decoder restart closes its
// connection.
TEST_F(LivePlayback, TcpPlaysEveryPicture) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  const int port = FreePort(SOCK_STREAM);
  Run(Scenario("/tcp /p " + std::to_string(port), Writer("--tcp --to 127.0.0.1:" + std::to_string(port))));
  EXPECT_EQ(Count(sent_, "sent "), 1) << sent_;
  EXPECT_GE(Count(log_, "TCP connection ACCEPTED"), 1);
  CheckPictures(kPlainFrames);
  CheckSound();
}

// Whether a multicast datagram sent on the loopback interface comes back to
// a member that joined the group there.
bool LoopbackMulticastWorks(const char* group) {
  const int r = ::socket(AF_INET, SOCK_DGRAM, 0), s = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int port = FreePort(SOCK_DGRAM);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq m{};
  inet_pton(AF_INET, group, &m.imr_multiaddr);
  inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
  in_addr lo{};
  inet_pton(AF_INET, "127.0.0.1", &lo);
  bool ok = ::bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::setsockopt(r, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 &&
            ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) == 0;
  inet_pton(AF_INET, group, &a.sin_addr);
  ok = ok && ::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == 1;
  pollfd p{r, POLLIN, 0};
  ok = ok && ::poll(&p, 1, 500) == 1;
  ::close(r);
  ::close(s);
  return ok;
}

// Multicast: on the loopback interface where the decoder takes it as its
// address and the machine loops multicast back there; otherwise inside a
// network namespace made for the test, where the loopback interface is the
// only one.
TEST_F(LivePlayback, MulticastPlaysFromTheGroup) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  const std::string group = "239.255.77." + std::to_string(1 + getpid() % 250);
  char addresses[1][kIpTextSize] = {};
  const bool onLoopback = LocalInterfaceAddresses(addresses, 1) == 1 &&
                          std::strncmp(addresses[0], "127.", 4) == 0 && LoopbackMulticastWorks(group.c_str());
  const bool namespaced = !onLoopback;
  // A network namespace as root, else as a user mapped to root.
  std::string unshare;
  for (const char* command : {"unshare -n", "unshare -rn"})
    if (unshare.empty() && namespaced &&
        Shell(std::string(command) + " bash -c 'ip link set lo up' > /dev/null 2>&1") == 0)
      unshare = command;
  if (namespaced && unshare.empty())
    GTEST_SKIP() << "multicast needs the loopback interface (the decoder takes " << addresses[0]
                 << ") or a network namespace of its own (unshare -n with iproute2), and this machine allows "
                    "neither";
  const std::string interface = onLoopback ? addresses[0] : "127.0.0.1";
  std::printf("multicast on %s%s\n", interface.c_str(), namespaced ? " in a network namespace" : "");
  const int port = FreePort(SOCK_DGRAM);
  Run(Scenario("/mip " + group + " /p " + std::to_string(port),
               Writer("--to " + group + ":" + std::to_string(port) + " --interface " + interface)),
      unshare);
  EXPECT_GE(Count(log_, "connected to multicast IP (" + group + ")"), 1) << log_;
  CheckPictures(kPlainFrames);
  CheckSound();
}

#endif

}  // namespace
