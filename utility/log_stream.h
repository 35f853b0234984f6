// An append-only log file that many threads may write whole texts to, and a
// map of named time stamps that says whether an interval has passed since a
// name was last accepted.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "platform/sync.h"
#include "utility/date_time.h"

class LogStream {
 public:
  // Opens the file for appending (created when missing); other processes may
  // read and write it meanwhile. With crlf, WriteText turns each LF into CR LF.
  LogStream(const std::string& name, bool crlf);
  // Tries the names in order until one opens; CR/LF off. When none opens,
  // the stream stays failed and writes do nothing.
  explicit LogStream(std::initializer_list<std::string> names);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Writes the text whole; flushes when flush is set.
  void Write(std::string_view text, bool flush);
  // Writes the text whole (LF as CR LF with the flag) and flushes when it
  // holds a CR or an LF.
  void WriteText(std::string_view text);

 private:
  bool Open(const std::string& name);

  std::FILE* file_ = nullptr;
  platform::CriticalSection lock_;
  bool crlf_ = false;
};

struct TimeStamp {
  FileTime time = GetNow();
  std::string text;
};

class NamedTimeStamps {
 public:
  using Clock = std::function<FileTime()>;
  // clock: where the current time comes from (the system clock by default).
  explicit NamedTimeStamps(Clock clock = GetNow) : clock_(std::move(clock)) {}

  // True (and the name's time set to now) when the name is new or more than
  // interval whole seconds have passed since its stored time; false and no
  // change otherwise, also when the clock has gone back since.
  bool Touch(const std::string& name, int interval);

 private:
  platform::CriticalSection lock_;
  std::map<std::string, TimeStamp> stamps_;
  Clock clock_;
};
