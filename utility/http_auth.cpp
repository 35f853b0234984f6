/*
 * Turns the challenges of a 401 or 407 response into the authorization lines that answer them.
 * ParseChallenges splits the header values into schemes and parameters, HttpCheckServerScheme
 * picks one challenge, and HttpReauthenticate stores it in the session as an active answer before
 * it sends the request again. While the new head is built, HttpSendAuthorization turns each active
 * answer into a Basic or Digest line. The setters for scheme, credentials, proxy and client nonce
 * fill the session fields that these steps read, so they have to run before the request is sent.
 */
#include "utility/http_auth.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>

#include "utility/http_session.h"
#include "utility/md5.h"

// ---- challenges

void ParseChallenges(std::string_view v, std::vector<HttpChallenge>* out) {
  size_t i = 0;
  const size_t n = v.size();
  // The lambdas and the loop share i, so each helper moves the one read position.
  auto skipBlanks = [&] {
    while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  // Stops on the comma and does not consume it; the head of the main loop steps over it, and over
  // empty list items such as ", ,".
  auto skipPastComma = [&] {
    while (i < n && v[i] != ',') ++i;
  };
  // The challenge that parameters are added to. It stays null until the first scheme, so
  // parameters standing before any scheme are read and dropped.
  HttpChallenge* current = nullptr;
  while (i < n) {
    skipBlanks();
    if (i < n && v[i] == ',') {
      ++i;
      continue;
    }
    if (i >= n) break;
    const size_t nameStart = i;
    while (i < n && IsTokenChar(v[i])) ++i;
    const std::string_view name = v.substr(nameStart, i - nameStart);
    // The character here cannot start a name. Skipping to the next comma keeps the loop moving;
    // without it the same position would be tried forever.
    if (name.empty()) {
      skipPastComma();
      continue;
    }
    // Whether the name is a scheme or a parameter depends on what follows the blanks. In 'Digest
    // realm="a,b", Basic realm="c"' the words Digest and Basic are followed by a name, realm by
    // '=', which gives two challenges with one parameter each.
    const size_t afterName = i;
    skipBlanks();
    if (i < n && v[i] == '=') {
      // name=value: a parameter of the challenge in progress (or the
      // padding of a token68, which nothing here reads).
      ++i;
      skipBlanks();
      std::string value;
      if (i < n && v[i] == '"') {
        // A comma inside quotes belongs to the value, and a backslash makes the next character
        // literal, so "a\"b" is read as a"b. A string without its closing quote runs to the end of
        // the header.
        for (++i; i < n && v[i] != '"'; ++i) {
          if (v[i] == '\\' && i + 1 < n) ++i;
          value += v[i];
        }
        if (i < n) ++i;
      } else {
        while (i < n && v[i] != ',' && v[i] != ' ' && v[i] != '\t') value += v[i++];
      }
      if (current) current->params.emplace_back(std::string(name), std::move(value));
      skipBlanks();
      skipPastComma();
      continue;
    }
    // A token not followed by '=' starts the next challenge: its scheme.
    out->push_back(HttpChallenge{std::string(name), {}});
    // Points into the vector, so it is valid only until the next push_back, after which it is set
    // again.
    current = &out->back();
    i = afterName;
  }
}

// The pointer refers into the challenge and lives only as long as the challenge is neither changed
// nor destroyed.
const std::string* ChallengeParameter(const HttpChallenge& challenge, std::string_view name) {
  for (const auto& [n, value] : challenge.params)
    if (EqualsNoCase(n, name)) return &value;
  return nullptr;
}

int ChallengeScheme(const HttpChallenge& challenge) {
  if (EqualsNoCase(challenge.scheme, "basic")) return kHttpAuthBasic;
  if (EqualsNoCase(challenge.scheme, "digest")) return kHttpAuthDigest;
  if (EqualsNoCase(challenge.scheme, "negotiate")) return kHttpAuthNegotiate;
  return kHttpAuthNone;
}

// A missing algorithm means MD5, so it passes as well.
bool DigestAlgorithmSupported(const HttpChallenge& challenge) {
  const std::string* algorithm = ChallengeParameter(challenge, "algorithm");
  return algorithm == nullptr || EqualsNoCase(*algorithm, "md5") || EqualsNoCase(*algorithm, "md5-sess");
}

// ---- answers

namespace {

// Puts a backslash before quotes and backslashes, the reverse of what ParseChallenges removes, so
// a realm or nonce reads the same for the server that sent it. Control characters are not handled
// here; CheckDigest rejects them in the challenge's values.
void AppendQuoted(SecretString* line, std::string_view value) {
  *line += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') *line += '\\';
    *line += c;
  }
  *line += '"';
}

// What CheckDigest draws from a challenge. The pointers refer to the challenge's own strings,
// which must outlive this struct; opaque may be null, while realm and nonce are set once the check
// has succeeded.
struct DigestParts {
  const std::string* realm;
  const std::string* nonce;
  const std::string* opaque;
  std::string algorithm;
  std::string qop;  // the one value answered; empty for a challenge with an empty qop
  bool session;
};

// Decides whether a challenge can be answered, in a fixed order: missing parameters, control
// characters, algorithm, then qop. A challenge with several faults therefore reports the first of
// these.
int CheckDigest(const HttpChallenge& c, bool bodyKnown, DigestParts* parts) {
  parts->realm = ChallengeParameter(c, "realm");
  parts->nonce = ChallengeParameter(c, "nonce");
  parts->opaque = ChallengeParameter(c, "opaque");
  const std::string* qop = ChallengeParameter(c, "qop");
  const std::string* algorithm = ChallengeParameter(c, "algorithm");
  if (!parts->realm || !parts->nonce || !qop) return kHttpChallengeIncomplete;
  // The values go back to the server in a header line of their own.
  for (const std::string* value : {parts->realm, parts->nonce, parts->opaque, qop, algorithm})
    if (value && HasControl(*value)) return kHttpBadResponse;
  parts->algorithm = algorithm ? *algorithm : "MD5";
  if (!DigestAlgorithmSupported(c)) return kHttpDigestNotMd5;
  parts->session = EqualsNoCase(parts->algorithm, "md5-sess");
  // Plain auth is preferred when both are offered, because auth-int hashes the body, which must
  // then be known before the head is sent. For example "auth-int,auth" gives auth, and "auth-int"
  // alone fails for a chunked upload. A qop that is present but blank leaves parts->qop empty and
  // selects the short response form.
  if (ListHasToken(*qop, "auth"))
    parts->qop = "auth";
  else if (ListHasToken(*qop, "auth-int") && bodyKnown)
    parts->qop = "auth-int";
  else if (!TrimBlanks(*qop).empty())
    return kHttpSchemeUnsupported;
  return kHttpOk;
}

}  // namespace

