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

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Frames of a YUV4MPEG2 file, each in the 4:2:2 planar layout (4:2:0 chroma
// rows doubled, as the decoder widens them for its output).
struct Video {
  int width = 0, height = 0;
  std::vector<std::string> frames;
};

Video ReadY4m(const std::string& path) {
  Video v;
  const std::string d = ReadFile(path);
  size_t nl = d.find('\n');
  if (d.rfind("YUV4MPEG2 ", 0) != 0 || nl == std::string::npos) return v;
  std::istringstream header(d.substr(10, nl - 10));
  std::string t, colour = "420jpeg";
  while (header >> t) {
    if (t[0] == 'W') v.width = std::atoi(t.c_str() + 1);
    if (t[0] == 'H') v.height = std::atoi(t.c_str() + 1);
    if (t[0] == 'C') colour = t.substr(1);
  }
  const bool is422 = colour == "422";
  const size_t luma = size_t(v.width) * v.height, cw = size_t(v.width) / 2;
  const size_t chroma = is422 ? luma / 2 : luma / 4;
  size_t p = nl + 1;
  while (p < d.size()) {
    nl = d.find('\n', p);
    if (nl == std::string::npos || nl + 1 + luma + 2 * chroma > d.size()) break;
    p = nl + 1;
    std::string f = d.substr(p, luma);
    for (int plane = 0; plane < 2; ++plane) {
      const size_t base = p + luma + size_t(plane) * chroma;
      for (int row = 0; row < v.height; ++row) f += d.substr(base + size_t(is422 ? row : row / 2) * cw, cw);
    }
    v.frames.push_back(std::move(f));
    p += luma + 2 * chroma;
  }
  return v;
}

bool IsBlack(const std::string& f, size_t luma) {
  for (size_t i = 0; i < f.size(); ++i)
    if (uint8_t(f[i]) != (i < luma ? 0 : 128)) return false;
  return true;
}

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

class StandardHeights : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-standard-heights-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The program keeps its settings beside itself: a copy per test starts
    // from empty settings.
    ASSERT_EQ(Shell("cp '" QV_DECODER_PATH "' '" + dir_ + "/quellvane'"), 0);
  }
  void TearDown() override {
    Shell("rm -rf '" + dir_ + "'");
    Shell("rm -f /dev/shm/sem.quellvane.*." + Instance() + ".*");
  }
  std::string Instance() const { return "sh" + dir_.substr(dir_.rfind('-') + 1); }

  void Write(const std::string& args) {
    ASSERT_EQ(Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out s.rvxq --recon recon.y4m " + args +
                    " > writer.log 2>&1"),
              0)
        << ReadFile(dir_ + "/writer.log");
  }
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
  std::string dir_, log_;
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
