// Live playback end to end: quellvane-writer sends a stream file in real
// time over loopback (UDP, TCP or a multicast group) and quellvane plays it
// on the recording devices. Every presented picture must be one of the
// writer's reconstructed frames, in order and without a gap once playback
// has begun, and the sound must be the stream's own as libgsm decodes it
// from the frame where the decoder joined.
//
// Where playback begins is told in live_test_support.h. The decoder is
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
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "transport/ip_sockets.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

using e2e::ReadFile;
using e2e::Shell;
using livetest::FreePort;
using livetest::kRate;
using livetest::kPlainFrames;
using livetest::kStreamArgs;
using livetest::LiveMatch;

bool LongRun() {
  const char* v = std::getenv("QUELLVANE_LONG_TESTS");
  return v && std::string(v) == "1";
}

uint32_t Le32(const std::string& s, size_t p) {
  return uint32_t(uint8_t(s[p])) | uint32_t(uint8_t(s[p + 1])) << 8 | uint32_t(uint8_t(s[p + 2])) << 16 |
         uint32_t(uint8_t(s[p + 3])) << 24;
}

using GsmFrame = std::array<uint8_t, 33>;

// The GSM frames of the stream's sound packets (48 kHz, type 0xB0).
std::vector<GsmFrame> GsmFrames(const std::string& streamFile) {
  const std::string d = ReadFile(streamFile);
  std::vector<GsmFrame> frames;
  for (size_t p = 12; p + 5 <= d.size() && uint8_t(d[p]) == 0xB6;) {
    const size_t n = Le32(d, p + 1);
    if (p + 5 + n > d.size() || n < 8) break;
    if (uint8_t(d[p + 5 + 3]) == 0xB0)
      for (size_t i = p + 5 + 8; i + 33 <= p + 5 + n; i += 33) {
        GsmFrame f;
        std::memcpy(f.data(), d.data() + i, 33);
        frames.push_back(f);
      }
    p += 5 + n;
  }
  return frames;
}

