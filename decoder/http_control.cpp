// HTTP control listener: request parsing, the decision on a request, the
// argument lists and the replies. Sockets and the thread are in
// http_control_listener.cpp.
#include "decoder/http_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/encodings.h"
#include "foundation/settings.h"

// Turns the text of one HTTP request into a decision, then into an argument list and a reply text.
// DecideControlRequest splits the header block with ParseRequestHead, checks Host, method, Origin,
// Referer, token, values and redirect target in that order, and returns at the first check that
// fails. Origins, referers and redirect targets share one test, ParseAuthority followed by
// AuthorityAllowed. The functions keep no changing state between requests; the port, token and web
// hosts arrive in ControlConfig. The names below must stand in the order of ControlKey, because
// ReadControlValues uses one index for both.
const char* const ControlKeyNames[kControlKeyCount] = {
    "l",     "p",   "sip", "sip_web", "sip_web2", "fpath",  "fname",  "fsize",    "sp",        "rep",   "net1",  "net2",
    "net3",  "drm", "url", "fid",     "proto",    "ack_to", "snd_to", "cwnd",     "cwnd_max",  "cwnd_min",
    "timeshift", "psize"};

namespace {

// Placeholder program name of an argument list; the command-line parse skips it.
const char kProgramName[] = "QuellvaneTransport";

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so a byte of 0x80 or above must
  // become unsigned first.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EqualNoCase(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

// Strips blanks and tabs at both ends and a carriage return at the back, and gives an empty string
// for a text of blanks alone.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Bytes of 0x80 and above pass, so UTF-8 paths and names are accepted; tab, CR, LF, NUL and DEL
// are not.
bool HasControlCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A port text of digits only, 1 to 65535.
bool IsPort(const std::string& s) {
  // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
  // test. Leading zeros are accepted: "00080" counts as 80.
  if (s.empty() || s.size() > 5) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

// The parts of an absolute http(s) URL or origin that decide where it leads.
struct Authority {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  int port = 0;        // explicit or the scheme's default
};

// Splits "host[:port]" (an IPv6 literal in brackets). False when malformed.
bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  // An explicit port leaves 1 to 65535 in port and a missing one leaves 0, so callers can tell the
  // two apart and put in the scheme's default. The outputs count only when the result is true,
  // since host is already written when a bad port is found.
  std::string h, p;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port text "8080".
    // Anything but a colon behind the closing bracket is malformed.
    h = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      p = text.substr(close + 2);
    }
  } else {
    // Splits at the first colon, so an IPv6 literal without brackets fails: "::1" leaves an empty
    // host, and "fe80::1" leaves ":1", which IsPort refuses.
    size_t colon = text.find(':');
    h = text.substr(0, colon);
    if (colon != std::string::npos) p = text.substr(colon + 1);
    if (colon != std::string::npos && p.empty()) return false;
  }
  if (h.empty()) return false;
  for (unsigned char c : h)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') return false;
  *host = Lower(h);
  *port = 0;
  if (!p.empty()) {
    if (!IsPort(p)) return false;
    *port = std::atoi(p.c_str());
  }
  return true;
}

// Reads scheme and authority of an absolute URL ("http://host:port/...") or
// of an origin ("http://host:port"). Refuses user information, blanks,
// backslashes, control characters and anything that is not http or https.
bool ParseAuthority(const std::string& url, Authority* out) {
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  const std::string lower = Lower(url);
  size_t rest;
  if (lower.rfind("http://", 0) == 0) {
    out->scheme = "http";
    rest = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    out->scheme = "https";
    rest = 8;
  } else {
    return false;
  }
  size_t end = url.find_first_of("/?#", rest);
  std::string authority = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
  if (authority.find('@') != std::string::npos) return false;
  int port = 0;
  if (!SplitHostPort(authority, &out->host, &port)) return false;
  out->port = port ? port : (out->scheme == "https" ? 443 : 80);
  return true;
}

