// The HTTP client against real servers the tests start on loopback:
// Python's http.server in its HTTP/1.1 and HTTP/1.0 modes, and nginx with
// Basic authentication and as a proxy that asks for its own Basic answer
// (each with its own configuration in a folder of this test process).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "http_test_support.h"
#include "tests/support/temp_folder.h"
#include "utility/http_client.h"

namespace {

using httpclient::ReadBody;
using httpclient::Session;
using httpclient::Status;
using testprocess::ChildProcess;

// The parent folders are made first because an ofstream creates none itself. The stream is a
// temporary, closed at the end of its statement, so the bytes are in the file before a server that
// reads them is started. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same n and seed give the same bytes on each run, so a failure can be repeated. Each byte is
// the low eight bits of one generator value, so zeros, CR and LF can occur and the body
// comparisons cover binary data.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = char(rng());
  return bytes;
}

// The value of the response header name, or empty.
std::string Header(HttpSession* s, const char* name) {
  char line[512];
  uint32_t size = sizeof line;
  // The find call selects the header and the next call copies its line into the buffer, so the
  // order matters. If either fails the result is empty, just as for a header without a value.
  if (HttpFindHeader(s, name) != kHttpOk || HttpNextHeader(s, line, &size) != kHttpOk) return std::string();
  std::string text(line);
  // "X-Client-Port: 40312" becomes " 40312" here and "40312" after the next line. Without a colon,
  // npos + 1 wraps to 0 and nothing is cut.
  text.erase(0, text.find(':') + 1);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

// What one Fetch saw. When the send fails, receive keeps its -1 and the other fields their
// defaults. Two results with the same clientPort came over the same TCP connection, which is how
// the tests tell reuse from reconnecting.
struct Fetched {
  int send = -1, receive = -1, status = 0;
  std::string body;
  int last = 0;
  std::string clientPort;  // as the server saw it
};

// One request on the session (reset first), its response read whole.
Fetched Fetch(HttpSession* s, const std::string& url, int verb = kHttpVerbGet, const std::string* body = nullptr) {
  Fetched f;
  HttpSetVerb(s, verb);
  f.send = HttpSendRequest(s, url.c_str(), body ? body->data() : nullptr, body ? uint32_t(body->size()) : 0,
                           body != nullptr, 10, 0);
  if (f.send != kHttpOk) return f;
  // A failed receive doesn't end the function: status, port and body are still collected, so a
  // test has to check receive itself.
  f.receive = HttpReceiveResponse(s, 10);
  f.status = Status(s);
  f.clientPort = Header(s, "x-client-port");
  const httpclient::Body b = ReadBody(s, 4096);
  f.body = b.bytes;
  f.last = b.last;
  return f;
}

// ---- Python's http.server

class PythonServer {
 public:
  // Starts the script, then waits for its first output line, which carries the port it listens on.
  // No line leaves the port at 0, and Ready() then reports false.
  PythonServer(const std::string& protocol, const std::string& folder)
      : process_({QV_PYTHON3, QV_UTILITY_TEST_DIR "/http_test_server.py", protocol, folder}) {
    const std::string line = process_.ReadLine(20000);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  bool Ready() const { return port_ > 0; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

// The Python tests share this folder, and each call replaces big.bin with the caller's bytes. It
// is called as a constructor argument, so the files exist before the server process starts.
std::string PythonFolder(const std::string& big) {
  const std::string folder = qvtest::ProcessTempFolder() + "python-www";
  WriteFile(folder + "/index.txt", "hello from python\n");
  WriteFile(folder + "/big.bin", big);
  return folder;
}

TEST(HttpPythonServer, Http11KeepsOneConnectionForFilesChunksAndPosts) {
  const std::string big = RandomBytes(300000, 1);
  PythonServer server("HTTP/1.1", PythonFolder(big));
  ASSERT_TRUE(server.Ready());
  Session s(kHttpOptionKeepAlive | kHttpOptionChunkedUpload);

  Fetched f = Fetch(s, server.Url("/big.bin"));
  ASSERT_EQ(f.send, kHttpOk);
  ASSERT_EQ(f.receive, kHttpOk);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.last, kHttpEndOfData);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 300000 binary bytes.
  EXPECT_TRUE(f.body == big) << "body of " << f.body.size() << " bytes";
  const std::string port = f.clientPort;
  // Header() gives an empty string for a missing header, and two empty ports would compare equal,
  // so without this check the reuse tests below could pass with no port at all.
  ASSERT_FALSE(port.empty());

  HttpSessionReset(s);
  f = Fetch(s, server.Url("/chunked"));
  EXPECT_EQ(f.body, "first piece, second piece");
  EXPECT_EQ(f.last, kHttpEndOfData);
  EXPECT_EQ(f.clientPort, port);

  HttpSessionReset(s);
  const std::string payload = "name=value&other=1";
  f = Fetch(s, server.Url("/echo"), kHttpVerbPost, &payload);
  // 10 bytes for "name=value", 1 for "&" and 7 for "other=1" make the 18.
  EXPECT_EQ(f.body, "/echo got 18 bytes: name=value&other=1");
  EXPECT_EQ(f.clientPort, port) << "the trailer of the chunked reply was read off the connection";

  HttpSessionReset(s);
  HttpSetVerb(s, kHttpVerbPost);
  // The body isn't given here but in pieces: 3 bytes, then 4, then an empty write that ends it.
  // The server must report 7 bytes joined in order. Status is read straight after the empty write,
  // with no HttpReceiveResponse call in between.
  ASSERT_EQ(HttpSendRequest(s, server.Url("/upload").c_str(), nullptr, 0, false, 10, 0), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, "abc", 3, 10), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, "defg", 4, 10), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, nullptr, 0, 10), kHttpOk);
  EXPECT_EQ(Status(s), 200);
  EXPECT_EQ(Header(s, "x-client-port"), port);
  EXPECT_EQ(ReadBody(s).bytes, "/upload got 7 bytes: abcdefg");

  HttpSessionReset(s);
  f = Fetch(s, server.Url("/missing.txt"));
  EXPECT_EQ(f.status, 404);
  EXPECT_EQ(f.last, kHttpEndOfData);
  EXPECT_NE(f.body.find("404"), std::string::npos);
}

