// The date and time helpers under a fixed time zone (central Europe, with
// its changes to and from summer time in 2026), and the value types.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "utility/date_time.h"

namespace {

// Seconds since 1970 of a UTC date and time.
int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm f {};
  f.tm_year = year - 1900;
  f.tm_mon = month - 1;
  f.tm_mday = day;
  f.tm_hour = hour;
  f.tm_min = minute;
  f.tm_sec = second;
  return int64_t(timegm(&f));
}

FileTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return FileTimeFromUnix(Utc(year, month, day, hour, minute, second));
}

// Central European time: summer time from the last Sunday of March, 01:00
// UTC, to the last Sunday of October, 01:00 UTC (29 March and 25 October 2026).
class CentralEuropeanTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(CentralEuropeanTime, FormattersShowLocalTimeAcrossTheSpringChange) {
  const FileTime before = At(2026, 3, 29, 0, 59, 59);  // 01:59:59 CET
  const FileTime after = At(2026, 3, 29, 1, 0, 0);     // 03:00:00 CEST
  EXPECT_EQ(FormatStamp(before, true), "[2026.03.29 01:59:59] ");
  EXPECT_EQ(FormatStamp(after, false), "2026.03.29 03:00:00");
  EXPECT_EQ(FormatOnDateAt(after), "on 2026.03.29 at 03:00:00");
  EXPECT_EQ(FormatTimeSeparated(after, "-"), "03-00-00");
  EXPECT_EQ(FormatTimeSeparated(before, ""), "015959");
  EXPECT_EQ(FormatDate(after), "20260329");
  int seconds = -1;
  EXPECT_EQ(SecondsOfDay(after, &seconds), 29);
  EXPECT_EQ(seconds, 3 * 3600);
  EXPECT_EQ(SecondsOfDay(before, &seconds), 29);
  EXPECT_EQ(seconds, 1 * 3600 + 59 * 60 + 59);
}

TEST_F(CentralEuropeanTime, CompactStampReadsBackAcrossTheAutumnChange) {
  // 02:30 local time happens twice on 25 October 2026; the compact stamp is
  // UTC, so each instant reads back as itself.
  const FileTime first = At(2026, 10, 25, 0, 30);
  const FileTime second = At(2026, 10, 25, 1, 30);
  EXPECT_EQ(FormatStamp(first, false), "2026.10.25 02:30:00");
  EXPECT_EQ(FormatStamp(second, false), "2026.10.25 02:30:00");
  EXPECT_EQ(FormatCompactStamp(first), "20261025x003000");
  EXPECT_EQ(FormatCompactStamp(second), "20261025x013000");
  for (int64_t t = Utc(2026, 10, 24, 22); t <= Utc(2026, 10, 25, 3); t += 15 * 60) {
    FileTime parsed{};
    const FileTime original = FileTimeFromUnix(t);
    ASSERT_TRUE(ParseCompactStamp(FormatCompactStamp(original), &parsed)) << t;
    EXPECT_EQ(FileTimeTicks(parsed), FileTimeTicks(original)) << FormatCompactStamp(original);
  }
  // The same across the spring change.
  for (int64_t t = Utc(2026, 3, 28, 23); t <= Utc(2026, 3, 29, 3); t += 15 * 60) {
    FileTime parsed{};
    ASSERT_TRUE(ParseCompactStamp(FormatCompactStamp(FileTimeFromUnix(t)), &parsed));
    EXPECT_EQ(FileTimeToUnix(parsed), t);
  }
}

TEST_F(CentralEuropeanTime, IsOtherDayComparesTheWholeLocalDate) {
  // 21:30 and 22:30 UTC on 29 March are 23:30 and 00:30 summer time.
  EXPECT_TRUE(IsOtherDay(At(2026, 3, 29, 21, 30), At(2026, 3, 29, 22, 30)));
  EXPECT_FALSE(IsOtherDay(At(2026, 3, 29, 21, 30), At(2026, 3, 29, 21, 59)));
  // 23:30 UTC on 31 December is already the new year here.
  EXPECT_TRUE(IsOtherDay(At(2026, 12, 31, 22, 30), At(2026, 12, 31, 23, 30)));
  // The same day of the month in another month or year.
  EXPECT_TRUE(IsOtherDay(At(2026, 1, 15, 12), At(2026, 2, 15, 12)));
  EXPECT_TRUE(IsOtherDay(At(2026, 1, 15, 12), At(2027, 1, 15, 12)));
}