// Whether the scheme, host and port lead to the listener itself or to one of
// the configured web hosts.
bool AuthorityAllowed(const Authority& a, const ControlConfig& config) {
  // The listener's own address counts with plain http and its own port; another port on the same
  // machine needs an entry in webHosts.
  if (a.scheme == "http" && a.port == config.port && (a.host == "127.0.0.1" || a.host == "localhost")) return true;
  for (const std::string& entry : config.webHosts) {
    std::string host;
    int port = 0;
    // A malformed entry is passed over and the remaining ones still count.
    if (!SplitHostPort(entry, &host, &port)) continue;
    if (!port) port = a.scheme == "https" ? 443 : 80;
    if (host == a.host && port == a.port) return true;
  }
  return false;
}

// The texts compared byte for byte in a time that does not depend on where
// they first differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // Two empty texts do not match, so a configuration without a token accepts no request.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the full length instead of returning at the first one; an early
  // return would make the time depend on the matching prefix.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Starts from a fresh decision, so a refusal carries no values and no redirect target, even when
// the caller had already read them.
ControlDecision Refuse(const char* reason) {
  ControlDecision d;
  d.action = ControlAction::kForbidden;
  d.reason = reason;
  return d;
}

// status and date are complete lines without their line ends. A null location leaves the Location
// header out; otherwise the text goes in unchanged, so it must already be free of line breaks.
std::string FixedReply(const char* status, const char* date, const std::string* location) {
  std::string r;
  r += status;
  r += "\r\n";
  r += date;
  r += "\r\n";
  r += "Server: Apache/2.2.15 (Win32) mod_ssl/2.2.15 OpenSSL/0.9.8m PHP/5.2.13\r\n";
  r += "X-Powered-By: PHP/5.2.13\r\n";
  if (location) r += "Location: " + *location + "\r\n";
  // Must equal the length of the body text appended below, five bytes.
  r += "Content-Length: 5\r\n";
  r += "Content-Type: text/html\r\n";
  r += "\r\n";
  r += "sdsds";
  return r;
}

}  // namespace

bool GetRawQueryValue(const std::string& target, const char* key, std::string* out) {
  // Without a '?' there is no query, and a key name inside the path is not matched.
  const size_t q = target.find('?');
  if (q == std::string::npos) return false;
  const std::string name(key);
  size_t p = q + 1;
  // Pairs separated by '&'; a fragment never reaches a server, but a '#' in
  // the target ends the query all the same.
  const size_t end = std::min(target.find('#', p), target.size());
  while (p <= end) {
    size_t amp = target.find('&', p);
    // The last pair runs to the end of the query; p then becomes end + 1, which ends the loop.
    if (amp == std::string::npos || amp > end) amp = end;
    const std::string pair = target.substr(p, amp - p);
    // Splits at the first '=', so base64 padding stays in the value: "l=YWI=" gives "YWI=". The
    // name must match in full and in case, and a pair without '=' is skipped.
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
      *out = pair.substr(eq + 1);
      return true;
    }
    p = amp + 1;
  }
  return false;
}

std::string GetQueryValue(const std::string& target, const char* key) {
  std::string raw;
  if (!GetRawQueryValue(target, key, &raw)) return std::string();
  // An absent key, an empty value and a value that decodes to nothing look alike to the caller.
  return Base64Decode(raw.c_str());
}

ControlValues ReadControlValues(const std::string& target) {
  ControlValues v;
  for (int k = 0; k < kControlKeyCount; ++k) {
    v.value[k] = GetQueryValue(target, ControlKeyNames[k]);
    // Runs when "sip_web2" is reached, by which time the loop has already stored "sip" and
    // "sip_web". Moving those keys behind it in the enum would break the fallback.
    if (k == kKeySipWeb2 && v[kKeySipWeb].empty()) v[kKeySipWeb] = v[kKeySip];
  }
  return v;
}

