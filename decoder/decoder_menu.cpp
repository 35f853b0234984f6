// The decoder's front-panel menu: its tree, value texts and actions.
#include "decoder/decoder_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/adapter_config.h"
#include "decoder/decoder_core.h"
#include "decoder/front_panel.h"
#include "decoder/power_actions.h"
#include "decoder/standby.h"
#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/command_runner.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"
#include "transport/wan_card.h"

// Zero until bits are set elsewhere. While a bit is missing, MenuValueText answers "N/A" for the
// output it covers (4001, 4002, 4004, 4005, 4009), and MenuAction leaves 4001, 4002, 4004 and 4009
// without effect.
std::atomic<int32_t> PanelOutputHardware{0};

// Paths relative to ApplianceFolder. ChooseDecoderMenu only asks whether they exist, and one hit
// among the four is enough to offer the menu with the encoder roles.
const char* const EncoderProgramFiles[4] = {"encoder/qv-encoder", "encoder/qv-hd-encoder", "encoder/qv-sd-encoder",
                                            "encoder/qv-encoder-service"};
// Looked at in the same way, but these count only when no encoder program was found.
const char* const TransportProgramFiles[2] = {"transport/qv-transport", "transport/qv-transport-service"};

namespace {

// Stands in the submenu field of entries that show a value instead of opening a list. An id used
// with it needs a case in MenuValueText, otherwise the entry shows an empty text.
MenuItem* const V = ValueMarkerNumbered;
// Closes a list. An id of 0 alone is not the sign of the end: RESTART and UPGRADE carry id 0 too,
// but with a text and a submenu.
constexpr MenuItem kEnd{nullptr, nullptr, 0};

// The id alone decides what an entry does, so two entries may share one: "SET IP ADDR1" and
// "CHANGE" both carry 2000 and both open the editor of the first multicast address.
MenuItem ipMulticastMenu[6] = {{"ENABLE M-CAST", nullptr, 1006}, {"SET IP ADDR1", nullptr, 2000},
                               {"SET IP ADDR2", nullptr, 7011},  {"SET 224.1.1.1", nullptr, 1007},
                               {"CHANGE", nullptr, 2000},        kEnd};
// MenuAction uses id - 5400 as an index into autoJitterTimeouts, so ids must stay consecutive and
// in the order of that table: 5403 gives index 3, which is 60. The label is not read for the
// value.
MenuItem autoJitterTimeoutMenu[] = {{"SET 0 SEC", nullptr, 5400},   {"SET 30 SEC", nullptr, 5401},
                                    {"SET 45 SEC", nullptr, 5402},  {"SET 60 SEC", nullptr, 5403},
                                    {"SET 120 SEC", nullptr, 5404}, {"SET 240 SEC", nullptr, 5405},
                                    {"SET 300 SEC", nullptr, 5406}, {"SET 9999 SEC", nullptr, 5407},
                                    kEnd};
// Ids 5002 to 5012 index the jitters table of MenuAction: 5007 - 5002 = 5 selects 100, as the
// label says. A new step needs a change in the label list, the table and the id range together.
MenuItem jitterMenu[] = {{"SET 0 PK", nullptr, 5002},    {"SET 5 PK", nullptr, 5003},   {"SET 10 PK", nullptr, 5004},
                         {"SET 30 PK", nullptr, 5005},   {"SET 50 PK", nullptr, 5006},  {"SET 100 PK", nullptr, 5007},
                         {"SET 300 PK", nullptr, 5008},  {"SET 500 PK", nullptr, 5009}, {"SET 800 PK", nullptr, 5010},
                         {"SET 1000 PK", nullptr, 5011}, {"SET 2000 PK", nullptr, 5012}, kEnd};
// The same steps as jitterMenu with ids 100 higher. Both ranges share one jitters table, so the
// two lists must keep the same order.
MenuItem jitter2Menu[] = {{"SET 0 PK", nullptr, 5102},    {"SET 5 PK", nullptr, 5103},   {"SET 10 PK", nullptr, 5104},
                          {"SET 30 PK", nullptr, 5105},   {"SET 50 PK", nullptr, 5106},  {"SET 100 PK", nullptr, 5107},
                          {"SET 300 PK", nullptr, 5108},  {"SET 500 PK", nullptr, 5109}, {"SET 800 PK", nullptr, 5110},
                          {"SET 1000 PK", nullptr, 5111}, {"SET 2000 PK", nullptr, 5112}, kEnd};
MenuItem targetPortMenu[] = {{"CHANGE PORT", nullptr, 7010}, kEnd};
// The lists are writable arrays because RemoveMenuItem edits them in place. PruneDecoderMenu takes
// 4107 out of this one every time, and 1003 and 1004 when DetectWanCard finds no card.
MenuItem networkMenu[] = {{"T1 MODE", nullptr, 1003},
                          {"E1 MODE", nullptr, 1004},
                          {"ASI MODE", nullptr, 4107},
                          {"IP/UDP MODE", nullptr, 1005},
                          {"IP/TCP MODE", nullptr, 1008},
                          {"IP M-CAST", ipMulticastMenu, 5115},
                          {"AUTOJITTER", nullptr, 5116},
                          {"A-J-TIMOUTE", autoJitterTimeoutMenu, 5117},
                          {"JITTER", jitterMenu, 5001},
                          {"JITTER2", jitter2Menu, 5101},
                          {"TARGET PORT", targetPortMenu, 7009},
                          {"NET ADAPTERS", AdapterMenu, 7001},
                          {"RESTART", nullptr, 1001},
                          kEnd};

// MenuAction derives the output flags from the order of ids 5501 to 5504 (50 Hz from 5503 on,
// interlaced for 5501 and 5503), so these four cannot be renumbered freely.
MenuItem standardMenu[] = {{"AUTO", nullptr, 5500},    {"1080i5994", nullptr, 5501}, {"720p5994", nullptr, 5502},
                           {"1080i50", nullptr, 5503}, {"720p50", nullptr, 5504},    {"1080PSF", nullptr, 5505},
                           {"1080P", nullptr, 5506},   {"WIDE", nullptr, 5509},      kEnd};
MenuItem componentMenu[] = {{"SMPTE", nullptr, 4031}, {"RGB", nullptr, 4032}, {"XVGA", nullptr, 4033}, kEnd};
// id - 4041 is stored as SDI2_Mode, and MenuValueText uses that number as an index into its own
// list of names. The order here and there must agree.
MenuItem sdi2Menu[] = {{"HD-SDI", nullptr, 4041},
                       {"SD-LETTERBOX", nullptr, 4042},
                       {"SD-CROP", nullptr, 4043},
                       {"SD-ANAMORPHIC", nullptr, 4044},
                       kEnd};
MenuItem adjustVerticalMenu[] = {
    {"RESET 00", nullptr, 4022}, {"+1 LINE", nullptr, 4023}, {"-1 LINE", nullptr, 4024}, kEnd};
MenuItem adjustHorizontalMenu[] = {
    {"RESET 00", nullptr, 4025}, {"+1 LINE", nullptr, 4026}, {"-1 LINE", nullptr, 4027}, kEnd};
MenuItem genlockMenu[] = {{"NONE", nullptr, 4012},
                          {"REFERENCE", nullptr, 4013},
                          {"INPUT1", nullptr, 4014},
                          {"ADJ-VERT", adjustVerticalMenu, 4021},
                          {"ADJ-HORZ", adjustHorizontalMenu, 4028},
                          kEnd};
MenuItem avSyncMenu[] = {{"RESET 00", nullptr, 4018}, {"+1 FRAME", nullptr, 4019}, {"-1 FRAME", nullptr, 4020}, kEnd};
// Ids 5303 to 5311 index standbyDelays in MenuAction: 5306 - 5303 = 3 selects 10 seconds.
MenuItem standbyDelayMenu[] = {{"SET 1 SEC", nullptr, 5303},  {"SET 2 SEC", nullptr, 5304},
                               {"SET 5 SEC", nullptr, 5305},  {"SET 10 SEC", nullptr, 5306},
                               {"SET 15 SEC", nullptr, 5307}, {"SET 20 SEC", nullptr, 5308},
                               {"SET 25 SEC", nullptr, 5309}, {"SET 30 SEC", nullptr, 5310},
                               {"SET 60 SEC", nullptr, 5311}, kEnd};
// This list holds more than a panel may show: PruneDecoderMenu removes the entries for the single
// video and audio outputs, COMPONENT and SDI2. Their cases in MenuValueText and MenuAction remain.
MenuItem outputMenu[] = {{"STANDARD", standardMenu, 4011},
                         {"SDI-AUD+V", nullptr, 4005},
                         {"SDI-VIDEO", nullptr, 4001},
                         {"COMPOSIT ", nullptr, 4002},
                         {"COMPONENT", componentMenu, 4030},
                         {"SDI2", sdi2Menu, 4040},
                         {"RCA-AUDIO", nullptr, 4003},
                         {"XLR-AUDIO", nullptr, 4004},
                         {"AES-AUDIO", nullptr, 4009},
                         {"AUTOFIELDS", nullptr, 4037},
                         {"FIELDS", nullptr, 4006},
                         {"GENLOCK", genlockMenu, 4010},
                         {"AV-SYNC", avSyncMenu, 4017},
                         {"CLOSED CAP", nullptr, 4047},
                         {"AUDIO BITS", nullptr, 4048},
                         {"AUDIO CHAN", nullptr, 4050},
                         {"VANC", nullptr, 4049},
                         {"DITHER", nullptr, 4051},
                         {"STANDBY VD", nullptr, 4029},
                         {"STNDBY DEL", standbyDelayMenu, 4036},
                         {"LATENCY", nullptr, 4035},
                         {"SHOW AUDIO", nullptr, 4007},
                         {"SHOW TIMER", nullptr, 4008},
                         {"DUPLEX", nullptr, 7012},
                         kEnd};

// The ids run in the order of Metadata.Texts: MenuValueText subtracts 5201 to get the index, so
// 5204 reads text 3.
MenuItem metadataMenu[] = {{"SLUG", V, 5201},         {"LOCATION", V, 5202},      {"CONNECTION", V, 5203},
                           {"REPORTER", V, 5204},     {"PRODUCER", V, 5205},      {"NETWORK-1", V, 5206},
                           {"NETWORK-2", V, 5207},    {"NETWORK-3", V, 5208},     {"GPS.LATITUDE", V, 5209},
                           {"GPS.LONGITUDE", V, 5210}, kEnd};
MenuItem upgradeMenu[] = {{"RUN UPGRADE  ", nullptr, 1072}, {"CLOSE DECODER", nullptr, 1073}, kEnd};
// Some ids appear in two menus on purpose: 5001 and 5101 show their value here, while in
// networkMenu the same ids head the lists that change it. One case in MenuValueText serves both
// places.
MenuItem infoMenu[] = {{"VERSION", V, 32},     {"BD", V, 33},        {"METADATA", metadataMenu, 4200},
                       {"VIDEO", V, 6},        {"STANDARD", V, 7},   {"IP", V, 13},
                       {"BITRATE", V, 11},     {"PROFILE", V, 5013}, {"RESET STATS", nullptr, 1300},
                       {"LOST", V, 8},         {"RECOV", V, 15},     {"FEC", V, 5114},
                       {"SHUFFLE", V, 5113},   {"FEC PAKS", V, 16},  {"RUNTIME", V, 10},
                       {"LATENCY", V, 9},      {"BUFFER", V, 17},    {"PACKS", V, 12},
                       {"AUDIO", V, 14},       {"JITTER", V, 5001},  {"JITTER2", V, 5101},
                       {"UPGRADE", upgradeMenu, 0}, kEnd};
MenuItem restartMenu[] = {{"SOFTWARE", nullptr, 1001}, {"SYSTEM  ", nullptr, 1002}, kEnd};

// The signal tests run on into the pattern tests: one array, the pattern
// tests' menu starting at its seventh entry.
MenuItem testMenus[] = {{"DISABLE", nullptr, 4201},      {"75% BARS", nullptr, 4202},
                        {"100% BARS", nullptr, 4203},    {"Ramp", nullptr, 4204},
                        {"Multiburst", nullptr, 4205},   {"Linesweep", nullptr, 4206},
                        {"DISABLE", nullptr, 2012},      {"SMPTE BARS", nullptr, 2001},
                        {"FULL  BARS  ", nullptr, 2002}, {"INDIAN HEAD ", nullptr, 2003},
                        {"RVS         ", nullptr, 2004}, {"EIA BARS    ", nullptr, 2005},
                        {"RED REFERNCE", nullptr, 2006}, {"MULTI_BURST ", nullptr, 2007},
                        {"T PULSE     ", nullptr, 2008}, {"MOD. RAMP   ", nullptr, 2009},
                        {"10 STEPS    ", nullptr, 2010}, {"5  STEPS    ", nullptr, 2011},
                        kEnd};
// The offset must equal the number of signal tests placed before the second DISABLE. Adding or
// removing one of them without changing the 6 would make this menu start at the wrong entry.
MenuItem* const patternTests = testMenus + 6;


// The two TEST entries look alike on the panel and differ by id and list: 5120 opens the patterns,
// 5121 the signal tests. PruneDecoderMenu removes 5121, which leaves one. The child lists are
// shared with variantA and variantB, so pruning networkMenu or outputMenu shows in all three.
MenuItem mainMenu[] = {{"NETWORK", networkMenu, 1},
                       {"OUTPUT", outputMenu, 2},
                       {"INFO", infoMenu, 1000},
                       {"RESTART", restartMenu, 0},
                       {"TEST", patternTests, 5120},
                       {"TEST", testMenus, 5121},
                       {"SWITCH LCD TO", PanelApplicationTable, 6002},
                       kEnd};
// The menu used when an encoder program is installed. It adds entries whose actions (4109, 4110
// and 4112) write a new role to ApplianceRoleFile through WriteRole.
MenuItem variantA[] = {{"NETWORK", networkMenu, 1},
                       {"OUTPUT", outputMenu, 2},
                       {"INFO", infoMenu, 1000},
                       {"RESTART", restartMenu, 0},
                       {"TEST", patternTests, 5120},
                       {"TEST", testMenus, 5121},
                       {"SET AS SD DECODER", nullptr, 4112},
                       {"SET AS HD ENCODER", nullptr, 4109},
                       {"SET AS SD ENCODER", nullptr, 4110},
                       {"SWITCH LCD TO", PanelApplicationTable, 6002},
                       kEnd};
// The menu used when only a transport program is installed. It has no "SWITCH LCD TO" entry, which
// is why RegisterDecoderMenu removes 6002 from the other two lists only.
MenuItem variantB[] = {{"NETWORK", networkMenu, 1},
                       {"OUTPUT", outputMenu, 2},
                       {"INFO", infoMenu, 1000},
                       {"RESTART", restartMenu, 0},
                       {"TEST", patternTests, 5120},
                       {"TEST", testMenus, 5121},
                       {"SET AS SD DECODER", nullptr, 4112},
                       kEnd};
// The submenu set here is only the default: ChooseDecoderMenu replaces it, and PruneDecoderMenu
// follows whatever it points to at that moment.
MenuItem root[] = {{"DECODER MENU", mainMenu, 0}, kEnd};

// The shared value text.
char valueText[1024];

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// Whether the output exists on this machine, as opposed to Output, which tells whether it is
// switched on. The two masks use the same bit constants.
bool Hardware(int32_t bit) { return (PanelOutputHardware.load() & bit) != 0; }
bool Output(int32_t bit) { return (PanelStateFlags.load() & bit) != 0; }

// A value in effect and its setting.
void Store(std::atomic<int32_t>& value, const char* key, int v) {
  // The running decoder sees the value at once, and the setting keeps it for later starts. Actions
  // that only call SetIntSetting rely on the restart that follows to bring the value into effect.
  value = v;
  SetIntSetting(key, v);
}
// Every nonzero value counts as on and becomes 0. The load and the store are two steps, so a
// change made by another thread in between would be overwritten.
void Toggle(std::atomic<int32_t>& value, const char* key) { Store(value, key, value.load() ? 0 : 1); }

// The actions that end with "restart".
void Restart() { SafeExit(0); }

// Formats an adjustment with an explicit sign: 3 gives "+3 FRM", -2 gives "-2 FRM" and 0 gives "0
// FRM" without a sign. The result lives in valueText.
const char* Signed(int v, const char* unit) {
  if (v == 0)
    std::snprintf(valueText, sizeof valueText, "0 %s", unit);
  else
    std::snprintf(valueText, sizeof valueText, v < 0 ? "%d %s" : "+%d %s", v, unit);
  return valueText;
}

// Declared apart from the definition because GCC does not accept the attribute in this place on a
// function definition. It makes the compiler check the arguments against the format.
const char* Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into the one shared buffer and returns it, cut to 1023 characters if longer. The next
// call overwrites the text, so a caller must use or copy it first, and no argument may point into
// valueText itself.
const char* Text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(valueText, sizeof valueText, format, ap);
  va_end(ap);
  return valueText;
}