TEST_F(CentralEuropeanTime, CurrentTimeTextsMatchTheFormatters) {
  // Read twice in case a second boundary passes between the calls.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const FileTime now = GetNow();
    const std::string date = LocalDateCompact(), time = LocalTimeCompact();
    if (date != FormatDate(now) || time != FormatTimeSeparated(now, "")) continue;
    int seconds;
    EXPECT_EQ(LocalDayOfMonth(), SecondsOfDay(now, &seconds));
    // "[DD.MM.YYYY HH:MM:SS] " of the same moment.
    const std::string stamp = LocalStampBracketed();
    EXPECT_EQ(stamp.size(), 22u);
    EXPECT_EQ(stamp.substr(0, 11), "[" + date.substr(6, 2) + "." + date.substr(4, 2) + "." + date.substr(0, 4)) << stamp;
    return;
  }
  ADD_FAILURE() << "the current-time texts disagree with the formatters";
}

TEST(DateTime, ParseCompactStampCases) {
  const struct {
    const char* text;
    bool ok;
    int64_t unix;
  } cases[] = {
      {"20260102", true, Utc(2026, 1, 2)},
      {"20260102x030405", true, Utc(2026, 1, 2, 3, 4, 5)},
      {"20260102 030405.123", true, Utc(2026, 1, 2, 3, 4, 5)},  // anything after the seconds is left
      {"20240229", true, Utc(2024, 2, 29)},
      {"2026010203", false, 0},        // neither 8 nor at least 15 characters
      {"20261302", false, 0},          // month 13
      {"20250229", false, 0},          // no 29 February in 2025
      {"2026010x", false, 0},          // day "0x" reads as 0
      {"abcd0102", false, 0},          // no number
      {"20260102x03a405", false, 0},   // minute field without a number
      {"20260102x250000", false, 0},   // hour 25
  };
  for (const auto& c : cases) {
    FileTime t{};
    EXPECT_EQ(ParseCompactStamp(c.text, &t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FileTimeToUnix(t), c.unix) << c.text;
    }
  }
}

TEST(DateTime, FileTimeDifferencesKeepTheirSign) {
  const FileTimeValue early(At(2026, 5, 1, 10, 0, 0)), late(At(2026, 5, 1, 10, 1, 30));
  EXPECT_EQ(late.SecondsSince(early), 90);
  EXPECT_EQ(early.SecondsSince(late), -90);
  EXPECT_LT(early.TicksSince(late), 0);
  EXPECT_NEAR(late.TicksSince(early), 90e7 / 1048576.0, 1e-6);
  EXPECT_NEAR(late.Seconds() - early.Seconds(), 90.0, 1e-6);

  FileTimeValue moved = late;
  moved.SubtractSeconds(90);
  EXPECT_EQ(FileTimeTicks(moved.Get()), FileTimeTicks(early.Get()));
  moved.SubtractSeconds(-90);
  EXPECT_EQ(FileTimeTicks(moved.Get()), FileTimeTicks(late.Get()));
  // Half a second stays where it is.
  FileTimeValue half(FileTimeFromTicks(FileTimeTicks(late.Get()) + 5000000));
  half.SubtractSeconds(1);
  EXPECT_EQ(FileTimeTicks(half.Get()), FileTimeTicks(late.Get()) - 5000000);
  // Before 1601 there is nothing: it stops there.
  FileTimeValue first(FileTimeFromTicks(30000000));
  first.SubtractSeconds(10);
  EXPECT_EQ(FileTimeTicks(first.Get()), 0u);
}

TEST(DateTime, SetSystemClockChangesNothing) {
  const int64_t before = FileTimeToUnix(GetNow());
  EXPECT_FALSE(SetSystemClock(At(2001, 1, 1)));
  EXPECT_GE(FileTimeToUnix(GetNow()), before);
}

