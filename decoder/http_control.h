// HTTP control listener: a web page opened in a browser on this machine
// starts stream-server or file playback with one HTTP request to the
// loopback address (127.0.0.1, port 3696). The listener turns the request's
// query values into a decoder argument list or a file playback request,
// hands that to whoever starts the decoder (control_glue.h) and answers with
// a redirect back to the web server that served the page.
//
// Only the owner's pages may drive it:
// - every playback request carries the installation's token (the file
//   "qvn_control.token" in the settings folder, readable by its owner only),
//   as the query value "token";
// - the Host header names the listener itself (127.0.0.1:PORT or
//   localhost:PORT), so a page of a rebound DNS name is refused;
// - an Origin or Referer header, when present, is the listener's own page or
//   one of the web hosts of the setting `ControlWebHost`;
// - the redirect goes only to those hosts, and no value may hold control
//   characters or more than 511 characters.
// A refused request gets a plain 403 and changes nothing; bytes without a
// request line get 400, another method than HEAD, GET, POST and OPTIONS 405
// or 501. GET /control
// serves a control page with the token in it, to the owner's processes only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kControlDefaultPort = 3696;
// Size of one argument buffer: 511 characters and a NUL.
constexpr int kControlArgumentSize = 512;
// A request's header block must fit in 4,095 bytes.
constexpr int kControlRequestLimit = 4095;

// ---- Request values ----

// The query keys, in the order in which they are read.
enum ControlKey : int {
  kKeyLogin,      // "l"
  kKeyPassword,   // "p"
  kKeySip,        // "sip"
  kKeySipWeb,     // "sip_web"
  kKeySipWeb2,    // "sip_web2"
  kKeyFpath,      // "fpath"
  kKeyFname,      // "fname"
  kKeyFsize,      // "fsize"
  kKeySp,         // "sp"
  kKeyRep,        // "rep"
  kKeyNet1,       // "net1"
  kKeyNet2,       // "net2"
  kKeyNet3,       // "net3"
  kKeyDrm,        // "drm"
  kKeyUrl,        // "url"
  kKeyFid,        // "fid"
  kKeyProto,      // "proto"
  kKeyAckTo,      // "ack_to"
  kKeySndTo,      // "snd_to"
  kKeyCwnd,       // "cwnd"
  kKeyCwndMax,    // "cwnd_max"
  kKeyCwndMin,    // "cwnd_min"
  kKeyTimeshift,  // "timeshift"
  kKeyPsize,      // "psize"
  kControlKeyCount
};
extern const char* const ControlKeyNames[kControlKeyCount];

struct ControlValues {
  std::string value[kControlKeyCount];
  const std::string& operator[](ControlKey k) const { return value[k]; }
  std::string& operator[](ControlKey k) { return value[k]; }
};

// The query of a request target ("/path?k=v&k2=v2"): the value of the first
// pair named key, passed through Base64Decode (which stops at the first '='
// or at the first character outside the base64 alphabet). Empty when the key
// is absent. Only the target is searched, never the headers; no
// percent-decoding takes place.
std::string GetQueryValue(const std::string& target, const char* key);
// The raw (undecoded) value of the first pair named key; false when absent.
bool GetRawQueryValue(const std::string& target, const char* key, std::string* out);

// All 24 values of a target; an empty "sip_web" takes the "sip" text.
ControlValues ReadControlValues(const std::string& target);

// File playback is asked for when "fname" is not empty and "url" is 1.
bool IsFilePlaybackRequest(const ControlValues& v);

// The argument list of a stream-server request: a placeholder program name,
// "/p", port, "/server", server, port, "/rep" ... "/s_pass", password, and
// with a protocol its options (18, 28, 30 or 32 elements). server is the
// resolved "sip".
std::vector<std::string> BuildControlArguments(const ControlValues& v, const std::string& server);
// The argument list of a file or URL playback: name, "/file", path.
std::vector<std::string> BuildFileArguments(const std::string& path);

// ---- Requests ----

struct HttpRequestHead {
  std::string method, target, path;  // path: the target up to '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
};
// Parses a header block (request line and headers, up to the blank line).
// False when the request line is not "METHOD SP TARGET SP VERSION".
bool ParseRequestHead(const std::string& block, HttpRequestHead* out);
// Length of the header block including its blank line ("\r\n\r\n" or
// "\n\n"), or 0 when the blank line has not arrived yet.
size_t HeaderBlockLength(const std::string& text);

