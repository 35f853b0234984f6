// The decoder's front-panel menu: its tree, value texts and actions.
#include "panel/decoder_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "panel/adapter_config.h"
#include "decoder/decoder_core.h"
#include "panel/front_panel.h"
#include "panel/power_actions.h"
#include "decoder/standby.h"
#include "decoder/startup_settings.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "platform/command_runner.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/receive_state.h"
#include "transport/wan_card.h"

// These paths are relative to the folder ApplianceFolder returns. ChooseDecoderMenu only looks
// whether they exist, and one of the four is enough to choose variantA, the menu that also offers
// the encoder roles.
const char* const EncoderProgramFiles[4] = {"encoder/qv-encoder", "encoder/qv-hd-encoder", "encoder/qv-sd-encoder",
                                            "encoder/qv-encoder-service"};
// These count only when no encoder program file is found; one of them then chooses variantB.
const char* const TransportProgramFiles[2] = {"transport/qv-transport", "transport/qv-transport-service"};

namespace {

// The INFO and METADATA entries that only show a value carry this pointer in place of a submenu.
// Their ids have a row in kValueRows and none in kActionRows, so MenuAction does nothing for them.
MenuItem* const V = Panel.ValueMarkerNumbered;
// It closes the menu arrays. RemoveMenuItem is given an array without its length, so an array that
// lacks this entry would be searched past its end.
constexpr MenuItem kEnd{nullptr, nullptr, 0};

MenuItem ipMulticastMenu[6] = {{"ENABLE M-CAST", nullptr, 1006}, {"SET IP ADDR1", nullptr, 2000},
                               {"SET IP ADDR2", nullptr, 7011},  {"SET 224.1.1.1", nullptr, 1007},
                               {"CHANGE", nullptr, 2000},        kEnd};
// The action subtracts 5400 from the id and looks the seconds up in autoJitterTimeouts, so labels,
// ids and that table must keep one order: 5402 is index 2, which is 45 s.
MenuItem autoJitterTimeoutMenu[] = {{"SET 0 SEC", nullptr, 5400},   {"SET 30 SEC", nullptr, 5401},
                                    {"SET 45 SEC", nullptr, 5402},  {"SET 60 SEC", nullptr, 5403},
                                    {"SET 120 SEC", nullptr, 5404}, {"SET 240 SEC", nullptr, 5405},
                                    {"SET 300 SEC", nullptr, 5406}, {"SET 9999 SEC", nullptr, 5407},
                                    kEnd};
// SetJitter takes the id less 5002 as index into its list of depths, so 5006 is index 4, 50
// packets. The parent entry's id 5001 stays outside the run because it only shows the depth.
MenuItem jitterMenu[] = {{"SET 0 PK", nullptr, 5002},    {"SET 5 PK", nullptr, 5003},   {"SET 10 PK", nullptr, 5004},
                         {"SET 30 PK", nullptr, 5005},   {"SET 50 PK", nullptr, 5006},  {"SET 100 PK", nullptr, 5007},
                         {"SET 300 PK", nullptr, 5008},  {"SET 500 PK", nullptr, 5009}, {"SET 800 PK", nullptr, 5010},
                         {"SET 1000 PK", nullptr, 5011}, {"SET 2000 PK", nullptr, 5012}, kEnd};
// The same depths in the same order as jitterMenu, counted from 5102 and stored as the second
// jitter value.
MenuItem jitter2Menu[] = {{"SET 0 PK", nullptr, 5102},    {"SET 5 PK", nullptr, 5103},   {"SET 10 PK", nullptr, 5104},
                          {"SET 30 PK", nullptr, 5105},   {"SET 50 PK", nullptr, 5106},  {"SET 100 PK", nullptr, 5107},
                          {"SET 300 PK", nullptr, 5108},  {"SET 500 PK", nullptr, 5109}, {"SET 800 PK", nullptr, 5110},
                          {"SET 1000 PK", nullptr, 5111}, {"SET 2000 PK", nullptr, 5112}, kEnd};
MenuItem targetPortMenu[] = {{"CHANGE PORT", nullptr, 7010}, kEnd};
// The arrays are not const because entries are taken out in place: PruneDecoderMenu removes 4107
// here, and 1003 and 1004 when there is no WAN card. The adapter submenu belongs to Panel and is
// built by BuildAdapterMenu when 7001 is entered.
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
                          {"NET ADAPTERS", Panel.AdapterMenu, 7001},
                          {"RESTART", nullptr, 1001},
                          kEnd};

// 5501 to 5504 alternate between 1080i and 720p, first at 59.94 and then at 50. The action works
// the standard out from the id alone, so a reordering here has to be made there too.
MenuItem standardMenu[] = {{"AUTO", nullptr, 5500},    {"1080i5994", nullptr, 5501}, {"720p5994", nullptr, 5502},
                           {"1080i50", nullptr, 5503}, {"720p50", nullptr, 5504},    {"1080PSF", nullptr, 5505},
                           {"1080P", nullptr, 5506},   {"WIDE", nullptr, 5509},      kEnd};
// The id less 4031 is what is stored in SMPTEcomp, and the value row of 4030 uses that number as
// index into its names. The three lists must agree in order.
MenuItem componentMenu[] = {{"SMPTE", nullptr, 4031}, {"RGB", nullptr, 4032}, {"XVGA", nullptr, 4033}, kEnd};
// Stored as the id less 4041, 0 to 3, and read back by the value row of 4040 in the same order.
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
// The action takes the id less 5303 as index into standbyDelays: 5308 is index 5, 20 s.
MenuItem standbyDelayMenu[] = {{"SET 1 SEC", nullptr, 5303},  {"SET 2 SEC", nullptr, 5304},
                               {"SET 5 SEC", nullptr, 5305},  {"SET 10 SEC", nullptr, 5306},
                               {"SET 15 SEC", nullptr, 5307}, {"SET 20 SEC", nullptr, 5308},
                               {"SET 25 SEC", nullptr, 5309}, {"SET 30 SEC", nullptr, 5310},
                               {"SET 60 SEC", nullptr, 5311}, kEnd};
// PruneDecoderMenu takes the entries 4001 to 4005, 4009, 4030 and 4040 out of this array. Their
// rows in the value and action tables stay, so the ids still work when something else passes them
// in.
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

MenuItem metadataMenu[] = {{"SLUG", V, 5201},         {"LOCATION", V, 5202},      {"CONNECTION", V, 5203},
                           {"REPORTER", V, 5204},     {"PRODUCER", V, 5205},      {"NETWORK-1", V, 5206},
                           {"NETWORK-2", V, 5207},    {"NETWORK-3", V, 5208},     {"GPS.LATITUDE", V, 5209},
                           {"GPS.LONGITUDE", V, 5210}, kEnd};
