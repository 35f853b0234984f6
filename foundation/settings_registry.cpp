/*
 * Ties each Setting to one fixed table row with its stored key, type, default and limits, and
 * reads or writes settings through those rows. The table is checked at compile time to stand in
 * the order of the enum, so finding a row is plain indexing. An accessor takes the key, and
 * usually the default, from the row and passes them to the settings store, which holds the values,
 * locks and saves; this code keeps no changeable state of its own. Limits are applied on reading,
 * and only by the readers that ask for them; writes pass the value on as given. Until initXML has
 * opened the store, reads yield the default and writes do nothing.
 */
#include "foundation/settings_registry.h"

#include <cstdio>
#include <string>

#include "foundation/log.h"

namespace {

// Each list must be in ascending order, because OneOf takes its first and last entries as the
// row's minimum and maximum. The rows hold spans over these arrays, not copies, so the arrays must
// last as long as the table.
constexpr int kStandards[] = {0, 1, 2, 4, 5, 6, 7, 8};
constexpr int kFieldDelays[] = {0, 1, 2};
constexpr int kColorSpaces[] = {0, 1};
constexpr int kSliceCounts[] = {0, 2, 4, 8};
// The full int range marks a row without limits: clamping to it leaves every value as it was.
constexpr int kIntMin = INT32_MIN;
constexpr int kIntMax = INT32_MAX;

using T = SettingType;
using S = Setting;

// A row with an empty list of choices, so ReadCheckedIntSetting returns its value unchecked; lo
// and hi matter only to ReadIntSettingInRange.
constexpr SettingInfo Int(S id, const char* key, int def, const char* storedBy = "", int lo = kIntMin,
                          int hi = kIntMax) {
  return SettingInfo{id, key, T::kInt, def, "", lo, hi, {}, storedBy, false};
}
// The range 0 to 1 turns a stored 5 into 1 in ReadIntSettingInRange, while ReadIntSetting still
// returns 5.
constexpr SettingInfo Flag(S id, const char* key, int def, const char* storedBy = "") {
  return Int(id, key, def, storedBy, 0, 1);
}
// The range taken from the list is looser than the list: with kStandards it runs from 0 to 8 and
// lets 3 through, which the list leaves out. Only ReadCheckedIntSetting compares with the list
// itself. The list must not be empty, since front and back are read from it.
constexpr SettingInfo OneOf(S id, const char* key, int def, std::span<const int> choices, const char* storedBy = "") {
  return SettingInfo{id, key, T::kInt, def, "", choices.front(), choices.back(), choices, storedBy, false};
}
// Differs from an Int row without limits only in the last member, which is true here and false in
// the other helpers.
constexpr SettingInfo Kept(S id, const char* key, int def, const char* storedBy = "") {
  return SettingInfo{id, key, T::kInt, def, "", kIntMin, kIntMax, {}, storedBy, true};
}
// The integer default and both limits are 0 as fillers, so a text row is meant for the text
// accessors; ReadIntSettingInRange would clamp whatever it holds to 0.
constexpr SettingInfo Text(S id, const char* key, const char* def, const char* storedBy = "") {
  return SettingInfo{id, key, T::kText, 0, def, 0, 0, {}, storedBy, false};
}

// Slices 4 to 7 are read with the value read for slice 3 (ReadIntSettingOr);
// their rows hold the size a missing slice 3 gives.
constexpr SettingInfo kRows[] = {
    Kept(S::EnableRebufferOnUnderflow, "EnableRebufferOnUnderflow", 0),
    Flag(S::EnableLatencyControl, "EnableLatencyControl", 1, "menu 4035"),
    Int(S::NetworkTransport, "NetworkTransport", 1, "/ip /ip2 /mip /mip2 /rip /t1 /e1, input menus", 0, 2),
    Kept(S::Freeze, "Freeze", 0),
    Flag(S::E1_transport, "E1_transport", 0, "/t1 /e1, input menu"),
    Int(S::STREAM_TIMEOUT, "STREAM_TIMEOUT", 15000),
    Flag(S::AUTOJITTER, "AUTOJITTER", 0, "menu 5116"),
    Int(S::NETWORK_JITTER, "NETWORK_JITTER", 5, "jitter menus, player window"),
    Int(S::NETWORK_JITTER2, "NETWORK_JITTER2", 5, "jitter menus, player window"),
    Int(S::AUTOJITTERTIMEOUT, "AUTOJITTERTIMEOUT", 10, "menu 5400-"),
    Flag(S::EnableMulticastIP, "EnableMulticastIP", 0, "/ip /ip2 /mip /mip2, input menus, HTTP control"),
    Text(S::MulticastIP, "MulticastIP", "224.1.1.1", "/mip, input menus, HTTP control"),
    Flag(S::EnableReliableIP, "EnableReliableIP", 0, "/rip /nrip"),
    // No encoder address is built in: without the setting there is none.
    Text(S::ReliableIP, "ReliableIP", "", "/rip"),
    Int(S::TargetPort, "TargetPort", 1770, "/p, port menu", 1, 65535),
    OneOf(S::InvertFields, "InvertFields", 2, kFieldDelays, "stream metadata"),
    OneOf(S::InputStandard, "InputStandard", 0, kStandards, "standard switch"),
    OneOf(S::OutputStandard, "OutputStandard", 0, kStandards, "standard switch"),
    Flag(S::OutputAuto, "OutputAuto", 1),
    Flag(S::AutoFields, "AutoFields", 1),
    Flag(S::Fix1080i, "Fix1080i", 0, "start-up (0 while OutputAuto)"),
    Flag(S::Fix720p, "Fix720p", 0, "start-up (0 while OutputAuto)"),
    Kept(S::UseBlackMagic, "UseBlackMagic", 0),
    Int(S::Wide, "Wide", 0, "stream metadata"),
    Kept(S::MirrorPrompter, "MirrorPrompter", 0),
    Kept(S::AjaUseCh2, "AjaUseCh2", 0),
    Flag(S::FullDuplex, "FullDuplex", 0, "menu 7012"),
    Flag(S::NTSCJ, "NTSCJ", 0),
    Int(S::AV_SyncAdjust, "AV_SyncAdjust", 0, "/async", -100000, 100000),
    Int(S::AV_TimingRefAdjust, "AV_TimingRefAdjust", 0),
    Int(S::AV_TimingRefAdjustH, "AV_TimingRefAdjustH", 0),
    Int(S::AddVideoBuffer, "AddVideoBuffer", 0, "/addvb", 0, 1000),
    Flag(S::EnableStandByImage, "EnableStandByImage", 1),
    Int(S::StandbyDelayTimeSec, "StandbyDelayTimeSec", 10),
    Flag(S::EnableCCOutput, "EnableCCOutput", 1),
    Flag(S::Enable24BitsAudio, "Enable24BitsAudio", 1),
    Int(S::SdiAudChannels, "SdiAudChannels", 8),
    Kept(S::SdiComponentLevels, "SdiComponentLevels", 0),
    Int(S::SDI2_Mode, "SDI2_Mode", 0, "menu 4041-"),
    Flag(S::ShowTimer, "ShowTimer", 0, "player window"),
    Int(S::EnableVANC, "EnableVANC", 0, "menus 4043-4046", 0, 2),
    Flag(S::Enable10bitDither, "Enable10bitDither", 0),
    Kept(S::ResetAjaOnStart, "ResetAjaOnStart", 1),
    Flag(S::ShowAudioLevel, "ShowAudioLevel", 0, "player window"),
    Kept(S::UseOpenGL, "UseOpenGL", 1),
    Flag(S::TCP, "TCP", 0, "/udp /tcp, input menu"),
    Kept(S::Tag_VR, "Tag_VR", 0),
    Int(S::VRMode, "VRMode", 0, "stream metadata"),
    Text(S::SecondIP, "SecondIP", "", "/mip2 /nip2, second-address menu"),
    Flag(S::ForceFileFormat, "ForceFileFormat", 0),
    Int(S::AudioSamplingRate, "AudioSamplingRate", 48000),
    OneOf(S::ColorSpace, "ColorSpace", 0, kColorSpaces, "restart"),
    Int(S::ResW, "ResW", 480, "restart, stream metadata", 32, 4096),
    Int(S::ResH, "ResH", 480, "restart, stream metadata", 32, 4096),
    OneOf(S::Enable2Slice, "Enable2Slice", 0, kSliceCounts, "restart, stream metadata"),
    Int(S::SliceW0, "SliceW0", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW1, "SliceW1", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW2, "SliceW2", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW3, "SliceW3", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW4, "SliceW4", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW5, "SliceW5", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW6, "SliceW6", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceW7, "SliceW7", 960, "restart, stream metadata", 16, 4096),
    Int(S::SliceH0, "SliceH0", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH1, "SliceH1", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH2, "SliceH2", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH3, "SliceH3", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH4, "SliceH4", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH5, "SliceH5", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH6, "SliceH6", 544, "restart, stream metadata", 16, 4096),
    Int(S::SliceH7, "SliceH7", 544, "restart, stream metadata", 16, 4096),
    Int(S::PictureH, "PictureH", 0, "restart, stream metadata", 0, 4096),
    Int(S::LOG, "LOG", 0, "", 0, 2),
    Flag(S::ShowConsole, "ShowConsole", 0, "player window"),
    Int(S::NEWLCD, "NEWLCD", 1),
    Text(S::LCDPort, "LCDPort", ""),
    Flag(S::UsePSF, "UsePSF", 0, "menu 5505"),
    Flag(S::DisableHalfDuplex, "DisableHalfDuplex", 0),
    Text(S::UpgradeProgram, "UpgradeProgram", ""),
    Text(S::ApplianceFolder, "ApplianceFolder", "/opt/quellvane/"),
    Int(S::SMPTEcomp, "SMPTEcomp", 0, "menu 4031-"),
    Flag(S::EnableSDI, "EnableSDI", 0, "output menus"),
    Flag(S::EnableMAPCA, "EnableMAPCA", 0, "output menus"),
    Flag(S::EnableSDIAudio, "EnableSDIAudio", 0, "audio menus"),
    Flag(S::EnableXLR, "EnableXLR", 0, "audio menus"),
    Flag(S::EnableAES, "EnableAES", 0, "audio menus"),
    Flag(S::EnableTCP, "EnableTCP", 0),
    Flag(S::DisableAnyPort, "DisableAnyPort", 0),
    Flag(S::RandomizeUDP, "RandomizeUDP", 0),
    Int(S::HttpTimeoutMs, "HttpTimeoutMs", 10000, "", 100, 600000),
    Int(S::ReliableIPWaitMs, "ReliableIPWaitMs", 300, "", 0, 10000),
    Text(S::TimeShift, "TimeShift", "", "HTTP control"),
    Text(S::AuthLogin_dyn, "AuthLogin_dyn", "", "HTTP control, player window"),
    Text(S::WanDevice_SANGSTRM0, "WanDevice_SANGSTRM0", ""),
    Text(S::WanDevice_SANGSTRM1, "WanDevice_SANGSTRM1", ""),
    Text(S::WanDevice_WANPIPE1_IF0, "WanDevice_WANPIPE1_IF0", ""),
    Text(S::WanDevice_WANPIPE3_IF0, "WanDevice_WANPIPE3_IF0", ""),
    Flag(S::VR, "VR", 0, "player window"),
    Text(S::ControlWebHost, "ControlWebHost", ""),
    Flag(S::FullScreenOnStart, "FullScreenOnStart", 0, "player window"),
    Int(S::window_size, "window_size", 1, "player window"),
    // The window's position: read with the position it has.
    Int(S::window_left, "window_left", 0, "player window"),
    Int(S::window_top, "window_top", 0, "player window"),
    Int(S::current_channel, "current_channel", 1, "player window, HTTP control", 0, 6),
    // "none" stands for a record never stored: the player stores its default.
    Text(S::channel_name_1, "channel_name_1", "none", "player window"),
    Text(S::channel_name_2, "channel_name_2", "none", "player window"),
    Text(S::channel_name_3, "channel_name_3", "none", "player window"),
    Text(S::channel_name_4, "channel_name_4", "none", "player window"),
    Text(S::channel_name_5, "channel_name_5", "none", "player window"),
    Text(S::channel_arguments_1, "channel_arguments_1", "none", "player window"),
    Text(S::channel_arguments_2, "channel_arguments_2", "none", "player window"),
    Text(S::channel_arguments_3, "channel_arguments_3", "none", "player window"),
    Text(S::channel_arguments_4, "channel_arguments_4", "none", "player window"),
    Text(S::channel_arguments_5, "channel_arguments_5", "none", "player window"),
    Text(S::channel_arguments_6, "channel_arguments_6", "none", "player window, HTTP control"),
};

constexpr bool RowsInOrder() {
  // The count is compared first, so an enumerator added without a row, or a row without an
  // enumerator, fails here before the ids are compared one by one.
  if (std::size(kRows) != size_t(S::kCount)) return false;
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (kRows[i].id != S(i)) return false;
  return true;
}
// SettingRow indexes without a search and relies on this. It also proves that the numbered
// settings, such as SliceW0 to SliceW7, follow one another in the enum as their rows do, which
// Offset needs.
static_assert(RowsInOrder(), "one row per Setting, in the order of the enum");

// Steps k places from the first setting of a consecutive run and holds k inside the run, so a bad
// index never reaches an unrelated setting. With a count of 8, k = 9 gives the last entry, 7, and
// k = -1 gives the first. The count must be at least 1.
Setting Offset(Setting first, int k, int count) {
  if (k < 0) k = 0;
  if (k >= count) k = count - 1;
  return Setting(int(first) + k);
}

}  // namespace

