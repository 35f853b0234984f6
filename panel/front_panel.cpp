// The front-panel driver, the panel state, the status lines' way to the
// panel and the input status text.
#include "panel/front_panel.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "panel/decoder_menu.h"
#include "decoder/decoder_thread.h"
#include "decoder/startup_settings.h"
#include "panel/test_hooks.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "platform/time.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"


namespace {

// The port. IsLCDPortOpen reads the flag; ForgetLCDPort clears it without
// closing the device (the next open or close does that).
platform::SerialPort port;
// Atomic so that IsLCDPortOpen needs no lock. A true value read outside LCDPortLock may be stale,
// which is why LCDWrite tests it again once it holds the lock.
std::atomic<bool> portOpen{false};
char portName[64] = "";

// The panel thread of InitLCD: it marks that it started and ends.
std::mutex panelThreadMutex;
std::unique_ptr<platform::Thread> panelThread;
std::atomic<int> panelThreadStarted{0};

// Null means the platform's clock; SetPanelClockForTest puts another one in its place.
std::atomic<uint32_t (*)()> panelClock{nullptr};
uint32_t PanelNow() {
  if (auto clock = panelClock.load()) return clock();
  return platform::TimeGetTime();
}

// The keypad loop's thread and whether this program drives a panel device.
std::mutex keypadMutex;
std::unique_ptr<platform::Thread> keypadThread;
std::atomic<bool> panelDeviceAllowed{false};

// Tells whether the caller is running on t itself. TakePanel and ShutdownPanel ask before a Join,
// since a thread that joins itself would never return.
bool OnThread(const platform::Thread& t) { return t.NativeHandle() == static_cast<unsigned long>(pthread_self()); }

constexpr uint8_t kCommand = 0xFE;
constexpr uint8_t kReplyMarker = 0xFD;

// Sends at most 16 characters, one per write, and drops the rest. Shorter text is not padded here,
// so what stood behind it stays on the display unless the caller pads, as ShowLine does.
void WriteLine(uint8_t lineCommand, const char* text) {
  SendLCDCommand(0x02);
  SendLCDCommand(lineCommand);
  const size_t n = std::min<size_t>(std::strlen(text), 16);
  for (size_t k = 0; k < n; ++k) {
    const uint8_t c = uint8_t(text[k]);
    LCDWrite(&c, 1, false);
  }
}

// Formats, then pads with spaces to at least 17 characters so that a short text wipes the longer
// one before it. "SHUTDOWN" (8 characters) gets 9 spaces, of which WriteLine sends 8 to fill its
// 16 columns.
void ShowLine(uint8_t lineCommand, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  size_t len = std::strlen(text);
  while (len < 17) text[len++] = ' ';
  text[len] = '\0';
  WriteLine(lineCommand, text);
}

void LoadGlyphs(const uint8_t (*rows)[8], int count) {
  for (int c = 0; c < count; ++c)
    for (int r = 0; r < 8; ++r) {
      const uint8_t bytes[3] = {kCommand, uint8_t(0x40 + c * 8 + r), rows[c][r]};
      LCDWrite(bytes, 3, false);
    }
}

}  // namespace

// ---- port and protocol

int OpenLCDPort(const char* device) {
  // The old port is closed before the name is looked at. A null or empty name therefore just
  // closes it and returns 0, and a failed open leaves the port closed with no name kept.
  platform::CsGuard g(Panel.LCDPortLock);
  port.Close();
  portOpen = false;
  portName[0] = '\0';
  if (!device || !*device) return 0;
  const int result = port.Open(device, B2400, Panel.LCDPortTimeouts);
  // The port's own error code goes back to the caller; success is always turned into 0.
  if (result != platform::SerialPort::kOpened) return result;
  std::snprintf(portName, sizeof portName, "%s", device);
  portOpen = true;
  return 0;
}

void CloseLCDPort() {
  platform::CsGuard g(Panel.LCDPortLock);
  port.Close();
  portName[0] = '\0';
  portOpen = false;
}

void ForgetLCDPort() { portOpen = false; }

bool IsLCDPortOpen() { return portOpen.load(); }

// Polls every 400 ms and has no time limit: it returns only after another thread has called
// CloseLCDPort or ForgetLCDPort, or a reopen has cleared the flag.
void WaitLCDPortClosed() {
  while (IsLCDPortOpen()) platform::SleepMs(400);
}