// The metadata text of 5201 to 5210, at most its buffer.
std::string MetadataText(int k) {
  // k is not checked here. Callers pass 0 to 9, either from the loop of case 4200 or from an id
  // already known to be 5201 to 5210.
  const char* t = Metadata.Texts[k];
  // strnlen stops at the buffer's size, so a text that fills its buffer without a terminating zero
  // is not read past its end.
  return std::string(t, strnlen(t, kMetadataTextSize));
}

const char* BuildDate() {
  // "Aug 19 2016" -> "AUG-19-2016"
  const char* date = DecoderBuildDate();
  size_t n = 0;
  // Remembers that blanks were skipped, and the dash is written only when another character
  // follows. A run of blanks therefore gives one dash ("Aug  1 2016" becomes "AUG-1-2016"), and
  // trailing blanks give none.
  bool blank = false;
  for (const char* c = date; *c && n + 1 < sizeof valueText; ++c) {
    if (*c == ' ') {
      // Blanks before the first character are dropped, since n is still 0 then and no dash is due.
      blank = n > 0;
      continue;
    }
    if (blank) valueText[n++] = '-';
    blank = false;
    // The cast is needed because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    valueText[n++] = char(std::toupper(static_cast<unsigned char>(*c)));
  }
  valueText[n] = '\0';
  return valueText;
}

