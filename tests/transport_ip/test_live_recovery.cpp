// Live input that goes wrong the way real links and encoders do: an HD
// stream at its real packet rate that loses packets, repaired by asking the
// sender for them again (with and without FEC beside it), and an encoder
// that stops and starts again on the same port, played again each time.
//
// quellvane-writer sends in real time over loopback and quellvane records
// what it presents (QUELLVANE_PACING=off: each decoded picture once); every
// picture is checked against the writer's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "live_test_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

using e2e::ReadFile;
using e2e::Shell;
using livetest::FreePort;
using livetest::kRate;
using livetest::LiveMatch;

// 1280x720 at 25 frames a second, some 780 packets a second (as the
// README's demo stream); four slices, so that a decoder built for tests
// keeps up on two processors.
constexpr int kHdFrames = 150;  // 6 s
const std::string kHdArgs =
    "--pattern moving --size 1280x720 --slices 4 --rate 25 --gop 25 --audio gsm --audio-rate 48000 --frames " +
    std::to_string(kHdFrames);

struct SendTotals {
  int sent = 0, lost = 0, requests = 0, resent = 0;
};

SendTotals ReadTotals(const std::string& log) {
  SendTotals t;
  const size_t at = log.rfind("sent ");
  if (at == std::string::npos ||
      std::sscanf(log.c_str() + at,
                  "sent %d packets to %*s as %*d encoder(s): %d lost, %*d reordered, %*d duplicated; %d "
                  "retransmission requests answered with %d packets",
                  &t.sent, &t.lost, &t.requests, &t.resent) != 4)
    ADD_FAILURE() << "no totals in the sender's output:\n" << log;
  return t;
}

// The luma of every frame `width` wide in a YUV4MPEG2 file (a recording
// that spans several decoder starts holds several streams), cut to its first
// `lines` lines, as hashes: a 1080-line picture is shown as the first 1080
// of the 1088 lines it is coded in.
std::vector<size_t> LumaHashes(const std::string& path, int width, int lines) {
  std::vector<size_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::string line, frame;
  int w = 0, h = 0;
  bool is422 = false;
  for (;;) {
    line.clear();
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += char(c);
    if (line.empty()) break;
    if (line.compare(0, 10, "YUV4MPEG2 ") == 0) {
      const std::vector<e2e::Video> header = e2e::SplitY4m(line + "\n");
      if (header.empty()) break;
      w = header[0].width, h = header[0].height, is422 = header[0].colour == "422";
      continue;
    }
    if (line.compare(0, 5, "FRAME") != 0 || w <= 0 || h < lines) break;
    const size_t luma = size_t(w) * size_t(h);
    frame.resize(luma + 2 * (is422 ? luma / 2 : luma / 4));
    if (std::fread(frame.data(), 1, frame.size(), f) != frame.size()) break;
    if (w == width) out.push_back(std::hash<std::string>()(frame.substr(0, size_t(w) * size_t(lines))));
  }
  std::fclose(f);
  return out;
}

class LiveRecovery : public livetest::LiveFolder {
 protected:
  LiveRecovery() : LiveFolder("recover") {}

