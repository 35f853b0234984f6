// quellvane-player: the decoder in its skinned player window.
#include <cstdio>
#include <cstring>
#include <string>

#include "decoder/control_glue.h"
#include "decoder/decoder_core.h"
#include "output/device_selection.h"
#include "panel/front_panel.h"
#include "panel/panel_wiring.h"
#include "decoder/http_control.h"
#include "decoder/startup_settings.h"
#include "decoder/wiring.h"
#include "foundation/console_stream.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/ui/app.h"
#include "player/player_app.h"
#include "player/player_window.h"
#include "player/skin_art.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quellvane-player [--help]\n"
               "\n"
               "Plays live streams and stream files in the player window (it needs a display:\n"
               "DISPLAY). The channel buttons 1 to 5 play the presets channel_arguments_1 to\n"
               "channel_arguments_5 of the settings file\n"
               "  %sqvn_mplayer.xml\n"
               "which also keeps the window's size and place, the menu's settings and the\n"
               "last request of the control listener.\n"
               "\n"
               "  Alt+1, Alt+2, Alt+3  window sizes 100%%, 50%%, 37%%\n"
               "  Alt+F                full screen (any key back)\n"
               "  Alt+O                open a stream file\n"
               "  Ctrl+1 to Ctrl+5     configure a channel preset\n"
               "  Alt+C                console text on standard output (off by default)\n"
               "  right click          the menu; a click on the logo: About\n"
               "\n"
               "Environment: QUELLVANE_VIDEO_DEVICE, QUELLVANE_AUDIO_DEVICE,\n"
               "QUELLVANE_CONTROL_PORT, QUELLVANE_INSTANCE (see the README).\n"
               "Exit code 0 when the window is closed (or on SIGTERM), 1 without a display or\n"
               "when the display is lost (its X server ends).\n",
               SettingsFolder().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A recording into standard output keeps it to itself: the console text
  // goes to standard error.
  if (RecordingTakesStandardOutput()) SetConsoleStream(stderr);
  if (argc > 1) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      PrintUsage(stdout);
      return 0;
    }
    std::fprintf(stderr, "quellvane-player: it takes no arguments (got \"%s\")\n\n", argv[1]);
    PrintUsage(stderr);
    return 1;
  }
  // A program with a window has no console text until "Show Console" asks
  // for it (the setting ShowConsole, Alt+C).
  FreeDebugConsole();
  BindDecoderSubsystems();
  BindPanel();
  // SIGTERM and Ctrl+C close the window as its close button does; so does
  // the loss of the display (the program then ends with 1).
  InstallConsoleStopHandlers();
  // The first start's command-line parse starts the control listener; its
  // requests are posted to the window.
  CommandLineHooksInUse.startHttpListener = &StartHttpControlListener;
  SetControlRequestSink(&player::PostControlRequestToPlayer);
  player::RegisterPlayerBitmaps();
  player::CQuellvaneMPApp app;
  const int result = app.Run();
  if (!ui::DisplayOpen() && !ui::DisplayLost()) {
    std::fprintf(stderr, "quellvane-player: cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  ShutdownPanel();
  // The window closed because its display went away: the last line says so.
  if (const std::string lost = DisplayLostReason(); !lost.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "quellvane-player: %s\n", lost.c_str());
    return 1;
  }
  return result;
}
