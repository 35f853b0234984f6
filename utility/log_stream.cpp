/*
 * Appends texts to a log file and limits how often a name is accepted. WriteText converts line
 * ends first, then Write makes one fwrite under the lock, so threads sharing a stream do not mix
 * their texts.
 */
#include "utility/log_stream.h"

#include <fcntl.h>
#include <unistd.h>

LogStream::LogStream(const std::string& name, bool crlf) : crlf_(crlf) { Open(name); }

LogStream::LogStream(std::initializer_list<std::string> names) {
  for (const std::string& name : names)
    if (Open(name)) break;
}

LogStream::~LogStream() {
  if (file_) std::fclose(file_);
}

bool LogStream::Open(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  file_ = fdopen(fd, "ab");
  // The descriptor belongs to the FILE only once fdopen succeeds; until then it must be closed
  // here.
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

void LogStream::Write(std::string_view text, bool flush) {
  if (!file_) return;
  platform::CsGuard guard(lock_);
  std::fwrite(text.data(), 1, text.size(), file_);
  if (flush) std::fflush(file_);
}

void LogStream::WriteText(std::string_view text) {
  if (!file_) return;
  // Declared outside the if because text may point into it until Write returns.
  std::string converted;
  if (crlf_) {
    converted.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\n') converted += '\r';
      converted += c;
    }
    text = converted;
  }
  Write(text, text.find_first_of("\r\n") != std::string_view::npos);
}

bool NamedTimeStamps::Touch(const std::string& name, int interval) {
  // Held from lookup to update, so two threads cannot both add the same new name.
  platform::CsGuard guard(lock_);
  const FileTime now = clock_();
  auto it = stamps_.find(name);
  if (it == stamps_.end()) {
    stamps_.emplace(name, TimeStamp{now, name});
    return true;
  }
  const int elapsed = FileTimeValue(now).SecondsSince(FileTimeValue(it->second.time));
  if (elapsed <= interval) return false;
  it->second = TimeStamp{now, name};
  return true;
}
