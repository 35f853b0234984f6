// Small text, time and network helpers around the XML messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

class XmlDocument;

// "%d.%d.%d.%d" of the four bytes, least significant first (the first octet
// is the low byte). buffer: at least 16 bytes; returned.
char* FormatIpAddress(uint32_t address, char* buffer);
// First occurrence of the text's bytes (without terminator) within the
// length bytes from start, or null.
const char* FindBytes(const void* start, const char* text, size_t length);
// One int through a printf format of one integer (the format comes from the
// program, never from outside).
std::string FormatInt(int value, const char* format);
// The hardware address of network adapter index (from 0, loopback left out)
// as upper-case hex, two digits per byte, no separators. out holds at least
// outSize bytes (17 fit any adapter). 1 on success, 0 when the adapter list
// cannot be read or has no adapter of that index.
int GetAdapterAddressText(char* out, int index, size_t outSize = 17);

// --- values of the root's children of a document
// First content of the root's child of that name, as stored (the child is
// created when missing, giving an empty text or 0).
std::string XmlReadElementText(XmlDocument* document, const char* elementName);
int XmlReadElementInt(XmlDocument* document, const char* elementName);
// An attribute of the root's child of that name, escaped or unescaped; 0 when
// element or attribute is missing or the value has more than 1,022 characters.
int XmlReadAttributeInt(XmlDocument* document, const char* elementName, const char* attributeName,
                        bool escaped);
int64_t XmlReadAttributeInt64(XmlDocument* document, const char* elementName, const char* attributeName,
                              bool escaped);
// Sets the attribute of the root's child of that name, creating the child and
// the attribute when missing. escaped: the value is given escaped and stored
// as it is; otherwise it is escaped.
void XmlWriteAttribute(XmlDocument* document, const char* elementName, const char* attributeName,
                       const char* value, bool escaped);
void XmlWriteAttributeInt(XmlDocument* document, const char* elementName, const char* attributeName,
                          int value, bool escaped);
// The same on child childIndex of the root's child elementName; a new child
// named childName is appended when the index is beyond the last.
void XmlWriteChildAttribute(XmlDocument* document, const char* elementName, int childIndex,
                            const char* childName, const char* attributeName, const char* value, bool escaped);

// --- date and time
struct DateTime {
  // The broken-down local time of *time, or of now when time is null.
  explicit DateTime(const int64_t* time = nullptr);
  int second, minute, hour, day, month /* 0..11 */, year /* since 1900 */, weekday /* 0 Sunday */, yearDay,
      dst;
  std::string SecondText() const;  // "%02d"; empty when out of range
  std::string MinuteText() const;
  std::string HourText() const;
  std::string DayText() const;
  std::string YearText() const;     // year + 1900
  std::string MonthText() const;    // "Jan".."Dec"
  std::string WeekdayText() const;  // "Sun".."Sat"
};
// Seconds and microseconds since 1 January 1970 (UTC).
void GetTimeOfDay(uint32_t* seconds, uint32_t* microseconds);
// Decimal digits of a nanosecond count, from whole seconds and zero-padded
// groups of milliseconds, microseconds and nanoseconds.
std::string DurationText(int64_t nanoseconds);
int64_t CurrentTime64(int64_t* out);
bool LocalTime64(const int64_t* time, std::tm* out);

// --- lists of 32-bit values
// Equal lengths and every element of a found in b.
bool SameElements(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// Every element of a found in b.
bool ContainsAll(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// --- texts
bool IsUtf8(const char* text);
std::vector<std::string> SplitText(const std::string& text, const char* delimiters);
std::string TrimBlanks(const std::string& text);  // spaces only
std::string ToLowerText(const std::string& text);
std::string SimpleXmlEscape(const std::string& text);  // &, <, > only
// Each occurrence of what is replaced by "&quot;".
std::string EscapeQuotes(const std::string& text, const std::string& what);
std::string ReplaceText(const std::string& text, size_t position, size_t length, const std::string& with);

// --- sleeping and records
void SleepSeconds(unsigned seconds);
void SleepMicroseconds(uint64_t microseconds);  // as milliseconds (divided by 1,000)
// Reads count records of size bytes one after the other; returns the number read.
int ReadRecords(void* buffer, int count, size_t size, std::FILE* file);
