// The console programs as a user meets them: quellvane ends with 1 and one
// last line that says why when its command line or its input cannot work
// (and stores nothing of a refused command line), a damaged stream file is
// played as far as it goes and then said to be damaged, and a 1080-line
// stream of one picture a frame is shown at 1920x1080 as the writer's
// --shown pictures; quellvane-writer has a usage and a one-line summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "tests/support/held_port.h"
#include "tests/support/test_needs.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_readback.h"
#include "tests/support/x_server.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::ReadFile;
using e2e::ReadY4m;
using e2e::Shell;
using e2e::Video;

class ConsoleProgram : public e2e::PlayerFolder {
 protected:
  ConsoleProgram() : PlayerFolder("console") {}

  // Runs quellvane with args (unpaced, on the recording devices, or with
  // the variables env sets) and returns its exit code; out_ and err_ hold
  // what it printed.
  int Run(const std::string& args, int seconds = 60, const std::string& env = "") {
    const int rc = Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                         " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none " +
                         env + " timeout " + std::to_string(seconds) + " ./quellvane " + args +
                         " > out.txt 2> err.txt");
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
  // Starts quellvane in the background, as Run does but paced (unless env
  // says otherwise) and under the instance name `name`, with what it prints
  // in NAME.txt and NAME-err.txt; returns its process id.
  pid_t Start(const std::string& args, const std::string& env, const std::string& name) {
    const std::string command = "cd '" + dir_ + "' && exec env QUELLVANE_INSTANCE=" + Instance() + name + " " + env +
                                " ./quellvane " + args + " > " + name + ".txt 2> " + name + "-err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // The wait status of a process Start started, once it ends (killed after
  // `seconds`).
  static int Finish(pid_t pid, int seconds) {
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
      if (waited > seconds * 1000) {
        ADD_FAILURE() << "still running after " << seconds << " s";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10000);
    }
    return status;
  }
  // Waits until the file `name` holds more than `bytes` bytes (at most 30 s).
  bool Holds(const std::string& name, long bytes) const {
    struct stat st;
    for (int waited = 0; waited < 30000; waited += 10) {
      if (stat((dir_ + "/" + name).c_str(), &st) == 0 && st.st_size > bytes) return true;
      usleep(10000);
    }
    return false;
  }
  // A WAV recording whose header counts every byte of sound the file holds.
  void ExpectWholeWav(const std::string& name) const {
    const std::string wav = ReadFile(dir_ + "/" + name);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    auto le32 = [&wav](size_t at) {
      return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
             uint32_t(uint8_t(wav[at + 3])) << 24;
    };
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(le32(40), wav.size() - 44) << "the header's data size against the sound written";
  }
  std::string Settings() const { return ReadFile(dir_ + "/qvn_mplayer.xml"); }
  bool HasSettings() const { return Shell("test -e '" + dir_ + "/qvn_mplayer.xml'") == 0; }
  // A stream file header of 176x144 followed by `garbage` bytes that are no
  // stream records (a fixed pseudo-random sequence).
  void WriteHeaderFile(const std::string& name, int garbage) {
    ASSERT_EQ(Shell("cd '" + dir_ + "' && python3 -c 'import random,struct,sys; r=random.Random(5); "
                    "sys.stdout.buffer.write(b\"RVXQ\" + bytes(4) + struct.pack(\"<HH\", 176, 144) + "
                    "bytes(r.randrange(256) for _ in range(" +
                    std::to_string(garbage) + ")))' > " + name),
              0);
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
      // Raw input that cannot be played, which was listened for until killed.
      {"/raw .", "quellvane: cannot play the raw file .: it is a folder, not a raw file"},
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

// A file with a damaged end, cut short in its last record or followed by
// 300 KB of bytes that are no records: what it holds is played, and the
// program ends with 1 and a line that says what of the end could not be read.
TEST_F(ConsoleProgram, AStreamFileWithADamagedEndIsPlayedAndThenNamed) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 30 --size 176x144 --audio gsm"));
  const std::string size = std::to_string(ReadFile(dir_ + "/s.rvxq").size());
  ASSERT_EQ(Shell("cd '" + dir_ + "' && head -c $(( $(stat -c %s s.rvxq) - 300 )) s.rvxq > cut.rvxq"), 0);
  ASSERT_EQ(Shell("cd '" + dir_ + "' && { cat s.rvxq; python3 -c 'import random,sys; r=random.Random(7); "
                  "sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(300 * 1024)))'; } > tail.rvxq"),
            0);
  const struct {
    const char* file;
    std::string last;  // how the last line begins
  } cases[] = {
      {"cut.rvxq", "quellvane: cannot play cut.rvxq to its end: it ends in the middle of the record at byte "},
      {"tail.rvxq", "quellvane: cannot play tail.rvxq to its end: its last 307200 bytes, from byte " + size +
                        ", are no stream records (data that cannot be read)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Run(std::string("/file ") + c.file), 1) << out_;
    EXPECT_NE(out_.find("File read error"), std::string::npos) << out_;
    EXPECT_EQ(LastLine().rfind(c.last, 0), 0u) << err_;
    const Video out = ReadY4m(dir_ + "/out.y4m");
    EXPECT_GE(out.frames.size(), 28u) << "the pictures before the damaged end are played";
  }
}

// A raw file's header is read, not its frames: the pictures come from the
// input the other options choose. A raw file with a valid header and
// garbage after it, with nothing on that input, is stopped by the
// raw-playback watchdog once no picture came for 5 seconds and ends with 1
// and one line, instead of listening for ever; a header alone is refused at
// once; a stream file beside a raw file plays to its end.
TEST_F(ConsoleProgram, ARawFileWithoutPicturesEndsWithOneAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 30 --size 176x144"));
  ASSERT_EQ(Shell("cd '" + dir_ + "' && python3 -c 'import random,struct,sys; r=random.Random(3); "
                  "h=struct.pack(\"<5I\", 0x51564e52, 50, 1280, 720, 2500); "
                  "open(\"header.rvxq7\", \"wb\").write(h); "
                  "open(\"garbage.rvxq7\", \"wb\").write(h + bytes(r.randrange(256) for _ in range(256 * 1024)))'"),
            0);
  const std::string port = std::to_string(qvtest::FreePort(SOCK_DGRAM));
  const struct {
    std::string args;
    int code;
    const char* last;
  } cases[] = {
      {"/p " + port + " /raw garbage.rvxq7", 1,
       "quellvane: cannot play the raw file garbage.rvxq7: no picture for 5 seconds (only its header is read; the "
       "pictures come from the input the other options choose)"},
      {"/p " + port + " /raw header.rvxq7", 1,
       "quellvane: cannot play the raw file header.rvxq7: the file holds its 20-byte header and nothing else (no "
       "frame)"},
      {"/raw garbage.rvxq7 /file s.rvxq", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args, 60), c.code) << out_;
    if (c.code != 0) {
      EXPECT_EQ(LastLine(), c.last) << err_;
    } else {
      EXPECT_EQ(ReadY4m(dir_ + "/out.y4m").frames.size(), 30u);
    }
    // The watchdog stops the stalled start once; the start that plays, never.
    EXPECT_EQ(e2e::Count(out_, "Watch3DogThread  hange"), &c == &cases[0] ? 1 : 0) << out_;
  }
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

// A video device that cannot be opened ends the program at its first start
// with 1 and one line naming the device and why; the console still says
// what the status lines say of it.
TEST_F(ConsoleProgram, AnUnusableVideoDeviceEndsWithOneAndNamesIt) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 10 --size 176x144"));
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(Shell("mkdir '" + folder + "'"), 0);
  const struct {
    std::string device, last;
  } cases[] = {
      {"bogus:x", "no such video device (the devices are x11, none and y4m:PATH)"},
      {"y4m:", "no file named (y4m:PATH)"},
      {"y4m:/nonexistent/dir/x.y4m", "cannot open /nonexistent/dir/x.y4m (No such file or directory)"},
      {"y4m:" + folder, "cannot open " + folder + " (Is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(Run("/file s.rvxq", 60, "QUELLVANE_VIDEO_DEVICE='" + c.device + "'"), 1) << out_;
    EXPECT_EQ(LastLine(), "quellvane: QUELLVANE_VIDEO_DEVICE=" + c.device + ": " + c.last) << err_;
    EXPECT_NE(out_.find("Error initializing video hardware\n"), std::string::npos) << out_;
  }
  // Live input too, which would otherwise wait for ever.
  EXPECT_EQ(Run("/p 5012", 60, "QUELLVANE_VIDEO_DEVICE=bogus:x"), 1);
  EXPECT_EQ(LastLine(), "quellvane: QUELLVANE_VIDEO_DEVICE=bogus:x: " + cases[0].last) << err_;
}

// A start that is refused, for whatever reason, leaves the settings file
// byte for byte as it was (or absent), although its options are stored as
// they are applied; a start that plays keeps what it stored.
TEST_F(ConsoleProgram, RefusedStartsLeaveTheSettingsFileAsItWas) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 10 --size 176x144"));
  ASSERT_NO_FATAL_FAILURE(WriteHeaderFile("header.rvxq", 0));
  const qvtest::HeldPort held(SOCK_DGRAM);
  ASSERT_NE(held.Port(), 0);
  const std::string port = std::to_string(held.Port());
  // With no settings file, a refused start makes none.
  EXPECT_EQ(Run("/p 5001 /file missing.rvxq"), 1);
  EXPECT_EQ(LastLine(), "quellvane: cannot play missing.rvxq: no such file") << err_;
  EXPECT_FALSE(HasSettings()) << Settings();
  // A start that plays stores its options (TCP stays on for later starts).
  ASSERT_EQ(Run("/tcp /p 5002 /file s.rvxq"), 0) << err_;
  ASSERT_NE(Settings().find(" TargetPort=\"5002\""), std::string::npos) << Settings();
  ASSERT_NE(Settings().find(" TCP=\"1\""), std::string::npos) << Settings();
  const struct {
    const char* args;
    std::string env, last;
  } cases[] = {
      {"/udp /p PORT /async 2", "", "cannot receive on UDP port PORT: Address already in use"},
      {"/mip 239.1.2.3 /p 5003", "",
       "multicast group 239.1.2.3 is received over UDP, and TCP is on (the setting TCP, stored by an earlier /tcp; "
       "/udp turns it off)"},
      {"/udp /p 5004 /file missing.rvxq", "", "cannot play missing.rvxq: no such file"},
      {"/udp /p 5005 /file https://127.0.0.1/s.rvxq", "",
       "cannot play https://127.0.0.1/s.rvxq: https URLs are not supported (only http:// URLs and local files)"},
      {"/udp /addvb 3 /file header.rvxq", "",
       "cannot play header.rvxq: the file holds its 12-byte header and nothing else (no picture)"},
      {"/udp /p 5006 /file s.rvxq", "QUELLVANE_VIDEO_DEVICE=bogus:x",
       "QUELLVANE_VIDEO_DEVICE=bogus:x: no such video device (the devices are x11, none and y4m:PATH)"},
      {"/udp /p 5007 /raw missing.raw", "", "cannot open the raw file missing.raw: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string args = c.args, last = c.last;
    for (std::string* t : {&args, &last})
      if (const size_t at = t->find("PORT"); at != std::string::npos) t->replace(at, 4, port);
    SCOPED_TRACE(args);
    const std::string before = Settings();
    EXPECT_EQ(Run(args, 60, c.env), 1) << out_;
    EXPECT_EQ(LastLine(), "quellvane: " + last) << err_;
    EXPECT_EQ(Settings(), before);
  }
  // The last start plays again: its options stay.
  ASSERT_EQ(Run("/udp /p 5008 /file s.rvxq"), 0) << err_;
  EXPECT_NE(Settings().find(" TargetPort=\"5008\""), std::string::npos) << Settings();
  EXPECT_NE(Settings().find(" TCP=\"0\""), std::string::npos) << Settings();
}

// Two instances sharing a folder: a start of one that is refused while the
// other stores its options puts back only what it stored itself (the
// other's port and video buffer stay, and the other's values replace this
// one's where both stored a key).
TEST_F(ConsoleProgram, ARefusedStartPutsBackOnlyWhatItStored) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 10 --size 176x144"));
  ASSERT_EQ(Run("/udp /p 5002 /file s.rvxq"), 0) << err_;
  ASSERT_EQ(Settings().find("AV_SyncAdjust"), std::string::npos) << Settings();
  // The first start's stream file comes over HTTP from a server that
  // answers, with no stream, only once the second instance has played.
  ASSERT_EQ(Shell("cd '" + dir_ +
                  "' && (timeout 60 python3 -c 'import socket,os,time\n"
                  "s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen(1)\n"
                  "open(\"port.tmp\",\"w\").write(str(s.getsockname()[1])); os.rename(\"port.tmp\",\"port\")\n"
                  "c,_=s.accept(); open(\"accepted\",\"w\").close()\n"
                  "while not os.path.exists(\"go\"): time.sleep(0.02)\n"
                  "c.recv(65536); c.sendall(b\"HTTP/1.0 404 Not Found\\r\\n\\r\\n\"); c.close()\n'"
                  " > server.log 2>&1 &)"),
            0);
  ASSERT_TRUE(Holds("port", 0)) << ReadFile(dir_ + "/server.log");
  const std::string url = "http://127.0.0.1:" + ReadFile(dir_ + "/port") + "/s.rvxq";
  const pid_t first = Start("/p 5009 /addvb 3 /async 2 /file " + url, "QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=none", "a");
  const bool asked = Holds("accepted", -1);
  EXPECT_TRUE(asked) << ReadFile(dir_ + "/a.txt");
  if (asked) {
    ASSERT_NE(Settings().find(" AV_SyncAdjust=\"2\""), std::string::npos) << Settings();
    EXPECT_EQ(Run("/p 6200 /addvb 9 /file s.rvxq"), 0) << err_;
  }
  ASSERT_EQ(Shell("touch '" + dir_ + "/go'"), 0);
  const int status = Finish(first, 60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ReadFile(dir_ + "/a-err.txt");
  EXPECT_NE(ReadFile(dir_ + "/a-err.txt").find("quellvane: cannot play " + url + ": "), std::string::npos)
      << ReadFile(dir_ + "/a-err.txt");
  const std::string settings = Settings();
  EXPECT_NE(settings.find(" TargetPort=\"6200\""), std::string::npos) << settings;
  EXPECT_NE(settings.find(" AddVideoBuffer=\"9\""), std::string::npos) << settings;
  EXPECT_EQ(settings.find("AV_SyncAdjust"), std::string::npos) << settings;
}

// A recording that cannot be written (a full disk) ends the program with 1
// and the reason, as a device that cannot be opened does.
TEST_F(ConsoleProgram, ARecordingThatCannotBeWrittenEndsWithOne) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 25 --size 176x144 --audio gsm"));
  const struct {
    const char* env;
    const char* what;
  } cases[] = {
      {"QUELLVANE_VIDEO_DEVICE=y4m:/dev/full", "video recording"},
      {"QUELLVANE_AUDIO_DEVICE=wav:/dev/full", "audio recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    EXPECT_EQ(Run("/file s.rvxq", 60, c.env), 1) << out_;
    EXPECT_EQ(LastLine(), std::string("quellvane: cannot write the ") + c.what + " /dev/full: No space left on device")
        << err_;
    EXPECT_EQ(e2e::Count(out_, std::string(c.what) + ": writing /dev/full failed (No space left on device); the "
                                                      "recording ends\n"),
              1)
        << out_;
  }
}

// A recording into a pipe whose reader goes away (a named pipe that
// "head -c" reads, standard output piped into "head -c") is a write error as
// a full disk is: exit 1, one line, and the WAV recording beside it is
// finished.
TEST_F(ConsoleProgram, ARecordingIntoAPipeWhoseReaderWentEndsWithOne) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 100 --size 176x144 --audio gsm"));
  ASSERT_EQ(mkfifo((dir_ + "/v.y4m").c_str(), 0600), 0);
  // A start that ends before (each start writes the recording anew) closes
  // the pipe: the reader opens it again until it has its 1 MB.
  std::ofstream(dir_ + "/reader.py") << "n = 0\n"
                                        "out = open('head.y4m', 'wb')\n"
                                        "while n < 1000000:\n"
                                        "    with open('v.y4m', 'rb') as f:\n"
                                        "        b = f.read(1000000 - n)\n"
                                        "    out.write(b)\n"
                                        "    n += len(b)\n";
  const std::string program = "QUELLVANE_INSTANCE=" + Instance() +
                              " QUELLVANE_PACING=off QUELLVANE_AUDIO_DEVICE=wav:a.wav timeout 60 ./quellvane /file s.rvxq";
  const struct {
    const char* path;
    std::string command;
  } cases[] = {
      // The reader takes 1 MB (about 20 of the 100 pictures) and closes the
      // pipe.
      {"v.y4m", "(timeout 60 python3 reader.py &); QUELLVANE_VIDEO_DEVICE=y4m:v.y4m " + program +
                    " > out.txt 2> err.txt; echo $? > rc.txt"},
      {"/dev/stdout", "{ QUELLVANE_VIDEO_DEVICE=y4m:/dev/stdout " + program +
                          " 2> err.txt; echo $? > rc.txt; } | head -c 1000000 > head.y4m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(Shell("cd '" + dir_ + "' && rm -f a.wav out.txt rc.txt head.y4m && " + c.command), 0);
    out_ = ReadFile(dir_ + "/out.txt");
    err_ = ReadFile(dir_ + "/err.txt");
    EXPECT_EQ(ReadFile(dir_ + "/rc.txt"), "1\n") << err_ << out_;
    EXPECT_EQ(LastLine(), std::string("quellvane: cannot write the video recording ") + c.path + ": Broken pipe")
        << err_;
    EXPECT_EQ(e2e::Count(out_ + err_, std::string("video recording: writing ") + c.path +
                                          " failed (Broken pipe); the recording ends\n"),
              1)
        << out_ << err_;
    EXPECT_EQ(ReadFile(dir_ + "/head.y4m").rfind("YUV4MPEG2 W176 H144 ", 0), 0u);
    ExpectWholeWav("a.wav");
  }
}

// A recording into standard output (by name, "-", or the file standard
// output was sent to) gets it to itself: the console text goes to standard
// error, and standard output holds the whole recording and nothing else.
TEST_F(ConsoleProgram, ARecordingIntoStandardOutputHasItToItself) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 10 --size 176x144 --audio gsm"));
  for (const char* device : {"y4m:/dev/stdout", "y4m:-", "y4m:out.txt"}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(Run("/file s.rvxq", 60, std::string("QUELLVANE_VIDEO_DEVICE=") + device), 0) << err_;
    EXPECT_EQ(out_.rfind("YUV4MPEG2 ", 0), 0u) << out_.substr(0, 200);
    const std::vector<Video> streams = e2e::SplitY4m(out_);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].frames.size(), 10u);
    EXPECT_NE(err_.find("Pacing off"), std::string::npos) << err_;
    EXPECT_NE(err_.find("[status 1] "), std::string::npos) << err_;
  }
  ASSERT_EQ(Run("/file s.rvxq", 60, "QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=wav:/dev/stdout"), 0) << err_;
  ExpectWholeWav("out.txt");
  EXPECT_NE(err_.find("Pacing off"), std::string::npos) << err_;
  // Without a recording there, the console text stays on standard output.
  ASSERT_EQ(Run("/file s.rvxq"), 0) << err_;
  EXPECT_NE(out_.find("Pacing off"), std::string::npos) << out_;
}

