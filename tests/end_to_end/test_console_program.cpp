// The console programs as a user meets them: quellvane ends with 1 and one
// last line that says why when its command line or its input cannot work
// (and stores nothing of a refused command line), a damaged stream file is
// played as far as it goes and then said to be damaged, and a 1080-line
// stream of one picture a frame is shown at 1920x1080 as the writer's
// --shown pictures; quellvane-writer has a usage and a one-line summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "tests/support/held_port.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::ReadFile;
using e2e::ReadY4m;
using e2e::Shell;
using e2e::Video;

class ConsoleProgram : public e2e::PlayerFolder {
 protected:
  ConsoleProgram() : PlayerFolder("console") {}

  // Runs quellvane with args (unpaced, on the recording devices) and returns
  // its exit code; out_ and err_ hold what it printed.
  int Run(const std::string& args, int seconds = 60) {
    const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none "
                         "timeout " +
                         std::to_string(seconds) + " ./quellvane " + args + " > out.txt 2> err.txt");
    out_ = ReadFile(dir_ + "/out.txt");
    err_ = ReadFile(dir_ + "/err.txt");
    return rc;
  }
  // The last line the program printed.
  std::string LastLine() const {
    std::string e = err_;
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return e.substr(e.rfind('\n') == std::string::npos ? 0 : e.rfind('\n') + 1);
  }
  std::string out_, err_;
};

TEST_F(ConsoleProgram, CommandLinesThatCannotWorkEndWithOneAndTheReason) {
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(out_.find("Delete that file to return to the"), std::string::npos) << out_;
  const struct {
    const char* args;
    const char* last;
  } cases[] = {
      {"", "quellvane: no option given (quellvane --help lists them)"},
      {"/p abc", "quellvane: Invalid command line, /p takes a port from 1 to 65535 (got \"abc\")"},
      {"/p 99999", "quellvane: Invalid command line, /p takes a port from 1 to 65535 (got \"99999\")"},
      {"/file", "quellvane: Invalid command line, argument is required for /file"},
      {"/bogus", "quellvane: Invalid command line, unknown option /bogus (quellvane --help lists the options)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args, 20), 1);
    EXPECT_EQ(LastLine(), c.last) << err_;
  }
  // Nothing of a refused command line was stored.
  EXPECT_EQ(Shell("test -e '" + dir_ + "/qvn_mplayer.xml'"), 1) << ReadFile(dir_ + "/qvn_mplayer.xml");
}

// A port another program holds: the decoder ends at its first start, as
// every later start would fail the same way.
TEST_F(ConsoleProgram, APortThatCannotBeBoundEndsWithOne) {
  const qvtest::HeldPort held(SOCK_DGRAM);
  ASSERT_NE(held.Port(), 0);
  const std::string port = std::to_string(held.Port());
  EXPECT_EQ(Run("/p " + port, 30), 1);
  EXPECT_EQ(LastLine(), "quellvane: cannot receive on UDP port " + port + ": Address already in use") << err_ << out_;
}

// A file cut short: what it holds is played, and the program ends with 1.
TEST_F(ConsoleProgram, AStreamFileCutShortIsPlayedAndThenNamed) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 30 --size 176x144 --audio gsm"));
  ASSERT_EQ(Shell("cd '" + dir_ + "' && head -c $(( $(stat -c %s s.rvxq) - 300 )) s.rvxq > cut.rvxq"), 0);
  EXPECT_EQ(Run("/file cut.rvxq"), 1);
  EXPECT_NE(out_.find("File read error"), std::string::npos) << out_;
  EXPECT_EQ(LastLine().rfind("quellvane: cannot play cut.rvxq to its end: it ends in the middle of the record at byte ", 0), 0u)
      << err_;
  const Video out = ReadY4m(dir_ + "/out.y4m");
  EXPECT_GE(out.frames.size(), 28u) << "the pictures before the break are played";
}

// One picture a frame at 1080 lines is coded 1088 lines high; it is shown
// at 1920x1080, every picture as the writer's --shown pictures (which
// differ from --recon in the smoothed repeat pictures).
TEST_F(ConsoleProgram, A1080LineStreamOfOnePictureAFrameIsShownAt1080Lines) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 20 --size 1920x1080 --shown shown.y4m"));
  EXPECT_EQ(Run("/file s.rvxq /if0"), 0) << err_;
  const Video out = ReadY4m(dir_ + "/out.y4m");
  const Video shown = ReadY4m(dir_ + "/shown.y4m"), recon = ReadY4m(dir_ + "/recon.y4m");
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(out.height, 1080);
  ASSERT_EQ(shown.frames.size(), 20u);
  // Frames 9 and 19 are repeat pictures, smoothed when shown.
  for (size_t k : {size_t(9), size_t(19)}) {
    EXPECT_TRUE(shown.frames[k] != recon.frames[k]) << k;
    EXPECT_TRUE(shown.frames[k] == e2e::SmoothRepeat(recon.frames[k], 1920, 1080)) << k;
  }
  ASSERT_EQ(out.frames.size(), 20u);
  for (size_t k = 0; k < out.frames.size(); ++k) EXPECT_TRUE(out.frames[k] == shown.frames[k]) << "picture " << k;
}

TEST_F(ConsoleProgram, TheWriterHasAUsageAndSaysWhatItWrote) {
  EXPECT_EQ(Shell("'" QV_WRITER_PATH "' --help > '" + dir_ + "/help.txt'"), 0);
  EXPECT_NE(ReadFile(dir_ + "/help.txt").find("usage: quellvane-writer stream"), std::string::npos);
  ASSERT_EQ(Shell("cd '" + dir_ +
                  "' && '" QV_WRITER_PATH "' stream --out w.rvxq --pattern moving --frames 25 "
                  "--size 176x144 --fec erasure:10,4 > summary.txt"),
            0);
  const std::string summary = ReadFile(dir_ + "/summary.txt");
  const std::string size = std::to_string(ReadFile(dir_ + "/w.rvxq").size());
  EXPECT_NE(summary.find("wrote w.rvxq: 25 pictures of 176x144 at 25.00 frames a second (1.0 s), " + size + " bytes, "),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(" Mbit/s, FEC erasure coding, 4 parity per 10 packets\n"), std::string::npos) << summary;
}

#endif

}  // namespace
