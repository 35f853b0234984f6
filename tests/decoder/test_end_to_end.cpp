// The quellvane program plays a writer-made stream file to its end on the
// recording devices.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qve2eXXXXXX";
    dir_ = mkdtemp(tmpl);
    // The program keeps its settings beside itself: a copy per test starts
    // from empty settings.
    ASSERT_EQ(Shell("cp '" + std::string(QV_DECODER_PATH) + "' '" + dir_ + "/quellvane'"), 0);
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string dir_;
};

TEST_F(EndToEnd, StreamFilePlaysToItsEndAfterOneFormatRestart) {
  ASSERT_EQ(Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out demo.rvxq --pattern bars --frames 25 " +
                "--size 720x576 > writer.log 2>&1"),
            0)
      << ReadFile(dir_ + "/writer.log");
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=wav:out.wav " +
                     "timeout 120 ./quellvane /file demo.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 0) << log;
  // The stream's PAL metadata restarts the first start once (code 3); the
  // second plays to the end of the file (16, 17 after the restart path).
  EXPECT_EQ(Count(log, "Restarting the decoder, EmergencyExit=3"), 1u) << log;
  EXPECT_NE(log.find("end of file!"), std::string::npos) << log;
  EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir_ + "/out.y4m").rfind("YUV4MPEG2 ", 0), 0u);
  EXPECT_EQ(ReadFile(dir_ + "/out.wav").rfind("RIFF", 0), 0u);
}

TEST_F(EndToEnd, MissingFileEndsPlayback) {
  const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none " +
                     "timeout 120 ./quellvane /file missing.rvxq > run.log 2>&1");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("Playback ended"), std::string::npos) << log;
}

#endif

}  // namespace
