// Process-wide state of the decoder core and the version texts.
#include <cstdio>
#include <string>

#include "decoder/decoder_core.h"
#include "platform/time.h"

std::atomic<platform::Event*> RestartDecoderEvent{nullptr};
std::atomic<platform::Event*> SystemReqStartEvent{nullptr};
std::atomic<int32_t> VideoBufferColorSpace{1};
std::atomic<int32_t> PanelTestSignal{0};

namespace {
constexpr double kVersionNumber = 3.164;
constexpr int kBuildNumber = 3;
}  // namespace

const char* GetDecoderVersion() {
  // Built once, safely for any first caller.
  static const std::string text = [] {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%1.3f.%s%d", kVersionNumber, kBuildNumber < 10 ? "0" : "", kBuildNumber);
    return std::string(buf);
  }();
  return text.c_str();
}

const char* DecoderBuildDate() { return __DATE__; }

void CreateProcessEvents() {
  if (!SystemTimerEvent.load()) {
    // Both live as long as the process; the timer stops at exit. The tick
    // event is auto-reset: each 1 ms pulse releases one waiter, and the other
    // loops that sleep on it wake on their own time-outs.
    static platform::Event tick(false, false);
    static platform::PeriodicTimer systemTimer;
    SystemTimerEvent.store(&tick);
    systemTimer.Start(1, &tick);
  }
  if (!RestartDecoderEvent.load())
    RestartDecoderEvent.store(platform::CreateNamedEvent("Global\\QuellvaneRestartDecoder", false, false));
  if (!SystemReqStartEvent.load())
    SystemReqStartEvent.store(platform::CreateNamedEvent("Global\\QuellvaneSystemReqStartEvent", false, false));
  if (!SystemEndOfFileEvent.load())
    SystemEndOfFileEvent.store(platform::CreateNamedEvent("Global\\QuellvaneSystemEndOfFile", false, false));
}