  // Sends the HD stream (or its FEC form) with `loss`, answering the
  // decoder's requests, and checks every picture from the first shown to
  // the stream's last.
  void RepairedByRetransmission(const std::string& name, const std::string& writerArgs, double loss, int seed) {
    UseStream(name, writerArgs);
    const int port = FreePort(SOCK_DGRAM), encoder = FreePort(SOCK_DGRAM);
    char lossText[16];
    std::snprintf(lossText, sizeof lossText, "%.2f", loss);
    // /dlc: a decoder built with the sanitizers on a busy machine may fall
    // behind an HD stream, and its latency control would pass pictures over;
    // what is checked here is that every picture comes out whole.
    Run(Scenario(
        "/dlc /p " + std::to_string(port) + " /rip 127.0.0.1:" + std::to_string(encoder),
        Writer("--to 127.0.0.1:" + std::to_string(port) + " --loss " + lossText + " --answer-retransmits --seed " +
               std::to_string(seed) + " --source-port " + std::to_string(encoder))));
    std::printf("%s", sent_.c_str());
    const SendTotals t = ReadTotals(sent_);
    const int seconds = kHdFrames / kRate;
    std::printf("%d packets a second, %d lost, %d requests answered with %d packets\n", t.sent / seconds, t.lost,
                t.requests, t.resent);
    RecordProperty("packets_lost", t.lost);
    RecordProperty("packets_resent", t.resent);
    EXPECT_GT(t.sent / seconds, 500) << "a real-rate stream";
    EXPECT_GT(t.lost, int(loss * t.sent / 2));
    const LiveMatch m = CheckPictures(kHdFrames);
    EXPECT_EQ(m.last, kHdFrames - 1) << "the stream's last picture is shown";
  }
};

TEST_F(LiveRecovery, RetransmissionRepairsAnHdStreamAtTwoPercentLoss) {
  RepairedByRetransmission("hd", kHdArgs, 0.02, 21);
}

TEST_F(LiveRecovery, RetransmissionRepairsAnHdStreamAtFivePercentLoss) {
  RepairedByRetransmission("hd", kHdArgs, 0.05, 22);
}

// FEC rebuilds what it can as the packets arrive; the decoder asks for the
// rest (groups that lost more than their parity packets).
TEST_F(LiveRecovery, FecAndRetransmissionRepairTogether) {
  RepairedByRetransmission("hd-fec", kHdArgs + " --fec erasure:10,1", 0.05, 23);
  EXPECT_GT(Count(log_, "FEC increase"), 0) << "the FEC groups were read";
}

// What the decoder showed of runs of one stream sent one after another: the
// pictures of every start's recording (out-1.y4m, out-2.y4m, ...) in order,
// as reconstructed frame numbers, a run beginning where the numbers go back.
// A start that joins a run after its first picture shows the pictures up to
// the next intra one as it can (without their reference), and black while
// it waits: from its first reconstructed frame on every picture must be one.
struct RunsShown {
  std::vector<std::vector<int>> runs;  // per run: the frames shown
  int foreign = 0;                     // neither black nor a reconstructed frame
  int pictures = 0;                    // reconstructed frames shown in all
};

RunsShown ShownRuns(const std::string& dir, int frames) {
  RunsShown out;
  const e2e::Video recon = livetest::HashedY4m(dir + "/recon.y4m").at(0);
  // The black picture shown while the decoder waits (no standby picture in
  // the folder), hashed as the recordings are.
  const size_t luma = size_t(recon.width) * size_t(recon.height);
  std::string blackFrame(luma, '\0');
  blackFrame.append(luma, char(128));
  const size_t blackHash = std::hash<std::string>()(blackFrame);
  const std::string black(reinterpret_cast<const char*>(&blackHash), sizeof blackHash);
  int previous = -1;
  for (int start = 1;; ++start) {
    const std::string path = dir + "/out-" + std::to_string(start) + ".y4m";
    if (Shell("test -e '" + path + "'") != 0) break;
    bool joined = false;
    for (const e2e::Video& v : livetest::HashedY4m(path))
      for (const std::string& picture : v.frames) {
        int frame = -1;
        for (int j = 0; j < frames && frame < 0; ++j)
          if (recon.frames[size_t(j)] == picture) frame = j;
        if (frame < 0) {
          if (joined && picture != black) ++out.foreign;
          continue;
        }
        joined = true;
        if (out.runs.empty() || frame < previous) out.runs.emplace_back();
        out.runs.back().push_back(frame);
        ++out.pictures;
        previous = frame;
      }
  }
  return out;
}

