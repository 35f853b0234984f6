// Command line and start-up settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "transport/server_request.h"

// The options as the last parse left them. ParseCommandLine fills them in layers:
// ResetSettingValues, then ReadStartupSettings, then the command line itself, so the last layer
// wins. Other values of the same kind live in Rx(), RxFeedback() and Out().
DecoderOptions Options;
// The position in this list is the index into Options.ServerTexts, and ServerMode copies each text
// to a request field by the same index. "/s_pass", for example, is entry 5, and entry 5 of the
// field list there is v.password. A new name must take the same place in both lists, and
// kServerTextCount must grow with them.
const char* const ServerTextOptions[kServerTextCount] = {
    "/rep",      "/net1",     "/net2",   "/net3",       "/s_login",    "/s_pass",      "/s_proto",
    "/s_ack_to", "/s_snd_to", "/s_cwnd", "/s_cwnd_min", "/s_cwnd_max", "/s_cwnd_psize"};

// Both names are relative, so they refer to the working directory. PlayerMode replaces the role
// file's content: "DECODER " at first, then "SD_PLAYER " when it hands a file over to the SD
// player.
const char* const ApplianceRoleFile = "2000.txt";
const char* const PlayNameFile = "playname.txt";

// Entry points the surrounding program may fill in. Each one is tested for null before it is
// called, so the parse also runs with none of them set; the prebuffer size is then logged as 0.
CommandLineHooks CommandLineHooksInUse;