TEST(HttpPythonServer, Http10RepliesCloseEachConnection) {
  PythonServer server("HTTP/1.0", PythonFolder(RandomBytes(1000, 2)));
  ASSERT_TRUE(server.Ready());
  // The session asks for keep-alive just as in the HTTP/1.1 test, so the differing ports at the
  // end come from the server's protocol version and not from the client's options.
  Session s(kHttpOptionKeepAlive);
  const Fetched first = Fetch(s, server.Url("/index.txt"));
  ASSERT_EQ(first.receive, kHttpOk);
  EXPECT_EQ(first.body, "hello from python\n");
  EXPECT_EQ(first.last, kHttpEndOfData);
  HttpSessionReset(s);
  const Fetched second = Fetch(s, server.Url("/index.txt"));
  ASSERT_EQ(second.receive, kHttpOk) << "an HTTP/1.0 reply is no keep-alive: the client connects again";
  EXPECT_EQ(second.body, "hello from python\n");
  EXPECT_NE(second.clientPort, first.clientPort);
}

// ---- nginx

bool Accepts(int port) {
  // Close-on-exec keeps this probe socket out of child processes. On loopback a port without a
  // listener refuses at once, so polling with this function is quick.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// These have to stay in step with the header value in the map of the configuration that Start()
// writes, because nginx compares the whole value as text.
constexpr char kProxyUser[] = "puser", kProxyPassword[] = "ppass";  // "Basic cHVzZXI6cHBhc3M="

// nginx in one process, in the foreground, with a prefix folder of its own:
// a web server with a Basic-protected folder, and a proxy that asks for its
// own Basic answer (407) before it passes a request on to the Host it names.
class Nginx {
 public:
  // The folders and files are written once; only the ports and the configuration change between
  // attempts. The loop ends at the first successful start or after five tries, and the caller
  // learns which from Ready().
  explicit Nginx(const std::string& big) {
    dir_ = qvtest::ProcessTempFolder() + "nginx";
    WriteFile(dir_ + "/www/public.txt", "public text\n");
    WriteFile(dir_ + "/www/big.bin", big);
    WriteFile(dir_ + "/www/private/secret.txt", "the secret\n");
    // The {PLAIN} prefix tells nginx that the password is stored unhashed.
    WriteFile(dir_ + "/htpasswd", "alice:{PLAIN}wonderland\n");
    // The configuration points nginx's temporary paths at these folders, so it doesn't depend on
    // its built-in locations being writable.
    for (const char* t : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
      std::filesystem::create_directories(dir_ + "/tmp/" + t);
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) Start();
  }

  bool Ready() const { return ready_; }
  int WebPort() const { return web_; }
  int ProxyPort() const { return proxy_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(web_) + path; }

 private:
  void Start() {
    // Ports free at the time of asking; one taken meanwhile makes the start
    // fail, and it is tried again with others.
    web_ = httpclient::FreePort();
    proxy_ = httpclient::FreePort();
    // No port, or the same one twice, uses up this attempt and leaves ready_ false.
    if (web_ == 0 || proxy_ == 0 || web_ == proxy_) return;
    const std::string d = dir_;
    WriteFile(d + "/nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
              "error_log " + d + "/error.log;\npid " + d + "/nginx.pid;\n"
              "events { worker_connections 64; }\n"
              "http {\n"
              "  access_log off;\n"
              "  client_body_temp_path " + d + "/tmp/body;\n  proxy_temp_path " + d + "/tmp/proxy;\n"
              "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
              "  scgi_temp_path " + d + "/tmp/scgi;\n"
              "  default_type application/octet-stream;\n"
              "  map $http_proxy_authorization $proxy_allowed { \"Basic cHVzZXI6cHBhc3M=\" 1; default 0; }\n"
              "  server {\n"
              "    listen 127.0.0.1:" + std::to_string(web_) + ";\n"
              "    root " + d + "/www;\n"
              "    add_header X-Client-Port $remote_port always;\n"
              "    location /private/ { auth_basic \"quellvane test\"; auth_basic_user_file " + d + "/htpasswd; }\n"
              "  }\n"
              "  server {\n"
              "    listen 127.0.0.1:" + std::to_string(proxy_) + ";\n"
              "    location / {\n"
              "      if ($proxy_allowed = 0) {\n"
              "        add_header Proxy-Authenticate 'Basic realm=\"quellvane proxy\"' always;\n"
              "        return 407;\n"
              "      }\n"
              "      proxy_pass http://$http_host$request_uri;\n"
              "      proxy_set_header Proxy-Authorization \"\";\n"
              "      proxy_http_version 1.1;\n"
              "    }\n"
              "  }\n"
              "}\n");
    // The -e option sends errors to the same log even before the configuration has been read.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{QV_NGINX, "-p", d + "/", "-c", d + "/nginx.conf", "-e", d + "/error.log"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !process_->Exited()) {
      // The web server and the proxy listen on separate ports, so both have to accept before a
      // test may run.
      if (Accepts(web_) && Accepts(proxy_)) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached when nginx has exited or the deadline has passed. The process is dropped here so the
    // next attempt begins without it.
    process_.reset();
  }

  std::string dir_;
  int web_ = 0, proxy_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

// One nginx serves the whole suite, as starting it is slow compared with a request. Tests must
// therefore leave its files unchanged.
class HttpNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The bytes come first because the Nginx constructor writes them to its web folder, and the
    // tests compare against this same copy.
    big_ = RandomBytes(200000, 3);
    nginx_ = new Nginx(big_);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a server
  // that isn't there.
  void SetUp() override { ASSERT_TRUE(nginx_->Ready()) << "nginx did not start (see its error.log)"; }

  static Nginx* nginx_;
  static std::string big_;
};
Nginx* HttpNginx::nginx_ = nullptr;
std::string HttpNginx::big_;

TEST_F(HttpNginx, StaticFilesOnOneKeptConnection) {
  Session s(kHttpOptionKeepAlive);
  const Fetched first = Fetch(s, nginx_->Url("/big.bin"));
  ASSERT_EQ(first.receive, kHttpOk);
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(first.body == big_) << first.body.size() << " bytes";
  HttpSessionReset(s);
  const Fetched second = Fetch(s, nginx_->Url("/public.txt"));
  EXPECT_EQ(second.body, "public text\n");
  EXPECT_EQ(second.clientPort, first.clientPort);
}

TEST_F(HttpNginx, BasicAuthentication) {
  {
    Session s(kHttpOptionKeepAlive);
    HttpSetAuthScheme(s, kHttpAuthBasic);
    HttpSetCredentials(s, "alice", "wonderland");
    const Fetched f = Fetch(s, nginx_->Url("/private/secret.txt"));
    ASSERT_EQ(f.send, kHttpOk);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "the secret\n");
    // The next request on the session: challenged and answered again.
    HttpSessionReset(s);
    // Neither scheme nor credentials are set again, so this also shows that HttpSessionReset keeps
    // them. The equal port below shows that the challenge didn't cost the connection.
    const Fetched again = Fetch(s, nginx_->Url("/private/secret.txt"));
    EXPECT_EQ(again.body, "the secret\n");
    EXPECT_EQ(again.clientPort, f.clientPort);
  }
  {
    Session s;
    HttpSetAuthScheme(s, kHttpAuthBasic);
    HttpSetCredentials(s, "alice", "looking-glass");
    const Fetched f = Fetch(s, nginx_->Url("/private/secret.txt"));
    ASSERT_EQ(f.send, kHttpOk);
    EXPECT_EQ(f.status, 401) << "a refused answer is the caller's to read";
    EXPECT_EQ(f.last, kHttpEndOfData);
  }
  {
    Session s;  // no credentials: the 401 is simply the response
    const Fetched f = Fetch(s, nginx_->Url("/private/secret.txt"));
    EXPECT_EQ(f.send, kHttpOk);
    EXPECT_EQ(f.status, 401);
  }
}