// PCM of frames [first, first + count) as libgsm decodes them from a fresh
// state, made stereo as the decoder plays them.
std::vector<int16_t> DecodeGsm(const std::vector<GsmFrame>& frames, size_t first, size_t count) {
  std::vector<int16_t> out;
  gsm g = gsm_create();
  for (size_t k = first; k < frames.size() && k < first + count; ++k) {
    GsmFrame f = frames[k];
    gsm_signal pcm[160];
    gsm_decode(g, f.data(), pcm);
    for (gsm_signal s : pcm) out.insert(out.end(), {int16_t(s), int16_t(s)});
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
  size_t heard = 0;     // samples equal to a stretch of the expected sound
  size_t joining = 0;   // samples before it, equal to the stream's sound as a
                        // fresh decoder makes it from the frame it joined at
  int settling = 0;     // other stretches before the first
  int foreign = 0;      // stretches after it that are no part of the sound
};

constexpr size_t kProbe = 32;

// Where the probe w[i, i + kProbe) is in `sound` (stereo pairs) from
// `start` to `limit`, or npos.
size_t Find(const std::vector<int16_t>& w, size_t i, const std::vector<int16_t>& sound, size_t limit,
            size_t start = 0) {
  for (size_t p = start; p + kProbe <= sound.size() && p <= limit; p += 2)
    if (std::equal(w.begin() + ptrdiff_t(i), w.begin() + ptrdiff_t(i + kProbe), sound.begin() + ptrdiff_t(p)))
      return p;
  return std::string::npos;
}

// A decoder that joins in the middle of the stream starts from a fresh
// state: until its state meets the one of a decoder that ran from the
// stream's start, its sound differs from `expected`. Returns how many
// samples of w from `from` up to the first stretch equal to the expected
// sound (w[firstHeard], expected[at]) a fresh decoder that joined at one
// frame before it makes, and 0 when no such decoder makes them all. While a
// start settles, as later, the device plays silence when the decoder falls
// behind and the sync may skip sound: the samples are pieces of that
// decoder's sound in its order, with silence between them or none.
size_t JoiningSamples(const std::vector<int16_t>& w, size_t from, size_t firstHeard, size_t at,
                      const std::vector<GsmFrame>& frames) {
  constexpr size_t kFrame = 2 * 160;  // samples of a GSM frame, stereo
  // Sound the decoder passed over before it played (a start waits for its
  // first picture) and sound it skipped lie between the joining frame and
  // the pieces.
  constexpr size_t kPassedOver = 400;  // frames, 1.3 s
  const size_t span = firstHeard - from;
  const size_t fromSpan = (at > span ? at - span : 0) / kFrame + 1;
  const size_t latest = at / kFrame + 1;  // silence makes the span longer than the sound
  const auto made = [&](size_t j) -> size_t {
    const std::vector<int16_t> fresh = DecodeGsm(frames, j, span / kFrame + 2 * kPassedOver + 2);
    size_t i = from, next = 0, n = 0;
    while (i < firstHeard) {
      while (i < firstHeard && w[i] == 0) ++i;
      i &= ~size_t(1);
      if (i >= firstHeard) break;
      if (i + kProbe > w.size()) return 0;
      const size_t p = Find(w, i, fresh, next + kPassedOver * kFrame, next);
      if (p == std::string::npos) return 0;
      size_t k = 0;
      while (i + k < firstHeard && p + k < fresh.size() && w[i + k] == fresh[p + k]) ++k;
      k = std::max<size_t>(k & ~size_t(1), 2);
      n += k;
      i += k;
      next = p + k;
    }
    return n;
  };
  // The joining frame the span gives first, then earlier ones, then the
  // later ones silence allows.
  for (size_t j = fromSpan + 1; j-- > 0 && j + kPassedOver + 1 > fromSpan;)
    if (const size_t n = made(j)) return n;
  for (size_t j = fromSpan + 1; j <= latest; ++j)
    if (const size_t n = made(j)) return n;
  return 0;
}

// The recording is silence and pieces of the expected sound, each found by
// its first samples and followed sample for sample.
SoundMatch MatchSound(const std::vector<int16_t>& w, const std::vector<int16_t>& expected,
                      const std::vector<GsmFrame>& frames) {
  SoundMatch m;
  size_t i = 0, firstSound = std::string::npos;
  while (i < w.size()) {
    while (i < w.size() && w[i] == 0) ++i;
    i &= ~size_t(1);
    if (i + kProbe > w.size()) break;
    if (firstSound == std::string::npos) firstSound = i;
    const size_t at = Find(w, i, expected, expected.size());
    if (at == std::string::npos) {
      (m.heard == 0 ? m.settling : m.foreign)++;
      // Skip to the next silence.
      while (i < w.size() && w[i] != 0) ++i;
      continue;
    }
    if (m.heard == 0 && m.settling > 0) {
      m.joining = JoiningSamples(w, firstSound, i, at, frames);
      if (m.joining > 0) m.settling = 0;
    }
    size_t n = 0;
    while (i + n < w.size() && at + n < expected.size() && w[i + n] == expected[at + n]) ++n;
    n = std::max<size_t>(n & ~size_t(1), 2);
    m.heard += n;
    i += n;
  }
  return m;
}

// The sound matcher on recordings made of known pieces of a tone that
// libgsm encoded: silence inside the joining sound (the device played on
// while the decoder fell behind) keeps it one fresh decoder's; sound of
// another decoder before it does not.
TEST(JoiningSound, IsOneFreshDecodersSoundWithSilenceBetweenItsPieces) {
  std::vector<GsmFrame> frames(600);
  gsm g = gsm_create();
  for (size_t k = 0; k < frames.size(); ++k) {
    gsm_signal pcm[160];
    for (int i = 0; i < 160; ++i) {
      const double t = double(k * 160 + size_t(i)) / 8000;
      pcm[i] = gsm_signal(8000 * std::sin(2 * M_PI * (300 + 100 * t) * t) + 3000 * std::sin(2 * M_PI * 1234 * t));
    }
    gsm_encode(g, pcm, frames[k].data());
  }
  gsm_destroy(g);
  const std::vector<int16_t> expected = DecodeGsm(frames, 0, frames.size());
  const std::vector<int16_t> joined = DecodeGsm(frames, 200, 400), other = DecodeGsm(frames, 150, 10);
  const auto recording = [&](const std::vector<int16_t>& before, size_t pauseAt, size_t pause) {
    std::vector<int16_t> w(1000, 0);
    w.insert(w.end(), before.begin(), before.end());
    w.insert(w.end(), joined.begin(), joined.begin() + ptrdiff_t(pauseAt));
    w.insert(w.end(), pause, 0);
    w.insert(w.end(), joined.begin() + ptrdiff_t(pauseAt), joined.end());
    return MatchSound(w, expected, frames);
  };
  for (size_t pause : {size_t(0), size_t(3000), size_t(48000)}) {
    const SoundMatch m = recording({}, 20 * 320, pause);
    EXPECT_GT(m.joining, size_t(20 * 320)) << "pause " << pause;
    EXPECT_EQ(m.settling, 0) << "pause " << pause;
    EXPECT_EQ(m.foreign, 0) << "pause " << pause;
    EXPECT_GT(m.heard, size_t(300 * 320)) << "pause " << pause;
  }
  const SoundMatch m = recording(other, 20 * 320, 3000);
  EXPECT_EQ(m.joining, 0u);
  EXPECT_GT(m.settling, 0);
}

class LivePlayback : public livetest::LiveFolder {
 protected:
  LivePlayback() : LiveFolder("live") {}

  void CheckSound() {
    const std::vector<GsmFrame> frames = GsmFrames(dir_ + "/s.rvxq");
    const std::vector<int16_t> expected = DecodeGsm(frames, 0, frames.size());
    const SoundMatch m = MatchSound(WavSamples(dir_ + "/out.wav"), expected, frames);
    RecordProperty("sound_samples_heard", int(m.heard));
    std::printf(
        "sound: %zu samples of the stream heard (%.1f s) after %zu (%.2f s) as a decoder joining there makes "
        "them, %d other pieces before, %d foreign pieces\n",
        m.heard, double(m.heard) / (2 * 48000), m.joining, double(m.joining) / (2 * 48000), m.settling, m.foreign);
    if (m.settling > 0 || m.foreign > 0) {
      // What the decoder's starts, its sync and the sound device did, for the
      // reader of a failure.
      for (const char* file : {"/qvp_log.txt", "/run.log"}) {
        const std::string log = ReadFile(dir_ + file);
        for (size_t p = 0, e; p < log.size(); p = e + 1) {
          e = log.find('\n', p);
          if (e == std::string::npos) e = log.size();
          const std::string line = log.substr(p, e - p);
          for (const char* what : {"DecoderThread started", "Stream found", "OpenDevice", "GSM decoder",
                                   "Audio skipped", "Audio inserted", "flush", "underflow", "UNDERFLOW"})
            if (line.find(what) != std::string::npos) {
              std::printf("  %s: %s\n", file + 1, line.c_str());
              break;
            }
        }
      }
    }
    EXPECT_EQ(m.settling, 0) << "the sound before the stream's own is not what a decoder joining there makes";
    EXPECT_GE(m.heard, size_t(2 * 48000 * 2)) << "less than two seconds of the stream's sound";
    EXPECT_EQ(m.foreign, 0);
  }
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
  const int asked = Count(ReadFile(dir_ + "/qvp_log.txt"), "SENDING REQUEST");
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
// decoder restarts on the second and plays it to its end. The pictures say
// which encoder the last start played: the first sends the stream's first
// four seconds only, so a picture from later on is the second's. The
// stream's serial and the log's "Stream found" lines do not say it (the
// serial counts table entries, and the log leaves out a line that comes
// while another thread writes one). Both send the same stream: an encoder
// of another bit rate makes the decoder resynchronise its buffer on its
// first metadata, which drops packets it holds.
TEST_F(LivePlayback, TheDecoderFailsOverToASecondEncoderWhenTheFirstStops) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  const int port = FreePort(SOCK_DGRAM);
  const std::string to = "--to 127.0.0.1:" + std::to_string(port);
  // /dlc: the start after the switch begins with what the decoder kept
  // meanwhile, and on a busy machine its latency control then passes
  // pictures over; what is checked here is which encoder is played.
  Run(Scenario("/dlc /p " + std::to_string(port), Writer(to + " --seconds 4", "first.log") +
                                                       " &\nfirst=$!\nsleep 1\n" +
                                                       Writer(to + " --first-encoder 1") + "\nwait $first\n"));
  EXPECT_EQ(Count(sent_, "sent "), 1) << sent_;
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

// TCP clients beside the stream: from a second after start to a second
// before end (seconds after the script starts), "silent" holds a connection
// and sends nothing, "bytes" sends random bytes, "frames" random packets
// each led by a length that fits; each connects again when the decoder
// closes its connection.
constexpr char kTcpClientsScript[] = R"(import os, random, socket, sys, time
port, kind, start, end = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
t0 = time.monotonic()
time.sleep(start)
rng = random.Random(kind)
connections = sent = 0
while time.monotonic() - t0 < end:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
    except OSError:
        time.sleep(0.1)
        continue
    connections += 1
    s.settimeout(0.05)
    try:
        while time.monotonic() - t0 < end:
            if kind == "bytes":
                data = os.urandom(rng.randint(1, 3000))
            elif kind == "frames":
                data = b"".join(n.to_bytes(2, "little") + os.urandom(n) for n in [rng.randint(8, 1400) for _ in range(4)])
            else:
                data = b""
            s.sendall(data)
            sent += len(data)
            try:
                if s.recv(1) == b"":
                    break
            except socket.timeout:
                pass
    except OSError:
        pass
    s.close()
print(kind, connections, "connections", sent, "bytes")
)";

// A client that connects and sends nothing, and clients that send garbage,
// beside the TCP stream that plays, from its fifth second to its tenth:
// every picture is shown, in order, while they are there and after they
// have gone, and none of them makes the decoder start again.
TEST_F(LivePlayback, TcpPlaysEveryPictureBesideSilentAndGarbageClients) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  {
    std::FILE* f = std::fopen((dir_ + "/clients.py").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kTcpClientsScript, f);
    std::fclose(f);
  }
  const int port = FreePort(SOCK_STREAM);
  const std::string p = std::to_string(port);
  std::string clients;
  for (const char* kind : {"silent", "bytes", "frames"})
    clients += std::string("python3 clients.py ") + p + " " + kind + " 5 10 > " + kind + ".log 2>&1 &\n" + kind +
               "=$!\n";
  Run(Scenario("/tcp /p " + p, clients + Writer("--tcp --to 127.0.0.1:" + p) + "\nwait $silent $bytes $frames\n"));
  for (const char* kind : {"silent", "bytes", "frames"})
    EXPECT_NE(ReadFile(dir_ + "/" + kind + ".log").find(std::string(kind) + " "), std::string::npos)
        << kind << ": " << ReadFile(dir_ + "/" + kind + ".log");
  EXPECT_EQ(Count(sent_, "sent "), 1) << sent_;
  EXPECT_GE(Count(log_, "its packets are dropped while"), 1) << log_;
  const LiveMatch m = CheckPictures(kPlainFrames);
  EXPECT_LT(m.first, 5 * kRate) << "the last start began before the other clients came";
  CheckSound();
}

