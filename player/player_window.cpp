/*
 * Runs the player's main window and ties the settings, the menu and the decoder together. Buttons,
 * opened files and control requests choose or fill a channel record and end in PlayChannel, which
 * stops the decoder and starts it with arguments built from the record and the menu's check marks.
 * The first start is asked for by a paint and comes back as a posted message, while the status
 * timer polls for later restarts. WindowLock covers starting, stopping and the flags that go with
 * them, and the DecoderControl table stands between the window and the decoder.
 */
#include "player/player_window.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decoder/channel_arguments.h"
#include "decoder/decoder_core.h"
#include "panel/front_panel.h"
#include "decoder/http_control.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "output/direct_video.h"
#include "output/output_globals.h"
#include "platform/instance_slot.h"
#include "platform/time.h"
#include "platform/ui/app.h"
#include "transport/http_source.h"
#include "transport/receive_state.h"
#include "transport/server_request.h"
#include "transport/shared_values.h"
#include "transport/transport_start.h"
#include "player/player_commands.h"
#include "player/player_layout.h"
#include "player/resources.h"

namespace player {

namespace {

constexpr ui::Colour kStripColour = ui::Rgb(93, 93, 115);
constexpr ui::Colour kVideoColour = ui::Rgb(5, 10, 15);
constexpr ui::Colour kStatusTextColour = ui::Rgb(210, 210, 210);

void StopDecoder(int code) {
  SafeExit(code);
  ReapDecoderThreads();
}
void SendCloseRequestOnce() { SendCloseRequest(); }
void SetVideoWindow(uintptr_t window) { Out().VideoWindowHandle = window; }

// The tick of the whole program while the player window exists.
void StartSystemTick() {
  static platform::PeriodicTimer* tick = nullptr;
  // An existing event means the tick already runs, so a second window starts no second timer.
  // Neither the event nor the timer is deleted here; both outlive the window.
  if (SystemTimerEvent.load()) return;
  SystemTimerEvent.store(new platform::Event(false, false));
  tick = new platform::PeriodicTimer;
  tick->Start(30, SystemTimerEvent.load());
}

// A window of the full-screen pair: background colour, no cursor. The pair
// stands for the player window while it is hidden: a close of theirs (the
// window manager's, Alt+F4, or another program destroying them) is the
// player window's close.
class FullScreenWindow : public ui::Wnd {
 public:
  explicit FullScreenWindow(ui::Wnd* player) : player_(player->GetSafeHandle()) { SetBackgroundColour(kVideoColour); }

 protected:
  // Posted, not sent: the player's close destroys this very window, which must not happen while
  // its own handler is still running.
  void OnClose() override { ui::PostMessageTo(player_, ui::Message(ui::kWmSysCommand, ui::kScClose, 0)); }

