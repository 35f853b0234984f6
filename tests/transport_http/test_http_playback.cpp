// Stream files played over HTTP from a threaded server on loopback: the
// transport's stop ends a read on a stalled server (so a decoder stop never
// hangs on one), and quellvane plays writer-made files end to end with
// "/file http://..." on the recording device, ends cleanly on a 404 and on a
// server that stops sending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../end_to_end/e2e_support.h"
#include "../transport_receive/receive_test_support.h"
#include "http_test_server.h"
#include "foundation/test_hooks.h"
#include "tests/support/held_port.h"
#include "platform/time.h"
#include "tools/stream_writer/stream_packets.h"
#include "transport/http_source.h"
#include "transport/transport_start.h"

namespace {

using httptest::Answer;
using httptest::Reply;
using httptest::Request;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A stream file's header and count caption packets as records.
std::string SmallStreamFile(int count) {
  const std::vector<uint8_t> header = qvw::StreamFileHeader(320, 240);
  std::string s(header.begin(), header.end());
  const std::vector<uint8_t> payload(100, 0x80);
  for (int i = 0; i < count; ++i) {
    const qvw::Packet p =
        qvw::MakeTransportPacket(uint16_t(i), 7, 0x21, uint32_t(40 * i), payload.data(), payload.size());
    const uint32_t n = uint32_t(p.size());
    s += char(0xB6);
    for (int b = 0; b < 4; ++b) s += char(n >> (8 * b));
    s.append(p.begin(), p.end());
  }
  return s;
}

struct HttpTransport : ::testing::Test {
  platform::Event tick{false, false};
  platform::PeriodicTimer timer;
  platform::Event endOfFile{true, false};
  void SetUp() override {
    rtest::OpenTestSettings();
    rtest::CaptureConsole();
    SystemTimerEvent.store(&tick);
    Rx().SystemEndOfFileEvent.store(&endOfFile);
    timer.Start(1, &tick);
    EmergencyExit.store(0);
    TerminateMainDecoder.store(0);
    Rx().StreamFilePath[0] = 0;
  }
  void TearDown() override {
    Transport_Close();
    timer.Stop();
    SystemTimerEvent.store(nullptr);
    Rx().SystemEndOfFileEvent.store(nullptr);
    EmergencyExit.store(0);
    TerminateMainDecoder.store(1);
    SetIntSetting("HttpTimeoutMs", 10000);
    SetConsoleSinkForTest(nullptr);
  }
};

// The receive thread waits on a server that sent part of the file and went
// silent, with a time-out far away: closing the transport (what every
// decoder stop does) ends the wait and the thread at once.
TEST_F(HttpTransport, CloseEndsAReadOnAStalledServer) {
  SetIntSetting("HttpTimeoutMs", 120000);
  const std::string part = SmallStreamFile(40);
  httptest::Server server([&](const Request&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n" + part, true}; });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/live.rvxq";
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", url.c_str());
  ASSERT_EQ(InitTransport(), 1);
  // Give the receive thread time to read the part and wait for more.
  ASSERT_EQ(server.Requests().size(), 1u);
  platform::SleepMs(500);
  EXPECT_TRUE(ReceiveThreadRunning(0));
  EXPECT_EQ(EmergencyExit.load(), 0);

  const auto closing = Clock::now();
  Transport_Close();
  EXPECT_LT(SecondsSince(closing), 20.0);
  EXPECT_FALSE(ReceiveThreadRunning(0));
  EXPECT_EQ(Rx().TransportKind.load(), kTransportNone);
}

// A valid stream file header followed by a body that never holds a record
// (garbage, and the server keeps the connection open): the console says
// once that the input carries no stream, where before it showed
// "Buffering" for ever without a word.
TEST_F(HttpTransport, AGarbageBodySaysOnceThatItCarriesNoStream) {
  const std::vector<uint8_t> header = qvw::StreamFileHeader(320, 240);
  std::string body(header.begin(), header.end());
  std::mt19937 random(5);
  for (int k = 0; k < 3 << 19; ++k) body += char(random() & 255);
  httptest::Server server([&](const Request&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n" + body, true}; });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/garbage.rvxq";
  std::snprintf(Rx().StreamFilePath, sizeof Rx().StreamFilePath, "%s", url.c_str());
  ASSERT_EQ(InitTransport(), 1);
  const std::string line = "Stream file " + url + ": no stream record in 1048576 bytes: the input carries no stream\n";
  for (int waited = 0; waited < 30000 && rtest::CountConsole(line) == 0; waited += 20) platform::SleepMs(20);
  EXPECT_EQ(rtest::CountConsole(line), 1);
  platform::SleepMs(300);  // the rest of the body read: said once
  EXPECT_EQ(rtest::CountConsole("the input carries no stream"), 1);
  EXPECT_EQ(EmergencyExit.load(), 0);
  Transport_Close();
}

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::ReadFile;
using e2e::Shell;

class HttpPlayback : public e2e::PlayerFolder {
 protected:
  HttpPlayback() : PlayerFolder("http") {}

  // Plays url unpaced on the recording device, with the settings file
  // holding settings (attributes of its settings element); the exit code.
  int Play(const std::string& url, const std::string& settings = "") {
    if (!settings.empty()) {
      std::FILE* f = std::fopen((dir_ + "/qvn_mplayer.xml").c_str(), "wb");
      std::fprintf(
          f, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<root>\n    <settings %s/>\n</root>\n",
          settings.c_str());
      std::fclose(f);
    }
    return Shell("cd '" + dir_ + "' && QUELLVANE_INSTANCE=" + Instance() +
                 " QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:out.y4m QUELLVANE_AUDIO_DEVICE=none " +
                 "timeout 300 ./quellvane /file '" + url + "' > run.log 2>&1");
  }

  // The presented pictures after the black start pictures.
  std::vector<std::string> StreamPictures() {
    const e2e::Video out = e2e::ReadY4m(dir_ + "/out.y4m");
    const size_t luma = size_t(out.width) * out.height;
    std::vector<std::string> shown;
    for (const std::string& f : out.frames)
      if (!shown.empty() || !e2e::IsBlack(f, luma)) shown.push_back(f);
    return shown;
  }
};

// A file at the top of the server comes with a plain GET; one in a folder
// with the time request and the playback POST. Either way every picture of
// the writer's reconstruction is presented once, in order, and the file
// plays to its end.
TEST_F(HttpPlayback, WriterFilePlaysOverHttpEndToEnd) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 40 --size 320x240 --slices 2 --audio gsm"));
  const std::string file = ReadFile(dir_ + "/s.rvxq");
  const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  ASSERT_FALSE(recon.frames.empty());
  httptest::Server server([&](const Request& r) {
    if (r.target == "/vod/kvttime.php") return Answer("<time __servertime=\"1700000000\"/>");
    if (r.target == "/s.rvxq" || r.target == "/vod/s.rvxq") return Answer(file);
    return Answer("not here", "404 Not Found");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  for (const char* path : {"/s.rvxq", "/vod/s.rvxq"}) {
    SCOPED_TRACE(path);
    Shell("rm -f '" + dir_ + "/out.y4m' '" + dir_ + "/qvn_mplayer.xml'");
    ASSERT_EQ(Play(base + path), 0) << ReadFile(dir_ + "/run.log");
    const std::string log = ReadFile(dir_ + "/run.log");
    EXPECT_NE(log.find("Playback ended, EmergencyExit=17"), std::string::npos) << log;
    const std::vector<std::string> shown = StreamPictures();
    ASSERT_EQ(shown.size(), recon.frames.size()) << log;
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(shown[i] == recon.frames[i]) << "picture " << i;
  }
  // What the server was asked, in order (each start of the decoder opens
  // the URL again: the first start restarts at the stream's picture size).
  std::vector<std::string> asked;
  for (const Request& r : server.Requests()) asked.push_back(r.method + " " + r.target);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "GET /s.rvxq");
  EXPECT_EQ(asked.back(), "POST /vod/s.rvxq");
  for (const std::string& a : asked)
    EXPECT_TRUE(a == "GET /s.rvxq" || a == "GET /vod/kvttime.php" || a == "POST /vod/s.rvxq") << a;
}

// A 404 is not played, and a server that stops sending ends the stream
// after the time-out with what came before; the program ends cleanly in
// both cases, with 1 and a last line that says what happened.
TEST_F(HttpPlayback, NotFoundAndStalledServerEndCleanly) {
  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 40 --size 320x240 --audio gsm"));
  const std::string file = ReadFile(dir_ + "/s.rvxq");
  httptest::Server server([&](const Request& r) {
    if (r.target == "/half.rvxq") return Reply{"HTTP/1.0 200 OK\r\n\r\n" + file.substr(0, file.size() / 2), true};
    return Answer("<html>404 Not Found</html>", "404 Not Found");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

  const auto start = Clock::now();
  // A port bound without listening refuses connections: the last line says so.
  {
    const qvtest::HeldPort closed(SOCK_STREAM);
    const std::string host = "127.0.0.1:" + std::to_string(closed.Port());
    EXPECT_EQ(Play("http://" + host + "/s.rvxq"), 1);
    EXPECT_NE(ReadFile(dir_ + "/run.log")
                  .find("quellvane: cannot play http://" + host + "/s.rvxq: connecting to " + host +
                        ": Connection refused\n"),
              std::string::npos)
        << ReadFile(dir_ + "/run.log");
  }
  // Nothing to play: exit code 1 and one last line that names the URL.
  ASSERT_EQ(Play(base + "/missing.rvxq"), 1);
  std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_NE(log.find("quellvane: cannot play " + base +
                     "/missing.rvxq: the server answered with status 404 Not Found: "
                     "not a stream\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("HTTP: the server answered with status 404 Not Found"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot open file " + base + "/missing.rvxq"), std::string::npos) << log;
  EXPECT_NE(log.find("Playback ended"), std::string::npos) << log;
  EXPECT_TRUE(StreamPictures().empty());

  // Half a file: what came is played, and the program ends with 1 and why.
  ASSERT_EQ(Play(base + "/half.rvxq", "HttpTimeoutMs=\"1000\""), 1);
  log = ReadFile(dir_ + "/run.log");
  EXPECT_NE(log.find("HTTP: nothing received for 1000 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("quellvane: cannot play " + base + "/half.rvxq to its end: it ends in the middle of the record at byte"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": nothing received for 1000 ms, the stream ends here\n"), std::string::npos) << log;
  EXPECT_TRUE(log.find("Playback ended, EmergencyExit=16") != std::string::npos ||
              log.find("Playback ended, EmergencyExit=17") != std::string::npos)
      << log;
  EXPECT_FALSE(StreamPictures().empty()) << log;
  EXPECT_LT(SecondsSince(start), 240.0);
}

// Python's web server answers the URL of a folder with a page that lists
// it: the last line says that the reply is no stream file and what it is.
TEST_F(HttpPlayback, AFolderListingIsSaidToBeNoStreamFile) {
  int port = 0;
  {
    const qvtest::HeldPort free(SOCK_STREAM);
    port = free.Port();
  }
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  ASSERT_EQ(Shell("cd '" + dir_ + "' && { python3 -m http.server " + p +
                  " --bind 127.0.0.1 > server.log 2>&1 & echo $! > server.pid; } && "
                  "for i in $(seq 1 100); do python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                  p + "), 1)' 2>/dev/null && exit 0; sleep 0.1; done; exit 1"),
            0)
      << ReadFile(dir_ + "/server.log");
  const std::string url = "http://127.0.0.1:" + p + "/";
  EXPECT_EQ(Play(url), 1);
  Shell("kill $(cat '" + dir_ + "/server.pid')");
  const std::string log = ReadFile(dir_ + "/run.log");
  EXPECT_NE(log.find("quellvane: cannot play " + url +
                     ": the server's reply is not a stream file (Content-Type text/html; charset=utf-8): "
                     "it begins with \"<!DOCTYPE HT\", not with the RVXQ header\n"),
            std::string::npos)
      << log;
}

#endif

}  // namespace
