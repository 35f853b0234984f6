/*
 * Exercises the XML message layer from building to reading, along with the text helpers around it.
 * XmlMessage assembles a body and can wrap it as an HTTP response or post, while
 * BuildEncryptedLogin puts one enciphered message inside another. Results are compared byte for
 * byte, and some are parsed back with XmlDocument to see what a receiver gets. The cases on the
 * current time and on adapters compare with what the running system reports.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/md5.h"
#include "foundation/message_cipher.h"
#include "foundation/text_helpers.h"
#include "foundation/xml_document.h"
#include "foundation/xml_message.h"

namespace {

const std::string kStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";

TEST(XmlMessageBuilder, ElementsAttributesAndFinishing) {
  // The Content-Length values below rest on this: 44 bytes plus 7 for the closing body tag make
  // 51.
  ASSERT_EQ(kStart.size(), 44u);
  XmlMessage m;
  EXPECT_EQ(m.Finish(), kStart + "</body>");
  m.OpenElement("command");
  m.AddAttribute("data", "FilePlayback");
  m.CloseEmptyElement();
  EXPECT_EQ(m.Finish(), kStart + "<command data=\"FilePlayback\" /></body>");
  EXPECT_EQ(m.Finish(), m.Finish());  // finishing leaves the message as it was

  // The message still holds the command element, since Finish does not clear it, so the expected
  // text below begins with it.
  m.OpenContentElement("list");
  m.AddTextElement("name", "x");
  m.AddIntElement("n", -3);
  m.OpenElement("e");
  m.AddIntAttribute("v", 42);
  m.CloseEmptyElement();
  m.CloseContentElement();
  m.AddError(7, "bad");
  EXPECT_EQ(m.FinishAndReset(), kStart +
                                    "<command data=\"FilePlayback\" /><list><name>x</name><n>-3</n><e v=\"42\" />"
                                    "</list><error code=\"7\" str=\"bad\" /></body>");
  EXPECT_EQ(m.Finish(), kStart + "</body>");

  std::string body = kStart + "</body>";
  EXPECT_EQ(m.FinishAsHttpResponse(false), "HTTP/1.1 200 OK\r\nContent-Length: 51\r\nContent-Type: text/xml\r\n\r\n" + body);
  EXPECT_EQ(m.FinishAsHttpPost(nullptr, nullptr),
            "POST /ls/kvt_inform.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 51\r\nContent-Type: text/xml\r\n\r\n" +
                body);
  // The first 49 characters are the request line, 28 with its line end, and the Host line, 21.
  EXPECT_EQ(m.FinishAsHttpPost("media.example", "play.php").substr(0, 49),
            "POST /ls/play.php HTTP/1.1\r\nHost: media.example\r\n");
}

TEST(XmlMessageBuilder, AttributeValuesAreEscapedOnce) {
  // Values from outside (URLs, logins) cannot break out of the attribute;
  // ordinary values and values escaped beforehand read back unchanged.
  struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"http://h/p?a=1&b=2", "http://h/p?a=1&amp;b=2"},
      {"x\" evil=\"1", "x&quot; evil=&quot;1"},
      {"<tag>'", "&lt;tag&gt;&apos;"},
      {"plain-login_01", "plain-login_01"},
      {"a&amp;b", "a&amp;b"},
      {"&#233;t&#xE9;", "&#233;t&#xE9;"},
  };
  for (const auto& c : cases) {
    XmlMessage m;
    m.OpenElement("e");
    m.AddAttribute("v", c.value);
    m.CloseEmptyElement();
    EXPECT_EQ(m.Finish(), kStart + "<e v=\"" + c.written + "\" /></body>") << c.value;
    // What a reader of the message sees is the value (for the plain ones).
    XmlDocument d(m.Finish().c_str(), kXmlLoadText);
    ASSERT_EQ(d.errorCode, 0);
    // Values with an ampersand are left out because they need not read back as given: a&amp;b is
    // written unchanged and is read as a&b.
    if (std::strchr(c.value, '&') == nullptr) {
      EXPECT_EQ(d.root->Child(0)->FindAttribute("v", false)->Value(false), c.value);
    }
  }
  XmlMessage e;
  e.AddError(1, "a<b");
  EXPECT_NE(e.Finish().find("str=\"a&lt;b\""), std::string::npos);
}

TEST(EncryptedLogin, WrapsTheEncipheredMessageAndTheEscapedLogin) {
  const std::string message = kStart + "<login data=\"user\" /><pass data=\"" + Md5Hex("pw") +
                              "\" /><command data=\"close\" /></body>";
  const std::string key = Md5Hex("pw");
  // The time is part of the key, so one fixed value makes the payload repeatable and lets the
  // receiving side decipher it.
  int64_t t = 0;
  std::string login = BuildEncryptedLogin(message, key.c_str(), "me&you", &t);
  const std::string payload = EncryptMessage(message, key.c_str(), &t);
  EXPECT_EQ(login, kStart + "<encrypted enc_data=\"" + payload + "\" login=\"me&amp;you\" /></body>");
  // The peer's side: parse, take enc_data, decipher with the same key.
  XmlDocument d(login.c_str(), kXmlLoadText);
  XmlElement* enc = d.root->FindChild("encrypted", false);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->FindAttribute("login", false)->Value(false), "me&you");
  std::string plain = DecryptMessage(enc->FindAttribute("enc_data", false)->Value(false).c_str(), key.c_str(), &t);
  // Deciphered text keeps its zero padding up to a multiple of 16 bytes, so only the message's own
  // length is compared.
  EXPECT_EQ(plain.substr(0, message.size()), message);
}

TEST(TextHelpers, EscapeStringMatchesEscapeChars) {
  for (const char* s : {"", "plain", "a&b", "<x y=\"1\">", "it's", "&#65;", "\xC3\xA9"}) {
    // Without an output buffer the call only gives the length; the added byte is for the
    // terminator.
    std::vector<char> out(XmlEscapeChars(s, nullptr) + 1);
    XmlEscapeChars(s, out.data());
    EXPECT_EQ(XmlEscapeString(s), std::string(out.data())) << s;
  }
  std::string longText(3000, '&');  // longer than the stack buffer
  // Each ampersand grows to the five characters of &amp;, so 3,000 become 15,000.
  EXPECT_EQ(XmlEscapeString(longText.c_str()).size(), 3000u * 5);
}

TEST(TextHelpers, AddressesBytesAndNumbers) {
  // Exactly enough for the longest address: 15 characters and the terminator.
  char buf[16];
  // The first octet sits in the lowest byte, so this address is the number 0x0100A8C0.
  EXPECT_STREQ(FormatIpAddress(192u | 168u << 8 | 0u << 16 | 1u << 24, buf), "192.168.0.1");
  EXPECT_STREQ(FormatIpAddress(0xFFFFFFFFu, buf), "255.255.255.255");

  const char range[] = "xxabcdeabc";
  // The terminator is not counted: the range is 10 bytes, with matches at offsets 2 and 7.
  const size_t n = sizeof range - 1;
  EXPECT_EQ(FindBytes(range, "abc", n), range + 2);
  EXPECT_EQ(FindBytes(range + 3, "abc", n - 3), range + 7);  // ends right at the end
  EXPECT_EQ(FindBytes(range, "abc", n - 1), range + 2);
  EXPECT_EQ(FindBytes(range + 3, "abc", n - 4), nullptr);  // would run past the range
  EXPECT_EQ(FindBytes(range, "abq", n), nullptr);
  // The search goes by the byte count and must not stop at the NUL in second place.
  std::string withNul("a\0__servertime=1", 16);
  EXPECT_EQ(FindBytes(withNul.data(), "__servertime", withNul.size()), withNul.data() + 2);

  EXPECT_EQ(FormatInt(42, "%05d"), "00042");
  EXPECT_EQ(FormatInt(-7, "v=%d;"), "v=-7;");
  EXPECT_EQ(DurationText(0), "0");
  EXPECT_EQ(DurationText(5), "5");
  // Zeros inside the number must survive, as in 1 002 003; the next value also exceeds 32 bits.
  EXPECT_EQ(DurationText(1002003), "1002003");
  EXPECT_EQ(DurationText(12000000345), "12000000345");
  EXPECT_EQ(DurationText(1000), "1000");
}

TEST(TextHelpers, DatesAndTimes) {
  int64_t epoch = 0;
  DateTime d(&epoch);
  // The date is in local time: west of Greenwich, second 0 still falls in 1969. The year counts
  // from 1900.
  EXPECT_EQ(d.YearText(), d.year == 69 ? "1969" : "1970");
  // Setting the fields by hand frees the texts from the time zone. Weekdays, months and hours
  // count from 0, and the first value past the range gives an empty text.
  d.weekday = 0;
  EXPECT_EQ(d.WeekdayText(), "Sun");
  d.weekday = 6;
  EXPECT_EQ(d.WeekdayText(), "Sat");
  d.weekday = 7;
  EXPECT_EQ(d.WeekdayText(), "");
  d.month = 0;
  EXPECT_EQ(d.MonthText(), "Jan");
  d.month = 12;
  EXPECT_EQ(d.MonthText(), "");
  d.second = 5;
  d.hour = 24;
  EXPECT_EQ(d.SecondText(), "05");
  EXPECT_EQ(d.HourText(), "");
  uint32_t s = 0, us = 0;
  // These seconds are taken before now, so they must not be later; the two seconds allowed cover a
  // tick or a delay between the calls.
  GetTimeOfDay(&s, &us);
  int64_t now = CurrentTime64(nullptr);
  EXPECT_LE(static_cast<int64_t>(s), now);
  EXPECT_GE(static_cast<int64_t>(s) + 2, now);
  EXPECT_LT(us, 1000000u);
  std::tm tm{};
  EXPECT_TRUE(LocalTime64(&now, &tm));
  DateTime today(&now);
  EXPECT_EQ(today.day, tm.tm_mday);
}

TEST(TextHelpers, SplittingTrimmingAndUtf8) {
  // Empty pieces at either end are dropped, but one between two separators is kept.
  EXPECT_EQ(SplitText(",a,,b,", ","), (std::vector<std::string>{"a", "", "b"}));
  // Each character of the second argument separates on its own.
  EXPECT_EQ(SplitText("a b;c", " ;"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitText(",,,", ","), std::vector<std::string>{});
  // Only leading blanks are removed; trailing ones stay.
  EXPECT_EQ(TrimBlanks("  a b \t "), "a b \t");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(ToLowerText("MiXeD 1"), "mixed 1");
  // Unlike XmlEscapeString, this leaves both kinds of quote as they are.
  EXPECT_EQ(SimpleXmlEscape("a&b<c>\"'"), "a&amp;b&lt;c&gt;\"'");
  EXPECT_EQ(EscapeQuotes("say \"hi\"", "\""), "say &quot;hi&quot;");
  EXPECT_EQ(ReplaceText("hello world", 6, 5, "there"), "hello there");

  struct {
    const char* text;
    bool valid;
  } utf8[] = {{"", true},
              {"plain", true},
              {"caf\xC3\xA9", true},
              {"\xE2\x82\xAC", true},
              {"\xF0\x9F\x98\x80", true},
              {"end\xC3", false},          // lead byte 110xxxxx at the end
              {"\x80start", false},        // continuation byte without lead
              {"\xE2\x82", false},
              {"\xF8\x80\x80\x80\x80", false}};
  for (const auto& c : utf8) EXPECT_EQ(IsUtf8(c.text), c.valid) << c.text;

  EXPECT_TRUE(SameElements({1, 2, 3}, {3, 2, 1}));
  EXPECT_FALSE(SameElements({1, 2}, {1, 2, 3}));
  // The first list must lie within the second; the second may hold more.
  EXPECT_TRUE(ContainsAll({1, 2}, {1, 2, 3}));
  EXPECT_FALSE(ContainsAll({4}, {1, 2, 3}));
}

TEST(TextHelpers, DocumentValueReadersAndWriters) {
  XmlDocument d("<?xml version=\"1.0\"?><r><n>12</n><t>a &amp; b</t><e big=\"-9000000000\" v=\"&#55;\"/></r>",
                kXmlLoadText);
  EXPECT_EQ(XmlReadElementInt(&d, "n"), 12);
  EXPECT_EQ(XmlReadElementText(&d, "t"), "a &amp; b");  // as stored
  EXPECT_EQ(XmlReadElementText(&d, "missing"), "");
  EXPECT_NE(d.root->FindChild("missing", false), nullptr);  // created by the read
  EXPECT_EQ(XmlReadAttributeInt64(&d, "e", "big", false), -9000000000LL);
  // With false the reference is decoded first: &#55; is the character 7.
  EXPECT_EQ(XmlReadAttributeInt(&d, "e", "v", false), 7);
  EXPECT_EQ(XmlReadAttributeInt(&d, "e", "v", true), 0);  // "&#55;" as stored
  EXPECT_EQ(XmlReadAttributeInt(&d, "e", "none", false), 0);
  EXPECT_EQ(XmlReadAttributeInt(&d, "none", "v", false), 0);
  XmlWriteAttribute(&d, "w", "k", "x<y", false);
  EXPECT_EQ(d.root->FindChild("w", false)->FindAttribute("k", false)->value, "x&lt;y");
  XmlWriteAttributeInt(&d, "w", "i", 5, false);
  EXPECT_EQ(XmlReadAttributeInt(&d, "w", "i", false), 5);
  // An index past the end appends: 3 in an empty element creates child 0. The next call finds that
  // child, so it adds its attribute there and ignores the name "other".
  XmlWriteChildAttribute(&d, "w", 3, "item", "a", "1", false);
  XmlWriteChildAttribute(&d, "w", 0, "other", "b", "2", true);
  XmlElement* w = d.root->FindChild("w", false);
  ASSERT_EQ(w->ChildCount(), 1);
  EXPECT_EQ(w->Child(0)->Name(false), "item");
  EXPECT_EQ(w->Child(0)->FindAttribute("b", false)->Value(false), "2");
}

TEST(TextHelpers, ReadRecordsCountsWholeRecords) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite("aaaabbbbcc", 1, 10, f);
  std::rewind(f);
  char buf[12] = {0};
  EXPECT_EQ(ReadRecords(buf, 3, 4, f), 2);  // the third is cut short
  // Only the two whole records are compared, as the bytes behind them may hold part of the third.
  EXPECT_EQ(std::string(buf, 8), "aaaabbbb");
  std::fclose(f);
}

TEST(TextHelpers, AdapterAddressesComeFromTheSystemList) {
  // Every address we report is one the kernel lists for a non-loopback
  // interface, in upper-case hex without separators.
  std::set<std::string> known;
  std::ifstream list("/proc/net/dev");
  std::string line;
  while (std::getline(list, line)) {
    size_t colon = line.find(':');
    // The heading lines of this list have no colon; interface names are padded with blanks on the
    // left.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    std::ifstream addr("/sys/class/net/" + name + "/address");
    std::string mac;
    if (!(addr >> mac)) continue;
    std::string hex;
    for (char c : mac)
      if (c != ':') hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    known.insert(hex);
  }
  char out[64];
  int found = 0;
  // When a return of 0 ends the loop, found is the first index without an address.
  for (int i = 0; i < 16 && GetAdapterAddressText(out, i, sizeof out); ++i, ++found)
    EXPECT_EQ(known.count(out), 1u) << out;
  EXPECT_EQ(GetAdapterAddressText(out, found, sizeof out), 0);
  EXPECT_EQ(GetAdapterAddressText(out, 1000, sizeof out), 0);
  char tiny[4];
  // A machine may have no such adapter, and then there is no address to be too long.
  if (found > 0) {
    EXPECT_EQ(GetAdapterAddressText(tiny, 0, sizeof tiny), 0);  // does not fit
  }
}

}  // namespace