MenuItem upgradeMenu[] = {{"RUN UPGRADE  ", nullptr, 1072}, {"CLOSE DECODER", nullptr, 1073}, kEnd};
// Apart from METADATA, UPGRADE and RESET STATS the entries only show values. The jitter ids 5001
// and 5101 are the ones the NETWORK menu uses, so both places read the same value row.
MenuItem infoMenu[] = {{"VERSION", V, 32},     {"BD", V, 33},        {"METADATA", metadataMenu, 4200},
                       {"VIDEO", V, 6},        {"STANDARD", V, 7},   {"IP", V, 13},
                       {"BITRATE", V, 11},     {"PROFILE", V, 5013}, {"RESET STATS", nullptr, 1300},
                       {"LOST", V, 8},         {"RECOV", V, 15},     {"FEC", V, 5114},
                       {"SHUFFLE", V, 5113},   {"FEC PAKS", V, 16},  {"RUNTIME", V, 10},
                       {"LATENCY", V, 9},      {"BUFFER", V, 17},    {"PACKS", V, 12},
                       {"AUDIO", V, 14},       {"JITTER", V, 5001},  {"JITTER2", V, 5101},
                       {"UPGRADE", upgradeMenu, 0}, kEnd};
// 1001 only stops the decoder; 1002 stops it and then asks for a reboot of the machine.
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
// There is no closing entry between the two parts, so a walk from testMenus goes through all 18
// entries, and one from here through the last 12. Both share one closing entry, and removing an
// entry from the first part would shift the entries this pointer addresses.
MenuItem* const patternTests = testMenus + 6;


// The menu used when neither encoder nor transport program files are found. Of the two TEST
// entries PruneDecoderMenu keeps 5120, and RegisterDecoderMenu removes 6002 when the panel is not
// shared.
MenuItem mainMenu[] = {{"NETWORK", networkMenu, 1},
                       {"OUTPUT", outputMenu, 2},
                       {"INFO", infoMenu, 1000},
                       {"RESTART", restartMenu, 0},
                       {"TEST", patternTests, 5120},
                       {"TEST", testMenus, 5121},
                       {"SWITCH LCD TO", Panel.PanelApplicationTable, 6002},
                       kEnd};
// The menu beside an encoder installation. 4112, 4109 and 4110 go to WriteRole, which writes the
// chosen role to a file and restarts. A common entry added to mainMenu has to be repeated here and
// in variantB, since the arrays are separate.
MenuItem variantA[] = {{"NETWORK", networkMenu, 1},
                       {"OUTPUT", outputMenu, 2},
                       {"INFO", infoMenu, 1000},
                       {"RESTART", restartMenu, 0},
                       {"TEST", patternTests, 5120},
                       {"TEST", testMenus, 5121},
                       {"SET AS SD DECODER", nullptr, 4112},
                       {"SET AS HD ENCODER", nullptr, 4109},
                       {"SET AS SD ENCODER", nullptr, 4110},
                       {"SWITCH LCD TO", Panel.PanelApplicationTable, 6002},
                       kEnd};
// The menu beside a transport installation. It offers one role, and it has no entry 6002 for
// RegisterDecoderMenu to remove.
MenuItem variantB[] = {{"NETWORK", networkMenu, 1},
                       {"OUTPUT", outputMenu, 2},
                       {"INFO", infoMenu, 1000},
                       {"RESTART", restartMenu, 0},
                       {"TEST", patternTests, 5120},
                       {"TEST", testMenus, 5121},
                       {"SET AS SD DECODER", nullptr, 4112},
                       kEnd};
// ChooseDecoderMenu replaces the submenu of the first entry. Code that needs the menu in use has
// to go through root[0].submenu, as mainMenu may not be the one shown.
MenuItem root[] = {{"DECODER MENU", mainMenu, 0}, kEnd};

// The shared value text.
char valueText[1024];

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// Tells what the machine has, whereas Output tells what is switched on. The value rows ask this
// first, so that a missing output reads "N/A" and not "OFF".
bool Hardware(int32_t bit) { return (Panel.PanelOutputHardware.load() & bit) != 0; }
bool Output(int32_t bit) { return (Options.PanelStateFlags.load() & bit) != 0; }

// A value in effect and its setting.
void Store(std::atomic<int32_t>& value, Setting key, int v) {
  // The running code sees the new value at once, and the setting carries it over a restart. An
  // action may therefore call Restart right after Store.
  value = v;
  WriteIntSetting(key, v);
}
// Any value other than 0 counts as on and becomes 0, so the result is 0 or 1 whatever was stored
// before.
void Toggle(std::atomic<int32_t>& value, Setting key) { Store(value, key, value.load() ? 0 : 1); }

// The actions that end with "restart".
void Restart() { SafeExit(0); }

// A plus sign is put before positive values, as %d prints none: 2 frames read "+2 FRM", -3 lines
// "-3 LN", and zero "0 PX".
const char* Signed(int v, const char* unit) {
  if (v == 0)
    std::snprintf(valueText, sizeof valueText, "0 %s", unit);
  else
    std::snprintf(valueText, sizeof valueText, v < 0 ? "%d %s" : "+%d %s", v, unit);
  return valueText;
}

// The attribute makes the compiler check the arguments against the format, as it does for printf.
const char* Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result lies in the one shared buffer and lasts until the next value text is made. An
// argument must not point into valueText itself, because source and target would then overlap.
// Text beyond 1023 characters is cut off.
const char* Text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(valueText, sizeof valueText, format, ap);
  va_end(ap);
  return valueText;
}

// The metadata text of 5201 to 5210, at most its buffer.
std::string MetadataText(int k) {
  // k is 0 to 9 and is not checked here; callers derive it from the ids 5201 to 5210 or from a
  // loop over ten. strnlen keeps the read inside the buffer even when the text fills it without a
  // terminator.
  const char* t = Rx().Metadata.Texts[k];
  return std::string(t, strnlen(t, kMetadataTextSize));
}

const char* BuildDate() {
  // "Aug 19 2016" -> "AUG-19-2016"
  const char* date = DecoderBuildDate();
  size_t n = 0;
  bool blank = false;
  for (const char* c = date; *c && n + 1 < sizeof valueText; ++c) {
    if (*c == ' ') {
      // A blank is only remembered, and the dash is written before the next character. Two blanks
      // thus give one dash, "Aug  9 2016" becoming "AUG-9-2016", and leading or trailing blanks
      // give none.
      blank = n > 0;
      continue;
    }
    if (blank) valueText[n++] = '-';
    blank = false;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    valueText[n++] = char(std::toupper(static_cast<unsigned char>(*c)));
  }
  valueText[n] = '\0';
  return valueText;
}

