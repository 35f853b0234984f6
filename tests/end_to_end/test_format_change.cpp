// End to end: a stream file whose picture format changes in the middle.
// quellvane-writer makes one file of two parts (1920x1080 in 8 slices, then
// 720x576 as single pictures, GSM audio throughout, written with --then);
// quellvane plays it with /file on the recording devices, unpaced. The decoder must
// restart once for the change of format and play on to the end of the file
// (code 16, then 17), presenting only the writer's reconstructed pictures,
// up to the last frame of the second part.
//
// A YUV4MPEG2 recording holds pictures of one size, so each decoder start
// records into a named pipe of its own (y4m:out-%n.y4m), which the test
// drains one after another into one buffer: each start's recording begins
// with its own header there, and the buffer is split at the headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::Count;
using e2e::IsBlack;
using e2e::ReadFile;
using e2e::Shell;
using e2e::SmoothRepeat;
using e2e::SplitY4m;
using e2e::Video;

struct Presented {
  int leadingBlack = 0, shown = 0, paced = 0, last = -1;
};

// The presented pictures after the leading black ones must be frames of the
// reconstruction in order, from its first frame; a frame shown again is a
// pacing repeat (counted, as are frames passed over), a picture that is no
// frame at or after the current one fails.
// A presented picture is reconstructed frame k as it stands, or (single
// pictures of 480 lines or more) as the decoder smooths a repeat picture.
bool Shows(const std::string& shown, const Video& recon, int k, bool smoothed) {
  const std::string& f = recon.frames[size_t(k)];
  if (shown == f) return true;
  return smoothed && k > 0 && f == recon.frames[size_t(k - 1)] && shown == SmoothRepeat(f, recon.width, recon.height);
}

Presented MatchPictures(const Video& recon, const Video& out, bool smoothedRepeats) {
  Presented r;
  const size_t luma = size_t(out.width) * out.height;
  size_t i = 0;
  while (i < out.frames.size() && IsBlack(out.frames[i], luma)) ++i, ++r.leadingBlack;
  int current = -1;
  for (; i < out.frames.size(); ++i, ++r.shown) {
    if (current >= 0 && Shows(out.frames[i], recon, current, smoothedRepeats)) {
      ++r.paced;
      continue;
    }
    int found = -1;
    for (int k = current + 1; k < int(recon.frames.size()) && found < 0; ++k)
      if (Shows(out.frames[i], recon, k, smoothedRepeats)) found = k;
    if (found < 0) {
      ADD_FAILURE() << "presented picture " << i << " is no reconstructed frame after frame " << current;
      return r;
    }
    if (current < 0) {
      EXPECT_EQ(found, 0) << "the first presented picture is not the part's first frame";
    }
    // Equal frames (repeat pictures) shown once are not passed over.
    for (int k = current + 1; k < found; ++k)
      if (k == 0 || recon.frames[size_t(k)] != recon.frames[size_t(k - 1)]) ++r.paced;
    current = found;
  }
  // Equal frames after the last one shown were shown with it.
  while (current >= 0 && current + 1 < int(recon.frames.size()) &&
         recon.frames[size_t(current + 1)] == recon.frames[size_t(current)])
    ++current;
  r.last = current;
  return r;
}

// What the console says about the decoder's starts: one entry per start,
// with the metadata checksums it met and the code it restarted with (0 for
// the start that ended playback, or one still running).
struct Start {
  std::vector<std::string> checksums;
  int restartCode = 0;
};

std::vector<Start> Starts(const std::string& log) {
  std::vector<Start> starts(1);
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    int code = 0;
    const size_t crc = line.find("Metadata reset CRC=0x");
    if (crc != std::string::npos && line.substr(crc + 21) != "0") starts.back().checksums.push_back(line.substr(crc + 21));
    if (std::sscanf(line.c_str(), "Restarting the decoder, EmergencyExit=%d", &code) == 1) {
      starts.back().restartCode = code;
      starts.emplace_back();
    }
  }
  return starts;
}

// The checksum of the second part's metadata: the second one the file holds.
std::string SecondChecksum(const std::vector<Start>& starts) {
  std::string first;
  for (const Start& s : starts)
    for (const std::string& c : s.checksums) {
      if (first.empty()) {
        first = c;
      } else if (c != first) {
        return c;
      }
    }
  return "";
}