// Frames of a run passed over between two it showed (a picture repeated in
// the reconstruction counts as shown).
int PassedOver(const std::string& dir, const std::vector<int>& run) {
  const e2e::Video recon = livetest::HashedY4m(dir + "/recon.y4m").at(0);
  int passedOver = 0;
  for (size_t k = 1; k < run.size(); ++k)
    for (int j = run[k - 1] + 1; j < run[k]; ++j)
      if (recon.frames[size_t(j)] != recon.frames[size_t(run[k - 1])]) ++passedOver;
  return passedOver;
}

// A scenario whose decoder records each start apart (out-N.y4m).
std::string RecordingEachStart(std::string script) {
  const size_t device = script.find("y4m:out.y4m");
  EXPECT_NE(device, std::string::npos);
  if (device != std::string::npos) script.replace(device, 11, "y4m:out-%n.y4m");
  return script;
}

// One encoder stops and starts again four times on one port, as one stream
// id: from a new source port with its start time kept, from the same port
// with it kept, and from the same port with a new one. The stored settings
// match the stream: the first run plays from its first picture without a
// restart, every run after it is played again within two seconds (the
// decoder restarts for it), the run with a new start time from its first
// picture (the restart keeps what the encoder sends meanwhile) after the
// run before it to its last picture, and the last run to its last picture.
TEST_F(LiveRecovery, AnEncoderThatStartsOverIsPlayedAgainEachTime) {
  constexpr int kFrames = 150;  // 6 s
  UseStream("runs", std::string(livetest::kStreamArgs) + " --frames " + std::to_string(kFrames));
  StoreSmallStreamSettings();
  const int port = FreePort(SOCK_DGRAM), a = FreePort(SOCK_DGRAM), b = FreePort(SOCK_DGRAM);
  const std::string to = "--to 127.0.0.1:" + std::to_string(port);
  const std::string runs[] = {"--source-port " + std::to_string(a) + " --start-time 5",
                              "--source-port " + std::to_string(b) + " --start-time 5",
                              "--source-port " + std::to_string(b) + " --start-time 5",
                              "--source-port " + std::to_string(b)};
  std::string body;
  for (const std::string& r : runs) body += Writer(to + " " + r) + "\n";
  Run(RecordingEachStart(Scenario("/p " + std::to_string(port), body)));
  EXPECT_EQ(Count(sent_, "sent "), 4) << sent_;

  const RunsShown shown = ShownRuns(dir_, kFrames);
  EXPECT_EQ(shown.foreign, 0) << "pictures that are neither black nor a reconstructed frame";
  ASSERT_EQ(shown.runs.size(), 4u) << log_;
  for (size_t r = 0; r < shown.runs.size(); ++r) {
    const std::vector<int>& s = shown.runs[r];
    const int passedOver = PassedOver(dir_, s);
    std::printf("run %zu: frames %d to %d shown, %d passed over\n", r + 1, s.front(), s.back(), passedOver);
    EXPECT_EQ(passedOver, 0) << "run " << r + 1;
    EXPECT_LE(s.front(), r == 0 ? 0 : 2 * kRate) << "run " << r + 1 << " is played within two seconds";
    if (r == 3) {
      EXPECT_EQ(s.front(), 0) << "the run with a new start time is shown from its first picture";
    }
    // Run 3 is followed by a new stream (a new start time): what the decoder
    // holds of it then is shown before the restart. Runs 1 and 2 are
    // followed by the same stream started over, which restarts at once.
    EXPECT_GE(s.back(), r == 2 || r == 3 ? kFrames - 1 : kFrames - 1 - kRate) << "run " << r + 1;
  }
  EXPECT_EQ(Count(log_, "Restarting the decoder"), 3) << "one restart for each run after the first";
  EXPECT_EQ(Count(log_, "the encoder started over"), 2) << log_;
}