const char* OutputStandardText() {
  // The order of the tests decides the text: automatic output hides the fixed standard, which may
  // still hold an earlier choice.
  if (Out().OutputAuto.load()) return Text("AUTO,+%s", Options.NTSCJ.load() ? "JAPAN" : "US");
  const int standard = Out().OutputStandard.load();
  // Standard 2 is tested ahead of the two Fix flags, so it is shown whatever they hold. Whether it
  // is PsF comes from the setting, because entries 5505 and 5506 write only that.
  if (standard == 2) return ReadIntSetting(Setting::UsePSF) ? "1080psf23.98" : "1080p23.98";
  if (Out().Fix1080i.load()) return standard == 0 ? "1080i29.97" : standard == 1 ? "1080i25" : "1080i";
  // Reached only with Fix1080i off, so without Fix720p no fixed format is selected. After entry
  // 5504 the standard is 1 with Fix720p on, and the text below is "720p50".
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
  // The wait is on the calling thread, so the menu action returns only after the message has had
  // its time.
  io.Sleep(3000);
}

// A network change: restart when it was made; when it waits for the
// machine's reboot, or failed, say so on the panel.
void FinishNetworkChange(int result) {
  if (result == kConfigDone) {
    Restart();
    return;
  }
  // In these two cases the boot configuration was written and the change comes with the next
  // start, so the log does not call it a failure. The panel shows a text for them all the same.
  if (result != kConfigRebooting && result != kConfigRebootNeeded)
    LogConsole("Network configuration failed: %s\n", DescribeConfigResult(result));
  ShowFailure("NETWORK SETUP", DescribeConfigResult(result));
}

void WriteRole(const char* role) {
  // With this setting on, the role entries do nothing: no file is written and the decoder keeps
  // running.
  if (ReadIntSetting(Setting::DisableHalfDuplex)) return;
  std::FILE* f = std::fopen(ApplianceRoleFile, "wb");
  if (!f) {
    LogConsole("Cannot create %s\n", ApplianceRoleFile);
    return;
  }
  // Only the characters are written, without a terminator. The blank that ends the role texts is
  // part of what lands in the file.
  const bool written = std::fwrite(role, 1, std::strlen(role), f) == std::strlen(role);
  // fclose stands first so that the file is closed even after a short write. Its result matters
  // too, because buffered data may reach the disk only then. The restart is left out on either
  // error.
  if (std::fclose(f) != 0 || !written) {
    LogConsole("Cannot write %s\n", ApplianceRoleFile);
    return;
  }
  Restart();
}

void RunUpgrade() {
  char path[kSettingTextSize];
  // Three things can keep the upgrade from starting: no program configured, a program that fails
  // UpgradeProgramAcceptable, or a failed start. Each leaves its reason in why and falls through
  // to the common report at the end.
  ReadTextSetting(Setting::UpgradeProgram, path);
  std::string why;
  if (!path[0]) {
    why = "no upgrade program is configured (setting UpgradeProgram)";
  } else if (UpgradeProgramAcceptable(path, &why)) {
    // The path is the whole argument vector, so blanks or shell characters in it have no special
    // meaning. The decoder exits only after the start succeeded, and otherwise goes on running.
    const platform::CommandResult r = platform::SystemCommandRunner().Start({path});
    if (r.started) {
      LogConsole("Upgrade program %s started\n", path);
      Restart();
      return;
    }
    why = std::string("it cannot be started: ") + std::strerror(r.startError);
  }
  // The full reason goes to the log, while the panel only gets the short "NOT RUN".
  LogConsole("Upgrade not run: %s\n", why.c_str());
  ShowFailure("UPGRADE", "NOT RUN");
}

void EditMulticast(bool second) {
  const Setting key = second ? Setting::SecondIP : Setting::MulticastIP;
  const char* fallback = second ? "224.1.1.2" : "224.1.1.1";
  char text[kSettingTextSize];
  ReadTextSettingOr(key, text, fallback);
  uint32_t value = ParseDottedAddress(text, ParseDottedAddress(fallback, 0));
  // When the editor reports false, nothing has been changed and the decoder goes on without a
  // restart.
  if (!EditIpAddress(&value, nullptr)) return;
  const std::string address = FormatDottedAddress(value);
  {
    // The address is a character array that other threads may read, so it is replaced under the
    // lock. The block ends before the settings are written, which keeps the lock short.
    platform::CsGuard g(SubsystemLock);
    std::snprintf(second ? Options.SecondIP : Options.MulticastIP, kOptionTextSize, "%s", address.c_str());
  }
  WriteTextSetting(key, address.c_str());
  // Entering an address also selects IP multicast as the transport, even when T1, E1 or ASI was in
  // use. The restart then brings the settings into effect.
  WriteIntSetting(Setting::NetworkTransport, 0);
  WriteIntSetting(Setting::EnableMulticastIP, 1);
  Restart();
}

void EditTargetPort() {
  int port = ReadIntSetting(Setting::TargetPort);
  if (!EditNumber(&port, "ENTER PORT:", 1700, 5000, 0)) return;
  // The port is stored both as the value in effect and as the setting. The next two writes select
  // IP multicast, as EditMulticast does, so changing the port also changes the network mode.
  Store(Options.TargetPort, Setting::TargetPort, port);
  WriteIntSetting(Setting::NetworkTransport, 0);
  WriteIntSetting(Setting::EnableMulticastIP, 1);
  Restart();
}

// Test patterns load into the standby picture, which the decoder thread
// shows: it is loaded while the decoder thread is between cycles.
void StartTestPattern(const char* name) {
  platform::CsGuard g(DecoderLock);
  LoadTestPattern(name);
}
// A test pattern replaces the standby picture in memory, so ending it means loading the standby
// picture again, under the same lock that StartTestPattern takes.
void StopTestPattern() {
  platform::CsGuard g(DecoderLock);
  LoadStandbyPicture();
}

}  // namespace

// The arrays have internal linkage, and this gives other files access to them. The pointers lead
// to the arrays themselves, so entries removed or rewritten later show through it. The order has
// to match the members of DecoderMenus.
const DecoderMenus DecoderMenuTree = {root,       mainMenu,        variantA,   variantB,     networkMenu,
                                      ipMulticastMenu, outputMenu, infoMenu,   patternTests, testMenus};

std::string ApplianceFolder() {
  char folder[kSettingTextSize];
  ReadTextSetting(Setting::ApplianceFolder, folder);
  std::string f = folder;
  // The slash is added only when it is missing, "/opt/a" becoming "/opt/a/". An empty setting
  // stays empty, so the program paths are then looked up from the working directory; back() must
  // not be called on an empty string either.
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}