// Computes the response from three hashes: ha1 over user, realm and password, ha2 over method and
// target, and the final one joining both with the nonces. The result code depends only on the
// challenge and on bodyKnown, which HttpReauthenticate uses for a trial run. On failure line is
// left as it was.
int HttpDigestAuthorization(const HttpChallenge& challenge, const DigestRequest& r, SecretString* line) {
  DigestParts parts;
  const int code = CheckDigest(challenge, r.bodyKnown, &parts);
  if (code != kHttpOk) return code;
  char nc[9];
  // Exactly eight hex digits, as the hash and the header line must carry the same text: a count of
  // 10 gives "0000000a". Eight digits and the terminator fill nc.
  std::snprintf(nc, sizeof nc, "%08x", r.nonceCount);

  char ha1[33], ha2[33], response[33];
  Md5HexOfJoined({r.user, *parts.realm, r.password}, ha1);
  // MD5-sess hashes the first result again together with both nonces. The input and the output
  // share ha1, so Md5HexOfJoined has to finish reading before it writes.
  if (parts.session) Md5HexOfJoined({std::string_view(ha1, 32), *parts.nonce, r.clientNonce}, ha1);
  if (parts.qop == "auth-int") {
    char bodyHash[33];
    Md5HexOfJoined({r.body}, bodyHash);
    Md5HexOfJoined({r.method, r.uri, bodyHash}, ha2);
  } else {
    Md5HexOfJoined({r.method, r.uri}, ha2);
  }
  if (parts.qop.empty())
    Md5HexOfJoined({ha1, *parts.nonce, ha2}, response);
  else
    Md5HexOfJoined({ha1, *parts.nonce, nc, r.clientNonce, parts.qop, ha2}, response);
  // ha1 can replace the password in computing further answers for this realm, so it does not stay
  // on the stack.
  explicit_bzero(ha1, sizeof ha1);

  line->clear();
  line->append(r.proxy ? "Proxy-Authorization: Digest username=" : "Authorization: Digest username=");
  AppendQuoted(line, r.user);
  line->append(", realm=");
  AppendQuoted(line, *parts.realm);
  // qop, algorithm and nc are written without quotes and the other values with them, the form
  // Digest servers expect.
  if (!parts.qop.empty()) line->append(", qop=").append(parts.qop);
  line->append(", algorithm=").append(parts.algorithm);
  line->append(", uri=");
  AppendQuoted(line, r.uri);
  line->append(", nonce=");
  AppendQuoted(line, *parts.nonce);
  // nc and cnonce went into the response hash only when a qop was chosen, so the line names them
  // only then.
  if (!parts.qop.empty()) {
    line->append(", nc=").append(nc).append(", cnonce=");
    AppendQuoted(line, r.clientNonce);
  }
  if (parts.opaque) {
    line->append(", opaque=");
    AppendQuoted(line, *parts.opaque);
  }
  line->append(", response=");
  AppendQuoted(line, response);
  line->append("\r\n");
  return kHttpOk;
}

