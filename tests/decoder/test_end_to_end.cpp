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
  // The status lines are shown while the stream plays, not only at the end.
  EXPECT_LT(log.find("[status "), log.find("Playback ended")) << log;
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

// A file that cannot be played ends the program at once with exit code 1
// and, as its last line, what is wrong with the file.
TEST_F(EndToEnd, UnplayableFilesEndWithOneLineAndExitCodeOne) {
  ASSERT_EQ(Shell("cd '" + dir_ + "' && : > empty.rvxq && echo hello > text.rvxq && mkdir folder.rvxq"), 0);
  struct Case {
    const char* file;
    const char* why;
  };
  const Case cases[] = {{"missing.rvxq", "no such file"},
                        {"empty.rvxq", "the file is empty"},
                        {"text.rvxq", "not a stream file"},
                        {"folder.rvxq", "it is a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none timeout 120 ./quellvane /file " +
                         c.file + " > run.log 2> err.log");
    const std::string log = ReadFile(dir_ + "/run.log"), err = ReadFile(dir_ + "/err.log");
    EXPECT_EQ(rc, 1) << log << err;
    EXPECT_EQ(e2e::Count(log, "Playback ended"), 1) << log;
    EXPECT_EQ(e2e::Count(log, "Restarting the decoder"), 0) << log;
    EXPECT_EQ(err.rfind("quellvane: cannot play " + std::string(c.file) + ": " + c.why, 0), 0u) << err;
    EXPECT_EQ(e2e::Count(err, "\n"), 1) << err;
  }
}

// SIGTERM (and Ctrl+C) stops the player as its own stop path does: the WAV
// recording's header counts the samples written, and the exit code tells
// the signal (128 + its number).
TEST_F(EndToEnd, SignalStopsThePlayerAndFinishesTheRecordings) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 150 --size 320x240 --rate 25 --audio gsm"));
  const int rc = Shell("cd '" + dir_ + "' && (QUELLVANE_INSTANCE=" + Instance() +
                       " QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav ./quellvane /file s.rvxq"
                       " > run.log 2> err.log & p=$!; "
                       "for i in $(seq 600); do [ $(stat -c %s out.wav 2>/dev/null || echo 0) -gt 50000 ] && break; "
                       "sleep 0.1; done; kill -TERM $p; wait $p)");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 128 + 15) << log;
  EXPECT_EQ(ReadFile(dir_ + "/err.log"), "quellvane: stopped by signal 15\n");
  const std::string wav = ReadFile(dir_ + "/out.wav");
  const size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  ASSERT_GE(wav.size(), data + 8);
  const uint32_t counted = uint32_t(uint8_t(wav[data + 4])) | uint32_t(uint8_t(wav[data + 5])) << 8 |
                           uint32_t(uint8_t(wav[data + 6])) << 16 | uint32_t(uint8_t(wav[data + 7])) << 24;
  EXPECT_GT(counted, 50000u - 44u);
  EXPECT_EQ(counted, wav.size() - data - 8);
  // The video recording ends with a whole picture.
  const e2e::Video out = e2e::ReadY4m(dir_ + "/out.y4m");
  EXPECT_GT(out.frames.size(), 0u);
}

// A start that waits for the reader of its recording pipe (a Y4M pipe
// nobody reads) still ends at Ctrl+C: the open gives up and the program
// stops with the signal's exit code.
TEST_F(EndToEnd, SignalEndsAStartWaitingForTheReaderOfItsRecordingPipe) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 25 --size 320x240"));
  ASSERT_EQ(Shell("mkfifo '" + dir_ + "/pipe.y4m'"), 0);
  const int rc = Shell("cd '" + dir_ + "' && (QUELLVANE_INSTANCE=" + Instance() +
                       " QUELLVANE_VIDEO_DEVICE=y4m:pipe.y4m QUELLVANE_AUDIO_DEVICE=none ./quellvane /file "
                       "s.rvxq > run.log 2> err.log & p=$!; "
                       "for i in $(seq 600); do grep -q 'waiting for a reader' run.log && break; sleep 0.1; done; "
                       "kill -INT $p; for i in $(seq 600); do kill -0 $p 2> /dev/null || break; sleep 0.1; done; "
                       "kill -KILL $p 2> /dev/null; wait $p)");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 128 + 2) << log;
  EXPECT_NE(log.find("no reader opened the pipe pipe.y4m; given up"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir_ + "/err.log"), "quellvane: stopped by signal 2\n");
}

// With only a request for help the program prints its usage and ends with
// 0; with no argument at all it prints it too and ends with 1. Neither
// starts anything.
TEST_F(EndToEnd, UsageWithoutArgumentsOrOnRequest) {
  for (const char* args : {"", "--help", "-h", "'/?'"}) {
    SCOPED_TRACE(args);
    const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none timeout 20 ./quellvane " + args +
                         " > run.log 2>&1");
    const std::string log = ReadFile(dir_ + "/run.log");
    EXPECT_EQ(rc, *args ? 0 : 1) << log;
    EXPECT_EQ(log.rfind("Usage: quellvane OPTION...", 0), 0u) << log;
    EXPECT_NE(log.find("    /file PATH|URL "), std::string::npos) << log;
    EXPECT_EQ(log.find("Init Transport"), std::string::npos) << log;
  }
}

// An argument that is no option ends the program before it starts, naming
// the argument.
TEST_F(EndToEnd, UnknownOptionIsNamed) {
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                       " QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none timeout 120 ./quellvane --file x.rvxq "
                       "/file missing.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 1) << log;
  EXPECT_EQ(log, "quellvane: Invalid command line, unknown option --file (quellvane --help lists the options)\n");
}

#endif

}  // namespace
