// quellvane: the decoder as a console program, e.g. "quellvane /file demo.rvxq".
#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "decoder/http_control.h"
#include "decoder/panel_driver_minimal.h"
#include "decoder/startup_settings.h"
#include "decoder/wiring.h"
#include "foundation/shared_state.h"

int main(int argc, char** argv) {
  BindDecoderSubsystems();
  // The first start's command-line parse starts the control listener.
  CommandLineHooksInUse.startHttpListener = &StartHttpControlListener;
  // Each request of the control listener stops the playback and starts it
  // again with the request.
  ConsoleControl control(argc, argv);
  int result;
  do {
    result = DecoderConsolePlay(control.Count(), control.Values(), 0);
  } while (control.Next());
  FlushStatusLines();
  // 0 after a normal stop; the stop code tells how playback ended.
  return result == 0 ? 0 : 1;
}
