// The quellvane program plays a writer-made stream file to its end on the
// recording devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../end_to_end/e2e_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::ReadFile;
using e2e::Shell;

class EndToEnd : public e2e::PlayerFolder {
 protected:
  EndToEnd() : PlayerFolder("dec") {}
  // Plays s.rvxq on the recording devices; the console goes to run.log.
  int Play(const std::string& options, const std::string& environment = "") {
    return Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() + " " + environment +
                 " QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav timeout 120 ./quellvane /file s.rvxq " +
                 options + " > run.log 2>&1");
  }
};

TEST_F(EndToEnd, StreamFilePlaysToItsEndAfterOneFormatRestart) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern bars --frames 25 --size 720x576"));
  const int rc = Play("");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 0) << log;
  // The stream's PAL metadata restarts the first start once (code 3); the
  // second plays to the end of the file (16, 17 after the restart path).
  EXPECT_EQ(e2e::Count(log, "Restarting the decoder, EmergencyExit=3"), 1) << log;
  EXPECT_NE(log.find("end of file!"), std::string::npos) << log;
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir_ + "/out.y4m").rfind("YUV4MPEG2 ", 0), 0u);
  EXPECT_EQ(ReadFile(dir_ + "/out.wav").rfind("RIFF", 0), 0u);
}

TEST_F(EndToEnd, PresentedPicturesEqualTheReconstruction) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 25 --size 720x576 --audio gsm"));
  // Unpaced: every picture is presented, however busy the machine.
  const int rc = Play("/if0", "QUELLVANE_PACING=off");
  const std::string log = ReadFile(dir_ + "/run.log");
  ASSERT_EQ(rc, 0) << log;
  const e2e::Video out = e2e::ReadY4m(dir_ + "/out.y4m");
  const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  ASSERT_EQ(recon.frames.size(), 25u);
  ASSERT_EQ(out.width, recon.width);
  ASSERT_EQ(out.height, recon.height);
  ASSERT_EQ(out.colour, "422");  // single pictures are handed over as 4:2:2
  const int w = out.width, h = out.height;

  // Every presented picture is a reconstructed one (a repeat picture as the
  // decoder smooths it), in order, each of them shown; pictures before the
  // first are the output's black start.
  int last = -1;
  std::vector<bool> shown(recon.frames.size(), false);
  for (size_t i = 0; i < out.frames.size(); ++i) {
    const std::string& f = out.frames[i];
    // The next pictures first (a repeat picture looks like the one before
    // it), then the one shown last again.
    auto matches = [&](int j) {
      const std::string& e = recon.frames[size_t(j)];
      return f == e || (j > 0 && f == e2e::SmoothRepeat(e, w, h));
    };
    int match = -1;
    for (int j = last + 1; j < int(recon.frames.size()) && match < 0; ++j)
      if (matches(j)) match = j;
    if (match < 0 && last >= 0 && matches(last)) match = last;
    if (match < 0) {
      ASSERT_EQ(last, -1) << "presented picture " << i << " is no reconstructed picture";
      EXPECT_TRUE(e2e::IsBlack(f, size_t(w) * h)) << "start picture " << i << " is not black";
      continue;
    }
    last = match;
    shown[size_t(match)] = true;
  }
  for (size_t j = 0; j < shown.size(); ++j) EXPECT_TRUE(shown[j]) << "picture " << j << " was never shown";
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;
  // Sound was played: the WAV holds more than its header.
  EXPECT_GT(ReadFile(dir_ + "/out.wav").size(), 44u);
}

TEST_F(EndToEnd, MissingFileEndsPlayback) {
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                       " QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none " +
                       "timeout 120 ./quellvane /file missing.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("Playback ended"), std::string::npos) << log;
}

#endif

}  // namespace