// What the listener was set up with.
struct ControlConfig {
  int port = kControlDefaultPort;
  std::string token;                  // the installation's token
  std::vector<std::string> webHosts;  // host or host:port, from `ControlWebHost`
};
// Splits the setting `ControlWebHost` (hosts separated by blanks or commas).
std::vector<std::string> ParseWebHosts(const std::string& setting);

enum class ControlAction {
  kAccept,        // OPTIONS (a browser's preflight): the fixed 200 reply
  kBadRequest,    // no request line: 400, nothing changes
  kNotAllowed,    // a standard method the listener does not serve (PUT, DELETE ...): 405
  kNotImplemented,  // a method HTTP does not define: 501
  kForbidden,    // refused: plain 403, nothing changes
  kControlPage,  // GET /control: the control page (for the owner's processes)
  kPlayArguments,
  kPlayFile,
};
struct ControlDecision {
  ControlAction action = ControlAction::kForbidden;
  std::string reason;    // why a request was refused
  ControlValues values;  // for the two playback actions
  std::string redirect;  // target of the redirect reply
};
// Decides what one complete header block asks for, before anything changes.
ControlDecision DecideControlRequest(const std::string& block, const ControlConfig& config);

// Whether a redirect target is an http(s) URL of an allowed host, in printable
// ASCII without blanks, backslashes or user information.
bool RedirectTargetAllowed(const std::string& url, const ControlConfig& config);
// Whether a redirect target is the listener's own control page (the page
// sends its requests with that target, to be shown what became of them).
bool IsControlPageTarget(const std::string& url, const ControlConfig& config);
// The control page's address with what became of a request: status "file"
// (a file or URL plays), "server" (a stream server is connected to) or
// "nofile" (the local file does not exist: nothing changed), and the path
// or server it names.
std::string ControlPageResultTarget(const std::string& page, const char* status, const std::string& what);
// Whether a file playback path names a local file that cannot be opened
// (a URL is the stream source's to fetch).
bool LocalFileMissing(const std::string& path);
// Whether an Origin value (or the origin of a Referer value) is allowed.
bool OriginAllowed(const std::string& urlOrOrigin, const ControlConfig& config);

// ---- Replies ----

std::string ControlReplyAccept();
std::string ControlReplyRedirect(const std::string& target);
std::string ControlReplyForbidden();
// The replies to what is no request of the listener's: each says what was
// wrong, and the connection closes.
std::string ControlReplyBadRequest();
std::string ControlReplyMethodNotAllowed();
std::string ControlReplyNotImplemented();
std::string ControlPageReply(const ControlConfig& config);

// ---- The listener ----

struct ControlListenerOptions {
  int port = kControlDefaultPort;  // 0: any free port (tests)
  uint32_t readTimeoutMs = 3000;   // a request's header block must arrive within this
  // Folder of the token file; empty: the settings folder.
  std::string tokenFolder;
};
// The port of the listener: QUELLVANE_CONTROL_PORT when it holds 0 to 65535,
// else 3696.
int ControlPortFromEnvironment();
// Starts the listener thread unless one runs (ParseCommandLine's hook).
void StartHttpControlListener();
bool StartHttpControlListenerWith(const ControlListenerOptions& options);
// Ends the listener thread and closes its socket (tests).
void StopHttpControlListener();
// The port the listener is bound to; 0 while none listens.
int HttpControlListenerPort();
// Why the listener's last start does not listen (the port is another
// program's, ...), naming the port; "" while it listens or before a start.
// A listener that ended is started again by the next start.
std::string HttpControlListenerFailure();
// The thread routine. Returns -1 when it ends.
int ListenToHTTP(void* unused);

// Reads the token from "qvn_control.token" in folder, creating the file
// (mode 0600) with a new random token when it is missing or holds none, and
// taking group and other access away when it has any. Empty on failure, with
// the reason in error.
std::string LoadControlToken(const std::string& folder, std::string* error);
extern const char* const ControlTokenFileName;  // "qvn_control.token"
