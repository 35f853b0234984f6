// quellvane: the decoder as a console program, e.g. "quellvane /file demo.rvxq".
#include <cstdio>
#include <string>

#include "decoder/decoder_core.h"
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
  std::string failure;
  const int result = DecoderConsolePlay(argc, argv, 0, &failure);
  FlushStatusLines();
  // The last line says why playback failed or was stopped.
  if (result != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "quellvane: %s\n", failure.empty() ? "playback failed" : failure.c_str());
  }
  return result;
}
