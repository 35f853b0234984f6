// Control requests without sockets: query values, argument lists, what a
// request is allowed to do, and the bytes of the replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/control_glue.h"
#include "decoder/http_control.h"
#include "foundation/encodings.h"

namespace {

std::string B64(const std::string& s) { return Base64Encode(s.data(), s.size()); }

const char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ControlConfig Config() {
  ControlConfig c;
  c.port = 3696;
  c.token = kToken;
  c.webHosts = ParseWebHosts("web.example:8080, portal.example");
  return c;
}

TEST(GetQueryValue, ReadsOnlyTheQueryOfTheTarget) {
  struct Case {
    const char* target;
    const char* key;
    std::string want;
  } cases[] = {
      {"/?l=YWJj", "l", "abc"},
      {"/kick?x=1&l=YWJj", "l", "abc"},                  // '&' form
      {"/?sip_web=d2Vi&sip=c3J2", "sip", "srv"},         // a longer key is not the key
      {"/?sip=c3J2&sip_web=d2Vi", "sip_web", "web"},
      {"/?l=YWJj&l=ZGVm", "l", "abc"},                   // the first pair counts
      {"/?l=YWJjZA==", "l", "abcd"},                     // padding ends the value
      {"/?l=YWJjZA==&p=eA", "p", "x"},
      {"/?l=YW*Jj", "l", "a"},                           // decoding stops outside the alphabet
      {"/?l=YWJj%3D", "l", "abc"},                       // no percent-decoding
      {"/?p=Ky8r", "p", "+/+"},                          // '+' and '/' as they are
      {"/path&l=YWJj?x=1", "l", ""},                     // the path is not the query
      {"/?l=", "l", ""},
      {"/?l", "l", ""},
      {"/", "l", ""},
      {"/?x=1#&l=YWJj", "l", ""},                        // behind a fragment mark
  };
  for (const Case& c : cases) EXPECT_EQ(GetQueryValue(c.target, c.key), c.want) << c.target << " " << c.key;
}

TEST(ControlValues, SipWebDefaultsToTheRawSipAndFilePlaybackNeedsUrlOne) {
  ControlValues v = ReadControlValues("/?sip=" + B64("streams.example") + "&sp=" + B64("1770"));
  EXPECT_EQ(v[kKeySipWeb], "streams.example");
  EXPECT_EQ(v[kKeySp], "1770");
  v = ReadControlValues("/?sip=" + B64("a") + "&sip_web=" + B64("b"));
  EXPECT_EQ(v[kKeySipWeb], "b");

  struct Case {
    const char* fname;
    const char* url;
    bool file;
  } cases[] = {{"x.rvxq", "1", true}, {"x.rvxq", "0", false}, {"x.rvxq", "", false}, {"", "1", false},
               {"x.rvxq", "1x", true}};
  for (const Case& c : cases) {
    ControlValues f;
    f[kKeyFname] = c.fname;
    f[kKeyUrl] = c.url;
    EXPECT_EQ(IsFilePlaybackRequest(f), c.file) << c.fname << " url=" << c.url;
  }
}

TEST(BuildControlArguments, ListsForEachProtocolChoice) {
  using List = std::vector<std::string>;
  const List base = {"QuellvaneTransport", "/p",    "1770",   "/server", "10.1.2.3", "1770",     "/rep", "r",
                     "/net1",              "n1",    "/net2",  "n2",      "/net3",    "n3",       "/s_login",
                     "John \"J\" /s_pass x", "/s_pass", "pw"};
  const List cwnd = {"/s_cwnd", "c", "/s_cwnd_min", "cmin", "/s_cwnd_max", "cmax", "/s_cwnd_psize", "ps"};
  auto join = [](List a, std::initializer_list<List> more) {
    for (const List& m : more) a.insert(a.end(), m.begin(), m.end());
    return a;
  };
  struct Case {
    const char* name;
    const char* proto;
    const char* ackTo;
    const char* sndTo;
    List want;
  } cases[] = {
      {"no protocol", "", "", "", base},
      {"no protocol, time-outs ignored", "", "5", "6", base},
      {"protocol", "udt", "", "", join(base, {{"/s_proto", "udt"}, cwnd})},
      {"protocol, ack time-out", "udt", "5", "", join(base, {{"/s_proto", "udt", "/s_ack_to", "5"}, cwnd})},
      {"protocol, send time-out", "udt", "", "6", join(base, {{"/s_proto", "udt", "/s_snd_to", "6"}, cwnd})},
      {"protocol, both", "udt", "5", "6",
       join(base, {{"/s_proto", "udt", "/s_ack_to", "5", "/s_snd_to", "6"}, cwnd})},
  };
  for (const Case& c : cases) {
    ControlValues v;
    v[kKeySp] = "1770";
    v[kKeyRep] = "r";
    v[kKeyNet1] = "n1";
    v[kKeyNet2] = "n2";
    v[kKeyNet3] = "n3";
    v[kKeyLogin] = "John \"J\" /s_pass x";  // stays one element
    v[kKeyPassword] = "pw";
    v[kKeyProto] = c.proto;
    v[kKeyAckTo] = c.ackTo;
    v[kKeySndTo] = c.sndTo;
    v[kKeyCwnd] = "c";
    v[kKeyCwndMin] = "cmin";
    v[kKeyCwndMax] = "cmax";
    v[kKeyPsize] = "ps";
    EXPECT_EQ(BuildControlArguments(v, "10.1.2.3"), c.want) << c.name;
  }
  // Nothing given: 18 elements of empty values.
  const List empty = BuildControlArguments(ControlValues(), "");
  ASSERT_EQ(empty.size(), 18u);
  EXPECT_EQ(empty[1], "/p");
  EXPECT_EQ(empty[2], "");
  EXPECT_EQ(empty[16], "/s_pass");
  // A path with quotes and blanks is one element.
  EXPECT_EQ(BuildFileArguments("/media/a \"b\" /file c.rvxq"),
            (List{"QuellvaneTransport", "/file", "/media/a \"b\" /file c.rvxq"}));
}

// The request of a page of the configured web host; each case changes one
// thing of it.
struct Request {
  std::string method = "GET";
  std::string query;  // without '?'
  std::vector<std::string> headers = {"Host: 127.0.0.1:3696"};
  std::string Text() const {
    std::string t = method + " /kick?" + query + " HTTP/1.1\r\n";
    for (const std::string& h : headers) t += h + "\r\n";
    return t + "\r\n";
  }
};

std::string ServerQuery() {
  return std::string("token=") + kToken + "&sip=" + B64("10.1.2.3") + "&sp=" + B64("1770") + "&sip_web=" +
         B64("web.example:8080") + "&l=" + B64("user") + "&p=" + B64("secret");
}

TEST(DecideControlRequest, WhatEachRequestMayDo) {
  const std::string server = ServerQuery();
  const std::string file = std::string("token=") + kToken + "&fname=" + B64("a.rvxq") + "&url=" + B64("1") +
                           "&fpath=" + B64("/media/a.rvxq") + "&sip_web=" + B64("portal.example");
  auto with = [](std::string q, const std::string& key, const std::string& value) {
    return q + "&" + key + "=" + B64(value);
  };
  auto headers = [](std::initializer_list<std::string> extra) {
    std::vector<std::string> h = {"Host: 127.0.0.1:3696"};
    h.insert(h.end(), extra);
    return h;
  };
  const std::string kick = "http://web.example:8080/ls/kvt_kick.php";
  struct Case {
    const char* name;
    Request request;
    ControlAction action;
    std::string expect;  // reason of a refusal, or the redirect target
  } cases[] = {
      {"stream server", {"GET", server}, ControlAction::kPlayArguments, kick},
      {"HEAD is handled like GET", {"HEAD", server}, ControlAction::kPlayArguments, kick},
      {"POST too", {"POST", server}, ControlAction::kPlayArguments, kick},
      {"a method beginning with GET", {"GETX", server}, ControlAction::kPlayArguments, kick},
      {"file", {"GET", file}, ControlAction::kPlayFile, "http://portal.example/ls/kvt_kick.php"},
      {"file name without url 1 asks for the list", {"GET", with(with(server, "fname", "a"), "url", "0")},
       ControlAction::kPlayArguments, kick},
      {"localhost", {"GET", server, {"Host: LocalHost:3696"}}, ControlAction::kPlayArguments, kick},
      {"OPTIONS", {"OPTIONS", server}, ControlAction::kAccept, ""},
      {"a method the listener does not serve", {"PUT", server}, ControlAction::kNotAllowed, ""},
      {"DELETE neither", {"DELETE", server}, ControlAction::kNotAllowed, ""},
      {"a method HTTP does not define", {"BREW", server}, ControlAction::kNotImplemented, ""},
      {"methods are case-sensitive", {"get", server}, ControlAction::kNotImplemented, ""},
      {"PUT to a rebound name", {"PUT", server, {"Host: evil.example:3696"}}, ControlAction::kForbidden, "Host"},
      {"empty query", {"GET", "", {"Host: localhost:3696"}}, ControlAction::kForbidden, "no token"},

      {"no token", {"GET", server.substr(server.find('&') + 1)}, ControlAction::kForbidden, "no token"},
      {"wrong token", {"GET", "token=1" + server.substr(7)}, ControlAction::kForbidden, "wrong token"},
      {"token too short", {"GET", "token=0123" + server.substr(server.find('&'))}, ControlAction::kForbidden,
       "wrong token"},
      {"token only in a header", {"GET", server.substr(server.find('&') + 1), headers({"X-Token: ?token=" +
                                                                                       std::string(kToken)})},
       ControlAction::kForbidden, "no token"},

      {"rebound DNS name", {"GET", server, {"Host: evil.example:3696"}}, ControlAction::kForbidden, "Host"},
      {"other port", {"GET", server, {"Host: 127.0.0.1:3697"}}, ControlAction::kForbidden, "Host"},
      {"no port", {"GET", server, {"Host: 127.0.0.1"}}, ControlAction::kForbidden, "Host"},
      {"no Host", {"GET", server, {}}, ControlAction::kForbidden, "Host"},
      {"two Hosts", {"GET", server, headers({"Host: evil.example:3696"})}, ControlAction::kForbidden, "Host"},
      {"OPTIONS to a rebound name", {"OPTIONS", server, {"Host: evil.example:3696"}}, ControlAction::kForbidden,
       "Host"},

      {"Origin of the web host", {"POST", server, headers({"Origin: http://web.example:8080"})},
       ControlAction::kPlayArguments, kick},
      {"Origin over https", {"POST", server, headers({"Origin: https://PORTAL.example"})},
       ControlAction::kPlayArguments, kick},
      {"Origin of the listener's page", {"POST", server, headers({"Origin: http://127.0.0.1:3696"})},
       ControlAction::kPlayArguments, kick},
      {"foreign Origin", {"POST", server, headers({"Origin: http://evil.example"})}, ControlAction::kForbidden,
       "foreign Origin"},
      {"Origin null", {"POST", server, headers({"Origin: null"})}, ControlAction::kForbidden, "foreign Origin"},
      {"Origin on another port", {"POST", server, headers({"Origin: http://portal.example:8080"})},
       ControlAction::kForbidden, "foreign Origin"},
      {"Referer of the web host", {"GET", server, headers({"Referer: http://web.example:8080/ls/page.php?a=1"})},
       ControlAction::kPlayArguments, kick},
      {"foreign Referer", {"GET", server, headers({"Referer: http://evil.example/page"})}, ControlAction::kForbidden,
       "foreign Referer"},
      {"Referer with user information", {"GET", server, headers({"Referer: http://web.example:8080@evil.example/"})},
       ControlAction::kForbidden, "foreign Referer"},

      {"line break in a value", {"GET", with(server, "fpath", "a\r\nb")}, ControlAction::kForbidden,
       "control character"},
      {"NUL in a value", {"GET", with(server, "rep", std::string("r\0r", 3))}, ControlAction::kForbidden,
       "control character"},
      {"header injected through sip_web2",
       {"GET", with(server, "sip_web2", "http://web.example:8080/\r\nSet-Cookie: a=b")}, ControlAction::kForbidden,
       "control character"},
      {"sip_web2 of an allowed host", {"GET", with(server, "sip_web2", "https://portal.example/back?x=1")},
       ControlAction::kPlayArguments, "https://portal.example/back?x=1"},
      {"sip_web2 of a foreign host", {"GET", with(server, "sip_web2", "http://evil.example/")},
       ControlAction::kForbidden, "redirect"},
      {"sip_web2 with user information", {"GET", with(server, "sip_web2", "http://web.example:8080@evil.example/")},
       ControlAction::kForbidden, "redirect"},
      {"sip_web2 with a backslash", {"GET", with(server, "sip_web2", "http://evil.example\\@portal.example/")},
       ControlAction::kForbidden, "redirect"},
      {"sip_web2 of another scheme", {"GET", with(server, "sip_web2", "javascript:alert(1)")},
       ControlAction::kForbidden, "redirect"},
      {"sip_web2 without a scheme", {"GET", with(server, "sip_web2", "//evil.example/")}, ControlAction::kForbidden,
       "redirect"},
      {"web host not configured",
       {"GET", std::string("token=") + kToken + "&sp=" + B64("1770") + "&sip_web=" + B64("evil.example")},
       ControlAction::kForbidden, "redirect"},
      {"no web host at all", {"GET", std::string("token=") + kToken + "&sp=" + B64("1770")},
       ControlAction::kForbidden, "redirect"},
      {"sip_web absent: the raw sip text",
       {"GET", std::string("token=") + kToken + "&sip=" + B64("portal.example") + "&sp=" + B64("1770")},
       ControlAction::kPlayArguments, "http://portal.example/ls/kvt_kick.php"},

      {"511 characters", {"GET", with(server, "rep", std::string(511, 'r'))}, ControlAction::kPlayArguments, kick},
      {"512 characters", {"GET", with(server, "rep", std::string(512, 'r'))}, ControlAction::kForbidden,
       "511 characters"},
      {"port 65535", {"GET", with(server.substr(0, server.find("&sp=")), "sp", "65535") + "&sip_web=" +
                                     B64("web.example:8080")},
       ControlAction::kPlayArguments, kick},
  };
  for (const Case& c : cases) {
    const ControlDecision d = DecideControlRequest(c.request.Text(), Config());
    EXPECT_EQ(int(d.action), int(c.action)) << c.name << ": " << d.reason;
    if (c.action == ControlAction::kForbidden) {
      EXPECT_NE(d.reason.find(c.expect), std::string::npos) << c.name << ": " << d.reason;
    } else if (c.action == ControlAction::kPlayArguments || c.action == ControlAction::kPlayFile) {
      EXPECT_EQ(d.redirect, c.expect) << c.name;
    }
  }

  // The port of "/p" and "/server": 1 to 65535, digits only; a file request
  // needs none.
  for (const char* port : {"0", "65536", "", "17a", "-1", " 1770", "99999999999"}) {
    std::string q = std::string("token=") + kToken + "&sip_web=" + B64("portal.example") + "&sp=" + B64(port);
    const ControlDecision d = DecideControlRequest(Request{"GET", q}.Text(), Config());
    EXPECT_EQ(int(d.action), int(ControlAction::kForbidden)) << "port '" << port << "'";
    EXPECT_NE(d.reason.find("port"), std::string::npos) << "port '" << port << "': " << d.reason;
  }
  EXPECT_EQ(int(DecideControlRequest(Request{"GET", file}.Text(), Config()).action), int(ControlAction::kPlayFile));

  // The control page: only under the listener's name, never for a page of
  // another site.
  EXPECT_EQ(int(DecideControlRequest("GET /control HTTP/1.1\r\nHost: 127.0.0.1:3696\r\n\r\n", Config()).action),
            int(ControlAction::kControlPage));
  EXPECT_EQ(int(DecideControlRequest("GET /control HTTP/1.1\r\nHost: evil.example:3696\r\n\r\n", Config()).action),
            int(ControlAction::kForbidden));
  EXPECT_EQ(int(DecideControlRequest(
                    "GET /control HTTP/1.1\r\nHost: 127.0.0.1:3696\r\nReferer: http://evil.example/\r\n\r\n",
                    Config())
                    .action),
            int(ControlAction::kForbidden));
  // A key in a header: only the target counts.
  const ControlDecision h = DecideControlRequest(
      Request{"GET", with(server, "l", "target"), headers({"X-Note: ?l=" + B64("header")})}.Text(), Config());
  EXPECT_EQ(h.values[kKeyLogin], "user");  // the first pair of the target
  // No request line: a bad request, whatever the headers.
  for (const char* block : {"GARBAGE\r\nHost: 127.0.0.1:3696\r\n\r\n", "\r\n\r\n", "GET /\r\n\r\n",
                            "\x16\x03\x01 \x02\r\n\r\n"})
    EXPECT_EQ(int(DecideControlRequest(block, Config()).action), int(ControlAction::kBadRequest)) << block;
}

TEST(HeaderBlock, EndsAtTheFirstBlankLine) {
  EXPECT_EQ(HeaderBlockLength("GET / HTTP/1.1\r\nHost: x\r\n"), 0u);
  EXPECT_EQ(HeaderBlockLength("GET / HTTP/1.1\r\nHost: x\r\n\r\nbody"), 27u);
  EXPECT_EQ(HeaderBlockLength("GET / HTTP/1.1\nHost: x\n\nbody"), 24u);
  HttpRequestHead head;
  ASSERT_TRUE(ParseRequestHead("GET /a?b=c HTTP/1.1\r\nHost:  127.0.0.1:3696 \r\nX:y\r\n\r\n", &head));
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/a?b=c");
  EXPECT_EQ(head.path, "/a");
  ASSERT_EQ(head.headers.size(), 2u);
  EXPECT_EQ(head.headers[0].second, "127.0.0.1:3696");
  EXPECT_FALSE(ParseRequestHead("GET /a\r\n\r\n", &head));
}

// The replies byte for byte.
const char kAcceptReply[] =
    "HTTP/1.1 200 Found\r\n"
    "Date: Thu, 12 Dec 2013 03:07:43 GMT\r\n"
    "Server: Apache/2.2.15 (Win32) mod_ssl/2.2.15 OpenSSL/0.9.8m PHP/5.2.13\r\n"
    "X-Powered-By: PHP/5.2.13\r\n"
    "Content-Length: 5\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "sdsds";
const char kRedirectReply[] =
    "HTTP/1.1 302 Found\r\n"
    "Date: Thu, 13 May 2010 03:07:43 GMT\r\n"
    "Server: Apache/2.2.15 (Win32) mod_ssl/2.2.15 OpenSSL/0.9.8m PHP/5.2.13\r\n"
    "X-Powered-By: PHP/5.2.13\r\n"
    "Location: http://web.example:8080/ls/kvt_kick.php\r\n"
    "Content-Length: 5\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "sdsds";
const char kForbiddenReply[] =
    "HTTP/1.1 403 Forbidden\r\n"
    "Content-Length: 10\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Forbidden\n";

TEST(ControlReplies, GoldenBytes) {
  EXPECT_EQ(ControlReplyAccept(), kAcceptReply);
  EXPECT_EQ(ControlReplyRedirect("http://web.example:8080/ls/kvt_kick.php"), kRedirectReply);
  EXPECT_EQ(ControlReplyForbidden(), kForbiddenReply);
  EXPECT_EQ(ControlReplyBadRequest(),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
            "Bad Request\n");
  EXPECT_EQ(ControlReplyMethodNotAllowed(),
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD, POST, OPTIONS\r\nContent-Length: 19\r\n"
            "Content-Type: text/plain\r\nConnection: close\r\n\r\nMethod Not Allowed\n");
  EXPECT_EQ(ControlReplyNotImplemented(),
            "HTTP/1.1 501 Not Implemented\r\nContent-Length: 16\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
            "Not Implemented\n");
  const std::string page = ControlPageReply(Config());
  const size_t body = page.find("\r\n\r\n") + 4;
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - body) + "\r\n"), std::string::npos);
  EXPECT_NE(page.find("X-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(page.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(page.find(std::string("const TOKEN = \"") + kToken + "\";"), std::string::npos);
}

}  // namespace
