#include "player/player_app.h"

#include "foundation/key_store_file.h"
#include "foundation/settings.h"
#include "player/resources.h"
#include "transport/transport_start.h"
#include "player/skin_palette.h"

namespace player {

std::string LoadResourceString(int id) {
  switch (id) {
    case 101: return "&About QuellvaneMP...";
    case 103: return "Windows sockets initialization failed.";
    case 32771: return "Open RAW RVX-Q7 File To Playback";
    case 32772: return "Show Video In 640x480 Screen Mode";
    case 32773: return "Show Video In Full Screen Mode";
    case 32774: return "Set \"Show Full Screen on Start\" Flag";
    case 32775: return "Set \"Show Timer Info\" Mode";
    case 32776: return "Set \"Show Audio Level\" Mode";
    case 32782: return "Move Window Into Left-upper Corner";
    case 32785: return "Use DirectX to show video";
    case 32787: return "Show Video In 320x240 Screen Mode";
    case 32788: return "Show Video In 240x180 Screen Mode";
    case 57344: return "Quellvane Media Player";
    default:
      if (id >= 32777 && id <= 32781) return "Configure Channel #" + std::to_string(id - 32776);
      return std::string();
  }
}

ui::AcceleratorTable PlayerAccelerators() {
  using ui::kModAlt;
  using ui::kModCtrl;
  return ui::AcceleratorTable({
      {kModCtrl, '1', 32777}, {kModCtrl, '2', 32778}, {kModCtrl, '3', 32779}, {kModCtrl, '4', 32780},
      {kModCtrl, '5', 32781}, {kModCtrl, 'M', kCmdMove}, {kModAlt, 'M', kCmdMoveToOrigin},
      {kModAlt, 'S', kCmdFullScreenOnStart}, {kModAlt, 'X', kCmdDirectX}, {kModAlt, 'V', kCmdEnableVr},
      {kModAlt, '1', kCmdWindowSize1}, {kModAlt, '2', kCmdWindowSize2}, {kModAlt, '3', kCmdWindowSize3},
      {kModAlt, 'A', kCmdShowAudioLevel}, {kModAlt, 'F', kCmdFullScreen}, {kModAlt, 'J', kCmdNetworkJitter},
      {kModAlt, 'O', kCmdOpenFile}, {kModAlt, 'T', kCmdShowTimer}, {kModAlt, 'C', kCmdShowConsole},
  });
}

bool CQuellvaneMPApp::InitInstance() {
  // The profile key (the player keeps its settings in the settings store).
  SetAppName(LoadResourceString(57344));
  SetRegistryKey("Quellvane");
  SetProfileStore(&SettingsFolderKeyStore());
  initXML();
  if (SocketsStartup() != 0) {
    ui::MessageBox(nullptr, LoadResourceString(103), AppName());
    return false;
  }
  ui::SetControlScheme(skin::ControlSchemeOfSkin());
  accelerators_ = PlayerAccelerators();
  CQuellvaneMPDlg window;
  window_ = &window;
  // The window is the main window from its creation on: the control
  // listener's requests find it there.
  window.MapMessage(ui::kWmInitDialog, [this, &window](ui::Message&) -> ui::LResult {
    SetMainWnd(&window);
    return 0;
  });
  window.DoModal();
  SetMainWnd(nullptr);
  window_ = nullptr;
  return false;
}

bool CQuellvaneMPApp::ProcessMessageFilter(int code, ui::Message& message) {
  // Keys of the window's own dialogs (which disable it while they run) are theirs.
  if (code >= 0 && window_ && window_->IsWindow() && window_->IsWindowEnabled()) {
    if (!accelerators_.IsEmpty() && accelerators_.Translate(window_, message)) return true;
    if (message.id == ui::kWmKeyDown) {
      if (window_->MoveByArrowKey(int(message.wParam), 1)) return true;
      if (window_->FullScreenMode()) {
        // Any other key ends full screen at window size 1, whatever size it
        // was entered from.
        window_->OnWindowSize(1);
        return true;
      }
    }
  }
  // What is not the player's the window layer's filter decides.
  return ui::App::ProcessMessageFilter(code, message);
}

}  // namespace player