// Without a display the pictures go to the memory device and the stream
// plays: the status lines show the playback, never the error of a start
// that has no video output at all.
TEST_F(ConsoleProgram, WithoutADisplayTheStatusLinesShowThePlayback) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 50 --size 176x144"));
  EXPECT_EQ(Run("/file s.rvxq", 60, "QUELLVANE_VIDEO_DEVICE= DISPLAY= QUELLVANE_PACING=on"), 0) << err_;
  EXPECT_NE(out_.find("No display found, pictures go to the memory device\n"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("ERROR: Video H/W"), std::string::npos) << out_;
  EXPECT_NE(out_.find("[status 1] Kbps:"), std::string::npos) << out_;
}

// One Ctrl+C often reaches the program two or three times at once (a
// terminal's and the one "timeout" passes on): that is one stop, which
// finishes the WAV recording. A later one, while the stop does not end
// (the video recording's pipe is no longer read), ends the program at once,
// its WAV file's header counting the sound the file holds.
TEST_F(ConsoleProgram, AStopSignalThatArrivesTwiceIsOneStop) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 250 --size 176x144 --audio gsm"));
  for (int signals : {2, 3}) {
    SCOPED_TRACE(std::to_string(signals) + " signals");
    const std::string wav = "a" + std::to_string(signals) + ".wav";
    const pid_t pid = Start("/file s.rvxq", "QUELLVANE_VIDEO_DEVICE=none QUELLVANE_AUDIO_DEVICE=wav:" + wav, "play");
    EXPECT_TRUE(Holds(wav, 44 + 8000));
    for (int k = 0; k < signals; ++k) {
      kill(pid, SIGINT);
      usleep(1000);
    }
    const int status = Finish(pid, 60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << ReadFile(dir_ + "/play-err.txt");
    ExpectWholeWav(wav);
  }
  const std::string fifo = dir_ + "/v.y4m";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t pid = Start("/file s.rvxq", "QUELLVANE_VIDEO_DEVICE=y4m:v.y4m QUELLVANE_AUDIO_DEVICE=wav:h.wav", "hang");
  // Read the pictures until sound is recorded, then no more.
  struct stat st;
  for (int waited = 0; waited < 30000 && !(stat((dir_ + "/h.wav").c_str(), &st) == 0 && st.st_size > 44 + 8000);
       waited += 10) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[1 << 16];
      (void)!read(reader, buffer, sizeof buffer);
    }
  }
  kill(pid, SIGINT);
  usleep(1500000);
  int status = 0;
  const bool endedAlone = waitpid(pid, &status, WNOHANG) == pid;
  EXPECT_FALSE(endedAlone) << "the stop ended without the second signal: " << ReadFile(dir_ + "/hang.txt");
  if (!endedAlone) {
    kill(pid, SIGINT);
    status = Finish(pid, 60);
  }
  close(reader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << ReadFile(dir_ + "/hang.txt");
  ExpectWholeWav("h.wav");
}

