/*
 * Fills the decoder's panel port: startPanel chooses, prunes and then registers the menu, and
 * status updates go straight to UpdateLCDStatus.
 */
#include "panel/panel_wiring.h"

#include "decoder/decoder_core.h"
#include "panel/decoder_menu.h"
#include "panel/front_panel.h"

void BindPanel() {
  PanelPort& p = DecoderHooksInUse.panel;
  p.startPanel = [] {
    ChooseDecoderMenu();
    PruneDecoderMenu();
    RegisterDecoderMenu();
  };
  p.updateStatus = &UpdateLCDStatus;
}