// The order of the tests is the rule: automatic mode hides all other values, standard 2 comes
// before both Fix flags, and Fix1080i wins over Fix720p. With OutputAuto 0, Fix1080i 1 and
// OutputStandard 1 the text is "1080i25"; with both Fix flags 0 it is "NOT-SET".
const char* OutputStandardText() {
  if (Out().OutputAuto.load()) return Text("AUTO,+%s", NTSCJ.load() ? "JAPAN" : "US");
  const int standard = Out().OutputStandard.load();
  if (standard == 2) return GetIntSetting("UsePSF", 0) ? "1080psf23.98" : "1080p23.98";
  if (Out().Fix1080i.load()) return standard == 0 ? "1080i29.97" : standard == 1 ? "1080i25" : "1080i";
  if (!Out().Fix720p.load()) return "NOT-SET";
  switch (standard) {
    case 0: return "720p5994";
    case 1: return "720p50";
    case 4: return "720p24";
    default: return "720p";
  }
}

// Shows a failure on the panel long enough to be read.
void ShowFailure(const char* what, const char* why) {
  PanelIo& io = PanelIoInUse();
  io.ShowLine1(what);
  io.ShowLine2(why);
  io.Sleep(3000);
}

// A network change: restart when it was made, else say why on the panel.
void FinishNetworkChange(int result) {
  // Only kConfigDone restarts. After any other result the decoder keeps running, and the reason
  // goes to the log and the panel.
  if (result == kConfigDone) {
    Restart();
    return;
  }
  LogConsole("Network configuration failed: %s\n", DescribeConfigResult(result));
  ShowFailure("NETWORK SETUP", DescribeConfigResult(result));
}

