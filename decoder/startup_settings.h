// Start-up settings and command-line option values of the decoder.
//
// ParseCommandLine runs once per decoder start: it resets the option values,
// reads the start-up settings into the options object below (`Options`) and
// applies the options of the argument list, writing several of them back to
// the settings store. Other subsystems read these values directly; they are
// written only on the starting thread before any decoder thread of that
// start exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Values the outputs and the transport read are declared and defined by them.
#include "output/output_globals.h"
#include "transport/receive_state.h"
#include "transport/shared_values.h"
#include "transport/wan_card.h"  // DaisyChainMode

constexpr int kMaxArguments = 40;
constexpr int kOptionTextSize = kDecoderTextSize;
constexpr int kStreamInfoSize = 256;

// The raw playback file's header ("/raw").
struct RawFileHeader {
  uint32_t identifier, frameCount, width, height, rateX100;
};
constexpr int kRawHeaderSize = 20;
constexpr uint32_t kMaxRawSide = 8192;       // the largest picture side a video device takes
constexpr uint32_t kMaxRawRateX100 = 12000;  // 120 frames a second
// Texts of the server-mode pairs "/rep", "/net1" ... "/s_cwnd_psize".
constexpr int kServerTextCount = 13;
extern const char* const ServerTextOptions[kServerTextCount];

// The decoder's option values: the start-up settings ParseCommandLine reads
// and the values its options set. One object for the process: every start
// fills it again on the starting thread before any decoder thread of that
// start exists, and the other threads read it.
struct DecoderOptions {
  // Settings read at start (key = member name). The keys kept in settings
  // files that nothing here acts on have a registry row and no member
  // (foundation/settings_registry.h).
  std::atomic<int32_t> EnableLatencyControl{1};
  std::atomic<int32_t> E1_transport{0};
  std::atomic<int32_t> EnableMulticastIP{0};
  char MulticastIP[kOptionTextSize] = "";
  char ReliableIP[kOptionTextSize] = "";
  std::atomic<int32_t> TargetPort{1770};
  std::atomic<int32_t> FullDuplex{0};
  std::atomic<int32_t> NTSCJ{0};
  std::atomic<int32_t> AV_TimingRefAdjust{0};
  std::atomic<int32_t> AV_TimingRefAdjustH{0};
  std::atomic<int32_t> EnableStandByImage{1};
  std::atomic<int32_t> StandbyDelayTimeSec{10};
  std::atomic<int32_t> EnableCCOutput{1};
  std::atomic<int32_t> Enable24BitsAudio{1};
  std::atomic<int32_t> SdiAudChannels{8};
  std::atomic<int32_t> SDI2_Mode{0};
  std::atomic<int32_t> ShowTimer{0};
  std::atomic<int32_t> EnableVANC{0};
  std::atomic<int32_t> Enable10bitDither{0};
  char SecondIP[kOptionTextSize] = "";

  // Values set by ResetSettingValues and the options only.
  char RegistrySectionName[kOptionTextSize] = "Quellvane";
  char StreamInfoText[kStreamInfoSize] = "";
  char ServerTexts[kServerTextCount][kOptionTextSize] = {};
  std::atomic<int32_t> DirectXFlag{0};           // "/x"
  std::atomic<int32_t> SecamFlag{0};             // "/secam"
  std::atomic<int32_t> KeepOriginalSize{0};      // "/org"
  std::atomic<int32_t> PalToNtscFlag{0};         // "/ford10"
  std::atomic<int32_t> NtscPalDelta{0};          // "/NPDELTA"
  std::atomic<int32_t> LocalFilePlayback{0};     // set by player mode when its file opens
  std::atomic<int32_t> PanelStateFlags{0};       // front-panel state flags cleared at each start
  std::atomic<int32_t> CommandLineLogLevel{-1};  // "/log", "/log2", "/log0"; -1 when none was given
  char LocalAddressText[64] = "";

  // The raw playback file ("/raw"): stays open across starts; a new "/raw"
  // closes the previous one first.
  std::FILE* RawPlaybackFile = nullptr;
  RawFileHeader RawPlaybackHeader = {};
  char RawPlaybackPath[kOptionTextSize] = "";  // as "/raw" named it
};
extern DecoderOptions Options;

// Files of the appliance's player mode, in the current folder.
extern const char* const ApplianceRoleFile;  // "2000.txt"
extern const char* const PlayNameFile;       // "playname.txt"

// Reads the option values back to their defaults (under SubsystemLock).
void ResetSettingValues();
// Resets, reads the start-up settings and applies argv[0..argc-1] (argv[0]
// is a program name). Returns 0, also when it stops early because an option
// lacks its argument.
int ParseCommandLine(int argc, const char* const argv[]);

// The console program's usage: asked for with only "--help", "-h" or "/?"
// (argv[0] is the program name). It lists every option once and says which
// of them are stored in the settings and how to return to the defaults.
bool UsageRequested(int argc, const char* const argv[]);
void PrintCommandLineUsage();
// The console program's check of its command line before anything runs or
// is stored: every argument an option, every option's argument present and
// one it can use, and at least one option. False with the reason in *error.
bool CheckCommandLine(int argc, const char* const argv[], std::string* error);
// Why the raw file at path cannot be played ("" when it can): it does not
// open, is a folder or no regular file, is empty, is shorter than its
// header, its header holds no frames of a size and rate the decoder shows
// (a file of other bytes), or it holds its header alone. One line for the
// console program's refusal.
std::string DescribeUnplayableRawFile(const char* path);

// Hooks for what the command line starts or queries in other parts of the
// system. Null hooks are skipped.
struct CommandLineHooks {
  void (*startHttpListener)() = nullptr;        // once per process
  int32_t (*bytesPrebuffer)() = nullptr;        // for the start-up banner
  void (*localHostIp)(char* out, size_t size) = nullptr;
  void (*resetReceiveState)() = nullptr;        // rebuffer request, AUTOJITTER state
};
extern CommandLineHooks CommandLineHooksInUse;
