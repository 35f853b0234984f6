// The player window: a skinned dialog with the status strip, the video, five
// channel buttons, the volume slider and the speaker; three window sizes and
// full screen; the link to the decoder (start, stop, channel changes, the
// control listener's requests, restarts the decoder asks for) and the
// volume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/control_glue.h"
#include "platform/sync.h"
#include "platform/ui/menu.h"
#include "player/channel_records.h"
#include "player/riru_controls.h"
#include "player/torve_mixer.h"

namespace player {

// What the window calls of the decoder; tests replace the entries.
struct DecoderControl {
  int (*start)(int argc, const char* const argv[]);
  void (*stop)(int code);  // SafeExit, then the ended threads are joined
  void (*sendCloseRequest)();
  void (*setVideoHold)(int flag);
  int (*reopenVideo)(uintptr_t window, int gdiFlag, int fullScreenFlag);
  void (*setVideoWindow)(uintptr_t window);  // VideoWindowHandle
  // Why the last start's input did not open, and why the control listener
  // does not listen ("" when it does); null: nothing to tell.
  std::string (*inputFailure)() = nullptr;
  std::string (*controlListenerFailure)() = nullptr;
};
extern DecoderControl PlayerDecoderControl;

// A control-listener request posted with kWmUserPlayChannel or
// kWmUserPlayFile: the window's own copy.
struct ControlRequestPayload : ui::MessagePayload {
  std::unique_ptr<ControlRequest> request;
};
// The control listener's sink: posts each request to the main window.
void PostControlRequestToPlayer(std::unique_ptr<ControlRequest> request);

class CQuellvaneMPDlg : public CRiruDialog {
 public:
  explicit CQuellvaneMPDlg(ui::Wnd* parent = nullptr);
  ~CQuellvaneMPDlg() override;

  // Window sizes and full screen.
  void LayoutForWindowSize();
  void PlaceWindow(bool restore);
  void EnterFullScreen();
  void LeaveFullScreen();
  void OnFullScreen();
  void OnWindowSize(int n);  // the commands "100%", "50%", "37%" (sizes 1 to 3)
  void ShowControls(bool show);
  void ApplyAlwaysOnTop();
  void UpdateSpeakerIcon();
  // The skin's size and shape, and each control's saved part of the skin.
  void ApplySizeSkin() override;

  // The decoder.
  void StartChannelPlayback();  // callers hold WindowLock
  // A paint starts the decoder once it is done (kWmUserStartPlayback): a
  // start that waits (for the reader of a recording's pipe) can then paint
  // the status strip meanwhile (ShowStatusNow), which a paint under way
  // cannot.
  void StartPlaybackAfterPaint();
  void ShowStatusNow();
  void StopChannelPlayback();   // callers hold WindowLock
  void PlayChannel(int n);
  void SelectChannel();
  void OnOpenFile();
  void OnStatusTimer(unsigned id);
  // The argument list a start hands to the decoder: the current record's
  // arguments and the display options, at most 40 (options that find no
  // room are left out).
  std::vector<std::string> BuildArgumentList() const;

  // The keyboard move of the window (the message filter's arrow keys).
  bool MoveByArrowKey(int key, int step);
  bool MoveMode() const { return moveMode_; }

  // The commands of the popup menu and the accelerators that are not the
  // window's sizes or the playback's (player_commands.cpp).
  void OnMove();
  void OnAlwaysOnTop();
  void OnToggleSetting(int command);
  void OnToggleVR();
  void OnMoveToOrigin();
  void OnConfigureChannel(int n);  // the presets 1 to 5
  // After the dialog's OK: the preset's settings, and a restart when it plays.
  void SaveChannelPreset(int n);
  void OnNetworkJitter();
  // After the dialog's OK: the depths' settings, the item's text, a rebuffer.
  void StoreJitterValues();
  // The Network Jitter item's text, after reading the depths from the
  // settings when reload is set.
  void UpdateJitterMenuText(bool reload);
  void ShowAboutBox();
  // The popup menu with its initial marks.
  bool LoadPlayerMenu();
  // Ends move mode and tracks the popup menu (loaded when needed) at the
  // cursor, or at the screen point (x, y) when atCursor is false.
  void ShowPopupMenu(bool atCursor, int x, int y);
  // Whether "Always On Top" is checked; whether the item of a command is.
  bool IsAlwaysOnTop() const;
  bool IsItemChecked(int command) const;

