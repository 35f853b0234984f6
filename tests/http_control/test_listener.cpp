// The control listener on a real loopback socket: what it answers, what it
// hands over and saves, what refused requests leave alone, clients that stay
// silent or reset, the token file and the control page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/channel_arguments.h"
#include "decoder/control_glue.h"
#include "decoder/http_control.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "platform/time.h"

namespace {

// The fixture tests start the control listener on a free loopback port inside a temporary folder,
// send it raw HTTP text and compare the replies byte for byte. What an accepted request hands over
// is then fetched with TakeControlRequest, and the settings file, log and captured console text
// show what was saved or left alone. Pending request, settings, console sink and working directory
// belong to the whole process, so SetUp clears what an earlier test left and TearDown undoes its
// own changes. The two tests outside the fixture need no running listener: one exercises the token
// file, the other the loop that replays requests.
std::string B64(const std::string& s) { return Base64Encode(s.data(), s.size()); }

// As a URL's query carries a text: letters, digits and "-_.~" as they are.
std::string PercentEncoded(const std::string& s) {
  std::string out;
  // Room for exactly one escape: a percent sign, two hex digits and the closing NUL. The loop
  // variable is unsigned, so byte 0xC3 prints as %C3 and is not sign-extended into more digits,
  // and isalnum never gets a negative value.
  char hex[4];
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Guards the captured text: the listener works alongside the test, so console output can arrive
// while the test is reading.
std::mutex consoleMutex;
// Hands out the text without locking. Capture and Console hold the mutex around it; SetUp clears
// it before the sink is set and the listener started.
std::string& ConsoleText() {
  static std::string text;
  return text;
}
void Capture(const char* text) {
  std::lock_guard<std::mutex> g(consoleMutex);
  ConsoleText() += text;
}
std::string Console() {
  std::lock_guard<std::mutex> g(consoleMutex);
  return ConsoleText();
}

// The result becomes a std::string before buf goes out of scope, so callers may keep it.
std::string Setting(const char* key) {
  char buf[kSettingTextSize];
  return GetTextSetting(key, buf, "<none>");
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int Connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Everything the peer sends until it closes (at most timeoutMs).
std::string ReadToEnd(int s, int timeoutMs) {
  std::string out;
  const uint32_t start = platform::TimeGetTime();
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps: start
    // 0xFFFFFFF0 and now 0x10 give 32.
    const int left = timeoutMs - int(platform::TimeGetTime() - start);
    if (left <= 0) break;
    pollfd p = {s, POLLIN, 0};
    // A time-out, an error and a close by the peer all end the loop with what has arrived so far,
    // so the caller cannot tell them apart from the result.
    if (::poll(&p, 1, left) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// Lingering switched on with zero seconds makes close drop the connection with a TCP reset instead
// of the usual orderly end.
void Reset(int s) {
  linger l = {1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(s);
}

// Compared whole, so a changed header fails the tests. The length 10 is the nine letters of
// "Forbidden" and its line end.
const char kForbiddenReply[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n\r\nForbidden\n";

// Gives each test a fresh folder, used as both working and settings folder, and a listener of its
// own. The helpers send whatever text they are given, so a test can also send malformed requests.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvctlXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Settings still open from earlier are closed before the folder changes; initXML then opens
    // those of the new folder.
    closeXML();
    SetSettingsFolderForTest(dir_);
    initXML();
    // Tests redirect to both of these hosts, one listed with a port and one without. A redirect to
    // evil.example, which is not listed, must be refused.
    SetTextSetting("ControlWebHost", "web.example:8080 portal.example");
    // A request that an earlier test left untaken would otherwise be mistaken for one of this
    // test's.
    std::vector<std::string> drop;
    while (TakeControlRequest(&drop)) {
    }
    ConsoleText().clear();
    SetConsoleSinkForTest(&Capture);
    Start(3000);
  }
  // The order matters: the listener stops before the sink, log and settings it may use are taken
  // down, and the working directory is left before the folder is deleted.
  void TearDown() override {
    StopHttpControlListener();
    SetConsoleSinkForTest(nullptr);
    CloseLogFile();
    closeXML();
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Also called in the middle of a test, after StopHttpControlListener, to change the read
  // time-out; port_ and token_ are read anew each time. Port 0 lets the system choose a free port,
  // so parallel runs do not collide.
  void Start(uint32_t readTimeoutMs) {
    ControlListenerOptions o;
    o.port = 0;
    o.readTimeoutMs = readTimeoutMs;
    ASSERT_TRUE(StartHttpControlListenerWith(o));
    port_ = HttpControlListenerPort();
    ASSERT_GT(port_, 0);
    // The file ends its token with a line end, which must go before the length check and before
    // the token is put into a URL.
    token_ = ReadFile(dir_ + ControlTokenFileName);
    while (!token_.empty() && token_.back() == '\n') token_.pop_back();
    ASSERT_EQ(token_.size(), 64u);
  }
  // The port is part of the line, so it must be built after Start. Tests that want a refusal write
  // their own Host line instead.
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  // Sends the segments with a pause between them; returns the whole reply.
  std::string Exchange(const std::vector<std::string>& segments, int gapMs = 0) {
    const int s = Connect(port_);
    if (s < 0) return "<no connection>";
    for (size_t i = 0; i < segments.size(); ++i) {
      // Without the pause the system could deliver neighbouring segments together, and the
      // listener would not see the split.
      if (i > 0 && gapMs > 0) usleep(useconds_t(gapMs) * 1000);
      // A failed send ends the sending but not the exchange: the listener may already have
      // answered and closed, and that reply is still read. MSG_NOSIGNAL keeps a closed peer from
      // killing the test program with SIGPIPE.
      if (::send(s, segments[i].data(), segments[i].size(), MSG_NOSIGNAL) < 0) break;
    }
    std::string reply = ReadToEnd(s, 30000);
    ::close(s);
    return reply;
  }
  // The query goes out as given, so values must already be encoded. Each extra header must bring
  // its own line end, since the blank line follows directly.
  std::string Get(const std::string& query, const std::string& extraHeaders = "") {
    return Exchange({"GET /kick?" + query + " HTTP/1.1\r\n" + HostLine() + extraHeaders + "\r\n"});
  }
  std::string Token() const { return "token=" + token_; }

  std::string dir_, old_, token_;
  int port_ = 0;
};

TEST_F(Listener, RequestSplitOverSegmentsKeepsItsKeys) {
  const std::string request = "GET /kick?" + Token() + "&sip=" + B64("10.1.2.3") + "&sp=" + B64("1770") +
                              "&sip_web=" + B64("web.example:8080") + "&l=" + B64("user") + "&p=" + B64("secret") +
                              " HTTP/1.1\r\n" + HostLine() + "Referer: http://web.example:8080/page\r\n\r\n";
  // Cut inside the token, inside a key, inside a header and between the two
  // line ends of the blank line.
  const size_t cuts[] = {request.find("token=") + 20, request.find("&sp=") + 2, request.find("Referer") + 3,
                         request.size() - 2};
  // Four cuts make five segments. The cuts must be in rising order, because cut - from is unsigned
  // and would wrap.
  std::vector<std::string> segments;
  size_t from = 0;
  for (size_t cut : cuts) {
    segments.push_back(request.substr(from, cut - from));
    from = cut;
  }
  segments.push_back(request.substr(from));
  // Four pauses of 100 ms come to about 400 ms, well below the 3000 ms read time-out set in SetUp.
  const std::string reply = Exchange(segments, 100);
  EXPECT_EQ(reply,
            "HTTP/1.1 302 Found\r\n"
            "Date: Thu, 13 May 2010 03:07:43 GMT\r\n"
            "Server: Apache/2.2.15 (Win32) mod_ssl/2.2.15 OpenSSL/0.9.8m PHP/5.2.13\r\n"
            "X-Powered-By: PHP/5.2.13\r\n"
            "Location: http://web.example:8080/ls/kvt_kick.php\r\n"
            "Content-Length: 5\r\n"
            "Content-Type: text/html\r\n"
            "\r\n"
            "sdsds");

  std::vector<std::string> list;
  ASSERT_TRUE(TakeControlRequest(&list));
  // The one sp value, 1770, appears twice: after /p and as the port behind the server address.
  // Keys the request did not carry, such as /rep and /net1, stay in the list with empty values.
  EXPECT_EQ(list, (std::vector<std::string>{"QuellvaneTransport", "/p", "1770", "/server", "10.1.2.3", "1770",
                                            "/rep", "", "/net1", "", "/net2", "", "/net3", "", "/s_login", "user",
                                            "/s_pass", "secret"}));
  // Taking the request does not clear this list; it still describes the channel afterwards.
  EXPECT_EQ(ControlChannelArguments(), list);
  // Saved as channel record 6, the password protected for the user.
  const std::string saved = Setting("channel_arguments_6");
  // Finding the text at position 0 means "starts with". The protected password after qvp1: is not
  // compared here; parsing the saved text back into the same list proves it can be recovered.
  EXPECT_EQ(saved.rfind("QuellvaneTransport /p 1770 /server 10.1.2.3 1770 /rep \"\" /net1 \"\" /net2 \"\" /net3 \"\" "
                        "/s_login user /s_pass qvp1:",
                        0),
            0u)
      << saved;
  EXPECT_EQ(ParseStoredChannelArguments(saved.c_str()), list);
  EXPECT_EQ(Setting("current_channel"), "6");
  EXPECT_EQ(ReadFile(dir_ + "qvn_mplayer.xml").find("secret"), std::string::npos);
}

// Each case spoils one thing in a request that is otherwise in order, so the refusal has one
// cause. The requests built on the file query carry timeshift 99 against a stored 7, so a value
// saved before the refusal would show in the settings file.
TEST_F(Listener, RefusedRequestsChangeNoSetting) {
  SetTextSetting("TimeShift", "7");
  const std::string before = ReadFile(dir_ + "qvn_mplayer.xml");
  const std::string file = Token() + "&fname=" + B64("a.rvxq") + "&url=" + B64("1") + "&timeshift=" + B64("99") +
                           "&sip_web=" + B64("portal.example");
  const std::string server = Token() + "&sip=" + B64("10.1.2.3") + "&sip_web=" + B64("portal.example");
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"no token", "GET /kick?" + file.substr(file.find('&') + 1) + " HTTP/1.1\r\n" + HostLine() + "\r\n"},
      {"wrong Host", "GET /kick?" + file + " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port_) +
                         "\r\n\r\n"},
      {"foreign Origin", "POST /kick?" + file + " HTTP/1.1\r\n" + HostLine() +
                             "Origin: http://evil.example\r\nContent-Length: 3\r\n\r\nabc"},
      {"control characters", "GET /kick?" + file + "&fpath=" + B64("/m/a\r\nb.rvxq") + " HTTP/1.1\r\n" +
                                 HostLine() + "\r\n"},
      {"foreign redirect", "GET /kick?" + file + "&sip_web2=" + B64("http://evil.example/") + " HTTP/1.1\r\n" +
                               HostLine() + "\r\n"},
      {"value too long", "GET /kick?" + file + "&fpath=" + B64(std::string(600, 'a')) + " HTTP/1.1\r\n" +
                             HostLine() + "\r\n"},
      {"port 0", "GET /kick?" + server + "&sp=" + B64("0") + " HTTP/1.1\r\n" + HostLine() + "\r\n"},
      {"headers beyond 4,095 bytes", "GET /kick?" + file + " HTTP/1.1\r\n" + HostLine() + "X-Fill: " +
                                         std::string(5000, 'x') + "\r\n\r\n"},
  };
  // The reply is the same for each case and tells the client no reason; the reason goes to the
  // console.
  for (const Case& c : cases) EXPECT_EQ(Exchange({c.request}), kForbiddenReply) << c.name;
  EXPECT_EQ(ReadFile(dir_ + "qvn_mplayer.xml"), before);
  EXPECT_FALSE(ControlRequestPending());
  std::vector<std::string> list;
  EXPECT_FALSE(TakeControlRequest(&list));
  size_t refusals = 0;
  const std::string console = Console();
  // Searching on from p + 1 counts the separate mentions: eight cases must give eight, one refusal
  // line each.
  for (size_t p = console.find("refused"); p != std::string::npos; p = console.find("refused", p + 1)) ++refusals;
  EXPECT_EQ(refusals, std::size(cases)) << console;
  // The token never reaches the console.
  EXPECT_EQ(console.find(token_), std::string::npos);
}

TEST_F(Listener, FileRequestSavesTimeShiftAndKeepsThePasswordOutOfTheLog) {
  SetIntSetting("LOG", 1);
  OpenLogFile(-1);
  // Quotes, spaces and a "/file" after a blank test that the path stays one argument and is not
  // split into a second option.
  const std::string path = "/media/a \"b\" /file c.rvxq";
  const std::string reply = Get(Token() + "&fname=" + B64("c.rvxq") + "&url=" + B64("1") + "&fpath=" + B64(path) +
                                "&l=" + B64("user") + "&p=" + B64("pa55word-xyz") + "&timeshift=" + B64("120") +
                                "&sip_web2=" + B64("http://web.example:8080/back"));
  // sip_web2 is a complete address and is used unchanged, whereas sip_web names a host to which
  // /ls/kvt_kick.php is added.
  EXPECT_EQ(reply, ControlReplyRedirect("http://web.example:8080/back"));
  EXPECT_EQ(Setting("TimeShift"), "120");

  std::vector<std::string> list;
  ASSERT_TRUE(TakeControlRequest(&list));
  // Login and password are not among the arguments; they are kept apart and checked in the next
  // lines.
  EXPECT_EQ(list, (std::vector<std::string>{"QuellvaneTransport", "/file", path}));
  EXPECT_EQ(Setting("AuthLogin_dyn"), "user");
  EXPECT_EQ(HttpPlaybackKeyText(), "pa55word-xyz");
  EXPECT_EQ(Setting("current_channel"), "0");

  CloseLogFile();
  const std::string log = ReadFile(dir_ + "qvp_log.txt");
  EXPECT_NE(log.find("ListenToHTTP: login=user; srv=; web=; fpath=" + path + "; fname=c.rvxq;"), std::string::npos)
      << log;
  // Searching for the first part of the password also catches a shortened copy.
  EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
  EXPECT_EQ(Console().find("pa55word"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ + "qvn_mplayer.xml").find("pa55word"), std::string::npos);
}

TEST_F(Listener, SilentAndResettingClientsHoldUpNobody) {
  // A silent client is let go after the read time-out.
  StopHttpControlListener();
  Start(400);
  const int quiet = Connect(port_);
  ASSERT_GE(quiet, 0);
  // An empty result could also mean that the 20 seconds ran out. The poll without waiting settles
  // it: a connection closed by the listener counts as readable, an open silent one does not.
  EXPECT_EQ(ReadToEnd(quiet, 20000), "");
  pollfd p = {quiet, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1) << "the silent connection is still open";
  ::close(quiet);

  // With a time-out far beyond this test: silent and half-sent connections
  // stay open while others are answered, and resets cost the listener
  // nothing.
  StopHttpControlListener();
  // 600 seconds is far longer than the 30 that Exchange waits, so a listener that served one
  // connection at a time would fail here rather than pass slowly.
  Start(600000);
  const int silent = Connect(port_);
  const int half = Connect(port_);
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  // There is no blank line at the end, so the request stays unfinished.
  const std::string partial = "GET /kick?" + Token();
  ::send(half, partial.data(), partial.size(), MSG_NOSIGNAL);
  // Even rounds reset a connection that sent nothing, odd rounds one that sent half a request, 15
  // of each.
  for (int k = 0; k < 30; ++k) {
    const int s = Connect(port_);
    ASSERT_GE(s, 0);
    if (k % 2) ::send(s, partial.data(), partial.size(), MSG_NOSIGNAL);
    Reset(s);
  }
  EXPECT_EQ(Exchange({"OPTIONS / HTTP/1.1\r\n" + HostLine() + "\r\n"}),
            "HTTP/1.1 200 Found\r\n"
            "Date: Thu, 12 Dec 2013 03:07:43 GMT\r\n"
            "Server: Apache/2.2.15 (Win32) mod_ssl/2.2.15 OpenSSL/0.9.8m PHP/5.2.13\r\n"
            "X-Powered-By: PHP/5.2.13\r\n"
            "Content-Length: 5\r\n"
            "Content-Type: text/html\r\n"
            "\r\n"
            "sdsds");
  EXPECT_FALSE(ControlRequestPending()) << "OPTIONS changed something";
  // What is no request of the listener's is answered as such.
  EXPECT_EQ(Exchange({"\x16\x03\x01\x02\x05\r\n\r\n"}), ControlReplyBadRequest());
  // Token and Host are right here and in the next request, so the method alone decides: DELETE is
  // known but not allowed, BREW is not known at all.
  EXPECT_EQ(Exchange({"DELETE /kick?" + Token() + " HTTP/1.1\r\n" + HostLine() + "\r\n"}),
            ControlReplyMethodNotAllowed());
  EXPECT_EQ(Exchange({"BREW /kick?" + Token() + " HTTP/1.1\r\n" + HostLine() + "\r\n"}), ControlReplyNotImplemented());
  EXPECT_FALSE(ControlRequestPending()) << "a bad request changed something";
  // The silent and the half-sent connection are still open at this point, and an ordinary request
  // must get through beside them.
  const std::string reply = Get(Token() + "&sip=" + B64("10.1.2.3") + "&sp=" + B64("5000") + "&sip_web=" +
                                B64("portal.example"));
  EXPECT_EQ(reply, ControlReplyRedirect("http://portal.example/ls/kvt_kick.php"));
  EXPECT_TRUE(ControlRequestPending());
  ::close(silent);
  ::close(half);
}

TEST_F(Listener, ControlPageWithTheTokenForTheOwner) {
  // The page is asked for without a token, because it is what delivers the token to the browser.
  // The Host line and the user who connects decide instead.
  const std::string page = Exchange({"GET /control HTTP/1.1\r\n" + HostLine() + "\r\n"});
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("const TOKEN = \"" + token_ + "\";"), std::string::npos);
  EXPECT_EQ(Exchange({"GET /control HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port_) + "\r\n\r\n"}),
            kForbiddenReply);
}

// A request of the listener's own page comes back to it with what became
// of it; a local file that is not there starts nothing.
TEST_F(Listener, ControlPageIsToldWhatItsRequestStarted) {
  const std::string page = "http://127.0.0.1:" + std::to_string(port_) + "/control";
  // The space in the name shows up as %20 in the redirect, which checks the encoding of the what
  // value.
  const std::string present = dir_ + "clip one.rvxq";
  { std::ofstream(present) << "RVXQ"; }
  const auto file = [&](const std::string& path) {
    return Get(Token() + "&fname=" + B64("x.rvxq") + "&url=" + B64("1") + "&fpath=" + B64(path) + "&sip_web2=" +
               B64(page));
  };
  std::vector<std::string> list;
  EXPECT_EQ(file(dir_ + "missing.rvxq"),
            ControlReplyRedirect(page + "?status=nofile&what=" + PercentEncoded(dir_ + "missing.rvxq")));
  EXPECT_FALSE(TakeControlRequest(&list)) << "a missing file stopped what plays";
  EXPECT_NE(Console().find("missing.rvxq does not exist or cannot be read: nothing started"), std::string::npos);

  EXPECT_EQ(file(present), ControlReplyRedirect(page + "?status=file&what=" + PercentEncoded(present)));
  ASSERT_TRUE(TakeControlRequest(&list));
  EXPECT_EQ(list.back(), present);
  // A URL is for the stream source to fetch.
  EXPECT_EQ(file("http://10.9.9.9/a.rvxq"),
            ControlReplyRedirect(page + "?status=file&what=http%3A%2F%2F10.9.9.9%2Fa.rvxq"));
  // Taken off so that the later checks for a pending request are met by their own request and not
  // by this one.
  ASSERT_TRUE(TakeControlRequest(&list));

  EXPECT_EQ(Get(Token() + "&sip=" + B64("10.1.2.3") + "&sp=" + B64("5000") + "&sip_web2=" + B64(page)),
            ControlReplyRedirect(page + "?status=server&what=10.1.2.3%3A5000"));
  ASSERT_TRUE(TakeControlRequest(&list));
  // Another page is sent back as it asked, and its missing file is played
  // as before (the decoder says it cannot open it).
  EXPECT_EQ(Get(Token() + "&fname=" + B64("x.rvxq") + "&url=" + B64("1") + "&fpath=" + B64(dir_ + "missing.rvxq") +
                "&sip_web2=" + B64("http://web.example:8080/back")),
            ControlReplyRedirect("http://web.example:8080/back"));
  EXPECT_TRUE(TakeControlRequest(&list));

  // The page says it, as text of the page (never read as markup).
  const std::string html = Exchange({"GET /control?status=nofile&what=x HTTP/1.1\r\n" + HostLine() + "\r\n"});
  EXPECT_EQ(html.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The paragraph arrives empty although the query already carries a status; the page's script
  // fills it in the browser.
  EXPECT_NE(html.find("<p id=\"status\" role=\"status\"></p>"), std::string::npos);
  EXPECT_NE(html.find("document.getElementById('status').textContent = said;"), std::string::npos);
}

TEST_F(Listener, ControlPageRefusedToAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  // Test checks made in the child would be lost with it, so it sends the reply through this pipe
  // and reports a failed step by its exit code, 2 to 6.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string request = "GET /control HTTP/1.1\r\n" + HostLine() + "\r\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit, or it would run on into TearDown and delete the folder
  // under the parent. It gives up the group before the user, since without root it could no longer
  // change the group.
  if (child == 0) {
    // As "nobody": connect, ask for the page, pass the reply on.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int s = Connect(port_);
    if (s < 0) ::_exit(3);
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) ::_exit(4);
    char buf[8192];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
      if (::write(pipeFds[1], buf, size_t(n)) != n) ::_exit(5);
    ::_exit(n < 0 ? 6 : 0);
  }
  ::close(pipeFds[1]);
  // The parent has closed its own write end, otherwise the read loop would never see the end. It
  // reads before it waits, so a long reply cannot block the child on a full pipe.
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) reply.append(buf, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(reply, kForbiddenReply);
  EXPECT_EQ(reply.find(token_), std::string::npos);
}

TEST(ControlToken, CreatedPrivateKeptAndRepaired) {
  char tmpl[] = "/tmp/qvtokXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::string path = dir + ControlTokenFileName;
  std::string error;
  // lstat looks at the entry itself and does not follow a symbolic link. With no file there, the
  // zeroed struct gives mode 0.
  auto mode = [&] {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
  };

  const std::string token = LoadControlToken(dir, &error);
  ASSERT_EQ(token.size(), 64u) << error;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(LoadControlToken(dir, &error), token) << "a second start keeps the token";

  // Loosened access is tightened again without changing the token, so pages that already hold it
  // keep working.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(LoadControlToken(dir, &error), token);
  EXPECT_EQ(mode(), 0600u) << "access of others is taken away";

  // Content that is not a full token is replaced by a new one instead of being reported as an
  // error.
  std::ofstream(path, std::ios::trunc) << "short\n";
  const std::string renewed = LoadControlToken(dir, &error);
  EXPECT_EQ(renewed.size(), 64u);
  EXPECT_NE(renewed, token);

  std::remove(path.c_str());
  // A link in place of the file is not followed: the result is empty and the error names the token
  // file.
  ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
  EXPECT_EQ(LoadControlToken(dir, &error), "");
  EXPECT_NE(error.find(ControlTokenFileName), std::string::npos) << error;
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ConsoleControl, PlaysRequestsAndStaysForMoreOnlyAfterOne) {
  std::vector<std::string> drop;
  // Requests are held for the whole process, and one left by an earlier test would make the first
  // Next return true.
  while (TakeControlRequest(&drop)) {
  }
  const char* argv[] = {"quellvane", "/file", "x.rvxq"};
  ConsoleControl control(3, argv);
  // Before the first Next the object shows the program's own command line.
  ASSERT_EQ(control.Count(), 3);
  EXPECT_STREQ(control.Values()[2], "x.rvxq");
  EXPECT_FALSE(control.Next()) << "a program that never got a request ends with its file";

  PlayFileFromControl("/m/first.rvxq", "u", "k1");
  PlayFileFromControl("/m/second file.rvxq", "u", "k2");  // replaces the first
  // Two requests were made but one is waiting, as the later took the place of the earlier; this
  // call takes it and leaves nothing pending.
  ASSERT_TRUE(control.Next());
  ASSERT_EQ(control.Count(), 3);
  EXPECT_STREQ(control.Values()[1], "/file");
  EXPECT_STREQ(control.Values()[2], "/m/second file.rvxq");
  EXPECT_FALSE(ControlRequestPending());
  // Once a request was played the program stays, started without options.
  ASSERT_TRUE(control.Next());
  // Nothing was waiting this time, yet Next returned true because a request had been played
  // before. The argument list then shrinks to the program name alone.
  ASSERT_EQ(control.Count(), 1);
  EXPECT_STREQ(control.Values()[0], "QuellvaneTransport");
}

}  // namespace
