// A real browser drives the decoder program: headless Chromium, steered over
// its remote-debugging pipe, opens a control page served by a stand-in web
// host, types a file path and presses Play; the page sends the request to
// the decoder's control listener, the decoder plays the file (seen in the
// pictures its recording device presents) and the browser follows the
// redirect back to the web host. The same page served from another origin,
// token and all, is refused and plays nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../end_to_end/e2e_support.h"
#include "foundation/encodings.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "tests/support/test_needs.h"

namespace {

#if defined(QV_DECODER_PATH) && defined(QV_WRITER_PATH)

using e2e::ReadFile;
using e2e::Shell;

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

int BindLoopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int PortOf(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A stand-in web server on the loopback address: fixed pages by path, and a
// record of the request lines it got.
class WebHost {
 public:
  WebHost() {
    listener_ = BindLoopback(0);
    if (listener_ >= 0 && ::listen(listener_, 16) == 0) port_ = PortOf(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  ~WebHost() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  int Port() const { return port_; }
  void Serve(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> g(mu_);
    pages_[path] = html;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_ && listener_ >= 0) {
      pollfd p = {listener_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string text;
      char buf[4096];
      while (text.find("\r\n\r\n") == std::string::npos) {
        pollfd q = {c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, size_t(n));
      }
      const std::string line = text.substr(0, text.find("\r\n"));
      const size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1);
      const std::string path = s1 == std::string::npos ? "" : line.substr(s1 + 1, s2 - s1 - 1);
      std::string reply;
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(line);
        auto it = pages_.find(path);
        const std::string body = it == pages_.end() ? "not here" : it->second;
        reply = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      pollfd q = {c, POLLIN, 0};
      while (::poll(&q, 1, 200) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The recording device writes into a FIFO that this collects: one stream
// for the whole run (a plain file would hold the last start's pictures
// alone).
class Recording {
 public:
  explicit Recording(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // Read and write: the FIFO never reports an end between two starts.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~Recording() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() const { return fd_ >= 0; }
  std::string Data() {
    std::lock_guard<std::mutex> g(mu_);
    return data_;
  }

 private:
  void Run() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(mu_);
      data_.append(buf.data(), size_t(n));
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string data_;
  std::thread thread_;
};

std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// The JSON string that begins at text[p] (its opening quote), unescaped.
std::string JsonString(const std::string& text, size_t p) {
  std::string out;
  for (++p; p < text.size() && text[p] != '"'; ++p) {
    if (text[p] != '\\' || p + 1 >= text.size()) {
      out += text[p];
      continue;
    }
    const char e = text[++p];
    if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'r') out += '\r';
    else if (e == 'b') out += '\b';
    else if (e == 'f') out += '\f';
    else if (e == 'u' && p + 4 < text.size()) {
      const unsigned v = unsigned(std::strtoul(text.substr(p + 1, 4).c_str(), nullptr, 16));
      p += 4;
      if (v < 0x80) {
        out += char(v);
      } else if (v < 0x800) {
        out += char(0xC0 | (v >> 6));
        out += char(0x80 | (v & 0x3F));
      } else {
        out += char(0xE0 | (v >> 12));
        out += char(0x80 | ((v >> 6) & 0x3F));
        out += char(0x80 | (v & 0x3F));
      }
    } else {
      out += e;
    }
  }
  return out;
}

// The string value of "field" in a message, or empty.
std::string Field(const std::string& message, const std::string& field) {
  const std::string key = "\"" + field + "\":\"";
  const size_t p = message.find(key);
  return p == std::string::npos ? std::string() : JsonString(message, p + key.size() - 1);
}

// Headless Chromium on its remote-debugging pipe: commands go to its fd 3,
// answers and events come from its fd 4, each message ended by a NUL.
class Browser {
 public:
  ~Browser() { Stop(); }

  bool Start(const std::string& dir) {
    int toChrome[2], fromChrome[2];
    if (::pipe2(toChrome, O_CLOEXEC) != 0 || ::pipe2(fromChrome, O_CLOEXEC) != 0) return false;
    const std::string profile = "--user-data-dir=" + dir + "/chromium-profile";
    const std::string log = dir + "/chromium.log";
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     profile,
                                     "--remote-debugging-pipe",
                                     "about:blank"};
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int in = ::fcntl(toChrome[0], F_DUPFD, 100), out = ::fcntl(fromChrome[1], F_DUPFD, 100);
      ::dup2(in, 3);
      ::dup2(out, 4);
      const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(toChrome[0]);
    ::close(fromChrome[1]);
    to_ = toChrome[1];
    from_ = fromChrome[0];
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
  }

  // Sends a command and returns its answer (empty after the time-out).
  std::string Call(const std::string& method, const std::string& params, int seconds = 60) {
    const int id = ++lastId_;
    std::string m = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (!session_.empty()) m += ",\"sessionId\":\"" + session_ + "\"";
    m += "}";
    m += '\0';
    if (::write(to_, m.data(), m.size()) != ssize_t(m.size())) return std::string();
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (size_t nul; (nul = buffer_.find('\0')) != std::string::npos;) {
        std::string message = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        if (message.rfind(prefix, 0) == 0) return message;
      }
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) return std::string();
      pollfd p = {from_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return std::string();
      buffer_.append(buf, size_t(n));
    }
  }

  // Opens a page target and talks to it from now on.
  bool OpenTab(int seconds) {
    const std::string created = Call("Target.createTarget", "{\"url\":\"about:blank\"}", seconds);
    const std::string target = Field(created, "targetId");
    if (target.empty()) return false;
    const std::string attached =
        Call("Target.attachToTarget", "{\"targetId\":" + JsonQuote(target) + ",\"flatten\":true}");
    session_ = Field(attached, "sessionId");
    return !session_.empty();
  }

  bool Navigate(const std::string& url) {
    return !Call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}").empty();
  }

  // The string value of a JavaScript expression in the page.
  std::string Eval(const std::string& expression) {
    const std::string answer =
        Call("Runtime.evaluate", "{\"expression\":" + JsonQuote("String((" + expression + "))") +
                                     ",\"returnByValue\":true}");
    return Field(answer, "value");
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int lastId_ = 0;
  std::string buffer_, session_;
};

// The control page of the web host: the user types a path and presses Play;
// the page sends the file playback request, with the installation's token,
// to the decoder's listener.
std::string ControlPage(int listenerPort, const std::string& token, int webPort) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"></head><body>\n"
         "<input id=\"fpath\"><button id=\"play\" type=\"button\">Play</button>\n"
         "<script>\n"
         "function b64(s) { let t = ''; for (const c of new TextEncoder().encode(s)) t += String.fromCharCode(c);"
         " return btoa(t); }\n"
         "document.getElementById('play').onclick = () => {\n"
         "  const path = document.getElementById('fpath').value;\n"
         "  location.assign('http://127.0.0.1:" + std::to_string(listenerPort) + "/kick?token=" + token +
         "' + '&fname=' + b64(path.split('/').pop()) + '&fpath=' + b64(path) + '&url=' + b64('1')"
         " + '&timeshift=' + b64('5') + '&sip_web=' + b64('127.0.0.1:" + std::to_string(webPort) + "'));\n"
         "};\n"
         "</script></body></html>\n";
}

class BrowserControl : public e2e::PlayerFolder {
 protected:
  BrowserControl() : PlayerFolder("ctl") {}
  void TearDown() override {
    browser_.Stop();
    if (decoder_ > 0) {
      ::kill(-decoder_, SIGTERM);
      if (!WaitUntil([&] { return ::waitpid(decoder_, nullptr, WNOHANG) == decoder_; }, 15)) {
        ::kill(-decoder_, SIGKILL);
        ::waitpid(decoder_, nullptr, 0);
      }
    }
    PlayerFolder::TearDown();
  }

  // The decoder program, idle (no options), in the folder.
  void StartDecoder(int listenerPort) {
    decoder_ = ::fork();
    ASSERT_GE(decoder_, 0);
    if (decoder_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::setenv("QUELLVANE_CONTROL_PORT", std::to_string(listenerPort).c_str(), 1);
      ::setenv("QUELLVANE_INSTANCE", Instance().c_str(), 1);
      ::setenv("QUELLVANE_PACING", "off", 1);
      ::setenv("QUELLVANE_VIDEO_DEVICE", "y4m:out.y4m", 1);
      ::setenv("QUELLVANE_AUDIO_DEVICE", "none", 1);
      const int logFd = ::open("decoder.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      // Live input on a UDP port of the same number (nothing sends to it)
      // while the listener waits for the page's requests.
      const std::string port = std::to_string(listenerPort);
      ::execl("./quellvane", "quellvane", "/p", port.c_str(), nullptr);
      ::_exit(127);
    }
  }

  Browser browser_;
  pid_t decoder_ = -1;
};

TEST_F(BrowserControl, PageOfTheWebHostPlaysAFileAndAForeignPageIsRefused) {
  if (Shell("command -v chromium > /dev/null") != 0) GTEST_SKIP() << "chromium is not installed";
  ASSERT_TRUE(qvtest::ExpectNeedDeclared("browser", "Chromium"));
  ::signal(SIGPIPE, SIG_IGN);

  ASSERT_NO_FATAL_FAILURE(Write("--pattern moving --frames 30 --size 320x240 --slices 2"));
  ASSERT_EQ(Shell("cd '" + dir_ + "' && '" QV_WRITER_PATH "' stream --out foreign.rvxq --pattern bars --frames 10 "
                  "--size 320x480 > foreign.log 2>&1"),
            0);
  const std::string wanted = dir_ + "/s.rvxq", foreign = dir_ + "/foreign.rvxq";

  // The web host whose pages may drive the decoder, and another origin.
  WebHost web, other;
  ASSERT_GT(web.Port(), 0);
  ASSERT_GT(other.Port(), 0);
  SetSettingsFolderForTest(dir_ + "/");
  initXML();
  SetTextSetting("ControlWebHost", ("127.0.0.1:" + std::to_string(web.Port())).c_str());
  closeXML();
  SetSettingsFolderForTest("");

  Recording recording(dir_ + "/out.y4m");
  ASSERT_TRUE(recording.Open());
  int listenerPort;
  {
    const int probe = BindLoopback(0);
    ASSERT_GE(probe, 0);
    listenerPort = PortOf(probe);
    ::close(probe);
  }
  ASSERT_NO_FATAL_FAILURE(StartDecoder(listenerPort));
  const std::string tokenFile = dir_ + "/qvn_control.token";
  ASSERT_TRUE(WaitUntil([&] { return Accepts(listenerPort) && ReadFile(tokenFile).size() >= 64; }, 180))
      << ReadFile(dir_ + "/decoder.log");
  const std::string token = ReadFile(tokenFile).substr(0, 64);

  // The web host puts the token into its page; the other origin serves the
  // very same page, as if the token had leaked.
  const std::string page = ControlPage(listenerPort, token, web.Port());
  web.Serve("/", page);
  web.Serve("/ls/kvt_kick.php", "<html><body>back at the web host</body></html>");
  other.Serve("/", page);

  ASSERT_TRUE(browser_.Start(dir_));
  if (!browser_.OpenTab(120))
    GTEST_SKIP() << "chromium cannot start: " << ReadFile(dir_ + "/chromium.log");

  auto press = [&](int port, const std::string& path) {
    ASSERT_TRUE(browser_.Navigate("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_TRUE(WaitUntil([&] { return browser_.Eval("document.readyState") == "complete" &&
                                       browser_.Eval("!!document.getElementById('play')") == "true"; },
                          60))
        << browser_.Eval("location.href");
    EXPECT_EQ(browser_.Eval("document.getElementById('fpath').value = " + JsonQuote(path) +
                            ", document.getElementById('play').click(), 'pressed'"),
              "pressed");
  };
  const std::string listenerOrigin = "http://127.0.0.1:" + std::to_string(listenerPort) + "/";

  // The foreign page: the listener answers 403 and nothing plays.
  ASSERT_NO_FATAL_FAILURE(press(other.Port(), foreign));
  EXPECT_TRUE(WaitUntil([&] { return browser_.Eval("location.href").rfind(listenerOrigin, 0) == 0 &&
                                     browser_.Eval("document.body ? document.body.innerText.trim() : ''") == "Forbidden"; },
                        60))
      << browser_.Eval("location.href") << "\n" << browser_.Eval("document.body.innerText");
  EXPECT_NE(ReadFile(dir_ + "/decoder.log").find("refused: foreign Referer"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ + "/qvn_mplayer.xml").find("TimeShift"), std::string::npos)
      << "a refused request changed a setting";

  // The web host's page: the browser is sent back to the web host, and the
  // decoder plays the file.
  ASSERT_NO_FATAL_FAILURE(press(web.Port(), wanted));
  const std::string kick = "http://127.0.0.1:" + std::to_string(web.Port()) + "/ls/kvt_kick.php";
  EXPECT_TRUE(WaitUntil([&] { return browser_.Eval("location.href") == kick; }, 60))
      << browser_.Eval("location.href") << "\n" << browser_.Eval("document.body.innerText");

  const e2e::Video recon = e2e::ReadY4m(dir_ + "/recon.y4m");
  ASSERT_EQ(recon.frames.size(), 30u);
  // The recording holds the requested file's pictures: every picture once,
  // in order, after black start pictures (and before what the starts after
  // the file's end show).
  auto played = [&] {
    for (const e2e::Video& v : e2e::SplitY4m(recording.Data())) {
      if (v.width != recon.width || v.height != recon.height) continue;
      size_t first = 0;
      while (first < v.frames.size() && v.frames[first] != recon.frames[0]) ++first;
      if (v.frames.size() - first >= recon.frames.size() &&
          std::equal(recon.frames.begin(), recon.frames.end(), v.frames.begin() + long(first)))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil(played, 300)) << [&] {
    std::string sizes = "streams recorded:";
    for (const e2e::Video& v : e2e::SplitY4m(recording.Data()))
      sizes += " " + std::to_string(v.width) + "x" + std::to_string(v.height) + "/" + std::to_string(v.frames.size());
    return sizes + "\n" + ReadFile(dir_ + "/decoder.log");
  }();

  const std::string log = ReadFile(dir_ + "/decoder.log");
  EXPECT_NE(log.find("Playing the request of the control listener"), std::string::npos);
  EXPECT_EQ(log.find("foreign.rvxq"), std::string::npos) << "the foreign request was played";
  for (const e2e::Video& v : e2e::SplitY4m(recording.Data()))
    EXPECT_FALSE(v.width == 320 && v.height == 480) << "pictures of the foreign file were presented";
  EXPECT_NE(ReadFile(dir_ + "/qvn_mplayer.xml").find("TimeShift=\"5\""), std::string::npos);

  bool kicked = false;
  for (const std::string& line : web.Requests()) kicked = kicked || line == "GET /ls/kvt_kick.php HTTP/1.1";
  EXPECT_TRUE(kicked);
  for (const std::string& line : other.Requests()) EXPECT_EQ(line.find("kvt_kick"), std::string::npos);

  // The listener's own page says what became of its request: a file that
  // is not there starts nothing, one that is plays.
  const auto playOnOwnPage = [&](const std::string& path) {
    ASSERT_TRUE(browser_.Navigate(listenerOrigin + "control"));
    ASSERT_TRUE(WaitUntil([&] { return browser_.Eval("document.readyState") == "complete" &&
                                       browser_.Eval("!!document.getElementById('playfile')") == "true"; },
                          60));
    EXPECT_EQ(browser_.Eval("document.getElementById('status').textContent"), "");
    EXPECT_EQ(browser_.Eval("document.getElementById('fpath').value = " + JsonQuote(path) +
                            ", document.getElementById('playfile').click(), 'pressed'"),
              "pressed");
  };
  const auto said = [&] { return browser_.Eval("document.getElementById('status') ? "
                                               "document.getElementById('status').textContent : ''"); };
  const std::string missing = dir_ + "/no such <b>file</b>.rvxq";
  ASSERT_NO_FATAL_FAILURE(playOnOwnPage(missing));
  EXPECT_TRUE(WaitUntil([&] { return said() == "Nothing started: " + missing + " does not exist or cannot be read."; },
                        60))
      << said();
  ASSERT_NO_FATAL_FAILURE(playOnOwnPage(wanted));
  EXPECT_TRUE(WaitUntil([&] { return said() == "Playing " + wanted + "."; }, 60)) << said();
}

#endif

}  // namespace