std::span<const SettingInfo> SettingRows() { return kRows; }

// There is no bounds check: s must be a real setting, below kCount.
const SettingInfo& SettingRow(Setting s) { return kRows[size_t(s)]; }

const char* SettingKey(Setting s) { return SettingRow(s).key; }

// Compares the whole key, with case, and returns null when no row has it. Blanks are not turned
// into underscores here as the store does with its keys, so "channel name 1" finds nothing.
const SettingInfo* FindSettingRow(std::string_view key) {
  for (const SettingInfo& r : kRows)
    if (key == r.key) return &r;
  return nullptr;
}

// Slices count from 0, while the channel functions below count from 1.
Setting SliceWidthSetting(int k) { return Offset(S::SliceW0, k, 8); }
Setting SliceHeightSetting(int k) { return Offset(S::SliceH0, k, 8); }
// There are five names but six argument records, so channel 6 gives channel_name_5 here and
// channel_arguments_6 below. Channel 0 gives the first record in both.
Setting ChannelNameSetting(int n) { return Offset(S::channel_name_1, n - 1, 5); }
Setting ChannelArgumentsSetting(int n) { return Offset(S::channel_arguments_1, n - 1, 6); }

// Returns the stored number without checking it against the row. The default stands in for a
// missing or empty value, but text that is no number, such as "ab", reads as 0.
int ReadIntSetting(Setting s) { return GetIntSetting(SettingKey(s), SettingRow(s).intDefault); }

