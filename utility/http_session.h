// The HTTP client's session and the steps its two source files share. Only
// the library, its tests and its fuzz target include this header.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utility/http_auth.h"
#include "utility/http_client.h"
#include "utility/http_text.h"

// In place of the socket, for the fuzz target: connect, send everything,
// receive some bytes (0 with *got > 0, kHttpEndOfData when closed, or a code).
struct HttpIoHooks {
  std::function<int()> connect;
  std::function<int(const char*, size_t)> send;
  std::function<int(char*, size_t, size_t*)> receive;
};

enum class HttpBodyFraming { kNone, kLength, kChunked, kUntilClose };

// A challenge this request answers, kept apart from the header buffer, which
// the next response overwrites.
struct HttpAnswer {
  bool active = false;
  int scheme = 0;  // kHttpAuthBasic or kHttpAuthDigest
  HttpChallenge challenge;
  uint32_t nonceCount = 0;
};

struct HttpSession {
  // The URL as sent through a proxy (with "/" appended when it has no path),
  // its parts, and the server port.
  std::string url;
  std::string host;      // name and, when given, ":" and port, as written
  std::string hostName;  // name only
  std::string path;
  uint16_t serverPort = 80;

  // Request headers added by the caller and by HttpSendRequest, and the
  // received response header (through its empty line). Together they may
  // take headerBufferSize bytes, which grows up to kHttpHeaderBufferMax.
  std::string requestHeaders;
  std::string builtHeaders;
  std::string responseHeader;
  size_t headerBufferSize = kHttpHeaderBufferInitial;

  // Response header enumeration.
  size_t searchPosition = 0;
  std::string searchName;

  int verbCode = kHttpVerbGet;
  std::string verb = "GET";
  std::string location;
  int status = 0;
  std::string version;
  uint64_t contentLength = 0;  // of the response; 0 when absent
  bool contentLengthGiven = false;
  uint32_t requestBodyLength = 0;
  bool keepAlive = false;  // the connection may carry the next request
  int serverScheme = 0;    // scheme the server's challenge offered

  // Proxy.
  std::string proxyHost;
  uint16_t proxyPort = 0;
  SecretString proxyUser, proxyPassword;
  bool proxyCredentials = false;

  // Server credentials and the chosen scheme.
  SecretString user, password;
  bool credentialsSet = false;
  int chosenScheme = kHttpAuthNone;
  std::string schemeName;
  bool authorizationSent = false;
  HttpAnswer serverAnswer, proxyAnswer;
  std::string fixedClientNonce;  // tests: the client nonce of every Digest answer

  // Connection.
  int socket = -1;
  bool connecting = false;  // a non-blocking connect not yet confirmed
  uint16_t localPort = 0;
  std::string connectedHost;  // the endpoint of the open socket
  uint16_t connectedPort = 0;
  sockaddr_in address{};
  HttpIoHooks* io = nullptr;

  // Bytes received but not handed out yet.
  std::vector<char> input = std::vector<char>(4096);
  size_t inputBegin = 0, inputEnd = 0;

  // Body of the request in progress (the caller's memory, for a re-send).
  const char* body = nullptr;
  uint32_t bodyLength = 0;
  bool bodyKnown = false;
  bool chunkedUpload = false;  // the body goes out in chunks through HttpWriteBody
  uint32_t chunksWritten = 0;

  // Response body state.
  HttpBodyFraming framing = HttpBodyFraming::kNone;
  bool bodyComplete = true;
  bool responseHeld = false;  // received while sending; HttpReceiveResponse hands it over
  // The connection stands between two messages: every response sent on it
  // has been read to its end (a request may follow on it).
  bool connectionClean = true;
  uint64_t headerBytes = 0, bodyBytes = 0;
  uint64_t chunkSize = 0, chunkLeft = 0;
  uint32_t chunksRead = 0;

  // Time-out of the operation in progress.
  int64_t operationStartMs = 0;
  int timeoutSeconds = 30;
  uint64_t bytesSent = 0;

  int state = 0;
  int options = 0;
  int openOptions = 0;
};

// Shared steps (http_client.cpp).
void RestartTimer(HttpSession* s, int timeoutSeconds);
int SendAll(HttpSession* s, const char* data, size_t length);
int ConnectSession(HttpSession* s);
// Whether the open connection may carry the next request: the server allowed
// it, every response on it was read to its end, and it is still open.
bool ConnectionUsable(HttpSession* s);
void CloseConnection(HttpSession* s);
// Wipes the user names and passwords (of the server and the proxy) where
// they lie and empties them.
void WipeCredentials(HttpSession* s);
// Request line, authorization lines and headers; then the body when its
// length is known (or the end of an empty chunked body while answering a
// challenge).
int SendRequestHead(HttpSession* s);
int SendRequestBody(HttpSession* s, bool challengeRound);
// Receives and parses the next response header (1xx skipped).
int ReceiveResponseHead(HttpSession* s);
// Reads the rest of the response body and throws it away; 0 when the
// connection can carry the next request afterwards.
int DrainBody(HttpSession* s);
// The values of every response header named name, in order.
std::vector<std::string_view> ResponseHeaderValues(const HttpSession* s, std::string_view name);

// Authentication (http_auth.cpp).
// Prepares the answer to the 401 or 407 just received, frees the connection
// and sends the request again with it.
int HttpReauthenticate(HttpSession* s);
// The authorization lines of the request (proxy first), into out.
int HttpSendAuthorization(HttpSession* s, SecretString* out);
// Tests: every Digest answer of the session uses this client nonce (null or
// empty: the system's random source again).
int HttpSetClientNonce(HttpSession* s, const char* clientNonce);
