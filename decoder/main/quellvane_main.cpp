// quellvane: the decoder as a console program, e.g. "quellvane /file demo.rvxq".
#include <cstdio>
#include <memory>
#include <string>

#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "decoder/http_control.h"
#include "output/device_selection.h"
#include "panel/front_panel.h"
#include "panel/panel_wiring.h"
#include "decoder/startup_settings.h"
#include "decoder/wiring.h"
#include "foundation/console_stream.h"
#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "platform/sync.h"

namespace {

// Every 500 ms the pending status lines move to the shown ones and the
// panel; each line that changed is printed on the console.
class StatusLineFlusher {
 public:
  StatusLineFlusher() {
    thread_.Start([this] {
      while (!stop_.Wait(500)) Flush();
    }, 0, "qv-status");
  }
  ~StatusLineFlusher() {
    stop_.Set();
    thread_.Join();
    Flush();
  }

 private:
  void Flush() {
    if (!FlushStatusLines()) return;
    Print(ShownStatusLine1, printed1_, "[status 1] ");
    Print(ShownStatusLine2, printed2_, "[status 2] ");
  }
  static void Print(const char* shown, std::string& printed, const char* label) {
    if (printed == shown) return;
    printed = shown;
    ConsolePrintf("%s%s\n", label, shown);
  }
  platform::Event stop_{true, false};
  platform::Thread thread_;
  std::string printed1_, printed2_;
};

}  // namespace

int main(int argc, char** argv) {
  // A recording into standard output keeps it to itself: the console text
  // goes to standard error.
  if (RecordingTakesStandardOutput()) SetConsoleStream(stderr);
  if (UsageRequested(argc, argv)) {
    PrintCommandLineUsage();
    return 0;
  }
  // A command line that cannot work ends here, before anything is stored.
  std::string refused;
  if (!CheckCommandLine(argc, argv, &refused)) {
    if (argc <= 1) PrintCommandLineUsage();
    std::fflush(stdout);
    std::fprintf(stderr, "quellvane: %s\n", refused.c_str());
    return kPlaybackFailed;
  }
  BindDecoderSubsystems();
  BindPanel();
  // Ctrl+C and SIGTERM stop the decoder as its own stop path does, so that
  // recordings are finished; so does the loss of the X display the window
  // is on.
  InstallConsoleStopHandlers();
  // The first start's command-line parse starts the control listener.
  CommandLineHooksInUse.startHttpListener = &StartHttpControlListener;
  // Each request of the control listener stops the playback and starts it
  // again with the request.
  ConsoleControl control(argc, argv);
  // The console program drives the front panel named by the setting
  // "LCDPort", when there is one.
  AllowPanelDevice(true);
  std::unique_ptr<StatusLineFlusher> flusher = std::make_unique<StatusLineFlusher>();
  std::string failure;
  int result;
  do {
    failure.clear();
    result = DecoderConsolePlay(control.Count(), control.Values(), 0, &failure);
  } while (!StopAskedFromOutside() && control.Next());
  // The control listener's thread ends before the program does.
  StopHttpControlListener();
  flusher.reset();
  ShutdownPanel();
  // The last line says why playback failed or was stopped.
  if (result != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "quellvane: %s\n", failure.empty() ? "playback failed" : failure.c_str());
  }
  return result;
}