namespace {

const char kRule[] = ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n";

// How an option's argument is checked, before anything is applied or stored.
enum class Arg { None, Port, Integer, Count, Group, Encoder, Text, Path, Server };

bool Is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

// Accepts a decimal number only when the whole text is used up and the value lies in lo to hi;
// *out is left alone on failure. errno is cleared first because strtol sets it on overflow but
// does not reset it. "5000x" stops at the x and is refused, and an empty text is refused up front,
// since strtol would turn it into a plain 0.
bool ParseWhole(const char* text, long lo, long hi, long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool IsMulticastGroup(const char* text) {
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1 && (ntohl(a.s_addr) >> 28) == 14;
}

// Why the argument `value` of option `name` cannot be used, or "".
std::string CheckValue(const char* name, Arg arg, const char* value) {
  long n = 0;
  const std::string got = std::string(" (got \"") + value + "\")";
  switch (arg) {
    case Arg::Port:
      return ParseWhole(value, 1, 65535, &n) ? "" : std::string(name) + " takes a port from 1 to 65535" + got;
    case Arg::Integer:
      return ParseWhole(value, -100000, 100000, &n) ? "" : std::string(name) + " takes a whole number" + got;
    case Arg::Count:
      return ParseWhole(value, 0, 1000, &n) ? "" : std::string(name) + " takes a number from 0 to 1000" + got;
    case Arg::Group:
      return IsMulticastGroup(value)
                 ? ""
                 : std::string(name) + " takes a multicast group address, 224.0.0.0 to 239.255.255.255" + got;
    case Arg::Encoder: {
      const char* colon = std::strchr(value, ':');
      const std::string host = colon ? std::string(value, size_t(colon - value)) : std::string(value);
      if (host.empty() || host.find_first_of(" \t") != std::string::npos || (colon && std::strchr(colon + 1, ':')) ||
          (colon && !ParseWhole(colon + 1, 1, 65535, &n)))
        return std::string(name) + " takes the encoder's address, HOST or HOST:PORT" + got;
      return "";
    }
    case Arg::Path: return *value ? "" : std::string(name) + " takes a file name" + got;
    default: return "";
  }
}

// Copies an argument into a fixed text, cutting what does not fit.
void CopyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

void PrintSystemUsage() {
  static const char* const lines[] = {
      "Options: \n",
      "   /pc            PC only plaback\n",
      "   /ntscj         use NTSC-Japan instead of NTSC US for analog output \n",
      "   /secam         use SECAM instead of PAL analog output \n",
      "   /ip            use TCP/IP \n",
      "   /t1            use T1 \n",
      "   /e1            use E1 \n",
      "   /dc0           daisy chain second, network\n",
      "   /dc1           daisy chain second, generate clock \n",
      "   /mip IP        join multicast group (by specified IP)  \n",
      "   /test          do not decode, just receive \n",
      "   /file NAME     playback NAME \n",
      "   /ip\t\t\t   Enable IP interafce\n",
      "   /ip2\t\t   Enable IP on second interafce \n",
      "   /mip  X.X.X.X  Enable Multicast-IP interafce. X.X.X.X - multicast group address to join.\n",
      "   /mip2 X.X.X.X  Enable Multicast-IP on second interafce. X.X.X.X - multicast group address to join. \n",
      "   /nip2\t\t   Disable second IP interface for either IP or multicast IP mode. \n",
      "   /p XXXX\t\t   Decoder port number, default =1770\n",
      "   /timer \t\t   display timer\n",
      "   /info xxxx\t   Set stream info ( to be displayed in '/timer' is enabled) \n",
      "   /audiolevel    display audio levels \n",
      "   /async  Number Adjust audio video sync by Number of frames\n",
      "   /addvb  Add to video buffer in frames\n",
  };
  for (const char* line : lines) ConsoleWrite(line);
}

// Loads the stored values over those of ResetSettingValues. It has to run after the "/reg" pass,
// which sets the section name, and before ApplyOptions, whose values must win over the stored
// ones.
void ReadStartupSettings() {
  // One buffer serves all three text settings, so each result is copied into Options before the
  // next read.
  char text[kSettingTextSize];
  Options.EnableLatencyControl = ReadIntSetting(Setting::EnableLatencyControl);
  Rx().NetworkTransport = ReadIntSetting(Setting::NetworkTransport);
  LoadResolutionSettings();
  // Only the transport options choose the T1/E1 input.
  Rx().NetworkTransport = 0;
  Options.E1_transport = ReadIntSetting(Setting::E1_transport);
  Rx().STREAM_TIMEOUT = ReadIntSetting(Setting::STREAM_TIMEOUT);
  Rx().NETWORK_JITTER = ReadIntSetting(Setting::NETWORK_JITTER);
  LogLine("Network jitter (UDP reorder) is set to %d packet\n", int(Rx().NETWORK_JITTER));
  RxFeedback().NETWORK_JITTER2 = ReadIntSetting(Setting::NETWORK_JITTER2);
  LogLine("Network jitter2 (buffer-delay) is set to %d packet\n", int(RxFeedback().NETWORK_JITTER2));
  RxFeedback().AUTOJITTER = ReadIntSetting(Setting::AUTOJITTER);
  Rx().AUTOJITTERTIMEOUT = ReadIntSetting(Setting::AUTOJITTERTIMEOUT);
  Options.EnableMulticastIP = ReadIntSetting(Setting::EnableMulticastIP);
  CopyText(Options.MulticastIP, sizeof Options.MulticastIP, ReadTextSetting(Setting::MulticastIP, text));
  Rx().EnableReliableIP = ReadIntSetting(Setting::EnableReliableIP);
  // No encoder address is built in: without the setting there is none.
  CopyText(Options.ReliableIP, sizeof Options.ReliableIP, ReadTextSetting(Setting::ReliableIP, text));
  Options.TargetPort = ReadIntSetting(Setting::TargetPort);
  Rx().InvertFields = ReadCheckedIntSetting(Setting::InvertFields);
  Out().InputStandard = ReadCheckedIntSetting(Setting::InputStandard);
  Out().OutputStandard = ReadCheckedIntSetting(Setting::OutputStandard);
  Out().OutputAuto = ReadIntSetting(Setting::OutputAuto);
  // Automatic output excludes a fixed HD format. The zeros are written before Fix1080i and Fix720p
  // are read below, so that those reads see them; written after the reads, they would leave an old
  // choice in force for this start. The change is lasting, as it goes to the settings.
  if (Out().OutputAuto) {
    WriteIntSetting(Setting::Fix1080i, 0);
    WriteIntSetting(Setting::Fix720p, 0);
  }
  Out().AutoFields = ReadIntSetting(Setting::AutoFields);
  Out().Fix1080i = ReadIntSetting(Setting::Fix1080i);
  Out().Fix720p = ReadIntSetting(Setting::Fix720p);
  Rx().Wide = ReadIntSetting(Setting::Wide);
  Options.FullDuplex = ReadIntSetting(Setting::FullDuplex);
  Options.NTSCJ = ReadIntSetting(Setting::NTSCJ);
  Out().AV_SyncAdjust = ReadIntSetting(Setting::AV_SyncAdjust);
  Options.AV_TimingRefAdjust = ReadIntSetting(Setting::AV_TimingRefAdjust);
  Options.AV_TimingRefAdjustH = ReadIntSetting(Setting::AV_TimingRefAdjustH);
  Out().AddVideoBuffer = ReadIntSetting(Setting::AddVideoBuffer);
  Options.EnableStandByImage = ReadIntSetting(Setting::EnableStandByImage);
  Options.StandbyDelayTimeSec = ReadIntSetting(Setting::StandbyDelayTimeSec);
  Options.EnableCCOutput = ReadIntSetting(Setting::EnableCCOutput);
  Options.Enable24BitsAudio = ReadIntSetting(Setting::Enable24BitsAudio);
  Options.SdiAudChannels = ReadIntSetting(Setting::SdiAudChannels);
  // Full duplex takes eight channels whatever SdiAudChannels holds. The test must follow that
  // read, which would otherwise overwrite the 8.
  if (Options.FullDuplex) Options.SdiAudChannels = 8;
  Options.SDI2_Mode = ReadIntSetting(Setting::SDI2_Mode);
  Options.ShowTimer = ReadIntSetting(Setting::ShowTimer);
  Options.EnableVANC = ReadIntSetting(Setting::EnableVANC);
  Options.Enable10bitDither = ReadIntSetting(Setting::Enable10bitDither);
  Out().ShowAudioLevel = ReadIntSetting(Setting::ShowAudioLevel);
  Rx().TCP = ReadIntSetting(Setting::TCP);
  Out().VRMode = ReadIntSetting(Setting::VRMode);
  CopyText(Options.SecondIP, sizeof Options.SecondIP, ReadTextSetting(Setting::SecondIP, text));
}

// The path and its flag are changed together, here and in ClearStreamFile, so that
// StreamFilePathSet is 1 only after a path was given. A path too long for the field is cut.
void SetStreamFile(const char* path) {
  CopyText(Rx().StreamFilePath, sizeof Rx().StreamFilePath, path);
  Rx().StreamFilePathSet = 1;
}

void ClearStreamFile() {
  Rx().StreamFilePath[0] = '\0';
  Rx().StreamFilePathSet = 0;
}

// Returns true only when all bytes were written and the close succeeded. fclose stands on the left
// of the && so that the file is closed even after a short write, and its result counts because
// buffered bytes may reach the disk only then.
bool WriteFileBytes(const char* name, const char* bytes, size_t count) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, count, f) == count;
  return std::fclose(f) == 0 && ok;
}

// Records the decoder role, takes the path from the name file, looks at the stream's header and
// finally tries to open the stream before it sets LocalFilePlayback. SafeExit(0) is called in
// three cases: there is no name file, the stream goes to the SD player, or the path does not open.
void PlayerMode() {
  WriteFileBytes(ApplianceRoleFile, "DECODER ", 8);
  std::FILE* names = std::fopen(PlayNameFile, "rb");
  if (!names) {
    ConsoleWrite(kRule);
    ConsolePrintf("File %s not found\n", PlayNameFile);
    ConsoleWrite(kRule);
    ClearStreamFile();
    SafeExit(0);
  } else {
    char path[kOptionTextSize];
    size_t len = 0;
    int c;
    // Takes the first line only and stops at either line-end character, so files with CR LF
    // endings work too. The length is tested before the next character is read, which keeps one
    // byte free for the final zero; a longer line is cut.
    while (len + 1 < sizeof path && (c = std::fgetc(names)) != EOF && c != '\r' && c != '\n')
      path[len++] = char(c);
    path[len] = '\0';
    std::fclose(names);
    SetStreamFile(path);

    uint8_t header[12];
    size_t got = 0;
    if (std::FILE* f = std::fopen(Rx().StreamFilePath, "rb")) {
      got = std::fread(header, 1, sizeof header, f);
      std::fclose(f);
    }
    // The height is the little-endian 16-bit value in bytes 10 and 11: 0x38 0x04 reads as 0x0438,
    // which is 1080. A file that gives fewer than 12 bytes counts as height 0, and so as not HD.
    const int height = got == sizeof header ? ReadLE16(header + 10) : 0;
    if (!(got == sizeof header && (height == 1080 || height == 720)) && ReadIntSetting(Setting::ForceFileFormat) != 0) {
      WriteFileBytes(ApplianceRoleFile, "SD_PLAYER ", 10);
      ConsoleWrite(kRule);
      ConsoleWrite("File is in SD Format, switching to SD Player\n");
      ConsoleWrite(kRule);
      SafeExit(0);
    }
  }
  ConsolePrintf("File name to play: %s\n", Rx().StreamFilePath);
  std::FILE* f = Rx().StreamFilePath[0] ? std::fopen(Rx().StreamFilePath, "rb") : nullptr;
  if (f) {
    std::fclose(f);
    ConsoleWrite("Local file playback enabled\n");
    Options.LocalFilePlayback = 1;
  } else {
    ConsoleWrite(kRule);
    ConsoleWrite("File not found\n");
    ConsoleWrite(kRule);
    SafeExit(0);
  }
}

