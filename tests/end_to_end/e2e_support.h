// What the end-to-end tests share: files and shell commands, YUV4MPEG2
// recordings read in the layout the decoder presents, and a fixture that
// runs the program from a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Frames of one YUV4MPEG2 stream, each in the 4:2:2 planar layout (4:2:0
// chroma rows doubled, as the decoder widens them for its output).
struct Video {
  int width = 0, height = 0;
  std::string colour;
  std::vector<std::string> frames;
};

// Every stream in d (YUV4MPEG2 streams one after another, as a recording
// that spans several decoder starts holds them).
inline std::vector<Video> SplitY4m(const std::string& d) {
  std::vector<Video> out;
  size_t p = 0;
  while (p < d.size()) {
    const size_t nl = d.find('\n', p);
    if (nl == std::string::npos) break;
    if (d.compare(p, 10, "YUV4MPEG2 ") == 0) {
      Video v;
      v.colour = "420jpeg";
      std::istringstream header(d.substr(p + 10, nl - p - 10));
      std::string t;
      while (header >> t) {
        if (t[0] == 'W') v.width = std::atoi(t.c_str() + 1);
        if (t[0] == 'H') v.height = std::atoi(t.c_str() + 1);
        if (t[0] == 'C') v.colour = t.substr(1);
      }
      out.push_back(v);
      p = nl + 1;
      continue;
    }
    if (out.empty() || d.compare(p, 5, "FRAME") != 0) {
      ADD_FAILURE() << "unreadable recording at byte " << p;
      break;
    }
    Video& v = out.back();
    const bool is422 = v.colour == "422";
    const size_t luma = size_t(v.width) * v.height, cw = size_t(v.width) / 2;
    const size_t chroma = is422 ? luma / 2 : luma / 4;
    p = nl + 1;
    if (p + luma + 2 * chroma > d.size()) break;
    std::string f = d.substr(p, luma);
    for (int plane = 0; plane < 2; ++plane) {
      const size_t base = p + luma + size_t(plane) * chroma;
      for (int row = 0; row < v.height; ++row) f += d.substr(base + size_t(is422 ? row : row / 2) * cw, cw);
    }
    v.frames.push_back(std::move(f));
    p += luma + 2 * chroma;
  }
  return out;
}

// The first stream of a YUV4MPEG2 file (empty when there is none).
inline Video ReadY4m(const std::string& path) {
  std::vector<Video> all = SplitY4m(ReadFile(path));
  return all.empty() ? Video() : std::move(all.front());
}

// The black start picture of the output (luma 0, chroma 128).
inline bool IsBlack(const std::string& f, size_t luma) {
  for (size_t i = 0; i < f.size(); ++i)
    if (uint8_t(f[i]) != (i < luma ? 0 : 128)) return false;
  return true;
}

// What the decoder shows of a single repeat picture of 480 lines or more:
// even rows smoothed where they stand out from their neighbours by more
// than 10.
inline std::string SmoothRepeat(const std::string& frame, int w, int h) {
  std::string out = frame;
  for (int row = 2; row + 1 < h; row += 2)
    for (int x = 0; x < w; ++x) {
      const int a = (uint8_t(frame[size_t(row - 1) * w + x]) + uint8_t(frame[size_t(row + 1) * w + x]) + 1) >> 1;
      const int v = uint8_t(frame[size_t(row) * w + x]);
      if (std::abs(v - a) > 10) out[size_t(row) * w + x] = char(a);
    }
  return out;
}

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

// A temporary folder holding a copy of the program (which keeps its
// settings beside itself, so every test starts from empty settings), and an
// instance name of its own, which keeps the run's restart requests apart
// from other decoders running at the same time.
class PlayerFolder : public ::testing::Test {
 protected:
  explicit PlayerFolder(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    std::string tmpl = "/tmp/qv-" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(Shell("cp '" QV_DECODER_PATH "' '" + dir_ + "/quellvane'"), 0);
  }
  void TearDown() override {
    if (!getenv("QV_KEEP")) Shell("rm -rf '" + dir_ + "'");
    // The instance's named semaphores outlive the program (also those of
    // the instances named after it, Instance() + a name).
    Shell("rm -f /dev/shm/sem.quellvane.*." + Instance() + "*");
  }
  std::string Instance() const { return prefix_ + dir_.substr(dir_.rfind('-') + 1); }

  // Writes s.rvxq and recon.y4m with quellvane-writer stream and `args`.
  void Write(const std::string& args) {
    ASSERT_EQ(Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out s.rvxq --recon recon.y4m " + args +
                    " > writer.log 2>&1"),
              0)
        << ReadFile(dir_ + "/writer.log");
  }

  std::string prefix_, dir_;
};

#endif

}  // namespace e2e
