#include "transport/http_source.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/message_cipher.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "foundation/xml_message.h"
#include "platform/time.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

// State of one open reply. The unread bytes are buffer[pos, end), so received - consumed equals
// end - pos between calls.
struct HttpSource {
  int fd = -1;
  // Set by ReadHttp when a request could not be filled completely; reaching the exact end of the
  // data does not set it until the next read comes up short.
  int eof = 0;
  bool ended = false;  // closed, stalled or stopped: no further data
  uint32_t timeoutMs = uint32_t(SettingRow(Setting::HttpTimeoutMs).intDefault);
  long long bodyLength = -1;  // Content-Length, -1 when the reply gave none
  long long received = 0;     // body bytes taken from the socket
  long long consumed = 0;     // body bytes handed to the reader
  std::vector<uint8_t> buffer;
  size_t pos = 0, end = 0;
};

namespace {

constexpr size_t kBodyBuffer = 64 * 1024;
// Upper bound of one poll call, and so roughly the longest time a stop can go unnoticed while
// waiting on a socket.
constexpr int kPollSliceMs = 100;

// 0 means no override, in which case SplitHttpUrl uses kHttpDefaultPort.
std::atomic<int> g_defaultPort{0};
std::mutex g_keyMutex;
std::string g_playbackKey;

// Why the last URL opened gave no stream ("" while none failed), and the
// Content-Type of the last reply played ("" when it gave none).
std::mutex g_failureMutex;
std::string g_failure;
std::string g_contentType;

// Says why the stream cannot be had, on the console and for the last line.
void Failed(const std::string& why) {
  // The mutex is taken only for the assignment and is not recursive, so a caller must not hold
  // g_failureMutex when calling this.
  LogConsole("HTTP: %s\n", why.c_str());
  std::lock_guard<std::mutex> g(g_failureMutex);
  g_failure = why;
}

// Backslashes count as separators too, so a URL written with them splits into host, path and file
// name in the same way.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The transport's or the decoder's stop: every wait on the server ends.
bool StopRequested() { return Rx().TransportStop.load() != 0 || TerminateMainDecoder.load() != 0; }

enum class Wait { kReady, kTimeout, kStop, kError };

// Waits for the socket in short slices, watching the stop.
Wait WaitSocket(int fd, short events, uint32_t timeoutMs) {
  // The difference of unsigned tick counts stays right when the millisecond clock wraps past 32
  // bits.
  const uint32_t start = platform::TimeGetTime();
  for (;;) {
    if (StopRequested()) return Wait::kStop;
    const uint32_t elapsed = platform::TimeGetTime() - start;
    if (elapsed >= timeoutMs) return Wait::kTimeout;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, int(std::min<uint32_t>(kPollSliceMs, timeoutMs - elapsed)));
    // poll also returns a positive count for an error or hang-up on the socket. That is passed on
    // as ready, and the caller's next recv, send or SO_ERROR query finds out what happened.
    if (r > 0) return Wait::kReady;
    // An interrupted poll or an expired slice falls through to the loop, which looks at the stop
    // and the remaining time again.
    if (r < 0 && errno != EINTR) return Wait::kError;
  }
}

const char* WaitText(Wait w) {
  return w == Wait::kTimeout ? "no answer in time" : w == Wait::kStop ? "stopped" : "socket error";
}

uint32_t TimeoutMs() { return uint32_t(ReadIntSettingInRange(Setting::HttpTimeoutMs)); }

// Bytes a server sent, fit for the console: control characters other than
// line ends and tabs become dots.
std::string Printable(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // Where char is signed, bytes above 0x7F would be negative and compare below 0x20; the cast
    // keeps them from being turned into dots.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7F) c = '.';
  }
  return out;
}