// On success the handle stays open in Options.RawPlaybackFile, which owns it until the next call
// closes it, and the read position is past the header bytes. When the open fails the pointer is
// null, because the previous file has been closed by then.
void OpenRawFile(const char* path) {
  // A new raw file replaces the one a previous start left open.
  if (Options.RawPlaybackFile) {
    std::fclose(Options.RawPlaybackFile);
    Options.RawPlaybackFile = nullptr;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return;
  Options.RawPlaybackFile = f;
  CopyText(Options.RawPlaybackPath, sizeof Options.RawPlaybackPath, path);
  uint8_t bytes[20] = {};
  size_t got = std::fread(bytes, 1, sizeof bytes, f);
  // Cleared first, so that a file shorter than 20 bytes shows default values and not the header of
  // the file opened before.
  Options.RawPlaybackHeader = RawFileHeader{};
  if (got == sizeof bytes) {
    // Five little-endian 32-bit words in file order. The last is the rate in hundredths of a
    // frame: 2997 is printed below as 29.97.
    Options.RawPlaybackHeader.identifier = ReadLE32(bytes);
    Options.RawPlaybackHeader.frameCount = ReadLE32(bytes + 4);
    Options.RawPlaybackHeader.width = ReadLE32(bytes + 8);
    Options.RawPlaybackHeader.height = ReadLE32(bytes + 12);
    Options.RawPlaybackHeader.rateX100 = ReadLE32(bytes + 16);
  }
  ConsoleWrite("RAW file playback enabled\n");
  ConsolePrintf("header 0x%8d #%d frames %dx%d@%2.2ffps color=%d\n", int(Options.RawPlaybackHeader.identifier),
                int(Options.RawPlaybackHeader.frameCount), int(Options.RawPlaybackHeader.width),
                int(Options.RawPlaybackHeader.height), Options.RawPlaybackHeader.rateX100 / 100.0, 1);
}

// Server mode: the address, the port, then option pairs up to the end.
void ServerMode(int argc, const char* const argv[], int i) {
  // Both argv[i + 1] and argv[i + 2] exist: ApplyOptions tests for them before it calls.
  CopyText(Rx().ServerAddress, sizeof Rx().ServerAddress, argv[i + 1]);
  LogLine("Server IP port is set to %s\n", Rx().ServerAddress);
  Rx().ServerPort = std::atoi(argv[i + 2]);
  ConsolePrintf("Server IP port is set to %d\n", int(Rx().ServerPort));
  // ResetSettingValues does not clear these texts, so without this loop the pairs of an earlier
  // parse would go out with the new request.
  for (auto& t : Options.ServerTexts) t[0] = '\0';
  for (int k = i + 3; k < argc; ++k) {
    for (int s = 0; s < kServerTextCount; ++s) {
      if (std::strcmp(argv[k], ServerTextOptions[s]) == 0) {
        // A name at the very end of the line has no value and leaves its text empty. Otherwise the
        // value is stepped over, so one that looks like a name is still a value: after "/s_login
        // /rep" the login is "/rep" and the rep text is untouched. Words that match no name are
        // passed over one at a time.
        if (k + 1 < argc) {
          CopyText(Options.ServerTexts[s], sizeof Options.ServerTexts[s], argv[k + 1]);
          ++k;
        }
        break;
      }
    }
  }
  // The stream now comes from the server, so a multicast group or a "/file" given earlier on the
  // line is dropped. Only the values in memory change; a stored multicast setting stays as it is.
  Options.EnableMulticastIP = 0;
  ClearStreamFile();
  // The transport's requests to the stream server carry these values.
  ServerRequestValues v;
  std::string* const fields[kServerTextCount] = {
      &v.rep,    &v.net1,   &v.net2, &v.net3,     &v.login,    &v.password, &v.proto,
      &v.ack_to, &v.snd_to, &v.cwnd, &v.cwnd_min, &v.cwnd_max, &v.psize};
  for (int s = 0; s < kServerTextCount; ++s) *fields[s] = Options.ServerTexts[s];
  SetStreamServer(Rx().ServerAddress, Rx().ServerPort, v);
}

// An argument that is no option is named once per process (every restart
// parses the same arguments again) and otherwise ignored.
void ReportUnknownOption(const char* arg) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> g(mutex);
  if (!reported.insert(arg).second) return;
  ConsolePrintf("Unknown option %s (ignored; --help lists the options)\n", arg);
}

// Sets an option's value and says so on the console.
void SetAndSay(std::atomic<int32_t>& value, int32_t to, const char* text) {
  value = to;
  ConsoleWrite(text);
}

// Unicast input ("/ip", "/ip2"): a multicast group joined before is left.
void UnicastInput(const char* text) {
  // Both values are stored as well as set, so that a group joined in an earlier run does not come
  // back at the next start. The stored group address itself is kept.
  Rx().NetworkTransport = 0;
  Options.EnableMulticastIP = 0;
  WriteIntSetting(Setting::NetworkTransport, 0);
  WriteIntSetting(Setting::EnableMulticastIP, 0);
  ConsoleWrite(text);
}