// An encoder that keeps starting over: five runs of two seconds from one
// source port, each with a new start time. Each run is a new stream of the
// same format, which the decoder restarts for at once; that is no format
// that fails to settle, so no restart waits, and every run is shown from
// its first picture (the last one to its last).
TEST_F(LiveRecovery, ShortRunsOfAnEncoderThatKeepsStartingOverAreEachShown) {
  constexpr int kFrames = 50;  // 2 s
  constexpr int kRuns = 5;
  UseStream("short-runs", std::string(livetest::kStreamArgs) + " --frames " + std::to_string(kFrames));
  StoreSmallStreamSettings();
  const int port = FreePort(SOCK_DGRAM), source = FreePort(SOCK_DGRAM);
  // Start times 2044 ms apart, as runs of 2 s and a writer that takes 44 ms
  // to start give them: their identity hashes meet, so only the start
  // times themselves tell one run from the next.
  std::string body;
  for (int r = 0; r < kRuns; ++r)
    body += Writer("--to 127.0.0.1:" + std::to_string(port) + " --source-port " + std::to_string(source) +
                   " --start-time " + std::to_string(0x12345678u + 2044u * unsigned(r))) +
            "\n";
  Run(RecordingEachStart(Scenario("/p " + std::to_string(port), body)));
  EXPECT_EQ(Count(sent_, "sent "), kRuns) << sent_;

  const RunsShown shown = ShownRuns(dir_, kFrames);
  RecordProperty("pictures_shown", shown.pictures);
  std::printf("%d of %d pictures shown in %zu runs\n", shown.pictures, kRuns * kFrames, shown.runs.size());
  EXPECT_EQ(Count(log_, "did not settle"), 0) << log_;
  EXPECT_EQ(shown.foreign, 0) << "pictures that are neither black nor a reconstructed frame";
  ASSERT_EQ(int(shown.runs.size()), kRuns) << log_;
  for (size_t r = 0; r < shown.runs.size(); ++r) {
    const std::vector<int>& s = shown.runs[r];
    std::printf("run %zu: frames %d to %d shown\n", r + 1, s.front(), s.back());
    EXPECT_EQ(s.front(), 0) << "run " << r + 1 << " is shown from its first picture";
    EXPECT_EQ(PassedOver(dir_, s), 0) << "run " << r + 1;
  }
  EXPECT_EQ(shown.runs.back().back(), kFrames - 1) << "the last run is shown to its last picture";
}