// A reply counts only with two bytes and the marker in front. The variant picks the key table, and
// the tables share no codes: 0xFD 'K' is Enter for variant 0 but no key for any other variant.
int DecodeKeyReply(const uint8_t* reply, int length, int variant) {
  if (length < 2 || reply[0] != kReplyMarker) return kKeyNone;
  const uint8_t key = reply[1];
  if (variant != 0) {
    switch (key) {
      case 0xB7: return kKeyBack;
      case 0xBB: return kKeyEnter;
      case 0xBE: return kKeyPrevious;
      case 0xBD: return kKeyNext;
      default: return kKeyNone;
    }
  }
  switch (key) {
    case 'N': return kKeyBack;
    case 'K': return kKeyEnter;
    case 'M': return kKeyPrevious;
    case 'G': return kKeyNext;
    default: return kKeyNone;
  }
}

// Returns 0 when the port is closed, no reply was wanted or the read failed, a kLCD code when
// sending failed, else the decoded key. The lock is held from the purge to the reply, so that
// another thread's command cannot come between, and each path releases it before printing or
// sleeping.
int LCDWrite(const uint8_t* bytes, int count, bool wantReply) {
  if (!IsLCDPortOpen()) return 0;
  Panel.LCDPortLock.Enter();
  // The port may have been closed while this thread waited for the lock.
  if (!IsLCDPortOpen()) {
    Panel.LCDPortLock.Leave();
    return 0;
  }
  // The output queue runs empty first, so dropping what waits loses only
  // stale replies.
  port.WaitOutputDrained(1000);
  // Without the purge, a late answer to an earlier command could be taken for the answer to this
  // one.
  if (!port.PurgeInput()) {
    Panel.LCDPortLock.Leave();
    ConsoleWrite("cannot PurgeComm!\n");
    return kLCDPurgeFailed;
  }
  const int written = port.Write(bytes, size_t(count));
  if (written < 0) {
    Panel.LCDPortLock.Leave();
    ConsoleWrite("cannot WriteFile!\n");
    return kLCDWriteFailed;
  }
  if (written != count) {
    Panel.LCDPortLock.Leave();
    ConsolePrintf("invalid number %d!=%d\n", written, count);
    return kLCDShortWrite;
  }
  if (!wantReply) {
    Panel.LCDPortLock.Leave();
    return 0;
  }
  uint8_t reply[2] = {0, 0};
  const int got = port.Read(reply, 2);
  Panel.LCDPortLock.Leave();
  if (got < 0) {
    // The pause comes after the lock is released, so a failing read slows down only the thread
    // that polls.
    platform::SleepMs(10);
    return 0;
  }
  return DecodeKeyReply(reply, got, Panel.KeypadVariant.load());
}

// A closed port and a read that got nothing both return 0 with *read at 0; only a failed read
// returns 2.
int ReadLCDPort(uint8_t* buffer, int count, int* read) {
  *read = 0;
  if (!IsLCDPortOpen()) return 0;
  platform::CsGuard g(Panel.LCDPortLock);
  const int n = port.Read(buffer, size_t(count));
  if (n < 0) return 2;
  *read = n;
  return 0;
}

void SendLCDCommand(uint8_t instruction) {
  const uint8_t bytes[2] = {kCommand, instruction};
  LCDWrite(bytes, 2, false);
}

// The result may also be one of LCDWrite's kLCD error codes, not only a key.
int ReadLCDKey() {
  const uint8_t bytes[2] = {kCommand, 0x06};
  return LCDWrite(bytes, 2, true);
}

void SetLCDEditCursor(int column) {
  SendLCDCommand(uint8_t(0xC0 + column));
  SendLCDCommand(0x0D);
}

void WriteLCDLine1(const char* text) { WriteLine(0x80, text); }
void WriteLCDLine2(const char* text) { WriteLine(0xC0, text); }

// Sends the text in one write, with no positioning, padding or cut at 16 characters; all that is
// up to the caller.
void WriteLCDText(const char* text) { LCDWrite(reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), false); }

void ShowLCDLine1(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  ShowLine(0x80, format, ap);
  va_end(ap);
}

void ShowLCDLine2(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  ShowLine(0xC0, format, ap);
  va_end(ap);
}

