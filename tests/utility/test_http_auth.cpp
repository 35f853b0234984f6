// Authentication of the HTTP client against a scripted server on loopback:
// the exact Basic and Digest answers (the examples of RFC 2617 and RFC 7616
// with their client nonces), a Digest server that checks every answer with
// OpenSSL's MD5, proxies that ask on their own behalf, and the challenges
// the client must refuse.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "digest_oracle.h"
#include "http_test_support.h"
#include "loopback_server.h"
#include "utility/http_auth.h"
#include "utility/http_client.h"
#include "utility/http_session.h"

namespace {

using httpclient::kUserAgentLine;
using httpclient::ReadBody;
using httpclient::Reply;
using httpclient::Session;
using httpclient::Status;
using loopback::Exchange;
using loopback::Server;

std::string Challenge401(const std::string& challenges, const std::string& body = "denied") {
  return Reply(body, challenges, "401 Unauthorized");
}

TEST(HttpAuth, BasicAnswerFollowsTheChallengeOnTheSameConnection) {
  const struct {
    const char* name;
    std::string challengeReply;
  } cases[] = {
      {"401 with a length", Challenge401("WWW-Authenticate: Basic realm=\"files\"\r\n")},
      {"401 chunked", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({{Exchange{c.challengeReply}, Exchange{Reply("welcome")}}});
    Session s;
    ASSERT_EQ(HttpSetAuthScheme(s, kHttpAuthBasic), kHttpOk);
    ASSERT_EQ(HttpSetCredentials(s, "Aladdin", "open sesame"), kHttpOk);
    ASSERT_EQ(HttpSendRequest(s, server.Url("/f").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(Status(s), 200);
    EXPECT_EQ(ReadBody(s).bytes, "welcome");
    EXPECT_EQ(server.Connections(), 1) << "the challenge's body is read off the kept connection";
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string headers = server.HostLine() + kUserAgentLine + "\r\n";
    EXPECT_EQ(requests[0], "GET /f HTTP/1.1\r\n" + headers);
    EXPECT_EQ(requests[1], "GET /f HTTP/1.1\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" + headers);
  }
}

TEST(HttpAuth, BasicWithAnEmptyPasswordKeepsTheColon) {
  Server server({{Exchange{Challenge401("WWW-Authenticate: Basic realm=\"r\"\r\nConnection: close\r\n", ""), nullptr,
                           true}},
                 {Exchange{Reply("ok")}}});
  Session s;
  HttpSetAuthScheme(s, kHttpAuthBasic);
  HttpSetCredentials(s, "user", "");
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(Status(s), 200);
  EXPECT_EQ(server.Connections(), 2) << "the server closed after its challenge";
  EXPECT_NE(server.Requests()[1].find("\r\nAuthorization: Basic dXNlcjo=\r\n"), std::string::npos);
}

TEST(HttpAuth, ServerThatDoesNotAskLeavesItsResponseReadable) {
  Server server({{Exchange{Reply("no questions")}}});
  Session s;
  HttpSetAuthScheme(s, kHttpAuthDigest);
  HttpSetCredentials(s, "user", "pw");
  EXPECT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpSchemeMismatch);
  EXPECT_EQ(Status(s), 200);
  EXPECT_EQ(HttpReceiveResponse(s, 5), kHttpOk) << "the response already received is handed over";
  EXPECT_EQ(ReadBody(s).bytes, "no questions");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The Authorization line of the client's second request.
std::string DigestLine(const std::string& challenge, const char* user, const char* password, const char* clientNonce,
                       const std::string& path, int* code = nullptr) {
  Server server({{Exchange{Challenge401(challenge)}, Exchange{Reply("ok")}}});
  Session s;
  HttpSetAuthScheme(s, kHttpAuthDigest);
  HttpSetCredentials(s, user, password);
  HttpSetClientNonce(s, clientNonce);
  const int sent = HttpSendRequest(s, server.Url(path).c_str(), nullptr, 0, false, 5, 0);
  if (code) *code = sent;
  if (sent != kHttpOk) return std::string();
  EXPECT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  const auto requests = server.Requests();
  if (requests.size() != 2) return std::string();
  const size_t start = requests[1].find("\r\n") + 2;
  return requests[1].substr(start, requests[1].find("\r\n", start) + 2 - start);
}

TEST(HttpAuth, DigestAnswersTheRfc2617Example) {
  const std::string line = DigestLine(
      "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n",
      "Mufasa", "Circle Of Life", "0a4f113b", "/dir/index.html");
  EXPECT_EQ(line,
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", qop=auth, algorithm=MD5, "
            "uri=\"/dir/index.html\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
            "cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
            "response=\"6629fae49393a05397450978507c4ef1\"\r\n");
}

TEST(HttpAuth, DigestAnswersTheRfc7616ExampleWithMd5) {
  // The server offers SHA-256 first and MD5 second; this client answers MD5.
  const std::string line = DigestLine(
      "WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
      "WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n",
      "Mufasa", "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "/dir/index.html");
  EXPECT_EQ(line,
            "Authorization: Digest username=\"Mufasa\", realm=\"http-auth@example.org\", qop=auth, algorithm=MD5, "
            "uri=\"/dir/index.html\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
            "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", "
            "response=\"8ca523f5e9506fed4657c9700eebdbec\"\r\n");
}

TEST(HttpAuth, DigestChallengeVariants) {
  const struct {
    const char* name;
    std::string challenge;
    int code;
    const char* mustHold;     // in the answer line
    const char* mustNotHold;
  } cases[] = {
      {"no algorithm names MD5", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n", kHttpOk,
       "algorithm=MD5, ", "opaque="},
      {"quoted algorithm, case kept", "WWW-Authenticate: digest Realm=\"r\", NONCE=\"n\", qop=auth, algorithm=\"md5\"\r\n",
       kHttpOk, "algorithm=md5, ", nullptr},
      {"only SHA-256", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256\r\n",
       kHttpDigestNotMd5, nullptr, nullptr},
      {"MD5 with a suffix is not MD5", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=MD5-x\r\n",
       kHttpDigestNotMd5, nullptr, nullptr},
      {"no nonce", "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\"\r\n", kHttpChallengeIncomplete, nullptr,
       nullptr},
      {"no realm", "WWW-Authenticate: Digest nonce=\"n\", qop=\"auth\"\r\n", kHttpChallengeIncomplete, nullptr,
       nullptr},
      {"no qop", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", kHttpChallengeIncomplete, nullptr, nullptr},
      {"names inside values are values",
       "WWW-Authenticate: Digest realm=\"nonce=\\\"evil\\\", qop=x\", xnonce=\"evil2\", cnonce=\"evil3\", "
       "nonce=\"good\", qop=\"auth\"\r\n",
       kHttpOk, "nonce=\"good\"", "evil2"},
      {"one header with Basic and Digest", "WWW-Authenticate: Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\", "
                                           "qop=\"auth\"\r\n",
       kHttpOk, "realm=\"d\"", nullptr},
      {"bare line break inside a value",
       "WWW-Authenticate: Digest realm=\"r\nX-Injected: 1\", nonce=\"n\", qop=\"auth\"\r\n", kHttpBadResponse,
       nullptr, nullptr},
      {"negotiate only", "WWW-Authenticate: Negotiate\r\n", kHttpSchemeMismatch, nullptr, nullptr},
      {"scheme name inside another", "WWW-Authenticate: XDigest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n",
       kHttpSchemeMismatch, nullptr, nullptr},
      {"scheme name as a value", "WWW-Authenticate: Basic realm=\"digest\"\r\n", kHttpSchemeMismatch, nullptr,
       nullptr},
      {"no challenge header", "", kHttpBadResponse, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -1;
    const std::string line = DigestLine(c.challenge, "u", "p", "cn", "/x", &code);
    EXPECT_EQ(code, c.code);
    if (c.mustHold) {
      EXPECT_NE(line.find(c.mustHold), std::string::npos) << line;
    }
    if (c.mustNotHold) {
      EXPECT_EQ(line.find(c.mustNotHold), std::string::npos) << line;
    }
  }
}

TEST(HttpAuth, NegotiateIsRecognisedButNotSupported) {
  Server server({{Exchange{Challenge401("WWW-Authenticate: Negotiate\r\n")}}});
  Session s;
  HttpSetAuthScheme(s, kHttpAuthNegotiate);
  HttpSetCredentials(s, "u", "p");
  EXPECT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpNegotiateUnsupported);
}

// A Digest server: challenges every request without an answer and checks
// every answer with OpenSSL's MD5 (200 when right, 401 again when not).
struct DigestServer {
  std::string realm = "loopback", nonce, algorithm, qop = "auth", password = "s3cret", opaque;
  std::string offeredFirst;  // challenge lines sent before the Digest one
  bool proxy = false;
  std::vector<std::string> failures;

  std::string Challenge() const {
    std::string c = std::string(proxy ? "Proxy-Authenticate" : "WWW-Authenticate") + ": Digest realm=\"" + realm +
                    "\", nonce=\"" + nonce + "\", qop=\"" + qop + "\"";
    if (!algorithm.empty()) c += ", algorithm=" + algorithm;
    if (!opaque.empty()) c += ", opaque=\"" + opaque + "\"";
    return offeredFirst + c + "\r\n";
  }
  std::string operator()(const std::string& request, const std::string& uri) {
    const std::string value = digest::HeaderValue(request, proxy ? "Proxy-Authorization" : "Authorization");
    const std::string status = proxy ? "407 Proxy Authentication Required" : "401 Unauthorized";
    if (value.empty()) return Reply("who?", Challenge(), status.c_str());
    const size_t bodyAt = request.find("\r\n\r\n") + 4;
    const std::string method = request.substr(0, request.find(' '));
    std::string why;
    if (!digest::Verify(value, {"alice", password, realm, nonce, method, uri, request.substr(bodyAt)}, &why)) {
      failures.push_back(why);
      return Reply("wrong", Challenge(), status.c_str());
    }
    return Reply("granted");
  }
};

TEST(HttpAuth, DigestServerAcceptsEachVariant) {
  const struct {
    const char* name;
    const char* algorithm;
    const char* qop;
    const char* opaque;
    int verb;
    std::string body;
  } cases[] = {
      {"MD5", "MD5", "auth", "", kHttpVerbGet, ""},
      {"no algorithm", "", "auth", "op4que", kHttpVerbGet, ""},
      {"MD5-sess", "MD5-sess", "auth", "", kHttpVerbGet, ""},
      {"auth-int GET", "MD5", "auth-int", "", kHttpVerbGet, ""},
      {"auth-int POST", "MD5", "auth-int", "", kHttpVerbPost, "form=data&x=1"},
      {"POST body sent again", "MD5", "auth", "", kHttpVerbPost, "payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DigestServer oracle;
    oracle.nonce = "n-" + std::string(c.name);
    for (char& ch : oracle.nonce)
      if (ch == ' ') ch = '_';
    oracle.algorithm = c.algorithm;
    oracle.qop = c.qop;
    oracle.opaque = c.opaque;
    const auto respond = [&oracle](const std::string& r) { return oracle(r, "/protected/page"); };
    Server server({{Exchange::Made(respond), Exchange::Made(respond)}});
    Session s;
    HttpSetAuthScheme(s, kHttpAuthDigest);
    HttpSetCredentials(s, "alice", "s3cret");
    HttpSetVerb(s, c.verb);
    ASSERT_EQ(HttpSendRequest(s, server.Url("/protected/page").c_str(), c.body.data(), uint32_t(c.body.size()), true,
                              5, 0),
              kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(Status(s), 200);
    EXPECT_EQ(ReadBody(s).bytes, "granted");
    EXPECT_TRUE(oracle.failures.empty()) << oracle.failures.front();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    if (c.verb == kHttpVerbPost) {
      for (const std::string& r : requests) EXPECT_EQ(r.substr(r.size() - c.body.size()), c.body);
    }
  }
}

TEST(HttpAuth, WrongPasswordHandsTheSecond401ToTheCaller) {
  DigestServer oracle;
  oracle.nonce = "abc";
  const auto respond = [&oracle](const std::string& r) { return oracle(r, "/"); };
  Server server({{Exchange::Made(respond), Exchange::Made(respond)}});
  Session s;
  HttpSetAuthScheme(s, kHttpAuthDigest);
  HttpSetCredentials(s, "alice", "wrong");
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(Status(s), 401);
  EXPECT_EQ(ReadBody(s).bytes, "wrong");
  EXPECT_EQ(oracle.failures.size(), 1u);
}

TEST(HttpAuth, ClientNoncesComeFromTheRandomSource) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    const std::string line =
        DigestLine("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n", "u", "p", nullptr, "/");
    const auto params = digest::Parameters(line.substr(line.find(':') + 2, line.size() - line.find(':') - 4));
    const std::string cnonce = params.at("cnonce");
    EXPECT_EQ(cnonce.size(), 32u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << cnonce;
    seen.insert(cnonce);
  }
  EXPECT_EQ(seen.size(), 4u);
}

// The scripted server as a proxy that asks for its own Digest answer (it
// offers Basic first: the client takes Digest), and then as the origin
// behind it, which asks for the server's.
TEST(HttpAuth, ProxyDigestUsesTheProxyCredentialsThenTheServerIsAnswered) {
  DigestServer proxyOracle;
  proxyOracle.proxy = true;
  proxyOracle.offeredFirst = "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
  proxyOracle.realm = "proxy";
  proxyOracle.nonce = "pn";
  proxyOracle.password = "proxy-pw";
  DigestServer originOracle;
  originOracle.nonce = "on";
  const std::string url = "http://origin.example:8080/doc";
  std::vector<std::string> proxyAnswers;
  const auto respond = [&](const std::string& r) {
    // The proxy's check first; only an answered request reaches the origin.
    const std::string p = digest::HeaderValue(r, "Proxy-Authorization");
    if (p.empty()) return proxyOracle(r, url);
    proxyAnswers.push_back(p);
    std::string why;
    if (!digest::Verify(p, {"alice", "proxy-pw", "proxy", "pn", "GET", url, ""}, &why)) {
      proxyOracle.failures.push_back(why);
      return proxyOracle(r, url);
    }
    return originOracle(r, "/doc");
  };
  Server proxy({{Exchange::Made(respond), Exchange::Made(respond), Exchange::Made(respond)}});
  Session s;
  ASSERT_EQ(HttpSetProxy(s, "127.0.0.1", uint16_t(proxy.Port()), "alice", "proxy-pw"), kHttpOk);
  HttpSetAuthScheme(s, kHttpAuthDigest);
  HttpSetCredentials(s, "alice", "s3cret");
  ASSERT_EQ(HttpSendRequest(s, url.c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(Status(s), 200);
  EXPECT_EQ(ReadBody(s).bytes, "granted");
  EXPECT_TRUE(proxyOracle.failures.empty()) << proxyOracle.failures.front();
  EXPECT_TRUE(originOracle.failures.empty()) << originOracle.failures.front();
  ASSERT_EQ(proxyAnswers.size(), 2u);
  EXPECT_NE(proxyAnswers[0].find("nc=00000001"), std::string::npos);
  EXPECT_NE(proxyAnswers[1].find("nc=00000002"), std::string::npos) << "a nonce answered again counts on";
  EXPECT_EQ(proxy.Connections(), 1);
}

TEST(HttpAuth, ProxyCredentialsDoNotTurnAServerDigestIntoBasic) {
  // A proxy that lets everything through; the origin asks for Digest.
  DigestServer origin;
  origin.nonce = "xyz";
  const auto respond = [&](const std::string& r) { return origin(r, "/a"); };
  Server proxy({{Exchange::Made(respond), Exchange::Made(respond)}});
  Session s;
  HttpSetProxy(s, "127.0.0.1", uint16_t(proxy.Port()), "proxyuser", "proxypass");
  HttpSetAuthScheme(s, kHttpAuthDigest);
  HttpSetCredentials(s, "alice", "s3cret");
  ASSERT_EQ(HttpSendRequest(s, "http://origin.example/a", nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(Status(s), 200);
  EXPECT_TRUE(origin.failures.empty()) << origin.failures.front();
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].find("Basic"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("Proxy-Authorization"), std::string::npos) << "the proxy never asked";
}

TEST(HttpAuth, ProxyBasicAnswer) {
  Server proxy({{Exchange{Reply("", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "407 Proxy Authentication Required")},
                 Exchange{Reply("through")}}});
  Session s;
  HttpSetProxy(s, "127.0.0.1", uint16_t(proxy.Port()), "puser", "ppass");
  ASSERT_EQ(HttpSendRequest(s, "http://origin.example/", nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "through");
  EXPECT_EQ(proxy.Requests()[1], std::string("GET http://origin.example/ HTTP/1.1\r\n"
                                             "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=\r\n"
                                             "Host: origin.example\r\n") +
                                     kUserAgentLine + "\r\n");
  // A 407 without its challenge header is malformed.
  Server bare({{Exchange{Reply("", "", "407 Proxy Authentication Required")}}});
  Session t;
  HttpSetProxy(t, "127.0.0.1", uint16_t(bare.Port()), "puser", "ppass");
  EXPECT_EQ(HttpSendRequest(t, "http://origin.example/", nullptr, 0, false, 5, 0), kHttpBadResponse);
}

TEST(HttpAuth, ResetKeepsTheServerCredentials) {
  Server server({{Exchange{Challenge401("WWW-Authenticate: Basic realm=\"r\"\r\n")}, Exchange{Reply("1")},
                  Exchange{Challenge401("WWW-Authenticate: Basic realm=\"r\"\r\n")}, Exchange{Reply("2")}}});
  Session s;
  HttpSetAuthScheme(s, kHttpAuthBasic);
  HttpSetCredentials(s, "u", "p");
  for (const char* expected : {"1", "2"}) {
    ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(ReadBody(s).bytes, expected);
    HttpSessionReset(s);
  }
  EXPECT_EQ(server.Connections(), 1);
}

TEST(HttpAuth, ChunkedUploadIsChallengedWithAnEmptyBody) {
  Server server({{Exchange{Challenge401("WWW-Authenticate: Basic realm=\"r\"\r\n")}, Exchange{Reply("stored")}}});
  Session s(kHttpOptionChunkedUpload);
  HttpSetVerb(s, kHttpVerbPost);
  HttpSetAuthScheme(s, kHttpAuthBasic);
  HttpSetCredentials(s, "u", "p");
  ASSERT_EQ(HttpSendRequest(s, server.Url("/up").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, "data", 4, 5), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, nullptr, 0, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "stored");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string headers = server.HostLine() + "Transfer-Encoding: chunked\r\n" + kUserAgentLine + "\r\n";
  EXPECT_EQ(requests[0], "POST /up HTTP/1.1\r\n" + headers + "0\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /up HTTP/1.1\r\nAuthorization: Basic dTpw\r\n" + headers + "4\r\ndata\r\n0\r\n\r\n");
}

TEST(HttpAuth, ClosingWipesTheCredentials) {
  Server server({{Exchange{Challenge401("WWW-Authenticate: Basic realm=\"r\"\r\n")}, Exchange{Reply("ok")}}});
  HttpSession* s = HttpSessionOpen(0);
  const std::string user(16, 'U'), password(16, 'P');
  HttpSetAuthScheme(s, kHttpAuthBasic);
  HttpSetCredentials(s, user.c_str(), password.c_str());
  HttpSetProxy(s, "127.0.0.1", uint16_t(server.Port()), "proxy-user", "proxy-password!!");
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  // What HttpSessionClose does before it frees the session: every byte the
  // credentials occupied is zero.
  WipeCredentials(s);
  for (const SecretString* secret : {&s->user, &s->password, &s->proxyUser, &s->proxyPassword}) {
    EXPECT_TRUE(secret->empty());
    for (size_t i = 0; i < secret->capacity(); ++i) ASSERT_EQ(secret->data()[i], '\0');
  }
  EXPECT_EQ(HttpSessionClose(&s), kHttpOk);
  EXPECT_EQ(s, nullptr);
}

TEST(HttpAuth, ChallengeParser) {
  std::vector<HttpChallenge> c;
  ParseChallenges("Basic realm=\"a, b\", Digest realm=\"x\\\"y\", nonce=abc, qop=\"auth,auth-int\",Negotiate, "
                  "Bearer token68==",
                  &c);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].scheme, "Basic");
  EXPECT_EQ(*ChallengeParameter(c[0], "REALM"), "a, b");
  EXPECT_EQ(c[1].scheme, "Digest");
  EXPECT_EQ(*ChallengeParameter(c[1], "realm"), "x\"y");
  EXPECT_EQ(*ChallengeParameter(c[1], "nonce"), "abc");
  EXPECT_EQ(*ChallengeParameter(c[1], "qop"), "auth,auth-int");
  EXPECT_EQ(ChallengeParameter(c[1], "non"), nullptr);
  EXPECT_EQ(ChallengeScheme(c[2]), kHttpAuthNegotiate);
  EXPECT_EQ(c[3].scheme, "Bearer");
  // Nothing but noise: no challenge, no crash.
  c.clear();
  ParseChallenges(" , =x, \"open", &c);
  EXPECT_TRUE(c.empty());
}

}  // namespace
