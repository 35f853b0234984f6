// A small HTTP/1.1 client with a plain function interface over non-blocking
// TCP sockets. A session holds one connection to one server (directly or
// through a proxy), the request headers and the received response header.
// Per request: set the verb and headers, send (with a body, or a chunked
// upload written piece by piece), receive the response header, look at its
// headers, read the body (delimited by a length, chunked, or by the close),
// then reset the session for the next request (or close it). It answers
// Basic and Digest challenges of a server or a proxy by itself. Every call
// returns a result code (0 success); the library logs nothing.
#pragma once

#include <cstdint>

struct HttpSession;

// Result codes.
enum : int {
  kHttpOk = 0,
  kHttpNoSession = 2,
  kHttpBufferTooSmall = 3,       // header buffer full, or the caller's buffer (needed size returned)
  kHttpSocketFailed = 4,         // creating the socket failed, or no open socket
  kHttpNonBlockingFailed = 5,
  kHttpConnectFailed = 7,        // also: the host name cannot be resolved
  kHttpTimedOut = 8,
  kHttpReceiveFailed = 9,        // socket error, or the server closed before the body's end
  kHttpSendFailed = 10,
  kHttpHeaderReceiveFailed = 11,
  kHttpHeaderNotFound = 12,
  kHttpNameTooLong = 13,
  kHttpPostWithoutLength = 14,   // POST without a length while chunked upload is not allowed
  kHttpChunkLineTooLong = 15,
  kHttpVerbNotSupported = 18,
  kHttpTextTooLong = 19,         // URL of 512 characters or more, user or password above 16
  kHttpNoResponse = 20,
  kHttpChunkLineFailed = 21,     // a chunk-size line that is too long, malformed or cut short
  kHttpBadUrl = 22,              // also: a URL holding blanks or control characters
  kHttpBadResponse = 23,         // malformed response, or a header it needs is missing
  kHttpResizeRefused = 24,
  kHttpSchemeUnsupported = 25,
  kHttpSchemeMismatch = 26,      // another scheme asked for, or no challenge at all
  kHttpChallengeIncomplete = 27,
  kHttpDigestNotMd5 = 28,
  kHttpSecureFailed = 30,        // transport security is not available
  kHttpBadHeaderText = 31,       // a header name or value, or a credential, with CR, LF or another control
  kHttpNegotiateUnsupported = 64,
  kHttpEndOfData = 1000,         // the body is complete, or the server closed a body delimited by the close
};

// Options given to HttpSessionOpen (the library sets some itself).
enum : int {
  kHttpOptionKeepAlive = 0x01,
  kHttpOptionChunkedUpload = 0x02,
  kHttpOptionNoCache = 0x04,
  kHttpOptionSecure = 0x10,
  kHttpOptionUrlPort = 0x20,
  kHttpOptionHttps = 0x40,
  kHttpOptionProxy = 0x80,
  kHttpOptionChunkedResponse = 0x100,
};

// State flags (HttpSessionInfo::state).
enum : int {
  kHttpStateOpen = 0x01,
  kHttpStateUrlParsed = 0x02,
  kHttpStateConnected = 0x04,
  kHttpStateBodySent = 0x10,
  kHttpStateHeadersSent = 0x20,
  kHttpStateResponseReceived = 0x40,
  kHttpStateResponseParsed = 0x80,
  kHttpStateStatus200 = 0x100,
};

enum : int { kHttpVerbGet = 0, kHttpVerbPost = 2 };
enum : int { kHttpAuthNone = 0, kHttpAuthBasic = 1, kHttpAuthDigest = 2, kHttpAuthNegotiate = 3 };

// Limits.
constexpr int kHttpMaxUrl = 511;         // characters
constexpr int kHttpMaxCredential = 16;   // characters of a user name or password
constexpr int kHttpMaxProxyHost = 63;    // characters
constexpr int kHttpHeaderBufferInitial = 1024;
constexpr int kHttpHeaderBufferMax = 65536;  // request headers and response header together

struct HttpSessionInfo {
  int status;
  int reserved;  // always 0
  int bodyReceived;
  int contentLength;
  int state;
};

// A new session (port 80, GET, no socket), or null when out of memory.
HttpSession* HttpSessionOpen(int options);
// Closes the socket, wipes the credentials and frees the session; clears *session.
int HttpSessionClose(HttpSession** session);
// Clears the request and response for a new request; keeps the connection
// (for reuse when the last response allowed it), the credentials, the chosen
// scheme and the time-out; clears the proxy settings.
int HttpSessionReset(HttpSession* session);
// Adds "name: value" to the request headers. The name must be a token and
// the value free of CR, LF and other control characters (31).
int HttpAddHeader(HttpSession* session, const char* name, const char* value);
int HttpSetVerb(HttpSession* session, int code);
int HttpSetAuthScheme(HttpSession* session, int scheme);
int HttpSetCredentials(HttpSession* session, const char* user, const char* password);
// user and password may be null (no proxy authentication).
int HttpSetProxy(HttpSession* session, const char* host, uint16_t port, const char* user, const char* password);
// Sends the request for url; body (length bytes) for a POST whose length is
// known, or a chunked upload through HttpWriteBody when it is not.
// timeoutSeconds 0 means 30; localPort 0 binds no local port.
int HttpSendRequest(HttpSession* session, const char* url, const void* body, uint32_t length, bool lengthKnown,
                    int timeoutSeconds, uint16_t localPort);
// One piece of a chunked upload (length 0 ends it and receives the response),
// or plain body bytes.
int HttpWriteBody(HttpSession* session, const void* data, uint32_t length, int timeoutSeconds);
int HttpReceiveResponse(HttpSession* session, int timeoutSeconds);
// Reads body bytes (at most size - 1, NUL-terminated) into buffer;
// kHttpEndOfData once the body is complete.
int HttpReadBody(HttpSession* session, char* buffer, uint32_t size, int timeoutSeconds, uint32_t* received);
// Response header enumeration by name (without regard to case).
int HttpFindHeader(HttpSession* session, const char* name);
// The next matching header line without its CR LF, NUL-terminated; 3 with
// the needed size in *size when the buffer is too small; 12 when none is left.
int HttpNextHeader(HttpSession* session, char* buffer, uint32_t* size);
int HttpResetHeaderSearch(HttpSession* session);
int HttpGetInfo(HttpSession* session, HttpSessionInfo* info);
int HttpIsTimedOut(HttpSession* session);
// Lets the header buffer grow to size: 24 unless size is above the current
// size and at most kHttpHeaderBufferMax (the buffer also grows by itself).
int HttpResizeHeaderBuffer(HttpSession* session, uint32_t size);
int HttpNoop();

// Base64 with the standard alphabet and '=' padding.
int HttpBase64Encode(const void* data, int length, char* out, int outSize);  // characters written, -1 when out is too small
// Skips a leading "+ "; stops at NUL, CR or '='; -1 on another character
// outside the alphabet; otherwise the number of bytes decoded into out.
int HttpBase64Decode(const char* text, unsigned char* out, int outSize);
