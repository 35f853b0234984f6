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

namespace {
// The decoder's own tick and its timer. Both live as long as the process;
// the timer stops at exit. The tick event is auto-reset: each 1 ms pulse
// releases one waiter, and the other loops that sleep on it wake on their
// own time-outs. The timer runs only while some loop waits on the tick.
platform::Event& OwnTick() {
  static platform::Event tick(false, false);
  return tick;
}
platform::PeriodicTimer& OwnTickTimer() {
  static platform::PeriodicTimer timer;
  return timer;
}
}  // namespace

void UseSystemTick(bool on) {
  // A tick event made by someone else (the player window's) keeps its timer.
  if (SystemTimerEvent.load() != &OwnTick()) return;
  if (on) {
    SystemTickOff.store(false);
    // On demand: it ticks while a loop waits on it, and sleeps while the
    // decoder has nothing to wait for (an idle receiver).
    if (!OwnTickTimer().Running()) OwnTickTimer().Start(1, &OwnTick(), true);
  } else {
    OwnTickTimer().Stop();
    SystemTickOff.store(true);
    WakeAllLoops();
  }
}


bool SystemTickParked() { return SystemTimerEvent.load() == &OwnTick() && OwnTickTimer().Parked(); }

void CreateProcessEvents() {
  if (!SystemTimerEvent.load()) {
    SystemTimerEvent.store(&OwnTick());
    UseSystemTick(!SystemTickOff.load());
  }
  if (!RestartDecoderEvent.load())
    RestartDecoderEvent.store(platform::CreateNamedEvent("Global\\QuellvaneRestartDecoder", false, false));
  if (!SystemReqStartEvent.load())
    SystemReqStartEvent.store(platform::CreateNamedEvent("Global\\QuellvaneSystemReqStartEvent", false, false));
  if (!Rx().SystemEndOfFileEvent.load())
    Rx().SystemEndOfFileEvent.store(platform::CreateNamedEvent("Global\\QuellvaneSystemEndOfFile", false, false));
}