// IP input from an address ("/mip" a multicast group, "/rip" the encoder):
// the switch `on` and the address are set and stored, and said.
void AddressedIpInput(std::atomic<int32_t>& on, Setting onKey, char (&address)[kOptionTextSize],
                      Setting addressKey, const char* value, const char* said) {
  Rx().NetworkTransport = 0;
  on = 1;
  CopyText(address, sizeof address, value);
  WriteIntSetting(Setting::NetworkTransport, 0);
  WriteIntSetting(onKey, 1);
  // Stores the copy and not the argument, so that the setting and the value in memory agree even
  // when the text was cut to fit.
  WriteTextSetting(addressKey, address);
  ConsoleWrite("IP Transport enabled\n");
  ConsolePrintf("%s%s\n", said, address);
}

// T1 ("/t1") or E1 ("/e1") input.
void LineInput(int32_t e1, const char* text) {
  Rx().NetworkTransport = 1;
  Options.E1_transport = e1;
  WriteIntSetting(Setting::NetworkTransport, 1);
  WriteIntSetting(Setting::E1_transport, e1);
  ConsoleWrite(text);
}

// OutputAuto is cleared along with the choice, since automatic output would follow the input
// instead. Nothing goes to the settings, so the next parse begins again from the stored standard.
void FixOutputStandard(int32_t standard, const char* text) {
  Out().OutputStandard = standard;
  Out().OutputAuto = 0;
  ConsoleWrite(text);
}

// Both flags are set on each call, so "/720" after "/1080" replaces it and does not add to it.
void FixHdOutput(int32_t fix1080i, int32_t fix720p, const char* text) {
  Out().Fix1080i = fix1080i;
  Out().Fix720p = fix720p;
  Out().OutputAuto = 0;
  ConsoleWrite(text);
}

// The level is kept in two places. LogLevel takes effect at once, for the rest of the parse;
// CommandLineLogLevel remembers that an option chose it, so that ParseCommandLine can apply it
// again after OpenLogFile.
void SetLogLevel(int32_t level) {
  Options.CommandLineLogLevel = level;
  LogLevel.store(level);
}

// Every option the decoder takes, one row each, in the order of the usage:
// its names (aliases of one action share a row), its argument and how that
// is checked, which settings it stores (they stay for every later start),
// its line of the usage (a row without one is listed on the line of the row
// above it), and what it does, given its argument. "/server" takes the rest
// of the line; the parse applies it itself.
struct OptionInfo {
  const char* names;                 // separated by spaces, as the usage lists them
  Arg arg;
  const char* argName;
  const char* stores;                // settings written, or null
  const char* help;                  // null: listed with the option above
  void (*apply)(const char* value);  // null: taken, changes nothing
};

