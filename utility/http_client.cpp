/*
 * Runs one HTTP/1.1 exchange at a time over a plain, non-blocking IPv4 socket or a transport
 * supplied in the session. HttpSendRequest parses the URL, builds the headers, reuses or opens a
 * connection, and settles authentication before it returns; the caller may then write chunks,
 * receives the response head and reads the body until kHttpEndOfData. The steps share the
 * HttpSession: its input buffer keeps body bytes that arrived with the header, its state bits
 * record how far the exchange has come, and keepAlive and connectionClean decide whether the
 * connection can serve another request. Each public operation that may wait restarts a common
 * deadline, against which the socket waits are measured.
 */
#include "utility/http_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "utility/http_session.h"

namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";
// Room for the size digits and a short chunk extension on the same line.
constexpr size_t kMaxChunkLine = 64;
// Allows some leading zeros, as in "00000080"; the value itself is limited to 65535 by
// ParseDecimal.
constexpr size_t kMaxPortText = 8;

// The steady clock does not jump when the system time is set, so time-outs keep their length.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With a start at 1000 ms, a time-out of 30 s and the clock at 11000 ms, 20000 ms remain. Zero or
// less means the time is over. The multiplication is done in 64 bits so that a large time-out does
// not overflow.
int64_t RemainingMs(const HttpSession* s) {
  return s->operationStartMs + int64_t(s->timeoutSeconds) * 1000 - NowMs();
}

// Waits (poll: any descriptor number) until the socket is ready for events
// or the operation's time-out passes: 0 when ready, kHttpTimedOut, or
// failed when the wait itself fails.
int WaitReady(HttpSession* s, short events, int failed) {
  for (;;) {
    const int64_t remaining = RemainingMs(s);
    if (remaining <= 0) return kHttpTimedOut;
    pollfd p{s->socket, events, 0};
    // Waits in slices of at most one second and then computes the remaining time again. An error
    // or hang-up on the socket also counts as ready: the following send or recv reports it in
    // detail.
    const int r = poll(&p, 1, int(std::min<int64_t>(remaining, 1000)));
    if (r > 0) return (p.revents & POLLNVAL) ? failed : kHttpOk;
    if (r < 0 && errno != EINTR) return failed;
  }
}

bool HasBlankOrControl(std::string_view text) {
  // The cast matters where char is signed: without it bytes from 0x80 up would be negative and
  // count as control characters.
  for (char c : text)
    if (uint8_t(c) <= 0x20 || c == 0x7F) return true;
  return false;
}

void AddLine(std::string* to, std::string_view name, std::string_view value) {
  to->append(name).append(": ").append(value).append("\r\n");
}

// The caller's headers, the built ones and the response header share one budget, so long request
// headers leave less room for the response.
size_t HeaderBytesInUse(const HttpSession* s) {
  return s->requestHeaders.size() + s->builtHeaders.size() + s->responseHeader.size();
}

// Lets the header buffer hold total bytes, growing it up to its cap.
bool HeaderRoom(HttpSession* s, size_t total) {
  // Doubles a limit, not a real buffer; the strings grow by themselves. A limit of 1000 asked for
  // 3500 goes to 2000 and then 4000, if the cap allows. The limit must never be 0, since doubling
  // would not move it.
  while (total > s->headerBufferSize) {
    if (s->headerBufferSize >= size_t(kHttpHeaderBufferMax)) return false;
    s->headerBufferSize = std::min<size_t>(s->headerBufferSize * 2, kHttpHeaderBufferMax);
  }
  return true;
}

// The URL into the session's parts (the first step of a request).
int ParseUrl(HttpSession* s, const char* url) {
  // The session is changed only after the last check, so a refused URL leaves the previous parts
  // in place.
  if (url == nullptr) return kHttpBadUrl;
  std::string_view text(url);
  if (text.size() > size_t(kHttpMaxUrl)) return kHttpTextTooLong;
  // A blank or control character would end the request line early or start
  // a header of its own.
  if (HasBlankOrControl(text)) return kHttpBadUrl;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return kHttpBadUrl;
  const std::string_view scheme = text.substr(0, colon);
  const bool https = EqualsNoCase(scheme, "https");
  if (!https && !EqualsNoCase(scheme, "http")) return kHttpBadUrl;
  if (text.substr(colon, 3) != "://") return kHttpBadUrl;
  const size_t hostStart = colon + 3;
  // The host part ends at the first slash, question mark or hash sign, so a query may follow the
  // host directly.
  size_t hostEnd = text.find_first_of("/?#", hostStart);
  if (hostEnd == std::string_view::npos) hostEnd = text.size();
  const std::string_view host = text.substr(hostStart, hostEnd - hostStart);
  std::string_view name = host, portText;
  const size_t portColon = host.find(':');
  if (portColon != std::string_view::npos) {
    name = host.substr(0, portColon);
    portText = host.substr(portColon + 1);
  }
  if (!IsHostName(name)) return kHttpBadUrl;
  uint64_t port = https ? 443 : 80;
  // The colon promises a port: one that is too long, not a number, above 65535 or 0 refuses the
  // URL instead of falling back to the default.
  if (portColon != std::string_view::npos &&
      (portText.size() > kMaxPortText || !ParseDecimal(portText, 65535, &port) || port == 0))
    return kHttpBadUrl;
  std::string_view rest = text.substr(hostEnd);
  rest = rest.substr(0, rest.find('#'));  // a fragment never leaves the client
  std::string path;
  // The request line needs a path that starts with a slash: "?q=1#top" after the host becomes
  // "/?q=1", and nothing at all becomes "/".
  if (rest.empty() || rest[0] != '/') path = "/";
  path += rest;

  // These bits describe the current URL, so those of the previous request are removed first. A
  // secure flag given at opening is put back, since it holds for the whole session.
  s->options &= ~(kHttpOptionSecure | kHttpOptionUrlPort | kHttpOptionHttps);
  s->options |= s->openOptions & kHttpOptionSecure;
  if (https) s->options |= kHttpOptionSecure | kHttpOptionHttps;
  if (portColon != std::string_view::npos) s->options |= kHttpOptionUrlPort;
  // host keeps the port as written and goes into the Host header; hostName is the bare name used
  // for connecting and for comparing connections.
  s->host = std::string(host);
  s->hostName = std::string(name);
  s->serverPort = uint16_t(port);
  s->url = std::string(text.substr(0, hostEnd)) + path;
  s->path = std::move(path);
  s->state |= kHttpStateUrlParsed;
  return kHttpOk;
}

