// libFuzzer target of the HTTP client's reading of replies. The input is
// what the server says:
//   byte 0  the request: bit 0 keep-alive, bit 1 chunked upload allowed,
//           bit 2 POST, bit 3 POST of unknown length (a chunked upload),
//           bits 4-5 the chosen authentication scheme, bit 6 a proxy,
//           bit 7 proxy credentials
//   byte 1  how many bytes one receive hands over at most (1 to 256)
//   rest    the bytes of the connection, every reply one after another
// The session sends two requests, reads each response's headers and whole
// body, and answers the challenges it meets. Checked: nothing the client
// sends holds a CR or LF outside its line ends, a body never exceeds the
// length its response gave, and every call ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "utility/http_auth.h"
#include "utility/http_client.h"
#include "utility/http_session.h"

namespace {

// Every CR is followed by LF and every LF follows a CR.
bool LineEndsOnly(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) return false;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return true;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t piece = size_t(data[1]) + 1;
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  // The rest of the input as text, through the challenge parser and Base64.
  {
    std::vector<HttpChallenge> challenges;
    ParseChallenges(stream, &challenges);
    for (const HttpChallenge& c : challenges) {
      ChallengeScheme(c);
      DigestAlgorithmSupported(c);
      SecretString line;
      DigestRequest request;
      request.method = "GET";
      request.uri = "/";
      request.clientNonce = "0a4f113b";
      if (HttpDigestAuthorization(c, request, &line) == kHttpOk) Check(LineEndsOnly(line));
    }
    std::string text(stream.substr(0, 512));
    std::vector<unsigned char> decoded(text.size());
    Check(HttpBase64Decode(text.c_str(), decoded.data(), int(decoded.size())) <= int(decoded.size()));
  }

  HttpIoHooks io;
  io.connect = [] { return int(kHttpOk); };
  io.send = [](const char* bytes, size_t n) {
    Check(LineEndsOnly(std::string_view(bytes, n)));
    return int(kHttpOk);
  };
  io.receive = [&stream, piece](char* buffer, size_t want, size_t* got) {
    if (stream.empty()) return int(kHttpEndOfData);
    const size_t n = std::min({want, piece, stream.size()});
    std::copy(stream.begin(), stream.begin() + std::ptrdiff_t(n), buffer);
    stream.remove_prefix(n);
    *got = n;
    return int(kHttpOk);
  };

  int options = 0;
  if (flags & 1) options |= kHttpOptionKeepAlive;
  if (flags & 2) options |= kHttpOptionChunkedUpload;
  HttpSession* s = HttpSessionOpen(options);
  s->io = &io;
  HttpSetClientNonce(s, "0a4f113b");
  const std::string body = "form=value";
  for (int request = 0; request < 2; ++request) {
    if (request > 0) HttpSessionReset(s);
    HttpSetAuthScheme(s, (flags >> 4) & 3);
    HttpSetCredentials(s, "user", "password");
    if (flags & 64) HttpSetProxy(s, "proxy.example", 3128, (flags & 128) ? "puser" : nullptr, "ppass");
    const bool post = flags & 4, chunked = post && (flags & 8);
    HttpSetVerb(s, post ? kHttpVerbPost : kHttpVerbGet);
    int code = HttpSendRequest(s, "http://fuzz.example:8080/path?query", post ? body.data() : nullptr,
                               post ? uint32_t(body.size()) : 0, !chunked, 5, 0);
    if (code == kHttpOk && chunked) {
      HttpWriteBody(s, body.data(), uint32_t(body.size()), 5);
      code = HttpWriteBody(s, nullptr, 0, 5);
    } else if (code == kHttpOk || code == kHttpSchemeMismatch) {
      code = HttpReceiveResponse(s, 5);
    }
    if (code != kHttpOk) continue;
    char line[64];
    for (const char* name : {"content-type", "www-authenticate", "set-cookie"}) {
      HttpFindHeader(s, name);
      for (int i = 0; i < 64; ++i) {
        uint32_t lineSize = sizeof line;
        if (HttpNextHeader(s, line, &lineSize) != kHttpOk) break;
      }
    }
    HttpSessionInfo info{};
    char buffer[300];
    for (int reads = 0; reads < 100000; ++reads) {
      uint32_t got = 0;
      const int read = HttpReadBody(s, buffer, uint32_t(piece % sizeof buffer) + 2, 5, &got);
      HttpGetInfo(s, &info);
      if (info.contentLength > 0 && !(s->options & kHttpOptionChunkedResponse))
        Check(info.bodyReceived <= info.contentLength);
      if (read != kHttpOk) break;
      Check(got > 0);
    }
  }
  HttpSessionClose(&s);
  return 0;
}