// Joins user and password with a colon and encodes the pair: "a" and "b" become "a:b" and then
// "YTpi". The pair is reserved at its full size so that appending does not move the password to a
// second buffer, and it is wiped once encoded.
SecretString HttpBasicAuthorization(bool proxy, std::string_view user, std::string_view password) {
  SecretString pair;
  pair.reserve(user.size() + password.size() + 1);
  pair.append(user).append(":").append(password);
  SecretString line = proxy ? "Proxy-Authorization: Basic " : "Authorization: Basic ";
  line += Base64<SecretString>(pair);
  line += "\r\n";
  WipeSecret(pair);
  return line;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop collects
// until all 16 are there. An empty result means failure, and HttpSendAuthorization then gives up
// the request.
std::string DigestClientNonce() {
  uint8_t bytes[16] = {};
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n > 0) {
      have += size_t(n);
    } else if (errno != EINTR) {
      return std::string();  // no random source: no answer
    }
  }
  std::string text = platform::Md5ToHex(bytes);  // 16 bytes as 32 hex digits
  explicit_bzero(bytes, sizeof bytes);
  return text;
}

// ---- the session's side

int HttpSetAuthScheme(HttpSession* s, int scheme) {
  if (s == nullptr) return kHttpNoSession;
  // Indexed by the scheme code, so the order must follow the kHttpAuth constants; the range check
  // below keeps the index inside the table.
  static const char* const kNames[] = {"", "basic", "digest", "negotiate"};
  if (scheme < kHttpAuthNone || scheme > kHttpAuthNegotiate) return kHttpSchemeUnsupported;
  s->chosenScheme = scheme;
  s->schemeName = kNames[scheme];
  return kHttpOk;
}

namespace {

// A user name or password: at most 16 characters, no control characters
// (they would end the header line they travel in).
int CheckCredential(const char* text) {
  // Null is accepted and means that no value is given; Store then only wipes the old one.
  if (text == nullptr) return kHttpOk;
  const std::string_view v(text);
  if (v.size() > size_t(kHttpMaxCredential)) return kHttpTextTooLong;
  if (HasControl(v) || v.find('\t') != std::string_view::npos) return kHttpBadHeaderText;
  return kHttpOk;
}

void Store(SecretString* to, const char* text) {
  WipeSecret(*to);
  if (text) to->assign(text);
}

}  // namespace

