// Latency control on a live start that leaves more buffered than the
// stream's limit allows: the sender is held up right after it began and
// then catches up (as an encoder or a network that sends its start late).
// The pictures are 720 lines high at 25 a second, which the output takes
// for a 50-frame input (its limit counts the queue at 50 pictures a second
// while a PAL output shows them at 25): such a start ends up just above the
// limit. The latency control brings the latency under the limit by leaving
// out pictures once, early in the run; from then on no picture is left out
// (nothing is lost: the stream carries FEC and the sender loses nothing).
// Before, each picture left out left a gap that the pacing filled with a
// repeat, and a picture was left out about once a second all run long.
//
// Played in real time (pacing on) on the recording devices; the presented
// pictures are compared with the writer's reconstruction. The test holds
// what it needs: the sender is held up before the decoder's first
// prebuffer is complete (so the hold is the start's burst, not a gap in
// playback), and the stream (one 176x720 picture a frame) is light enough
// that a decoder built for tests keeps up on two busy processors (none
// rebuffered in runs beside four busy loops on the same two processors).
// So a rebuffer in the middle of the run is the decoder's own fault (the
// latency control leaving out pictures until the output ran dry, for one)
// and fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "live_test_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH) && defined(QV_LIVE_STREAM_CACHE)

using e2e::Shell;
using livetest::FreePort;
using livetest::kRate;

constexpr int kFrames = 750;  // 30 s
// The latency control has corrected the start by then (it may still leave
// out a picture or two while the latency settles just under the limit);
// pictures are counted up to the stream's last two seconds (its end is
// another matter).
constexpr int kSettledFrame = 10 * kRate;
constexpr int kCountedUpTo = kFrames - 2 * kRate;

class LiveLatency : public livetest::LiveFolder {
 protected:
  LiveLatency() : LiveFolder("latency") {}
};

TEST_F(LiveLatency, AStartBurstCostsPicturesOnceNotAllRunLong) {
  UseStream("latency-tall-30",
            "--pattern moving --size 176x720 --rate 25 --gop 25 --audio gsm --audio-rate 48000 --fec erasure:10,4 "
            "--frames " + std::to_string(kFrames));
  ASSERT_EQ(Shell("printf '<root><settings ResW=\"176\" ResH=\"720\" ColorSpace=\"0\" Enable2Slice=\"0\" "
                  "InputStandard=\"1\" OutputStandard=\"1\" InvertFields=\"0\"/></root>\\n' > '" +
                  dir_ + "/qvn_mplayer.xml'"),
            0);
  const int port = FreePort(SOCK_DGRAM);
  const std::string script =
      "cd '" + dir_ + "'\n" + "QUELLVANE_INSTANCE=" + Instance() +
      " QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav "
      "timeout --foreground 150 ./quellvane /log /p " + std::to_string(port) + " > run.log 2>&1 &\n"
      "dec=$!\n"
      "for i in $(seq 1 600); do grep -q 'IP Socket is ready' run.log && break; sleep 0.1; done\n"
      "'" QV_WRITER_PATH "' send s.rvxq --to 127.0.0.1:" + std::to_string(port) + " > send.log 2>&1 &\n"
      "snd=$!\n"
      // Held up once the decoder has the stream's metadata, then it sends
      // what it is behind all at once.
      "for i in $(seq 1 500); do grep -q 'RESYNC' run.log && break; sleep 0.02; done\n"
      "kill -STOP $snd; grep -c 'REBUFFER DONE' run.log > held.txt; sleep 1; kill -CONT $snd\n"
      "wait $snd\n"
      "sleep 3\n"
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
  log_ = e2e::ReadFile(dir_ + "/run.log");
  ASSERT_EQ(e2e::ReadFile(dir_ + "/held.txt"), "0\n") << "the sender was held up after playback began\n" << log_;

  const e2e::Video recon = livetest::HashedY4m(dir_ + "/recon.y4m").at(0);
  const std::vector<e2e::Video> recorded = livetest::HashedY4m(dir_ + "/out.y4m");
  ASSERT_EQ(recorded.size(), 1u) << "one decoder start\n" << log_;
  const std::set<std::string> shown(recorded[0].frames.begin(), recorded[0].frames.end());
  int first = -1, last = -1, early = 0, late = 0;
  for (int j = 0; j < kFrames; ++j)
    if (shown.count(recon.frames[size_t(j)])) {
      if (first < 0) first = j;
      last = j;
    }
  ASSERT_GE(first, 0) << log_;
  // A picture left out: never shown (a repeat picture of the stream looks
  // like the one before it and counts as shown with it).
  for (int j = first; j <= last && j < kCountedUpTo; ++j)
    if (!shown.count(recon.frames[size_t(j)])) (j < kSettledFrame ? early : late)++;
  std::printf("frames %d to %d shown; left out: %d before frame %d, %d from there to frame %d\n", first, last,
              early, kSettledFrame, late, kCountedUpTo);
  RecordProperty("left_out_early", early);
  RecordProperty("left_out_late", late);
  EXPECT_LT(first, kRate);
  EXPECT_GE(last, kFrames - 1 - kRate);
  EXPECT_EQ(Count(log_, "REBUFFER DONE (FIRST=0)"), 0) << "the decoder rebuffered in the middle of the run\n" << log_;
  EXPECT_LE(late, 2) << "pictures left out after the latency was corrected\n" << log_;
}

#endif

}  // namespace
