// The popup menu's and the accelerators' commands of the player window
// that are neither its sizes nor the playback's: the keyboard move, always
// on top, the check items that are settings, VR, move to origin, the
// Configure Channel and Network Jitter dialogs and the About box.
#include "player/player_commands.h"

#include "decoder/channel_arguments.h"
#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "output/output_globals.h"
#include "platform/ui/app.h"
#include "player/about_dialog.h"
#include "player/configure_channel_dialog.h"
#include "player/network_jitter_dialog.h"
#include "player/player_window.h"
#include "transport/receive_state.h"

namespace player {

void CQuellvaneMPDlg::MapMenuCommands() {
  MapCommand(kCmdMove, [this] { OnMove(); });
  MapCommand(kCmdAlwaysOnTop, [this] { OnAlwaysOnTop(); });
  for (int command : {kCmdFullScreenOnStart, kCmdShowTimer, kCmdShowAudioLevel, kCmdShowConsole})
    MapCommand(command, [this, command] { OnToggleSetting(command); });
  MapCommand(kCmdEnableVr, [this] { OnToggleVR(); });
  MapCommand(kCmdMoveToOrigin, [this] { OnMoveToOrigin(); });
  MapCommandRange(kCmdConfigureChannel1, kCmdConfigureChannel1 + 4,
                  [this](int command) { OnConfigureChannel(command - (kCmdConfigureChannel1 - 1)); });
  MapCommand(kCmdNetworkJitter, [this] { OnNetworkJitter(); });
  MapCommand(kCmdAbout, [this] { ShowAboutBox(); });
  // Two items without effect.
  MapCommand(kCmdDirectX, [] {});
  MapCommand(kCmdWindowItem, [] {});
}

void CQuellvaneMPDlg::OnMove() {
  moveMode_ = true;
  const ui::Rect r = GetWindowRect();
  moveCursor_ = ui::Point{(r.left + r.right) / 2, r.top + 10};
  ui::SetCursorPos(moveCursor_);
}

void CQuellvaneMPDlg::OnAlwaysOnTop() {
  // Not saved: every start begins without it.
  if (!popup_) return;
  popup_->CheckItem(kCmdAlwaysOnTop, !popup_->IsChecked(kCmdAlwaysOnTop));
  ApplyAlwaysOnTop();
}

void CQuellvaneMPDlg::OnToggleSetting(int command) {
  if (!popup_) return;
  const bool wasChecked = popup_->IsChecked(command);
  const bool now = !wasChecked;
  popup_->CheckItem(command, now);
  for (const CheckItemSetting& c : kCheckItemSettings)
    if (c.command == command) WriteIntSetting(c.key, now ? 1 : 0);
  switch (command) {
    case kCmdShowTimer: Options.ShowTimer = now ? 1 : 0; break;
    case kCmdShowAudioLevel:
      // The audio output measures levels from now on.
      Out().ShowAudioLevel = now ? 1 : 0;
      break;
    case kCmdShowConsole:
      if (wasChecked)
        FreeDebugConsole();
      else
        OpenDebugConsole();
      break;
    default:
      break;
  }
}

void CQuellvaneMPDlg::OnToggleVR() {
  if (!popup_) return;
  const bool now = !popup_->IsChecked(kCmdEnableVr);
  popup_->CheckItem(kCmdEnableVr, now);
  WriteIntSetting(Setting::VR, now ? 1 : 0);
  ui::MessageBox(this, now ? "VR support enabled.Resatrt Required" : "VR support disabled.Resatrt Required",
                 LoadResourceString(57344));
  // The program ends as the close command ends it; the next start reads VR.
  OnClose();
}

void CQuellvaneMPDlg::ShowPopupMenu(bool atCursor, int x, int y) {
  moveMode_ = false;
  if (!popup_) LoadPlayerMenu();
  if (popup_) popup_->TrackPopupMenu(atCursor ? ui::CursorPos() : ui::Point{x, y}, this);
}

bool CQuellvaneMPDlg::IsAlwaysOnTop() const { return IsItemChecked(kCmdAlwaysOnTop); }

bool CQuellvaneMPDlg::IsItemChecked(int command) const { return popup_ && popup_->IsChecked(command); }

void CQuellvaneMPDlg::OnMoveToOrigin() {
  SetPosition(0, 1);
  Invalidate(true);
}

void CQuellvaneMPDlg::OnConfigureChannel(int n) {
  if (n < 1 || n > 5) return;
  CConfigureChannelDlg dialog(records_[n], n, this);
  if (dialog.DoModal() == ui::kIdOk) SaveChannelPreset(n);
}

void CQuellvaneMPDlg::SaveChannelPreset(int n) {
  WriteTextSetting(ChannelArgumentsSetting(n), ComposeStoredChannelArguments(records_[n].arguments).c_str());
  WriteTextSetting(ChannelNameSetting(n), records_[n].name.c_str());
  if (n == currentChannel_) PlayChannel(n);
}

void CQuellvaneMPDlg::OnNetworkJitter() {
  CConfigureJitterCfg dialog(this);
  if (dialog.DoModal() == ui::kIdOk) StoreJitterValues();
}

void CQuellvaneMPDlg::StoreJitterValues() {
  WriteIntSetting(Setting::NETWORK_JITTER, Rx().NETWORK_JITTER.load());
  WriteIntSetting(Setting::NETWORK_JITTER2, RxFeedback().NETWORK_JITTER2.load());
  UpdateJitterMenuText(false);
  // The running transport rebuffers with the new depths at once.
  RxFeedback().RebufferRequest = 1;
}

void CQuellvaneMPDlg::UpdateJitterMenuText(bool reload) {
  if (!popup_) return;
  if (reload) {
    Rx().NETWORK_JITTER = ReadIntSetting(Setting::NETWORK_JITTER);
    RxFeedback().NETWORK_JITTER2 = ReadIntSetting(Setting::NETWORK_JITTER2);
  }
  popup_->SetItemText(kCmdNetworkJitter, JitterMenuText(Rx().NETWORK_JITTER.load(), RxFeedback().NETWORK_JITTER2.load()));
}

void CQuellvaneMPDlg::ShowAboutBox() {
  CAboutDlg about(this);
  about.DoModal();
}

}  // namespace player
