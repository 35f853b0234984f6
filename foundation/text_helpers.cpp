/*
 * Converts between program values and text, and reaches into XML documents one level below the
 * root. The attribute readers go through ChildAttribute, which creates nothing, while the writers
 * and XmlReadElementText let RootChild add a missing element. DateTime takes its fields from
 * LocalTime64 once, at construction, and its text methods format those stored fields. The other
 * helpers keep no state between calls; missing input mostly gives an empty text, null or 0.
 */
#include "foundation/text_helpers.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/xml_document.h"
#include "platform/sync.h"

char* FormatIpAddress(uint32_t address, char* buffer) {
  std::snprintf(buffer, 16, "%d.%d.%d.%d", static_cast<int>(address & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                static_cast<int>((address >> 16) & 0xFF), static_cast<int>(address >> 24));
  return buffer;
}

const char* FindBytes(const void* start, const char* text, size_t length) {
  if (!start || !text || !*text) return nullptr;
  const char* p = static_cast<const char*>(start);
  const char* end = p + length;
  const size_t n = std::strlen(text);
  while (p < end) {
    const char* hit = static_cast<const char*>(std::memchr(p, text[0], static_cast<size_t>(end - p)));
    // Too few bytes left for the text ends the search, since later hits lie even nearer the end.
    // This also keeps memcmp inside the given length.
    if (!hit || static_cast<size_t>(end - hit) < n) return nullptr;
    if (std::memcmp(hit, text, n) == 0) return hit;
    // Resumes one byte after the failed hit, not after the whole text, so overlapping starts are
    // found: "aab" in "aaab" fails at 0 and matches at 1.
    p = hit + 1;
  }
  return nullptr;
}

// A null format means "%d"; a result longer than 255 characters is cut.
std::string FormatInt(int value, const char* format) {
  char buf[256];
  // The formats are the program's own, of one integer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format ? format : "%d", value);
#pragma GCC diagnostic pop
  return buf;
}

int GetAdapterAddressText(char* out, int index, size_t outSize) {
  if (!out || outSize == 0 || index < 0) return 0;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  int n = 0;
  int result = 0;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Link-level entries carry the hardware address; the same adapter may also be listed under its
    // IP addresses, which are passed over here so that it isn't counted twice.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen == 0) continue;
    // n advances only for entries that passed both filters, so index 1 is the second adapter with
    // a hardware address, whatever else the list holds.
    if (n++ != index) continue;
    std::string hex;
    char b[3];
    // At most eight bytes give 16 digits, which with the terminator is the default outSize of 17.
    for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
      std::snprintf(b, sizeof b, "%.2X", ll->sll_addr[i]);
      hex += b;
    }
    // A buffer too small for the whole address is left untouched and the result stays 0. Leaving
    // by break rather than return lets the list be freed.
    if (hex.size() < outSize) {
      std::memcpy(out, hex.c_str(), hex.size() + 1);
      result = 1;
    }
    break;
  }
  ::freeifaddrs(list);
  return result;
}

// ------------------------------------------------------ document values

namespace {
XmlElement* RootChild(XmlDocument* document, const char* name, bool create) {
  if (!document || !document->root) return nullptr;
  return document->root->FindChild(name, create);
}

const XmlAttribute* ChildAttribute(XmlDocument* document, const char* elementName, const char* attributeName) {
  XmlElement* e = RootChild(document, elementName, false);
  if (!e) return nullptr;
  return e->FindAttribute(attributeName, false);
}
}  // namespace

std::string XmlReadElementText(XmlDocument* document, const char* elementName) {
  XmlElement* e = RootChild(document, elementName, true);
  if (!e || e->contents.Count() == 0) return std::string();
  return e->contents[0]->Text();
}

// Text that doesn't start with a number gives 0, the same as a missing element.
int XmlReadElementInt(XmlDocument* document, const char* elementName) {
  return std::atoi(XmlReadElementText(document, elementName).c_str());
}

int XmlReadAttributeInt(XmlDocument* document, const char* elementName, const char* attributeName,
                        bool escaped) {
  const XmlAttribute* a = ChildAttribute(document, elementName, attributeName);
  if (!a) return 0;
  std::string v = a->Value(escaped);
  return v.size() > 1022 ? 0 : std::atoi(v.c_str());
}