  // Serialises every decoder start and stop and the size and full-screen
  // switches; it lives for the process.
  static platform::CriticalSection& WindowLock();

  bool FullScreenMode() const { return fullScreenMode_; }
  bool FullScreenWindowsShown() const { return fullScreenWindowsShown_; }
  bool DecoderRunning() const { return decoderRunning_; }
  int CurrentChannel() const { return currentChannel_; }
  ChannelRecord& Record(int n) { return records_[n]; }
  ui::Menu* Popup() const { return popup_; }
  CRiruSlider& VolumeSlider() { return slider_; }
  CRiruButton& SpeakerButton() { return speaker_; }
  CChannelBtn& ChannelButton(int n) { return channelButtons_[n - 1]; }
  ui::Wnd& VideoFrame() { return videoFrame_; }
  ui::Wnd* FullScreenVideoWindow() const { return fsVideo_.get(); }
  ui::Wnd* FullScreenBackgroundWindow() const { return fsBackground_.get(); }
  CTorveMixer* Mixer() const { return mixer_.get(); }
  int PendingMixerVolume() const { return pendingMixerVolume_; }

 protected:
  bool OnInitDialog() override;
  void OnPaint(ui::Dc& dc) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  int OnNcHitTest(ui::Point screen) override;
  void OnLButtonDown(unsigned buttons, ui::Point p) override;
  void OnNcLButtonDown(int hit, ui::Point screen) override;
  void OnMouseMove(unsigned buttons, ui::Point p) override;
  void OnRButtonDown(unsigned buttons, ui::Point p) override;
  void OnNcRButtonDown(int hit, ui::Point screen) override;
  void OnSysCommand(unsigned id, ui::LParam lParam) override;
  void OnDestroy() override;
  void OnClose() override;
  void OnTimer(unsigned id) override { OnStatusTimer(id); }
  void OnHScroll(int code, int pos, ui::Wnd* bar) override;
  bool OnToolTipText(int controlId, char* text, size_t size) override;
  void EndModalLoop(int result) override;

 public:
  bool DestroyWindow() override;
  // The logo in the top left corner (client coordinates): a click there
  // opens the About box.
  ui::Rect LogoRect() const;

 private:
  void MapMenuCommands();
  void TrackPopup();
  void PlayControlRequest(ui::Message& m);
  // What a start could not take (a port another program holds, ...): noted
  // as it shows, told once in one message when the starts have settled.
  void NoteProblem(const std::string& text);
  void TellProblems();

  CRiruBitmap logo_, artwork_, title_, smallTitle_;
  CRiruButton speaker_;
  ui::Rect videoRect_{3, 30, 643, 510};
  int statusStripHeight_ = 16;
  CRiruSlider slider_;
  bool moveMode_ = false;
  ui::Point moveCursor_;
  std::unique_ptr<ui::Menu> menu_;
  ui::Menu* popup_ = nullptr;
  int pendingMixerVolume_ = -1;
  bool decoderRunning_ = false;
  bool startPosted_ = false;
  // Set once the window closes: no paint or timer starts the decoder again.
  bool closing_ = false;
  int currentChannel_ = 1;
  bool fullScreenMode_ = false;
  bool fullScreenWindowsShown_ = false;
  // "Show Full Screen on Start" was set and the first start, made in full
  // screen from the window's loop after the first paint, has not come yet.
  bool fullScreenAtFirstStart_ = false;
  ChannelRecord records_[kChannelRecords];
  std::unique_ptr<ui::Wnd> fsBackground_, fsVideo_;
  CChannelBtn channelButtons_[5];
  ui::Wnd videoFrame_;
  std::unique_ptr<CTorveMixer> mixer_;
  std::vector<std::string> pendingProblems_, toldProblems_;
  uint32_t problemsSince_ = 0;
};

}  // namespace player