// Writes the role and restarts only when the whole text reached the file. With the setting
// DisableHalfDuplex on, it does nothing at all, not even a restart.
void WriteRole(const char* role) {
  if (GetIntSetting("DisableHalfDuplex", 0)) return;
  std::FILE* f = std::fopen(ApplianceRoleFile, "wb");
  if (!f) {
    LogConsole("Cannot create %s\n", ApplianceRoleFile);
    return;
  }
  // The role is written without a terminating zero, so the blank that ends each role text is the
  // last byte of the file.
  const bool written = std::fwrite(role, 1, std::strlen(role), f) == std::strlen(role);
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail to reach the disk only at this point.
  if (std::fclose(f) != 0 || !written) {
    LogConsole("Cannot write %s\n", ApplianceRoleFile);
    return;
  }
  Restart();
}

// Three things can stop the upgrade: no program configured, a program that
// UpgradeProgramAcceptable refuses, or one that does not start. Each leaves its reason in why and
// ends at the common log line, while the decoder keeps running.
void RunUpgrade() {
  char path[kSettingTextSize];
  GetTextSetting("UpgradeProgram", path, "");
  std::string why;
  if (!path[0]) {
    why = "no upgrade program is configured (setting UpgradeProgram)";
  } else if (UpgradeProgramAcceptable(path, &why)) {
    // The path is the only element of the command, so the program gets no further arguments. The
    // decoder restarts only once the start has succeeded.
    const platform::CommandResult r = platform::SystemCommandRunner().Start({path});
    if (r.started) {
      LogConsole("Upgrade program %s started\n", path);
      Restart();
      return;
    }
    why = std::string("it cannot be started: ") + std::strerror(r.startError);
  }
  LogConsole("Upgrade not run: %s\n", why.c_str());
  ShowFailure("UPGRADE", "NOT RUN");
}

// Edits one of the two multicast addresses. Leaving the editor without accepting changes nothing.
// An accepted address also selects IP transport with multicast on, and the decoder restarts.
void EditMulticast(bool second) {
  const char* key = second ? "SecondIP" : "MulticastIP";
  const char* fallback = second ? "224.1.1.2" : "224.1.1.1";
  char text[kSettingTextSize];
  GetTextSetting(key, text, fallback);
  // The editor needs a valid number to begin with, so a saved text that does not parse is replaced
  // by the fallback address, itself parsed with 0 as its default.
  uint32_t value = ParseDottedAddress(text, ParseDottedAddress(fallback, 0));
  if (!EditIpAddress(&value, nullptr)) return;
  const std::string address = FormatDottedAddress(value);
  {
    // The address text is shared with other threads, so it is replaced under the lock. The block
    // ends before Restart because the stop path takes SubsystemLock itself when it destroys the
    // outputs.
    platform::CsGuard g(SubsystemLock);
    std::snprintf(second ? SecondIP : MulticastIP, kOptionTextSize, "%s", address.c_str());
  }
  SetTextSetting(key, address.c_str());
  SetIntSetting("NetworkTransport", 0);
  SetIntSetting("EnableMulticastIP", 1);
  Restart();
}

// Offers ports from 1700 to 5000, starting from the saved one or 1770. Accepting a port also
// selects IP transport with multicast on, as EditMulticast does, before the restart.
void EditTargetPort() {
  int port = GetIntSetting("TargetPort", 1770);
  if (!EditNumber(&port, "ENTER PORT:", 1700, 5000, 0)) return;
  Store(TargetPort, "TargetPort", port);
  SetIntSetting("NetworkTransport", 0);
  SetIntSetting("EnableMulticastIP", 1);
  Restart();
}

// Test patterns load into the standby picture, which the decoder thread
// shows: it is loaded while the decoder thread is between cycles.
void StartTestPattern(const char* name) {
  platform::CsGuard g(DecoderLock);
  LoadTestPattern(name);
}
// Ends a pattern by loading the standby picture over it. The lock is needed for the same reason as
// in StartTestPattern.
void StopTestPattern() {
  platform::CsGuard g(DecoderLock);
  LoadStandbyPicture();
}

}  // namespace

// Gives other files access to lists that are private to this one. The entries are matched by
// position, so their order must follow the fields of DecoderMenus. The pointers stay valid when
// items are removed, since the arrays are edited in place.
const DecoderMenus DecoderMenuTree = {root,       mainMenu,        variantA,   variantB,     networkMenu,
                                      ipMulticastMenu, outputMenu, infoMenu,   patternTests, testMenus};

// Returns the folder with a closing slash, so that a relative file name can simply be appended:
// "/srv/box" becomes "/srv/box/". An empty setting stays empty, and names are then relative to the
// working directory.
std::string ApplianceFolder() {
  char folder[kSettingTextSize];
  GetTextSetting("ApplianceFolder", folder, "/opt/quellvane/");
  std::string f = folder;
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}

// Picks the main menu from the programs found on disk. It must run before PruneDecoderMenu, which
// edits the list chosen here.
void ChooseDecoderMenu() {
  // Clears just these three bits in one atomic step, so the other panel flags, and changes made to
  // them by other threads at the same time, are kept.
  PanelStateFlags.fetch_and(~(kPanelSdiVideo | kPanelSdiAudio | kPanelXlrAudio));
  const std::string folder = ApplianceFolder();
  auto exists = [&](const char* file) { return ::access((folder + file).c_str(), F_OK) == 0; };
  MenuItem* chosen = mainMenu;
  bool encoder = false, transport = false;
  // Once one program is found, the "or" no longer calls exists for the rest.
  for (const char* f : EncoderProgramFiles) encoder = encoder || exists(f);
  for (const char* f : TransportProgramFiles) transport = transport || exists(f);
  // An encoder program wins when programs of both kinds are installed.
  if (encoder)
    chosen = variantA;
  else if (transport)
    chosen = variantB;
  root[0].submenu = chosen;
}

// Removes entries for good: nothing in this file puts them back during the life of the process.
// Entries are named by id, so labels may change without touching this.
void PruneDecoderMenu() {
  if (!DetectWanCard()) {
    RemoveMenuItem(networkMenu, 1003);
    RemoveMenuItem(networkMenu, 1004);
  }
  RemoveMenuItem(networkMenu, 4107);
  for (int id : {4001, 4002, 4003, 4004, 4009, 4005}) RemoveMenuItem(outputMenu, id);
  // Only the list now in use loses its signal tests. If ChooseDecoderMenu picked another list
  // afterwards, 5121 would still be in that one.
  RemoveMenuItem(root[0].submenu, 5121);
  RemoveMenuItem(outputMenu, 4030);
  // Removing SDI2 or COMPONENT takes away only the way to its submenu. The submenu arrays stay and
  // are simply not reached from outputMenu.
  RemoveMenuItem(outputMenu, 4040);
}