int64_t XmlReadAttributeInt64(XmlDocument* document, const char* elementName, const char* attributeName,
                              bool escaped) {
  const XmlAttribute* a = ChildAttribute(document, elementName, attributeName);
  if (!a) return 0;
  std::string v = a->Value(escaped);
  if (v.size() > 1022) return 0;
  size_t i = 0;
  bool negative = false;
  // Unlike atoi in the int reader, this parser skips no leading blanks and takes no plus sign: "
  // 5" and "+5" both give 0. Digits are read up to the first other character, so "12x" gives 12.
  if (i < v.size() && v[i] == '-') {
    negative = true;
    ++i;
  }
  // Accumulated unsigned, so too many digits wrap instead of overflowing a signed value, and the
  // lowest int64_t, whose magnitude has no positive counterpart, still comes out right.
  uint64_t value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) value = value * 10 + static_cast<uint64_t>(v[i] - '0');
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

void XmlWriteAttribute(XmlDocument* document, const char* elementName, const char* attributeName,
                       const char* value, bool escaped) {
  XmlElement* e = RootChild(document, elementName, true);
  if (!e) return;
  e->FindAttribute(attributeName, true, "a")->SetValue(value, escaped ? 1 : 0);
}

void XmlWriteAttributeInt(XmlDocument* document, const char* elementName, const char* attributeName,
                          int value, bool escaped) {
  XmlWriteAttribute(document, elementName, attributeName, FormatInt(value, "%d").c_str(), escaped);
}

void XmlWriteChildAttribute(XmlDocument* document, const char* elementName, int childIndex,
                            const char* childName, const char* attributeName, const char* value, bool escaped) {
  XmlElement* e = RootChild(document, elementName, true);
  if (!e) return;
  XmlElement* child = e->Child(childIndex);
  // The new child goes to the end, whatever index was asked for: index 5 on an element with two
  // children creates the third, so the child is fetched by the new count and not by childIndex.
  if (!child) {
    e->AddChild(childName);
    child = e->children[e->children.Count() - 1];
  }
  child->FindAttribute(attributeName, true, "a")->SetValue(value, escaped ? 1 : 0);
}

// --------------------------------------------------------- date and time

DateTime::DateTime(const int64_t* time) {
  // Zeroed first, because the result of LocalTime64 isn't checked: if the conversion fails the
  // fields stay 0 and DayText, for one, is empty.
  std::tm tm{};
  int64_t t = time ? *time : static_cast<int64_t>(std::time(nullptr));
  LocalTime64(&t, &tm);
  second = tm.tm_sec;
  minute = tm.tm_min;
  hour = tm.tm_hour;
  day = tm.tm_mday;
  month = tm.tm_mon;
  year = tm.tm_year;
  weekday = tm.tm_wday;
  yearDay = tm.tm_yday;
  dst = tm.tm_isdst;
}

namespace {
std::string TwoDigits(int v, int low, int high) {
  if (v < low || v > high) return std::string();
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}
}  // namespace

// 60 is allowed for a leap second.
std::string DateTime::SecondText() const { return TwoDigits(second, 0, 60); }
std::string DateTime::MinuteText() const { return TwoDigits(minute, 0, 59); }
std::string DateTime::HourText() const { return TwoDigits(hour, 0, 23); }
std::string DateTime::DayText() const { return TwoDigits(day, 1, 31); }
std::string DateTime::YearText() const { return std::to_string(year + 1900); }
std::string DateTime::MonthText() const {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 0 && month < 12 ? kMonths[month] : "";
}
std::string DateTime::WeekdayText() const {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return weekday >= 0 && weekday < 7 ? kDays[weekday] : "";
}

// Either pointer may be null when the caller needs only the other part.
void GetTimeOfDay(uint32_t* seconds, uint32_t* microseconds) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  if (seconds) *seconds = static_cast<uint32_t>(tv.tv_sec);
  if (microseconds) *microseconds = static_cast<uint32_t>(tv.tv_usec);
}

std::string DurationText(int64_t nanoseconds) {
  std::string sign;
  uint64_t n = static_cast<uint64_t>(nanoseconds);
  if (nanoseconds < 0) {
    sign = "-";
    // Negated as unsigned, since the lowest int64_t can't be negated as a signed value.
    n = 0 - n;
  }
  unsigned long long s = n / 1000000000ull;
  unsigned ms = static_cast<unsigned>(n / 1000000ull % 1000), us = static_cast<unsigned>(n / 1000ull % 1000),
           ns = static_cast<unsigned>(n % 1000);
  char b[64];
  // The highest non-zero group is printed without padding and the lower ones with three digits, so
  // no leading zeros appear and the digits join into the plain number: 1000005 has ms 1, us 0, ns
  // 5 and gives "1000005". Zero falls through to the last case and gives "0".
  if (s)
    std::snprintf(b, sizeof b, "%llu%03u%03u%03u", s, ms, us, ns);
  else if (ms)
    std::snprintf(b, sizeof b, "%u%03u%03u", ms, us, ns);
  else if (us)
    std::snprintf(b, sizeof b, "%u%03u", us, ns);
  else
    std::snprintf(b, sizeof b, "%u", ns);
  return sign + b;
}