bool IsFilePlaybackRequest(const ControlValues& v) {
  // The file name only selects the mode here.
  return !v[kKeyFname].empty() && TextToInt(v[kKeyUrl].c_str(), 0) == 1;
}

std::vector<std::string> BuildControlArguments(const ControlValues& v, const std::string& server) {
  // The port stands twice in the list, after "/p" and after the server. Empty values keep their
  // place as empty strings, so the first 18 elements have fixed positions.
  const std::string& port = v[kKeySp];
  std::vector<std::string> a = {kProgramName, "/p",     port,       "/server",  server,     port,
                                "/rep",       v[kKeyRep], "/net1", v[kKeyNet1], "/net2", v[kKeyNet2],
                                "/net3",      v[kKeyNet3], "/s_login", v[kKeyLogin], "/s_pass", v[kKeyPassword]};
  // The transport options depend on a protocol: without one they are dropped even if given. With
  // one, the two timeouts are added only when present, while the four window and size options are
  // added even when empty, giving 28, 30 or 32 elements.
  if (!v[kKeyProto].empty()) {
    a.insert(a.end(), {"/s_proto", v[kKeyProto]});
    if (!v[kKeyAckTo].empty()) a.insert(a.end(), {"/s_ack_to", v[kKeyAckTo]});
    if (!v[kKeySndTo].empty()) a.insert(a.end(), {"/s_snd_to", v[kKeySndTo]});
    a.insert(a.end(), {"/s_cwnd", v[kKeyCwnd], "/s_cwnd_min", v[kKeyCwndMin], "/s_cwnd_max", v[kKeyCwndMax],
                       "/s_cwnd_psize", v[kKeyPsize]});
  }
  return a;
}

std::vector<std::string> BuildFileArguments(const std::string& path) { return {kProgramName, "/file", path}; }

size_t HeaderBlockLength(const std::string& text) {
  // The first blank line, whichever line end the client uses.
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks at what follows a line feed, so the line ends may be mixed. For "A\r\n\r\n" the match
    // starts at index 2 and the result is 5, the first byte after the blank line.
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return 0;
}

bool ParseRequestHead(const std::string& block, HttpRequestHead* out) {
  *out = HttpRequestHead();
  size_t lineEnd = block.find('\n');
  std::string line = block.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t s1 = line.find(' ');
  // The guard matters: npos + 1 wraps to 0 and would search from the start of the line.
  const size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
  // Needs a non-empty method and a non-empty target between two spaces. The text behind the second
  // space is not examined.
  const bool requestLine = s1 != std::string::npos && s1 > 0 && s2 != std::string::npos && s2 > s1 + 1;
  if (requestLine) {
    out->method = line.substr(0, s1);
    // For "GET /control?x=1 HTTP/1.1" the spaces are at 3 and 16, so the target is the 12
    // characters "/control?x=1" and the path becomes "/control".
    out->target = line.substr(s1 + 1, s2 - s1 - 1);
    out->path = out->target.substr(0, out->target.find('?'));
  }
  // The headers are read even behind a malformed request line.
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 1;
    lineEnd = block.find('\n', start);
    std::string h = block.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (!h.empty() && h.back() == '\r') h.pop_back();
    if (h.empty()) break;
    const size_t colon = h.find(':');
    // A line without a colon or without a name is skipped and does not end the block.
    if (colon == std::string::npos || colon == 0) continue;
    // The value is trimmed but the name is not: "Host : x" is stored as "Host " and does not count
    // as a Host header.
    out->headers.emplace_back(h.substr(0, colon), Trim(h.substr(colon + 1)));
  }
  return requestLine;
}

std::vector<std::string> ParseWebHosts(const std::string& setting) {
  std::vector<std::string> hosts;
  std::string cur;
  // The added blank flushes the last entry. Separators in a row yield no empty entries: "media,
  // web:8080" gives "media" and "web:8080".
  for (char c : setting + " ") {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!cur.empty()) hosts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return hosts;
}

