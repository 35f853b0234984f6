/*
 * Converts between 100-nanosecond ticks counted from 1601, Unix seconds and calendar text, and
 * also handles durations, hex values and four-character tags. Calendar output goes from a FileTime
 * through FileTimeToUnix to broken-down fields, which drops fractions of a second. LocalFields
 * supplies local time to the other formatters, while FormatCompactStamp and ParseCompactStamp work
 * in UTC. Parsing a stamp takes the reverse path, through DaysFromCivil and FileTimeFromUnix.
 */
#include "utility/date_time.h"

#include <time.h>

#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year and needs no special
  // case. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly; ParseCompactStamp checks that
// before calling.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

struct tm LocalFields(FileTime t) {
  const time_t seconds = time_t(FileTimeToUnix(t));
  struct tm fields {};
  localtime_r(&seconds, &fields);
  return fields;
}

std::string Printf(const char* format, auto... values) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, format, values...);
  // snprintf returns the length the full text would have had, so the count is capped at the 95
  // characters that fit. An encoding error gives an empty string.
  return std::string(text, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof text - 1));
}

// The decimal number at the start of text; false when it does not start
// with a digit.
bool LeadingNumber(std::string_view text, int* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  int v = 0;
  // Stops at the first non-digit, so "12a" gives 12. There is no overflow check; the callers here
  // pass at most four characters.
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

FileTime FileTimeFromUnix(int64_t seconds) {
  const int64_t s = seconds + kUnixEpochSeconds;
  // Times at or before the start of 1601 become tick 0, as the unsigned count cannot go below it.
  return FileTimeFromTicks(s <= 0 ? 0 : uint64_t(s) * kTicksPerSecond);
}

int64_t FileTimeToUnix(FileTime t) { return int64_t(FileTimeTicks(t) / kTicksPerSecond) - kUnixEpochSeconds; }

// One unit of high is 2^32 ticks, which is 429.4967296 seconds.
double FileTimeValue::Seconds() const { return high * 429.4967296 + low / 1e7; }

int FileTimeValue::SecondsSince(const FileTimeValue& other) const {
  // The unsigned difference wraps and the cast makes it signed, so an earlier time gives a
  // negative result. Division truncates toward zero: 1.5 seconds earlier gives -1. The clamp is
  // needed because a 64-bit tick span can exceed an int of seconds.
  const int64_t diff = int64_t(FileTimeTicks(Get()) - FileTimeTicks(other.Get())) / kTicksPerSecond;
  return int(diff > INT_MAX ? INT_MAX : diff < INT_MIN ? INT_MIN : diff);
}

double FileTimeValue::TicksSince(const FileTimeValue& other) const {
  // The result is in units of 2^20 ticks, about 0.105 seconds, not in single ticks: high is scaled
  // by 2^32 / 2^20 = 4096 and low by 1 / 2^20.
  return (high * 4096.0 + low / 1048576.0) - (other.high * 4096.0 + other.low / 1048576.0);
}

void FileTimeValue::SubtractSeconds(int seconds) {
  const uint64_t ticks = FileTimeTicks(Get());
  const int64_t delta = int64_t(seconds) * kTicksPerSecond;
  uint64_t result;
  // Negative seconds move the time forward. Both directions saturate, at 0 and at UINT64_MAX,
  // instead of wrapping round.
  if (delta >= 0)
    result = ticks >= uint64_t(delta) ? ticks - uint64_t(delta) : 0;
  else
    result = ticks + uint64_t(-delta) < ticks ? UINT64_MAX : ticks + uint64_t(-delta);
  low = uint32_t(result);
  high = uint32_t(result >> 32);
}

FileTime GetNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromTicks(uint64_t(int64_t(ts.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond +
                           uint64_t(ts.tv_nsec / 100));
}

// Compares local calendar dates, so two times a minute apart on either side of local midnight
// count as different days.
bool IsOtherDay(FileTime a, FileTime b) {
  const struct tm x = LocalFields(a), y = LocalFields(b);
  return x.tm_year != y.tm_year || x.tm_mon != y.tm_mon || x.tm_mday != y.tm_mday;
}

// Returns the local day of the month and stores the seconds since midnight by the clock fields;
// 01:02:03 stores 3723.
int SecondsOfDay(FileTime t, int* seconds) {
  const struct tm f = LocalFields(t);
  *seconds = f.tm_hour * 3600 + f.tm_min * 60 + f.tm_sec;
  return f.tm_mday;
}

std::string FormatDate(FileTime t) {
  const struct tm f = LocalFields(t);
  return Printf("%04d%02d%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
}

std::string FormatOnDateAt(FileTime t) {
  const struct tm f = LocalFields(t);
  return Printf("on %04d.%02d.%02d at %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                f.tm_min, f.tm_sec);
}

std::string FormatStamp(FileTime t, bool brackets) {
  const struct tm f = LocalFields(t);
  return Printf(brackets ? "[%04d.%02d.%02d %02d:%02d:%02d] " : "%04d.%02d.%02d %02d:%02d:%02d", f.tm_year + 1900,
                f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

std::string FormatTimeSeparated(FileTime t, std::string_view separator) {
  const struct tm f = LocalFields(t);
  const std::string sep(separator);
  return Format2Digits(f.tm_hour) + sep + Format2Digits(f.tm_min) + sep + Format2Digits(f.tm_sec);
}

std::string FormatCompactStamp(FileTime t) {
  const time_t seconds = time_t(FileTimeToUnix(t));
  struct tm f {};
  gmtime_r(&seconds, &f);
  return Printf("%04d%02d%02dx%02d%02d%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min,
                f.tm_sec);
}

bool ParseCompactStamp(std::string_view text, FileTime* t) {
  // Accepts a date alone (8 characters) or a date, one separator and a time (15 or more). The
  // separator at index 8 is not examined, and text past index 14 is ignored.
  if (text.size() != 8 && text.size() < 15) return false;
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!LeadingNumber(text.substr(0, 4), &year) || !LeadingNumber(text.substr(4, 2), &month) ||
      !LeadingNumber(text.substr(6, 2), &day))
    return false;
  if (text.size() >= 15 && (!LeadingNumber(text.substr(9, 2), &hour) || !LeadingNumber(text.substr(11, 2), &minute) ||
                            !LeadingNumber(text.substr(13, 2), &second)))
    return false;
  // The year limit matches the first year a tick count can express. The month is tested before
  // DaysInMonth uses it as an index. On failure the output is left untouched.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  *t = FileTimeFromUnix(DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                        second);
  return true;
}

bool SetSystemClock(FileTime) { return false; }

std::string LocalDateCompact() {
  const struct tm f = LocalFields(GetNow());
  // Two digits is a minimum width, so a four-digit year is printed in full.
  return Format2Digits(f.tm_year + 1900) + Format2Digits(f.tm_mon + 1) + Format2Digits(f.tm_mday);
}

std::string LocalTimeCompact() {
  const struct tm f = LocalFields(GetNow());
  return Format2Digits(f.tm_hour) + Format2Digits(f.tm_min) + Format2Digits(f.tm_sec);
}

std::string LocalStampBracketed() {
  // The clock is read once for the whole stamp, so its fields belong to the same moment. The day
  // comes first here, unlike in FormatStamp.
  const struct tm f = LocalFields(GetNow());
  std::string stamp = "[";
  stamp += Format2Digits(f.tm_mday) + "." + Format2Digits(f.tm_mon + 1) + "." + Format2Digits(f.tm_year + 1900) + " " +
           Format2Digits(f.tm_hour) + ":" + Format2Digits(f.tm_min) + ":" + Format2Digits(f.tm_sec) + "] ";
  return stamp;
}

int LocalDayOfMonth() { return LocalFields(GetNow()).tm_mday; }

std::string UInt64Value::ToHex() const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  const uint64_t v = Get();
  // Shifts of 60 down to 0 put the highest digit first; 255 gives fourteen zeros and "FF".
  for (int i = 0; i < 16; ++i) text[i] = kDigits[(v >> (60 - 4 * i)) & 15];
  return text;
}

bool UInt64Value::FromHex(std::string_view text) {
  if (text.empty() || text.size() > 16) return false;
  // The last eight digits form the low half and the rest the high half. "1ABCDEF01" splits into 1
  // and ABCDEF01; with eight digits or fewer the high half is empty and parses as 0.
  const size_t split = text.size() > 8 ? text.size() - 8 : 0;
  auto half = [](std::string_view digits, uint32_t* out) {
    bool found = true;
    uint32_t v = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
      const int d = HexDigitValue(digits[digits.size() - 1 - i], &found);
      if (!found) return false;
      v |= uint32_t(d) << (4 * i);
    }
    *out = v;
    return true;
  };
  uint32_t lowHalf = 0, highHalf = 0;
  // The value is set only after both halves parse, so bad text leaves it unchanged.
  if (!half(text.substr(split), &lowHalf) || !half(text.substr(0, split), &highHalf)) return false;
  Set(lowHalf, highHalf);
  return true;
}

int32_t DurationSeconds::ToHhmmss() const {
  // Packs the parts into decimal digits: 3723 seconds become 10000 + 200 + 3 = 10203.
  return (seconds / 3600) * 10000 + ((seconds / 60) % 60) * 100 + seconds % 60;
}

// Hours are not reduced to days: 90000 seconds give "25:00:00".
std::string DurationSeconds::ToClockText() const {
  return Format2Digits(seconds / 3600) + ":" + Format2Digits((seconds / 60) % 60) + ":" + Format2Digits(seconds % 60);
}

int32_t DurationSeconds::Compare(const DurationSeconds& other) const {
  // Subtracting in 64 bits and clamping keeps the sign right where a 32-bit difference would
  // overflow.
  const int64_t d = int64_t(seconds) - other.seconds;
  return int32_t(d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : d);
}

bool DurationSeconds::Parse(std::string_view text) {
  if (text.empty()) return false;
  std::string copy(text);
  if (copy.find(':') == std::string::npos) {
    char* end = nullptr;
    const long long v = std::strtoll(copy.c_str(), &end, 10);
    // Without a colon the whole text must be one number in range; otherwise the duration becomes
    // 0. Empty text returned earlier and leaves the old value.
    if (end == copy.c_str() || *end != '\0' || v > INT32_MAX || v < INT32_MIN) {
      seconds = 0;
      return false;
    }
    seconds = int32_t(v);
    return true;
  }
  // strtoll skips leading spaces, so turning colons into spaces lets each call continue where the
  // last one stopped.
  for (char& c : copy)
    if (c == ':') c = ' ';
  long long parts[3];
  int n = 0;
  const char* p = copy.c_str();
  while (n < 3) {
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p) break;
    // Limiting each part to a million either way keeps the weighted sum well inside long long; the
    // total is clamped to 32 bits afterwards.
    parts[n++] = v < -1000000 ? -1000000 : v > 1000000 ? 1000000 : v;
    p = end;
  }
  // The row is chosen by the number of parts, so the last part is in seconds: "5:30" gives 5 * 60
  // + 30 = 330 and "1:02:03" gives 3723. With no parts the loop does not run and the total is 0.
  static const int kWeights[3][3] = {{1, 0, 0}, {60, 1, 0}, {3600, 60, 1}};
  long long total = 0;
  for (int i = 0; i < n; ++i) total += parts[i] * kWeights[n - 1][i];
  seconds = int32_t(total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : total);
  return true;
}

std::string Format2Digits(int n) { return Printf("%02d", n); }
std::string Format6Digits(int n) { return Printf("%06d", n); }

int HexDigitValue(char c, bool* found) {
  // Once the flag is false, later calls return 0 at once, so it must be true before the first
  // digit and can be tested after a series of calls.
  if (!*found) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  const char upper = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  for (int i = 0; i < 16; ++i)
    if (kDigits[i] == upper) return i;
  *found = false;
  return -1;
}

// The lowest byte comes first: 0x64636261 gives "abcd". The string has four characters even when
// some bytes are zero.
std::string TagTextLittleEndian(uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::string TagTextBigEndian(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// Each character of markers counts as a marker, and the two outer ones are kept: "a[b]c" with "[]"
// gives "[b]". A single marker yields just itself, and none yields an empty string.
std::string CutBetweenMarkers(std::string_view text, std::string_view markers) {
  const size_t first = text.find_first_of(markers);
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_of(markers);
  return std::string(text.substr(first, last - first + 1));
}