// Forgets the last response but leaves keepAlive, connectionClean and the input buffer alone:
// these belong to the connection, and the input may already hold the start of the next response.
void ClearResponse(HttpSession* s) {
  s->responseHeader.clear();
  s->searchPosition = 0;
  s->status = 0;
  s->version.clear();
  s->location.clear();
  s->contentLength = 0;
  s->contentLengthGiven = false;
  s->framing = HttpBodyFraming::kNone;
  s->bodyComplete = true;
  s->responseHeld = false;
  s->headerBytes = s->bodyBytes = 0;
  s->chunkSize = s->chunkLeft = 0;
  s->chunksRead = 0;
  s->options &= ~kHttpOptionChunkedResponse;
  s->state &= ~(kHttpStateResponseReceived | kHttpStateResponseParsed | kHttpStateStatus200);
}

// Receives at most size bytes: first those already buffered.
int ReceiveSome(HttpSession* s, char* buffer, size_t size, size_t* got) {
  *got = 0;
  // Reading the header by way of the input buffer usually fetches part of the body too. Those
  // bytes come earlier in the stream, so they must be handed out before the socket is read again.
  if (s->inputBegin < s->inputEnd) {
    const size_t n = std::min(size, s->inputEnd - s->inputBegin);
    std::memcpy(buffer, s->input.data() + s->inputBegin, n);
    s->inputBegin += n;
    *got = n;
    return kHttpOk;
  }
  if (s->io) return s->io->receive(buffer, size, got);
  if (s->socket < 0) return kHttpReceiveFailed;
  for (;;) {
    const int ready = WaitReady(s, POLLIN, kHttpReceiveFailed);
    if (ready != kHttpOk) return ready;
    const ssize_t n = recv(s->socket, buffer, size, 0);
    if (n > 0) {
      *got = size_t(n);
      return kHttpOk;
    }
    // Zero bytes mean that the server closed its side. Whether that is a proper end depends on the
    // body's framing, which the callers judge.
    if (n == 0) return kHttpEndOfData;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kHttpReceiveFailed;
  }
}

// One byte, through the input buffer.
int ReceiveByte(HttpSession* s, char* c) {
  if (s->inputBegin == s->inputEnd) {
    size_t got = 0;
    // Emptied before receiving, so that a failure leaves an empty buffer and not a stale range. A
    // receive that reports kHttpOk must deliver at least one byte, since one is taken right after.
    s->inputBegin = s->inputEnd = 0;
    const int code = ReceiveSome(s, s->input.data(), s->input.size(), &got);
    if (code != kHttpOk) return code;
    s->inputEnd = got;
  }
  *c = s->input[s->inputBegin++];
  return kHttpOk;
}

// One line ending in CR LF, without it; 21 when it holds more than limit
// characters.
int ReceiveLine(HttpSession* s, size_t limit, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    const int code = ReceiveByte(s, &c);
    if (code != kHttpOk) return code;
    // Only CR and LF together end a line; a lone LF is kept as an ordinary character. With a limit
    // of 0 the CR alone still fits, so just the empty line passes.
    if (c == '\n' && !line->empty() && line->back() == '\r') {
      line->pop_back();
      return kHttpOk;
    }
    *line += c;
    if (line->size() > limit + 1) return kHttpChunkLineFailed;  // + 1: the CR
  }
}

// The size line of the next chunk (after the previous chunk's CR LF).
int ReadChunkSize(HttpSession* s) {
  std::string line;
  // The connection's end in the middle of the framing is turned into a receive failure here and
  // below, because kHttpEndOfData would tell the caller that the body is complete.
  if (s->chunksRead > 0) {  // the CR LF that ends the previous chunk's data
    const int code = ReceiveLine(s, 0, &line);
    if (code != kHttpOk) return code == kHttpEndOfData ? kHttpReceiveFailed : code;
    if (!line.empty()) return kHttpChunkLineFailed;
  }
  int code = ReceiveLine(s, kMaxChunkLine, &line);
  if (code != kHttpOk) return code == kHttpEndOfData ? kHttpReceiveFailed : code;
  std::string_view text = TrimBlanks(line);
  if (StartsWithNoCase(text, "0x")) text.remove_prefix(2);
  uint64_t size = 0;
  size_t digits = 0, i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else break;
    // Leading zeros do not count, so "0000001F" has two digits and gives 31. More than eight
    // significant digits would not fit in 32 bits.
    if (size != 0 || v != 0) ++digits;
    if (digits > 8) return kHttpChunkLineFailed;  // above 4 GiB - 1
    size = size * 16 + uint64_t(v);
  }
  if (i == 0) return kHttpChunkLineFailed;
  const std::string_view after = TrimBlanks(text.substr(i));
  // Blanks or an extension after a semicolon may follow the size, as in "1F;name=value"; the
  // extension is ignored.
  if (!after.empty() && after[0] != ';') return kHttpChunkLineFailed;
  s->chunkSize = s->chunkLeft = size;
  ++s->chunksRead;
  return kHttpOk;
}