// The order of the rows matters. A row with null help is listed with the nearest row above that
// has one, so a new row with help placed in between takes over those that follow it, and the first
// row needs a help text of its own. The stores text only feeds the usage; the writing is done by
// apply. The actions capture nothing, as a plain function pointer requires.
const OptionInfo kOptions[] = {
    {"/file", Arg::Path, "PATH|URL", nullptr, "play a stream file, local or http://HOST[:PORT]/PATH",
     [](const char* v) {
       SetStreamFile(v);
       ConsoleWrite("Local file playback enabled\n");
     }},
    {"/p", Arg::Port, "PORT", "TargetPort", "receive a live stream on this port (1-65535; default 1770)",
     [](const char* v) {
       // atoi is enough here: CheckValue has already refused anything but a whole number from 1 to
       // 65535.
       Options.TargetPort = std::atoi(v);
       WriteIntSetting(Setting::TargetPort, Options.TargetPort);
       ConsolePrintf("IP Port number is set to %d\n", int(Options.TargetPort));
     }},
    {"/udp", Arg::None, nullptr, "TCP", "receive over UDP (the default)",
     [](const char*) {
       Rx().TCP = 0;
       WriteIntSetting(Setting::TCP, 0);
       ConsoleWrite("UDP is enabled\n");
     }},
    {"/tcp", Arg::None, nullptr, "TCP", "receive over TCP, each packet led by its 16-bit length",
     [](const char*) {
       Rx().TCP = 1;
       WriteIntSetting(Setting::TCP, 1);
       ConsoleWrite("TCP is enabled\n");
     }},
    {"/ip", Arg::None, nullptr, "NetworkTransport EnableMulticastIP",
     "unicast input: leave a multicast group joined before",
     [](const char*) { UnicastInput("IP Transport enabled\n"); }},
    {"/ip2", Arg::None, nullptr, "NetworkTransport EnableMulticastIP", nullptr,
     [](const char*) { UnicastInput("IP Transport on second IP is enabled\n"); }},
    {"/mip", Arg::Group, "GROUP", "NetworkTransport EnableMulticastIP MulticastIP",
     "join the multicast group GROUP (224.0.0.0-239.255.255.255) on the first interface",
     [](const char* v) {
       AddressedIpInput(Options.EnableMulticastIP, Setting::EnableMulticastIP, Options.MulticastIP,
                        Setting::MulticastIP, v, "Multicast IP enabled, IP ");
     }},
    {"/mip2", Arg::Group, "GROUP", "NetworkTransport EnableMulticastIP SecondIP",
     "also join the multicast group GROUP on the second interface",
     [](const char* v) {
       // ReadStartupSettings leaves NetworkTransport at 0, so this holds only after "/t1" or "/e1"
       // earlier on the same line. The group of the first interface is not touched; just SecondIP
       // is replaced.
       if (Rx().NetworkTransport != 0) {
         Rx().NetworkTransport = 0;
         WriteIntSetting(Setting::NetworkTransport, 0);
         ConsoleWrite("IP Transport enabled\n");
       }
       Options.EnableMulticastIP = 1;
       CopyText(Options.SecondIP, sizeof Options.SecondIP, v);
       WriteIntSetting(Setting::EnableMulticastIP, 1);
       WriteTextSetting(Setting::SecondIP, Options.SecondIP);
       ConsolePrintf("Multicast on Second IP enabled, IP %s\n", Options.SecondIP);
     }},
    {"/nip2", Arg::None, nullptr, "SecondIP", "no second interface",
     [](const char*) {
       Options.SecondIP[0] = '\0';
       WriteTextSetting(Setting::SecondIP, "");
       ConsoleWrite("IP Transport on second IP is disabled\n");
     }},
    {"/rip", Arg::Encoder, "HOST[:PORT]", "NetworkTransport EnableReliableIP ReliableIP",
     "reliable IP: ask the encoder at HOST (port 1770, or PORT) to resend lost packets",
     [](const char* v) {
       AddressedIpInput(Rx().EnableReliableIP, Setting::EnableReliableIP, Options.ReliableIP, Setting::ReliableIP, v,
                        "Reliable IP enabled, Encoder's - IP ");
     }},
    {"/nrip", Arg::None, nullptr, "EnableReliableIP", "reliable IP off",
     [](const char*) {
       Rx().EnableReliableIP = 0;
       WriteIntSetting(Setting::EnableReliableIP, 0);
       ConsoleWrite("Reliable IP disabled\n");
     }},
    {"/server", Arg::Server, "ADDRESS PORT [/s_login L /s_pass P ...]", nullptr,
     "ask the stream server at ADDRESS:PORT for the stream (the rest of the line: its pairs)", nullptr},
    {"/player", Arg::None, nullptr, nullptr, "play the file that playname.txt names",
     [](const char*) { PlayerMode(); }},
    {"/raw", Arg::Path, "FILE", nullptr, "open a raw picture file (its header is printed)",
     [](const char* v) { OpenRawFile(v); }},
    {"/if0", Arg::None, nullptr, nullptr,
     "field delay off, on the odd rows, on the even rows (default: the setting InvertFields)",
     [](const char*) { SetAndSay(Rx().InvertFields, 0, "Invert Video Fields is OFF (second filed first\n"); }},
    {"/if", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Rx().InvertFields, 1, "Invert Video Fields is ON (second filed first #1\n"); }},
    {"/if2", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Rx().InvertFields, 2, "Invert Video Fields is ON (second filed first #2\n"); }},
    {"/inPAL", Arg::None, nullptr, nullptr, "input frame rate: 25, 29.97, 23.976, 24",
     [](const char*) { SetAndSay(Out().InputStandard, kStandardPal, "INPUT:: PAL \n"); }},
    {"/inNTSC", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Out().InputStandard, kStandardNtsc, "INPUT:: NTSC \n"); }},
    {"/in2393", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Out().InputStandard, kStandard23976, "INPUT:: 23.93 \n"); }},
    {"/in24", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Out().InputStandard, kStandard24, "INPUT:: 24 FPS \n"); }},
    {"/outPAL /PAL", Arg::None, nullptr, nullptr, "output standard (instead of following the input)",
     [](const char*) { FixOutputStandard(kStandardPal, "OUTPUT:: PAL \n"); }},
    {"/outNTSC /NTSC", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { FixOutputStandard(kStandardNtsc, "OUTPUT:: NTSC \n"); }},
    {"/out2398 /2398", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { FixOutputStandard(kStandard23976, "OUTPUT:: 2398 \n"); }},
    {"/out24 /24", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { FixOutputStandard(kStandard24, "OUTPUT:: 24 FPS \n"); }},
    {"/auto", Arg::None, nullptr, nullptr, "output standard follows the input",
     [](const char*) { SetAndSay(Out().OutputAuto, 1, "OUTPUT:: AUTOMATIC"); }},
    {"/1080", Arg::None, nullptr, nullptr, "1080-line interlaced or 720-line progressive output",
     [](const char*) { FixHdOutput(1, 0, "OUTPUT:: HD-1080i \n"); }},
    {"/720", Arg::None, nullptr, nullptr, nullptr, [](const char*) { FixHdOutput(0, 1, "OUTPUT:: HD-720p \n"); }},
    {"/async", Arg::Integer, "FRAMES", "AV_SyncAdjust", "move the picture against the sound by FRAMES",
     [](const char* v) {
       Out().AV_SyncAdjust = std::atoi(v);
       WriteIntSetting(Setting::AV_SyncAdjust, Out().AV_SyncAdjust);
       // The sign and the size are printed apart so that a plus sign is shown as well: -3 gives
       // "-3 frames" and 5 gives "+5 frames". The wider type lets the value be negated without
       // overflow.
       const long long frames = Out().AV_SyncAdjust;
       ConsolePrintf("AV sync adjustment is set to %c%lld frames\n", frames < 0 ? '-' : '+',
                     frames < 0 ? -frames : frames);
     }},
    {"/addvb", Arg::Count, "FRAMES", "AddVideoBuffer", "FRAMES more in the video queue (0-1000)",
     [](const char* v) {
       Out().AddVideoBuffer = std::atoi(v);
       WriteIntSetting(Setting::AddVideoBuffer, Out().AddVideoBuffer);
       ConsolePrintf("Additional frames for video buffer are set to %d\n", int(Out().AddVideoBuffer));
     }},
    {"/dlc", Arg::None, nullptr, nullptr, "latency control off",
     [](const char*) { SetAndSay(Options.EnableLatencyControl, 0, "Latency control disabled.\n"); }},
    {"/x", Arg::None, nullptr, nullptr, "show the video through XVideo where the X server has it (else RGB images)",
     [](const char*) { SetAndSay(Options.DirectXFlag, 1, "DirectX enabled \n"); }},
    {"/timer", Arg::None, nullptr, nullptr, "show the timer line on the picture (live input)",
     [](const char*) { SetAndSay(Options.ShowTimer, 1, "Show timer Enabled\n"); }},
    {"/info", Arg::Text, "TEXT", nullptr, "show TEXT with the timer line",
     [](const char* v) {
       CopyText(Options.StreamInfoText, sizeof Options.StreamInfoText, v);
       ConsolePrintf("Stream info is set to %s\n", Options.StreamInfoText);
     }},
    {"/audiolevel", Arg::None, nullptr, nullptr, "show the audio level bars",
     [](const char*) { SetAndSay(Out().ShowAudioLevel, 1, "Show audio level enabled\n"); }},
    {"/log", Arg::None, nullptr, nullptr, "log to qvp_log.txt, verbosely, or not at all",
     [](const char*) { SetLogLevel(1); }},
    {"/log2", Arg::None, nullptr, nullptr, nullptr, [](const char*) { SetLogLevel(2); }},
    {"/log0", Arg::None, nullptr, nullptr, nullptr, [](const char*) { SetLogLevel(0); }},
    // Read by the first pass, before the settings.
    {"/reg", Arg::Text, "NAME", nullptr, "name of the settings section", nullptr},
    {"/NPDELTA", Arg::Integer, "N", nullptr, "NTSC-PAL delta of the vertical scaler",
     [](const char* v) {
       Options.NtscPalDelta = std::atoi(v);
       ConsolePrintf("NTSC-PAL DELTA= %d\n", int(Options.NtscPalDelta));
     }},
    {"/fullduplex", Arg::None, nullptr, nullptr, "slice threads one processor further on",
     [](const char*) {
       Options.FullDuplex = 1;
       ConsoleWrite("FullDuplex enabled \n");
     }},
    {"/ntscj", Arg::None, nullptr, nullptr, "taken for the command lines of other set-ups; they change nothing here",
     [](const char*) { SetAndSay(Options.NTSCJ, 1, "NTSC-Japan enabled\n"); }},
    {"/secam", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Options.SecamFlag, 1, "SECAM enabled\n"); }},
    {"/ford10", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Options.PalToNtscFlag, 1, "Input=PAL Output=NTSC \n"); }},
    {"/org", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) {
       SetAndSay(Options.KeepOriginalSize, 1, "Original video size will be used  for QuickTime output.\n");
     }},
    {"/vanc", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Options.EnableVANC, 1, "VANC is enabled\n"); }},
    {"/10d", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Options.Enable10bitDither, 1, "Enable10bitDither is enabled\n"); }},
    {"/dc0", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Rx().DaisyChainMode, 1, "Daisy chaining second interface, network clock\n"); }},
    {"/dc1", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { SetAndSay(Rx().DaisyChainMode, 2, "Daisy chaining second interface, master clock\n"); }},
    {"/pc /test", Arg::None, nullptr, nullptr, nullptr, nullptr},
    {"/qt /wi /mf /sf", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { ConsoleWrite("QT transcoder is not supported by this version\n"); }},
    {"/ef", Arg::None, nullptr, nullptr, nullptr,
     [](const char*) { ConsoleWrite("QT transcoder Enable File Flattening\n"); }},
    // Written to the settings, yet only these options choose the card at a
    // start (ReadStartupSettings): not marked as stored for later starts.
    {"/t1", Arg::None, nullptr, nullptr,
     "receive from a T1 (/t1) or E1 (/e1) line through a T1/E1 card (QUELLVANE_WAN_DEVICE)",
     [](const char*) { LineInput(0, "T1 Transport enabled\n"); }},
    {"/e1", Arg::None, nullptr, nullptr, nullptr, [](const char*) { LineInput(1, "E1 Transport enabled\n"); }},
};