TEST(DateTime, UInt64ValueHexForms) {
  UInt64Value v;
  ASSERT_TRUE(v.FromHex("1a"));
  EXPECT_EQ(v.low, 26u);
  EXPECT_EQ(v.high, 0u);
  ASSERT_TRUE(v.FromHex("123456789"));
  EXPECT_EQ(v.low, 0x23456789u);
  EXPECT_EQ(v.high, 1u);
  ASSERT_TRUE(v.FromHex("FedCba9876543210"));
  EXPECT_EQ(v.Get(), 0xFEDCBA9876543210ull);
  EXPECT_EQ(v.ToHex(), "FEDCBA9876543210");
  for (const char* bad : {"", "12g4", "00000000000000001"}) {
    EXPECT_FALSE(v.FromHex(bad)) << bad;
    EXPECT_EQ(v.Get(), 0xFEDCBA9876543210ull) << "a failed parse leaves the value";
  }
  v.Set(0x89ABCDEF, 0x01234567);
  EXPECT_EQ(v.ToHex(), "0123456789ABCDEF");
  UInt64Value w;
  w.Set(0xFFFFFFFF, 0x01234566);
  EXPECT_TRUE(v.GreaterThan(w));
  EXPECT_FALSE(w.GreaterThan(v));
  w.Set(0x89ABCDEE, 0x01234567);
  EXPECT_TRUE(v.GreaterThan(w));
  EXPECT_FALSE(v.GreaterThan(v));
  EXPECT_FALSE(v.IsZero());
  v.Clear();
  EXPECT_TRUE(v.IsZero());
  EXPECT_EQ(v.ToHex(), "0000000000000000");
}

TEST(DateTime, DurationTextsAndParsing) {
  DurationSeconds d;
  d.Set(3723);
  EXPECT_EQ(d.ToClockText(), "01:02:03");
  EXPECT_EQ(d.ToHhmmss(), 10203);
  EXPECT_EQ(d.ToText(), "3723");
  d.Set(100 * 3600 + 5);
  EXPECT_EQ(d.ToClockText(), "100:00:05");

  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"1:02:03", true, 3723}, {"2:03", true, 123},  {"45", true, 45},  {"-7", true, -7},
      {"x", false, 0},         {"12x", false, 0},    {"1:x", true, 1},  {":", true, 0},
  };
  for (const auto& c : cases) {
    DurationSeconds p;
    p.Set(999);
    EXPECT_EQ(p.Parse(c.text), c.ok) << c.text;
    EXPECT_EQ(p.Get(), c.value) << c.text;
  }
  DurationSeconds kept;
  kept.Set(42);
  EXPECT_FALSE(kept.Parse(""));
  EXPECT_EQ(kept.Get(), 42);

  DurationSeconds a, b;
  a.Set(5);
  b.Set(3);
  EXPECT_EQ(a.Compare(b), 2);
  EXPECT_EQ(b.Compare(a), -2);
  a.Set(INT32_MIN);
  b.Set(1);
  EXPECT_EQ(a.Compare(b), INT32_MIN);
}

TEST(DateTime, SmallTextHelpers) {
  EXPECT_EQ(Format2Digits(7), "07");
  EXPECT_EQ(Format2Digits(123), "123");
  EXPECT_EQ(Format6Digits(42), "000042");
  bool found = true;
  EXPECT_EQ(HexDigitValue('b', &found), 11);
  EXPECT_EQ(HexDigitValue('F', &found), 15);
  EXPECT_TRUE(found);
  EXPECT_EQ(HexDigitValue('G', &found), -1);
  EXPECT_FALSE(found);
  EXPECT_EQ(HexDigitValue('1', &found), 0) << "once not found, nothing more is read";
  EXPECT_EQ(TagTextLittleEndian(0x64636261), "abcd");
  EXPECT_EQ(TagTextBigEndian(0x64636261), "dcba");
  EXPECT_EQ(FoldBytes16(0x1234), 0x1226);
  EXPECT_EQ(CutBetweenMarkers("xx[a]b[c]yy", "[]"), "[a]b[c]");
  EXPECT_EQ(CutBetweenMarkers("a{b", "{}"), "{");
  EXPECT_EQ(CutBetweenMarkers("plain", "[]"), "");
}

}  // namespace