// The request target: the path, "/" when empty, bytes above 0x7F as %XX.
std::string RequestTarget(const std::string& path) {
  if (path.empty()) return "/";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned loop variable makes the range test and the shift work for high bytes: 0xC3 gives
  // 0xC and 0x3, written as %C3. ASCII bytes, an existing percent sign included, pass through
  // unchanged.
  for (unsigned char c : path) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A TCP connection to the URL's host, non-blocking; -1 on failure.
// receiveBuffer > 0 asks for that receive buffer size first.
int Connect(const HttpUrl& url, uint32_t timeoutMs, int receiveBuffer, int* bufferSize) {
  addrinfo hints{};
  // Only IPv4 addresses are asked for, because the result is copied into a sockaddr_in and the
  // socket below is AF_INET. The first address found is the only one tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(url.hostName.c_str(), nullptr, &hints, &found) != 0 || !found) {
    Failed("cannot find the address of " + url.hostName);
    return -1;
  }
  sockaddr_in to{};
  std::memcpy(&to, found->ai_addr, std::min<size_t>(sizeof to, found->ai_addrlen));
  freeaddrinfo(found);
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(url.port));

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The size has to be set before connect, since TCP settles its window scaling during the
  // handshake.
  if (receiveBuffer > 0) {
    // Asks for the size, then for 15/16 of the last request while less was
    // granted and the request stays above 4,096 bytes.
    for (int request = receiveBuffer;;) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
      int granted = 0;
      socklen_t len = sizeof granted;
      getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
      // Starting from 8192, the requests go down to 7680, then 7200 and so on, until the system
      // grants at least what was asked or the next step would be 4096 or less.
      if (granted >= request || request * 15 / 16 <= 4096) break;
      request = request * 15 / 16;
    }
  }
  int size = 0;
  socklen_t len = sizeof size;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
  if (bufferSize) *bufferSize = size;

  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // Holds the reason of an immediate failure. While the connection is in progress it is replaced
    // by the socket's own result, so after the wait a 0 here means connected.
    int error = errno;
    Wait w = Wait::kReady;
    if (error == EINPROGRESS) {
      w = WaitSocket(fd, POLLOUT, timeoutMs);
      socklen_t elen = sizeof error;
      // Writable only says that the attempt is over, not that it succeeded; SO_ERROR tells which.
      if (w == Wait::kReady && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0) error = errno;
    }
    if (w != Wait::kReady || error != 0) {
      Failed("connecting to " + url.host + ": " + (w != Wait::kReady ? WaitText(w) : std::strerror(error)));
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Sends the whole string or fails. The timeout starts anew at each wait, so it limits the time
// without progress, not the total time.
bool SendAll(int fd, const std::string& bytes, uint32_t timeoutMs) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error; without it the
    // SIGPIPE signal would by default end the process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Wait w = WaitSocket(fd, POLLOUT, timeoutMs);
      if (w == Wait::kReady) continue;
      LogConsole("HTTP: sending the request: %s\n", WaitText(w));
    }
    return false;
  }
  return true;
}

// How a receive ended. kClosed is the server's orderly close, which can be the normal end of a
// reply without a length, so it is kept apart from kError.
enum class Read { kData, kClosed, kTimeout, kStop, kError };

// One recv of up to size bytes, after waiting for data.
Read ReceiveSome(int fd, void* out, size_t size, uint32_t timeoutMs, size_t* got) {
  *got = 0;
  for (;;) {
    // recv is tried before waiting, so bytes that have already arrived are returned without a
    // poll. After a successful wait the loop comes back here to fetch them.
    const ssize_t n = recv(fd, out, size, 0);
    if (n > 0) {
      *got = size_t(n);
      return Read::kData;
    }
    if (n == 0) return Read::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::kError;
    const Wait w = WaitSocket(fd, POLLIN, timeoutMs);
    if (w == Wait::kTimeout) return Read::kTimeout;
    if (w == Wait::kStop) return Read::kStop;
    if (w == Wait::kError) return Read::kError;
  }
}