int HttpSetCredentials(HttpSession* s, const char* user, const char* password) {
  if (s == nullptr) return kHttpNoSession;
  // Both texts are checked before either is stored, so a refused call leaves the previous pair
  // whole.
  for (const char* text : {user, password})
    if (const int code = CheckCredential(text); code != kHttpOk) return code;
  Store(&s->user, user);
  Store(&s->password, password);
  s->credentialsSet = true;
  return kHttpOk;
}

// Checks everything before it changes the session. From then on ConnectSession connects to this
// host, and SendRequestHead writes the whole URL into the request line. HttpSessionReset removes
// the proxy again, so it has to be set anew after a reset.
int HttpSetProxy(HttpSession* s, const char* host, uint16_t port, const char* user, const char* password) {
  if (s == nullptr) return kHttpNoSession;
  if (host == nullptr || !IsHostName(host)) return kHttpBadUrl;
  if (std::strlen(host) > size_t(kHttpMaxProxyHost)) return kHttpTextTooLong;
  if (port == 0) return kHttpBadUrl;
  for (const char* text : {user, password})
    if (const int code = CheckCredential(text); code != kHttpOk) return code;
  s->proxyHost = host;
  s->proxyPort = port;
  Store(&s->proxyUser, user);
  Store(&s->proxyPassword, password);
  // Both parts are needed before a 407 is answered; with one of them null the proxy is used
  // without authentication.
  s->proxyCredentials = user != nullptr && password != nullptr;
  s->options |= kHttpOptionProxy;
  return kHttpOk;
}

// A fixed value makes Digest answers repeatable; null or empty returns to a random nonce for each
// answer. HttpSessionReset keeps the setting.
int HttpSetClientNonce(HttpSession* s, const char* clientNonce) {
  if (s == nullptr) return kHttpNoSession;
  s->fixedClientNonce = clientNonce ? clientNonce : "";
  return kHttpOk;
}

namespace {

// Checks what the 401 or 407 just received offers and picks the challenge
// this client answers: for a server, one of the chosen scheme, matched by
// its name exactly (Digest: the first with an algorithm it can answer; 26
// when only other schemes are offered, 25 when none it knows); for a proxy,
// Digest when offered, else Basic. Negotiate gives 64.
int HttpCheckServerScheme(HttpSession* s, bool proxy, HttpChallenge* picked) {
  std::vector<HttpChallenge> all;
  for (std::string_view v : ResponseHeaderValues(s, proxy ? "proxy-authenticate" : "www-authenticate"))
    ParseChallenges(v, &all);
  // Returns the first match in header order. The pointer refers into all, so the chosen challenge
  // is copied out before the function ends.
  auto first = [&](int scheme, bool algorithmSupported) -> const HttpChallenge* {
    for (const HttpChallenge& c : all)
      if (ChallengeScheme(c) == scheme && (!algorithmSupported || DigestAlgorithmSupported(c))) return &c;
    return nullptr;
  };
  const HttpChallenge* c = nullptr;
  if (proxy) {
    c = first(kHttpAuthDigest, true);
    if (!c) c = first(kHttpAuthBasic, false);
    // A Digest challenge with another algorithm is still picked as a last resort, so that the
    // trial run in HttpReauthenticate reports that reason and not merely an unsupported scheme.
    // The server branch falls back in the same way.
    if (!c) c = first(kHttpAuthDigest, false);
    if (!c) return first(kHttpAuthNegotiate, false) ? kHttpNegotiateUnsupported : kHttpSchemeUnsupported;
  } else {
    // Remembers the first scheme this client knows by name, to tell a mismatch from an offer with
    // nothing familiar in it.
    int offered = kHttpAuthNone;
    for (const HttpChallenge& each : all)
      if (offered == kHttpAuthNone) offered = ChallengeScheme(each);
    if (s->chosenScheme == kHttpAuthDigest) c = first(kHttpAuthDigest, true);
    if (!c) c = first(s->chosenScheme, false);
    if (!c) {
      if (offered == kHttpAuthNone) return kHttpSchemeUnsupported;
      s->serverScheme = offered;
      return kHttpSchemeMismatch;
    }
    s->serverScheme = s->chosenScheme;
    if (s->chosenScheme == kHttpAuthNegotiate) return kHttpNegotiateUnsupported;
  }
  *picked = *c;
  return kHttpOk;
}

}  // namespace