// Whether `arg` is one of the space-separated `names`.
bool IsOneOf(const char* arg, const char* names) {
  // Compares whole words, so "/24" matches the row "/out24 /24" but "/2" does not. With "/outPAL
  // /PAL" the first word ends at 7 and 8 characters are removed; for the last word find returns
  // npos, which the first min turns into the length 4, and the second min keeps remove_prefix from
  // going past the end, leaving nothing and ending the loop.
  const std::string_view a(arg);
  for (std::string_view rest(names); !rest.empty();) {
    const size_t end = std::min(rest.find(' '), rest.size());
    if (rest.substr(0, end) == a) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

// The table row of an option, or null.
const OptionInfo* FindOption(const char* arg) {
  for (const OptionInfo& o : kOptions)
    if (IsOneOf(arg, o.names)) return &o;
  return nullptr;
}

// "/server" counts as taking no value because it does not consume a single word: ServerMode reads
// its address, port and pairs directly from argv.
bool TakesValue(Arg arg) { return arg != Arg::None && arg != Arg::Server; }

// Calls `line(row, names)` for each line of the usage: its first row and the
// option names listed on it.
template <typename Line>
void ForEachUsageLine(Line line) {
  // The inner loop moves o on, which is why the outer loop has no step of its own. It gathers the
  // rows without help: starting at "/if0" it adds "/if" and "/if2", stops at "/inPAL", and hands
  // over "/if0 /if /if2" with the row of "/if0".
  for (const OptionInfo* o = std::begin(kOptions); o != std::end(kOptions);) {
    const OptionInfo& first = *o;
    std::string names = o->names;
    for (++o; o != std::end(kOptions) && !o->help; ++o) names = names + " " + o->names;
    line(first, names);
  }
}

// Pass 2 over the arguments, each option applied in its turn. Returns false
// when an option lacks its argument or its argument cannot be used (named on
// the console, before anything stores it). An argument that is no option is
// named and skipped; "/fs" comes from the player window, which makes its full
// screen itself.
bool ApplyOptions(int argc, const char* const argv[]) {
  // Index 0 is looked up like the rest, so a list without a program name in front is parsed in
  // full. When the first word is no option it is passed over in silence, as it may be the program
  // name.
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const OptionInfo* o = FindOption(a);
    if (!o) {
      if (i > 0 && !Is(a, "/fs")) ReportUnknownOption(a);
      continue;
    }
    if (o->arg == Arg::Server) {
      if (i + 2 >= argc) {
        ConsoleWrite("Invalid command line, 2 arguments are required for /server: IP_ADDRESS IP_PORT \n");
        return false;
      }
      ServerMode(argc, argv, i);
      return true;
    }
    const char* value = nullptr;
    if (TakesValue(o->arg)) {
      if (i + 1 >= argc) {
        ConsolePrintf("Invalid command line, argument is required for %s\n", a);
        return false;
      }
      // The next word is the value whatever it looks like: "/info /tcp" shows the text "/tcp" and
      // does not switch to TCP. Moving i here keeps the loop from reading that word as an option.
      value = argv[++i];
      // A path is not checked here: opening it says whether it can be used.
      const std::string why = o->arg == Arg::Path ? std::string() : CheckValue(a, o->arg, value);
      // The parse stops here without undoing anything: options further left have already been
      // applied, and their settings stored.
      if (!why.empty()) {
        ConsolePrintf("Invalid command line, %s\n", why.c_str());
        return false;
      }
    }
    // A null action still uses up its value. "/reg" relies on this: ParseCommandLine has acted on
    // it before the settings were read, and here its name only has to be skipped.
    if (o->apply) o->apply(value);
  }
  return true;
}

}  // namespace