int64_t CurrentTime64(int64_t* out) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (out) *out = now;
  return now;
}

// Uses localtime_r, which fills the caller's structure, so threads don't share a static result.
// False means a null argument or a time that can't be converted.
bool LocalTime64(const int64_t* time, std::tm* out) {
  if (!time || !out) return false;
  std::time_t t = static_cast<std::time_t>(*time);
  return ::localtime_r(&t, out) != nullptr;
}

// ------------------------------------------------------------------ lists

bool ContainsAll(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // An empty a gives true. Repeats aren't matched one to one: {1, 1} is contained in {1, 2}.
  for (uint32_t v : a)
    if (std::find(b.begin(), b.end(), v) == b.end()) return false;
  return true;
}

bool SameElements(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return a.size() == b.size() && ContainsAll(a, b);
}

// ------------------------------------------------------------------ texts

bool IsUtf8(const char* text) {
  // A null text counts as empty and so as valid. Only the pattern of lead and continuation bytes
  // is tested, not the code points they encode.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    unsigned char c = *p;
    int follow;
    if (c < 0x80)
      follow = 0;
    else if ((c & 0xE0) == 0xC0)
      follow = 1;
    else if ((c & 0xF0) == 0xE0)
      follow = 2;
    else if ((c & 0xF8) == 0xF0)
      follow = 3;
    else
      return false;  // a continuation byte without a lead byte, or 0xF8..0xFF
    ++p;
    // For "é", stored as C3 A9, the lead byte asks for one follower and A9 passes. A sequence cut
    // short meets the terminator, which isn't a continuation byte, so nothing beyond it is read.
    for (int i = 0; i < follow; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;  // also stops at the terminator
  }
  return true;
}

std::vector<std::string> SplitText(const std::string& text, const char* delimiters) {
  std::vector<std::string> pieces;
  const std::string d = delimiters ? delimiters : "";
  // Leading delimiters are skipped here, but a run of them further on gives empty pieces: ",a,,b,"
  // split at commas yields "a", "" and "b", with nothing for the trailing one. Without delimiters
  // the whole text is one piece; an empty text gives no pieces.
  size_t i = text.find_first_not_of(d);
  if (i == std::string::npos) return pieces;
  while (i < text.size()) {
    size_t e = text.find_first_of(d, i);
    if (e == std::string::npos) {
      pieces.push_back(text.substr(i));
      break;
    }
    pieces.push_back(text.substr(i, e - i));
    i = e + 1;
  }
  return pieces;
}

std::string TrimBlanks(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::string ToLowerText(const std::string& text) {
  std::string s = text;
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 0x7F become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each input character is looked at once, so inserted entities aren't escaped again. Entities
// already in the input are: "&lt;" becomes "&amp;lt;".
std::string SimpleXmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string EscapeQuotes(const std::string& text, const std::string& what) {
  // An empty search text would be found at every position without i moving on, and the loop would
  // not end.
  if (what.empty()) return text;
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t hit = text.find(what, i);
    if (hit == std::string::npos) break;
    out.append(text, i, hit - i);
    out += "&quot;";
    // Continues behind the match in the input, so an inserted "&quot;" is never searched, even
    // when what occurs in it.
    i = hit + what.size();
  }
  out.append(text, i, std::string::npos);
  return out;
}

std::string ReplaceText(const std::string& text, size_t position, size_t length, const std::string& with) {
  // std::string::replace throws for a position beyond the end. A position equal to the size is
  // allowed and appends; a length reaching past the end is cut to what remains.
  if (position > text.size()) return text;
  std::string s = text;
  s.replace(position, length, with);
  return s;
}

void SleepSeconds(unsigned seconds) { platform::SleepMs(seconds * 1000u); }

// The division rounds down, so 1999 microseconds sleep as 1 millisecond and anything below 1000
// asks for 0.
void SleepMicroseconds(uint64_t microseconds) { platform::SleepMs(static_cast<uint32_t>(microseconds / 1000)); }

// Reading record by record makes the result a count of complete records. A partial one at the end
// of the file isn't counted, though some of its bytes may already be in the buffer.
int ReadRecords(void* buffer, int count, size_t size, std::FILE* file) {
  if (!buffer || !file || size == 0) return 0;
  char* p = static_cast<char*>(buffer);
  int n = 0;
  for (; n < count; ++n, p += size)
    if (std::fread(p, size, 1, file) != 1) break;
  return n;
}
