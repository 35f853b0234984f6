// The HTTP client against a scripted server on loopback: the exact bytes of
// its requests, what it refuses to send, and how it reads canned, malformed
// and cut-short replies, keeps or replaces connections, and fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "loopback_server.h"
#include "utility/http_client.h"

namespace {

using httpclient::kUserAgentLine;
using httpclient::ReadBody;
using httpclient::Reply;
using httpclient::Session;
using httpclient::Status;
using loopback::Exchange;
using loopback::Server;

// Each case gets a fresh server and session, and the request is compared as one whole string, so
// the order of lines counts as much as their text: the request line, the caller's headers, Host,
// User-Agent, then what the options and body add, a blank line and the body.
TEST(HttpClient, RequestBytes) {
  struct Case {
    const char* name;
    int options;
    int verb;
    std::string path;                       // appended to the server's URL
    std::vector<std::pair<const char*, const char*>> headers;
    std::string body;
    std::string expectedPath;
    std::string expectedExtra;              // header lines after User-Agent, before the blank line
    std::string expectedBefore;             // header lines before Host
  };
  // A missing path goes out as "/", and "#part" is cut off because a fragment is for the client
  // alone. In the POST case the five bytes of "hello" give "Content-Length: 5".
  const Case cases[] = {
      {"plain get", 0, kHttpVerbGet, "/a/b?c=d", {}, "", "/a/b?c=d", "", ""},
      {"no path", 0, kHttpVerbGet, "", {}, "", "/", "", ""},
      {"fragment stays home", 0, kHttpVerbGet, "/x#part", {}, "", "/x", "", ""},
      {"keep-alive and no-cache", kHttpOptionKeepAlive | kHttpOptionNoCache, kHttpVerbGet, "/k", {}, "", "/k",
       "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n", ""},
      {"caller's headers first", 0, kHttpVerbGet, "/h", {{"X-One", "1"}, {"Accept", "text/plain, */*"}}, "", "/h", "",
       "X-One: 1\r\nAccept: text/plain, */*\r\n"},
      {"post with a length", 0, kHttpVerbPost, "/post", {}, "hello", "/post", "Content-Length: 5\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({{Exchange{Reply("ok")}}});
    Session s(c.options);
    ASSERT_EQ(HttpSetVerb(s, c.verb), kHttpOk);
    for (const auto& [name, value] : c.headers) ASSERT_EQ(HttpAddHeader(s, name, value), kHttpOk);
    // The true says that the size argument is the body's length. The GET cases pass it too, with a
    // size of 0, and their expected text holds no Content-Length line. The last two arguments are
    // the timeout in seconds and the local port.
    ASSERT_EQ(HttpSendRequest(s, server.Url(c.path).c_str(), c.body.data(), uint32_t(c.body.size()), true, 5, 0),
              kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(ReadBody(s).bytes, "ok");
    const std::string verb = c.verb == kHttpVerbPost ? "POST " : "GET ";
    // This has to be an ASSERT: with no recorded request, the index on the next line would read
    // past the end.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], verb + c.expectedPath + " HTTP/1.1\r\n" + c.expectedBefore + server.HostLine() +
                                        kUserAgentLine + c.expectedExtra + "\r\n" + c.body);
  }
}

// An upload of unknown length is sent in pieces: the header first, then one chunk for each
// HttpWriteBody call, then an empty write that ends the body. No call to HttpReceiveResponse
// follows, since the empty write already does that work.
TEST(HttpClient, ChunkedUploadBytes) {
  Server server({{Exchange{Reply("stored")}}});
  Session s(kHttpOptionChunkedUpload);
  HttpSetVerb(s, kHttpVerbPost);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/up").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, "hello", 5, 5), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, "0123456789abcdefXY", 18, 5), kHttpOk);
  ASSERT_EQ(HttpWriteBody(s, nullptr, 0, 5), kHttpOk) << "the last chunk receives the response";
  EXPECT_EQ(Status(s), 200);
  EXPECT_EQ(ReadBody(s).bytes, "stored");
  ASSERT_EQ(server.Requests().size(), 1u);
  // Chunk sizes are written in hexadecimal, so the 18 bytes of the second write are announced as
  // "12" (1 * 16 + 2). The empty write becomes "0" and a blank line. Transfer-Encoding stands
  // before User-Agent here, while a Content-Length stands after it.
  EXPECT_EQ(server.Requests()[0], "POST /up HTTP/1.1\r\n" + server.HostLine() + "Transfer-Encoding: chunked\r\n" +
                                      kUserAgentLine + "\r\n5\r\nhello\r\n12\r\n0123456789abcdefXY\r\n0\r\n\r\n");

  // Without chunked upload allowed, a POST needs its length.
  Session plain;
  // This session has neither the chunked option nor a known length (the false argument), so the
  // server could not tell where the body ends. The call is refused with its own code.
  HttpSetVerb(plain, kHttpVerbPost);
  EXPECT_EQ(HttpSendRequest(plain, server.Url("/up").c_str(), nullptr, 0, false, 5, 0), kHttpPostWithoutLength);
}

TEST(HttpClient, ThroughAProxyTheRequestLineHoldsTheWholeUrl) {
  // The scripted server stands in for the proxy; the URL names no port, so
  // the Host header holds the bare name.
  Server proxy({{Exchange{Reply("via proxy")}, Exchange{Reply("again")}}});
  Session s(kHttpOptionKeepAlive);
  ASSERT_EQ(HttpSetProxy(s, "127.0.0.1", uint16_t(proxy.Port()), nullptr, nullptr), kHttpOk);
  ASSERT_EQ(HttpSendRequest(s, "http://origin.example", nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "via proxy");
  EXPECT_EQ(proxy.Requests()[0], std::string("GET http://origin.example/ HTTP/1.1\r\nHost: origin.example\r\n") +
                                     kUserAgentLine + "Proxy-Connection: Keep-Alive\r\n\r\n");
  // Another origin through the same proxy keeps the connection to the proxy.
  ASSERT_EQ(HttpSessionReset(s), kHttpOk);
  // The proxy is named again after the reset, so this test does not show whether a reset keeps the
  // earlier setting.
  ASSERT_EQ(HttpSetProxy(s, "127.0.0.1", uint16_t(proxy.Port()), nullptr, nullptr), kHttpOk);
  ASSERT_EQ(HttpSendRequest(s, "http://other.example:8080/p", nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "again");
  // Two origins share one connection, because what counts for reuse is the address the socket is
  // connected to, and that is the proxy both times. Without a proxy, a change of host or port
  // needs a new connection.
  EXPECT_EQ(proxy.Connections(), 1);
  // A port that the URL names appears both in the request line and in Host. Keep-alive is asked
  // for with Proxy-Connection in place of the Connection line that a direct request carries.
  EXPECT_EQ(proxy.Requests()[1], std::string("GET http://other.example:8080/p HTTP/1.1\r\n"
                                             "Host: other.example:8080\r\n") +
                                     kUserAgentLine + "Proxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(HttpClient, RefusesMalformedAndUnsafeUrls) {
  const struct {
    std::string url;
    int code;
  } cases[] = {
      {"http://host:123456789/", kHttpBadUrl},  // nine port characters
      {"http://host:99999/", kHttpBadUrl},
      {"http://host:0/", kHttpBadUrl},
      {"http://host:8o/", kHttpBadUrl},
      {"ftp://host/", kHttpBadUrl},
      {"http:/host/", kHttpBadUrl},
      {"http://", kHttpBadUrl},
      {"host/path", kHttpBadUrl},
      {"http://user:pw@host/", kHttpBadUrl},
      {"http://host/a b", kHttpBadUrl},
      {"http://host/a\r\nX-Injected: 1", kHttpBadUrl},
      {"http://host/a\nb", kHttpBadUrl},
      {"https://host/", kHttpSecureFailed},
      {"http://host/" + std::string(500, 'a'), kHttpTextTooLong},  // 512 characters
  };
  for (const auto& c : cases) {
    Session s;
    EXPECT_EQ(HttpSendRequest(s, c.url.c_str(), nullptr, 0, false, 2, 0), c.code) << c.url;
  }
}

TEST(HttpClient, UrlOf511CharactersIsSent) {
  Server server({{Exchange{Reply("")}}});
  std::string url = server.Url("/");
  // The URL is padded to exactly 511 characters whatever the length of the server's port. Together
  // with the refused URL of 512 characters this fixes the limit from both sides.
  url += std::string(511 - url.size(), 'p');
  Session s;
  ASSERT_EQ(HttpSendRequest(s, url.c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].substr(0, server.Requests()[0].find(" HTTP/1.1")),
            "GET " + url.substr(url.find('/', 7)));
}

// A refused header or credential must leave nothing behind and must not spoil the session: the
// request sent afterwards holds X-Good alone. A tab inside a value is allowed, while a name may be
// neither empty nor contain a space or colon.
TEST(HttpClient, HeaderTextWithLineBreaksIsRefused) {
  Server server({{Exchange{Reply("")}}});
  Session s;
  EXPECT_EQ(HttpAddHeader(s, "X-Good", "fine value\twith tab"), kHttpOk);
  EXPECT_EQ(HttpAddHeader(s, "X-Bad", "a\r\nInjected: 1"), kHttpBadHeaderText);
  EXPECT_EQ(HttpAddHeader(s, "X-Bad", "a\nb"), kHttpBadHeaderText);
  EXPECT_EQ(HttpAddHeader(s, "Bad Name", "v"), kHttpBadHeaderText);
  EXPECT_EQ(HttpAddHeader(s, "X-Colon:", "v"), kHttpBadHeaderText);
  EXPECT_EQ(HttpAddHeader(s, "", "v"), kHttpBadHeaderText);
  // Credentials are held to the same rule as headers, with the same error code, and the final
  // comparison shows that no authorization line came of them.
  EXPECT_EQ(HttpSetCredentials(s, "user", "pass\r\nX: 1"), kHttpBadHeaderText);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(server.Requests()[0],
            "GET / HTTP/1.1\r\nX-Good: fine value\twith tab\r\n" + server.HostLine() + kUserAgentLine + "\r\n");
}

TEST(HttpClient, TextLimits) {
  Session s;
  // The limits are tested in pairs, the longest text that fits and one character more: 16 and 17
  // for user names and passwords, 63 and 64 for the proxy's host, 1023 and 1024 for a header name
  // to search for.
  const std::string sixteen(16, 'u'), seventeen(17, 'u');
  EXPECT_EQ(HttpSetCredentials(s, sixteen.c_str(), sixteen.c_str()), kHttpOk);
  EXPECT_EQ(HttpSetCredentials(s, seventeen.c_str(), "p"), kHttpTextTooLong);
  EXPECT_EQ(HttpSetCredentials(s, "u", seventeen.c_str()), kHttpTextTooLong);
  const std::string host63(63, 'h'), host64(64, 'h');
  EXPECT_EQ(HttpSetProxy(s, host63.c_str(), 3128, sixteen.c_str(), sixteen.c_str()), kHttpOk);
  EXPECT_EQ(HttpSetProxy(s, host64.c_str(), 3128, nullptr, nullptr), kHttpTextTooLong);
  EXPECT_EQ(HttpSetProxy(s, "proxy", 3128, seventeen.c_str(), "p"), kHttpTextTooLong);
  EXPECT_EQ(HttpSetProxy(s, "proxy host", 3128, nullptr, nullptr), kHttpBadUrl);
  // HttpFindHeader succeeds although no reply has arrived. It takes the name to look for, and the
  // search itself happens in HttpNextHeader.
  EXPECT_EQ(HttpFindHeader(s, std::string(1023, 'n').c_str()), kHttpOk);
  EXPECT_EQ(HttpFindHeader(s, std::string(1024, 'n').c_str()), kHttpNameTooLong);
  EXPECT_EQ(HttpSetVerb(s, 1), kHttpVerbNotSupported);
  EXPECT_EQ(HttpSetAuthScheme(s, 4), kHttpSchemeUnsupported);
  // The header buffer's size has a lower and an upper bound: on this new session 1024 is refused,
  // 4096 is accepted, and one byte above kHttpHeaderBufferMax is refused again.
  EXPECT_EQ(HttpResizeHeaderBuffer(s, 1024), kHttpResizeRefused);
  EXPECT_EQ(HttpResizeHeaderBuffer(s, 4096), kHttpOk);
  EXPECT_EQ(HttpResizeHeaderBuffer(s, kHttpHeaderBufferMax + 1), kHttpResizeRefused);
  EXPECT_EQ(HttpNoop(), kHttpOk);
  // HttpSessionClose takes the address of the session pointer, so a null session is passed through
  // a variable here. Both calls must report the missing session.
  HttpSession* none = nullptr;
  EXPECT_EQ(HttpSessionClose(&none), kHttpNoSession);
  EXPECT_EQ(HttpSendRequest(nullptr, "http://h/", nullptr, 0, false, 1, 0), kHttpNoSession);
}

// One canned reply to a GET: what receiving it and reading its body give.
struct ReplyCase {
  const char* name;
  std::string reply;
  // True where the end of the connection is part of the case: it ends a body that has no length,
  // and it cuts short a body or header that promised more.
  bool closeAfter;
  int receive;      // HttpReceiveResponse
  // Stays 0 when the status line could not be read. A reply refused for a later header keeps its
  // status, as the 302 without a Location does.
  int status;
  std::string body;
  // After a failed receive only kHttpNoResponse is compared; the loop does not check any other
  // value in those rows.
  int last;         // the code that ends the body
};

TEST(HttpClient, CannedAndMalformedReplies) {
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Several rows sit on an edge. 63 zeros and a "3" make a chunk line of 64 characters, which is
  // read as size 3; one more zero is too long. "100000000" is 2^32 in hexadecimal, one more than
  // 32 bits hold. 4294967301 is 2^32 + 5, so a length cut to 32 bits would look like a correct 5.
  // With chunk size 2 and data "abc", "ab" is delivered, then the "c" stands where the line break
  // belongs.
  const ReplyCase cases[] = {
      {"length", Reply("hello"), false, kHttpOk, 200, "hello", kHttpEndOfData},
      {"empty body", Reply(""), false, kHttpOk, 200, "", kHttpEndOfData},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, kHttpOk, 204, "", kHttpEndOfData},
      {"no reason text", "HTTP/1.1 404\r\nContent-Length: 2\r\n\r\nno", false, kHttpOk, 404, "no", kHttpEndOfData},
      {"100 first", "HTTP/1.1 100 Continue\r\n\r\n" + Reply("after"), false, kHttpOk, 200, "after", kHttpEndOfData},
      {"chunked", chunkedHead + "5\r\nhello\r\n0\r\n\r\n", false, kHttpOk, 200, "hello", kHttpEndOfData},
      {"chunked with extension, 0x and trailers",
       chunkedHead + "5;name=value\r\nhello\r\n0x6\r\n world\r\n0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n", false,
       kHttpOk, 200, "hello world", kHttpEndOfData},
      {"chunk line of 64", chunkedHead + std::string(63, '0') + "3\r\nabc\r\n0\r\n\r\n", false, kHttpOk, 200, "abc",
       kHttpEndOfData},
      {"chunk line of 65", chunkedHead + std::string(64, '0') + "3\r\nabc\r\n0\r\n\r\n", false, kHttpOk, 200, "",
       kHttpChunkLineFailed},
      {"chunk size of 9 digits", chunkedHead + "100000000\r\nabc", false, kHttpOk, 200, "", kHttpChunkLineFailed},
      {"chunk size with g", chunkedHead + "5g\r\nhello\r\n0\r\n\r\n", false, kHttpOk, 200, "",
       kHttpChunkLineFailed},
      {"negative chunk size", chunkedHead + "-5\r\nhello\r\n0\r\n\r\n", false, kHttpOk, 200, "",
       kHttpChunkLineFailed},
      {"chunk data too long", chunkedHead + "2\r\nabc\r\n0\r\n\r\n", false, kHttpOk, 200, "ab", kHttpChunkLineFailed},
      {"chunked cut short", chunkedHead + "5\r\nhello\r\n", true, kHttpOk, 200, "hello", kHttpReceiveFailed},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true, kHttpOk, 200, "hello",
       kHttpReceiveFailed},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, kHttpOk, 200, "all of it", kHttpEndOfData},
      {"chunked wins over length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "5\r\nhello\r\n0\r\n\r\n",
       false, kHttpOk, 200, "hello", kHttpEndOfData},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", false, kHttpBadResponse, 200, "",
       kHttpEndOfData},
      {"length above 2^31", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello", false, kHttpBadResponse,
       200, "", kHttpEndOfData},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false,
       kHttpBadResponse, 200, "", kHttpEndOfData},
      {"not http", "FOO/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, kHttpBadResponse, 0, "", kHttpNoResponse},
      {"bad status", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", false, kHttpBadResponse, 0, "", kHttpNoResponse},
      {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", false, kHttpBadResponse, 0, "",
       kHttpNoResponse},
      {"redirect without location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false, kHttpBadResponse, 302,
       "", kHttpEndOfData},
      {"closed before a reply", "", true, kHttpHeaderReceiveFailed, 0, "", kHttpNoResponse},
      {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-Len", true, kHttpHeaderReceiveFailed, 0, "",
       kHttpNoResponse},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({{Exchange{c.reply, nullptr, c.closeAfter}}});
    Session s;
    ASSERT_EQ(HttpSendRequest(s, server.Url("/r").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
    EXPECT_EQ(HttpReceiveResponse(s, 5), c.receive);
    EXPECT_EQ(Status(s), c.status);
    if (c.receive == kHttpOk) {
      // Bytes that arrived before a failure are still delivered, so both the text and the final
      // code are compared. In "length cut short" ten bytes are promised, "hello" is read, and the
      // end is kHttpReceiveFailed, which sets it apart from a complete body.
      const httpclient::Body body = ReadBody(s, 4);
      EXPECT_EQ(body.bytes, c.body);
      EXPECT_EQ(body.last, c.last);
    } else {
      // Starting at 7 shows that the failed read really writes 0 here and does not just leave the
      // variable alone.
      uint32_t got = 7;
      char buffer[16];
      const int code = HttpReadBody(s, buffer, sizeof buffer, 1, &got);
      if (c.last == kHttpNoResponse) {
        EXPECT_EQ(code, kHttpNoResponse);
      }
      EXPECT_EQ(got, 0u);
    }
  }
}

// A redirect is handed to the caller and not followed. The headers are then walked with one
// HttpFindHeader for the name and repeated HttpNextHeader calls for the lines, matching without
// regard to case and on the whole name, so X-Set-Cookie-Not is passed over.
TEST(HttpClient, RedirectLocationAndHeaderEnumeration) {
  Server server({{Exchange{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/x\r\nSet-Cookie: a=1\r\n"
                           "X-Set-Cookie-Not: 0\r\nset-cookie:b=2\r\nContent-Length: 0\r\n\r\n"}}});
  Session s;
  char line[64];
  // The size goes in as the room in the buffer and comes back changed, which is why it is set anew
  // before each later call.
  uint32_t size = sizeof line;
  EXPECT_EQ(HttpNextHeader(s, line, &size), kHttpNoResponse);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(Status(s), 302);
  ASSERT_EQ(HttpFindHeader(s, "SET-COOKIE"), kHttpOk);
  ASSERT_EQ(HttpNextHeader(s, line, &size), kHttpOk);
  EXPECT_STREQ(line, "Set-Cookie: a=1");
  // On success the size is the length of the line without its NUL: "Set-Cookie: a=1" has 15
  // characters. The same 15 a few lines down means something else, the room needed for 14
  // characters and the NUL.
  EXPECT_EQ(size, 15u);
  uint32_t small = 4;
  // A buffer that is too small does not use up the match: the next call, with enough room, returns
  // this same line.
  EXPECT_EQ(HttpNextHeader(s, line, &small), kHttpBufferTooSmall);
  EXPECT_EQ(small, 15u) << "\"set-cookie:b=2\" and its NUL";
  size = sizeof line;
  ASSERT_EQ(HttpNextHeader(s, line, &size), kHttpOk);
  EXPECT_STREQ(line, "set-cookie:b=2");
  size = sizeof line;
  EXPECT_EQ(HttpNextHeader(s, line, &size), kHttpHeaderNotFound);
  // A reset search names no header: nothing is found until the next find.
  ASSERT_EQ(HttpFindHeader(s, "set-cookie"), kHttpOk);
  ASSERT_EQ(HttpResetHeaderSearch(s), kHttpOk);
  size = sizeof line;
  EXPECT_EQ(HttpNextHeader(s, line, &size), kHttpHeaderNotFound);
  EXPECT_EQ(HttpResetHeaderSearch(nullptr), kHttpNoSession);
  ASSERT_EQ(HttpFindHeader(s, "location"), kHttpOk);
  size = sizeof line;
  ASSERT_EQ(HttpNextHeader(s, line, &size), kHttpOk);
  EXPECT_STREQ(line, "Location: http://elsewhere/x");
}

TEST(HttpClient, HeaderBufferGrowsForOrdinaryRepliesUpToItsCap) {
  std::string many;
  // These 200 lines come to about 9,000 bytes, all of which the client must hold. The last one is
  // looked up later to show that the end of the header was kept whole.
  for (int i = 0; i < 200; ++i) many += "X-Header-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
  // The value alone is as long as the largest buffer allowed, so with its name the line cannot fit
  // and the receive must fail.
  const std::string huge = "X-Huge: " + std::string(kHttpHeaderBufferMax, 'h') + "\r\n";
  Server server({{Exchange{Reply("big", many)}, Exchange{Reply("x", huge)}}});
  Session s;
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "big");
  char line[128];
  uint32_t size = sizeof line;
  ASSERT_EQ(HttpFindHeader(s, "x-header-199"), kHttpOk);
  ASSERT_EQ(HttpNextHeader(s, line, &size), kHttpOk);
  EXPECT_EQ(std::string(line), "X-Header-199: " + std::string(30, 'v'));

  HttpSessionReset(s);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  EXPECT_EQ(HttpReceiveResponse(s, 5), kHttpBufferTooSmall);
}

// How the next request on the same session reaches the server.
TEST(HttpClient, ConnectionReuseFollowsTheReply) {
  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes it unless told to keep it.
  // "TE, close" shows that the header is read as a list. In the last row the trailer must be read
  // to its end, or it would be taken for the start of the next reply.
  const struct {
    const char* name;
    std::string first;
    int connections;  // for both requests
  } cases[] = {
      {"HTTP/1.1 keeps", Reply("one"), 1},
      {"HTTP/1.1 close", Reply("one", "Connection: close\r\n"), 2},
      {"HTTP/1.0 closes", Reply("one", "", "200 OK", "HTTP/1.0"), 2},
      {"HTTP/1.0 keep-alive", Reply("one", "Connection: Keep-Alive\r\n", "200 OK", "HTTP/1.0"), 1},
      {"proxy-connection close", Reply("one", "Proxy-Connection: close\r\n"), 2},
      {"connection list with close", Reply("one", "Connection: TE, close\r\n"), 2},
      {"chunked with trailers keeps",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\nX-Trailer: t\r\n\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second answer is scripted on both connections, so the client reads "two" whichever way
    // it goes, and only the count of connections tells the two ways apart.
    Server server({{Exchange{c.first}, Exchange{Reply("two")}}, {Exchange{Reply("two")}}});
    Session s(kHttpOptionKeepAlive);
    ASSERT_EQ(HttpSendRequest(s, server.Url("/1").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(ReadBody(s).bytes, "one");
    ASSERT_EQ(HttpSessionReset(s), kHttpOk);
    ASSERT_EQ(HttpSendRequest(s, server.Url("/2").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(ReadBody(s).bytes, "two");
    EXPECT_EQ(server.Connections(), c.connections);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
}

TEST(HttpClient, UnreadBodyIsNotMistakenForTheNextReply) {
  // After 100 of the 5,000 bytes, 4,900 are still to come on the first connection. A second
  // request sent there would read those x's as its status line, so the client has to connect
  // again, even though keep-alive is on and the reply allows it.
  Server server({{Exchange{Reply(std::string(5000, 'x'))}}, {Exchange{Reply("second")}}});
  Session s(kHttpOptionKeepAlive);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/1").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  char buffer[100];
  uint32_t got = 0;
  ASSERT_EQ(HttpReadBody(s, buffer, sizeof buffer, 5, &got), kHttpOk);  // most of the body left unread
  HttpSessionReset(s);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/2").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "second");
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpClient, KeptConnectionServesOnlyItsOwnHostAndPort) {
  // Server A keeps its connection; the next request of the session goes to
  // server B and must reach B, not travel on A's connection.
  Server a({{Exchange{Reply("from a")}}});
  Server b({{Exchange{Reply("from b")}}});
  Session s(kHttpOptionKeepAlive);
  ASSERT_EQ(HttpSendRequest(s, a.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "from a");
  HttpSessionReset(s);
  ASSERT_EQ(HttpSendRequest(s, b.Url("/secret").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  EXPECT_EQ(ReadBody(s).bytes, "from b");
  EXPECT_EQ(a.Requests().size(), 1u);
  ASSERT_EQ(b.Requests().size(), 1u);
  // The Host line must be B's too; a request that reached the right server with A's name in it
  // would still be wrong.
  EXPECT_NE(b.Requests()[0].find(b.HostLine()), std::string::npos);
}

TEST(HttpClient, SilentServerTimesOut) {
  Server server({{Exchange{"", nullptr, false}}});  // reads the request, answers nothing
  Session s;
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  // The clock starts after the send, so only the wait for the reply is measured. The timeout is 1
  // second; the bound of 5 leaves room for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpReceiveResponse(s, 1), kHttpTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(HttpIsTimedOut(s), 1);
}

TEST(HttpClient, RefusedConnectionFails) {
  int port;
  {
    // The server lives only inside this block. Its port was in use a moment ago and has no
    // listener once the block ends, so a connection to it is refused. The test relies on no other
    // process taking the port in between.
    Server gone({});
    port = gone.Port();
  }
  Session s;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(HttpSendRequest(s, url.c_str(), nullptr, 0, false, 2, 0), kHttpConnectFailed);
  // Names under .invalid are reserved and never resolve. A failed lookup gives the same code as a
  // refused connection.
  EXPECT_EQ(HttpSendRequest(s, "http://no-such-host.invalid/", nullptr, 0, false, 2, 0), kHttpConnectFailed);
}

TEST(HttpClient, PeerClosingDuringASendIsAFailureNotASignal) {
  // The server closes the connection as soon as it has it; the large body
  // then meets a reset connection. A send without MSG_NOSIGNAL would end
  // the test program with SIGPIPE.
  Server server({{Exchange{"", nullptr, true, true}}});
  // 16 << 20 is 16,777,216 bytes. A small body could fit entirely into the socket's buffers, and
  // the send would then succeed before the reset was noticed.
  const std::string body(16 << 20, 'b');
  Session s;
  HttpSetVerb(s, kHttpVerbPost);
  EXPECT_EQ(HttpSendRequest(s, server.Url("/").c_str(), body.data(), uint32_t(body.size()), true, 10, 0),
            kHttpSendFailed);
}

TEST(HttpClient, SocketsAboveDescriptor1024Work) {
  // Push the session's socket past 1,024 descriptors, where select cannot go.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Only the soft limit is raised, and no further than the hard limit permits. 1200 leaves room
  // above the 1,100 descriptors held below for the sockets of the server and the session.
  if (limit.rlim_cur < 1200) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1200);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<int> held;
  // open returns the lowest free descriptor, so holding each one fills the numbers from below
  // until sockets can only get higher ones. The loop ends past 1100 or when the process may open
  // no more.
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    held.push_back(fd);
    if (fd > 1100) break;
  }
  ASSERT_FALSE(held.empty());
  // GTEST_SKIP returns from the test at once, so the descriptors are closed first; otherwise later
  // tests would run with none left.
  if (held.back() <= 1100) {
    for (int fd : held) close(fd);
    GTEST_SKIP() << "the process may not open more than " << held.back() << " descriptors";
  }
  {
    Server server({{Exchange{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhigh\r\n0\r\n\r\n"}}});
    Session s;
    ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
    ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
    EXPECT_EQ(ReadBody(s).bytes, "high");
  }
  for (int fd : held) close(fd);
}

TEST(HttpClient, InfoFollowsTheExchange) {
  Server server({{Exchange{Reply("body!")}}});
  Session s;
  HttpSessionInfo info{};
  ASSERT_EQ(HttpGetInfo(s, &info), kHttpOk);
  EXPECT_EQ(info.state, kHttpStateOpen);
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, 0), kHttpOk);
  HttpGetInfo(s, &info);
  // The state is a set of bits that grows with each step. This comparison is exact, so it also
  // shows that no response bit is set before a reply is received.
  EXPECT_EQ(info.state, kHttpStateOpen | kHttpStateUrlParsed | kHttpStateConnected | kHttpStateHeadersSent);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  ReadBody(s);
  HttpGetInfo(s, &info);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.reserved, 0);
  EXPECT_EQ(info.bodyReceived, 5);
  EXPECT_EQ(info.contentLength, 5);
  EXPECT_EQ(info.state & (kHttpStateResponseReceived | kHttpStateResponseParsed | kHttpStateStatus200),
            kHttpStateResponseReceived | kHttpStateResponseParsed | kHttpStateStatus200);
}

TEST(HttpClient, BindsTheLocalPortItIsGiven) {
  // The request is sent from this port, passed as the last argument, where the other tests pass 0.
  // The server's record of the client's port shows that the socket was really bound to it.
  const int local = httpclient::FreePort();
  Server server({{Exchange{Reply("")}}});
  Session s;
  ASSERT_EQ(HttpSendRequest(s, server.Url("/").c_str(), nullptr, 0, false, 5, uint16_t(local)), kHttpOk);
  ASSERT_EQ(HttpReceiveResponse(s, 5), kHttpOk);
  ASSERT_EQ(server.ClientPorts().size(), 1u);
  EXPECT_EQ(server.ClientPorts()[0], local);
}

TEST(HttpClient, Base64AgreesWithOpenSsl) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The lengths 0 to
  // 69 cover the empty input and all three cases of padding.
  std::mt19937 rng(5);
  for (int length = 0; length < 70; ++length) {
    std::string bytes(size_t(length), '\0');
    for (char& c : bytes) c = char(rng());
    // Every three bytes, or part of three, become four characters, and EVP_EncodeBlock adds a NUL
    // that its result does not count. For 69 bytes that is 4 * 23 + 1 = 93, so the buffers of 128
    // are large enough.
    std::vector<unsigned char> theirs(size_t(4 * ((length + 2) / 3) + 1));
    const int n = EVP_EncodeBlock(theirs.data(), reinterpret_cast<const unsigned char*>(bytes.data()), length);
    char ours[128];
    ASSERT_EQ(HttpBase64Encode(bytes.data(), length, ours, sizeof ours), n);
    ASSERT_EQ(std::string(ours), std::string(reinterpret_cast<char*>(theirs.data()), size_t(n)));
    unsigned char back[128];
    ASSERT_EQ(HttpBase64Decode(ours, back, sizeof back), length);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(back), size_t(length)), bytes);
  }
  unsigned char out[16];
  // The "+" is itself a base64 character, so the skip has to depend on the pair "+ " at the start.
  // The eight characters after it end in one "=", which gives 2 * 3 - 1 = 5 bytes.
  EXPECT_EQ(HttpBase64Decode("+ dXNlcjo=", out, sizeof out), 5);  // a leading "+ " is skipped
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "user:");
  EXPECT_EQ(HttpBase64Decode("dXNl\r\nignored", out, sizeof out), 3);  // stops at CR
  EXPECT_EQ(HttpBase64Decode("dX*l", out, sizeof out), -1);
  EXPECT_EQ(HttpBase64Decode("dXNlcjpwYXNz", out, 4), -1) << "the output would not fit";
  char small[4];
  // Four bytes need eight characters and a NUL, so a buffer of 4 is refused with -1 and not filled
  // with a shortened text.
  EXPECT_EQ(HttpBase64Encode("abcd", 4, small, sizeof small), -1);
}

}  // namespace
