// The Network Jitter dialog: edits the two jitter depths of the receive
// path (NETWORK_JITTER, the re-order depth, and NETWORK_JITTER2, the
// network delay depth), in packets.
#pragma once

#include <string>

#include "platform/ui/controls.h"
#include "player/player_dialog.h"

namespace player {

// A depth as typed: a decimal integer (blanks, an optional sign, then
// digits) read from the first 15 characters; text that is no number gives
// 0, a negative value 0, a value beyond the integer range the largest.
int ParseJitterValue(const std::string& text);
// The menu item's text with the two depths and its shortcut.
std::string JitterMenuText(int jitter, int jitter2);

class CConfigureJitterCfg : public CPlayerDialog {
 public:
  explicit CConfigureJitterCfg(ui::Wnd* parent);
  ui::Edit& JitterEdit() { return jitter_; }
  ui::Edit& Jitter2Edit() { return jitter2_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ui::Button autoJitter_, ok_, cancel_;
  ui::Static labels_[4];
  ui::Edit jitter_, jitter2_;
};

}  // namespace player