// Help is given only when it is the sole argument; with anything beside it the words go through
// the normal checks.
bool UsageRequested(int argc, const char* const argv[]) {
  return argc == 2 && (Is(argv[1], "--help") || Is(argv[1], "-h") || Is(argv[1], "/?"));
}

void PrintCommandLineUsage() {
  ConsoleWrite(
      "Usage: quellvane OPTION...   (quellvane /file demo.rvxq plays a stream file,\n"
      "                               quellvane /p 5000 receives a live stream on UDP port 5000)\n"
      "Options (* stored in the settings, see below):\n");
  ForEachUsageLine([](const OptionInfo& o, const std::string& names) {
    std::string left = std::string(o.stores ? "* " : "  ") + names;
    if (o.argName) left = left + " " + o.argName;
    // The left column is 30 characters wide. "/inPAL /inNTSC /in2393 /in24" with its two leading
    // blanks is exactly 30 and stays on one line with its help. A longer text is printed alone,
    // and clearing left then puts the help on the next line, under an empty column.
    if (left.size() > 30) {
      ConsolePrintf("  %s\n", left.c_str());
      left.clear();
    }
    ConsolePrintf("  %-30s %s\n", left.c_str(), o.help);
  });
  const std::string settings = SettingsFolder() + "qvn_mplayer.xml";
  ConsolePrintf("\nThe options marked * store their value in the settings file\n  %s\n", settings.c_str());
  // Which settings each of them writes, in lines of up to 110 characters.
  std::string line;
  ForEachUsageLine([&line](const OptionInfo& o, const std::string& names) {
    if (!o.stores) return;
    const std::string item = "  " + names + ": " + o.stores + ";";
    // Prints the collected line before an item that would take it past 110 characters. The test
    // for an empty line avoids a blank line at the start and lets an overlong item stand alone.
    // What is left after the last item is printed after the loop.
    if (!line.empty() && line.size() + item.size() > 110) {
      ConsolePrintf("%s\n", line.c_str());
      line.clear();
    }
    line += item;
  });
  ConsolePrintf("%s\n", line.c_str());
  ConsoleWrite(
      "and every later start uses it until an option changes it again: /udp after /tcp, /ip after /mip,\n"
      "/ip and /nip2 after /mip2, /nrip after /rip, /p 1770, /async 0, /addvb 0. The decoder also keeps\n"
      "the last stream's picture size, slices and frame rate there. Delete that file to return to the\n"
      "defaults.\n");
  ConsoleWrite(
      "The program ends with 0 at the end of a stream file or when its window is closed, 1 when its\n"
      "command line or its input cannot be used (the last line says why), and 128 + the signal number\n"
      "after Ctrl+C or SIGTERM.\n");
}

// Returns the reason as text, or an empty string when the file passes. Each test relies on those
// before it: the kind of file is known before it is opened, a full header has been read before its
// fields are used, and the fields are valid before the size is compared.
std::string DescribeUnplayableRawFile(const char* path) {
  const std::string name = std::string("cannot play the raw file ") + path + ": ";
  struct stat st;
  if (::stat(path, &st) != 0) return std::string("cannot open the raw file ") + path + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return name + "it is a folder, not a raw file";
  // A pipe or a device would hold the parse in its open or its first read.
  if (!S_ISREG(st.st_mode)) return name + "it is not a regular file";
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return std::string("cannot open the raw file ") + path + ": " + std::strerror(errno);
  uint8_t bytes[kRawHeaderSize];
  const size_t got = std::fread(bytes, 1, sizeof bytes, f);
  // The error flag has to be read before fclose ends the stream. A short count alone does not tell
  // a failed read from the end of the file.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return name + "it cannot be read";
  if (got == 0) return name + "the file is empty";
  if (got < sizeof bytes)
    return name + "it holds " + std::to_string(got) + " bytes, less than its " + std::to_string(kRawHeaderSize) +
           "-byte header";
  // Frames of a size a video device shows, at a rate up to 120 a second: a
  // file of other bytes (garbage, zeros) gives values far outside.
  const uint32_t frames = ReadLE32(bytes + 4), width = ReadLE32(bytes + 8), height = ReadLE32(bytes + 12),
                 rateX100 = ReadLE32(bytes + 16);
  if (frames == 0 || width == 0 || width > kMaxRawSide || height == 0 || height > kMaxRawSide || rateX100 == 0 ||
      rateX100 > kMaxRawRateX100) {
    char values[128];
    // The hundredths are padded to two digits, so 2405 is shown as 24.05 and not as 24.5.
    std::snprintf(values, sizeof values, "%u frames of %ux%u at %u.%02u frames a second", unsigned(frames),
                  unsigned(width), unsigned(height), unsigned(rateX100 / 100), unsigned(rateX100 % 100));
    return name + "its " + std::to_string(kRawHeaderSize) + "-byte header is not valid (" + values + ")";
  }
  if (st.st_size <= kRawHeaderSize)
    return name + "the file holds its " + std::to_string(kRawHeaderSize) + "-byte header and nothing else (no frame)";
  return std::string();
}