int ReadIntSettingInRange(Setting s) {
  const SettingInfo& r = SettingRow(s);
  const int v = GetIntSetting(r.key, r.intDefault);
  // An outlying value moves to the nearest limit, not to the default: TargetPort stored as 70000
  // reads as 65535, and as 0 it reads as 1. The file keeps what it held.
  return v < r.minimum ? r.minimum : v > r.maximum ? r.maximum : v;
}

// The caller's fallback replaces the row's default, for values that depend on another one: if
// slice 3 was read as 1280 wide, a missing SliceW4 becomes 1280 instead of the row's 960. The
// result is not limited to the row's range.
int ReadIntSettingOr(Setting s, int fallback) { return GetIntSetting(SettingKey(s), fallback); }

// Accepts only a listed value and repairs the store otherwise: Enable2Slice stored as 3 is
// reported, replaced by 0 and returned as 0. The check sees the converted number, so InvertFields
// holding "ab" counts as 0, a listed value, and is kept rather than replaced by the default 2.
int ReadCheckedIntSetting(Setting s) {
  const SettingInfo& r = SettingRow(s);
  const int v = GetIntSetting(r.key, r.intDefault);
  // A row without a list is returned as read, not even clamped to its range.
  if (r.choices.empty()) return v;
  for (int a : r.choices)
    if (v == a) return v;
  ConsolePrintf("Setting %s=%d is not a value it takes: %d is used and stored in its place\n", r.key, v,
                r.intDefault);
  // This read can therefore write the settings file, at once unless a SettingsWriteBatch is open.
  // Each listed default is itself among its choices, so the stored replacement passes the next
  // check.
  SetIntSetting(r.key, r.intDefault);
  return r.intDefault;
}

// The row's range and choices are not checked here; a value outside them is stored and is met
// again by the readers.
void WriteIntSetting(Setting s, int value) { SetIntSetting(SettingKey(s), value); }

// The buffer must hold kSettingTextSize bytes. Use the returned pointer rather than out: while the
// store is closed it points to the row's default and out is left unfilled.
const char* ReadTextSetting(Setting s, char* out) {
  return GetTextSetting(SettingKey(s), out, SettingRow(s).textDefault);
}

// A null fallback reads as empty text while the store is open but comes back as null while it is
// closed, so a caller passing null must check the result.
const char* ReadTextSettingOr(Setting s, char* out, const char* fallback) {
  return GetTextSetting(SettingKey(s), out, fallback);
}

// Null is replaced by empty text because SetTextSetting takes null as an order to remove the key;
// removal has its own function below.
void WriteTextSetting(Setting s, const char* value) { SetTextSetting(SettingKey(s), value ? value : ""); }

// Later reads give the default again. The store skips a save only for a value it already holds, so
// a removal is saved even when the key was not there.
void RemoveSetting(Setting s) { SetTextSetting(SettingKey(s), nullptr); }
