// Hand-over of the HTTP control listener's playback requests.
#include "decoder/control_glue.h"

#include <atomic>
#include <mutex>

#include "decoder/channel_arguments.h"
#include "decoder/decoder_core.h"
#include "decoder/http_control.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "transport/http_source.h"

namespace {

// Passes playback requests from the control listener to whoever starts the decoder. A request goes
// straight to the registered sink as an owned object; with no sink it is copied under one mutex
// into a single slot that holds the latest one, and an atomic flag lets the playback loop poll
// without locking. TakeControlRequest empties the slot, adjusts the settings and yields the
// argument list. ConsoleControl keeps that list in argc/argv form for the next start, after
// StopForControlRequest has ended the running playback.
constexpr int kMaxControlArguments = kMaxChannelArguments;
constexpr size_t kHandOverText = 1023;  // hand-over buffers: 1,023 characters and a NUL

enum class Request { kNone, kChannel, kFile };

// Guards record 6, the hand-over buffers and the waiting request.
std::mutex& GlueLock() {
  // Allocated on first use and never deleted, so a listener thread still running at program exit
  // finds the mutex alive; the two buffers below are kept the same way.
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<std::string>& Record6() {
  static auto* r = new std::vector<std::string>;
  return *r;
}
struct HandOver {
  std::string path, login, password;
};
HandOver& FileHandOver() {
  static auto* h = new HandOver;
  return *h;
}
Request waiting = Request::kNone;
std::atomic<bool> pending{false};
std::atomic<ControlRequestSink> requestSink{nullptr};

// Null becomes an empty string; with a size of 1,023, a text of 1,024 bytes loses its last one.
std::string Cut(const char* text, size_t size) {
  std::string s(text ? text : "");
  if (s.size() > size) s.resize(size);
  return s;
}

}  // namespace

void SetControlRequestSink(ControlRequestSink sink) { requestSink = sink; }

void StoreControlChannel(int count, const char* const arguments[]) {
  if (count > kMaxControlArguments) count = kMaxControlArguments;
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) list.emplace_back(arguments[i] ? arguments[i] : "");
  // Must come before the list is moved away below. The setting is saved on both routes, while a
  // sink leaves Record6, waiting and pending as they were.
  WriteTextSetting(Setting::channel_arguments_6, ComposeStoredChannelArguments(list).c_str());
  if (ControlRequestSink sink = requestSink.load()) {
    auto request = std::make_unique<ControlRequest>();
    request->arguments = std::move(list);
    sink(std::move(request));
    return;
  }
  {
    std::lock_guard<std::mutex> g(GlueLock());
    Record6() = std::move(list);
    waiting = Request::kChannel;
  }
  pending = true;
}

void PlayArgumentsFromControl(int count, const char* const arguments[]) { StoreControlChannel(count, arguments); }

void PlayFileFromControl(const char* path, const char* login, const char* password) {
  if (ControlRequestSink sink = requestSink.load()) {
    auto request = std::make_unique<ControlRequest>();
    request->file = true;
    request->path = Cut(path, kHandOverText);
    request->login = Cut(login, kHandOverText);
    request->password = Cut(password, kHandOverText);
    sink(std::move(request));
    return;
  }
  std::lock_guard<std::mutex> g(GlueLock());
  HandOver& h = FileHandOver();
  h.path = Cut(path, kHandOverText);
  h.login = Cut(login, kHandOverText);
  h.password = Cut(password, kHandOverText);
  waiting = Request::kFile;
  pending = true;
}

bool ControlRequestPending() { return pending.load(); }

bool TakeControlRequest(std::vector<std::string>* arguments) {
  Request kind;
  HandOver file;
  {
    std::lock_guard<std::mutex> g(GlueLock());
    kind = waiting;
    waiting = Request::kNone;
    pending = false;
    // Copied, not moved, so ControlChannelArguments can still return the record after the request
    // is taken.
    if (kind == Request::kChannel) *arguments = Record6();
    if (kind == Request::kFile) {
      file = FileHandOver();
      // The key of the playback request of a URL goes to the HTTP source,
      // which holds it in memory only.
      SetHttpPlaybackKey(file.password.c_str());
    }
  }
  // Leaves before a setting or the caller's list is touched.
  if (kind == Request::kNone) return false;
  if (kind == Request::kFile) {
    WriteTextSetting(Setting::AuthLogin_dyn, file.login.c_str());
    *arguments = BuildFileArguments(file.path);
  }
  WriteIntSetting(Setting::current_channel, kind == Request::kChannel ? 6 : 0);
  RemoveSetting(Setting::EnableMulticastIP);
  WriteTextSetting(Setting::MulticastIP, "");
  return true;
}

std::vector<std::string> ControlChannelArguments() {
  std::lock_guard<std::mutex> g(GlueLock());
  return Record6();
}

std::string HttpPlaybackKeyText() { return HttpPlaybackKey(); }

ConsoleControl::ConsoleControl(int argc, const char* const argv[]) {
  std::vector<std::string> list;
  for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] ? argv[i] : "");
  Use(list);
}

// The pointers in argv_ refer to the strings in args_, so both are rebuilt together and pointers
// from an earlier Values() are invalid afterwards. No null pointer ends the array; Count() gives
// its length.
void ConsoleControl::Use(const std::vector<std::string>& list) {
  args_ = list;
  argv_.clear();
  for (const std::string& a : args_) argv_.push_back(a.c_str());
}

bool StopForControlRequest() {
  // Only looks at the flag; the request stays in the slot for Next to take.
  if (!ControlRequestPending()) return false;
  SafeExit(-1);
  ReapDecoderThreads();
  return true;
}

bool ConsoleControl::Next() {
  std::vector<std::string> list;
  if (TakeControlRequest(&list)) {
    Use(list);
    controlled_ = true;
    LogConsole("Playing the request of the control listener\n");
    return true;
  }
  // controlled_ is never reset: once a request was played, Next keeps returning true.
  if (!controlled_) return false;
  Use({"QuellvaneTransport"});
  return true;
}