bool RedirectTargetAllowed(const std::string& url, const ControlConfig& config) {
  Authority a;
  return ParseAuthority(url, &a) && AuthorityAllowed(a, config);
}

bool IsControlPageTarget(const std::string& url, const ControlConfig& config) {
  const std::string port = std::to_string(config.port);
  // An exact comparison, so a different case, a query or a trailing slash does not count as the
  // control page.
  return url == "http://127.0.0.1:" + port + "/control" || url == "http://localhost:" + port + "/control";
}

std::string ControlPageResultTarget(const std::string& page, const char* status, const std::string& what) {
  // Percent-encoded: nothing of the path can end the header or the value.
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : what) {
    const unsigned char b = static_cast<unsigned char>(c);
    // The unreserved URL characters stay as they are and other bytes become a percent sign and two
    // hex digits: "/a b" turns into "%2Fa%20b". A multi-byte UTF-8 character is escaped byte by
    // byte.
    if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 15];
    }
  }
  return page + "?status=" + status + "&what=" + encoded;
}

bool LocalFileMissing(const std::string& path) {
  if (path.find("://") != std::string::npos) return false;
  struct stat st;
  // The order matters, since st is filled only when stat succeeds. A directory, a device or a file
  // this process cannot read counts as missing too.
  return ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0;
}

bool OriginAllowed(const std::string& urlOrOrigin, const ControlConfig& config) {
  // The path of a Referer plays no part. The Origin "null", which browsers send for opaque
  // origins, has no http scheme and is refused.
  return RedirectTargetAllowed(urlOrOrigin, config);
}

ControlDecision DecideControlRequest(const std::string& block, const ControlConfig& config) {
  HttpRequestHead head;
  const bool parsed = ParseRequestHead(block, &head);

  // The listener answers only under its own name: a page whose DNS name was
  // rebound to the loopback address names its own host here.
  int hostCount = 0;
  bool hostOk = false;
  for (const auto& [name, value] : head.headers) {
    if (!EqualNoCase(name, "Host")) continue;
    // Counted because repeated Host headers could name different hosts, and hostOk keeps only the
    // result of the last one. The check below demands exactly one.
    ++hostCount;
    std::string host;
    int port = 0;
    // The port must be written out unless it is missing and the listener's is 0, because
    // SplitHostPort reports 0 for "localhost" alone and no scheme default is applied here.
    hostOk = SplitHostPort(value, &host, &port) && port == config.port && (host == "127.0.0.1" || host == "localhost");
  }
  if (!parsed) {
    // No request line: nothing a client may take for an answer to a request.
    ControlDecision d;
    d.action = ControlAction::kBadRequest;
    d.reason = "no request line";
    return d;
  }
  if (hostCount != 1 || !hostOk) return Refuse("Host is not the listener's address");

  // The method: the first 4 characters "HEAD" or "POST", the first 3 "GET";
  // OPTIONS (a browser asks it before a request of its page) gets the fixed
  // 200 reply. Any other method is answered as one the listener does not
  // serve: 405 for the methods HTTP defines, 501 for others.
  const std::string& m = head.method;
  const bool known = m.compare(0, 4, "HEAD") == 0 || m.compare(0, 3, "GET") == 0 || m.compare(0, 4, "POST") == 0;
  // These replies come before the Origin and token checks, as a browser's preflight carries no
  // proof of its own; the decision holds no values, so nothing is started by it.
  if (!known) {
    ControlDecision d;
    static const char* const kStandard[] = {"PUT", "DELETE", "PATCH", "TRACE", "CONNECT"};
    d.action = ControlAction::kNotImplemented;
    if (m == "OPTIONS") d.action = ControlAction::kAccept;
    for (const char* s : kStandard)
      if (m == s) d.action = ControlAction::kNotAllowed;
    return d;
  }

  // A page of another site: its Origin or Referer names it.
  for (const auto& [name, value] : head.headers) {
    // A request without these headers goes on to the token check; one that has several must pass
    // with each of them.
    if (EqualNoCase(name, "Origin") && !OriginAllowed(value, config)) return Refuse("foreign Origin");
    if (EqualNoCase(name, "Referer") && !OriginAllowed(value, config)) return Refuse("foreign Referer");
  }

  // Stands before the token check because this page is where the browser gets the token. The path
  // excludes the query, so the address built by ControlPageResultTarget leads back here. HEAD and
  // POST on this path go on to the token check.
  if (m == "GET" && head.path == "/control") {
    ControlDecision d;
    d.action = ControlAction::kControlPage;
    return d;
  }

  std::string token;
  // The token is compared in its raw form, without base64 decoding, unlike the other values.
  if (!GetRawQueryValue(head.target, "token", &token) || token.empty()) return Refuse("no token");
  if (!SameSecret(token, config.token)) return Refuse("wrong token");

  ControlDecision d;
  d.values = ReadControlValues(head.target);
  for (int k = 0; k < kControlKeyCount; ++k) {
    const std::string& v = d.values.value[k];
    // The limit leaves one byte for the NUL in an argument buffer of 512. The check covers every
    // key, including those the chosen action does not use.
    if (v.size() > size_t(kControlArgumentSize - 1)) return Refuse("value longer than 511 characters");
    // Base64 can carry line breaks that the request line itself could not, so the test has to run
    // on the decoded values.
    if (HasControlCharacter(v)) return Refuse("control character in a value");
  }
  const bool file = IsFilePlaybackRequest(d.values);
  // File playback uses no stream port, so "sp" may be empty or invalid there.
  if (!file && !IsPort(d.values[kKeySp])) return Refuse("port is not 1 to 65535");

  d.redirect = !d.values[kKeySipWeb2].empty() ? d.values[kKeySipWeb2]
                                               : "http://" + d.values[kKeySipWeb] + "/ls/kvt_kick.php";
  // Applies to file playback as well: a request whose reply could not be sent to an allowed host
  // is refused before its action is set.
  if (!RedirectTargetAllowed(d.redirect, config)) return Refuse("redirect target is not an allowed host");
  d.action = file ? ControlAction::kPlayFile : ControlAction::kPlayArguments;
  return d;
}