// Answers the 401 or 407 held in the session and sends the request again; the new response is left
// for the caller to receive. The order matters: the challenge is copied out of the response header
// first, then the rest of the body is read away, and only then does the new request go out.
int HttpReauthenticate(HttpSession* s) {
  const bool proxy = s->status == 407;
  if (!proxy && s->status != 401) return kHttpSchemeUnsupported;
  HttpAnswer answer;
  int code = HttpCheckServerScheme(s, proxy, &answer.challenge);
  if (code != kHttpOk) return code;
  answer.scheme = ChallengeScheme(answer.challenge);
  if (answer.scheme == kHttpAuthDigest) {
    // Refuse a challenge that cannot be answered before anything is sent.
    SecretString probe;
    // The user, method and nonce here do not matter, as the trial line is thrown away and only the
    // code counts.
    DigestRequest request;
    request.clientNonce = "0";
    request.bodyKnown = !s->chunkedUpload;
    code = HttpDigestAuthorization(answer.challenge, request, &probe);
    if (code != kHttpOk) return code;
  }
  // HttpSendAuthorization skips inactive answers, and HttpSendRequest does not answer the same
  // side twice once this is set.
  answer.active = true;
  (proxy ? s->proxyAnswer : s->serverAnswer) = std::move(answer);

  // The connection carries the answer only when the challenge's body could
  // be read to its end; otherwise a new one does.
  if (DrainBody(s) != kHttpOk) {
    code = ConnectSession(s);
    if (code != kHttpOk) return code;
  }
  // Head and body are both sent again, so their marks from the first round no longer hold.
  s->state &= ~(kHttpStateBodySent | kHttpStateHeadersSent);
  code = SendRequestHead(s);
  return code != kHttpOk ? code : SendRequestBody(s, false);
}

// Writes the proxy's line and then the server's; both appear when both sides have asked. If one
// side fails, out may already hold the other's line, so callers must drop it on an error, as
// SendRequestHead does.
int HttpSendAuthorization(HttpSession* s, SecretString* out) {
  out->clear();
  for (bool proxy : {true, false}) {
    // A reference, so that the raised nonce count stays in the session: reusing a count with the
    // same nonce would look like a replay to the server.
    HttpAnswer& answer = proxy ? s->proxyAnswer : s->serverAnswer;
    if (!answer.active) continue;
    const SecretString& user = proxy ? s->proxyUser : s->user;
    const SecretString& password = proxy ? s->proxyPassword : s->password;
    if (answer.scheme == kHttpAuthBasic) {
      out->append(HttpBasicAuthorization(proxy, user, password));
      continue;
    }
    const std::string clientNonce = s->fixedClientNonce.empty() ? DigestClientNonce() : s->fixedClientNonce;
    if (clientNonce.empty()) return kHttpSchemeUnsupported;
    DigestRequest request;
    request.proxy = proxy;
    request.method = s->verb;
    // The request target as the side that asked sees it: a proxy the whole
    // URL, the server the path.
    request.uri = proxy ? s->url : s->path;
    request.user = user;
    request.password = password;
    request.clientNonce = clientNonce;
    request.nonceCount = ++answer.nonceCount;
    request.body = std::string_view(s->body ? s->body : "", s->body ? s->bodyLength : 0);
    request.bodyKnown = !s->chunkedUpload;
    SecretString line;
    const int code = HttpDigestAuthorization(answer.challenge, request, &line);
    if (code != kHttpOk) return code;
    out->append(line);
  }
  if (!out->empty()) s->authorizationSent = true;
  return kHttpOk;
}