// Connects this menu to the panel code. The callbacks and the root are set before the panel is
// shared or taken, so it finds a complete menu. The result is 1 on both paths.
int RegisterDecoderMenu() {
  MenuCallbacksInUse = MenuCallbacks{&MenuValueText, &MenuAction, &MenuEnterSubmenu};
  MenuRoot = root;
  // With a positive result the panel is shared, and the entries for switching it to another
  // program stay. Otherwise they are removed, and the decoder takes the panel itself unless its
  // port is already open.
  if (InitLCDSharing("DECODER") > 0) return 1;
  // Both lists are named directly instead of through root, so this step does not depend on whether
  // ChooseDecoderMenu has run.
  RemoveMenuItem(mainMenu, 6002);
  RemoveMenuItem(variantA, 6002);
  if (!IsLCDPortOpen()) TakePanel();
  return 1;
}

// Returns 1 when something was cleared, and 0 when the six values tested were already zero, in
// which case nothing is touched.
int ClearReceiveCounters() {
  const bool any = Rx().ReceiveMbps.load() != 0 || Rx().ReceiveStats.RestoredSinceReset.load() != 0 ||
                   Rx().ReceiveStats.FecPackets.load() != 0 || Rx().ReceiveStats.LostPictures.load() != 0 ||
                   Rx().ReceiveUptimeSeconds.load() != 0 || Rx().ReceiveStats.VideoPackets.load() != 0;
  if (!any) return 0;
  // The jitter buffer's own byte count is not a statistic: it stays.
  ResetReceiveStatistics();
  // Each counter is cleared on its own, not all in one step, so a thread that reads them meanwhile
  // may see some at zero and others not yet.
  for (std::atomic<uint64_t>* c : {&Rx().ReceiveStats.VideoBytes, &Rx().ReceiveStats.VideoPackets, &Rx().ReceiveStats.AudioBytes,
                                   &Rx().ReceiveStats.FecBytes, &Rx().ReceiveStats.FecPackets, &Rx().ReceiveStats.RestoredPackets})
    c->store(0);
  Rx().ReceiveStats.RestoredSinceReset = 0;
  Rx().ReceiveStats.LostPictures = 0;
  Rx().ReceiveMbps = 0;
  Rx().ReceiveUptimeSeconds = 0;
  return 1;
}

// Called when a submenu is entered, so that lists whose content can change are rebuilt just before
// they are shown. Ids 7100 to 7199 carry the adapter's index: 7103 builds the details of adapter
// 3.
void MenuEnterSubmenu(int id) {
  if (id >= 7100 && id <= 7199) {
    BuildAdapterDetailMenu(id - 7100);
  } else if (id == 7001) {
    BuildAdapterMenu();
  } else if (id == 5) {
    int k = 0;
    ipMulticastMenu[k++] = MenuItem{"ENABLE M-CAST", nullptr, 1006};
    if (SecondIP[0] == '\0') {
      ipMulticastMenu[k++] = MenuItem{"SET IP ADDRESS", nullptr, 2000};
    } else {
      ipMulticastMenu[k++] = MenuItem{"SET IP ADDR 1", nullptr, 2000};
      ipMulticastMenu[k++] = MenuItem{"SET IP ADDR 2", nullptr, 7011};
    }
    ipMulticastMenu[k] = kEnd;
  }
}

