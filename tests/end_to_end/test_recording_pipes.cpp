// Recordings into pipes (standard output piped on, a named pipe) as a reader
// such as ffmpeg takes them: one stream from the first byte to the end,
// whatever the decoder's starts do. The stored picture size of an earlier
// run differs from the stream's, so the decoder starts at the stored size
// and restarts at the stream's own; before, each start wrote a header of its
// own into the pipe (the first with black pictures of the stored size), and
// a reader took the first stream for the whole and lost the clip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::Count;
using e2e::ReadFile;
using e2e::Shell;
using e2e::Video;

uint32_t WavField(const std::string& d, size_t at) {
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
         uint32_t(uint8_t(d[at + 3])) << 24;
}

class RecordingPipes : public e2e::PlayerFolder {
 protected:
  RecordingPipes() : PlayerFolder("pipes") {}

  // The stored size becomes 1280x720: a short run of a 1280x720 stream.
  void RunAt720p() {
    ASSERT_EQ(Shell("cd '" + dir_ + "' && test -e hd.rvxq || '" QV_WRITER_PATH
                    "' stream --out hd.rvxq --pattern moving --frames 5 --size 1280x720 > hd-writer.log 2>&1"),
              0)
        << ReadFile(dir_ + "/hd-writer.log");
    ASSERT_EQ(Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                    " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none timeout 120 "
                    "./quellvane /file hd.rvxq > hd.log 2>&1"),
              0)
        << ReadFile(dir_ + "/hd.log");
    ASSERT_NE(ReadFile(dir_ + "/qvn_mplayer.xml").find("ResW=\"1280\""), std::string::npos)
        << ReadFile(dir_ + "/qvn_mplayer.xml");
  }

  // Plays s.rvxq with the variables `env`, its recording going into a pipe:
  // `pipe` "-" is standard output piped into cat, anything else a named pipe
  // of that name that cat reads. Returns what the reader got; the console
  // text is in log_, the exit code in rc_.
  std::string PlayIntoPipe(const std::string& env, const std::string& pipe, const std::string& args = "") {
    const std::string program =
        "QUELLVANE_INSTANCE=" + Instance() + " " + env + " timeout 120 ./quellvane /file s.rvxq " + args;
    const std::string command =
        pipe == "-" ? "{ " + program + " 2> run.log; echo $? > rc.txt; } | cat > got.bin"
                    : "rm -f " + pipe + " && mkfifo " + pipe + " && { cat " + pipe + " > got.bin & } && " + program +
                          " > run.log 2>&1; echo $? > rc.txt; wait";
    EXPECT_EQ(Shell("cd '" + dir_ + "' && rm -f got.bin rc.txt run.log && " + command), 0);
    log_ = ReadFile(dir_ + "/run.log");
    rc_ = std::atoi(ReadFile(dir_ + "/rc.txt").c_str());
    return ReadFile(dir_ + "/got.bin");
  }

  std::string log_;
  int rc_ = -1;
};

// Paced, as played (the label realtime): a 352x288 stream after the stored
// 1280x720 one. The reader gets one stream of the stream's size, which holds
// the stream's pictures in order to its last (black ones of that size
// before them at most); the start at the stored size wrote nothing there.
TEST_F(RecordingPipes, PacedAPipeAfterAnotherStoredSizeCarriesOneStreamOfTheStreamsSize) {
  const int frames = 40;
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames " + std::to_string(frames) + " --size 352x288 --rate 25"));
  const Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  ASSERT_EQ(int(recon.frames.size()), frames);
  std::map<std::string, int> index;
  for (int k = 0; k < frames; ++k) index.emplace(recon.frames[size_t(k)], k);
  for (const char* pipe : {"-", "v.fifo"}) {
    SCOPED_TRACE(pipe);
    ASSERT_NO_FATAL_FAILURE(RunAt720p());
    const std::string got = PlayIntoPipe(std::string("QUELLVANE_PACING=on QUELLVANE_AUDIO_DEVICE=none ") +
                                             "QUELLVANE_VIDEO_DEVICE=y4m:" + pipe,
                                         pipe);
    ASSERT_EQ(rc_, 0) << log_;
    EXPECT_GE(Count(log_, "Restarting the decoder"), 1) << "no start at the stored size: " << log_;
    EXPECT_EQ(Count(got, "YUV4MPEG2"), 1);
    const std::vector<Video> streams = e2e::SplitY4m(got);
    ASSERT_EQ(streams.size(), 1u) << log_;
    const Video& v = streams[0];
    EXPECT_EQ(v.width, 352);
    EXPECT_EQ(v.height, 288);
    ASSERT_EQ(v.width * v.height, recon.width * recon.height);
    size_t i = 0;
    while (i < v.frames.size() && e2e::IsBlack(v.frames[i], size_t(v.width) * v.height)) ++i;
    int last = -1;
    for (; i < v.frames.size(); ++i) {
      const auto found = index.find(v.frames[i]);
      ASSERT_NE(found, index.end()) << "picture " << i << " is no picture of the stream";
      EXPECT_GE(found->second, last) << "picture " << i << " out of order";
      last = found->second;
    }
    EXPECT_EQ(last, frames - 1) << "the stream's last picture did not reach the reader";
  }
}