// Restarts (code 3) of starts that met the second part's metadata.
int FormatChangeRestarts(const std::vector<Start>& starts) {
  const std::string second = SecondChecksum(starts);
  int n = 0;
  for (const Start& s : starts)
    if (!second.empty() && s.restartCode == 3 && !s.checksums.empty() && s.checksums.back() == second) ++n;
  return n;
}

class FormatChange : public e2e::PlayerFolder {
 protected:
  FormatChange() : PlayerFolder("fc") {}

  // Plays s.rvxq until the program ends, or stops it once it has restarted
  // for the second part's format `stopAfter` times (a restart loop) or after
  // `limitSeconds`. Returns the console output; the recording goes to video_.
  // The recording's reader pauses `readPauseMs` after each read of 64 KB (a
  // slow consumer).
  std::string Play(int stopAfter, int limitSeconds, int readPauseMs = 0) {
    // More pipes than starts: a start without one would write a file.
    constexpr int kPipes = 32;
    const auto fifo = [&](int n) { return dir_ + "/out-" + std::to_string(n) + ".y4m"; };
    for (int n = 1; n <= kPipes; ++n)
      if (mkfifo(fifo(n).c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make the pipe " << fifo(n);
        return "";
      }
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::string recording;
    std::thread drain([&] {
      for (int n = 1; n <= kPipes && !stop.load(); ++n) {
        const int fd = open(fifo(n).c_str(), O_RDONLY);
        if (fd < 0) break;
        char buffer[1 << 16];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
          {
            std::lock_guard<std::mutex> g(mu);
            recording.append(buffer, size_t(n));
          }
          if (readPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(readPauseMs));
        }
        close(fd);
      }
    });
    const std::string log = dir_ + "/run.log";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("QUELLVANE_INSTANCE", Instance().c_str(), 1);
      setenv("QUELLVANE_VIDEO_DEVICE", "y4m:out-%n.y4m", 1);
      setenv("QUELLVANE_AUDIO_DEVICE", "wav:out.wav", 1);
      // Unpaced: every decoded picture is presented once, so that what is
      // checked is the change of format, not whether a slow machine (two
      // cores under the sanitizers) decodes 1080-line pictures in real time.
      setenv("QUELLVANE_PACING", "off", 1);
      // /if0: no field delay, so that each picture shows one frame.
      execl("./quellvane", "quellvane", "/file", "s.rvxq", "/if0", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      const bool late = std::chrono::steady_clock::now() - begin > std::chrono::seconds(limitSeconds);
      if (late || FormatChangeRestarts(Starts(ReadFile(log))) >= stopAfter) {
        stopped_ = late ? "time limit" : "restart loop";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // End the drain: a writer of our own wakes a reader that waits for one.
    stop = true;
    bool woken = false;
    for (int tries = 0; tries < 50 && !woken; ++tries) {
      for (int n = 1; n <= kPipes && !woken; ++n) {
        const int fd = open(fifo(n).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          close(fd);
          woken = true;
        }
      }
      if (!woken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain.join();
    video_ = SplitY4m(recording);
    return ReadFile(log);
  }

  std::string stopped_;
  std::vector<Video> video_;
};

TEST_F(FormatChange, HdSlicesThenSdPictureRestartOnceAndPlayToTheEnd) {
  const int frames1 = 8, frames2 = 24;
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --size 1920x1080 --slices 8 --frames " + std::to_string(frames1) +
                                " --rate 23.98 --gop 12 --audio gsm --then 720x576,frames=" +
                                std::to_string(frames2)));
  const std::vector<Video> recon1 = SplitY4m(ReadFile(dir_ + "/recon.y4m"));
  const std::vector<Video> recon2 = SplitY4m(ReadFile(dir_ + "/recon-2.y4m"));
  ASSERT_EQ(recon1.size(), 1u);
  ASSERT_EQ(recon2.size(), 1u);
  ASSERT_EQ(int(recon1[0].frames.size()), frames1);
  ASSERT_EQ(int(recon2[0].frames.size()), frames2);

  const std::string log = Play(2, 240);
  const std::vector<Start> starts = Starts(log);
  const int changes = FormatChangeRestarts(starts);
  RecordProperty("decoder_starts", int(starts.size()));
  RecordProperty("format_change_restarts", changes);

  // Every recording: black pictures while the decoder settles, then the
  // part of its size, frame by frame.
  int shown1 = 0, shown2 = 0, paced = 0, last1 = -1, last2 = -1;
  std::string recordings;
  for (size_t s = 0; s < video_.size(); ++s) {
    const Video& v = video_[s];
    recordings += " " + std::to_string(v.width) + "x" + std::to_string(v.height) + ":" + std::to_string(v.frames.size());
    SCOPED_TRACE("recording " + std::to_string(s) + " (" + std::to_string(v.width) + "x" +
                 std::to_string(v.height) + ")");
    const bool hd = v.width == 1920 && v.height == 1080, sd = v.width == 720 && v.height == 576;
    if (!hd && !sd) {
      for (const std::string& f : v.frames) EXPECT_TRUE(IsBlack(f, size_t(v.width) * v.height));
      continue;
    }
    const Presented p = MatchPictures(hd ? recon1[0] : recon2[0], v, sd);
    paced += p.paced;
    (hd ? shown1 : shown2) += p.shown;
    last2 = sd && s + 1 == video_.size() ? p.last : -1;
    if (hd) last1 = std::max(last1, p.last);
  }
  RecordProperty("first_part_pictures_shown", shown1);
  RecordProperty("second_part_pictures_shown", shown2);
  RecordProperty("pacing_repeats_and_skips", paced);
  std::string codes;
  for (const Start& s : starts)
    if (s.restartCode) codes += " " + std::to_string(s.restartCode);
  std::printf("%zu starts (restart codes:%s), recordings (size:pictures):%s; %d first-part and %d second-part "
              "pictures shown, %d pacing repeats and skips\n",
              starts.size(), codes.c_str(), recordings.c_str(), shown1, shown2, paced);
  // A restart loop (the file reopened from its start, where the first
  // part switches the layout back) or a hang stops the program early.
  ASSERT_EQ(stopped_, "") << log;

  // One restart for the format change, the last restart; then the end of
  // the file: code 16, and 17 as playback ends.
  EXPECT_EQ(changes, 1) << log;
  ASSERT_GE(starts.size(), 2u);
  for (size_t i = 0; i + 1 < starts.size(); ++i) EXPECT_EQ(starts[i].restartCode, 3) << "start " << i;
  EXPECT_EQ(starts[starts.size() - 2].checksums.back(), SecondChecksum(starts))
      << "the decoder restarted after the change of format";
  // The end of the file sets code 16 as it says "end of file!" (unpaced, the
  // main loop may only see the 17 that follows).
  const size_t code16 = log.find("end of file!"), code17 = log.find("Playback ended, EmergencyExit=17");
  ASSERT_NE(code16, std::string::npos) << log;
  ASSERT_NE(code17, std::string::npos) << log;
  EXPECT_LT(code16, code17);
  EXPECT_EQ(Count(log, "Playback ended"), 1);
  // The first part was shown to its last frame before the change.
  EXPECT_EQ(last1, frames1 - 1) << "the first part was not shown to its end before the change of format";
  // The last recording is the second part's, shown to its last frame.
  EXPECT_EQ(last2, frames2 - 1) << "the last picture of the second part was not presented";
}

// A recording whose reader is slow (about a second for a 1080-line
// picture): the pictures queued at the change of format and at the end of
// the file take many seconds to go out, and every one of them still does.
TEST_F(FormatChange, ASlowRecordingReaderStillGetsEveryPictureOfBothParts) {
  const int frames1 = 8, frames2 = 24;
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --size 1920x1080 --slices 8 --frames " + std::to_string(frames1) +
                                " --rate 23.98 --gop 12 --audio gsm --then 720x576,frames=" +
                                std::to_string(frames2)));
  const std::vector<Video> recon1 = SplitY4m(ReadFile(dir_ + "/recon.y4m"));
  const std::vector<Video> recon2 = SplitY4m(ReadFile(dir_ + "/recon-2.y4m"));
  ASSERT_EQ(recon1.size(), 1u);
  ASSERT_EQ(recon2.size(), 1u);

  const std::string log = Play(2, 240, 20);
  ASSERT_EQ(stopped_, "") << log;
  int last1 = -1, last2 = -1;
  for (const Video& v : video_) {
    const bool hd = v.width == 1920 && v.height == 1080, sd = v.width == 720 && v.height == 576;
    if (!hd && !sd) continue;
    const Presented p = MatchPictures(hd ? recon1[0] : recon2[0], v, sd);
    (hd ? last1 : last2) = std::max(hd ? last1 : last2, p.last);
  }
  EXPECT_EQ(last1, frames1 - 1) << "the first part was not shown to its end before the change of format\n" << log;
  EXPECT_EQ(last2, frames2 - 1) << "the second part was not shown to its end\n" << log;
}

#endif

}  // namespace
