// End to end: streams whose picture height is not the SD height of their
// frame-rate standard (240 lines at 25 frames a second, 288 lines at 29.97).
// The stream's frame rate switches the input standard, and the height must
// still be the one the pictures are coded at: the decoder settles after at
// most two restarts, plays to the end of the file, and shows the writer's
// reconstructed pictures at their own size.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::Count;
using e2e::IsBlack;
using e2e::ReadFile;
using e2e::ReadY4m;
using e2e::Shell;
using e2e::Video;

// After the leading black pictures every presented picture must be a
// reconstructed frame, in order, starting at frame 0 (pacing may repeat or
// skip one). Returns the last frame shown, -1 on a mismatch; counts the
// frames shown and the frames skipped over (those equal to the frame shown
// after them, the writer's skip pictures, are not skips).
int LastFrameShown(const Video& recon, const Video& out, int* shown, int* skips) {
  const size_t luma = size_t(out.width) * out.height;
  size_t i = 0;
  while (i < out.frames.size() && IsBlack(out.frames[i], luma)) ++i;
  int last = -1;
  *shown = 0;
  *skips = 0;
  for (; i < out.frames.size(); ++i) {
    // The next frames first: the writer's skip pictures reconstruct a frame
    // equal to the one before, which is then shown as itself.
    int found = -1;
    for (int j = last + 1; j < int(recon.frames.size()); ++j)
      if (recon.frames[size_t(j)] == out.frames[i]) {
        found = j;
        break;
      }
    if (found < 0 && last >= 0 && recon.frames[size_t(last)] == out.frames[i]) found = last;
    if (found < 0) {
      ADD_FAILURE() << "presented picture " << i << " is no reconstructed frame from " << last << " on";
      return -1;
    }
    if (last < 0) {
      EXPECT_EQ(found, 0) << "the first presented picture is not the stream's first frame";
    }
    for (int j = last + 1; j < found; ++j)
      if (recon.frames[size_t(j)] != recon.frames[size_t(found)]) ++*skips;
    if (found != last) ++*shown;
    last = found;
  }
  return last;
}

class StandardHeights : public e2e::PlayerFolder {
 protected:
  StandardHeights() : PlayerFolder("sh") {}
  // Plays s.rvxq once; the log of the run is kept in log_. A decoder that
  // restarts without end is stopped by the time-out.
  void Play() {
    const int rc = Shell("cd '" + dir_ + "' && rm -f out.y4m out.wav && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav " +
                         "timeout 60 ./quellvane /file s.rvxq > run.log 2>&1");
    log_ = ReadFile(dir_ + "/run.log");
    EXPECT_EQ(rc, 0) << log_.substr(0, 4000);
  }
  void CheckPlayedToTheEnd(int maxRestarts, int frames) {
    EXPECT_LE(Count(log_, "Restarting the decoder, EmergencyExit=3"), maxRestarts) << log_.substr(0, 4000);
    EXPECT_EQ(Count(log_, "Restarting the decoder"), Count(log_, "Restarting the decoder, EmergencyExit=3"));
    EXPECT_NE(log_.find("Playback ended, EmergencyExit=17"), std::string::npos) << log_.substr(0, 4000);
    const Video recon = ReadY4m(dir_ + "/recon.y4m");
    const Video out = ReadY4m(dir_ + "/out.y4m");
    ASSERT_EQ(int(recon.frames.size()), frames);
    // Decoded at the size the pictures are coded at.
    ASSERT_EQ(out.width, recon.width);
    ASSERT_EQ(out.height, recon.height);
    int shown = 0, skips = 0;
    const int last = LastFrameShown(recon, out, &shown, &skips);
    std::printf("%d restarts, %d frames shown, %d skipped, last frame %d of %d\n",
                Count(log_, "Restarting the decoder"), shown, skips, last, frames - 1);
    // Pacing runs on the real clock; most frames must get through.
    EXPECT_GT(shown, frames / 2);
    EXPECT_GT(last, frames / 2);
  }
  std::string log_;
};

TEST_F(StandardHeights, HalfHeightPicturesAtTheOtherStandardsRate) {
  struct Case {
    const char* args;
    const char* standard;  // InputStandard the settings end with
    const char* height;
  };
  const Case cases[] = {
      {"--size 320x240 --rate 25", "InputStandard=\"1\"", "ResH=\"240\""},
      {"--size 352x288 --rate 29.97", "InputStandard=\"0\"", "ResH=\"288\""},
  };
  const int frames = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Shell("rm -f '" + dir_ + "/qvn_mplayer.xml'");
    Write(std::string("--pattern moving --frames 40 --gop 20 --audio gsm --audio-rate 48000 ") + c.args);
    // From empty settings: the frame rate switches the standard and the
    // metadata stores the stream's size.
    Play();
    CheckPlayedToTheEnd(2, frames);
    const std::string settings = ReadFile(dir_ + "/qvn_mplayer.xml");
    EXPECT_NE(settings.find(c.height), std::string::npos) << settings;
    if (std::string(c.standard).find("\"1\"") != std::string::npos) {
      EXPECT_NE(settings.find(c.standard), std::string::npos) << settings;
    }
    // A new process from the stored settings.
    Play();
    CheckPlayedToTheEnd(2, frames);
  }
}

#endif

}  // namespace
