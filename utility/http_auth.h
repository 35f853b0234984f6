// Authentication challenges (WWW-Authenticate, Proxy-Authenticate) and the
// answers of the HTTP client: the challenge parser, the Basic answer and the
// Digest answer of RFC 2617 (MD5 and MD5-sess).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utility/http_text.h"

struct HttpChallenge {
  std::string scheme;                                        // as written ("Digest")
  std::vector<std::pair<std::string, std::string>> params;  // names as written, values unquoted
};

// Appends every challenge of one header value: several may share a header,
// separated by commas; parameter values are tokens or quoted strings.
void ParseChallenges(std::string_view value, std::vector<HttpChallenge>* out);
// The value of the first parameter named name (without regard to case), or null.
const std::string* ChallengeParameter(const HttpChallenge& challenge, std::string_view name);
// kHttpAuthBasic, kHttpAuthDigest, kHttpAuthNegotiate, or 0 for another scheme.
int ChallengeScheme(const HttpChallenge& challenge);
// A Digest challenge this client can answer (MD5 or MD5-sess, or no algorithm).
bool DigestAlgorithmSupported(const HttpChallenge& challenge);

struct DigestRequest {
  bool proxy = false;         // Proxy-Authorization, else Authorization
  std::string_view method;    // "GET"
  std::string_view uri;       // the request target the authenticating side sees
  std::string_view user;
  std::string_view password;
  std::string_view clientNonce;
  uint32_t nonceCount = 1;
  std::string_view body;      // for qop auth-int
  bool bodyKnown = true;
};

// The Digest answer line (ending in CR LF) into line: 0, or 27 when realm,
// nonce or qop is missing, 28 for an algorithm other than MD5 and MD5-sess,
// 25 for a qop this client cannot answer.
int HttpDigestAuthorization(const HttpChallenge& challenge, const DigestRequest& request, SecretString* line);
// "Authorization: Basic ..." or "Proxy-Authorization: Basic ..." with CR LF.
SecretString HttpBasicAuthorization(bool proxy, std::string_view user, std::string_view password);
// 32 lower-case hex digits from the system's random source.
std::string DigestClientNonce();
