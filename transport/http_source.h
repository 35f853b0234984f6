// A stream file read over HTTP. The decoder connects to the web server
// itself; when the URL's path lies in a folder it first asks the server for
// its time ("/kvttime.php" in that folder) and, with a time in the answer,
// asks for the file with an enciphered playback request (a multipart form
// POST); otherwise, or when the time request fails, it fetches the file with
// a plain GET. The reply body is then read as the stream file.
//
// Every wait on the server is bounded: by the setting "HttpTimeoutMs"
// (default 10,000 ms without progress) and by the stop of the transport or
// the decoder, so that a stalled server never holds up a stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kHttpDefaultPort = 80;
// Hosts and paths of this length or more are refused.
constexpr size_t kHttpUrlPartLimit = 1024;
// Reply headers (and the time reply) are read into a buffer of this size;
// at most kHttpReplyLimit bytes are held.
constexpr size_t kHttpReplyBuffer = 2048;
constexpr size_t kHttpReplyLimit = 2046;
constexpr char kMultipartBoundary[] = "0xPaOkThNeUfVoM";

// True for "http://" (letters in any case) followed by a host; anything else
// (a file named "http..." included) is a local path.
bool IsHttpUrl(const char* path);

// The parts of an HTTP URL.
struct HttpUrl {
  std::string url;       // the whole URL as given
  std::string host;      // as written, port included: the Host header
  std::string hostName;  // the name or dotted address to connect to
  int port = kHttpDefaultPort;
  std::string path;          // from the separator after the host on ("" when none)
  std::string fileName;      // what follows the URL's last slash or backslash
  std::string firstSegment;  // "/live" of "/live/a.bin"; "/" of "/a.bin"
};
// Splits an HTTP URL. Refused (false, with the reason in why): control
// characters or spaces anywhere, a host or path of kHttpUrlPartLimit
// characters or more, an empty host name, a user name, a bad port.
bool SplitHttpUrl(const char* url, HttpUrl* out, std::string* why);

// The requests, as sent.
std::string BuildTimeRequest(const HttpUrl& url);
std::string BuildGetRequest(const HttpUrl& url);
// The form field value of the playback request: the outer XML (enciphered
// inner command, whole URL, login, time shift) in nibble letters.
std::string BuildPlaybackField(const HttpUrl& url, const char* login, const char* key, uint32_t serverTime,
                               const char* timeShift);
std::string BuildMultipartBody(const std::string& field);
std::string BuildPostRequest(const HttpUrl& url, const std::string& body);

// The status code of a reply's status line ("HTTP/1.x NNN ..."); -1 when
// the line is not one.
int HttpStatusCode(const std::string& header);
// The value of a header field (name compared without regard to case);
// false when the reply has no such field.
bool HttpHeaderField(const std::string& header, const char* name, std::string* value);
// The server time of a complete time reply: the digits between the double
// quotes after "__servertime" in its body (folded on 32 bits).
bool FindServerTime(const std::string& body, uint32_t* time);

struct HttpSource;
// Opens the URL with the login and key of the playback request. Null when
// the URL is refused, the server cannot be reached, answers with anything
// but a success, or a stop is requested.
HttpSource* OpenHttpStream(const char* url, const char* login, const char* key);
// OpenHttpStream with the login of the setting "AuthLogin_dyn" and the
// playback key (what the stream-file open does for a URL).
HttpSource* OpenHttpStreamFile(const char* url);
// Reads up to count records of size bytes; returns the complete records.
// A record cut by the end of the data or a stall counts as not read.
size_t ReadHttp(HttpSource* source, void* buffer, size_t size, size_t count);
int HttpSourceEof(HttpSource* source);
// Why the last URL opened gave no stream, in a few words ("" when it did):
// a host not found, a connection refused, an error status of the server.
std::string LastHttpFailure();
// The reply of the last URL opened does not begin with a stream file
// header (count of its first bytes, at most 12, are given): says so, with
// its Content-Type and first bytes, on the console and for LastHttpFailure.
void NoteHttpReplyNotStream(const uint8_t* first, size_t count);
// Bytes of the reply body consumed so far.
long long HttpSourceTell(HttpSource* source);
// Moves forward to a body offset by reading; false for an offset behind.
bool HttpSourceSkipTo(HttpSource* source, long long offset);
void CloseHttpSource(HttpSource* source);

// The key of the playback request, set by whoever hands a URL to play with
// a password; held in memory only.
void SetHttpPlaybackKey(const char* key);
std::string HttpPlaybackKey();