std::string ControlReplyAccept() { return FixedReply("HTTP/1.1 200 Found", "Date: Thu, 12 Dec 2013 03:07:43 GMT", nullptr); }

// Writes target into the header unchanged, so pass a target that RedirectTargetAllowed has
// accepted, or one that ControlPageResultTarget built from it.
std::string ControlReplyRedirect(const std::string& target) {
  return FixedReply("HTTP/1.1 302 Found", "Date: Thu, 13 May 2010 03:07:43 GMT", &target);
}

std::string ControlReplyForbidden() {
  // Content-Length counts "Forbidden" and its line feed, ten bytes, and has to follow any change
  // of the text.
  return "HTTP/1.1 403 Forbidden\r\n"
         "Content-Length: 10\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "Forbidden\n";
}

namespace {
// extraHeader is one full header line without its line end, or null for none. The length is taken
// from body, so the texts can change freely.
std::string PlainReply(const char* status, const char* extraHeader, const std::string& body) {
  std::string r = std::string("HTTP/1.1 ") + status + "\r\n";
  if (extraHeader) r += std::string(extraHeader) + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Content-Type: text/plain\r\n";
  r += "Connection: close\r\n";
  r += "\r\n";
  return r + body;
}
}  // namespace

std::string ControlReplyBadRequest() { return PlainReply("400 Bad Request", nullptr, "Bad Request\n"); }

std::string ControlReplyMethodNotAllowed() {
  return PlainReply("405 Method Not Allowed", "Allow: GET, HEAD, POST, OPTIONS", "Method Not Allowed\n");
}

std::string ControlReplyNotImplemented() { return PlainReply("501 Not Implemented", nullptr, "Not Implemented\n"); }