void LoadBarGlyphs() {
  static const uint8_t rows[8][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0x1F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
      {0x1F, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1F},
      {0x1F, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1F},
      {0x1F, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1F},
      {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F},
      {0x1F, 0, 0, 0, 0, 0, 0, 0x1F},
      {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
  };
  LoadGlyphs(rows, 8);
}

// Both glyph sets start at glyph 0, so this replaces the first five bar glyphs. LoadBarGlyphs must
// run again before bars are drawn.
void LoadEditorGlyphs() {
  static const uint8_t rows[5][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0x01, 0x05, 0x09, 0x1F, 0x08, 0x04, 0x00, 0x00},
      {0x04, 0x0E, 0x15, 0x04, 0x04, 0x1B, 0x00, 0x00},
      {0x00, 0x1C, 0x04, 0x15, 0x0E, 0x04, 0x00, 0x00},
      {0x00, 0x07, 0x04, 0x15, 0x0E, 0x04, 0x00, 0x00},
  };
  LoadGlyphs(rows, 5);
}

// ---- panel state

int InitLCD() {
  if (ReadIntSetting(Setting::ShowConsole) != 0) OpenDebugConsole();
  LogLine("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  // Set before any key is read, since LCDWrite decodes replies by this value.
  Panel.KeypadVariant = ReadIntSetting(Setting::NEWLCD);
  if (Panel.KeypadVariant.load() != 0) {
    LogLine("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", Panel.KeypadVariant.load());
    ConsolePrintf("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>\n", Panel.KeypadVariant.load());
  }
  // The event and the locks are objects of the process: they exist already.
  TakeStatusLines();  // PanelInitialised
  std::lock_guard<std::mutex> g(panelThreadMutex);
  // A repeated InitLCD first ends the earlier thread. The wait is short, as that thread only sets
  // a flag.
  if (panelThread) panelThread->Join();
  panelThread = std::make_unique<platform::Thread>();
  panelThread->Start([] { panelThreadStarted = 1; }, 0, "qv-panel");
  return 1;
}

int ShowShutdownBanner() {
  ShowLCDLine1("SHUTDOWN");
  ShowLCDLine2("........");
  return 1;
}

// The order matters: the keypad loop is told to stop and PanelInitialised is cleared, so
// FlushStatusLines writes nothing more; then the callback runs while the port is still open, which
// lets the shutdown banner reach the display; the port closes last.
int ReleaseLCD(int (*finalCallback)()) {
  // A second release does nothing: no callback, no close, result 1.
  if (PanelInitialised.load() == 0) return 1;
  Panel.KeypadLoopRun = 0;
  PanelInitialised = 0;
  PanelEvent.Set();  // beside the log (foundation/status_lines.h): log lines set it too
  {
    std::lock_guard<std::mutex> g(panelThreadMutex);
    if (panelThread) panelThread->Join();
    panelThread.reset();
  }
  const int result = finalCallback ? finalCallback() : 1;
  CloseLCDPort();
  // The locks stay: other threads may still take them, and the next
  // InitLCD uses them again.
  return result;
}

int ReleaseLCDWithBanner() { return ReleaseLCD(&ShowShutdownBanner); }

int LeavePanel(int switchPanel, int release) {
  ReleaseLCDWithBanner();
  if (switchPanel) SwitchLCDTo(release);
  return 1;
}

// Each pending line is copied out under StatusLineLock and written after its release, so threads
// that set status lines do not wait for the slow serial port. An empty pending line means nothing
// new; the result is 1 when at least one line was written.
int FlushStatusLines() {
  if (PanelInitialised.load() == 0 || Panel.PanelStatusMode.load() == 0) return 0;
  int changed = 0;
  char text[kStatusLineSize];
  bool take = false;
  {
    platform::CsGuard g(StatusLineLock);
    if (PendingStatusLine1[0]) {
      std::memcpy(text, PendingStatusLine1, kStatusLineSize);
      std::memcpy(ShownStatusLine1, PendingStatusLine1, kStatusLineSize);
      PendingStatusLine1[0] = '\0';
      take = true;
    }
  }
  if (take) {
    // Passed through "%s" because the text may itself contain percent signs.
    ShowLCDLine1("%s", text);
    changed = 1;
  }
  take = false;
  {
    platform::CsGuard g(StatusLineLock);
    if (PendingStatusLine2[0]) {
      std::memcpy(text, PendingStatusLine2, kStatusLineSize);
      std::memcpy(ShownStatusLine2, PendingStatusLine2, kStatusLineSize);
      PendingStatusLine2[0] = '\0';
      take = true;
    }
  }
  if (take) {
    ShowLCDLine2("%s", text);
    changed = 1;
  }
  return changed;
}

namespace {
// UpdateLCDStatus's reference time (taken at its first call).
std::atomic<bool> statusStarted{false};
std::atomic<uint32_t> statusReference{0};
}  // namespace

void SetPanelClockForTest(uint32_t (*clock)()) {
  panelClock.store(clock);
  // Makes the next UpdateLCDStatus take its reference from the new clock instead of comparing
  // times of two clocks.
  statusStarted = false;
}

void UpdateLCDStatus() {
  std::atomic<bool>& started = statusStarted;
  std::atomic<uint32_t>& reference = statusReference;
  const uint32_t now = PanelNow();
  // The first call only sets the reference: the difference is then 0, so it returns at the next
  // test.
  if (!started.exchange(true)) reference = now;
  // At most one pass per 300 ms. The unsigned difference survives the clock's wrap: from
  // 0xFFFFFF00 to 0x40 it is 0x140, or 320 ms.
  if (now - reference.load() < 300) return;
  reference = now;
  // Nothing received since the transport's reset counts as silence.
  const int32_t sincePacket = MsSinceLastPacket(now);
  const bool silent = sincePacket < 0 || sincePacket > 3000;
  if (!silent) return;
  bool wrote = false;
  const bool multicast = Options.EnableMulticastIP.load() != 0;
  if (!Rx().StreamFileActive.load()) {
    if (multicast)
      SetStatusLine2("NO INCOMING DATA, %s %s", "Multicast:", Options.MulticastIP);
    else
      SetStatusLine2("NO INCOMING DATA, %s %s", "Unicast:", Rx().ServerAddress[0] ? Rx().ServerAddress : "NO SERVER");
    wrote = true;
    // After a minute of silence, or with no packet since the reset, the INFO menu's statistics go
    // back to zero. Repeating this on later passes is harmless, as zero counters are left alone.
    if (sincePacket < 0 || sincePacket > 60000) ClearReceiveCounters();
  }
  if (ResyncTime.load() != 0 && !wrote) return;
  switch (Rx().NetworkTransport.load()) {
    case 0:
      if (multicast) SetStatusLine1("IP-M %s", Options.MulticastIP);
      SetStatusLine1("IP %s", Options.LocalAddressText);
      break;
    case 1: SetStatusLine1(Options.E1_transport.load() ? "E1 mode" : "T1 mode"); break;
    case 2:
      SetStatusLine1("ASI mode");
      break;
    default:
      break;
  }
}

// ---- the keypad loop and the panel device

void AllowPanelDevice(bool allow) { panelDeviceAllowed = allow; }

void TakePanel() {
  InitLCD();
  // InitLCD has already run, so the panel state and status lines work even where no device may be
  // opened.
  if (!panelDeviceAllowed.load()) return;
  char device[kSettingTextSize];
  ReadTextSetting(Setting::LCDPort, device);
  if (!IsLCDPortOpen() && device[0]) {
    const int result = OpenLCDPort(device);
    if (result != 0) LogConsole("Cannot open the front panel on %s (error %d)\n", device, result);
  }
  if (!IsLCDPortOpen()) return;
  std::lock_guard<std::mutex> g(keypadMutex);
  // A loop that runs and has not been told to end is kept, so repeated calls do not start a second
  // one.
  if (Panel.KeypadLoopRunning.load() && Panel.KeypadLoopRun.load()) return;
  // A loop told to end finishes its poll first (a few milliseconds).
  if (keypadThread && !OnThread(*keypadThread)) keypadThread->Join();
  Panel.KeypadLoopRun = 1;
  // Set before the thread starts, so that the next TakePanel already sees a running loop; taken
  // back below if the start fails.
  Panel.KeypadLoopRunning = 1;
  keypadThread = std::make_unique<platform::Thread>();
  if (!keypadThread->Start([] { KeypadLoop(nullptr); }, 0, "qv-keypad")) Panel.KeypadLoopRunning = 0;
}

void ShutdownPanel() {
  // Cleared here as well because ReleaseLCD returns early, without touching it, when the panel is
  // not initialised.
  Panel.KeypadLoopRun = 0;
  ReleaseLCD();
  StopLCDSharing();
  std::lock_guard<std::mutex> g(keypadMutex);
  // When the keypad loop itself calls this, its thread object stays and the loop ends by the
  // cleared flag.
  if (keypadThread && !OnThread(*keypadThread)) {
    keypadThread->Join();
    keypadThread.reset();
  }
}