// Reads a reply header one byte at a time: until "\r\n\r\n" has arrived,
// the connection ends or kHttpReplyLimit bytes are held. True when the
// header is complete; last tells how the reading ended otherwise.
bool ReadReplyHeader(int fd, uint32_t timeoutMs, std::string* header, Read* last) {
  header->clear();
  *last = Read::kData;
  // Single-byte reads leave the first body byte in the socket, so the body can be read from there
  // with no leftover to carry over from the header.
  while (header->size() < kHttpReplyLimit) {
    char c;
    size_t got = 0;
    *last = ReceiveSome(fd, &c, 1, timeoutMs, &got);
    if (*last != Read::kData) return false;
    *header += c;
    if (header->size() >= 4 && header->compare(header->size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  // Reached only with the limit used up and *last still kData; RequestFile relies on that to
  // report a header that is too long.
  return false;
}

// A Content-Length value: decimal digits only, at most 18 of them.
bool ParseLength(const std::string& text, long long* value) {
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  // Eighteen digits stay below the largest long long, so the sum cannot overflow. Blanks around
  // the number are dropped, while an empty or all-blank text is refused.
  if (b == std::string::npos || e - b + 1 > 18) return false;
  long long v = 0;
  for (size_t i = b; i <= e; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// Asks for the server's time; true with the time in *time.
bool RequestServerTime(const HttpUrl& url, uint32_t timeoutMs, uint32_t* time) {
  // Uses a connection of its own that is closed before the file is requested. A false return is
  // not fatal: OpenHttpStream then falls back to the plain GET.
  int bufferSize = 0;
  const int fd = Connect(url, timeoutMs, 8192, &bufferSize);
  ConsolePrintf("TCP/IP #2 socket buffer size=%d\n", bufferSize);
  LogLine("Connecting to server to get timestamp resu=%d", fd >= 0 ? 0 : -1);
  if (fd < 0) {
    LogLine("Connecting to server to get timestamp failed. trying to get the file directly");
    return false;
  }
  bool found = false;
  std::string header, body;
  Read last = Read::kData;
  if (SendAll(fd, BuildTimeRequest(url), timeoutMs) && ReadReplyHeader(fd, timeoutMs, &header, &last)) {
    const int status = HttpStatusCode(header);
    std::string field;
    long long length = -1;
    bool complete = false;
    // The checks run in order and each one that fails skips the body, leaving complete false. A
    // missing Content-Length is accepted and leaves length at -1.
    if (status != 200) {
      LogConsole("HTTP: the time request was answered with status %d\n", status);
    } else if (HttpHeaderField(header, "Transfer-Encoding", &field)) {
      LogConsole("HTTP: the time reply is sent in chunks, which is not read\n");
    } else if (HttpHeaderField(header, "Content-Length", &field) &&
               (!ParseLength(field, &length) || length > (long long)(kHttpReplyLimit - header.size()))) {
      LogConsole("HTTP: the time reply's length does not fit: %s\n", Printable(field).c_str());
    } else {
      // With a length, the reply is complete once that much has come; without
      // one, when the server closes the connection.
      char chunk[kHttpReplyBuffer];
      // Header and body share one limit: a header of 246 bytes leaves 1800 for the body. The room
      // is therefore also smaller than chunk, which bounds the receive below.
      while (header.size() + body.size() < kHttpReplyLimit) {
        if (length >= 0 && (long long)body.size() >= length) break;
        size_t got = 0;
        const size_t room = kHttpReplyLimit - header.size() - body.size();
        // With a length, no more than the missing bytes are asked for, so the body can never grow
        // past it.
        last = ReceiveSome(fd, chunk, length >= 0 ? size_t(length) - body.size() : room, timeoutMs, &got);
        if (last != Read::kData) break;
        body.append(chunk, got);
      }
      // Without a length, only the server's close proves the reply whole. Stopping at the size
      // limit, on a timeout or on a stop leaves it incomplete, and a time cut off in the middle is
      // not used.
      complete = length >= 0 ? (long long)body.size() == length : last == Read::kClosed;
    }
    ConsoleWrite(("reply = " + Printable(header + body) + "\n").c_str());
    if (complete) found = FindServerTime(body, time);
  }
  close(fd);
  return found;
}

// Sends the request and reads the reply header; the connected socket with
// the body length, or -1 when the reply is no stream.
int RequestFile(const HttpUrl& url, const std::string& request, bool post, uint32_t timeoutMs, long long* bodyLength) {
  // A returned socket stands exactly at the first body byte and belongs to the caller; the failure
  // paths after connecting close it here.
  int bufferSize = 0;
  const int fd = Connect(url, timeoutMs, 0, &bufferSize);
  ConsolePrintf("TCP/IP #1 socket buffer size=%d\n", bufferSize);
  LogLine("Connecting to server resu=%d", fd >= 0 ? 0 : -1);
  if (fd < 0) return -1;  // Connect said why
  if (post) {
    // The form data holds the login and the enciphered request: only the
    // request line and the header fields are shown.
    const size_t headerEnd = request.find("\r\n\r\n");
    // Cuts just after the blank line. If there were no blank line, nothing of the request would be
    // shown, only its size.
    const std::string shown = request.substr(0, headerEnd == std::string::npos ? 0 : headerEnd + 4);
    ConsoleWrite(("sending HTTP POST resquest:\r\n" + shown + "(form data of " +
                  std::to_string(request.size() - shown.size()) + " bytes not shown)\r\n")
                     .c_str());
  } else {
    ConsoleWrite(("sending HTTP resquest:\r\n" + request).c_str());
  }
  std::string header;
  Read last = Read::kData;
  const bool sent = SendAll(fd, request, timeoutMs);
  const bool complete = sent && ReadReplyHeader(fd, timeoutMs, &header, &last);
  // Whole headers go out with ConsoleWrite: ConsolePrintf cuts at 512 bytes.
  if (complete && post)
    ConsoleWrite(("Reply [" + std::to_string(header.size()) + "]:\r\n" + Printable(header)).c_str());
  else if (sent && !post)
    ConsoleWrite(
        ("Received reply size=" + std::to_string(complete ? int(header.size()) : -1) + ",\r\n" + Printable(header))
            .c_str());

  const char* refusal = nullptr;
  std::string field;
  // Stays -1 for an incomplete header, but the chain below tests sent and complete first, so the
  // status is judged only for a whole header.
  const int status = complete ? HttpStatusCode(header) : -1;
  *bodyLength = -1;
  if (!sent) {
    refusal = "the request could not be sent";
  } else if (!complete) {
    // kData here means that reading stopped although bytes were still coming, which happens when
    // the header reaches kHttpReplyLimit.
    refusal = last == Read::kData      ? "the reply header is too long"
              : last == Read::kClosed  ? "the server closed the connection before the reply header ended"
              : last == Read::kTimeout ? "no reply in time"
              : last == Read::kStop    ? "stopped"
                                       : "the connection failed";
  } else if (status < 200 || status > 299) {
    // The code and reason of a status line: "HTTP/1.1 404 Not Found".
    const std::string line = header.substr(0, header.find("\r\n"));
    // The first blank follows the version, so the text after it, such as "404 Not Found", goes
    // into the message.
    const size_t code = line.find(' ');
    Failed("the server answered with status " +
           (status < 0 || code == std::string::npos ? std::to_string(status) + " (no HTTP status line)"
                                                    : Printable(line.substr(code + 1))) +
           ": not a stream");
    LogLine("HTTP: the server answered with status %d: not a stream\n", status);
    close(fd);
    return -1;
  } else if (HttpHeaderField(header, "Transfer-Encoding", &field)) {
    // Fill passes body bytes on as they come, so the chunk sizes would end up in the middle of the
    // stream data.
    refusal = "the reply is sent in chunks, which is not read";
  } else if (HttpHeaderField(header, "Content-Length", &field) && !ParseLength(field, bodyLength)) {
    // A reply without Content-Length is accepted: *bodyLength stays -1 and the body lasts until
    // the server closes the connection.
    refusal = "the reply's Content-Length is no length";
  }
  if (refusal) {
    Failed(refusal);
    LogLine("HTTP: %s\n", refusal);
    close(fd);
    return -1;
  }
  // Remembered only for an accepted reply, so that NoteHttpReplyNotStream can name the type if the
  // body turns out not to be a stream file.
  if (!HttpHeaderField(header, "Content-Type", &field)) field.clear();
  const size_t start = field.find_first_not_of(' ');
  std::lock_guard<std::mutex> g(g_failureMutex);
  g_contentType = Printable(start == std::string::npos ? std::string() : field.substr(start));
  return fd;
}

// Fills the source's buffer; false at the end of the data.
bool Fill(HttpSource* s) {
  // Once ended is set it stays set, so after a stall or an error later reads return at once
  // instead of waiting for another timeout.
  if (s->ended) return false;
  size_t want = s->buffer.size();
  if (s->bodyLength >= 0) {
    // The known length ends the body without another recv. A server that keeps the connection open
    // would otherwise make the last read wait for the full timeout.
    if (s->received >= s->bodyLength) {
      s->ended = true;
      return false;
    }
    want = size_t(std::min<long long>((long long)want, s->bodyLength - s->received));
  }
  size_t got = 0;
  const Read r = ReceiveSome(s->fd, s->buffer.data(), want, s->timeoutMs, &got);
  if (r != Read::kData) {
    s->ended = true;
    // A stop, or a close when no length was given, ends the data without recording a failure.
    if (r == Read::kTimeout)
      Failed("nothing received for " + std::to_string(s->timeoutMs) + " ms, the stream ends here");
    else if (r == Read::kClosed && s->bodyLength >= 0)
      Failed("the server closed the connection " + std::to_string(s->bodyLength - s->received) +
             " bytes before the end");
    else if (r == Read::kError)
      Failed("reading the stream failed");
    return false;
  }
  s->received += (long long)got;
  // The new bytes overwrite the buffer from its start, so Fill may be called only when pos has
  // reached end, as ReadHttp does.
  s->pos = 0;
  s->end = got;
  return true;
}

}  // namespace

bool IsHttpUrl(const char* path) {
  return path && strncasecmp(path, "http://", 7) == 0 && path[7] != 0 && !IsSeparator(path[7]);
}

bool SplitHttpUrl(const char* text, HttpUrl* out, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!IsHttpUrl(text)) return refuse("not an http:// URL");
  // The parts are collected in a local and moved to out at the very end, so a refused URL leaves
  // out untouched.
  HttpUrl u;
  u.url = text;
  // The URL's parts are copied into request lines, where a blank or a line end would break the
  // line apart.
  for (unsigned char c : u.url)
    if (c < 0x20 || c == 0x7F || c == ' ') return refuse("the URL holds a control character or a space");
  const size_t hostStart = 7;
  size_t hostEnd = hostStart;
  while (hostEnd < u.url.size() && !IsSeparator(u.url[hostEnd])) ++hostEnd;
  u.host = u.url.substr(hostStart, hostEnd - hostStart);
  u.path = u.url.substr(hostEnd);
  if (u.host.size() >= kHttpUrlPartLimit) return refuse("the URL's host is too long");
  if (u.path.size() >= kHttpUrlPartLimit) return refuse("the URL's path is too long");
  if (u.host.find('@') != std::string::npos) return refuse("a user name in the URL is not supported");
  u.hostName = u.host;
  u.port = g_defaultPort.load() ? g_defaultPort.load() : kHttpDefaultPort;
  const size_t colon = u.host.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = u.host.substr(colon + 1);
    long long value = 0;
    // ParseLength does the digit check, so "host:" with nothing after the colon is refused as
    // well.
    if (!ParseLength(port, &value) || value < 1 || value > 65535) return refuse("the URL's port is no port number");
    u.port = int(value);
    u.hostName = u.host.substr(0, colon);
  }
  if (u.hostName.empty()) return refuse("the URL names no host");
  // Searches backwards through the whole URL. With no path, the last separator is the one before
  // the host, and fileName becomes the host text.
  size_t last = u.url.size();
  while (last > 0 && !IsSeparator(u.url[last - 1])) --last;
  u.fileName = u.url.substr(last);
  if (!u.path.empty()) {
    // Starts at 1 because path[0] is the separator itself. "/live/a.bin" stops at 5 and gives
    // "/live"; "/a.bin" runs to its end and gives "/".
    size_t next = 1;
    while (next < u.path.size() && !IsSeparator(u.path[next])) ++next;
    u.firstSegment = next < u.path.size() ? u.path.substr(0, next) : u.path.substr(0, 1);
  }
  if (out) *out = std::move(u);
  return true;
}

std::string BuildTimeRequest(const HttpUrl& url) {
  // For the segment "/live" the request line reads "GET /live/kvttime.php HTTP/1.1".
  return "GET " + RequestTarget(url.firstSegment) + "/kvttime.php" + " HTTP/1.1\r\n" + "Content-Type: text/html\r\n" +
         "HOST: " + url.host + "\r\n\r\n";
}

std::string BuildGetRequest(const HttpUrl& url) {
  return "GET " + RequestTarget(url.path) + " HTTP/1.1\r\n" + "Content-Type: application/octet-stream\r\n" +
         "HOST: " + url.host + "\r\n\r\n";
}

// The playback request is the web server's format and is kept as it reads
// it: the key is the first 16 bytes of the password itself, the cipher runs
// in ECB mode, and the nibble letters only hide the login from a casual
// look. The request is therefore never printed, and the key lives in memory
// only.
std::string BuildPlaybackField(const HttpUrl& url, const char* login, const char* key, uint32_t serverTime,
                               const char* timeShift) {
  XmlMessage inner;
  inner.OpenElement("command");
  inner.AddAttribute("data", "FilePlayback");
  inner.AddAttribute("fname", url.fileName.c_str());
  inner.CloseEmptyElement();
  // EncryptMessage takes the time by pointer as a 64-bit value; widening from unsigned keeps it
  // positive.
  const int64_t time = serverTime;
  XmlMessage outer;
  outer.OpenElement("encrypted");
  outer.AddAttribute("enc_data", EncryptMessage(inner.Finish(), key ? key : "", &time).c_str());
  outer.AddAttribute("_fname", url.url.c_str());
  outer.AddAttribute("login", login ? login : "");
  outer.AddAttribute("timeshift", timeShift ? timeShift : "");
  outer.CloseEmptyElement();
  // The nibble letters cover the outer XML as a whole, with the login and URL as well as the
  // enciphered command.
  return EncodeNibbleLetters(outer.Finish());
}

std::string BuildMultipartBody(const std::string& field) {
  const std::string boundary = kMultipartBoundary;
  // The first delimiter is "--" plus the boundary; the last has "--" on both sides, which marks
  // the end of the form.
  return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + "filename" + "\"\r\n\r\n" + field +
         "\r\n" + "--" + boundary + "--\r\n";
}

std::string BuildPostRequest(const HttpUrl& url, const std::string& body) {
  // Content-Length counts the body alone, so the body must be final before this is called.
  return "POST " + RequestTarget(url.path) + " HTTP/1.1\r\nHost: " + url.host +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: multipart/form-data; boundary=" + kMultipartBoundary + "\r\n\r\n" + body;
}

int HttpStatusCode(const std::string& header) {
  // "HTTP/" digit "." digit, a blank, three digits, then a blank or the line end.
  const char* h = header.c_str();
  // Twelve characters is the shortest full match, such as "HTTP/1.1 200", so the fixed indexes
  // below stay inside the string.
  if (header.size() < 12 || std::strncmp(h, "HTTP/", 5) != 0) return -1;
  if (!isdigit((unsigned char)h[5]) || h[6] != '.' || !isdigit((unsigned char)h[7]) || h[8] != ' ') return -1;
  for (int i = 9; i < 12; ++i)
    if (!isdigit((unsigned char)h[i])) return -1;
  if (header.size() > 12 && h[12] != ' ' && h[12] != '\r') return -1;
  return (h[9] - '0') * 100 + (h[10] - '0') * 10 + (h[11] - '0');
}

bool HttpHeaderField(const std::string& header, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  // Starting at the first line end skips the status line. The first matching field wins, and its
  // value keeps the blank after the colon, which callers strip themselves.
  for (size_t line = header.find("\r\n"); line != std::string::npos; line = header.find("\r\n", line + 2)) {
    const size_t start = line + 2;
    // The colon must follow the name directly, so a longer field name that merely begins with it
    // does not match. The size test comes first and keeps header[start + n] in range.
    if (header.size() - start > n && strncasecmp(header.c_str() + start, name, n) == 0 && header[start + n] == ':') {
      const size_t end = header.find("\r\n", start);
      if (value)
        *value = header.substr(start + n + 1, (end == std::string::npos ? header.size() : end) - start - n - 1);
      return true;
    }
  }
  return false;
}

bool FindServerTime(const std::string& body, uint32_t* time) {
  const size_t mark = body.find("__servertime");
  if (mark == std::string::npos) return false;
  const size_t open = body.find('"', mark);
  if (open == std::string::npos) return false;
  const size_t close = body.find('"', open + 1);
  // Empty quotes are refused; otherwise they would pass as time 0.
  if (close == std::string::npos || close == open + 1) return false;
  uint32_t v = 0;
  for (size_t i = open + 1; i < close; ++i) {
    if (body[i] < '0' || body[i] > '9') return false;
    // Unsigned arithmetic wraps, so 4294967297 becomes 1.
    v = v * 10 + uint32_t(body[i] - '0');
  }
  *time = v;
  return true;
}

HttpSource* OpenHttpStream(const char* text, const char* login, const char* key) {
  HttpUrl url;
  std::string why;
  if (!SplitHttpUrl(text, &url, &why)) {
    Failed("URL refused: " + why);
    return nullptr;
  }
  const uint32_t timeoutMs = TimeoutMs();
  uint32_t serverTime = 0;
  bool haveTime = false;
  // A segment longer than one character means that the file lies in a folder; for a file at the
  // root, "/", no time is asked and the GET is used.
  if (url.firstSegment.size() > 1 && login && key) haveTime = RequestServerTime(url, timeoutMs, &serverTime);
  // A stop during the time request makes that request fail like any other error; without this test
  // the file would still be requested.
  if (StopRequested()) return nullptr;

  std::string request;
  if (haveTime) {
    char timeShift[kSettingTextSize];
    ReadTextSetting(Setting::TimeShift, timeShift);
    request = BuildPostRequest(url, BuildMultipartBody(BuildPlaybackField(url, login, key, serverTime, timeShift)));
  } else {
    request = BuildGetRequest(url);
  }
  long long bodyLength = -1;
  const int fd = RequestFile(url, request, haveTime, timeoutMs, &bodyLength);
  if (fd < 0) return nullptr;
  // Neither a failed new nor a failed buffer allocation throws out of here. Both leave s null, and
  // the socket, which no source owns yet, is closed below.
  HttpSource* s = new (std::nothrow) HttpSource;
  if (s) {
    try {
      s->buffer.resize(kBodyBuffer);
    } catch (const std::bad_alloc&) {
      delete s;
      s = nullptr;
    }
  }
  if (!s) {
    close(fd);
    return nullptr;
  }
  s->fd = fd;
  s->timeoutMs = timeoutMs;
  s->bodyLength = bodyLength;
  return s;
}

HttpSource* OpenHttpStreamFile(const char* text) {
  HttpUrl url;
  std::string why;
  {
    // Cleared at the start of each open, so LastHttpFailure does not report the reason of an
    // earlier URL.
    std::lock_guard<std::mutex> g(g_failureMutex);
    g_failure.clear();
  }
  if (!SplitHttpUrl(text, &url, &why)) {
    // The URL itself is not written: it may hold control characters.
    Failed("URL refused: " + why);
    return nullptr;
  }
  LogConsole("HTTP open resquest, URL=%s\n", text);
  char login[kSettingTextSize];
  ReadTextSetting(Setting::AuthLogin_dyn, login);
  // The local copy keeps key.c_str() valid for the whole call even if another thread sets a new
  // key meanwhile.
  const std::string key = HttpPlaybackKey();
  return OpenHttpStream(text, login, key.c_str());
}

// Works like fread. With 10 bytes left, a call for 3 records of 4 bytes copies all 10, returns 2,
// sets eof and counts 10 bytes as consumed.
size_t ReadHttp(HttpSource* s, void* buffer, size_t size, size_t count) {
  if (!s || !buffer || size == 0 || count == 0) return 0;
  // Keeps size * count from overflowing.
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    // The socket is touched only when the buffer is empty, and one call may refill it several
    // times.
    if (s->pos == s->end && !Fill(s)) break;
    const size_t n = std::min(total - done, s->end - s->pos);
    std::memcpy(out + done, s->buffer.data() + s->pos, n);
    s->pos += n;
    done += n;
  }
  s->consumed += (long long)done;
  s->eof = done < total;
  return done / size;
}

int HttpSourceEof(HttpSource* s) { return !s || s->eof; }

std::string LastHttpFailure() {
  std::lock_guard<std::mutex> g(g_failureMutex);
  return g_failure;
}

// Meant for a reply that RequestFile accepted but whose first bytes are not the expected header.
void NoteHttpReplyNotStream(const uint8_t* first, size_t count) {
  std::string type;
  {
    std::lock_guard<std::mutex> g(g_failureMutex);
    // Copied in a block of its own so that the lock is released before Failed takes the same
    // mutex.
    type = g_contentType;
  }
  std::string begins;
  for (size_t i = 0; i < count; ++i) begins += (first[i] >= 0x20 && first[i] < 0x7F) ? char(first[i]) : '.';
  std::string why = "the server's reply is not a stream file";
  if (!type.empty()) why += " (Content-Type " + type + ")";
  why += count == 0 ? ": it is empty" : ": it begins with \"" + begins + "\", not with the RVXQ header";
  Failed(why);
}

// Counts what the reader has taken, not what has arrived; up to a buffer of received bytes may lie
// beyond this offset.
long long HttpSourceTell(HttpSource* s) { return s ? s->consumed : -1; }

bool HttpSourceSkipTo(HttpSource* s, long long offset) {
  if (!s || offset < s->consumed) return false;
  uint8_t scratch[4096];
  // ReadHttp advances consumed, which ends the loop. If the data runs out first, the bytes read so
  // far stay consumed, and there is no way back.
  while (s->consumed < offset) {
    const size_t n = size_t(std::min<long long>(sizeof scratch, offset - s->consumed));
    if (ReadHttp(s, scratch, 1, n) != n) return false;
  }
  return true;
}

void CloseHttpSource(HttpSource* s) {
  if (!s) return;
  // 0 is a valid descriptor; only -1 means that there is no socket.
  if (s->fd >= 0) close(s->fd);
  delete s;
}

void SetHttpPlaybackKey(const char* key) {
  std::lock_guard<std::mutex> g(g_keyMutex);
  // Null clears the key, the same as an empty string.
  g_playbackKey = key ? key : "";
}

std::string HttpPlaybackKey() {
  std::lock_guard<std::mutex> g(g_keyMutex);
  return g_playbackKey;
}

// Applies to URLs split afterwards that name no port of their own; 0 brings back kHttpDefaultPort.
void SetHttpDefaultPortForTest(int port) { g_defaultPort.store(port); }