// Gives the text shown beside an entry. It is either a constant or the shared valueText, which the
// next call overwrites, so it must be used or copied before that. An unknown id gives an empty
// text.
const char* MenuValueText(int id) {
  const int transport = Rx().NetworkTransport.load();
  const bool multicast = EnableMulticastIP.load() != 0;
  switch (id) {
    case 1:
      if (transport == 0) return multicast ? "IP M-CAST" : "IP";
      if (transport == 1) return E1_transport.load() ? "E1" : "T1";
      return transport == 2 ? "ASI" : "";
    case 2: {
      // SDI audio counts only while SDI video is on; after that XLR comes before AES, and RCA is
      // what remains. SDI video with SDI audio gives "SDI-AUD+V"; XLR without SDI video gives
      // "COM-XLR".
      const bool sdi = Output(kPanelSdiVideo);
      const char* audio = sdi && Output(kPanelSdiAudio) ? "AUD+V"
                          : Output(kPanelXlrAudio)      ? "XLR"
                          : Output(kPanelAesAudio)      ? "AES"
                                                        : "RCA";
      return Text("%s%s", sdi ? "SDI-" : "COM-", audio);
    }
    case 5: return transport != 0 ? "OFF" : OnOff(multicast);
    case 6: return Text("%dx%d", Rx().ResW.load(), Rx().ResH.load());
    case 7:
      switch (Out().InputStandard.load()) {
        case kStandardNtsc: return "59.94 fps";
        case kStandardPal: return "50.00 fps";
        case kStandard23976: return "23.98 fps";
        case kStandard24: return "24 fps";
        default: return "UKNOWN";
      }
    case 8: return Text("%d", int(Rx().ReceiveStats.LostPictures.load()));
    case 12: return Text("%d", int(Rx().ReceiveStats.VideoPackets.load()));
    case 15: return Text("%d", int(Rx().ReceiveStats.RestoredSinceReset.load()));
    case 16: return Text("%d", int(Rx().ReceiveStats.FecPackets.load()));
    // The division by 1000.0 keeps the fraction: 1530 ms shows as "1.5 sec".
    case 9: return Text("%2.1f sec", Rx().DecoderLatencyMs.load() / 1000.0);
    case 10: {
      // Minutes are not split into hours: 3750 seconds show as "62:30".
      const int seconds = int(Rx().ReceiveUptimeSeconds.load());
      return Text("%d:%d", seconds / 60, seconds % 60);
    }
    case 11: return Text("%1.1fM", Rx().ReceiveMbps.load());
    case 13: return Text("%s", LocalAddressText);
    case 14: {
      // Every codec name that begins with "GSM" is shortened to that, and every other name is
      // shown as AAC.
      const char* name = AudioCodecName();
      return Text("%s %dCH", std::strncmp(name, "GSM", 3) == 0 ? "GSM" : "AAC", Rx().StreamAudioChannels.load());
    }
    // Whole kilobytes, rounded down: 2047 bytes show as "1 KB".
    case 17: return Text("%d KB", int(Rx().BufferedBytes.load() / 1024));
    case 32: return Text("%s", GetDecoderVersion());
    case 33: return BuildDate();
    case 1003:
    // One comparison serves both entries: 1003 is ON when E1_transport is 0 and 1004 when it is 1.
    // Outside transport 1 both are OFF.
    case 1004: return transport != 1 ? "OFF" : OnOff(E1_transport.load() == (id == 1004 ? 1 : 0));
    case 1005: return OnOff(transport == 0 && !multicast && Rx().TCP.load() == 0);
    case 1008: return OnOff(transport == 0 && !multicast && Rx().TCP.load() == 1);
    case 4001: return Hardware(kPanelSdiVideo) ? OnOff(Output(kPanelSdiVideo)) : "N/A";
    // Composite has no flag of its own here: it counts as on whenever SDI video is off.
    case 4002: return Hardware(kPanelComposite) ? OnOff(!Output(kPanelSdiVideo)) : "N/A";
    case 4003: {
      // RCA is on when no other audio output is. Each of the others counts only if the hardware
      // has it and it is switched on, and SDI audio also needs SDI video.
      const bool off = (Hardware(kPanelSdiVideo) && Output(kPanelSdiVideo) && Output(kPanelSdiAudio)) ||
                       (Hardware(kPanelAesAudio) && Output(kPanelAesAudio)) ||
                       (Hardware(kPanelXlrAudio) && Output(kPanelXlrAudio));
      return OnOff(!off);
    }
    case 4004:
      if (!Hardware(kPanelXlrAudio)) return "N/A";
      // Audio carried on SDI takes precedence, so XLR shows OFF then even if its own flag is set.
      if (Hardware(kPanelSdiVideo) && Output(kPanelSdiVideo) && Output(kPanelSdiAudio)) return "OFF";
      return OnOff(Output(kPanelXlrAudio));
    case 4005: return Hardware(kPanelSdiVideo) ? OnOff(Output(kPanelSdiVideo) && Output(kPanelSdiAudio)) : "N/A";
    case 4006: {
      const int fields = Rx().InvertFields.load();
      return fields == 0 ? "UP" : fields == 1 ? "INV1" : fields == 2 ? "INV2" : "";
    }
    case 4007: return OnOff(Out().ShowAudioLevel.load() != 0);
    case 4008: return OnOff(ShowTimer.load() != 0);
    case 4009: return Hardware(kPanelAesAudio) ? OnOff(Output(kPanelAesAudio)) : "N/A";
    case 4011: return OutputStandardText();
    case 4017: return Signed(Out().AV_SyncAdjust.load(), "FRM");
    case 4021: return Signed(AV_TimingRefAdjust.load(), "LN");
    case 4028: return Signed(AV_TimingRefAdjustH.load(), "PX");
    case 4029: return OnOff(EnableStandByImage.load() != 0);
    case 4035: return OnOff(EnableLatencyControl.load() != 0);
    case 4037: return OnOff(Out().AutoFields.load() != 0);
    case 4047: return OnOff(EnableCCOutput.load() != 0);
    case 4030: {
      static const char* const names[] = {"SMPTE", "RGB", "XVGA"};
      // Read from the setting because action 4031 to 4033 writes only that. The range check keeps
      // a hand-edited setting from indexing outside the names.
      const int v = GetIntSetting("SMPTEcomp", 0);
      return v >= 0 && v <= 2 ? names[v] : "UNKNOWN";
    }
    case 4036: return Text("%d", StandbyDelayTimeSec.load());
    case 4040: {
      static const char* const names[] = {"HD-SDI", "SD-LETTERBOX", "SD-CROP", "SD-ANAMORPHIC"};
      const int v = SDI2_Mode.load();
      return v >= 0 && v <= 3 ? names[v] : "UNKNOWN";
    }
    case 4048: return Enable24BitsAudio.load() ? "24" : "20";
    case 4049: {
      const int v = EnableVANC.load();
      return v == 2 ? "ON-DITHER" : v == 1 ? "ON" : v == 0 ? "OFF" : "";
    }
    case 4050: return Text("%d", SdiAudChannels.load());
    case 4051: {
      const int v = Enable10bitDither.load();
      return v == 1 ? "ON" : v == 0 ? "OFF" : "";
    }
    case 4200: {
      // The ten texts joined stay within the value text.
      std::string all;
      for (int k = 0; k < 10; ++k) {
        const std::string t = MetadataText(k);
        // Empty texts are skipped, so the joined line has no double blanks from them.
        if (!t.empty()) all += t + " ";
      }
      // Each text adds at least one character and a blank, so a length under 2 means that all ten
      // were empty.
      if (all.size() < 2) return "N/A";
      return Text("%s", all.c_str());
    }
    case 5001: return Text("%d", Rx().NETWORK_JITTER.load());
    case 5101: return Text("%d", RxFeedback().NETWORK_JITTER2.load());
    case 5013: return Rx().ColorSpace.load() == 1 ? "4:2:2" : "4:2:0";
    // Values below 2 mean no shuffling: 1 shows OFF, 4 shows "4".
    case 5113: return Rx().FEC_Shuffle.load() < 2 ? "OFF" : Text("%d", Rx().FEC_Shuffle.load());
    case 5114:
      // Mode 1 needs a distance above 0 to count as on, while mode 2 is shown whatever the
      // distance. Mode 1 with distance 10 and 5 packets gives "PAR 10/5".
      if (Rx().FEC_P_Enable.load() == 1 && Rx().FEC_Distance.load() > 0)
        return Text("PAR %d/%d", Rx().FEC_Distance.load(), Rx().FEC_Packets.load());
      if (Rx().FEC_P_Enable.load() == 2) return Text("R/S %d/%d", Rx().FEC_Distance.load(), Rx().FEC_Packets.load());
      return "OFF";
    case 5116: return OnOff(GetIntSetting("AUTOJITTER", 0) != 0);
    case 5117: return Text("%d", GetIntSetting("AUTOJITTERTIMEOUT", 10));
    case 5509: return OnOff(Rx().Wide.load() != 0);
    case 7001:
    case 7002:
    case 7003:
    case 7004: return AdapterValueText(id, valueText, sizeof valueText);
    case 7009: return Text("%d", TargetPort.load());
    case 7012: return GetIntSetting("FullDuplex", 0) ? "FULL" : "HALF";
    default:
      if (id >= 5201 && id <= 5210) {
        const std::string t = MetadataText(id - 5201);
        // Text copies the string into valueText. Returning t.c_str() itself would leave a pointer
        // to memory freed at the end of this block.
        return t.empty() ? "N/A" : Text("%s", t.c_str());
      }
      return "";
  }
}

