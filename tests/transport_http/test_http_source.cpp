// Stream files over HTTP, against a threaded HTTP server on loopback: which
// paths are URLs, how a URL is split and checked, the bytes of the time
// request, the plain GET and the enciphered playback POST (read back with
// libxml2 and deciphered), the fall-backs, refused replies, and every wait
// bounded by the time-out and the stop flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../transport_receive/receive_test_support.h"
#include "foundation/message_cipher.h"
#include "http_test_server.h"
#include "foundation/test_hooks.h"
#include "transport/http_source.h"
#include "transport/stream_file_local.h"
#include "transport/test_hooks.h"
#include "xml_oracle.h"

namespace {

using httptest::Answer;
using httptest::Reply;
using httptest::Request;
using Clock = std::chrono::steady_clock;

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Reads the whole source in records of 1,000 bytes, seven at a time.
std::string ReadRecords(StreamFile* f) {
  std::string got;
  std::vector<char> buf(7000);
  for (;;) {
    const size_t n = StreamFileRead(buf.data(), 1000, 7, f);
    got.append(buf.data(), n * 1000);
    if (n < 7) return got;
  }
}

std::string FromNibbleLetters(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += char((s[i] - 'A') | (s[i + 1] - 'A') << 4);
  return out;
}

struct HttpSourceTest : ::testing::Test {
  void SetUp() override {
    rtest::OpenTestSettings();
    rtest::CaptureConsole();
    TerminateMainDecoder.store(0);
    Rx().TransportStop.store(0);
    SetIntSetting("HttpTimeoutMs", 5000);
    SetTextSetting("AuthLogin_dyn", "");
    SetTextSetting("TimeShift", "");
    SetHttpPlaybackKey("");
  }
  void TearDown() override {
    SetHttpDefaultPortForTest(0);
    SetHttpPlaybackKey("");
    TerminateMainDecoder.store(1);
    Rx().TransportStop.store(0);
    SetConsoleSinkForTest(nullptr);
  }
  std::string Url(const httptest::Server& s, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(s.Port()) + path;
  }
};

// "http://" in any case followed by a host is a URL; anything else is a
// local path, a file whose name begins with "http" included.
TEST_F(HttpSourceTest, WhichPathsAreUrls) {
  const struct {
    const char* path;
    bool url;
  } cases[] = {{"http://host/a.bin", true},
               {"HTTP://Host/a.bin", true},
               {"hTtP://h", true},
               {"http://10.0.0.1:8080/x", true},
               {"htt", false},
               {"http", false},
               {"httpclip.rvxq", false},
               {"http_clip.rvxq", false},
               {"http:/host/a", false},
               {"http://", false},
               {"http:///a.bin", false},
               {"ftp://host/a.bin", false},
               {"https://host/a.bin", false},
               {"/data/http://x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsHttpUrl(c.path), c.url) << c.path;

  // A local file named like that opens as a file.
  char dir[] = "/tmp/qv_http_local_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/httpclip.rvxq";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fputs("RVXQ local", out);
  std::fclose(out);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  StreamFile* f = StreamFileOpen("httpclip.rvxq", "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(StreamFileRead(buf, 1, 10, f), 10u);
  EXPECT_STREQ(buf, "RVXQ local");
  StreamFileClose(f);
  ASSERT_EQ(chdir(before), 0);
  std::remove(path.c_str());
  rmdir(dir);
}

TEST_F(HttpSourceTest, UrlParts) {
  const struct {
    const char* url;
    const char *host, *hostName;
    int port;
    const char *path, *fileName, *firstSegment;
  } cases[] = {
      {"http://example.org/live/a.bin", "example.org", "example.org", 80, "/live/a.bin", "a.bin", "/live"},
      {"HTTP://10.1.2.3:8080/clip.bin", "10.1.2.3:8080", "10.1.2.3", 8080, "/clip.bin", "clip.bin", "/"},
      {"http://h/vod/sub/x.rvxq?t=1", "h", "h", 80, "/vod/sub/x.rvxq?t=1", "x.rvxq?t=1", "/vod"},
      {"http://h\\dir\\f.bin", "h", "h", 80, "\\dir\\f.bin", "f.bin", "\\dir"},
      {"http://h/dir/", "h", "h", 80, "/dir/", "", "/dir"},
      {"http://h", "h", "h", 80, "", "h", ""},
  };
  for (const auto& c : cases) {
    HttpUrl u;
    std::string why;
    ASSERT_TRUE(SplitHttpUrl(c.url, &u, &why)) << c.url << ": " << why;
    EXPECT_EQ(u.url, c.url);
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.hostName, c.hostName) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
    EXPECT_EQ(u.fileName, c.fileName) << c.url;
    EXPECT_EQ(u.firstSegment, c.firstSegment) << c.url;
  }
  // The longest host and path still taken.
  HttpUrl u;
  EXPECT_TRUE(SplitHttpUrl(("http://" + std::string(1023, 'h') + "/" + std::string(1022, 'p')).c_str(), &u, nullptr));
  EXPECT_EQ(u.host.size(), 1023u);
  EXPECT_EQ(u.path.size(), 1023u);
}

// A URL that could change the request (a line break, a blank), or whose
// host or path is 1,024 characters or more, is refused before anything is
// sent; the URL itself is not written to the console.
TEST_F(HttpSourceTest, RefusedUrlsNeverReachTheServer) {
  httptest::Server server([](const Request&) { return Answer("RVXQ"); });
  SetHttpDefaultPortForTest(server.Port());
  const std::string p = std::to_string(server.Port());
  const struct {
    std::string url, reason;
  } cases[] = {
      {"http://127.0.0.1/a.bin HTTP/1.1\r\nX-Evil: 1", "control character or a space"},
      {"http://127.0.0.1/a b.bin", "control character or a space"},
      {"http://127.0.0.1/a\tb.bin", "control character or a space"},
      {"http://127.0.0.1/a\x7F.bin", "control character or a space"},
      {"http://127.0.0.1\r\nHost: other/a.bin", "control character or a space"},
      {"http://" + std::string(1024, 'h') + "/a.bin", "host is too long"},
      {"http://127.0.0.1/" + std::string(1023, 'p'), "path is too long"},
      {"http://user:pw@127.0.0.1/a.bin", "user name"},
      {"http://127.0.0.1:0/a.bin", "port"},
      {"http://127.0.0.1:70000/a.bin", "port"},
      {"http://127.0.0.1:/a.bin", "port"},
      {"http://127.0.0.1:8x/a.bin", "port"},
      {"http://:" + p + "/a.bin", "no host"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(SplitHttpUrl(c.url.c_str(), nullptr, &why)) << c.url;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.url << ": " << why;
    EXPECT_EQ(StreamFileOpen(c.url.c_str(), "rb"), nullptr) << c.url;
  }
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_EQ(rtest::CountConsole("X-Evil"), 0);
  EXPECT_EQ(rtest::CountConsole("HTTP: URL refused:"), int(std::size(cases)));
}

// A file at the top of the server (no folder): no time request, one plain
// GET on port 80 (here the test's port), and the body read as the stream
// file in whole records.
TEST_F(HttpSourceTest, PlainGetOfAFileWithoutFolder) {
  const std::string file = Bytes(150500);
  httptest::Server server([&](const Request&) { return Answer(file); });
  SetHttpDefaultPortForTest(server.Port());
  StreamFile* f = StreamFileOpen("HTTP://127.0.0.1/clip.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(StreamFileTell(f), 0);
  EXPECT_FALSE(StreamFileEof(f));
  // 150 whole records; the last 500 bytes make no record.
  EXPECT_EQ(ReadRecords(f), file.substr(0, 150000));
  EXPECT_TRUE(StreamFileEof(f));
  EXPECT_EQ(StreamFileTell(f), 150500);
  StreamFileClose(f);

  const std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw,
            "GET /clip.bin HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHOST: 127.0.0.1\r\n\r\n");
}

// Seeking, as a restart that goes on inside a file does: forward only.
TEST_F(HttpSourceTest, SeekMovesForwardOnly) {
  const std::string file = Bytes(100000);
  httptest::Server server([&](const Request&) { return Answer(file); });
  StreamFile* f = StreamFileOpen(Url(server, "/clip.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[100];
  ASSERT_EQ(StreamFileRead(buf, 1, 100, f), 100u);
  ASSERT_TRUE(StreamFileSeek(f, 70000));
  EXPECT_EQ(StreamFileTell(f), 70000);
  ASSERT_EQ(StreamFileRead(buf, 1, 100, f), 100u);
  EXPECT_EQ(std::string(buf, 100), file.substr(70000, 100));
  EXPECT_FALSE(StreamFileSeek(f, 10));
  EXPECT_FALSE(StreamFileSeek(f, 200000));
  EXPECT_TRUE(StreamFileEof(f));
  StreamFileClose(f);
}

// A file in a folder: the server's time from "/vod/kvttime.php", then the
// playback request as a multipart POST. The server reads the nibble letters,
// finds the enciphered command with the whole URL, the login and the time
// shift, and deciphers it with the key and its own time.
TEST_F(HttpSourceTest, TimeRequestThenEncipheredPlaybackPost) {
  const std::string file = Bytes(30000);
  const uint32_t serverTime = 1700000123u;
  httptest::Server server([&](const Request& r) {
    if (r.target == "/vod/kvttime.php") return Answer("<result __servertime=\"1700000123\" />");
    return Answer(file);
  });
  const std::string url = Url(server, "/vod/clip.bin");
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  SetTextSetting("AuthLogin_dyn", "anna & \"co\"");
  SetTextSetting("TimeShift", "-3600");
  SetHttpPlaybackKey("s3cret-key");
  StreamFile* f = StreamFileOpen(url.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadRecords(f), file);
  StreamFileClose(f);

  const std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, "GET /vod/kvttime.php HTTP/1.1\r\nContent-Type: text/html\r\nHOST: " + host + "\r\n\r\n");

  const Request& post = requests[1];
  EXPECT_EQ(post.header, "POST /vod/clip.bin HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Length: " + std::to_string(post.body.size()) +
                             "\r\nContent-Type: multipart/form-data; boundary=0xPaOkThNeUfVoM\r\n\r\n");
  const std::string head = "--0xPaOkThNeUfVoM\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\n";
  const std::string tail = "\r\n--0xPaOkThNeUfVoM--\r\n";
  ASSERT_GT(post.body.size(), head.size() + tail.size());
  EXPECT_EQ(post.body.substr(0, head.size()), head);
  EXPECT_EQ(post.body.substr(post.body.size() - tail.size()), tail);
  const std::string field = post.body.substr(head.size(), post.body.size() - head.size() - tail.size());
  ASSERT_EQ(field.size() % 2, 0u);
  EXPECT_EQ(field.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);

  const xmloracle::Document outer = xmloracle::Parse(FromNibbleLetters(field));
  ASSERT_TRUE(outer.ok) << FromNibbleLetters(field);
  const xmloracle::Element* e = outer.Find("encrypted");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Names(), (std::vector<std::string>{"enc_data", "_fname", "login", "timeshift"}));
  EXPECT_EQ(e->Attr("_fname"), url);
  EXPECT_EQ(e->Attr("login"), "anna & \"co\"");
  EXPECT_EQ(e->Attr("timeshift"), "-3600");
  const int64_t t = serverTime;
  const std::string inner = xmloracle::WithoutPadding(DecryptMessage(e->Attr("enc_data").c_str(), "s3cret-key", &t));
  const xmloracle::Document command = xmloracle::Parse(inner);
  ASSERT_TRUE(command.ok) << inner;
  const xmloracle::Element* c = command.Find("command");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Attr("data"), "FilePlayback");
  EXPECT_EQ(c->Attr("fname"), "clip.bin");

  // The console shows the request's header fields, never the form data,
  // the login or the key.
  EXPECT_EQ(rtest::CountConsole("POST /vod/clip.bin HTTP/1.1"), 1);
  EXPECT_EQ(rtest::CountConsole(field.substr(0, 40)), 0);
  EXPECT_EQ(rtest::CountConsole("anna"), 0);
  EXPECT_EQ(rtest::CountConsole("s3cret"), 0);
}

// Whenever the time request gives no time, the file is fetched with a
// plain GET.
TEST_F(HttpSourceTest, NoServerTimeFallsBackToGet) {
  SetIntSetting("HttpTimeoutMs", 500);
  const std::string file = Bytes(5000);
  const struct {
    const char* what;
    Reply time;
  } cases[] = {
      {"404", Answer("<html>__servertime=\"5\"</html>", "404 Not Found")},
      {"no __servertime", Answer("<result time=\"1700000123\" />")},
      {"no closing quote", Answer("__servertime=\"1700000123")},
      {"not a number", Answer("__servertime=\"17x0\"")},
      {"shorter than its length", {"HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n__servertime=\"5\"", false}},
      {"longer than the reply buffer", {"HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n__servertime=\"5\"", false}},
      {"bad length", {"HTTP/1.0 200 OK\r\nContent-Length: 1e3\r\n\r\n__servertime=\"5\"", false}},
      {"stalls", {"", true}},
  };
  for (const auto& c : cases) {
    httptest::Server server([&](const Request& r) { return r.target == "/vod/kvttime.php" ? c.time : Answer(file); });
    StreamFile* f = StreamFileOpen(Url(server, "/vod/clip.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(ReadRecords(f), file) << c.what;
    StreamFileClose(f);
    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.what;
    EXPECT_EQ(requests[0].target, "/vod/kvttime.php") << c.what;
    EXPECT_EQ(requests[1].method, "GET") << c.what;
    EXPECT_EQ(requests[1].target, "/vod/clip.bin") << c.what;
  }
}

// A reply that is no stream is not played: the open fails with a line
// saying why, also when the server says nothing at all.
TEST_F(HttpSourceTest, RepliesThatAreNoStreamAreRefused) {
  SetIntSetting("HttpTimeoutMs", 500);
  const struct {
    const char* what;
    Reply reply;
    const char* says;
  } cases[] = {
      {"404", Answer("<html>RVXQ not found</html>", "404 Not Found"), "status 404"},
      {"redirect", Answer("", "302 Found"), "status 302"},
      {"no status line", {"ICY 200 OK\r\n\r\nRVXQ", false}, "status -1"},
      {"negative length", {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nRVXQ", false}, "Content-Length is no length"},
      {"length with letters",
       {"HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nRVXQ", false},
       "Content-Length is no length"},
      {"huge length",
       {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nRVXQ", false},
       "Content-Length is no length"},
      {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nRVXQ\r\n0\r\n\r\n", false}, "chunks"},
      {"header too long",
       {"HTTP/1.0 200 OK\r\nX-Pad: " + std::string(3000, 'a') + "\r\n\r\nRVXQ", false},
       "header is too long"},
      {"cut header", {"HTTP/1.0 200 OK\r\nContent-Le", false}, "closed the connection"},
      {"silent server", {"", true}, "no reply in time"},
  };
  for (const auto& c : cases) {
    httptest::Server server([&](const Request&) { return c.reply; });
    rtest::CaptureConsole();
    const auto start = Clock::now();
    EXPECT_EQ(StreamFileOpen(Url(server, "/clip.bin").c_str(), "rb"), nullptr) << c.what;
    EXPECT_LT(SecondsSince(start), 5.0) << c.what;
    EXPECT_EQ(rtest::CountConsole(c.says), 1) << c.what;
  }
  // Nobody listening.
  int port;
  {
    httptest::Server gone([](const Request&) { return Answer(""); });
    port = gone.Port();
  }
  EXPECT_EQ(StreamFileOpen(("http://127.0.0.1:" + std::to_string(port) + "/clip.bin").c_str(), "rb"), nullptr);
}

// The body ends at its Content-Length even when the server keeps the
// connection open.
TEST_F(HttpSourceTest, BodyEndsAtItsLength) {
  SetIntSetting("HttpTimeoutMs", 60000);
  const std::string file = Bytes(20000);
  httptest::Server server([&](const Request&) {
    Reply r = Answer(file);
    r.stall = true;
    return r;
  });
  StreamFile* f = StreamFileOpen(Url(server, "/clip.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const auto start = Clock::now();
  EXPECT_EQ(ReadRecords(f), file);
  EXPECT_TRUE(StreamFileEof(f));
  EXPECT_LT(SecondsSince(start), 30.0);
  StreamFileClose(f);
}

// A server that stops sending in the middle of the file: the stream ends
// after the time-out without progress, with what arrived before.
TEST_F(HttpSourceTest, StalledBodyEndsAfterTheTimeout) {
  SetIntSetting("HttpTimeoutMs", 400);
  const std::string part = Bytes(12345);
  httptest::Server server([&](const Request&) {
    return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 50000\r\n\r\n" + part, true};
  });
  StreamFile* f = StreamFileOpen(Url(server, "/clip.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const auto start = Clock::now();
  EXPECT_EQ(ReadRecords(f), part.substr(0, 12000));
  const double took = SecondsSince(start);
  EXPECT_GE(took, 0.35);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(StreamFileEof(f));
  EXPECT_EQ(rtest::CountConsole("HTTP: nothing received for 400 ms"), 1);
  // Ended for good: a further read does not wait again.
  char b[10];
  const auto again = Clock::now();
  EXPECT_EQ(StreamFileRead(b, 1, 10, f), 0u);
  EXPECT_LT(SecondsSince(again), 0.3);
  StreamFileClose(f);
}

// The stop of the transport ends a read, the stop of the decoder an open,
// long before the time-out.
TEST_F(HttpSourceTest, StopFlagsEndWaitsOnAStalledServer) {
  SetIntSetting("HttpTimeoutMs", 120000);
  const std::string part = Bytes(3000);
  httptest::Server server([&](const Request& r) {
    if (r.target == "/silent.bin") return Reply{"", true};
    return Reply{"HTTP/1.0 200 OK\r\n\r\n" + part, true};
  });
  const struct {
    const char* path;
    std::atomic<int32_t>* flag;
  } cases[] = {{"/clip.bin", &Rx().TransportStop}, {"/silent.bin", &TerminateMainDecoder}};
  for (const auto& c : cases) {
    StreamFile* f = nullptr;
    size_t got = 0;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      c.flag->store(1);
    });
    const auto start = Clock::now();
    f = StreamFileOpen(Url(server, c.path).c_str(), "rb");
    if (f) {
      char buf[5000];
      got = StreamFileRead(buf, sizeof buf, 1, f);
    }
    const double took = SecondsSince(start);
    stopper.join();
    EXPECT_LT(took, 20.0) << c.path;
    if (c.flag == &Rx().TransportStop) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(got, 0u);  // 3,000 of 5,000 bytes: no whole record
      EXPECT_TRUE(StreamFileEof(f));
    } else {
      EXPECT_EQ(f, nullptr);
    }
    StreamFileClose(f);
    c.flag->store(0);
  }
}

}  // namespace