// The X server of the window ends while the program plays in it (the
// session ends): the program stops as Ctrl+C stops it, its WAV recording
// finished, and ends with 1 and a last line naming the display. Xlib's own
// handler ended it at once, with its threads still running: a crash, and
// a WAV header whose sizes were never written.
TEST_F(ConsoleProgram, ALostDisplayStopsItAsCtrlCDoesAndEndsWithOne) {
  if (!qvtest::ExpectNeedDeclared("x11", "an X server")) return;
  qvtest::XServer server;
  ASSERT_TRUE(server.Ok()) << "no X server (Xvfb)";
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 250 --size 176x144 --audio gsm"));
  const pid_t pid =
      Start("/file s.rvxq", "DISPLAY=" + server.Name() + " QUELLVANE_VIDEO_DEVICE=x11 QUELLVANE_AUDIO_DEVICE=wav:a.wav",
            "gone");
  // The start at the stream's own picture size (the one after the restart
  // for it, which writes the recording anew) records sound.
  for (int waited = 0; waited < 30000 && ReadFile(dir_ + "/gone.txt").find("picture size=176x144") == std::string::npos;
       waited += 10)
    usleep(10000);
  ASSERT_TRUE(Holds("a.wav", 44 + 16000)) << ReadFile(dir_ + "/gone.txt") << ReadFile(dir_ + "/gone-err.txt");
  server.End();
  const int status = Finish(pid, 60);
  err_ = ReadFile(dir_ + "/gone-err.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err_;
  EXPECT_EQ(LastLine(), "quellvane: lost the X display " + server.Name() +
                            " (its X server ended or the connection to it broke); playback stopped")
      << err_;
  EXPECT_EQ(e2e::Count(err_, "lost the X display"), 1) << err_;
  for (const char* xlib : {"X connection to", "XIO:", "Xlib:"}) EXPECT_EQ(err_.find(xlib), std::string::npos) << err_;
  ExpectWholeWav("a.wav");
}

// The user closes the program's window through the window manager: under
// openbox by Alt+F4 typed into it, or by a taskbar's close (the manager
// then sends the window its close request); without a window manager, by
// that close request sent as a manager sends it. The program stops as
// Ctrl+C stops it, its WAV recording finished, and ends with 0, as at the
// end of the file. It hid the window and played on unseen to the end of the
// file (a live stream: for ever), until a signal ended it.
TEST_F(ConsoleProgram, ClosingItsWindowStopsItAsCtrlCDoesAndEndsWithZero) {
  if (!qvtest::ExpectNeedDeclared("x11", "an X server")) return;
  // 60 seconds of sound and pictures: far more than a close takes.
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 1500 --size 176x144 --audio gsm"));
  enum class Close { kAltF4, kTaskbar, kRequest };
  const struct {
    const char* name;
    bool windowManager;
    Close how;
  } cases[] = {
      {"altf4", true, Close::kAltF4},
      {"taskbar", true, Close::kTaskbar},
      {"request", false, Close::kRequest},
  };
  // The helpers below and the desktop's programs work on the display
  // DISPLAY names: the test's own server's while it runs.
  const qvtest::DisplayKept kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<qvtest::XServer> server = qvtest::StartXServer();
    ASSERT_TRUE(server->Ok()) << "no X server (Xvfb)";
    setenv("DISPLAY", server->Name().c_str(), 1);
    std::unique_ptr<qvtest::Desktop> desktop;
    if (c.windowManager) {
      desktop = std::make_unique<qvtest::Desktop>(true);
      ASSERT_TRUE(desktop->Ok()) << "openbox and tint2 did not start";
    }
    const std::string wav = std::string(c.name) + ".wav";
    const pid_t pid = Start("/file s.rvxq", "QUELLVANE_VIDEO_DEVICE=x11 QUELLVANE_AUDIO_DEVICE=wav:" + wav, c.name);
    const std::string log = dir_ + "/" + c.name + ".txt", errors = dir_ + "/" + c.name + "-err.txt";
    // The start at the stream's own picture size (the one after the restart
    // for it, which writes the recording anew) records sound.
    for (int waited = 0; waited < 30000 && ReadFile(log).find("picture size=176x144") == std::string::npos;
         waited += 10)
      usleep(10000);
    // A second of sound (the header's bytes a second).
    ASSERT_TRUE(Holds(wav, 44)) << ReadFile(log) << ReadFile(errors);
    const std::string header = ReadFile(dir_ + "/" + wav);
    const long perSecond = long(uint8_t(header[28])) | long(uint8_t(header[29])) << 8 | long(uint8_t(header[30])) << 16;
    ASSERT_GT(perSecond, 0);
    ASSERT_TRUE(Holds(wav, 44 + perSecond)) << ReadFile(log) << ReadFile(errors);
    qvtest::XWindowState window;
    for (int waited = 0; waited < 10000 && !window.viewable; waited += 50) {
      window = qvtest::FindXWindow("Quellvane");
      if (!window.viewable) usleep(50000);
    }
    ASSERT_TRUE(window.viewable) << "the window is not shown";
    switch (c.how) {
      case Close::kAltF4: {
        // As a person does: a click into the window, then Alt+F4.
        const std::string at = std::to_string(window.x + window.w / 2) + " " + std::to_string(window.y + window.h / 2);
        ASSERT_EQ(Shell("xdotool mousemove --sync " + at + " click 1 sleep 0.3 key alt+F4"), 0);
        break;
      }
      case Close::kTaskbar:
        ASSERT_TRUE(qvtest::AskWindowManagerToClose(window.id));
        break;
      case Close::kRequest:
        ASSERT_TRUE(qvtest::SendCloseRequest(window.id));
        break;
    }
    const int status = Finish(pid, 30);
    err_ = ReadFile(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err_;
    EXPECT_NE(ReadFile(log).find("Stop requested (the window was closed)"), std::string::npos) << ReadFile(log);
    ExpectWholeWav(wav);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/" + wav).c_str(), &st), 0);
    EXPECT_LT(st.st_size, 44 + 40 * perSecond) << "it played on after the close";
    desktop.reset();
  }
}

// A settings file without the XML declaration, as Python's ElementTree
// writes it, is read and written back with the declaration: every setting it
// held stays, and the options of the start are stored beside them.
TEST_F(ConsoleProgram, ASettingsFileWithoutDeclarationIsKeptAndWrittenBack) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 10 --size 176x144"));
  ASSERT_EQ(Shell("cd '" + dir_ + "' && python3 -c 'import xml.etree.ElementTree as E; r=E.Element(\"root\"); "
                  "E.SubElement(r, \"other\").text=\"kept\"; "
                  "E.SubElement(r, \"settings\", {\"AV_SyncAdjust\": \"2\", \"Custom\": \"a&b\"}); "
                  "E.ElementTree(r).write(\"qvn_mplayer.xml\")'"),
            0);
  ASSERT_EQ(Settings().rfind("<root>", 0), 0u) << Settings();
  ASSERT_EQ(Run("/p 5011 /file s.rvxq"), 0) << err_;
  EXPECT_EQ(Settings().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n", 0), 0u)
      << Settings();
  // Read back by ElementTree.
  ASSERT_EQ(Shell("cd '" + dir_ + "' && python3 -c 'import xml.etree.ElementTree as E; r=E.parse(\"qvn_mplayer.xml\")"
                  ".getroot(); s=r.find(\"settings\").attrib; "
                  "print(r.find(\"other\").text, s[\"AV_SyncAdjust\"], s[\"Custom\"], s[\"TargetPort\"])' "
                  "> read.txt"),
            0)
      << Settings();
  EXPECT_EQ(ReadFile(dir_ + "/read.txt"), "kept 2 a&b 5011\n") << Settings();
}

// Stream files that hold nothing to play: a header alone, a header and
// 200 KB that are no stream records. Each ends with 1 and says so.
TEST_F(ConsoleProgram, AStreamFileWithNothingToPlayEndsWithOne) {
  ASSERT_NO_FATAL_FAILURE(WriteHeaderFile("header.rvxq", 0));
  ASSERT_NO_FATAL_FAILURE(WriteHeaderFile("garbage.rvxq", 200 * 1024));
  const struct {
    const char* file;
    const char* last;
  } cases[] = {
      {"header.rvxq", "the file holds its 12-byte header and nothing else (no picture)"},
      {"garbage.rvxq", "nothing in its 204800 bytes after the header could be played (no picture and no sound)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Run(std::string("/file ") + c.file), 1) << out_;
    EXPECT_EQ(LastLine(), std::string("quellvane: cannot play ") + c.file + ": " + c.last) << err_;
  }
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
