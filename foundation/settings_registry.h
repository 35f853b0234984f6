// Every key of the settings file, one row each: its text as stored, its
// type, its default, its range or choices, and which options or menus store
// it. The program reads and writes a key only through this registry, so a
// key's text and default are written in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/settings.h"

enum class Setting : int {
  // Start-up settings, in the order the start-up reads them.
  EnableRebufferOnUnderflow,
  EnableLatencyControl,
  NetworkTransport,
  Freeze,
  E1_transport,
  STREAM_TIMEOUT,
  AUTOJITTER,
  NETWORK_JITTER,
  NETWORK_JITTER2,
  AUTOJITTERTIMEOUT,
  EnableMulticastIP,
  MulticastIP,
  EnableReliableIP,
  ReliableIP,
  TargetPort,
  InvertFields,
  InputStandard,
  OutputStandard,
  OutputAuto,
  AutoFields,
  Fix1080i,
  Fix720p,
  UseBlackMagic,
  Wide,
  MirrorPrompter,
  AjaUseCh2,
  FullDuplex,
  NTSCJ,
  AV_SyncAdjust,
  AV_TimingRefAdjust,
  AV_TimingRefAdjustH,
  AddVideoBuffer,
  EnableStandByImage,
  StandbyDelayTimeSec,
  EnableCCOutput,
  Enable24BitsAudio,
  SdiAudChannels,
  SdiComponentLevels,
  SDI2_Mode,
  ShowTimer,
  EnableVANC,
  Enable10bitDither,
  ResetAjaOnStart,
  ShowAudioLevel,
  UseOpenGL,
  TCP,
  Tag_VR,
  VRMode,
  SecondIP,
  ForceFileFormat,
  AudioSamplingRate,
  // Picture geometry (loaded at every start, saved at a restart).
  ColorSpace,
  ResW,
  ResH,
  Enable2Slice,
  SliceW0, SliceW1, SliceW2, SliceW3, SliceW4, SliceW5, SliceW6, SliceW7,
  SliceH0, SliceH1, SliceH2, SliceH3, SliceH4, SliceH5, SliceH6, SliceH7,
  // The rows of ResH the stream's pictures show (0: all of them).
  PictureH,
  // Log, front panel and its menus.
  LOG,
  ShowConsole,
  NEWLCD,
  LCDPort,
  UsePSF,
  DisableHalfDuplex,
  UpgradeProgram,
  ApplianceFolder,
  SMPTEcomp,
  EnableSDI,
  EnableMAPCA,
  EnableSDIAudio,
  EnableXLR,
  EnableAES,
  // Transport.
  EnableTCP,
  DisableAnyPort,
  RandomizeUDP,
  HttpTimeoutMs,
  ReliableIPWaitMs,
  TimeShift,
  AuthLogin_dyn,
  WanDevice_SANGSTRM0,
  WanDevice_SANGSTRM1,
  WanDevice_WANPIPE1_IF0,
  WanDevice_WANPIPE3_IF0,
  // Outputs, HTTP control and the player window.
  VR,
  ControlWebHost,
  FullScreenOnStart,
  window_size,
  window_left,
  window_top,
  current_channel,
  channel_name_1, channel_name_2, channel_name_3, channel_name_4, channel_name_5,
  channel_arguments_1, channel_arguments_2, channel_arguments_3, channel_arguments_4, channel_arguments_5,
  channel_arguments_6,
  kCount
};

enum class SettingType : uint8_t { kInt, kText };

struct SettingInfo {
  Setting id;
  const char* key;           // the attribute's name in the settings file
  SettingType type;
  int intDefault;            // kInt
  const char* textDefault;   // kText
  int minimum, maximum;      // kInt: the range the program uses (informative where no reader limits it)
  std::span<const int> choices;  // kInt: the only values a checked read accepts (empty: any)
  const char* storedBy;      // options and menus that write it, or ""
  bool kept;                 // kept for stored files: nothing in the program acts on it
};

std::span<const SettingInfo> SettingRows();
const SettingInfo& SettingRow(Setting s);
const char* SettingKey(Setting s);
// The row of a key text, or null when the registry has none.
const SettingInfo* FindSettingRow(std::string_view key);
// SliceW0..SliceW7 and SliceH0..SliceH7 by slice number (0..7).
Setting SliceWidthSetting(int k);
Setting SliceHeightSetting(int k);
// channel_name_1..5 and channel_arguments_1..6 by channel number.
Setting ChannelNameSetting(int n);
Setting ChannelArgumentsSetting(int n);

// Reads with the row's default.
int ReadIntSetting(Setting s);
// Reads with the row's default, held to the row's range.
int ReadIntSettingInRange(Setting s);
// Reads with a default taken from the program's state (a window's current
// position, the slice size read before), not the row's.
int ReadIntSettingOr(Setting s, int fallback);
// Reads a value that must be one of the row's choices; any other value is
// replaced by the default, in memory and in the settings.
int ReadCheckedIntSetting(Setting s);
void WriteIntSetting(Setting s, int value);
// Copies the stored text (or the default) into out (kSettingTextSize bytes);
// returns out, or the default itself while the store is closed.
const char* ReadTextSetting(Setting s, char* out);
const char* ReadTextSettingOr(Setting s, char* out, const char* fallback);
void WriteTextSetting(Setting s, const char* value);
// Removes the key from the settings file.
void RemoveSetting(Setting s);