// Carries out an entry by id: ranges that index a table come first, then the single ids. Changes
// take effect in one of three ways: in memory only, in memory and in the settings through Store,
// or in the settings followed by a restart. The result is 0 for every id.
int MenuAction(int id) {
  // Ordered by id from 2001: 2003 - 2001 = 2 gives "testpat". The order must follow the pattern
  // entries of testMenus.
  static const char* const patterns[] = {"smpte",  "fullbars", "testpat", "rvsbars", "eiabars", "redref",
                                         "mburst", "tpulse",   "modramp", "10step",  "5step"};
  static const int jitters[] = {0, 5, 10, 30, 50, 100, 300, 500, 800, 1000, 2000};
  static const int standbyDelays[] = {1, 2, 5, 10, 15, 20, 25, 30, 60};
  static const int autoJitterTimeouts[] = {0, 30, 45, 60, 120, 240, 300, 9999};
  // Not in running order, hence a table instead of arithmetic: 4202 gives 102 and 4203 gives 101.
  // 4201 gives 0, the entry DISABLE.
  static const int testSignals[] = {0, 102, 101, 103, 104, 105};
  if (id >= 10000 && id <= 10004) {
    SelectLCDTarget(id);
    ReleaseLCDWithBanner();
    SwitchLCDTo(0);
    return 0;
  }
  if (id >= 2001 && id <= 2011) {
    StartTestPattern(patterns[id - 2001]);
    return 0;
  }
  if (id >= 4201 && id <= 4206) {
    PanelTestSignal = testSignals[id - 4201];
    return 0;
  }
  if ((id >= 5002 && id <= 5012) || (id >= 5102 && id <= 5112)) {
    const bool second = id >= 5102;
    // Each range subtracts its own base, so 5007 and 5107 both reach index 5, a value of 100.
    const int v = jitters[id - (second ? 5102 : 5002)];
    (second ? RxFeedback().NETWORK_JITTER2 : Rx().NETWORK_JITTER) = v;
    SetIntSetting(second ? "NETWORK_JITTER2" : "NETWORK_JITTER", v);
    // Raised after the new value is stored, so a thread that sees the request also finds the new
    // jitter. This makes the change work without a restart, for either of the two values.
    RxFeedback().RebufferRequest = 1;
    return 0;
  }
  if (id >= 5303 && id <= 5311) {
    Store(StandbyDelayTimeSec, "StandbyDelayTimeSec", standbyDelays[id - 5303]);
    return 0;
  }
  if (id >= 5400 && id <= 5407) {
    // Saved only, not stored in a live value; the restart that follows is what brings it into use.
    SetIntSetting("AUTOJITTERTIMEOUT", autoJitterTimeouts[id - 5400]);
    Restart();
    return 0;
  }
  if (id >= 4041 && id <= 4044) {
    SetIntSetting("SDI2_Mode", id - 4041);
    Restart();
    return 0;
  }
  if (id >= 4109 && id <= 4112) {
    static const char* const roles[] = {"HD_ENCODER ", "SD_ENCODER ", "HD_DECODER ", "SD_DECODER "};
    // 4109 takes the first role and 4112 the last. WriteRole does the restart itself, and only on
    // success.
    WriteRole(roles[id - 4109]);
    return 0;
  }
  // Read once for the audio choices below: 4003, 4004 and 4009 turn SDI audio off only while SDI
  // video is on.
  const bool sdiOn = Output(kPanelSdiVideo);
  switch (id) {
    case 1000:
      PanelStatusMode = 1;
      MenuStack.level = 1;
      break;
    case 1001:
      // The flag is set before the wake-up so that the woken thread finds it. Unlike Restart, this
      // leaves the stopping to that thread instead of running SafeExit on the calling one.
      EmergencyExit = kExitStop;
      WakeDecoderUp();
      break;
    case 1002:
      EmergencyExit = kExitStop;
      WakeDecoderUp();
      RebootSystem();
      break;
    case 1003:
    case 1004:
      SetIntSetting("NetworkTransport", 1);
      SetIntSetting("E1_transport", id == 1004 ? 1 : 0);
      Restart();
      break;
    case 1005:
    case 1006:
    case 1007:
    case 1008:
      SetIntSetting("NetworkTransport", 0);
      SetIntSetting("EnableMulticastIP", id == 1006 || id == 1007 ? 1 : 0);
      SetIntSetting("TCP", id == 1008 ? 1 : 0);
      if (id == 1007) SetTextSetting("MulticastIP", "224.1.1.1");
      Restart();
      break;
    case 1072: RunUpgrade(); break;
    case 1073: Restart(); break;
    case 1300: ClearReceiveCounters(); break;
    case 2000: EditMulticast(false); break;
    case 7011: EditMulticast(true); break;
    case 2012: StopTestPattern(); break;
    case 4001:
      // Without the hardware the choice is ignored, with no setting changed and no restart.
      if (!Hardware(kPanelSdiVideo)) break;
      SetIntSetting("EnableSDI", 1);
      SetIntSetting("EnableMAPCA", 0);
      Restart();
      break;
    case 4002:
      if (!Hardware(kPanelComposite)) break;
      SetIntSetting("EnableSDI", 0);
      SetIntSetting("EnableMAPCA", 1);
      Restart();
      break;
    case 4003:
      // RCA is chosen by switching the other audio outputs off, which matches how MenuValueText
      // works out its state.
      if (sdiOn) SetIntSetting("EnableSDIAudio", 0);
      SetIntSetting("EnableXLR", 0);
      SetIntSetting("EnableAES", 0);
      Restart();
      break;
    case 4004:
      if (!Hardware(kPanelXlrAudio)) break;
      if (sdiOn) SetIntSetting("EnableSDIAudio", 0);
      SetIntSetting("EnableAES", 0);
      SetIntSetting("EnableXLR", 1);
      Restart();
      break;
    case 4005:
      SetIntSetting("EnableMAPCA", 0);
      SetIntSetting("EnableAES", 0);
      SetIntSetting("EnableXLR", 0);
      SetIntSetting("EnableSDI", 1);
      SetIntSetting("EnableSDIAudio", 1);
      Restart();
      break;
    case 4006:
      // Steps through 0, 1, 2 and back to 0, shown as UP, INV1 and INV2.
      Store(Rx().InvertFields, "InvertFields", (Rx().InvertFields.load() + 1) % 3);
      // The start-up watchdog restarts the decoder unless it is stopped in 30 s.
      if (DecoderHooksInUse.startWatchDog) DecoderHooksInUse.startWatchDog();
      break;
    // Changed in memory only, like ShowTimer below, so nothing is written to the settings.
    case 4007: Out().ShowAudioLevel = Out().ShowAudioLevel.load() ? 0 : 1; break;
    case 4008: ShowTimer = ShowTimer.load() ? 0 : 1; break;
    case 4009:
      if (!Hardware(kPanelAesAudio)) break;
      if (sdiOn) SetIntSetting("EnableSDIAudio", 0);
      SetIntSetting("EnableXLR", 0);
      SetIntSetting("EnableAES", 1);
      Restart();
      break;
    case 4015:
    case 4016:
      Store(NTSCJ, "NTSCJ", id == 4016 ? 1 : 0);
      Restart();
      break;
    // The adjustments from here to 4027 work on the running decoder and are saved at each step,
    // without a restart. The reset entries store 0.
    case 4018: Store(Out().AV_SyncAdjust, "AV_SyncAdjust", 0); break;
    case 4019: Store(Out().AV_SyncAdjust, "AV_SyncAdjust", Out().AV_SyncAdjust.load() + 1); break;
    case 4020: Store(Out().AV_SyncAdjust, "AV_SyncAdjust", Out().AV_SyncAdjust.load() - 1); break;
    case 4022: Store(AV_TimingRefAdjust, "AV_TimingRefAdjust", 0); break;
    case 4023: Store(AV_TimingRefAdjust, "AV_TimingRefAdjust", AV_TimingRefAdjust.load() + 1); break;
    case 4024: Store(AV_TimingRefAdjust, "AV_TimingRefAdjust", AV_TimingRefAdjust.load() - 1); break;
    case 4025: Store(AV_TimingRefAdjustH, "AV_TimingRefAdjustH", 0); break;
    case 4026: Store(AV_TimingRefAdjustH, "AV_TimingRefAdjustH", AV_TimingRefAdjustH.load() + 1); break;
    case 4027: Store(AV_TimingRefAdjustH, "AV_TimingRefAdjustH", AV_TimingRefAdjustH.load() - 1); break;
    case 4029: Toggle(EnableStandByImage, "EnableStandByImage"); break;
    case 4031:
    case 4032:
    case 4033:
      // 4031, 4032 and 4033 become 0, 1 and 2, the order of the names in MenuValueText.
      SetIntSetting("SMPTEcomp", id - 4031);
      Restart();
      break;
    case 4035: Toggle(EnableLatencyControl, "EnableLatencyControl"); break;
    case 4037: Toggle(Out().AutoFields, "AutoFields"); break;
    case 4047: Toggle(EnableCCOutput, "EnableCCOutput"); break;
    case 4048:
      Toggle(Enable24BitsAudio, "Enable24BitsAudio");
      Restart();
      break;
    case 4049:
      // Steps through OFF, ON and ON-DITHER (0, 1, 2) and back to OFF.
      Store(EnableVANC, "EnableVANC", (EnableVANC.load() + 1) % 3);
      Restart();
      break;
    case 4050:
      // Only 6 becomes 8; any other value, 8 included, becomes 6.
      Store(SdiAudChannels, "SdiAudChannels", SdiAudChannels.load() == 6 ? 8 : 6);
      Restart();
      break;
    case 4051:
      Toggle(Enable10bitDither, "Enable10bitDither");
      // VANC is switched off in both directions of the toggle, so turning the dither off again
      // does not bring the earlier VANC mode back.
      Store(EnableVANC, "EnableVANC", 0);
      Restart();
      break;
    case 4107:
      SetIntSetting("NetworkTransport", 2);
      Restart();
      break;
    case 4108: WriteRole("ENCODER "); break;
    case 5116:
      // Only the setting changes here, and then the decoder is stopped the way 1001 does it, with
      // the flag set before the wake-up.
      SetIntSetting("AUTOJITTER", GetIntSetting("AUTOJITTER", 0) ? 0 : 1);
      EmergencyExit = kExitStop;
      WakeDecoderUp();
      break;
    case 5500:
      Store(NTSCJ, "NTSCJ", 0);
      Store(Out().OutputAuto, "OutputAuto", 1);
      Restart();
      break;
    case 5501:
    case 5502:
    case 5503:
    case 5504: {
      // Example: 5503 is fifty and interlaced, so OutputStandard becomes 1, Fix1080i 1 and Fix720p
      // 0, which OutputStandardText shows as "1080i25". 5502 is neither, which gives 0, 0 and 1,
      // shown as "720p5994".
      const bool fifty = id >= 5503, interlaced = id == 5501 || id == 5503;
      // Automatic mode must go off as well, since OutputStandardText looks at it before anything
      // else. Exactly one of the two Fix flags is left on.
      Store(Out().OutputAuto, "OutputAuto", 0);
      Store(Out().OutputStandard, "OutputStandard", fifty ? 1 : 0);
      Store(Out().Fix1080i, "Fix1080i", interlaced ? 1 : 0);
      Store(Out().Fix720p, "Fix720p", interlaced ? 0 : 1);
      Restart();
      break;
    }
    case 5505:
    case 5506:
      // Only UsePSF is written; OutputStandard and OutputAuto stay as they are. OutputStandardText
      // uses the setting when automatic mode is off and the standard is 2.
      SetIntSetting("UsePSF", id == 5505 ? 1 : 0);
      Restart();
      break;
    case 5509:
      Toggle(Rx().Wide, "Wide");
      Restart();
      break;
    case 7002: EditAdapterAddress(); break;
    case 7003: EditAdapterMask(); break;
    case 7004: EditAdapterGateway(); break;
    // The three edits above bring no restart of their own here. 7005 and 7006 hand their result to
    // FinishNetworkChange, which restarts or shows the failure.
    case 7005: FinishNetworkChange(ApplyStaticAddress()); break;
    case 7006: FinishNetworkChange(EnableDhcpOnSelected()); break;
    case 7010: EditTargetPort(); break;
    case 7012: {
      // The new mode is worked out from the saved setting, which is also what MenuValueText shows,
      // and Store then brings the live value into line with it.
      const int full = GetIntSetting("FullDuplex", 0) ? 0 : 1;
      Store(FullDuplex, "FullDuplex", full);
      LogConsole("Switching Duplex mode to: %s\n", full ? "FULL DUPLEX" : "HALF DUPLEX");
      Restart();
      break;
    }
    default: break;
  }
  return 0;
}

