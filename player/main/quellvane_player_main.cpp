// quellvane-player: the decoder in its skinned player window.
#include <cstdio>

#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "decoder/front_panel.h"
#include "decoder/http_control.h"
#include "decoder/startup_settings.h"
#include "decoder/wiring.h"
#include "platform/ui/app.h"
#include "player/player_app.h"
#include "player/player_window.h"
#include "player/skin_art.h"

int main() {
  BindDecoderSubsystems();
  // SIGTERM and Ctrl+C close the window as its close button does.
  InstallConsoleStopHandlers();
  // The first start's command-line parse starts the control listener; its
  // requests are posted to the window.
  CommandLineHooksInUse.startHttpListener = &StartHttpControlListener;
  SetControlRequestSink(&player::PostControlRequestToPlayer);
  player::RegisterPlayerBitmaps();
  player::CQuellvaneMPApp app;
  const int result = app.Run();
  if (!ui::DisplayOpen()) {
    std::fprintf(stderr, "quellvane-player: cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  ShutdownPanel();
  return result;
}
