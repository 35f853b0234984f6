// Date and time helpers on the system clock's file time (100-nanosecond units
// since 1 January 1601, UTC): value types for file times, 64-bit numbers and
// durations, and formatters and parsers of fixed text forms. The formatters
// show local time (the process's time zone, TZ) except the compact stamp,
// which is written and read in UTC so that it reads back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
};

// Whole file-time units (100 ns) of t.
inline uint64_t FileTimeTicks(FileTime t) { return uint64_t(t.high) << 32 | t.low; }
inline FileTime FileTimeFromTicks(uint64_t ticks) { return {uint32_t(ticks), uint32_t(ticks >> 32)}; }
// Seconds since 1970 (UTC) to a file time and back (whole seconds).
FileTime FileTimeFromUnix(int64_t seconds);
int64_t FileTimeToUnix(FileTime t);

// A file time as two 32-bit halves, low then high.
struct FileTimeValue {
  uint32_t low = 0;
  uint32_t high = 0;

  FileTimeValue() = default;
  explicit FileTimeValue(FileTime t) : low(t.low), high(t.high) {}
  FileTime Get() const { return {low, high}; }
  // (high * 2^32 + low) / 10^7.
  double Seconds() const;
  // Whole seconds of this time minus the other (negative when it is earlier).
  int SecondsSince(const FileTimeValue& other) const;
  // The difference in units of 2^20 * 100 ns (about 0.105 s), signed.
  double TicksSince(const FileTimeValue& other) const;
  // Moves the time back by whole seconds (forward for a negative count); a
  // result before 1601 becomes 1601.
  void SubtractSeconds(int seconds);
};

FileTime GetNow();
// True when a and b fall on different local dates.
bool IsOtherDay(FileTime a, FileTime b);
// Local seconds of the day into seconds; returns the local day of the month.
int SecondsOfDay(FileTime t, int* seconds);
std::string FormatDate(FileTime t);                  // "20260102"
std::string FormatOnDateAt(FileTime t);              // "on 2026.01.02 at 03:04:05"
std::string FormatStamp(FileTime t, bool brackets);  // "[2026.01.02 03:04:05] " or without brackets and blank
std::string FormatTimeSeparated(FileTime t, std::string_view separator);  // "03:04:05"
// "20260102x030405" in UTC.
std::string FormatCompactStamp(FileTime t);
// "YYYYMMDD" (midnight) or "YYYYMMDD?HHMMSS..." (any character at 8), in UTC.
bool ParseCompactStamp(std::string_view text, FileTime* t);
// Setting the system clock needs a privilege this program does not take: it
// always reports failure and changes nothing.
bool SetSystemClock(FileTime t);

// The current local date and time as text.
std::string LocalDateCompact();     // YYYYMMDD
std::string LocalTimeCompact();     // HHMMSS
std::string LocalStampBracketed();  // "[DD.MM.YYYY HH:MM:SS] "
int LocalDayOfMonth();

struct UInt64Value {
  uint32_t low = 0;
  uint32_t high = 0;

  void Clear() { low = high = 0; }
  void Set(uint32_t lowHalf, uint32_t highHalf) { low = lowHalf, high = highHalf; }
  uint64_t Get() const { return uint64_t(high) << 32 | low; }
  // True when other is smaller than this.
  bool GreaterThan(const UInt64Value& other) const {
    return other.high < high || (other.high == high && other.low < low);
  }
  bool IsZero() const { return low == 0 && high == 0; }
  std::string ToHex() const;  // 16 upper-case digits, high half first
  // Up to 16 hex digits of either case; false (value unchanged) otherwise.
  bool FromHex(std::string_view text);
};

struct DurationSeconds {
  int32_t seconds = 0;

  int32_t Get() const { return seconds; }
  void Set(int32_t s) { seconds = s; }
  std::string ToText() const { return std::to_string(seconds); }
  int32_t ToHhmmss() const;     // 1 h 2 min 3 s -> 10203
  std::string ToClockText() const;  // "01:02:03"
  // this minus other, held to the int range.
  int32_t Compare(const DurationSeconds& other) const;
  // "3723", "1:02:03" or "2:03"; see the definition for the failure cases.
  bool Parse(std::string_view text);
};

std::string Format2Digits(int n);  // "%02d"
std::string Format6Digits(int n);  // "%06d"
// When found is already false, 0; otherwise the value of the hex digit c
// (either case), or -1 with found cleared.
int HexDigitValue(char c, bool* found);
std::string TagTextLittleEndian(uint32_t v);  // lowest byte first, 4 characters
std::string TagTextBigEndian(uint32_t v);     // highest byte first
inline uint16_t FoldBytes16(uint16_t v) { return uint16_t((v >> 8) ^ v); }
// From the first character that is one of markers to the last such
// character, both included; empty when there is none.
std::string CutBetweenMarkers(std::string_view text, std::string_view markers);