// Selects the menu under root by what is installed next to the decoder. It has to run before
// PruneDecoderMenu, which works on the menu selected here.
void ChooseDecoderMenu() {
  // The value rows read these bits as the outputs in use. They are cleared here and set nowhere in
  // this function, so calling it after the outputs were recorded would make the menu show them as
  // off.
  Options.PanelStateFlags.fetch_and(~(kPanelSdiVideo | kPanelSdiAudio | kPanelXlrAudio));
  const std::string folder = ApplianceFolder();
  // F_OK tests existence only: a program file that cannot be run still counts as installed.
  auto exists = [&](const char* file) { return ::access((folder + file).c_str(), F_OK) == 0; };
  MenuItem* chosen = mainMenu;
  bool encoder = false, transport = false;
  for (const char* f : EncoderProgramFiles) encoder = encoder || exists(f);
  for (const char* f : TransportProgramFiles) transport = transport || exists(f);
  // An encoder installation wins when both kinds are found, since variantA holds everything
  // variantB offers.
  if (encoder)
    chosen = variantA;
  else if (transport)
    chosen = variantB;
  root[0].submenu = chosen;
}

void PruneDecoderMenu() {
  // T1 and E1 run over the WAN card, so without one both entries are removed from the array for as
  // long as the process runs.
  if (!DetectWanCard()) {
    RemoveMenuItem(networkMenu, 1003);
    RemoveMenuItem(networkMenu, 1004);
  }
  RemoveMenuItem(networkMenu, 4107);
  for (int id : {4001, 4002, 4003, 4004, 4009, 4005}) RemoveMenuItem(outputMenu, id);
  // This goes through root[0] because the menu in use may be mainMenu or a variant. Run before
  // ChooseDecoderMenu, it would prune mainMenu, and a variant chosen later would keep its second
  // TEST entry.
  RemoveMenuItem(root[0].submenu, 5121);
  RemoveMenuItem(outputMenu, 4030);
  RemoveMenuItem(outputMenu, 4040);
}

int RegisterDecoderMenu() {
  // The callbacks and the root are in place before sharing starts and before the panel is taken,
  // so a menu shown from then on has its texts and actions.
  Panel.MenuCallbacksInUse = MenuCallbacks{&MenuValueText, &MenuAction, &MenuEnterSubmenu};
  Panel.MenuRoot = root;
  // Above 0 the panel is shared with other programs, and the entry that switches it between them
  // stays. Otherwise 6002 is removed from the two menus that have it, and the panel is taken here
  // if its port is not open yet.
  if (InitLCDSharing("DECODER") > 0) return 1;
  RemoveMenuItem(mainMenu, 6002);
  RemoveMenuItem(variantA, 6002);
  if (!IsLCDPortOpen()) TakePanel();
  return 1;
}

int ClearReceiveCounters() {
  const bool any = Rx().ReceiveMbps.load() != 0 || Rx().ReceiveStats.RestoredSinceReset.load() != 0 ||
                   Rx().ReceiveStats.FecPackets.load() != 0 || Rx().ReceiveStats.LostPictures.load() != 0 ||
                   Rx().ReceiveUptimeSeconds.load() != 0 || Rx().ReceiveStats.VideoPackets.load() != 0;
  // Returns 0 when the counters tested above are already zero, so a caller can tell whether there
  // was anything to clear.
  if (!any) return 0;
  // The jitter buffer's own byte count is not a statistic: it stays.
  ResetReceiveStatistics();
  for (std::atomic<uint64_t>* c : {&Rx().ReceiveStats.VideoBytes, &Rx().ReceiveStats.VideoPackets, &Rx().ReceiveStats.AudioBytes,
                                   &Rx().ReceiveStats.FecBytes, &Rx().ReceiveStats.FecPackets, &Rx().ReceiveStats.RestoredPackets})
    c->store(0);
  Rx().ReceiveStats.RestoredSinceReset = 0;
  Rx().ReceiveStats.LostPictures = 0;
  Rx().ReceiveMbps = 0;
  Rx().ReceiveUptimeSeconds = 0;
  return 1;
}

// Rebuilds menus whose content depends on the current state at the moment they are entered. Other
// ids pass through untouched, their menus being fixed arrays.
void MenuEnterSubmenu(int id) {
  if (id >= 7100 && id <= 7199) {
    // The adapter's index is part of the id: 7102 is adapter 2. The run leaves room for the
    // indexes 0 to 99.
    BuildAdapterDetailMenu(id - 7100);
  } else if (id == 7001) {
    BuildAdapterMenu();
  } else if (id == 5) {
    int k = 0;
    ipMulticastMenu[k++] = MenuItem{"ENABLE M-CAST", nullptr, 1006};
    // With no second address there is a single entry without a number. Otherwise two numbered
    // entries appear, 2000 for the first address and 7011 for the second.
    if (Options.SecondIP[0] == '\0') {
      ipMulticastMenu[k++] = MenuItem{"SET IP ADDRESS", nullptr, 2000};
    } else {
      ipMulticastMenu[k++] = MenuItem{"SET IP ADDR 1", nullptr, 2000};
      ipMulticastMenu[k++] = MenuItem{"SET IP ADDR 2", nullptr, 7011};
    }
    // At most three entries come before this one, so it lands in slot 3 at the latest, within the
    // six. What the array held behind it is cut off by it.
    ipMulticastMenu[k] = kEnd;
  }
}