// A client that sends random packets, each led by a length that fits,
// connects a second before the encoder and stays while it plays: it sends no
// stream metadata, so nothing of it reaches the decoder, which restarts for
// none of it and shows the stream from its first picture to its last.
TEST_F(LivePlayback, TcpAGarbageClientThatConnectsBeforeTheEncoderDrivesNoRestart) {
  constexpr int kFrames = 150;  // 6 s (the stream the recovery tests' runs play)
  UseStream("runs", std::string(kStreamArgs) + " --frames " + std::to_string(kFrames));
  StoreSmallStreamSettings();
  {
    std::FILE* f = std::fopen((dir_ + "/clients.py").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kTcpClientsScript, f);
    std::fclose(f);
  }
  const std::string p = std::to_string(FreePort(SOCK_STREAM));
  Run(Scenario("/tcp /p " + p, "python3 clients.py " + p + " frames 0 8 > frames.log 2>&1 &\nframes=$!\nsleep 1\n" +
                                   Writer("--tcp --to 127.0.0.1:" + p) + "\nwait $frames\n"));
  EXPECT_NE(ReadFile(dir_ + "/frames.log").find("frames "), std::string::npos) << ReadFile(dir_ + "/frames.log");
  EXPECT_EQ(Count(sent_, "sent "), 1) << sent_;
  EXPECT_EQ(Count(log_, "Restarting the decoder"), 0) << log_;
  const LiveMatch m = CheckPictures(kFrames);
  EXPECT_EQ(m.first, 0) << "the stream is shown from its first picture";
  EXPECT_EQ(m.last, kFrames - 1) << "and to its last";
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

// The second input: with a second multicast group (/mip2) on a host whose
// name has two addresses, the second group is received on a socket of its
// own on the second address, and a stream sent only to that group plays
// through it; the first group brings nothing. Made inside network, mount and
// host-name namespaces of the test's own: there the host's name resolves to
// 127.0.0.1 and 127.0.0.2 (a hosts file of the test), both held by the
// loopback interface.
TEST_F(LivePlayback, ASecondGroupOnTheSecondAddressPlays) {
  UseStream("plain", std::string(kStreamArgs) + " --frames " + std::to_string(kPlainFrames));
  std::string unshare;
  for (const char* command : {"unshare -nmu", "unshare -rnmu"})
    if (unshare.empty() &&
        Shell(std::string(command) + " bash -c 'ip link set lo up && mount --bind /dev/null /etc/hosts && "
                                     "hostname qv-dual' > /dev/null 2>&1") == 0)
      unshare = command;
  if (unshare.empty())
    GTEST_SKIP() << "the second input needs network, mount and host-name namespaces of the test's own (unshare "
                    "-nmu with iproute2), and this machine allows none";
  const std::string tag = std::to_string(1 + getpid() % 250);
  const std::string first = "239.255.78." + tag, second = "239.255.79." + tag;
  {
    std::FILE* f = std::fopen((dir_ + "/hosts").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("127.0.0.1 localhost\n127.0.0.1 qv-dual\n127.0.0.2 qv-dual\n", f);
    std::fclose(f);
  }
  const int port = FreePort(SOCK_DGRAM);
  Run("mount --bind '" + dir_ + "/hosts' /etc/hosts || exit 91\nhostname qv-dual || exit 92\n"
      "ip addr add 127.0.0.2/8 dev lo || exit 93\n" +
          Scenario("/mip " + first + " /mip2 " + second + " /p " + std::to_string(port),
                   Writer("--to " + second + ":" + std::to_string(port) + " --interface 127.0.0.2")),
      unshare);
  EXPECT_GE(Count(log_, "Second Decoder IP is set to 127.0.0.2"), 1) << log_;
  EXPECT_GE(Count(log_, "IP 127.0.0.2 connected to multicast IP (" + second + ")"), 1) << log_;
  EXPECT_GE(Count(log_, "IP 127.0.0.1 connected to multicast IP (" + first + ")"), 1) << log_;
  CheckPictures(kPlainFrames);
  CheckSound();
}

#endif

}  // namespace