// The sound into a pipe across that restart: one RIFF header, at the first
// byte, whose lengths are unknown (a stream writer cannot go back to them),
// and behind it the sound a WAV file of the same run holds.
TEST_F(RecordingPipes, AWavPipeAcrossARestartHoldsOneHeaderWithUnknownLengths) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 40 --size 352x288 --rate 25 --audio gsm"));
  ASSERT_NO_FATAL_FAILURE(RunAt720p());
  ASSERT_EQ(Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                  " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=wav:file.wav timeout 120 "
                  "./quellvane /file s.rvxq > file.log 2>&1"),
            0)
      << ReadFile(dir_ + "/file.log");
  const std::string file = ReadFile(dir_ + "/file.wav");
  ASSERT_GT(file.size(), 44u + 48000u);
  for (const char* pipe : {"-", "a.fifo"}) {
    SCOPED_TRACE(pipe);
    ASSERT_NO_FATAL_FAILURE(RunAt720p());
    const std::string got =
        PlayIntoPipe(std::string("QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=wav:") + pipe,
                     pipe);
    ASSERT_EQ(rc_, 0) << log_;
    EXPECT_GE(Count(log_, "Restarting the decoder"), 1) << "no start at the stored size: " << log_;
    ASSERT_GT(got.size(), 44u);
    EXPECT_EQ(Count(got, "RIFF"), 1);
    EXPECT_EQ(got.compare(0, 16, std::string("RIFF\xff\xff\xff\xffWAVEfmt ", 16)), 0);
    EXPECT_EQ(got.compare(36, 8, std::string("data\xff\xff\xff\xff", 8)), 0);
    EXPECT_EQ(got.substr(8, 28), file.substr(8, 28)) << "the format differs from the file's";
    EXPECT_TRUE(got.compare(44, std::string::npos, file, 44, std::string::npos) == 0)
        << "the sound differs from the file's: " << got.size() - 44 << " bytes against " << file.size() - 44;
  }
}

// A start that waits for the reader of its named pipe says so, on the
// console and on the status lines (which the console program prints), and
// goes on once a reader comes.
TEST_F(RecordingPipes, AStartWaitingForAPipesReaderSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 10 --size 176x144"));
  ASSERT_EQ(Shell("cd '" + dir_ + "' && mkfifo v.fifo"), 0);
  const std::string command = "cd '" + dir_ + "' && exec env QUELLVANE_INSTANCE=" + Instance() +
                              " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:v.fifo QUELLVANE_AUDIO_DEVICE=none "
                              "./quellvane /file s.rvxq > run.log 2>&1";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::string said[] = {"video recording: waiting for a reader of the pipe v.fifo\n",
                              "[status 1] VIDEO RECORDING", "[status 2] WAITING FOR A READER OF v.fifo"};
  // The console line first; the status lines reach the console within
  // half a second of being set.
  const auto saysAll = [&](size_t count) {
    const std::string log = ReadFile(dir_ + "/run.log");
    for (size_t k = 0; k < count; ++k)
      if (log.find(said[k]) == std::string::npos) return false;
    return true;
  };
  for (int waited = 0; waited < 60000 && !saysAll(1); waited += 20) usleep(20000);
  for (int waited = 0; waited < 3000 && !saysAll(3); waited += 20) usleep(20000);
  std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_TRUE(saysAll(3)) << log;
  // The reader comes: the recording opens and the program plays to the end.
  EXPECT_EQ(Shell("cd '" + dir_ + "' && timeout 60 cat v.fifo > got.y4m"), 0);
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
    if (waited > 120000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running";
      break;
    }
    usleep(10000);
  }
  log = ReadFile(dir_ + "/run.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
  EXPECT_EQ(Count(log, said[0]), 1) << log;
  const std::vector<Video> streams = e2e::SplitY4m(ReadFile(dir_ + "/got.y4m"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].width, 176);
  EXPECT_EQ(streams[0].frames.size(), 10u);
}

// A real change of picture size inside a stream: the pipe keeps to one
// stream, so its recording ends at the change with one line; the playback
// and the other recording go on to the file's end, and the program ends
// with 0.
TEST_F(RecordingPipes, ASizeChangeInsideTheStreamEndsThePipesRecordingWithOneLine) {
  ASSERT_NO_FATAL_FAILURE(
      Write("--pattern moving --frames 20 --size 352x288 --rate 25 --audio gsm --then 176x144,frames=20"));
  const std::vector<Video> recon1 = e2e::SplitY4m(ReadFile(dir_ + "/recon.y4m"));
  ASSERT_EQ(recon1.size(), 1u);
  const std::string got =
      PlayIntoPipe("QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:- QUELLVANE_AUDIO_DEVICE=wav:a.wav", "-", "/if0");
  EXPECT_EQ(rc_, 0) << log_;
  const std::vector<Video> streams = e2e::SplitY4m(got);
  ASSERT_EQ(streams.size(), 1u) << log_;
  EXPECT_EQ(streams[0].width, 352);
  EXPECT_EQ(streams[0].height, 288);
  ASSERT_FALSE(streams[0].frames.empty());
  EXPECT_EQ(streams[0].frames.back(), recon1[0].frames.back()) << "the first part's end is not in the pipe";
  EXPECT_EQ(Count(log_, "video recording: the pictures changed from 352x288 to 176x144 (C422 to C422); the recording "
                        "into - ends, as a stream carries one size\n"),
            1)
      << log_;
  // The WAV file goes on: the start after the change (which writes a file
  // anew) recorded the second part's sound, 20 frames at 25 a second.
  const std::string wav = ReadFile(dir_ + "/a.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(WavField(wav, 40), wav.size() - 44);
  EXPECT_GE(wav.size() - 44, size_t(48000 * 4 * 20 / 25 * 9 / 10)) << "the sound of the second part is missing";
}

#endif

}  // namespace