TEST_F(HttpNginx, ThroughAProxyThatAsksForItsOwnAnswer) {
  {
    Session s(kHttpOptionKeepAlive);
    ASSERT_EQ(HttpSetProxy(s, "127.0.0.1", uint16_t(nginx_->ProxyPort()), kProxyUser, kProxyPassword), kHttpOk);
    const Fetched f = Fetch(s, nginx_->Url("/public.txt"));
    ASSERT_EQ(f.send, kHttpOk);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "public text\n") << "the proxy found the server by the Host header's port";
  }
  {
    // The proxy's 407 first, then the server's 401 behind it.
    Session s(kHttpOptionKeepAlive);
    // Two separate credentials are at work: puser answers the proxy and alice the server. The
    // server's 401 can appear only once the proxy has accepted its answer, since the 407 is
    // returned before anything is passed on.
    HttpSetProxy(s, "127.0.0.1", uint16_t(nginx_->ProxyPort()), kProxyUser, kProxyPassword);
    HttpSetAuthScheme(s, kHttpAuthBasic);
    HttpSetCredentials(s, "alice", "wonderland");
    const Fetched f = Fetch(s, nginx_->Url("/private/secret.txt"));
    ASSERT_EQ(f.send, kHttpOk);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "the secret\n");
  }
  {
    Session s;  // no proxy credentials: the 407 is the response
    HttpSetProxy(s, "127.0.0.1", uint16_t(nginx_->ProxyPort()), nullptr, nullptr);
    const Fetched f = Fetch(s, nginx_->Url("/public.txt"));
    EXPECT_EQ(f.receive, kHttpOk);
    EXPECT_EQ(f.status, 407);
  }
  {
    Session s;
    // A wrong password gives another header value, so the map falls to its default 0 and the 407
    // comes back. The send still counts as successful, as with the refused 401.
    HttpSetProxy(s, "127.0.0.1", uint16_t(nginx_->ProxyPort()), kProxyUser, "wrong");
    const Fetched f = Fetch(s, nginx_->Url("/public.txt"));
    EXPECT_EQ(f.send, kHttpOk);
    EXPECT_EQ(f.status, 407);
  }
}

}  // namespace