// Goes over the line without applying or storing any option, using the same table and value checks
// as ApplyOptions. It is stricter: an unknown option is an error here and not skipped, and paths
// are checked too. It begins at index 1, so argv[0] must be the program name. *error is written
// only when the result is false.
bool CheckCommandLine(int argc, const char* const argv[], std::string* error) {
  bool multicast = false, tcp = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const OptionInfo* o = FindOption(a);
    if (!o) {
      *error = std::string("Invalid command line, unknown option ") + a + " (quellvane --help lists the options)";
      return false;
    }
    if (Is(a, "/mip") || Is(a, "/mip2")) multicast = true;
    // These tests come before the skip of options without an argument, since "/tcp" and "/udp"
    // have none. The later of the two decides, as in the parse: "/tcp /udp" leaves tcp false.
    if (Is(a, "/tcp")) tcp = true;
    if (Is(a, "/udp")) tcp = false;
    if (o->arg == Arg::None) continue;
    if (o->arg == Arg::Server) {
      if (i + 2 >= argc) {
        *error = "Invalid command line, 2 arguments are required for /server: IP_ADDRESS IP_PORT";
        return false;
      }
      // The second word after "/server" is checked as a port although the row's own kind is
      // Server, for which CheckValue accepts anything.
      const std::string why = CheckValue(a, Arg::Port, argv[i + 2]);
      if (!why.empty()) {
        *error = "Invalid command line, " + why;
        return false;
      }
      break;  // the rest of the line: the server's pairs
    }
    if (i + 1 >= argc) {
      *error = std::string("Invalid command line, argument is required for ") + a;
      return false;
    }
    const std::string why = CheckValue(a, o->arg, argv[++i]);
    if (!why.empty()) {
      *error = "Invalid command line, " + why;
      return false;
    }
    // A raw file is opened by the parse itself, which cannot say why it did
    // not open, nor that what opened is no raw file.
    if (Is(a, "/raw")) {
      if (const std::string raw = DescribeUnplayableRawFile(argv[i]); !raw.empty()) {
        *error = raw;
        return false;
      }
    }
  }
  if (argc <= 1) {
    *error = "no option given (quellvane --help lists them)";
    return false;
  }
  // Tested after the loop, because "/tcp" may stand before or after the multicast option on the
  // line.
  if (multicast && tcp) {
    *error = "Invalid command line, a multicast group is received over UDP, not /tcp";
    return false;
  }
  return true;
}

// Puts the shared values back to a known state, so that a restart does not inherit options from
// the parse before. ReadStartupSettings then replaces those that have a setting. The others, such
// as SecamFlag, DirectXFlag, DaisyChainMode and StreamInfoText, keep what is set here until an
// option changes them. The lock is held to the end of the function.
void ResetSettingValues() {
  platform::CsGuard g(SubsystemLock);
  Rx().AudioSamplingRate = ReadIntSetting(Setting::AudioSamplingRate);
  Rx().ColorSpace = 0;
  Rx().Enable2Slice = 0;
  for (int k = 0; k < kSliceCount; ++k) Rx().SliceW[k] = Rx().SliceH[k] = 0;
  Rx().StreamFileWidth = 720;
  Rx().StreamFileHeight = 480;
  Rx().NetworkTransport = Options.E1_transport = Options.EnableMulticastIP = Rx().EnableReliableIP = 0;
  Options.MulticastIP[0] = Options.ReliableIP[0] = Options.SecondIP[0] = Rx().ServerAddress[0] = Options.StreamInfoText[0] =
      '\0';
  Rx().ServerPort = 0;
  ClearStreamServer();
  ClearStreamFile();
  Rx().InvertFields = 0;
  PanelTestSignal = 0;
  RxFeedback().AUTOJITTER = 0;
  Rx().NETWORK_JITTER = RxFeedback().NETWORK_JITTER2 = 5;
  LogLevel.store(0);
  // -1 means that no log option was given. It has to differ from 0, which "/log0" sets to turn the
  // log off.
  Options.CommandLineLogLevel = -1;
  Options.ShowTimer = Out().ShowAudioLevel = 0;
  Options.EnableLatencyControl = 1;
  Rx().DaisyChainMode = Options.DirectXFlag = Options.NTSCJ = Options.SecamFlag = Options.PanelStateFlags = 0;
  Options.LocalFilePlayback = 0;
  // Runs with SubsystemLock still held, so the hook must not wait for another thread that needs
  // that lock.
  if (CommandLineHooksInUse.resetReceiveState) CommandLineHooksInUse.resetReceiveState();
}

// Runs in a fixed order: reset, section name, stored settings, options, then the log. It returns 0
// on each path, also when an option is refused; the message then goes to the console and the parse
// ends before the log is opened. Calling it again is expected, and each call starts from the reset
// values.
int ParseCommandLine(int argc, const char* const argv[]) {
  // Kept across calls so that a restart does not start a second listener. The flag is set before
  // the hook is called.
  static bool listenerStarted = false;
  if (!listenerStarted) {
    listenerStarted = true;
    if (CommandLineHooksInUse.startHttpListener) CommandLineHooksInUse.startHttpListener();
  }
  ResetSettingValues();
  // With no arguments at all the usage is printed and the parse goes on, so the start then rests
  // on the stored settings alone.
  if (argc == 0) PrintSystemUsage();

  // A pass of its own, because the section name must be known before ReadStartupSettings reads
  // anything, wherever "/reg" stands on the line. When it is given twice, the last name is used.
  for (int i = 0; i < argc; ++i) {
    if (!Is(argv[i], "/reg")) continue;
    if (i + 1 >= argc) {
      ConsoleWrite("Invalid command line, argument is required for /reg\n");
      return 0;
    }
    CopyText(Options.RegistrySectionName, sizeof Options.RegistrySectionName, argv[i + 1]);
    ConsolePrintf("Registry name set to %s\n", Options.RegistrySectionName);
    ++i;
  }

  ReadStartupSettings();
  if (!ApplyOptions(argc, argv)) return 0;

  OpenLogFile(-1);
  // "/log", "/log2" and "/log0" take precedence over the setting LOG.
  if (Options.CommandLineLogLevel >= 0) {
    LogLevel.store(Options.CommandLineLogLevel);
    // OpenLogFile may already have opened the log, so level 0 closes it again. For the other
    // levels the file is opened only if none is open, which keeps an existing handle from being
    // lost, and in append mode, so earlier entries stay.
    if (Options.CommandLineLogLevel == 0) {
      CloseLogFile();
    } else if (!LogFile.load()) {
      LogFile.store(std::fopen("qvp_log.txt", "ab"));
    }
  }
  LogLine(">>>>>>>>>>>>>>>>>STARTING UP >>>>>>>>>>>>>>>>>>>>>>>>>>\n");
  LogLine("Quellvane Transport Decoder");
  LogLine("Build date: %s, RVX-Q7 AP, v %s \n", DecoderBuildDate(), GetDecoderVersion());
  const int32_t prebuffer = CommandLineHooksInUse.bytesPrebuffer ? CommandLineHooksInUse.bytesPrebuffer() : 0;
  LogLine("VBR buffer size =%d Kbytes\n", prebuffer);
  if (CommandLineHooksInUse.localHostIp)
    CommandLineHooksInUse.localHostIp(Options.LocalAddressText, sizeof Options.LocalAddressText);
  return 0;
}
