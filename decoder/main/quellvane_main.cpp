// quellvane: the decoder as a console program, e.g. "quellvane /file demo.rvxq".
#include <cstdio>
#include <string>

#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "decoder/http_control.h"
#include "decoder/panel_driver_minimal.h"
#include "decoder/startup_settings.h"
#include "decoder/wiring.h"
#include "foundation/shared_state.h"

int main(int argc, char** argv) {
  if (UsageRequested(argc, argv)) {
    PrintCommandLineUsage();
    return 0;
  }
  BindDecoderSubsystems();
  // Ctrl+C and SIGTERM stop the decoder as its own stop path does, so that
  // recordings are finished.
  InstallConsoleStopHandlers();
  // The first start's command-line parse starts the control listener.
  CommandLineHooksInUse.startHttpListener = &StartHttpControlListener;
  // Each request of the control listener stops the playback and starts it
  // again with the request.
  ConsoleControl control(argc, argv);
  std::string failure;
  int result;
  do {
    failure.clear();
    result = DecoderConsolePlay(control.Count(), control.Values(), 0, &failure);
  } while (ConsoleStopSignal.load() == 0 && control.Next());
  FlushStatusLines();
  // The last line says why playback failed or was stopped.
  if (result != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "quellvane: %s\n", failure.empty() ? "playback failed" : failure.c_str());
  }
  return result;
}