namespace {

// The rows below read 0 as IP, 1 as T1 or E1 (told apart by E1_transport) and 2 as ASI.
int Transport() { return Rx().NetworkTransport.load(); }
bool Multicast() { return Options.EnableMulticastIP.load() != 0; }
// The 64-bit counter is narrowed to int for display, which reads correctly up to 2147483647.
const char* Count(uint64_t n) { return Text("%d", int(n)); }

// One row per menu id, or per run of ids: how the entry's value reads.
struct ValueRow {
  // Both ends belong to the run. The function gets the id itself, so one row can serve several
  // entries, as 5201 to 5210 do.
  int32_t first, last;
  const char* (*text)(int id);
};
// A new row has to go to its place by id, because FindRow searches by halves and the static_assert
// below rejects a wrong order. The functions capture nothing, which lets them be stored as plain
// pointers.
constexpr ValueRow kValueRows[] = {
    {1, 1,
     [](int) -> const char* {
       const int transport = Transport();
       if (transport == 0) return Multicast() ? "IP M-CAST" : "IP";
       if (transport == 1) return Options.E1_transport.load() ? "E1" : "T1";
       return transport == 2 ? "ASI" : "";
     }},
    {2, 2,
     [](int) -> const char* {
       const bool sdi = Output(kPanelSdiVideo);
       // The first match wins: audio embedded in SDI, then XLR, then AES, and RCA when none is on.
       // SDI video with embedded audio reads "SDI-AUD+V"; with no flag set the text is "COM-RCA".
       const char* audio = sdi && Output(kPanelSdiAudio) ? "AUD+V"
                           : Output(kPanelXlrAudio)      ? "XLR"
                           : Output(kPanelAesAudio)      ? "AES"
                                                         : "RCA";
       return Text("%s%s", sdi ? "SDI-" : "COM-", audio);
     }},
    {5, 5, [](int) { return Transport() != 0 ? "OFF" : OnOff(Multicast()); }},
    {6, 6, [](int) { return Text("%dx%d", Rx().ResW.load(), Rx().ResH.load()); }},
    {7, 7,
     [](int) -> const char* {
       switch (Out().InputStandard.load()) {
         case kStandardNtsc: return "59.94 fps";
         case kStandardPal: return "50.00 fps";
         case kStandard23976: return "23.98 fps";
         case kStandard24: return "24 fps";
         default: return "UKNOWN";
       }
     }},
    {8, 8, [](int) { return Count(Rx().ReceiveStats.LostPictures.load()); }},
    {9, 9, [](int) { return Text("%2.1f sec", Rx().DecoderLatencyMs.load() / 1000.0); }},
    {10, 10,
     [](int) {
       const int seconds = int(Rx().ReceiveUptimeSeconds.load());
       return Text("%d:%d", seconds / 60, seconds % 60);
     }},
    {11, 11, [](int) { return Text("%1.1fM", Rx().ReceiveMbps.load()); }},
    {12, 12, [](int) { return Count(Rx().ReceiveStats.VideoPackets.load()); }},
    {13, 13, [](int) { return Text("%s", Options.LocalAddressText); }},
    {14, 14,
     [](int) {
       const char* name = AudioCodecName();
       // Only the codec name's first three letters are compared, and a name that does not begin
       // with GSM is shown as AAC.
       return Text("%s %dCH", std::strncmp(name, "GSM", 3) == 0 ? "GSM" : "AAC", Rx().StreamAudioChannels.load());
     }},
    {15, 15, [](int) { return Count(Rx().ReceiveStats.RestoredSinceReset.load()); }},
    {16, 16, [](int) { return Count(Rx().ReceiveStats.FecPackets.load()); }},
    {17, 17, [](int) { return Text("%d KB", int(Rx().BufferedBytes.load() / 1024)); }},
    {32, 32, [](int) { return Text("%s", GetDecoderVersion()); }},
    {33, 33, [](int) { return BuildDate(); }},
    {1003, 1004, [](int id) { return Transport() != 1 ? "OFF" : OnOff(Options.E1_transport.load() == (id == 1004 ? 1 : 0)); }},
    {1005, 1005, [](int) { return OnOff(Transport() == 0 && !Multicast() && Rx().TCP.load() == 0); }},
    {1008, 1008, [](int) { return OnOff(Transport() == 0 && !Multicast() && Rx().TCP.load() == 1); }},
    {4001, 4001, [](int) { return Hardware(kPanelSdiVideo) ? OnOff(Output(kPanelSdiVideo)) : "N/A"; }},
    {4002, 4002, [](int) { return Hardware(kPanelComposite) ? OnOff(!Output(kPanelSdiVideo)) : "N/A"; }},
    {4003, 4003,
     [](int) {
       // There is no flag for RCA: it counts as on when none of the other audio outputs is in use.
       // Each of those is considered only when its hardware is present, so a leftover flag cannot
       // hide RCA.
       const bool off = (Hardware(kPanelSdiVideo) && Output(kPanelSdiVideo) && Output(kPanelSdiAudio)) ||
                        (Hardware(kPanelAesAudio) && Output(kPanelAesAudio)) ||
                        (Hardware(kPanelXlrAudio) && Output(kPanelXlrAudio));
       return OnOff(!off);
     }},
    {4004, 4004,
     [](int) {
       if (!Hardware(kPanelXlrAudio)) return "N/A";
       // Audio embedded in SDI takes precedence, so XLR reads "OFF" then even if its own flag is
       // set.
       if (Hardware(kPanelSdiVideo) && Output(kPanelSdiVideo) && Output(kPanelSdiAudio)) return "OFF";
       return OnOff(Output(kPanelXlrAudio));
     }},
    {4005, 4005,
     [](int) { return Hardware(kPanelSdiVideo) ? OnOff(Output(kPanelSdiVideo) && Output(kPanelSdiAudio)) : "N/A"; }},
    {4006, 4006,
     [](int) {
       const int fields = Rx().InvertFields.load();
       return fields == 0 ? "UP" : fields == 1 ? "INV1" : fields == 2 ? "INV2" : "";
     }},
    {4007, 4007, [](int) { return OnOff(Out().ShowAudioLevel.load() != 0); }},
    {4008, 4008, [](int) { return OnOff(Options.ShowTimer.load() != 0); }},
    {4009, 4009, [](int) { return Hardware(kPanelAesAudio) ? OnOff(Output(kPanelAesAudio)) : "N/A"; }},
    {4011, 4011, [](int) { return OutputStandardText(); }},
    {4017, 4017, [](int) { return Signed(Out().AV_SyncAdjust.load(), "FRM"); }},
    {4021, 4021, [](int) { return Signed(Options.AV_TimingRefAdjust.load(), "LN"); }},
    {4028, 4028, [](int) { return Signed(Options.AV_TimingRefAdjustH.load(), "PX"); }},
    {4029, 4029, [](int) { return OnOff(Options.EnableStandByImage.load() != 0); }},
    {4030, 4030,
     [](int) {
       static const char* const names[] = {"SMPTE", "RGB", "XVGA"};
       const int v = ReadIntSetting(Setting::SMPTEcomp);
       // The setting may hold any number, so it is checked before it is used as an index.
       return v >= 0 && v <= 2 ? names[v] : "UNKNOWN";
     }},
    {4035, 4035, [](int) { return OnOff(Options.EnableLatencyControl.load() != 0); }},
    {4036, 4036, [](int) { return Text("%d", Options.StandbyDelayTimeSec.load()); }},
    {4037, 4037, [](int) { return OnOff(Out().AutoFields.load() != 0); }},
    {4040, 4040,
     [](int) {
       static const char* const names[] = {"HD-SDI", "SD-LETTERBOX", "SD-CROP", "SD-ANAMORPHIC"};
       const int v = Options.SDI2_Mode.load();
       return v >= 0 && v <= 3 ? names[v] : "UNKNOWN";
     }},
    {4047, 4047, [](int) { return OnOff(Options.EnableCCOutput.load() != 0); }},
    {4048, 4048, [](int) { return Options.Enable24BitsAudio.load() ? "24" : "20"; }},
    {4049, 4049,
     [](int) {
       const int v = Options.EnableVANC.load();
       return v == 2 ? "ON-DITHER" : v == 1 ? "ON" : v == 0 ? "OFF" : "";
     }},
    {4050, 4050, [](int) { return Text("%d", Options.SdiAudChannels.load()); }},
    {4051, 4051,
     [](int) {
       const int v = Options.Enable10bitDither.load();
       return v == 1 ? "ON" : v == 0 ? "OFF" : "";
     }},
    {4200, 4200,
     [](int) {
       // The ten texts joined stay within the value text.
       std::string all;
       for (int k = 0; k < 10; ++k) {
         const std::string t = MetadataText(k);
         if (!t.empty()) all += t + " ";
       }
       // Each text that is present adds at least one character and a blank, so fewer than 2
       // characters means there was none.
       if (all.size() < 2) return "N/A";
       // The joined text is an argument and not the format, because metadata may contain percent
       // signs.
       return Text("%s", all.c_str());
     }},
    {5001, 5001, [](int) { return Text("%d", Rx().NETWORK_JITTER.load()); }},
    {5013, 5013, [](int) { return Rx().ColorSpace.load() == 1 ? "4:2:2" : "4:2:0"; }},
    {5101, 5101, [](int) { return Text("%d", RxFeedback().NETWORK_JITTER2.load()); }},
    {5113, 5113, [](int) { return Rx().FEC_Shuffle.load() < 2 ? "OFF" : Text("%d", Rx().FEC_Shuffle.load()); }},
    {5114, 5114,
     [](int) {
       // Mode 1 is shown only with a distance above 0 and otherwise reads "OFF"; mode 2 is shown
       // whatever the distance. A distance of 10 with 2 packets reads "PAR 10/2" or "R/S 10/2".
       if (Rx().FEC_P_Enable.load() == 1 && Rx().FEC_Distance.load() > 0)
         return Text("PAR %d/%d", Rx().FEC_Distance.load(), Rx().FEC_Packets.load());
       if (Rx().FEC_P_Enable.load() == 2) return Text("R/S %d/%d", Rx().FEC_Distance.load(), Rx().FEC_Packets.load());
       return "OFF";
     }},
    {5116, 5116, [](int) { return OnOff(ReadIntSetting(Setting::AUTOJITTER) != 0); }},
    {5117, 5117, [](int) { return Text("%d", ReadIntSetting(Setting::AUTOJITTERTIMEOUT)); }},
    {5201, 5210,
     [](int id) {
       const std::string t = MetadataText(id - 5201);
       return t.empty() ? "N/A" : Text("%s", t.c_str());
     }},
    {5509, 5509, [](int) { return OnOff(Rx().Wide.load() != 0); }},
    {7001, 7004, [](int id) { return AdapterValueText(id, valueText, sizeof valueText); }},
    {7009, 7009, [](int) { return Text("%d", Options.TargetPort.load()); }},
    {7012, 7012, [](int) { return ReadIntSetting(Setting::FullDuplex) ? "FULL" : "HALF"; }},
};

// The values in effect that the OUTPUT entries switch between.
void UseSdiVideo(bool sdi) {
  // The two settings are written as opposites, so that one of the two video outputs is selected
  // after the restart.
  WriteIntSetting(Setting::EnableSDI, sdi ? 1 : 0);
  WriteIntSetting(Setting::EnableMAPCA, sdi ? 0 : 1);
  Restart();
}
void UseAnalogueAudio(int xlr, int aes) {
  // Embedded audio would take precedence over the outputs chosen here, so it is switched off when
  // SDI video is in use.
  if (Output(kPanelSdiVideo)) WriteIntSetting(Setting::EnableSDIAudio, 0);
  // The output that goes off is written first. With the argument pairs used below, (0,0), (1,0)
  // and (0,1), the settings never hold XLR and AES both on, not even between the two writes.
  if (xlr) {
    WriteIntSetting(Setting::EnableAES, aes);
    WriteIntSetting(Setting::EnableXLR, xlr);
  } else {
    WriteIntSetting(Setting::EnableXLR, xlr);
    WriteIntSetting(Setting::EnableAES, aes);
  }
  Restart();
}
void StopDecoder() {
  // The flag is set before the wake-up: a decoder thread woken earlier could find it unset and go
  // back to waiting. Unlike Restart, this only requests the end and returns.
  EmergencyExit = kExitStop;
  WakeDecoderUp();
}
void StoreAndRestart(std::atomic<int32_t>& value, Setting key, int v) {
  Store(value, key, v);
  Restart();
}
// The jitter buffer's depth in packets, taken at once.
void SetJitter(std::atomic<int>& value, Setting key, int choice) {
  // choice is the id less the first id of its run, 0 to 10 for both jitter menus. It is not
  // checked, so a longer run in the table needs a longer list here.
  static const int jitters[] = {0, 5, 10, 30, 50, 100, 300, 500, 800, 1000, 2000};
  const int v = jitters[choice];
  value = v;
  WriteIntSetting(key, v);
  // The request comes after the new depth is in place, so that the buffer is refilled to the new
  // depth and not the old one.
  RxFeedback().RebufferRequest = 1;
}

// One row per menu id, or per run of ids: what choosing the entry does.
struct ActionRow {
  // The same layout as ValueRow, so InOrder and FindRow serve both tables.
  int32_t first, last;
  void (*act)(int id);
};
// Many actions write only settings and then call Restart, the new values being read at the next
// start. Those that use Store or SetJitter change the running decoder directly. As in kValueRows,
// the rows must stay sorted and apart.
constexpr ActionRow kActionRows[] = {
    {1000, 1000,
     [](int) {
       Panel.PanelStatusMode = 1;
       Panel.MenuStack.level = 1;
     }},
    {1001, 1001, [](int) { StopDecoder(); }},
    {1002, 1002,
     [](int) {
       // The stop is only requested, and the reboot is asked for without waiting for it. In a
       // build without power actions RebootSystem just logs, and this entry then does the same as
       // 1001.
       StopDecoder();
       RebootSystem();
     }},
    {1003, 1004,
     [](int id) {
       WriteIntSetting(Setting::NetworkTransport, 1);
       WriteIntSetting(Setting::E1_transport, id == 1004 ? 1 : 0);
       Restart();
     }},
    {1005, 1008,
     [](int id) {
       // The four ids set the IP mode completely, so nothing remains of the mode before: 1005 is
       // UDP, 1006 and 1007 are multicast, and 1008 is TCP. 1007 also replaces the stored
       // multicast address.
       WriteIntSetting(Setting::NetworkTransport, 0);
       WriteIntSetting(Setting::EnableMulticastIP, id == 1006 || id == 1007 ? 1 : 0);
       WriteIntSetting(Setting::TCP, id == 1008 ? 1 : 0);
       if (id == 1007) WriteTextSetting(Setting::MulticastIP, "224.1.1.1");
       Restart();
     }},
    {1072, 1072, [](int) { RunUpgrade(); }},
    {1073, 1073, [](int) { Restart(); }},
    {1300, 1300, [](int) { ClearReceiveCounters(); }},
    {2000, 2000, [](int) { EditMulticast(false); }},
    {2001, 2011,
     [](int id) {
       // One name per id from 2001 to 2011: 2006 is index 5, "redref". Leaving out a name would
       // shift those after it to the wrong entries.
       static const char* const patterns[] = {"smpte",  "fullbars", "testpat", "rvsbars", "eiabars", "redref",
                                              "mburst", "tpulse",   "modramp", "10step",  "5step"};
       StartTestPattern(patterns[id - 2001]);
     }},
    {2012, 2012, [](int) { StopTestPattern(); }},
    {4001, 4001, [](int) { if (Hardware(kPanelSdiVideo)) UseSdiVideo(true); }},
    {4002, 4002, [](int) { if (Hardware(kPanelComposite)) UseSdiVideo(false); }},
    {4003, 4003, [](int) { UseAnalogueAudio(0, 0); }},
    {4004, 4004, [](int) { if (Hardware(kPanelXlrAudio)) UseAnalogueAudio(1, 0); }},
    {4005, 4005,
     [](int) {
       // The outputs that go off are written before the two that go on, so the settings do not
       // have both groups on in between.
       WriteIntSetting(Setting::EnableMAPCA, 0);
       WriteIntSetting(Setting::EnableAES, 0);
       WriteIntSetting(Setting::EnableXLR, 0);
       WriteIntSetting(Setting::EnableSDI, 1);
       WriteIntSetting(Setting::EnableSDIAudio, 1);
       Restart();
     }},
    {4006, 4006,
     [](int) {
       // Steps through 0, 1, 2 and back to 0, shown as "UP", "INV1" and "INV2".
       Store(Rx().InvertFields, Setting::InvertFields, (Rx().InvertFields.load() + 1) % 3);
       // The start-up watchdog restarts the decoder unless it is stopped in 30 s.
       if (DecoderHooksInUse.startWatchDog) DecoderHooksInUse.startWatchDog();
     }},
    {4007, 4007, [](int) { Out().ShowAudioLevel = Out().ShowAudioLevel.load() ? 0 : 1; }},
    {4008, 4008, [](int) { Options.ShowTimer = Options.ShowTimer.load() ? 0 : 1; }},
    {4009, 4009, [](int) { if (Hardware(kPanelAesAudio)) UseAnalogueAudio(0, 1); }},
    {4015, 4016, [](int id) { StoreAndRestart(Options.NTSCJ, Setting::NTSCJ, id == 4016 ? 1 : 0); }},
    {4018, 4018, [](int) { Store(Out().AV_SyncAdjust, Setting::AV_SyncAdjust, 0); }},
    {4019, 4019, [](int) { Store(Out().AV_SyncAdjust, Setting::AV_SyncAdjust, Out().AV_SyncAdjust.load() + 1); }},
    {4020, 4020, [](int) { Store(Out().AV_SyncAdjust, Setting::AV_SyncAdjust, Out().AV_SyncAdjust.load() - 1); }},
    {4022, 4022, [](int) { Store(Options.AV_TimingRefAdjust, Setting::AV_TimingRefAdjust, 0); }},
    {4023, 4023, [](int) { Store(Options.AV_TimingRefAdjust, Setting::AV_TimingRefAdjust, Options.AV_TimingRefAdjust.load() + 1); }},
    {4024, 4024, [](int) { Store(Options.AV_TimingRefAdjust, Setting::AV_TimingRefAdjust, Options.AV_TimingRefAdjust.load() - 1); }},
    {4025, 4025, [](int) { Store(Options.AV_TimingRefAdjustH, Setting::AV_TimingRefAdjustH, 0); }},
    {4026, 4026, [](int) { Store(Options.AV_TimingRefAdjustH, Setting::AV_TimingRefAdjustH, Options.AV_TimingRefAdjustH.load() + 1); }},
    {4027, 4027, [](int) { Store(Options.AV_TimingRefAdjustH, Setting::AV_TimingRefAdjustH, Options.AV_TimingRefAdjustH.load() - 1); }},
    {4029, 4029, [](int) { Toggle(Options.EnableStandByImage, Setting::EnableStandByImage); }},
    {4031, 4033,
     [](int id) {
       WriteIntSetting(Setting::SMPTEcomp, id - 4031);
       Restart();
     }},
    {4035, 4035, [](int) { Toggle(Options.EnableLatencyControl, Setting::EnableLatencyControl); }},
    {4037, 4037, [](int) { Toggle(Out().AutoFields, Setting::AutoFields); }},
    {4041, 4044,
     [](int id) {
       WriteIntSetting(Setting::SDI2_Mode, id - 4041);
       Restart();
     }},
    {4047, 4047, [](int) { Toggle(Options.EnableCCOutput, Setting::EnableCCOutput); }},
    {4048, 4048,
     [](int) {
       Toggle(Options.Enable24BitsAudio, Setting::Enable24BitsAudio);
       Restart();
     }},
    {4049, 4049, [](int) { StoreAndRestart(Options.EnableVANC, Setting::EnableVANC, (Options.EnableVANC.load() + 1) % 3); }},
    {4050, 4050, [](int) { StoreAndRestart(Options.SdiAudChannels, Setting::SdiAudChannels, Options.SdiAudChannels.load() == 6 ? 8 : 6); }},
    {4051, 4051,
     [](int) {
       // Switching the dither also sets VANC back to 0, as its value 2 stands for "ON-DITHER". The
       // first call does not restart, so that both values are stored before the second one does.
       Toggle(Options.Enable10bitDither, Setting::Enable10bitDither);
       StoreAndRestart(Options.EnableVANC, Setting::EnableVANC, 0);
     }},
    {4107, 4107,
     [](int) {
       WriteIntSetting(Setting::NetworkTransport, 2);
       Restart();
     }},
    {4108, 4108, [](int) { WriteRole("ENCODER "); }},
    {4109, 4112,
     [](int id) {
       // The order follows the ids: 4111 is index 2, "HD_DECODER ". The blank at the end is
       // written to the role file as it stands.
       static const char* const roles[] = {"HD_ENCODER ", "SD_ENCODER ", "HD_DECODER ", "SD_DECODER "};
       WriteRole(roles[id - 4109]);
     }},
    {4201, 4206,
     [](int id) {
       // The numbers do not rise with the ids, 4202 giving 102 and 4203 giving 101, so they cannot
       // be computed from the id. 4201, the DISABLE entry, gives 0.
       static const int testSignals[] = {0, 102, 101, 103, 104, 105};
       PanelTestSignal = testSignals[id - 4201];
     }},
    {5002, 5012, [](int id) { SetJitter(Rx().NETWORK_JITTER, Setting::NETWORK_JITTER, id - 5002); }},
    {5102, 5112, [](int id) { SetJitter(RxFeedback().NETWORK_JITTER2, Setting::NETWORK_JITTER2, id - 5102); }},
    {5116, 5116,
     [](int) {
       // This is toggled on the stored setting, since no value in effect is kept here. The decoder
       // is then stopped through StopDecoder instead of Restart.
       WriteIntSetting(Setting::AUTOJITTER, ReadIntSetting(Setting::AUTOJITTER) ? 0 : 1);
       StopDecoder();
     }},
    {5303, 5311,
     [](int id) {
       // The new delay is put into effect by Store, so this entry needs no restart.
       static const int standbyDelays[] = {1, 2, 5, 10, 15, 20, 25, 30, 60};
       Store(Options.StandbyDelayTimeSec, Setting::StandbyDelayTimeSec, standbyDelays[id - 5303]);
     }},
    {5400, 5407,
     [](int id) {
       static const int autoJitterTimeouts[] = {0, 30, 45, 60, 120, 240, 300, 9999};
       WriteIntSetting(Setting::AUTOJITTERTIMEOUT, autoJitterTimeouts[id - 5400]);
       Restart();
     }},
    {5500, 5500,
     [](int) {
       // NTSCJ is put back to 0 first, so the automatic mode then reads "AUTO,+US". Entry 4016 is
       // the one that sets it.
       Store(Options.NTSCJ, Setting::NTSCJ, 0);
       StoreAndRestart(Out().OutputAuto, Setting::OutputAuto, 1);
     }},
    {5501, 5504,
     [](int id) {
       // The id gives both properties: 5503 is fifty and interlaced, so the standard becomes 1
       // with Fix1080i on and Fix720p off, which OutputStandardText shows as "1080i25".
       const bool fifty = id >= 5503, interlaced = id == 5501 || id == 5503;
       Store(Out().OutputAuto, Setting::OutputAuto, 0);
       Store(Out().OutputStandard, Setting::OutputStandard, fifty ? 1 : 0);
       Store(Out().Fix1080i, Setting::Fix1080i, interlaced ? 1 : 0);
       // This must stay the last of the four, as it restarts and a value stored after it could be
       // lost.
       StoreAndRestart(Out().Fix720p, Setting::Fix720p, interlaced ? 0 : 1);
     }},
    {5505, 5506,
     [](int id) {
       WriteIntSetting(Setting::UsePSF, id == 5505 ? 1 : 0);
       Restart();
     }},
    {5509, 5509,
     [](int) {
       Toggle(Rx().Wide, Setting::Wide);
       Restart();
     }},
    {7002, 7002, [](int) { EditAdapterAddress(); }},
    {7003, 7003, [](int) { EditAdapterMask(); }},
    {7004, 7004, [](int) { EditAdapterGateway(); }},
    {7005, 7005, [](int) { FinishNetworkChange(ApplyStaticAddress()); }},
    {7006, 7006, [](int) { FinishNetworkChange(EnableDhcpOnSelected()); }},
    {7010, 7010, [](int) { EditTargetPort(); }},
    {7011, 7011, [](int) { EditMulticast(true); }},
    {7012, 7012,
     [](int) {
       // The new state comes from the setting, which is also what the value row of 7012 reads.
       // Store then brings the value in effect into line with it.
       const int full = ReadIntSetting(Setting::FullDuplex) ? 0 : 1;
       Store(Options.FullDuplex, Setting::FullDuplex, full);
       LogConsole("Switching Duplex mode to: %s\n", full ? "FULL DUPLEX" : "HALF DUPLEX");
       Restart();
     }},
    {10000, 10004,
     [](int id) {
       // The full id, 10000 to 10004, is passed on as the target, unlike in the runs that subtract
       // their first id to index a table.
       SelectLCDTarget(id);
       ReleaseLCDWithBanner();
       SwitchLCDTo(0);
     }},
};

// Each table lists its runs in order and apart, as FindRow needs.
template <typename Row, size_t N>
constexpr bool InOrder(const Row (&rows)[N]) {
  // A run must not end before it begins and must start after the end of the one before. 1003 to
  // 1004 followed by 1005 to 1008 passes, but a second run starting at 1004 would not, as one id
  // would then have two rows.
  for (size_t k = 0; k < N; ++k)
    if (rows[k].first > rows[k].last || (k > 0 && rows[k - 1].last >= rows[k].first)) return false;
  return true;
}
// Checked while compiling, so a misplaced row stops the build and does not become an entry that is
// silently not found.
static_assert(InOrder(kValueRows));
static_assert(InOrder(kActionRows));

// The row of a sorted table whose run holds id, or null.
template <typename Row, size_t N>
const Row* FindRow(const Row (&rows)[N], int id) {
  // Finds the first run whose end is not below the id. Comparing with the end makes the search
  // land on the right run for an id in its middle: 4110 finds 4109 to 4112.
  const Row* row = std::lower_bound(rows, rows + N, id, [](const Row& r, int v) { return r.last < v; });
  // The id may lie in a gap between two runs, so the start is checked too. 4113 lands on the run
  // 4201 to 4206, which begins above it, and gives null.
  return row != rows + N && row->first <= id ? row : nullptr;
}

}  // namespace