std::string ControlPageReply(const ControlConfig& config) {
  // The token is pasted into a script string and sent back raw in the query, so it must consist of
  // characters that need no escaping in either. The script sends the other values as base64 of
  // their UTF-8 bytes, matching GetQueryValue, and names this page as "sip_web2" so that the
  // redirect returns here. Results are shown through textContent, which keeps a path from being
  // read as markup.
  std::string body =
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=\"utf-8\"><title>Decoder control</title>\n"
      "<link rel=\"icon\" href=\"data:,\">\n"
      "<style>body{font-family:sans-serif;margin:2em}fieldset{margin-bottom:1em}"
      "label{display:block;margin:.3em 0}input{width:28em}</style></head>\n"
      "<body><h1>Decoder control</h1>\n"
      "<p id=\"status\" role=\"status\"></p>\n"
      "<fieldset><legend>Play a file or URL</legend>\n"
      "<label>Path or URL <input id=\"fpath\"></label>\n"
      "<label>Login <input id=\"flogin\"></label>\n"
      "<label>Password <input id=\"fpass\" type=\"password\"></label>\n"
      "<label>Time shift <input id=\"timeshift\"></label>\n"
      "<button id=\"playfile\" type=\"button\">Play</button></fieldset>\n"
      "<fieldset><legend>Connect to a stream server</legend>\n"
      "<label>Server <input id=\"sip\"></label>\n"
      "<label>Port <input id=\"sp\" value=\"1770\"></label>\n"
      "<label>Login <input id=\"l\"></label>\n"
      "<label>Password <input id=\"p\" type=\"password\"></label>\n"
      "<button id=\"connect\" type=\"button\">Connect</button></fieldset>\n"
      "<script>\n"
      "const TOKEN = \"" + config.token + "\";\n"
      "function b64(s) { let t = ''; for (const c of new TextEncoder().encode(s)) t += String.fromCharCode(c);"
      " return btoa(t); }\n"
      "function val(id) { return document.getElementById(id).value; }\n"
      "function send(values) {\n"
      "  let q = '?token=' + TOKEN + '&sip_web2=' + b64(location.origin + '/control');\n"
      "  for (const k in values) q += '&' + k + '=' + b64(values[k]);\n"
      "  location.assign(location.origin + '/' + q);\n"
      "}\n"
      "document.getElementById('playfile').onclick = () => {\n"
      "  const path = val('fpath');\n"
      "  send({fpath: path, fname: path.split(/[\\\\/]/).pop() || path, url: '1', l: val('flogin'),"
      " p: val('fpass'), timeshift: val('timeshift')});\n"
      "};\n"
      "document.getElementById('connect').onclick = () => {\n"
      "  send({sip: val('sip'), sp: val('sp'), l: val('l'), p: val('p')});\n"
      "};\n"
      // What became of the last request, as the listener says on its way back.
      "const result = new URLSearchParams(location.search);\n"
      "const what = result.get('what') || '';\n"
      "const said = {file: 'Playing ' + what + '.',"
      " server: 'Connecting to the stream server ' + what + '.',"
      " nofile: 'Nothing started: ' + what + ' does not exist or cannot be read.'}[result.get('status')];\n"
      "if (said) document.getElementById('status').textContent = said;\n"
      "</script></body></html>\n";
  std::string r = "HTTP/1.1 200 OK\r\n";
  r += "Content-Type: text/html; charset=utf-8\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The body contains the token, so it must not stay in a browser cache.
  r += "Cache-Control: no-store\r\n";
  // This header and the next keep other pages from showing the control page in a frame; the two
  // cover older and newer browsers.
  r += "X-Frame-Options: DENY\r\n";
  r += "Content-Security-Policy: frame-ancestors 'none'\r\n";
  // Requests to the listener itself still carry a Referer, which OriginAllowed accepts, while
  // other sites receive none and so do not see a query holding the token.
  r += "Referrer-Policy: same-origin\r\n";
  r += "\r\n";
  return r + body;
}