// Decides whether RunUpgrade may start the program. On refusal *why says the first reason found;
// on success it is left untouched. why must not be null.
bool UpgradeProgramAcceptable(const std::string& path, std::string* why) {
  char resolved[4096];
  // Resolves links and relative parts first, so the tests below look at the real file and its real
  // folder, not at a link to them. This fails when the file does not exist.
  if (!::realpath(path.c_str(), resolved)) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string file = resolved;
  // The folder keeps its last slash: "/opt/x/up" gives "/opt/x/", and a file directly under the
  // root gives "/".
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  struct stat st, fst;
  if (::stat(file.c_str(), &st) != 0 || ::stat(folder.c_str(), &fst) != 0) {
    *why = file + ": " + std::strerror(errno);
    return false;
  }
  // Files may belong to the user the process acts as or to root (user id 0); any other owner is
  // refused.
  const uid_t me = ::geteuid();
  // The tests run from the file to its folder, and the first that fails gives the reason. Mode
  // 0755 passes the write test, while 0775 fails because the group may write. The folder is tested
  // as well because whoever can write to it can replace the file, whatever the file's own mode is.
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) {
    *why = file + " is not an executable file";
  } else if (st.st_uid != me && st.st_uid != 0) {
    *why = file + " belongs to another user";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = file + " may be changed by others";
  } else if ((fst.st_uid != me && fst.st_uid != 0) || (fst.st_mode & (S_IWGRP | S_IWOTH))) {
    *why = folder + " may be changed by others";
  } else {
    return true;
  }
  return false;
}