// An id without a row reads as "". The text is often the shared buffer, so it must be used or
// copied before the next call, and two threads must not call this at the same time.
const char* MenuValueText(int id) {
  const ValueRow* row = FindRow(kValueRows, id);
  return row ? row->text(id) : "";
}

int MenuAction(int id) {
  // An id without a row is ignored. The result is 0 in either case, so it does not tell whether an
  // action ran.
  if (const ActionRow* row = FindRow(kActionRows, id)) row->act(id);
  return 0;
}

bool UpgradeProgramAcceptable(const std::string& path, std::string* why) {
  char resolved[4096];
  // Links are resolved first, so the checks below look at the file that really lies behind the
  // path. The result is absolute, which guarantees the slash that the next step searches for.
  if (!::realpath(path.c_str(), resolved)) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string file = resolved;
  // The slash stays in the folder's name, so a file directly under the root gives "/" and not an
  // empty string: "/opt/up/run" gives "/opt/up/".
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  struct stat st, fst;
  // The second stat is skipped when the first fails, so errno belongs to the call that failed.
  if (::stat(file.c_str(), &st) != 0 || ::stat(folder.c_str(), &fst) != 0) {
    *why = file + ": " + std::strerror(errno);
    return false;
  }
  // File and folder must belong to this user or to root, and neither may be writable by group or
  // others. The folder counts as well, because whoever can write there can replace the file,
  // whatever its own permissions are.
  const uid_t me = ::geteuid();
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) {
    *why = file + " is not an executable file";
  } else if (st.st_uid != me && st.st_uid != 0) {
    *why = file + " belongs to another user";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = file + " may be changed by others";
  } else if ((fst.st_uid != me && fst.st_uid != 0) || (fst.st_mode & (S_IWGRP | S_IWOTH))) {
    *why = folder + " may be changed by others";
  } else {
    // The only way to true, reached when none of the tests above objects; why is then left as it
    // was. Every refusal has set it before the function returns false.
    return true;
  }
  return false;
}