// The trailer lines after the last chunk, up to the empty line.
int ReadTrailers(HttpSession* s) {
  std::string line;
  size_t total = 0;
  do {
    const int code = ReceiveLine(s, kHttpHeaderBufferMax, &line);
    if (code != kHttpOk) return code == kHttpEndOfData ? kHttpReceiveFailed : code;
    // The 2 stands for the CR LF that ReceiveLine removed. The sum bounds the trailers as a whole,
    // not just each line, and their contents are dropped.
    total += line.size() + 2;
    if (total > size_t(kHttpHeaderBufferMax)) return kHttpChunkLineFailed;
  } while (!line.empty());
  return kHttpOk;
}

// Each line of the response header after the status line: name and value.
template <typename Fn>
void ForEachHeader(std::string_view header, Fn fn) {
  // Starts at the CR LF that ends the status line and stops at the empty line. A line without a
  // valid name before its colon is skipped. The callback also gets the line's start and end
  // offsets, which HttpNextHeader uses to copy it and to resume.
  size_t at = header.find("\r\n");
  while (at != std::string_view::npos) {
    at += 2;
    const size_t end = header.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view line = header.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && IsToken(line.substr(0, colon)))
      fn(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)), at, end);
    at = end;
  }
}

// Checks the status line, collects the headers that decide the connection and the body's framing,
// and then looks for what particular statuses require. The header text must stay unchanged
// meanwhile, since the names and values are views into it.
int ParseResponse(HttpSession* s) {
  const std::string_view header = s->responseHeader;
  const std::string_view statusLine = header.substr(0, header.find("\r\n"));
  if (!StartsWithNoCase(statusLine, "http/")) return kHttpBadResponse;
  // In "HTTP/1.1 200 OK" the blank is at 8, the code at 9 to 11 and the next blank at 12. The
  // reason text may be missing, but a fourth digit is refused.
  const size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos || blank > 15) return kHttpBadResponse;
  s->version = std::string(statusLine.substr(0, blank));
  const std::string_view code = statusLine.substr(blank + 1, 3);
  uint64_t status = 0;
  if (!ParseDecimal(code, 999, &status) || code.size() != 3 ||
      (statusLine.size() > blank + 4 && statusLine[blank + 4] != ' '))
    return kHttpBadResponse;
  s->status = int(status);

  bool lengthBad = false, chunked = false, otherCoding = false;
  bool connectionSeen = false, close = false, keep = false;
  bool proxyConnectionSeen = false, proxyClose = false, proxyKeep = false;
  ForEachHeader(header, [&](std::string_view name, std::string_view value, size_t, size_t) {
    if (EqualsNoCase(name, "content-length")) {
      uint64_t n = 0;
      // A repeated length must name the same number, otherwise the end of the body would be
      // ambiguous. The fault is only noted here, because chunked framing, which may appear in a
      // later header, makes the length irrelevant.
      if (!ParseDecimal(value, INT32_MAX, &n) || (s->contentLengthGiven && n != s->contentLength)) lengthBad = true;
      s->contentLength = n;
      s->contentLengthGiven = true;
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      // Chunked counts only as the last coding.
      const size_t comma = value.rfind(',');
      const std::string_view last = TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
      chunked = EqualsNoCase(last, "chunked");
      otherCoding = !chunked;
    } else if (EqualsNoCase(name, "connection")) {
      connectionSeen = true;
      close |= ListHasToken(value, "close");
      keep |= ListHasToken(value, "keep-alive");
    } else if (EqualsNoCase(name, "proxy-connection")) {
      proxyConnectionSeen = true;
      proxyClose |= ListHasToken(value, "close");
      proxyKeep |= ListHasToken(value, "keep-alive");
    }
  });
  if (lengthBad && !chunked) return kHttpBadResponse;

  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 only when
  // told to keep it.
  if (!connectionSeen && proxyConnectionSeen) close = proxyClose, keep = proxyKeep;
  const bool http10 = EqualsNoCase(s->version, "http/1.0") || EqualsNoCase(s->version, "http/0.9");
  // A close wins over a keep-alive. Without either word, HTTP/1.1 gives true and HTTP/1.0 gives
  // false.
  s->keepAlive = !close && (keep || !http10);

  // These statuses never carry a body, whatever length the header names; waiting for one would
  // hang until the time-out.
  if ((s->status >= 100 && s->status < 200) || s->status == 204 || s->status == 304) {
    s->framing = HttpBodyFraming::kNone;
  } else if (chunked) {
    s->framing = HttpBodyFraming::kChunked;
    s->options |= kHttpOptionChunkedResponse;
    s->contentLength = 0;
    s->contentLengthGiven = false;
  } else if (s->contentLengthGiven && !otherCoding) {
    s->framing = s->contentLength > 0 ? HttpBodyFraming::kLength : HttpBodyFraming::kNone;
  } else {
    s->framing = HttpBodyFraming::kUntilClose;  // the body ends with the connection
    s->keepAlive = false;
    s->contentLength = 0;  // a length beside another coding says nothing
    s->contentLengthGiven = false;
  }
  // Without a body the response is complete with its header, and the connection is ready at once.
  // Otherwise HttpReadBody sets both flags when it reaches the end.
  s->bodyComplete = s->framing == HttpBodyFraming::kNone;
  s->connectionClean = s->bodyComplete;
  // Set before the checks below, so that a response refused by them can still be inspected and
  // read by the caller.
  s->state |= kHttpStateResponseParsed;
  if (s->status == 200) s->state |= kHttpStateStatus200;

  // A 401 is examined only when a scheme was chosen; otherwise it is passed on like any other
  // status.
  if (s->status == 401 && s->chosenScheme != kHttpAuthNone) {
    const auto values = ResponseHeaderValues(s, "www-authenticate");
    if (values.empty()) return kHttpBadResponse;
    bool named = false;
    for (std::string_view v : values) {
      std::vector<HttpChallenge> challenges;
      ParseChallenges(v, &challenges);
      for (const HttpChallenge& c : challenges) named |= ChallengeScheme(c) == s->chosenScheme;
    }
    if (!named) return kHttpSchemeMismatch;
  } else if (s->status == 407) {
    if (ResponseHeaderValues(s, "proxy-authenticate").empty()) return kHttpBadResponse;
  } else if (s->status == 301 || s->status == 302) {
    const auto values = ResponseHeaderValues(s, "location");
    if (values.empty()) return kHttpBadResponse;
    s->location = std::string(values.front());
  }
  return kHttpOk;
}