// A 1280x720 run, then at once a 1920x1080 run from the same port with a
// new start time: the 1280x720 run is shown to its last picture (what the
// decoder holds of it when the new run comes, the packets in its jitter
// buffer as well as the pictures in its video queue, is shown before the
// restart, however long a slow decoder takes for it),
// the one restart for the new stream opens the decoder at the size its
// metadata states, and the 1920x1080 run is shown from its first picture
// with no restart of its own, to its last second (what it sends while the
// decoder shows the old run's end is kept for the new start, however long
// the decoder works on each picture meanwhile).
TEST_F(LiveRecovery, AnEncoderThatComesBackAtAnotherSizeTakesOneRestart) {
  constexpr int kFrames = 75;  // 3 s
  const std::string common =
      "--pattern moving --slices 4 --rate 25 --gop 25 --audio gsm --audio-rate 48000 --frames " +
      std::to_string(kFrames);
  const std::string small = livetest::CachedStream("switch-720", "--size 1280x720 " + common);
  const std::string large = livetest::CachedStream("switch-1080", "--size 1920x1080 " + common);
  ASSERT_EQ(Shell("cp '" + small + ".rvxq' '" + dir_ + "/a.rvxq' && cp '" + large + ".rvxq' '" + dir_ +
                  "/b.rvxq' && cp '" + large + "-recon.y4m' '" + dir_ + "/recon.y4m'"),
            0);
  // The settings the 1280x720 stream plays with.
  ASSERT_EQ(Shell("printf '<root><settings ResW=\"1280\" ResH=\"720\" ColorSpace=\"0\" Enable2Slice=\"4\" "
                  "SliceW0=\"1280\" SliceW1=\"1280\" SliceW2=\"1280\" SliceW3=\"1280\" SliceH0=\"192\" "
                  "SliceH1=\"192\" SliceH2=\"192\" SliceH3=\"144\" InputStandard=\"1\" OutputStandard=\"1\" "
                  "InvertFields=\"0\"/></root>\\n' > '" +
                  dir_ + "/qvn_mplayer.xml'"),
            0);
  const int port = FreePort(SOCK_DGRAM), source = FreePort(SOCK_DGRAM);
  const std::string to = " --to 127.0.0.1:" + std::to_string(port) + " --source-port " + std::to_string(source);
  const std::string body = "'" QV_WRITER_PATH "' send a.rvxq" + to + " >> send.log 2>&1\n'" QV_WRITER_PATH
                           "' send b.rvxq" + to + " >> send.log 2>&1\n";
  // /dlc: a decoder slowed down several times over (the sanitizers, a busy
  // machine) falls behind the 1920x1080 run, and its latency control would
  // pass the run's last pictures over; what is checked here is which
  // pictures each start shows.
  Run(RecordingEachStart(Scenario("/dlc /p " + std::to_string(port), body)));
  EXPECT_EQ(Count(sent_, "sent "), 2) << sent_;
  EXPECT_EQ(Count(log_, "Restarting the decoder"), 1) << "one restart, for the new stream\n" << log_;

  // The restart planned the new size: the second start plays at 1920x1080
  // (its recording says so; the log's planning line may be left out while
  // another thread writes one) and needs no third start.
  ASSERT_EQ(Shell("test -e '" + dir_ + "/out-2.y4m'"), 0) << log_;
  ASSERT_NE(Shell("test -e '" + dir_ + "/out-3.y4m'"), 0) << "a third start\n" << log_;
  std::string header;
  if (std::FILE* f = std::fopen((dir_ + "/out-2.y4m").c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) header += char(c);
    std::fclose(f);
  }
  const std::vector<e2e::Video> secondStart = e2e::SplitY4m(header + "\n");
  ASSERT_FALSE(secondStart.empty()) << header << "\n" << log_;
  EXPECT_EQ(secondStart[0].width, 1920) << "the restart planned the new size";
  EXPECT_GE(secondStart[0].height, 1080) << "the restart planned the new size";
  EXPECT_LE(secondStart[0].height, 1088) << "the restart planned the new size";
  const std::vector<size_t> recon = LumaHashes(dir_ + "/recon.y4m", 1920, 1080);
  ASSERT_EQ(recon.size(), size_t(kFrames));
  int first = -1, last = -1;
  for (const size_t picture : LumaHashes(dir_ + "/out-2.y4m", 1920, 1080))
    for (int j = 0; j < kFrames; ++j)
      if (recon[size_t(j)] == picture) {
        if (first < 0) first = j;
        last = j;
        break;
      }
  EXPECT_EQ(first, 0) << "the 1920x1080 run is shown from its first picture\n" << log_;
  EXPECT_GE(last, kFrames - 1 - kRate) << log_;

  // The first start shows the 1280x720 run to its end.
  const std::vector<size_t> smallRecon = LumaHashes(small + "-recon.y4m", 1280, 720);
  ASSERT_EQ(smallRecon.size(), size_t(kFrames));
  const std::vector<size_t> shown = LumaHashes(dir_ + "/out-1.y4m", 1280, 720);
  int smallLast = -1;
  for (int j = 0; j < kFrames; ++j)
    if (std::find(shown.begin(), shown.end(), smallRecon[size_t(j)]) != shown.end()) smallLast = j;
  std::printf("the 1280x720 run shown up to frame %d of %d\n", smallLast, kFrames - 1);
  EXPECT_EQ(smallLast, kFrames - 1) << "the 1280x720 run's last pictures were not shown\n" << log_;
}

#endif

}  // namespace
