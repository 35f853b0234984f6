#include "foundation/log.h"

#include <cstdarg>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "foundation/console_stream.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/status_lines.h"
#include "foundation/test_hooks.h"
#include "platform/time.h"

LogOutputState LogOutput;

namespace {
constexpr size_t kLineBufferSize = 1024;
char lineBuffer[kLineBufferSize];          // used only by the holder of the busy flag
std::atomic<bool> busy{false};             // set while a line is composed and written
std::atomic<uint32_t> throttleStamp{0};    // 0: nothing passed yet
std::atomic<void (*)(const char*)> consoleSink{nullptr};
std::mutex consoleSinkMutex;               // one console line at a time reaches the sink
std::atomic<uint32_t (*)()> logClock{nullptr};

uint32_t Now() {
  if (auto clock = logClock.load()) return clock();
  return platform::TimeGetTime();
}

// Takes the busy flag even if a writer holds it (waits for that line to end);
// used by the file swap, which must not close the file under a writer.
void AcquireBusy() {
  while (busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
void ReleaseBusy() { busy.store(false, std::memory_order_release); }
// Set while the console is freed: its text goes nowhere.
std::atomic<bool> consoleFreed{false};
// Null: standard output.
std::atomic<std::FILE*> consoleStream{nullptr};

// The last block of LogBlockRepeats/EndLogBlock: its key, whether its lines
// are the last the file took, how many times it was written in a row, when
// it last came, and the repeats counted since it was last written.
constexpr uint32_t kBlockRepeatMs = 1000;  // a repeat comes within this time of the one before
constexpr int kBlockWrittenBeforeCounting = 2;
std::mutex blockMutex;
std::string blockKey;
bool blockLast = false;
int blockRow = 0;
uint32_t blockTime = 0;
long blockRepeats = 0;
int queriedRow = 0;  // what the block asked for last gets as its row once written
std::atomic<bool> blockPending{false};  // blockLast or blockRepeats: a written line must look

// Composes one line (stamp, blank, text, line feed) in the line buffer and
// writes it (busy flag held).
void WriteLineLocked(std::FILE* file, const char* text) {
  size_t pos = 0;
  if (text[0] != '[') pos = size_t(FormatLogTimeStamp(lineBuffer, kLineBufferSize));
  lineBuffer[pos++] = ' ';
  // Stamp, blank, text, line feed and terminator must fit the line buffer:
  // a longer text is cut.
  size_t room = kLineBufferSize - pos - 2;
  size_t len = std::strlen(text);
  if (len > room) len = room;
  std::memcpy(lineBuffer + pos, text, len);
  pos += len;
  lineBuffer[pos++] = '\n';
  lineBuffer[pos] = '\0';
  std::fwrite(lineBuffer, 1, pos, file);
  std::fflush(file);
}

// Another line goes to the file (busy flag held): the block before it is no
// longer the last, and its repeats are written first.
void EndBlockRunLocked(std::FILE* file) {
  if (!blockPending.load()) return;
  std::lock_guard<std::mutex> g(blockMutex);
  if (blockRepeats > 0 && file) {
    char text[kLineBufferSize];
    std::snprintf(text, sizeof text, "... (%s: repeated %ld times)", blockKey.c_str(), blockRepeats);
    WriteLineLocked(file, text);
  }
  blockRepeats = 0;
  blockLast = false;
  blockPending.store(false);
}
}  // namespace

bool LogBlockRepeats(const std::string& key) {
  if (!LogFile.load()) return false;
  const uint32_t now = Now();
  std::lock_guard<std::mutex> g(blockMutex);
  const bool again = blockLast && blockKey == key && now - blockTime <= kBlockRepeatMs;
  // Written twice in a row first: an event that comes twice (a stream
  // created, then created again with its metadata) is not a flood.
  if (!again || blockRow < kBlockWrittenBeforeCounting) {
    queriedRow = again ? blockRow + 1 : 1;
    return false;
  }
  ++blockRepeats;
  blockTime = now;
  return true;
}

void EndLogBlock(const std::string& key) {
  if (!LogFile.load()) return;
  std::lock_guard<std::mutex> g(blockMutex);
  blockRow = blockKey == key ? queriedRow : 1;
  blockKey = key;
  blockLast = true;
  blockTime = Now();
  blockPending.store(true);
}

void SetConsoleSinkForTest(void (*sink)(const char*)) { consoleSink.store(sink); }
void SetLogClockForTest(uint32_t (*clock)()) { logClock.store(clock); }

void ConsoleWrite(const char* text) {
  if (consoleFreed.load()) return;
  if (auto sink = consoleSink.load()) {
    // Threads print at once (slice threads closing, the receive thread); a
    // sink appends to one text, so it is called by one thread at a time.
    std::lock_guard<std::mutex> guard(consoleSinkMutex);
    sink(text);
    return;
  }
  std::FILE* stream = ConsoleStream();
  std::fputs(text, stream);
  std::fflush(stream);
}

void SetConsoleStream(std::FILE* stream) { consoleStream.store(stream); }

std::FILE* ConsoleStream() {
  std::FILE* stream = consoleStream.load();
  return stream ? stream : stdout;
}

void ConsolePrintf(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ConsoleWrite(text);
}

int FormatLogTimeStamp(char* out, size_t size) {
  platform::LocalTime t = platform::GetLocalTime();
  int n = std::snprintf(out, size, "[%d.%02d.%02d %02d:%02d:%02d.%03d]", t.year, t.month, t.day, t.hour,
                        t.minute, t.second, t.millisecond);
  return n < 0 ? 0 : (size_t(n) >= size ? int(size) - 1 : n);
}

void OpenLogFile(int index) {
  LogLevel.store(ReadIntSetting(Setting::LOG));
  if (LogLevel.load() <= 0) return;
  char suffix[16] = "";
  if (index >= 0) std::snprintf(suffix, sizeof suffix, "%02d", index);
  char name[64];
  std::snprintf(name, sizeof name, "qvp_log%s.txt", suffix);
  // Writers drop their lines while the flag is held, so none writes to the
  // file that is being closed.
  AcquireBusy();
  EndBlockRunLocked(LogFile.load());
  if (std::FILE* old = LogFile.exchange(nullptr)) std::fclose(old);
  LogFile.store(std::fopen(name, "ab"));
  bool opened = LogFile.load() != nullptr;
  ReleaseBusy();
  if (opened) ConsolePrintf("LOG file is ON:<%s>, Log level=%d\n", name, LogLevel.load());
}

void OpenLogFileAt(const std::string& path) {
  AcquireBusy();
  EndBlockRunLocked(LogFile.load());
  if (std::FILE* old = LogFile.exchange(nullptr)) std::fclose(old);
  LogFile.store(std::fopen(path.c_str(), "ab"));
  ReleaseBusy();
}

void CloseLogFile() {
  AcquireBusy();
  bool open = LogFile.load() != nullptr;
  ReleaseBusy();
  if (!open) return;
  LogLine("==== log session end ====");
  AcquireBusy();
  if (std::FILE* old = LogFile.exchange(nullptr)) std::fclose(old);
  ReleaseBusy();
}

void WriteLogFile(const char* text) {
  if (!LogFile.load()) return;  // cheap early out; checked again under the flag
  if (busy.exchange(true, std::memory_order_acquire)) return;  // a line is being written: drop
  if (std::FILE* file = LogFile.load()) {
    EndBlockRunLocked(file);
    WriteLineLocked(file, text);
  }
  ReleaseBusy();
}

void LogLine(const char* format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  size_t len = std::strlen(text);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';
  WriteLogFile(text);
  AppendPanelLogText(text);
}

namespace {
void LogConsoleText(const char* text) {
  // There is no separate debugger output here: the console is where a
  // debugger session sees the program's output.
  ConsoleWrite(text);
  if (PanelReady.load()) {
    {
      platform::CsGuard g(LogLock);
      WriteLogFile(text);
    }
    AppendPanelLogText(text);
  }
}
}  // namespace

void LogConsole(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  LogConsoleText(text);
}

void LogConsoleThrottled(const char* format, ...) {
  uint32_t now = Now();
  uint32_t stamp = throttleStamp.load();
  if (stamp != 0 && uint32_t(now - stamp) <= 1000) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  LogConsoleText(text);
  throttleStamp.store(now);
}

// A console program already has its terminal. Opening the console makes the
// standard streams unbuffered so every line shows at once, as a freshly
// allocated console window would.
void CreateDebugConsole() {
  consoleFreed.store(false);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::ios::sync_with_stdio(true);
}

void OpenDebugConsole() { CreateDebugConsole(); }

void FreeDebugConsole() { consoleFreed.store(true); }