 private:
  ui::WindowHandle player_;
};

// A wait of 0 makes this a poll that does not block the GUI thread. An event that has not been
// created yet counts as not signalled.
bool Polled(const std::atomic<platform::Event*>& e) {
  platform::Event* event = e.load();
  return event && event->Wait(0);
}

// The text of the message that tells what a start could not take.
struct ProblemsPayload : ui::MessagePayload {
  std::string text;
};

// The window whose status strip shows the status lines (GUI thread).
CQuellvaneMPDlg* g_statusWindow = nullptr;

// A start waiting for the reader of a recording's pipe: on the GUI thread
// (the player's starts run there), the strip shows what it waits for.
void ShowStatusWhileARecordingWaits() {
  if (ui::IsGuiThread() && g_statusWindow) g_statusWindow->ShowStatusNow();
}

// This player's number among those on its display: a second one opens
// beside the first, not over it.
int PlayerSlotOnDisplay() {
  // Without DISPLAY the name ends at the "@", so such players share one numbering.
  const char* display = std::getenv("DISPLAY");
  return platform::TakeInstanceSlot(std::string("quellvane-player@") + (display ? display : ""));
}

}  // namespace

// The window drives the decoder through this table. The two failure queries may be null and are
// tested before each use; the other entries are called without a test and must be set.
DecoderControl PlayerDecoderControl{&StartDecoder,  &StopDecoder,         &SendCloseRequestOnce,
                                    &SetVideoHold,  &ReopenVideoInWindow, &SetVideoWindow,
                                    &InputFailure,  &HttpControlListenerFailure};

void PostControlRequestToPlayer(std::unique_ptr<ControlRequest> request) {
  // The request must not be null, since it is read here before it moves into the payload. From the
  // post on, the message owns it, and the window's thread fills the records from it.
  const unsigned message = request->file ? kWmUserPlayFile : kWmUserPlayChannel;
  auto payload = std::make_unique<ControlRequestPayload>();
  payload->request = std::move(request);
  if (!ui::PostMessageTo(ui::MainWindowHandle(), ui::Message(message, 0, 0, std::move(payload))))
    LogLine("A request of the control listener came while no player window exists: it is dropped");
}

// Guards decoderRunning_, closing_, startPosted_ and the switching between window and full screen.
// It must allow nested entry by one thread: StartChannelPlayback repaints while its caller holds
// the lock, and the paint takes it again in StartPlaybackAfterPaint.
platform::CriticalSection& CQuellvaneMPDlg::WindowLock() {
  // Other threads may still take it while the window goes: never destroyed.
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

CQuellvaneMPDlg::CQuellvaneMPDlg(ui::Wnd* parent)
    : CRiruDialog(Template{1293, 845, "Quellvane Media Player", ui::kStylePopup | ui::kStyleVisible}, parent,
                  kBmpSkinSize3, kBmpSkinSize2, kBmpSkinSize1) {
  StartSystemTick();
  videoFrame_.SetBackgroundColour(kVideoColour);
  // Id minus 2100 must come out as the channel number 1 to 5, the index into records_.
  // OnToolTipText relies on the same offset, so a change of the button ids touches both places.
  MapCommandRange(kIdChannelButton1, kIdChannelButton1 + 4, [this](int id) { PlayChannel(id - 2100); });
  MapCommand(kCmdOpenFile, [this] { OnOpenFile(); });
  MapCommand(kCmdFullScreen, [this] { OnFullScreen(); });
  MapCommand(kCmdWindowSize1, [this] { OnWindowSize(1); });
  MapCommand(kCmdWindowSize2, [this] { OnWindowSize(2); });
  MapCommand(kCmdWindowSize3, [this] { OnWindowSize(3); });
  MapMenuCommands();
  MapMessage(kWmUserPlayChannel, [this](ui::Message& m) -> ui::LResult {
    PlayControlRequest(m);
    return 0;
  });
  MapMessage(kWmUserPlayFile, [this](ui::Message& m) -> ui::LResult {
    PlayControlRequest(m);
    return 0;
  });
  MapMessage(kWmUserStartPlayback, [this](ui::Message&) -> ui::LResult {
    platform::CsGuard g(WindowLock());
    // Cleared before the start, so that a later paint can ask again once the decoder has stopped.
    startPosted_ = false;
    StartChannelPlayback();
    return 0;
  });
  MapMessage(kWmUserFullScreenStart, [this](ui::Message&) -> ui::LResult {
    platform::CsGuard g(WindowLock());
    if (!fullScreenAtFirstStart_) return 0;
    // The flag must fall before StartChannelPlayback runs, which would otherwise post this message
    // again and return without starting. A second copy of the message finds it false and does
    // nothing.
    fullScreenAtFirstStart_ = false;
    if (decoderRunning_ || closing_) return 0;
    fullScreenMode_ = true;
    // Index 0 stands for full screen; the layout treats it as size 1.
    sizeIndex_ = 0;
    if (popup_) popup_->CheckRadioItem(kCmdWindowSize1, kCmdWindowSize3, kCmdFullScreen);
    StartChannelPlayback();
    return 0;
  });
  MapMessage(kWmUserTellProblems, [this](ui::Message& m) -> ui::LResult {
    if (auto* text = dynamic_cast<ProblemsPayload*>(m.payload.get()))
      ui::MessageBox(this, text->text, LoadResourceString(57344));
    return 0;
  });
  MapMessage(kWmMixerControlChange, [this](ui::Message&) -> ui::LResult {
    if (!mixer_ || !mixer_->Usable()) return 0;
    // The volume is only noted here. The next status timer compares it with the slider and, where
    // they differ, sets the mixer back to the slider's position.
    pendingMixerVolume_ = std::clamp(mixer_->GetVolume(), 0, 255);
    return 1;
  });
}

// The qualified call names the version that runs, as virtual dispatch no longer reaches a derived
// class here. It returns at once when the window is already gone.
CQuellvaneMPDlg::~CQuellvaneMPDlg() { CQuellvaneMPDlg::DestroyWindow(); }

// ------------------------------------------------------------ initialisation
bool CQuellvaneMPDlg::OnInitDialog() {
  CRiruDialog::OnInitDialog();
  // The menu comes early because its check marks serve as state: ApplyAlwaysOnTop reads them
  // during the layout below, and BuildArgumentList at each start.
  LoadPlayerMenu();
  // Must come before the layout: LayoutForWindowSize calls SelectChannel, which writes
  // currentChannel_ back to the settings and would overwrite the stored channel.
  currentChannel_ = LoadChannels(records_);
  logo_.LoadFromResource(kBmpLogo);
  artwork_.LoadFromResource(kBmpArtwork);
  title_.LoadFromResource(kBmpTitle);
  smallTitle_.LoadFromResource(kBmpSmallTitle);
  const WindowSize first = WindowSizeOf(1);
  // The frame is a native window because its handle is what the decoder gets to show the video in.
  videoFrame_.CreateChild(this, kIdVideoFrame,
                          ui::Rect::FromSize(kVideoLeft, kVideoTop + kStatusStripHeight, first.videoW, first.videoH),
                          ui::kStyleVisible | ui::kStyleNativeWindow | ui::kStyleMouseTransparent);
  for (int n = 1; n <= 5; ++n) {
    CChannelBtn& b = channelButtons_[n - 1];
    b.CreateChild(this, kIdChannelButton1 + n - 1, ui::Rect{}, ui::kStyleVisible | ui::ControlStyle(kButtonRadio));
    b.SetCheckBitmaps(ChannelBitmapChecked(n), ChannelBitmapChecked(n), ChannelBitmapChecked(n), ChannelBitmapUp(n),
                      ChannelBitmapUp(n), ChannelBitmapUp(n));
  }
  EnableToolTips(true);
  slider_.CreateChild(this, kIdVolumeSlider, ui::Rect{}, ui::kStyleVisible, "riru-slider");
  speaker_.CreateChild(this, kIdSpeaker, ui::Rect{}, ui::kStyleVisible);
  // The slider and the speaker are created with empty rectangles. Their bitmaps have to be set
  // before LayoutForWindowSize, which reads their widths to place them.
  slider_.SetBitmaps(kBmpSliderTrack, kBmpSliderTrack, kBmpSliderThumb);
  speaker_.SetBitmaps(kBmpSpeakerLow, kBmpSpeakerLow, kBmpSpeakerLow);
  Rx().NETWORK_JITTER = ReadIntSetting(Setting::NETWORK_JITTER);
  RxFeedback().NETWORK_JITTER2 = ReadIntSetting(Setting::NETWORK_JITTER2);
  sizeIndex_ = NormaliseWindowSize(ReadIntSetting(Setting::window_size));
  LayoutForWindowSize();
  ApplySizeSkin();
  slider_.SaveBackground(CurrentSkin());
  speaker_.SaveBackground(CurrentSkin());
  slider_.SetRange(0, 256);
  if (!mixer_) mixer_ = std::make_unique<CTorveMixer>(this, kMixerSpeakers, kMixerLineItself, kMixerVolumeControl);
  // The range is set before the position. Without a usable mixer the slider stays where it is, and
  // the speaker icon below follows it either way.
  if (mixer_->Usable()) slider_.SetPos(mixer_->GetVolume());
  UpdateSpeakerIcon();
  SetWindowText(LoadResourceString(57344));
  SetTimer(kStatusTimerId, kStatusTimerMs);
  g_statusWindow = this;
  // The hook is a plain function pointer, so it finds the window through g_statusWindow.
  // DestroyWindow clears both.
  Out().RecordingWaitHook = &ShowStatusWhileARecordingWaits;
  // Placed after the layout and the skin, since keeping the window on the desktop depends on its
  // size.
  PlaceWindow(true);
  SelectChannel();
  // "Show Full Screen on Start": the first start is made in full screen
  // (StartChannelPlayback).
  fullScreenAtFirstStart_ = ReadIntSetting(Setting::FullScreenOnStart) != 0;
  return true;
}

// The shortcuts in the item texts are only shown; the keys themselves come from
// PlayerAccelerators, so a change belongs in both places. The blanks in the Network Jitter item
// are replaced by UpdateJitterMenuText at the end.
bool CQuellvaneMPDlg::LoadPlayerMenu() {
  menu_ = std::make_unique<ui::Menu>();
  ui::Menu& m = menu_->AppendPopup("Menu");
  m.AppendItem(kCmdMove, "&Move\tCtrl+M");
  m.AppendItem(kCmdAlwaysOnTop, "Always On Top");
  m.AppendSeparator();
  m.AppendPopup("Files").AppendItem(kCmdOpenFile, "Open File...\tAlt+O");
  ui::Menu& view = m.AppendPopup("View");
  view.AppendItem(kCmdFullScreen, "Full Screen\tAlt+F");
  view.AppendItem(kCmdWindowSize1, "100%\tAlt+1");
  view.AppendItem(kCmdWindowSize2, "50%\tAlt+2");
  view.AppendItem(kCmdWindowSize3, "37%\tAlt+3");
  ui::Menu& settings = m.AppendPopup("Settings");
  settings.AppendItem(kCmdFullScreenOnStart, "Show Full Screen on Start\tAlt+S");
  settings.AppendItem(kCmdShowTimer, "Show Timer Info\tAlt+T");
  settings.AppendItem(kCmdShowAudioLevel, "Show Audio Level\tAlt+A");
  settings.AppendItem(kCmdShowConsole, "Show Console\tAlt+C");
  settings.AppendItem(kCmdNetworkJitter, "Network Jitter (__/__)\tAlt+J");
  settings.AppendItem(kCmdEnableVr, "Enable VR\tAlt+V");
  settings.AppendItem(kCmdDirectX, "DirectX video output\tAlt+X");
  settings.AppendSeparator();
  for (int n = 1; n <= 5; ++n)
    settings.AppendItem(kCmdConfigureChannel1 + n - 1,
                        "Configure Channel #" + std::to_string(n) + "\tCtrl+" + std::to_string(n));
  ui::Menu& window = m.AppendPopup("Window");
  window.AppendItem(kCmdMoveToOrigin, "Move To Origin\tAlt+M");
  window.AppendItem(kCmdWindowItem, "Quellvane Media Player", ui::Menu::kChecked);
  // popup_ points into menu_, which owns it; replacing menu_ makes the old pointer invalid.
  popup_ = menu_->GetSubMenu(0);
  popup_->CheckRadioItem(kCmdWindowSize1, kCmdWindowSize3, fullScreenMode_ ? kCmdFullScreen : kCmdWindowSize1);
  for (const CheckItemSetting& c : kCheckItemSettings) popup_->CheckItem(c.command, ReadIntSetting(c.key) != 0);
  // The command of this item is mapped to an empty handler, so the mark stays set. It yields the
  // "/x" argument and a gdi value of 0 whenever the video is reopened.
  popup_->CheckItem(kCmdDirectX, true);
  popup_->CheckItem(kCmdAlwaysOnTop, false);
  UpdateJitterMenuText(true);
  return true;
}

// ------------------------------------------------------------ layout
void CQuellvaneMPDlg::LayoutForWindowSize() {
  // Full screen has no layout of its own and takes that of size 1.
  const int s = sizeIndex_ == 0 ? 1 : sizeIndex_;
  SelectSkin(s);
  // The sizes come from the controls themselves, so other bitmaps move the neighbours without a
  // change here.
  const ui::Rect close = closeButton_.GetClientRect();
  const ui::Rect speaker = speaker_.GetClientRect();
  const Layout l = LayoutFor(s, ui::Size{close.Width(), close.Height()}, slider_.GetClientRect().Width(),
                             speaker.Width());
  videoRect_ = l.videoRect;
  videoFrame_.MoveWindow(l.videoFrame, false);
  const auto place = [](ui::Wnd& w, ui::Point at) {
    const ui::Rect r = w.GetClientRect();
    w.MoveWindow(ui::Rect::FromSize(at.x, at.y, r.Width(), r.Height()), true);
  };
  place(closeButton_, l.close);
  place(maximiseButton_, l.maximise);
  place(minimiseButton_, l.minimise);
  int x = l.channelX;
  for (CChannelBtn& b : channelButtons_) {
    place(b, ui::Point{x, l.channelY});
    // The channel buttons stand edge to edge, each starting where the one before it ends.
    x += b.GetClientRect().Width();
  }
  SelectChannel();
  place(slider_, l.slider);
  place(speaker_, l.speaker);
  ApplyAlwaysOnTop();
}

// Call it after LayoutForWindowSize, which selects the skin and moves the controls; sooner, they
// would save the background of their old places.
void CQuellvaneMPDlg::ApplySizeSkin() {
  CRiruDialog::ApplySizeSkin();
  // Each control shows the part of the new skin it now stands on.
  for (CRiruButton* b : {&closeButton_, &maximiseButton_, &minimiseButton_, &speaker_}) b->SaveBackground(CurrentSkin());
  for (CChannelBtn& b : channelButtons_) b.SaveBackground(CurrentSkin());
  slider_.SaveBackground(CurrentSkin());
}

void CQuellvaneMPDlg::PlaceWindow(bool restore) {
  const ui::Rect r = GetWindowRect();
  ui::Point p{r.left, r.top};
  if (restore) {
    // A setting that was never stored falls back to the window's present position.
    p.x = ReadIntSettingOr(Setting::window_left, r.left);
    p.y = ReadIntSettingOr(Setting::window_top, r.top);
    // Each further player on the display opens 32 pixels lower and to the right: with (100, 50)
    // saved, slot 2 opens at (164, 114) before the limits of the work area apply.
    if (const int slot = PlayerSlotOnDisplay(); slot > 0) {
      p.x += 32 * slot;
      p.y += 32 * slot;
    }
  }
  p = PlaceOnDesktop(p, ui::Size{r.Width(), r.Height()}, ui::WorkArea());
  SetPosition(p.x, p.y);
}

void CQuellvaneMPDlg::ShowControls(bool show) {
  for (CChannelBtn& b : channelButtons_) b.ShowWindow(show);
  for (ui::Wnd* w : {static_cast<ui::Wnd*>(&closeButton_), static_cast<ui::Wnd*>(&maximiseButton_),
                     static_cast<ui::Wnd*>(&minimiseButton_), static_cast<ui::Wnd*>(&slider_),
                     static_cast<ui::Wnd*>(&speaker_)})
    w->ShowWindow(show);
}

void CQuellvaneMPDlg::ApplyAlwaysOnTop() { SetTopMost(popup_ && popup_->IsChecked(kCmdAlwaysOnTop)); }

void CQuellvaneMPDlg::UpdateSpeakerIcon() {
  const int id = SpeakerBitmapFor(slider_.GetPos());
  // The speaker is a button with the same picture for its three states, so its look depends on the
  // volume alone.
  speaker_.SetBitmaps(id, id, id);
  speaker_.RedrawWindow();
}

// ------------------------------------------------------------ painting
ui::Rect CQuellvaneMPDlg::LogoRect() const { return ui::Rect::FromSize(8, 8, logo_.Width(), logo_.Height()); }

bool CQuellvaneMPDlg::OnEraseBkgnd(ui::Dc& dc) {
  // Returning true reports the background as erased, so nothing of the skin is drawn while the
  // full-screen pair stands in for this window.
  if (fullScreenWindowsShown_) return true;
  CRiruDialog::OnEraseBkgnd(dc);
  const int x0 = videoRect_.left, y0 = videoRect_.top;
  const int logoY = (y0 - logo_.Height()) / 2;
  logo_.DrawKeyed(dc, x0 + 3, logoY);
  const CRiruBitmap& title = sizeIndex_ == 3 ? smallTitle_ : title_;
  // The title follows the logo's width, so another logo shifts it along.
  title.DrawKeyed(dc, x0 + 3 + logo_.Width() + 1, logoY);
  if (sizeIndex_ == 1) artwork_.DrawKeyed(dc, x0 + 356, videoRect_.bottom + 41);
  return true;
}

void CQuellvaneMPDlg::OnPaint(ui::Dc& dc) {
  if (IsIconic()) {
    // A minimised window has nothing to draw but still asks for the start; otherwise a player that
    // opens minimised would stay silent until restored.
    StartPlaybackAfterPaint();
    return;
  }
  if (fullScreenWindowsShown_) {
    dc.FillSolidRect(GetClientRect(), kVideoColour);
    return;
  }
  const int x0 = videoRect_.left, y0 = videoRect_.top;
  const int W = videoRect_.Width(), H = videoRect_.Height();
  dc.FillSolidRect(ui::Rect{x0, y0, videoRect_.right, y0 + statusStripHeight_}, kStripColour);
  dc.FillSolidRect(ui::Rect::FromSize(x0, y0 + statusStripHeight_, W, H), kVideoColour);
  std::string line1, line2;
  {
    // Both lines are copied under the lock and drawn after it is released, so the text that is
    // measured is the text that is drawn and the writers do not wait for the painting.
    platform::CsGuard g(StatusLineLock);
    line1 = ShownStatusLine1;
    line2 = ShownStatusLine2;
  }
  ui::Font font;
  font.face = "Arial";
  font.height = 12;
  dc.SelectFont(font);
  dc.SetTextColour(kStatusTextColour);
  // Each line inside the strip, 4 pixels from its ends and at least 8 apart;
  // where the two would meet, they give way at whole words (a number is
  // never cut into another).
  const StatusLinePair fit = FitStatusLines(line1, line2, W - 8, 8,
                                            [&dc](const std::string& t) { return dc.GetTextExtent(t).cx; });
  line1 = fit.left;
  line2 = fit.right;
  const ui::Size s1 = dc.GetTextExtent(line1), s2 = dc.GetTextExtent(line2);
  // The second line is right-aligned, so its left end depends on its width and decides where the
  // first must stop.
  const int x2 = videoRect_.right - s2.cx - 4;
  const ui::Rect strip{x0, y0, videoRect_.right, y0 + statusStripHeight_};
  // The first line's clip ends 8 pixels before the second begins; the second may use the whole
  // strip. Both are also limited to the part being repainted.
  const ui::Rect clip1 = strip.Intersect(ui::Rect{x0, y0, x2 - 8, y0 + statusStripHeight_}).Intersect(dc.ClipBox());
  const ui::Rect clip2 = strip.Intersect(dc.ClipBox());
  // Two device contexts on one target give each line its own clip. They do not take over the font
  // and colour chosen above, so the loop sets both again.
  ui::Dc left(dc.Target(), ui::Point{}, &clip1), right(dc.Target(), ui::Point{}, &clip2);
  for (ui::Dc* d : {&left, &right}) {
    d->SelectFont(font);
    d->SetTextColour(kStatusTextColour);
  }
  // Centred in the strip's height, descenders included.
  const auto textY = [&](const ui::Size& s) { return y0 + std::max(statusStripHeight_ - s.cy, 0) / 2; };
  left.TextOut(x0 + 1, textY(s1), line1);
  right.TextOut(x2, textY(s2), line2);
  StartPlaybackAfterPaint();
}

// Posts the start instead of making it inside the paint. startPosted_ lets several paints queue
// only one message, and closing_ keeps a late paint from reviving a window that is going away.
void CQuellvaneMPDlg::StartPlaybackAfterPaint() {
  platform::CsGuard g(WindowLock());
  if (decoderRunning_ || closing_ || startPosted_) return;
  startPosted_ = true;
  PostMessage(kWmUserStartPlayback);
}

// Meant for a start that keeps the GUI thread busy: no paint message would be handled then, so
// UpdateWindow paints the strip directly. Nothing is repainted when FlushStatusLines returns
// false.
void CQuellvaneMPDlg::ShowStatusNow() {
  if (fullScreenWindowsShown_ || !FlushStatusLines()) return;
  InvalidateRect(ui::Rect{videoRect_.left, videoRect_.top, videoRect_.right, videoRect_.top + statusStripHeight_},
                 false);
  UpdateWindow();
}

// ------------------------------------------------------------ mouse
int CQuellvaneMPDlg::OnNcHitTest(ui::Point screen) {
  if (fullScreenWindowsShown_) return ui::kHitClient;
  // Everything but the logo counts as caption, so the window can be dragged by any free spot.
  // Clicks there arrive as the OnNc... messages, which is why the button handlers exist in pairs;
  // the logo stays client area and opens the About box.
  return LogoRect().Contains(ScreenToClient(screen)) ? ui::kHitClient : ui::kHitCaption;
}

void CQuellvaneMPDlg::OnLButtonDown(unsigned buttons, ui::Point p) {
  moveMode_ = false;
  if (fullScreenWindowsShown_) return;
  if (LogoRect().Contains(p)) {
    SendMessage(ui::kWmCommand, kCmdAbout);
    return;
  }
  CRiruDialog::OnLButtonDown(buttons, p);
}

void CQuellvaneMPDlg::OnNcLButtonDown(int hit, ui::Point screen) {
  moveMode_ = false;
  if (!fullScreenWindowsShown_) CRiruDialog::OnNcLButtonDown(hit, screen);
}

void CQuellvaneMPDlg::OnMouseMove(unsigned buttons, ui::Point p) {
  // The pointer put in place by the keyboard move itself does not end it.
  // (Where the pointer is now, not where the event says: a move of the
  // window the event knows nothing of may lie between them.)
  if (!moveMode_ || ui::CursorPos() != moveCursor_) moveMode_ = false;
  if (!fullScreenWindowsShown_) CRiruDialog::OnMouseMove(buttons, p);
}

void CQuellvaneMPDlg::TrackPopup() { ShowPopupMenu(true, 0, 0); }

void CQuellvaneMPDlg::OnRButtonDown(unsigned buttons, ui::Point p) {
  // The menu opens in full screen too; only the base class's handling is left out there.
  TrackPopup();
  if (!fullScreenWindowsShown_) CRiruDialog::OnRButtonDown(buttons, p);
}

void CQuellvaneMPDlg::OnNcRButtonDown(int hit, ui::Point screen) {
  TrackPopup();
  if (!fullScreenWindowsShown_) CRiruDialog::OnNcRButtonDown(hit, screen);
}

void CQuellvaneMPDlg::OnSysCommand(unsigned id, ui::LParam lParam) {
  // The mask clears the low four bits, so the comparison can hold only while kCmdAbout has those
  // bits zero.
  if ((id & 0xFFF0) == kCmdAbout) {
    SendMessage(ui::kWmCommand, kCmdAbout);
    return;
  }
  CRiruDialog::OnSysCommand(id, lParam);
}

bool CQuellvaneMPDlg::OnToolTipText(int controlId, char* text, size_t size) {
  return ChannelTooltipText(records_, controlId - 2100, text, size, ReadIntSetting(Setting::TargetPort));
}

// Returns true only when the key was used, and the application's filter then swallows it. Other
// keys give false and go on to their usual handling without ending the move.
bool CQuellvaneMPDlg::MoveByArrowKey(int key, int step) {
  if (!moveMode_) return false;
  ui::Point d;
  switch (key) {
    case ui::kKeyLeft: d = ui::Point{-5 * step, 0}; break;
    case ui::kKeyUp: d = ui::Point{0, -5 * step}; break;
    case ui::kKeyRight: d = ui::Point{5 * step, 0}; break;
    case ui::kKeyDown: d = ui::Point{0, 5 * step}; break;
    default: return false;
  }
  const ui::Rect r = GetWindowRect();
  SetPosition(r.left + d.x, r.top + d.y);
  // The expected pointer position moves along with the window. If it lagged behind, OnMouseMove
  // would take the pointer's own jump for the user's hand and end the move.
  moveCursor_ = ui::Point{moveCursor_.x + d.x, moveCursor_.y + d.y};
  ui::SetCursorPos(moveCursor_);
  return true;
}

// ------------------------------------------------------------ full screen
void CQuellvaneMPDlg::EnterFullScreen() {
  if (fullScreenWindowsShown_) return;
  const ui::Rect d = ui::DesktopRect();
  // The picture in the shape the window shows it. The video output frames
  // every picture in a 16:9 frame (a 4:3 one between pillars, as the
  // stream's "Wide" and the picture's own shape decide), and the window's
  // video area is 16:9 at every size: full screen shows that frame at 16:9
  // too, whether or not the stream says it is wide-screen.
  const ui::Rect video = FullScreenVideoRect(d);
  fsBackground_ = std::make_unique<FullScreenWindow>(this);
  if (fsBackground_->CreateTopLevel("FullScreen_bgr", d, ui::kStylePopup)) {
    fsVideo_ = std::make_unique<FullScreenWindow>(this);
    // A child is placed relative to its parent, so the desktop's origin is subtracted: on a
    // desktop starting at x = 1920, a picture at 1920 goes to 0. If the child cannot be made,
    // fsVideo_ is empty and callers pass window 0.
    if (!fsVideo_->CreateChild(fsBackground_.get(), kIdFullScreenVideo, video.Offset(-d.left, -d.top),
                               ui::kStyleVisible | ui::kStyleNativeWindow | ui::kStyleMouseTransparent))
      fsVideo_.reset();
  } else {
    fsBackground_.reset();
  }
  if (fsBackground_ && fsVideo_) {
    // Over the desktop's panels too, and with the keyboard: any key ends it.
    fsBackground_->SetFullScreen(true);
    fsBackground_->ShowWindow(true);
    fsBackground_->SetForeground();
    fsVideo_->ShowWindow(true);
    fsBackground_->SetCursorVisible(false);
    fsBackground_->Activate();
  }
  ShowWindow(false);
  // Set even when the pair could not be made, because the player window is hidden by now and
  // LeaveFullScreen must be able to bring it back.
  fullScreenWindowsShown_ = true;
}

void CQuellvaneMPDlg::LeaveFullScreen() {
  if (fullScreenWindowsShown_) {
    // The video window is a child of the background, so it goes first.
    fsVideo_.reset();
    fsBackground_.reset();
    fullScreenWindowsShown_ = false;
  }
  // The size returns to the stored one, replacing the 0 of full screen. fullScreenMode_ is left to
  // the caller.
  sizeIndex_ = NormaliseWindowSize(ReadIntSetting(Setting::window_size));
  ShowWindow(true);
  Activate();
}

void CQuellvaneMPDlg::OnFullScreen() {
  platform::CsGuard g(WindowLock());
  sizeIndex_ = 0;
  // A running decoder is not restarted: its video is held, the full-screen window made, and the
  // output reopened there. If the reopening fails, the window comes back and neither the mode nor
  // the menu's mark changes.
  if (!fullScreenMode_ && decoderRunning_) {
    PlayerDecoderControl.setVideoHold(1);
    EnterFullScreen();
    const uintptr_t window = fsVideo_ ? fsVideo_->NativeWindow() : 0;
    const int gdi = popup_ && popup_->IsChecked(kCmdDirectX) ? 0 : 1;
    if (!PlayerDecoderControl.reopenVideo(window, gdi, 1)) {
      LeaveFullScreen();
      return;
    }
    fullScreenMode_ = true;
  }
  if (popup_) popup_->CheckRadioItem(kCmdWindowSize1, kCmdWindowSize3, kCmdFullScreen);
}

void CQuellvaneMPDlg::OnWindowSize(int n) {
  platform::CsGuard g(WindowLock());
  const int gdi = popup_ && popup_->IsChecked(kCmdDirectX) ? 0 : 1;
  const auto reopenInFrame = [this, gdi] {
    PlayerDecoderControl.setVideoHold(1);
    PlayerDecoderControl.reopenVideo(videoFrame_.NativeWindow(), gdi, 0);
  };
  sizeIndex_ = n;
  if (fullScreenMode_ && decoderRunning_) {
    PlayerDecoderControl.setVideoHold(1);
    LeaveFullScreen();
    // Set a second time because LeaveFullScreen has just loaded the stored size, which is still
    // the old one: the new size is written only further down.
    sizeIndex_ = n;
    PlayerDecoderControl.reopenVideo(videoFrame_.NativeWindow(), gdi, 0);
    fullScreenMode_ = false;
  }
  if (n == 2) reopenInFrame();
  WriteIntSetting(Setting::window_size, n);
  // The order matters: the layout selects the skin and moves the controls, the skin is then
  // applied under them, and PlaceWindow comes last because it keeps the window on the desktop by
  // its new size.
  LayoutForWindowSize();
  ApplySizeSkin();
  PlaceWindow(false);
  if (n == 1) reopenInFrame();
  if (popup_) popup_->CheckRadioItem(kCmdWindowSize1, kCmdWindowSize3, n == 1 ? kCmdWindowSize1 : n == 2 ? kCmdWindowSize2 : kCmdWindowSize3);
}

// ------------------------------------------------------------ the decoder
std::vector<std::string> CQuellvaneMPDlg::BuildArgumentList() const {
  std::vector<std::string> list = records_[currentChannel_].arguments;
  // The channel's arguments have priority: those beyond the limit are cut, and with a full list
  // each display option is logged and dropped.
  if (list.size() > size_t(kMaxChannelArguments)) list.resize(kMaxChannelArguments);
  std::vector<std::string> options;
  if (popup_ && popup_->IsChecked(kCmdShowAudioLevel)) options.push_back("/audiolevel");
  if (popup_ && popup_->IsChecked(kCmdShowTimer)) options.push_back("/timer");
  if (popup_ && popup_->IsChecked(kCmdDirectX)) options.push_back("/x");
  if (fullScreenMode_) options.push_back("/fs");
  for (const std::string& o : options) {
    if (list.size() >= size_t(kMaxChannelArguments)) {
      LogLine("Channel %d has %d arguments: the display option %s finds no room", currentChannel_,
              int(records_[currentChannel_].arguments.size()), o.c_str());
      continue;
    }
    list.push_back(o);
  }
  return list;
}

// The caller must hold WindowLock. Does nothing while the decoder runs or the window closes, so
// callers that want a restart stop it first.
void CQuellvaneMPDlg::StartChannelPlayback() {
  if (decoderRunning_ || closing_) return;
  if (fullScreenAtFirstStart_) {
    // "Show Full Screen on Start": the first start is made in full screen, as
    // a restart in full screen is (the video output opens in the full-screen
    // window, not moved there while the decoder may be restarting). It comes
    // from the window's loop after the paint that asks for it: the window
    // manager has shown the window by then (hidden sooner, the manager could
    // show it after all), and the full-screen windows are not made inside a
    // paint.
    PostMessage(kWmUserFullScreenStart);
    return;
  }
  LogLevel = ReadIntSetting(Setting::LOG);
  // The early log of a start: a file in the settings folder.
  if (LogLevel.load() != 0) OpenLogFileAt(SettingsFolder() + "tranport_log.txt");
  // Set before the start itself: a paint during it, such as the one ShowStatusNow forces, would
  // otherwise find no decoder running and post another start.
  decoderRunning_ = true;
  const std::vector<std::string> list = BuildArgumentList();
  if (fullScreenMode_) {
    // Returns at once when the pair is already shown, so a restart in full screen keeps its
    // windows. The decoder has to know the video window before it starts.
    EnterFullScreen();
    PlayerDecoderControl.setVideoWindow(fsVideo_ ? fsVideo_->NativeWindow() : 0);
  } else {
    PlayerDecoderControl.setVideoWindow(videoFrame_.NativeWindow());
  }
  // Both multicast settings are reset before every start, so a value left from an earlier one is
  // gone.
  RemoveSetting(Setting::EnableMulticastIP);
  WriteTextSetting(Setting::MulticastIP, "");
  // The pointers refer to the strings in list, which must stay unchanged until start returns. The
  // closing null follows the convention of main's argv and is not counted.
  std::vector<const char*> argv;
  for (const std::string& a : list) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  PlayerDecoderControl.start(int(list.size()), argv.data());
  Invalidate(false);
  UpdateWindow();
}

// The caller must hold WindowLock. A second call does nothing, which lets EndModalLoop and
// DestroyWindow both stop the playback.
void CQuellvaneMPDlg::StopChannelPlayback() {
  if (!decoderRunning_) return;
  PlayerDecoderControl.stop(-1);
  decoderRunning_ = false;
  // The full-screen pair stays while the mode is on, so that a restart does not flash the player
  // window in between.
  if (fullScreenWindowsShown_ && !fullScreenMode_) LeaveFullScreen();
}

void CQuellvaneMPDlg::PlayChannel(int n) {
  // Record 0 holds an opened file, 1 to 5 the channel buttons and 6 a channel asked for by a
  // control request. Numbers outside the records are pulled to the nearest one.
  currentChannel_ = std::clamp(n, 0, kChannelRecords - 1);
  SelectChannel();
  platform::CsGuard g(WindowLock());
  // Playback starts afresh even when the channel is the current one; SaveChannelPreset relies on
  // this to apply changed arguments.
  StopChannelPlayback();
  StartChannelPlayback();
}

// Exactly one button is down for channels 1 to 5 and none for records 0 and 6. The number is
// stored each time, so LoadChannels must have set it before the first call.
void CQuellvaneMPDlg::SelectChannel() {
  for (int i = 1; i <= 5; ++i)
    if (channelButtons_[i - 1].IsWindow())
      channelButtons_[i - 1].SetState(i == currentChannel_ ? CRiruButton::kDown : CRiruButton::kUp);
  WriteIntSetting(Setting::current_channel, currentChannel_);
}

void CQuellvaneMPDlg::OnOpenFile() {
  char cwd[PATH_MAX];
  // A file dialog may change the working folder of the process. It is put back before the result
  // is looked at, so a cancelled dialog leaves no change either.
  const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  std::string path;
  // The stream files the writer makes come first, then the system's two.
  const bool chosen = ui::FileOpenDialog(
      this, "Stream file (*.rvxq)|*.rvxq|RAW RVX-Q7 file (*.rvxq7)|*.rvxq7|All files (*.*)|*.*|", &path);
  if (haveCwd && ::chdir(cwd) != 0) LogLine("Cannot return to the folder %s", cwd);
  if (!chosen) return;
  // The path is one argument, whatever characters it holds.
  SetRecordArguments(&records_[0], BuildFileArguments(path));
  PlayChannel(0);
  ShowWindow(true);
}

void CQuellvaneMPDlg::PlayControlRequest(ui::Message& m) {
  auto* payload = dynamic_cast<ControlRequestPayload*>(m.payload.get());
  // A message without a request in its payload is ignored.
  if (!payload || !payload->request) return;
  ControlRequest& r = *payload->request;
  if (m.id == kWmUserPlayFile) {
    // The login and the password are in place before PlayChannel, because the start it makes is
    // the one that needs them.
    WriteTextSetting(Setting::AuthLogin_dyn, r.login.c_str());
    SetHttpPlaybackKey(r.password.c_str());
    SetRecordArguments(&records_[0], BuildFileArguments(r.path));
    PlayChannel(0);
    ShowWindow(true);
    return;
  }
  {
    // The lock covers only the change of the record; PlayChannel takes it again for the restart.
    platform::CsGuard g(WindowLock());
    if (r.arguments.size() > size_t(kMaxChannelArguments)) r.arguments.resize(kMaxChannelArguments);
    SetRecordArguments(&records_[6], std::move(r.arguments));
  }
  PlayChannel(6);
}

void CQuellvaneMPDlg::OnStatusTimer(unsigned id) {
  // Runs for whichever timer fired; the work inside the next test belongs to the status timer
  // alone.
  PulseSystemTimer();
  if (id == kStatusTimerId) {
    // The slider has the last word: a mixer volume changed elsewhere is set back to the slider's
    // position. A noted volume of 0 is left as it is, and -1 means that nothing is pending.
    if (pendingMixerVolume_ > 0 && pendingMixerVolume_ != slider_.GetPos() && mixer_)
      mixer_->ApplyVolume(slider_.GetPos());
    pendingMixerVolume_ = -1;
    if (!fullScreenWindowsShown_ && FlushStatusLines())
      InvalidateRect(ui::Rect{videoRect_.left, videoRect_.top, videoRect_.right, videoRect_.top + statusStripHeight_},
                     false);
    // A stop asked for from outside (SIGTERM, Ctrl+C, the X display lost)
    // closes the window.
    if (StopAskedFromOutside()) {
      // The close runs to its end inside this call, so the handler must not go on using the
      // window.
      SendMessage(ui::kWmSysCommand, ui::kScClose);
      return;
    }
    if (PlayerDecoderControl.controlListenerFailure) NoteProblem(PlayerDecoderControl.controlListenerFailure());
    TellProblems();
  }
  // The decoder asks for a restart through this event. The input's failure is fetched first, while
  // it still belongs to the start that is ending.
  if (Polled(SystemReqStartEvent)) {
    // The start that ends here may have had no input to open.
    if (PlayerDecoderControl.inputFailure) NoteProblem(PlayerDecoderControl.inputFailure());
    platform::CsGuard g(WindowLock());
    StopChannelPlayback();
    // A file that ended is not played again; one whose format changed is.
    if (StreamFileEndedAt(EmergencyExit.load(), Polled(Rx().SystemEndOfFileEvent)))
      EmptyRecordAtEndOfFile(&records_[currentChannel_]);
    SelectChannel();
    StartChannelPlayback();
  }
  // Starts nothing itself: it refills record 0 with a bare command line and sets the exit code.
  if (Polled(RestartDecoderEvent)) {
    ParseIntoRecord("QuellvaneTransport /player", &records_[0]);
    SelectChannel();
    EmergencyExit = kExitStop;
  }
}

// Each text is told once in the window's life: one already waiting or already shown is dropped, so
// a failure repeated at every restart does not bring up a new box each time.
void CQuellvaneMPDlg::NoteProblem(const std::string& text) {
  if (text.empty()) return;
  for (const auto* list : {&pendingProblems_, &toldProblems_})
    if (std::find(list->begin(), list->end(), text) != list->end()) return;
  // The waiting time counts from the first problem of a batch; later ones join it without
  // prolonging the wait.
  if (pendingProblems_.empty()) problemsSince_ = platform::TimeGetTime();
  pendingProblems_.push_back(text);
}

void CQuellvaneMPDlg::TellProblems() {
  // What the first starts find comes together in one message: the control
  // listener's port at the first start, the input's at the first restart.
  if (pendingProblems_.empty() || platform::TimeGetTime() - problemsSince_ < 1500) return;
  std::string text;
  int inUse = 0;
  // Taken by copy, because the first letter is changed for display while pendingProblems_ must
  // keep the original text: NoteProblem compares against it later. NoteProblem refuses empty
  // texts, so line[0] exists.
  for (std::string line : pendingProblems_) {
    // Counts the problems that contain the system's text for an address in use. The count picks
    // the closing sentence: none, "it" for one, "them" for more.
    inUse += line.find(std::strerror(EADDRINUSE)) != std::string::npos;
    // The cast is needed because toupper is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    line[0] = char(std::toupper(static_cast<unsigned char>(line[0])));
    text += line + ".\n";
    LogConsole("%s\n", line.c_str());
  }
  text += inUse == 0   ? "\nThis player tries again at every start."
          : inUse == 1 ? "\nAnother program, perhaps another player, uses it. This player tries again at every start."
                       : "\nAnother program, perhaps another player, uses them. This player tries again at every start.";
  toldProblems_.insert(toldProblems_.end(), pendingProblems_.begin(), pendingProblems_.end());
  pendingProblems_.clear();
  auto payload = std::make_unique<ProblemsPayload>();
  payload->text = text;
  // Posted so that the message box, which runs a message loop of its own, opens outside the
  // timer's handler.
  PostMessage(kWmUserTellProblems, 0, 0, std::move(payload));
}

void CQuellvaneMPDlg::OnHScroll(int, int, ui::Wnd* bar) {
  if (bar != &slider_) return;
  // The mixer follows the slider at once while it is dragged. The icon is updated even without a
  // usable mixer.
  if (mixer_ && mixer_->Usable()) mixer_->ApplyVolume(slider_.GetPos());
  UpdateSpeakerIcon();
}

// ------------------------------------------------------------ closing
void CQuellvaneMPDlg::OnClose() {
  for (int k = 0; k < 16; ++k) PlayerDecoderControl.sendCloseRequest();
  PlayerDecoderControl.stop(0);
  ui::Dialog::OnOK();
}

void CQuellvaneMPDlg::EndModalLoop(int result) {
  {
    platform::CsGuard g(WindowLock());
    // Set under the lock before the stop, so that a start message or a paint still to come finds
    // it and starts nothing.
    closing_ = true;
    for (int k = 0; k < 16; ++k) PlayerDecoderControl.sendCloseRequest();
    StopChannelPlayback();
  }
  CRiruDialog::EndModalLoop(result);
}

bool CQuellvaneMPDlg::DestroyWindow() {
  // Makes a second call harmless, such as the destructor's after the window has already been
  // destroyed.
  if (!IsWindow()) return false;
  {
    platform::CsGuard g(WindowLock());
    // Repeated here for a window destroyed without passing through EndModalLoop.
    closing_ = true;
    StopChannelPlayback();
  }
  KillTimer(kStatusTimerId);
  // The hook is removed only by the window that is registered, so another window's registration
  // survives.
  if (g_statusWindow == this) {
    Out().RecordingWaitHook = nullptr;
    g_statusWindow = nullptr;
  }
  mixer_.reset();
  // The full-screen windows go before the player window whose handle they hold, the child before
  // its parent.
  fsVideo_.reset();
  fsBackground_.reset();
  return CRiruDialog::DestroyWindow();
}

void CQuellvaneMPDlg::OnDestroy() {
  // The window's rectangle is still available at this point; PlaceWindow reads the saved corner at
  // the next start.
  const ui::Rect r = GetWindowRect();
  WriteIntSetting(Setting::window_left, r.left);
  WriteIntSetting(Setting::window_top, r.top);
}

}  // namespace player
