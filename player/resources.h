// The player's resources: bitmap, control, command, message and string ids,
// the window sizes, and the texts of the string table.
#pragma once

#include <string>

#include "platform/ui/messages.h"

namespace player {

// Bitmaps (drawn by skin_art.cpp).
enum BitmapId : int {
  kBmpSkinSize1 = 138,  // 1293 x 845
  kBmpLogo = 146,
  kBmpTitle = 148,
  kBmpChannel1Up = 153,  // channel N: 151 + 2N unchecked, 152 + 2N checked
  kBmpChannel5Checked = 162,
  kBmpCloseHover = 168,
  kBmpMinimiseHover = 166,
  kBmpClose = 167,
  kBmpMaximisePressed = 169,
  kBmpMaximise = 170,
  kBmpMaximiseHover = 171,
  kBmpMinimisePressed = 172,
  kBmpMinimise = 173,
  kBmpClosePressed = 174,
  kBmpSkinSize2 = 179,  // 444 x 350
  kBmpSkinSize3 = 180,  // 337 x 290
  kBmpSmallTitle = 181,
  kBmpSpeakerLow = 197,
  kBmpSpeakerMid = 198,
  kBmpSpeakerHigh = 199,
  kBmpArtwork = 227,
  kBmpDrawer = 228,  // the drawer's own picture
  kBmpSliderTrack = 309,
  kBmpSliderThumb = 310,
};
constexpr int ChannelBitmapUp(int n) { return 151 + 2 * n; }
constexpr int ChannelBitmapChecked(int n) { return 152 + 2 * n; }

// Controls of the player window.
enum ControlId : int {
  kIdVolumeSlider = 1005,
  kIdSpeaker = 1006,
  kIdMinimiseButton = 1054,
  kIdMaximiseButton = 1055,
  kIdCloseButton = 1056,
  kIdFullScreenBackground = 1998,
  kIdFullScreenVideo = 1999,
  kIdVideoFrame = 2000,
  kIdChannelButton1 = 2101,  // to 2105
};

// Commands (menu items and accelerators).
enum CommandId : int {
  kCmdAbout = 16,
  kCmdMove = 1010,
  kCmdAlwaysOnTop = 1011,
  kCmdOpenFile = 32771,
  kCmdWindowSize1 = 32772,
  kCmdFullScreen = 32773,
  kCmdFullScreenOnStart = 32774,
  kCmdShowTimer = 32775,
  kCmdShowAudioLevel = 32776,
  kCmdConfigureChannel1 = 32777,  // to 32781
  kCmdMoveToOrigin = 32782,
  kCmdWindowItem = 32783,
  kCmdDirectX = 32785,
  kCmdWindowSize2 = 32787,
  kCmdWindowSize3 = 32788,
  kCmdNetworkJitter = 32789,
  kCmdShowConsole = 32790,
  kCmdEnableVr = 32791,
};

// Window messages.
constexpr unsigned kWmUserPlayChannel = 1624;  // play channel record 6
constexpr unsigned kWmUserPlayFile = 1625;     // play the handed-over path or URL
constexpr unsigned kWmMixerControlChange = 0x3D1;  // the master volume changed
constexpr unsigned kWmUserTellProblems = 1626;     // tell what the decoder's start could not take
constexpr unsigned kWmUserStartPlayback = 1627;    // start the decoder, once the window is painted
constexpr unsigned kWmUserFullScreenStart = 1628;  // the first start, in full screen ("Show Full Screen on Start")

// Timer of the window (every 500 ms).
constexpr unsigned kStatusTimerId = 11;
constexpr unsigned kStatusTimerMs = 500;

// The string table.
std::string LoadResourceString(int id);

}  // namespace player