// Takes single bytes so that it stops exactly behind the empty line and leaves the body in the
// input buffer. The closing CR LF pair stays in responseHeader, as ForEachHeader finds the lines
// by it. Failures other than a time-out, a close included, become kHttpHeaderReceiveFailed.
int ReceiveHeaderBytes(HttpSession* s) {
  for (;;) {
    char c;
    const int code = ReceiveByte(s, &c);
    if (code == kHttpTimedOut) return code;
    if (code != kHttpOk) return kHttpHeaderReceiveFailed;
    if (!HeaderRoom(s, HeaderBytesInUse(s) + 1)) return kHttpBufferTooSmall;
    s->responseHeader += c;
    ++s->headerBytes;
    const size_t n = s->responseHeader.size();
    if (n >= 4 && s->responseHeader.compare(n - 4, 4, "\r\n\r\n") == 0) return kHttpOk;
  }
}

}  // namespace

// ---- shared steps

void RestartTimer(HttpSession* s, int timeoutSeconds) {
  // Zero or a negative value selects 30 seconds. The value is kept, so DrainBody can pass it on.
  s->timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 30;
  s->operationStartMs = NowMs();
}

// Sends the whole block or fails; a socket may take only part of it at a time, so the pointer and
// the count move on. After a failure an unknown part may already be with the server.
int SendAll(HttpSession* s, const char* data, size_t length) {
  if (s->options & kHttpOptionSecure) return kHttpSecureFailed;
  if (s->io) {
    const int code = s->io->send(data, length);
    if (code == kHttpOk) s->bytesSent += length;
    return code;
  }
  if (s->socket < 0) return kHttpSendFailed;
  while (length > 0) {
    const int ready = WaitReady(s, POLLOUT, kHttpSendFailed);
    if (ready != kHttpOk) return ready;
    // The connect was only started by ConnectSession. The first time the socket becomes writable
    // the attempt has ended, and SO_ERROR tells whether it succeeded.
    if (s->connecting) {
      int error = 0;
      socklen_t len = sizeof error;
      if (getsockopt(s->socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return kHttpConnectFailed;
      s->connecting = false;
    }
    // MSG_NOSIGNAL turns a connection closed by the peer into an error code; otherwise SIGPIPE
    // could end the process.
    const ssize_t n = send(s->socket, data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return kHttpSendFailed;
    }
    data += n;
    length -= size_t(n);
    s->bytesSent += uint64_t(n);
  }
  return kHttpOk;
}

// The last response must have allowed another request and been read to its end, and no unexpected
// bytes may be left over. A new or closed connection fails the first test until a response has
// been parsed on it.
bool ConnectionUsable(HttpSession* s) {
  if (!s->keepAlive || !s->connectionClean) return false;
  if (s->io) return true;
  if (s->socket < 0 || s->inputBegin != s->inputEnd) return false;
  // Between two messages nothing may be readable: a readable socket is one
  // the server has closed meanwhile (or one it sent more on than it said).
  pollfd p{s->socket, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// Also correct when nothing is open. Buffered input is dropped because it belongs to the old
// connection and would be taken for the next response; the parsed response and the credentials
// stay.
void CloseConnection(HttpSession* s) {
  if (s->socket >= 0) {
    shutdown(s->socket, SHUT_WR);
    close(s->socket);
  }
  s->socket = -1;
  s->connecting = false;
  s->connectionClean = true;
  s->connectedHost.clear();
  s->connectedPort = 0;
  s->inputBegin = s->inputEnd = 0;
  s->keepAlive = false;
  s->state &= ~kHttpStateConnected;
}

void WipeCredentials(HttpSession* s) {
  for (SecretString* secret : {&s->user, &s->password, &s->proxyUser, &s->proxyPassword}) WipeSecret(*secret);
  s->credentialsSet = s->proxyCredentials = false;
}

// Closes the old connection and starts a new one to the proxy, if one is set, or else to the
// server. On a socket kHttpOk means only that the attempt is under way: SendAll learns the
// outcome, so the first step on a new connection has to be a send.
int ConnectSession(HttpSession* s) {
  CloseConnection(s);
  const bool proxied = s->options & kHttpOptionProxy;
  const std::string& host = proxied ? s->proxyHost : s->hostName;
  const uint16_t port = proxied ? s->proxyPort : s->serverPort;
  if (s->options & kHttpOptionSecure) return kHttpSecureFailed;  // no transport security here
  if (s->io) {
    const int code = s->io->connect();
    if (code != kHttpOk) return code;
  } else {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kHttpSocketFailed;
    // Made non-blocking before the connect, so that connecting, too, is limited by the deadline in
    // WaitReady. Until the descriptor is stored in the session, each failing branch has to close
    // it itself.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      close(fd);
      return kHttpNonBlockingFailed;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // A dotted address is used directly; anything else is looked up, and the first IPv4 address
    // found is taken.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
      addrinfo hints{}, *found = nullptr;
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        close(fd);
        return kHttpConnectFailed;
      }
      address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
      freeaddrinfo(found);
    }
    if (s->localPort != 0) {
      const int on = 1;
      // Without this, binding the same local port again can fail while an earlier connection from
      // it is still in its waiting period.
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(s->localPort);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return kHttpConnectFailed;
      }
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
      close(fd);
      return kHttpConnectFailed;
    }
    s->socket = fd;
    s->connecting = true;
    s->address = address;
  }
  // Kept for the comparison in HttpSendRequest, which reuses the connection only for the same host
  // and port.
  s->connectedHost = host;
  s->connectedPort = port;
  s->state |= kHttpStateConnected;
  return kHttpOk;
}

// Writes the request line, the authorization lines, the caller's headers and the built ones. The
// authorization is made first, so a failure there sends nothing. The text is built in a
// SecretString because it may contain credentials.
int SendRequestHead(HttpSession* s) {
  const bool proxied = s->options & kHttpOptionProxy;
  SecretString head;
  head.reserve(256 + s->requestHeaders.size() + s->builtHeaders.size());
  head.append(s->verb).append(" ").append(proxied ? s->url : s->path).append(" HTTP/1.1\r\n");
  SecretString authorization;
  const int code = HttpSendAuthorization(s, &authorization);
  if (code != kHttpOk) return code;
  head.append(authorization);
  head.append(s->requestHeaders).append(s->builtHeaders).append("\r\n");
  // Cleared before the first byte leaves: after a failed or partial send the connection must not
  // be reused, and only a response read to its end sets the flag again.
  s->connectionClean = false;
  const int sent = SendAll(s, head.data(), head.size());
  if (sent == kHttpOk) s->state |= kHttpStateHeadersSent;
  return sent;
}

int SendRequestBody(HttpSession* s, bool challengeRound) {
  // A GET sends no body, even when the caller passed one.
  if (s->verbCode != kHttpVerbPost) return kHttpOk;
  if (s->bodyKnown) {
    if (s->bodyLength > 0) {
      const int code = SendAll(s, s->body, s->bodyLength);
      if (code != kHttpOk) return code;
    }
    s->state |= kHttpStateBodySent;
  } else if (challengeRound) {
    // The caller writes the chunks once the request is answered; the round
    // that only fetches the challenge ends its body at once.
    return SendAll(s, "0\r\n\r\n", 5);
  }
  return kHttpOk;
}

// Interim responses such as 100 have no body, so the next header follows directly and replaces
// them. 101 ends the loop, since no further HTTP response follows it.
int ReceiveResponseHead(HttpSession* s) {
  do {
    ClearResponse(s);
    const int code = ReceiveHeaderBytes(s);
    if (code != kHttpOk) return code;
    s->state |= kHttpStateResponseReceived;
    const int parsed = ParseResponse(s);
    if (parsed != kHttpOk) return parsed;
  } while (s->status >= 100 && s->status < 200 && s->status != 101);
  return kHttpOk;
}

// Reads the rest of a challenge's body so that its bytes are not mistaken for the next response.
// It succeeds only when the connection can be used again; on any other code HttpReauthenticate
// connects anew.
int DrainBody(HttpSession* s) {
  if (!s->keepAlive || s->framing == HttpBodyFraming::kUntilClose) return kHttpReceiveFailed;
  char scratch[512];
  for (;;) {
    uint32_t got = 0;
    const int code = HttpReadBody(s, scratch, sizeof scratch, s->timeoutSeconds, &got);
    if (code == kHttpEndOfData) return ConnectionUsable(s) ? kHttpOk : kHttpReceiveFailed;
    if (code != kHttpOk) return code;
  }
}

// The views refer into responseHeader and become invalid with the next ClearResponse, so
// longer-lived values must be copied, as ParseChallenges does.
std::vector<std::string_view> ResponseHeaderValues(const HttpSession* s, std::string_view name) {
  std::vector<std::string_view> values;
  ForEachHeader(s->responseHeader, [&](std::string_view n, std::string_view v, size_t, size_t) {
    if (EqualsNoCase(n, name)) values.push_back(v);
  });
  return values;
}

// ---- the interface

HttpSession* HttpSessionOpen(int options) {
  HttpSession* s = new (std::nothrow) HttpSession;
  if (s == nullptr) return nullptr;
  // openOptions keeps the caller's choice, from which HttpSessionReset restores the options
  // changed by single requests.
  s->options = s->openOptions = options;
  s->state = kHttpStateOpen;
  RestartTimer(s, 30);
  return s;
}

// Takes the address of the caller's pointer and sets it to null, so a second close reports
// kHttpNoSession. Request headers and input are overwritten before the memory is freed, since they
// may hold private data.
int HttpSessionClose(HttpSession** session) {
  if (session == nullptr || *session == nullptr) return kHttpNoSession;
  HttpSession* s = *session;
  CloseConnection(s);
  WipeCredentials(s);
  explicit_bzero(s->requestHeaders.data(), s->requestHeaders.size());
  explicit_bzero(s->input.data(), s->input.size());
  delete s;
  *session = nullptr;
  return kHttpOk;
}

// Prepares the session for another request. The connection, the chosen scheme, the server
// credentials, the fixed client nonce and the header limit survive; the proxy, the added headers
// and the response do not.
int HttpSessionReset(HttpSession* s) {
  if (s == nullptr) return kHttpNoSession;
  ClearResponse(s);
  RestartTimer(s, s->timeoutSeconds);
  s->url.clear();
  s->host.clear();
  s->hostName.clear();
  s->path.clear();
  s->serverPort = 80;
  // Overwritten before clear(), because afterwards the size would be 0 and nothing would be wiped.
  explicit_bzero(s->requestHeaders.data(), s->requestHeaders.size());
  s->requestHeaders.clear();
  s->builtHeaders.clear();
  s->searchName.clear();
  s->verbCode = kHttpVerbGet;
  s->verb = "GET";
  s->serverScheme = 0;
  s->serverAnswer = HttpAnswer{};
  s->proxyAnswer = HttpAnswer{};
  s->authorizationSent = false;
  s->proxyHost.clear();
  s->proxyPort = 0;
  WipeSecret(s->proxyUser);
  WipeSecret(s->proxyPassword);
  s->proxyCredentials = false;
  s->body = nullptr;
  s->bodyLength = 0;
  s->bodyKnown = false;
  s->chunkedUpload = false;
  s->chunksWritten = 0;
  s->requestBodyLength = 0;
  s->options = s->openOptions;
  s->state &= kHttpStateOpen | kHttpStateConnected;
  // An open connection carries the next request when the last response
  // allowed it and was read to its end (checked at the next send, with the
  // server it goes to).
  return kHttpOk;
}

// Headers add up, repeated names included, and go out with each request until HttpSessionReset.
// Refusing control characters keeps a value from ending its line and starting another header.
int HttpAddHeader(HttpSession* s, const char* name, const char* value) {
  if (s == nullptr) return kHttpNoSession;
  if (name == nullptr || value == nullptr || !IsToken(name) || HasControl(value)) return kHttpBadHeaderText;
  // The 4 covers the colon, the blank and the CR LF: "Accept" with the value "x" takes 11 bytes.
  const size_t line = std::strlen(name) + std::strlen(value) + 4;
  if (!HeaderRoom(s, HeaderBytesInUse(s) + line)) return kHttpBufferTooSmall;
  AddLine(&s->requestHeaders, name, value);
  return kHttpOk;
}

int HttpSetVerb(HttpSession* s, int code) {
  if (s == nullptr) return kHttpNoSession;
  if (code == kHttpVerbGet) s->verb = "GET";
  else if (code == kHttpVerbPost) s->verb = "POST";
  else return kHttpVerbNotSupported;
  s->verbCode = code;
  return kHttpOk;
}

// Sends the request, and with a chosen scheme or proxy credentials also fetches and answers the
// challenges. Without them it returns before any response is read. The verb, headers, proxy and
// credentials must be set beforehand.
int HttpSendRequest(HttpSession* s, const char* url, const void* body, uint32_t length, bool lengthKnown,
                    int timeoutSeconds, uint16_t localPort) {
  if (s == nullptr) return kHttpNoSession;
  RestartTimer(s, timeoutSeconds);
  s->localPort = localPort;
  int code = ParseUrl(s, url);
  if (code != kHttpOk) return code;

  const bool post = s->verbCode == kHttpVerbPost;
  const bool proxied = s->options & kHttpOptionProxy;
  std::string built;
  AddLine(&built, "Host", s->host);
  if (post && !lengthKnown) {
    // A server cannot find the end of a POST body that has neither a length nor chunks, so the
    // caller must have permitted chunks.
    if (!(s->options & kHttpOptionChunkedUpload)) return kHttpPostWithoutLength;
    AddLine(&built, "Transfer-Encoding", "chunked");
  }
  AddLine(&built, "User-Agent", kUserAgent);
  if (s->options & kHttpOptionKeepAlive) AddLine(&built, proxied ? "Proxy-Connection" : "Connection", "Keep-Alive");
  if (post && lengthKnown) AddLine(&built, "Content-Length", std::to_string(length));
  if (s->options & kHttpOptionNoCache) AddLine(&built, "Cache-Control", "no-cache");
  // The built headers of the previous request are removed first so that they do not count against
  // the room for the new ones.
  s->builtHeaders.clear();
  if (!HeaderRoom(s, HeaderBytesInUse(s) + built.size())) return kHttpBufferTooSmall;
  s->builtHeaders = std::move(built);

  if (HttpIsTimedOut(s)) return kHttpTimedOut;

  // Reuse the connection only for the same server (or proxy), when the last
  // response allowed it and was read to its end.
  const std::string& host = proxied ? s->proxyHost : s->hostName;
  const uint16_t port = proxied ? s->proxyPort : s->serverPort;
  const bool reuse = ConnectionUsable(s) && EqualsNoCase(s->connectedHost, host) && s->connectedPort == port;
  if (!reuse) {
    code = ConnectSession(s);
    if (code != kHttpOk) return code;
  }

  ClearResponse(s);
  s->state &= ~(kHttpStateBodySent | kHttpStateHeadersSent);
  // Answers are not carried over to the next request; each one starts without credentials and
  // waits for its own challenge.
  s->serverAnswer = HttpAnswer{};
  s->proxyAnswer = HttpAnswer{};
  s->authorizationSent = false;
  // The body is not copied. The caller's memory must stay valid until this call returns, because
  // the answer to a challenge sends it again.
  s->body = static_cast<const char*>(body);
  s->bodyLength = body ? length : 0;
  s->bodyKnown = lengthKnown;
  s->requestBodyLength = lengthKnown ? length : 0;
  s->chunkedUpload = post && !lengthKnown;
  s->chunksWritten = 0;

  const bool authentication = s->chosenScheme != kHttpAuthNone || s->proxyCredentials;
  if (!authentication) {
    code = SendRequestHead(s);
    return code != kHttpOk ? code : SendRequestBody(s, false);
  }

  // The request goes out without credentials first; the challenge says how
  // to answer. A proxy's challenge may be followed by the server's.
  code = SendRequestHead(s);
  if (code == kHttpOk) code = SendRequestBody(s, true);
  // With a proxy and a server that both ask, round 0 answers a 407 and round 1 a 401, and the
  // final response is left for HttpReceiveResponse. Each side is answered at most once, so the
  // loop ends; a second refusal is handed to the caller as the response.
  for (int round = 0; code == kHttpOk; ++round) {
    code = ReceiveResponseHead(s);
    if (code != kHttpOk) break;
    const bool serverAsks = s->status == 401 && s->chosenScheme != kHttpAuthNone && !s->serverAnswer.active;
    const bool proxyAsks = s->status == 407 && s->proxyCredentials && !s->proxyAnswer.active;
    if (!serverAsks && !proxyAsks) {
      // Not challenged (26), or the answer's response: the caller reads it.
      // An upload's body already ended with the request that asked.
      s->responseHeld = true;
      // The empty chunk of the first round already closed the upload, so HttpWriteBody must not
      // add further chunks.
      if (round == 0) s->chunkedUpload = false;
      return round == 0 ? kHttpSchemeMismatch : kHttpOk;
    }
    code = HttpReauthenticate(s);
    if (code != kHttpOk) break;
    // Only a server challenge may still follow the answer to a proxy's.
    const bool serverMayAsk = s->chosenScheme != kHttpAuthNone && !s->serverAnswer.active;
    // Once no further challenge can be answered, the response is left unread. With a chunked
    // upload the caller has to write the chunks first; waiting here for a response could last
    // until the time-out.
    if (!serverMayAsk || s->chunkedUpload) return kHttpOk;
  }
  // After an error the parsed response is kept, so the caller can still take and read it.
  if (s->state & kHttpStateResponseParsed) s->responseHeld = true;
  return code;
}

// For a chunked upload each call writes one chunk, and length 0 ends the body and receives the
// response, which is then read with HttpReadBody without another HttpReceiveResponse. Otherwise
// the bytes go out unframed, and length 0 does nothing.
int HttpWriteBody(HttpSession* s, const void* data, uint32_t length, int timeoutSeconds) {
  if (s == nullptr) return kHttpNoSession;
  RestartTimer(s, timeoutSeconds);
  const char* bytes = static_cast<const char*>(data);
  if (length > 0 && bytes == nullptr) return kHttpSendFailed;
  if (!s->chunkedUpload) return length == 0 ? kHttpOk : SendAll(s, bytes, length);
  char prefix[24];
  // The CR LF that ends a chunk's data is sent with the next prefix: 31 bytes go out behind
  // "1f\r\n" as the first chunk and behind "\r\n1f\r\n" as a later one.
  const char* separator = s->chunksWritten > 0 ? "\r\n" : "";
  if (length == 0) {
    const int n = std::snprintf(prefix, sizeof prefix, "%s0\r\n\r\n", separator);
    const int code = SendAll(s, prefix, size_t(n));
    if (code != kHttpOk) return code;
    s->chunkedUpload = false;
    s->state |= kHttpStateBodySent;
    return HttpReceiveResponse(s, timeoutSeconds);
  }
  const int n = std::snprintf(prefix, sizeof prefix, "%s%x\r\n", separator, length);
  int code = SendAll(s, prefix, size_t(n));
  if (code == kHttpOk) code = SendAll(s, bytes, length);
  if (code == kHttpOk) ++s->chunksWritten;
  return code;
}

int HttpReceiveResponse(HttpSession* s, int timeoutSeconds) {
  if (s == nullptr) return kHttpNoSession;
  // HttpSendRequest may have received this response already while it dealt with authentication. It
  // is handed out once; waiting on the socket would wait for a response that never comes.
  if (s->responseHeld) {
    s->responseHeld = false;
    return kHttpOk;
  }
  RestartTimer(s, timeoutSeconds);
  return ReceiveResponseHead(s);
}

// Delivers the next piece of the body with a terminating zero byte. With a known length the last
// piece arrives together with kHttpEndOfData, so the caller must use *received before it stops.
// For 700 bytes and a buffer of 512, full reads give 511 and then 189 with the end code.
int HttpReadBody(HttpSession* s, char* buffer, uint32_t size, int timeoutSeconds, uint32_t* received) {
  if (s == nullptr) return kHttpNoSession;
  if (received) *received = 0;
  if (!(s->state & kHttpStateResponseParsed)) return kHttpNoResponse;
  s->responseHeld = false;
  RestartTimer(s, timeoutSeconds);
  // One byte of data and the terminator are the least that makes progress.
  if (buffer == nullptr || size < 2) return kHttpBufferTooSmall;
  buffer[0] = '\0';
  if (s->bodyComplete) return kHttpEndOfData;
  uint64_t want = size - 1;
  if (s->framing == HttpBodyFraming::kChunked) {
    if (s->chunkLeft == 0) {
      const int code = ReadChunkSize(s);
      if (code != kHttpOk) return code == kHttpTimedOut || code == kHttpReceiveFailed ? code : kHttpChunkLineFailed;
      if (s->chunkSize == 0) {
        const int trailers = ReadTrailers(s);
        if (trailers != kHttpOk) return trailers;
        s->bodyComplete = s->connectionClean = true;
        return kHttpEndOfData;
      }
    }
    // Never asks for more than the chunk or the stated length still holds, since what follows is
    // framing or the next response.
    want = std::min(want, s->chunkLeft);
  } else if (s->framing == HttpBodyFraming::kLength) {
    want = std::min(want, s->contentLength - s->bodyBytes);
  }
  size_t got = 0;
  const int code = ReceiveSome(s, buffer, size_t(want), &got);
  if (code == kHttpEndOfData) {
    if (s->framing != HttpBodyFraming::kUntilClose) return kHttpReceiveFailed;  // closed before the body's end
    s->bodyComplete = true;
    // The server ended the body by closing, so this connection cannot carry another request.
    s->keepAlive = false;
    return kHttpEndOfData;
  }
  if (code != kHttpOk) return code;
  buffer[got] = '\0';
  if (received) *received = uint32_t(got);
  s->bodyBytes += got;
  if (s->framing == HttpBodyFraming::kChunked) s->chunkLeft -= got;
  if (s->framing == HttpBodyFraming::kLength && s->bodyBytes == s->contentLength) {
    s->bodyComplete = s->connectionClean = true;
    return kHttpEndOfData;
  }
  return kHttpOk;
}

// Only stores the name and goes back to the first header; HttpNextHeader does the searching, one
// match for each call.
int HttpFindHeader(HttpSession* s, const char* name) {
  if (s == nullptr) return kHttpNoSession;
  if (name == nullptr || std::strlen(name) >= 1024) return kHttpNameTooLong;
  s->searchName = name;
  s->searchPosition = 0;
  return kHttpOk;
}

// Copies the whole line, name included. On entry *size is the buffer's capacity, on success the
// text length without the terminator. For "Age: 10" a buffer of 7 is refused and *size becomes 8;
// the position does not move, so a second call with more room gets the same line.
int HttpNextHeader(HttpSession* s, char* buffer, uint32_t* size) {
  if (s == nullptr) return kHttpNoSession;
  if (!(s->state & kHttpStateResponseReceived)) return kHttpNoResponse;
  if (size == nullptr) return kHttpBufferTooSmall;
  int code = kHttpHeaderNotFound;
  bool done = false;
  ForEachHeader(s->responseHeader, [&](std::string_view name, std::string_view, size_t begin, size_t end) {
    if (done || begin < s->searchPosition || !EqualsNoCase(name, s->searchName)) return;
    done = true;
    const size_t length = end - begin;
    if (buffer == nullptr || length + 1 > *size) {
      *size = uint32_t(length + 1);
      code = kHttpBufferTooSmall;
      return;
    }
    std::memcpy(buffer, s->responseHeader.data() + begin, length);
    buffer[length] = '\0';
    *size = uint32_t(length);
    // The end offset lies before the next line's start, so the next call continues with the
    // following header.
    s->searchPosition = end;
    code = kHttpOk;
  });
  return code;
}

int HttpResetHeaderSearch(HttpSession* s) {
  if (s == nullptr) return kHttpNoSession;
  s->searchName.clear();
  s->searchPosition = 0;
  return kHttpOk;
}

int HttpGetInfo(HttpSession* s, HttpSessionInfo* info) {
  if (s == nullptr) return kHttpNoSession;
  if (info == nullptr) return kHttpBufferTooSmall;
  info->status = s->status;
  info->reserved = 0;
  // The count is 64 bits wide, while the caller's field is an int, so larger bodies show
  // INT32_MAX.
  info->bodyReceived = int(std::min<uint64_t>(s->bodyBytes, INT32_MAX));
  info->contentLength = int(s->contentLength);
  info->state = s->state;
  return kHttpOk;
}

// Gives 1 or 0 measured from the last timer restart, but kHttpNoSession for a null session, so the
// result is not a plain truth value.
int HttpIsTimedOut(HttpSession* s) {
  if (s == nullptr) return kHttpNoSession;
  return RemainingMs(s) <= 0 ? 1 : 0;
}

int HttpResizeHeaderBuffer(HttpSession* s, uint32_t size) {
  if (s == nullptr) return kHttpNoSession;
  // The limit can only grow; the present size or a smaller one is refused, so text already stored
  // always stays within it.
  if (size <= s->headerBufferSize || size > uint32_t(kHttpHeaderBufferMax)) return kHttpResizeRefused;
  s->headerBufferSize = size;
  return kHttpOk;
}

int HttpNoop() { return kHttpOk; }
