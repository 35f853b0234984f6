#include "output/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/status_lines.h"
#include "output/test_hooks.h"
#include "platform/time.h"


std::FILE* OpenRecordingFile(const std::string& path, const char* what, std::string* why) {
  auto failed = [&](const std::string& reason) {
    LogConsole("%s: %s\n", what, reason.c_str());
    if (why) *why = reason;
    return static_cast<std::FILE*>(nullptr);
  };
  if (path == "-") {
    // A descriptor of its own, so that closing the recording leaves
    // standard output open.
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return failed(std::string("cannot write to standard output (") + std::strerror(errno) + ")");
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    // Not emptied here: a start that records nothing leaves the file as an
    // earlier start wrote it (RecordingTarget::Begin empties it).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      return failed("cannot open " + path + " (" + std::strerror(error) + ")");
    }
    return f;
  }
  bool told = false;
  for (int tries = 0;; ++tries) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Writes wait for the reader from now on, as to a file.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      std::FILE* f = ::fdopen(fd, "wb");
      if (!f) ::close(fd);
      return f;
    }
    if (errno != ENXIO && errno != EINTR) return failed("cannot open " + path + " (" + std::strerror(errno) + ")");
    if (Out().OutputOpenAbandoned.load()) return failed("no reader opened the pipe " + path + "; given up");
    if (!told) {
      // The start waits here, perhaps for long: the console and the status
      // lines say what for.
      LogConsole("%s: waiting for a reader of the pipe %s\n", what, path.c_str());
      SetStatusLine1("%s", what[0] == 'a' ? "AUDIO RECORDING" : "VIDEO RECORDING");
      SetStatusLine2("WAITING FOR A READER OF %s", path.c_str());
      told = true;
    }
    if (tries % 5 == 0)
      if (void (*hook)() = Out().RecordingWaitHook.load()) hook();
    platform::SleepMs(20);
  }
}

namespace {
std::mutex g_keptMutex;
// The streams the starts share, by path; ended ones stay, so that no later
// start opens their path again. Never freed: they live as long as the
// process, whose exit flushes and closes those still open.
std::map<std::string, std::shared_ptr<RecordingTarget>>& KeptRecordings() {
  static auto* kept = new std::map<std::string, std::shared_ptr<RecordingTarget>>;
  return *kept;
}
}  // namespace

std::shared_ptr<RecordingTarget> RecordingTarget::Open(const std::string& path, const char* what, bool acrossStarts,
                                                       std::string* why) {
  if (acrossStarts) {
    std::lock_guard<std::mutex> g(g_keptMutex);
    const auto it = KeptRecordings().find(path);
    if (it != KeptRecordings().end()) return it->second;
  }
  std::FILE* f = OpenRecordingFile(path, what, why);
  if (!f) return nullptr;
  std::shared_ptr<RecordingTarget> t(new RecordingTarget);
  t->path_ = path;
  t->what_ = what;
  t->file_ = f;
  struct stat st {};
  t->seekable_ = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  // Standard output is never emptied: it may hold what came before
  // (">>"), and it is the process's, not a start's.
  t->byName_ = t->seekable_ && path != "-";
  t->kept_ = acrossStarts && !t->byName_;
  if (t->kept_) {
    std::lock_guard<std::mutex> g(g_keptMutex);
    KeptRecordings()[path] = t;
  }
  return t;
}

RecordingTarget::~RecordingTarget() { End(); }

bool RecordingTarget::Begin() {
  if (begun_ || !file_) return file_ != nullptr;
  begun_ = true;
  errno = 0;
  return !byName_ || ::ftruncate(::fileno(file_), 0) == 0;
}

bool RecordingTarget::End() {
  if (!file_) return true;
  if (finish) finish->Release();
  finish = nullptr;
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed;
}

void ForgetKeptRecordingsForTest() {
  std::lock_guard<std::mutex> g(g_keptMutex);
  for (auto& [path, target] : KeptRecordings()) {
    std::lock_guard<std::mutex> t(target->mu);
    target->End();
  }
  KeptRecordings().clear();
}

bool RecordingPathIsStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat out {}, file {};
  if (::fstat(1, &out) != 0 || ::stat(path.c_str(), &file) != 0) return false;
  return out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

namespace {
std::mutex g_failureMutex;
std::string g_failure;
}  // namespace

void ReportRecordingWriteFailure(const char* what, const std::string& path, int error) {
  const char* reason = error ? std::strerror(error) : "the file took less than it was given";
  LogConsole("%s: writing %s failed (%s); the recording ends\n", what, path.c_str(), reason);
  std::lock_guard<std::mutex> g(g_failureMutex);
  // The first failure is the reason; a second recording that fails as well
  // (the same full disk) says nothing new.
  if (g_failure.empty()) g_failure = std::string("cannot write the ") + what + " " + path + ": " + reason;
}

std::string RecordingFailure() {
  std::lock_guard<std::mutex> g(g_failureMutex);
  return g_failure;
}

void ClearRecordingFailure() {
  std::lock_guard<std::mutex> g(g_failureMutex);
  g_failure.clear();
}

void BuildWavHeader(uint8_t h[44], int rate, int channels, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  WriteLE32(h + 4, dataBytes > kWavLengthUnknown - 36 ? kWavLengthUnknown : 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  WriteLE32(h + 16, 16);
  WriteLE16(h + 20, 1);
  WriteLE16(h + 22, uint16_t(channels));
  WriteLE32(h + 24, uint32_t(rate));
  WriteLE32(h + 28, uint32_t(rate * channels * 2));
  WriteLE16(h + 32, uint16_t(channels * 2));
  WriteLE16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  WriteLE32(h + 40, dataBytes);
}

namespace {
// One slot per recording of the process (a start has two; a slot is given
// back when its recording closes).
constexpr int kSignalFinishSlots = 8;
SignalFinish g_signalFinish[kSignalFinishSlots];
std::atomic<bool> g_slotTaken[kSignalFinishSlots];
}  // namespace

SignalFinish* SignalFinish::Take(Kind kind, int fd) {
  for (int k = 0; k < kSignalFinishSlots; ++k) {
    bool free = false;
    if (!g_slotTaken[k].compare_exchange_strong(free, true)) continue;
    SignalFinish& s = g_signalFinish[k];
    s.rate_.store(0);
    s.channels_.store(0);
    s.bytes_.store(0);
    s.fd_.store(fd);
    s.kind_.store(kind);  // last: a signal sees the slot whole or not at all
    return &s;
  }
  return nullptr;
}

void SignalFinish::Release() {
  kind_.store(kNone);
  fd_.store(-1);
  g_slotTaken[this - g_signalFinish].store(false);
}

void SignalFinish::Finish() const {
  const int kind = kind_.load(), fd = fd_.load();
  if (kind == kNone || fd < 0) return;
  struct stat st;
  // A pipe has no beginning to go back to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (kind == kWav) {
    const int rate = rate_.load(), channels = channels_.load();
    if (rate <= 0 || channels <= 0) return;
    uint8_t header[44];
    BuildWavHeader(header, rate, channels, uint32_t(bytes_.load()));
    (void)!::pwrite(fd, header, sizeof header, 0);
  } else if (kind == kY4m) {
    // Rows of a picture still in the file's buffer never reach it; what
    // reached it of the picture is cut off.
    (void)!::ftruncate(fd, off_t(bytes_.load()));
  }
}

void FinishRecordingsAtSignal() {
  for (int k = 0; k < kSignalFinishSlots; ++k) g_signalFinish[k].Finish();
}
