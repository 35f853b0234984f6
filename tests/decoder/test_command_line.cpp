// Command line and start-up settings.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "decoder_test_support.h"
#include "foundation/byte_order.h"
#include "transport/server_request.h"

namespace {

using decoder_test::Console;

// Runs the parse on a list of words, the first of which stands for the program name. The pointers
// handed over lead into args, which is taken by value, so they hold only until this function
// returns. There is no null pointer after the last one, so the count alone marks the end. An empty
// list gives a count of 0, which the usage row of OptionTable relies on.
void Parse(std::vector<std::string> args) {
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  ParseCommandLine(int(argv.size()), argv.data());
}

std::string Setting(const char* key) {
  char buf[kSettingTextSize];
  return GetTextSetting(key, buf, "<none>");
}

// Tests by opening for reading, so a file that exists but cannot be opened counts as absent.
// Relative names resolve in the test's temporary folder.
bool FileExists(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Returns the bytes unchanged. A missing file gives an empty string, so a comparison with expected
// text fails in the test instead of stopping it.
std::string ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts the directory entries, which include ".", ".." and the descriptor opendir itself holds.
// The number is therefore too high by a constant, and only the difference between two calls means
// something. It is 0 where /proc cannot be read.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> settingsBefore;
  std::function<void()> check;              // values after the parse
  std::map<std::string, std::string> written;  // settings after the parse
  std::vector<std::string> messages;        // console texts expected
  std::vector<std::string> absent;          // console texts that must not appear
};

// The fixture renews the folder, the settings store and the captured console for each test. It
// does not touch the values behind Options, Rx() and Out(), which belong to the process and carry
// over unless a parse sets them.
class CommandLineTest : public decoder_test::TempFolderTest {};

// Runs every row through the same steps in one test, so a row must not depend on the settings left
// by the one before. Messages are looked up as substrings of the console, in no particular order;
// a row that needs a text to be missing names it in its last list.
TEST_F(CommandLineTest, OptionTable) {
  const std::vector<Case> cases = {
      {"port written", {"prog", "/p", "5000"}, {}, [] { EXPECT_EQ(Options.TargetPort, 5000); },
       {{"TargetPort", "5000"}}, {"IP Port number is set to 5000\n"}, {}},
      {"/pc is not /p", {"prog", "/pc", "6000"}, {}, [] { EXPECT_EQ(Options.TargetPort, 1770); },
       {{"TargetPort", "<none>"}}, {}, {"IP Port", "Invalid command line"}},
      {"negative sync", {"prog", "/async", "-3"}, {}, [] { EXPECT_EQ(Out().AV_SyncAdjust, -3); },
       {{"AV_SyncAdjust", "-3"}}, {"AV sync adjustment is set to -3 frames\n"}, {}},
      {"positive sync", {"prog", "/async", "2"}, {}, [] { EXPECT_EQ(Out().AV_SyncAdjust, 2); },
       {{"AV_SyncAdjust", "2"}}, {"AV sync adjustment is set to +2 frames\n"}, {}},
      {"qt then timer", {"prog", "/qt", "/timer"}, {}, [] { EXPECT_EQ(Options.ShowTimer, 1); }, {},
       {"QT transcoder is not supported by this version\n", "Show timer Enabled\n"}, {}},
      {"multicast", {"prog", "/mip", "239.1.2.3"}, {{"NetworkTransport", "1"}},
       [] {
         // The store held 1 for NetworkTransport before the parse. The multicast option overrides
         // that and also writes the 0 back.
         EXPECT_EQ(Rx().NetworkTransport, 0);
         EXPECT_EQ(Options.EnableMulticastIP, 1);
         EXPECT_STREQ(Options.MulticastIP, "239.1.2.3");
       },
       {{"EnableMulticastIP", "1"}, {"MulticastIP", "239.1.2.3"}, {"NetworkTransport", "0"}},
       {"IP Transport enabled\n", "Multicast IP enabled, IP 239.1.2.3\n"}, {}},
      {"multicast on second interface", {"prog", "/t1", "/mip2", "239.9.9.9"}, {},
       [] {
         // /t1 has already announced itself when /mip2 is read, and the later option decides the
         // transport. The group goes to SecondIP, but the flag that turns multicast on is the same
         // one /mip sets.
         EXPECT_EQ(Rx().NetworkTransport, 0);
         EXPECT_EQ(Options.EnableMulticastIP, 1);
         EXPECT_STREQ(Options.SecondIP, "239.9.9.9");
       },
       {{"SecondIP", "239.9.9.9"}, {"NetworkTransport", "0"}, {"E1_transport", "0"}},
       {"T1 Transport enabled\n", "IP Transport enabled\n", "Multicast on Second IP enabled, IP 239.9.9.9\n"}, {}},
      {"reliable ip", {"prog", "/rip", "10.1.1.1"}, {},
       [] {
         EXPECT_EQ(Rx().EnableReliableIP, 1);
         EXPECT_STREQ(Options.ReliableIP, "10.1.1.1");
       },
       {{"EnableReliableIP", "1"}, {"ReliableIP", "10.1.1.1"}},
       {"Reliable IP enabled, Encoder's - IP 10.1.1.1\n"}, {}},
      {"no built-in encoder address", {"prog"}, {}, [] { EXPECT_STREQ(Options.ReliableIP, ""); }, {}, {}, {}},
      {"reliable ip off", {"prog", "/nrip"}, {{"EnableReliableIP", "1"}}, [] { EXPECT_EQ(Rx().EnableReliableIP, 0); },
       {{"EnableReliableIP", "0"}}, {"Reliable IP disabled\n"}, {}},
      {"file", {"prog", "/file", "demo.rvxq"}, {},
       [] {
         EXPECT_EQ(Rx().StreamFilePathSet, 1);
         EXPECT_STREQ(Rx().StreamFilePath, "demo.rvxq");
       },
       {}, {"Local file playback enabled\n"}, {}},
      {"tcp and e1", {"prog", "/tcp", "/e1"}, {},
       [] {
         // The two options do not undo each other: TCP stays on while NetworkTransport and
         // E1_transport both become 1, and all three are stored.
         EXPECT_EQ(Rx().TCP, 1);
         EXPECT_EQ(Rx().NetworkTransport, 1);
         EXPECT_EQ(Options.E1_transport, 1);
       },
       {{"TCP", "1"}, {"NetworkTransport", "1"}, {"E1_transport", "1"}},
       {"TCP is enabled\n", "E1 Transport enabled\n"}, {}},
      {"second interface off", {"prog", "/nip2"}, {{"SecondIP", "10.2.2.2"}},
       [] { EXPECT_STREQ(Options.SecondIP, ""); }, {{"SecondIP", ""}}, {"IP Transport on second IP is disabled\n"}, {}},
      {"output standard not written", {"prog", "/1080", "/outPAL", "/in24"}, {},
       [] {
         // Fix1080i survives here because OutputAuto ends up 0. The next row shows the opposite
         // case, where a parse without output options clears both fixed formats.
         EXPECT_EQ(Out().Fix1080i, 1);
         EXPECT_EQ(Out().Fix720p, 0);
         EXPECT_EQ(Out().OutputAuto, 0);
         EXPECT_EQ(Out().OutputStandard, 1);
         EXPECT_EQ(Out().InputStandard, 4);
       },
       {{"OutputStandard", "<none>"}, {"OutputAuto", "<none>"}},
       {"OUTPUT:: HD-1080i \n", "OUTPUT:: PAL \n", "INPUT:: 24 FPS \n"}, {}},
      {"automatic output clears the fixed formats", {"prog"}, {{"Fix1080i", "1"}, {"Fix720p", "1"}},
       [] {
         // Both were stored as 1. The parse clears them in memory and in the store, so the next
         // start does not find them again.
         EXPECT_EQ(Out().Fix1080i, 0);
         EXPECT_EQ(Out().Fix720p, 0);
       },
       {{"Fix1080i", "0"}, {"Fix720p", "0"}}, {}, {}},
      {"fields and latency control", {"prog", "/if", "/dlc", "/fullduplex"}, {},
       [] {
         // /if selects 1, which differs from the value 2 that applies when neither an option nor a
         // stored setting says otherwise.
         EXPECT_EQ(Rx().InvertFields, 1);
         EXPECT_EQ(Options.EnableLatencyControl, 0);
         EXPECT_EQ(Options.FullDuplex, 1);
       },
       {}, {"Invert Video Fields is ON (second filed first #1\n", "Latency control disabled.\n"}, {}},
      {"field default from the settings", {"prog"}, {}, [] { EXPECT_EQ(Rx().InvertFields, 2); }, {}, {}, {}},
      {"info and buffer", {"prog", "/info", "Match 1", "/addvb", "4", "/NPDELTA", "7"}, {},
       [] {
         EXPECT_STREQ(Options.StreamInfoText, "Match 1");
         EXPECT_EQ(Out().AddVideoBuffer, 4);
         EXPECT_EQ(Options.NtscPalDelta, 7);
       },
       {{"AddVideoBuffer", "4"}},
       {"Stream info is set to Match 1\n", "Additional frames for video buffer are set to 4\n", "NTSC-PAL DELTA= 7\n"},
       {}},
      {"missing argument stops the parse", {"prog", "/timer", "/async"}, {},
       [] { EXPECT_EQ(Options.ShowTimer, 1); }, {}, {"Invalid command line, argument is required for /async\n"}, {}},
      {"a raw file name missing stops the parse", {"prog", "/timer", "/raw"}, {}, [] { EXPECT_EQ(Options.ShowTimer, 1); },
       {}, {"Invalid command line, argument is required for /raw\n"}, {}},
      {"missing server arguments", {"prog", "/server", "10.0.0.1"}, {}, [] { EXPECT_STREQ(Rx().ServerAddress, ""); },
       {}, {"Invalid command line, 2 arguments are required for /server: IP_ADDRESS IP_PORT \n"}, {}},
      {"registry section", {"prog", "/reg", "Studio"}, {}, [] { EXPECT_STREQ(Options.RegistrySectionName, "Studio"); }, {},
       {"Registry name set to Studio\n"}, {}},
      {"registry name missing ends before the settings are read", {"prog", "/reg"}, {{"ShowTimer", "1"}},
       [] { EXPECT_EQ(Options.ShowTimer, 0); }, {}, {"Invalid command line, argument is required for /reg\n"}, {}},
      {"usage without arguments", {}, {}, [] {}, {}, {"Options: \n", "   /addvb  Add to video buffer in frames\n"},
       {}},
      {"an argument that is no option is named", {"prog", "/bogus", "/timer", "/reg", "Studio", "/p", "5000"}, {},
       [] { EXPECT_EQ(Options.ShowTimer, 1); }, {}, {"Unknown option /bogus (ignored"},
       {"Unknown option /timer", "Unknown option Studio", "Unknown option 5000", "Unknown option prog"}},
      {"settings outside their domain are taken as their default and stored so",
       {"prog"}, {{"Enable2Slice", "3"}, {"InvertFields", "7"}, {"InputStandard", "3"}, {"ColorSpace", "2"}},
       [] {
         // The fallback is each setting's own default and not simply 0: InvertFields=7 becomes 2,
         // while the other three become 0. The store is corrected as well, so the next start reads
         // a valid value.
         EXPECT_EQ(Rx().Enable2Slice, 0);
         EXPECT_EQ(Rx().InvertFields, 2);
         EXPECT_EQ(Out().InputStandard, 0);
         EXPECT_EQ(Rx().ColorSpace, 0);
       },
       {{"Enable2Slice", "0"}, {"InvertFields", "2"}, {"InputStandard", "0"}, {"ColorSpace", "0"}},
       {"Setting Enable2Slice=3 is not a value it takes: 0 is used and stored in its place\n",
        "Setting InvertFields=7 is not a value it takes"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, options that are written, such as the port 5000 of the first row, would still
    // be stored when the next row expects 1770.
    ResetSettings();
    for (auto& [k, v] : c.settingsBefore) SetTextSetting(k.c_str(), v.c_str());
    // Cleared after the store is prepared, so that the texts matched below come from the parse
    // alone.
    Console().clear();
    Parse(c.args);
    // Runs before the settings are read back, so a failure shows whether the value in memory or
    // the stored one is wrong.
    c.check();
    for (auto& [k, v] : c.written) EXPECT_EQ(Setting(k.c_str()), v) << k;
    for (auto& m : c.messages) EXPECT_NE(Console().find(m), std::string::npos) << m << " in\n" << Console();
    for (auto& m : c.absent) EXPECT_EQ(Console().find(m), std::string::npos) << m;
  }
  // Rows with /reg leave "Studio" in the process-wide Options, which the fixture does not reset.
  // The name is put back so that later tests do not run with that section.
  std::strcpy(Options.RegistrySectionName, "Quellvane");
}

// Two starts share one store here, with no reset in between. That separates options written to the
// settings from those that last for a single run.
TEST_F(CommandLineTest, WrittenOptionsPersistOthersLastOneStart) {
  Parse({"prog", "/p", "5000", "/timer", "/audiolevel"});
  EXPECT_EQ(Options.TargetPort, 5000);
  EXPECT_EQ(Options.ShowTimer, 1);
  EXPECT_EQ(Out().ShowAudioLevel, 1);
  // The port is not on this command line, so 5000 can only come from the store. The other two were
  // not stored and fall back to 0.
  Parse({"prog"});
  EXPECT_EQ(Options.TargetPort, 5000);
  EXPECT_EQ(Options.ShowTimer, 0);
  EXPECT_EQ(Out().ShowAudioLevel, 0);
}

// LOG=1 asks for a log file, but the first parse ends at /p, which lacks its argument. /timer has
// taken effect by then, yet the file must not exist: it is opened only once the whole line has
// been read.
TEST_F(CommandLineTest, EarlyStopOpensNoLogFile) {
  SetIntSetting("LOG", 1);
  Parse({"prog", "/timer", "/p"});
  EXPECT_EQ(Options.ShowTimer, 1);
  EXPECT_FALSE(FileExists("qvp_log.txt"));
  Parse({"prog", "/timer"});
  EXPECT_TRUE(FileExists("qvp_log.txt"));
  // The log is still open while it is read here, so the start-up line must have reached the file
  // without waiting for a close.
  EXPECT_NE(ReadFile("qvp_log.txt").find(">>>>>>>>>>>>>>>>>STARTING UP"), std::string::npos);
  // The log handle is global and would otherwise stay open into the next test, pointing at a file
  // whose folder TearDown removes.
  CloseLogFile();
}

// Checks both directions: a stored 0 does not hold back /log2, and a stored 2 does not open a log
// against /log0.
TEST_F(CommandLineTest, LogOptionsTakePrecedenceOverTheSetting) {
  SetIntSetting("LOG", 0);
  Parse({"prog", "/log2"});
  EXPECT_EQ(LogLevel.load(), 2);
  EXPECT_TRUE(FileExists("qvp_log.txt"));
  SetIntSetting("LOG", 2);
  Parse({"prog", "/log0"});
  EXPECT_EQ(LogLevel.load(), 0);
  // A null handle also means that the log of the first parse is no longer in use, so this test
  // needs no CloseLogFile.
  EXPECT_EQ(LogFile.load(), nullptr);
}

// After /server, its address and its port, the remaining words are searched for names with values
// and not read as options. The words are not simply grouped two by two from the port on: "/timer"
// is a single extra word in front, and "bob" still reaches /s_login. A name at the very end gets
// an empty value.
TEST_F(CommandLineTest, ServerModeReadsPairsToTheEnd) {
  Parse({"prog", "/file", "x.rvxq", "/server", "10.0.0.5", "7000", "/timer", "/s_login", "bob", "/s_pass"});
  EXPECT_STREQ(Rx().ServerAddress, "10.0.0.5");
  EXPECT_EQ(Rx().ServerPort, 7000);
  EXPECT_STREQ(Options.ServerTexts[4], "bob");  // "/s_login"
  EXPECT_STREQ(Options.ServerTexts[5], "");     // "/s_pass" without a value
  EXPECT_EQ(Options.ShowTimer, 0);              // read as a pair member, not an option
  EXPECT_EQ(Options.EnableMulticastIP, 0);
  // The /file given before /server does not stick; server mode leaves local playback off.
  EXPECT_EQ(Rx().StreamFilePathSet, 0);
  EXPECT_NE(Console().find("Server IP port is set to 7000\n"), std::string::npos);
  // Handed to the transport's requests; the next start without /server clears them.
  EXPECT_EQ(StreamServerAddressText(), "10.0.0.5");
  EXPECT_EQ(StreamServerPortNumber(), 7000);
  Parse({"prog", "/p", "5000"});
  EXPECT_EQ(StreamServerAddressText(), "");
}

// Follows one global file handle through four parses: opened, kept, replaced and dropped. The
// descriptor count shows what the pointer cannot, namely whether the earlier file was really
// closed.
TEST_F(CommandLineTest, RawFileHeaderAndReplacement) {
  auto writeRaw = [](const char* name, uint32_t frames) {
    uint8_t bytes[24] = {};
    // The header is a run of little-endian 32-bit words: a leading mark, the frame count, the
    // width, the height and the rate. The array is four bytes longer than these five words, and
    // the rest stays zero.
    WriteLE32(bytes, 0x52415731);
    WriteLE32(bytes + 4, frames);
    WriteLE32(bytes + 8, 1920);
    WriteLE32(bytes + 12, 1080);
    // The rate is in hundredths of a frame per second, so 2997 is reported as 29.97fps.
    WriteLE32(bytes + 16, 2997);
    std::FILE* f = std::fopen(name, "wb");
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::fclose(f);
  };
  writeRaw("a.raw", 100);
  writeRaw("b.raw", 200);
  Parse({"prog", "/raw", "a.raw"});
  ASSERT_NE(Options.RawPlaybackFile, nullptr);
  EXPECT_EQ(Options.RawPlaybackHeader.frameCount, 100u);
  EXPECT_NE(Console().find("RAW file playback enabled\n"), std::string::npos);
  EXPECT_NE(Console().find("frames 1920x1080@29.97fps color=1\n"), std::string::npos);
  // The baseline is taken while a.raw is open, so it includes that one descriptor.
  const int open = OpenDescriptors();
  // A start without "/raw" keeps the file; a new "/raw" replaces it without
  // leaving the previous one open.
  Parse({"prog"});
  EXPECT_NE(Options.RawPlaybackFile, nullptr);
  Parse({"prog", "/raw", "b.raw"});
  EXPECT_EQ(Options.RawPlaybackHeader.frameCount, 200u);
  // The count is unchanged because one file was closed and one opened. A handle left behind would
  // make it one higher.
  EXPECT_EQ(OpenDescriptors(), open);
  Console().clear();
  Parse({"prog", "/raw", "missing.raw"});
  // A name that cannot be opened still ends the previous playback. The handle becomes null instead
  // of staying on b.raw.
  EXPECT_EQ(Options.RawPlaybackFile, nullptr);
  EXPECT_EQ(Console().find("RAW"), std::string::npos);
  // One below the baseline: b.raw was closed and nothing took its place.
  EXPECT_EQ(OpenDescriptors(), open - 1);
}

// Three parses with /player share the folder and the restart event, so each step builds on the
// files and the event state the one before left.
TEST_F(CommandLineTest, PlayerMode) {
  // The events must exist before the next line loads the pointer, which is then used without a
  // null check.
  CreateProcessEvents();
  platform::Event* restart = SystemReqStartEvent.load();
  // Clears a signal an earlier test may have left, so that the waits below report only what these
  // parses do.
  restart->Reset();

  // No name file: the decoder asks for a restart and goes on.
  Parse({"prog", "/player"});
  EXPECT_EQ(ReadFile("2000.txt"), "DECODER ");
  EXPECT_NE(Console().find("File playname.txt not found\n"), std::string::npos);
  // A wait of 0 polls without blocking. A successful wait also clears the event: nothing resets it
  // afterwards, yet the check after the second parse expects it unset.
  EXPECT_TRUE(restart->Wait(0));

  // A 1080-line stream file plays.
  uint8_t header[12] = {'R', 'V', 'X', 'Q', 0, 0, 0, 0};
  // Width at offset 8 and height at offset 10, both 16-bit little-endian. The third parse changes
  // only the height.
  WriteLE16(header + 8, 1920);
  WriteLE16(header + 10, 1080);
  {
    std::FILE* f = std::fopen("hd.rvxq", "wb");
    std::fwrite(header, 1, sizeof header, f);
    std::fclose(f);
    f = std::fopen("playname.txt", "wb");
    // Only the first line names the file. The carriage return must be dropped along with the line
    // feed, or the name would not match the file on disk, and the text after it has no effect.
    std::fputs("hd.rvxq\r\nignored", f);
    std::fclose(f);
  }
  Console().clear();
  Parse({"prog", "/player"});
  EXPECT_STREQ(Rx().StreamFilePath, "hd.rvxq");
  EXPECT_EQ(Options.LocalFilePlayback, 1);
  EXPECT_NE(Console().find("File name to play: hd.rvxq\n"), std::string::npos);
  // A file that can be played asks for no restart.
  EXPECT_FALSE(restart->Wait(0));

  // An SD file with ForceFileFormat switches the appliance to the SD player.
  WriteLE16(header + 10, 576);
  {
    std::FILE* f = std::fopen("hd.rvxq", "wb");
    std::fwrite(header, 1, sizeof header, f);
    std::fclose(f);
  }
  // playname.txt still names hd.rvxq, which now has 576 lines but keeps its width of 1920. The
  // parse must therefore decide by the height, and this setting allows it to switch.
  SetIntSetting("ForceFileFormat", 1);
  Console().clear();
  Parse({"prog", "/player"});
  // The whole content is compared, so the new word must replace the "DECODER " of the first parse
  // and not follow it.
  EXPECT_EQ(ReadFile("2000.txt"), "SD_PLAYER ");
  EXPECT_NE(Console().find("File is in SD Format, switching to SD Player\n"), std::string::npos);
  EXPECT_TRUE(restart->Wait(0));
}

// The text is shortened to fit its fixed buffer, not refused. The last byte is kept for the
// terminating zero, hence a length of kStreamInfoSize - 1.
TEST_F(CommandLineTest, LongArgumentsAreCut) {
  std::string longName(5000, 'n');
  Parse({"prog", "/info", longName});
  EXPECT_EQ(std::strlen(Options.StreamInfoText), size_t(kStreamInfoSize - 1));
}

}  // namespace

namespace {

// Every option the decoder takes, with an argument it can use.
const std::vector<std::vector<std::string>> kEveryOption = {{"/file", "x.rvxq"},
                                                            {"/p", "5000"},
                                                            {"/udp"},
                                                            {"/tcp"},
                                                            {"/ip"},
                                                            {"/ip2"},
                                                            {"/mip", "239.1.2.3"},
                                                            {"/mip2", "239.1.2.4"},
                                                            {"/nip2"},
                                                            {"/rip", "10.0.0.7:6000"},
                                                            {"/nrip"},
                                                            {"/player"},
                                                            {"/raw", "r.raw"},
                                                            {"/if0"},
                                                            {"/if"},
                                                            {"/if2"},
                                                            {"/inPAL"},
                                                            {"/inNTSC"},
                                                            {"/in2393"},
                                                            {"/in24"},
                                                            {"/outPAL"},
                                                            {"/PAL"},
                                                            {"/outNTSC"},
                                                            {"/NTSC"},
                                                            {"/out2398"},
                                                            {"/2398"},
                                                            {"/out24"},
                                                            {"/24"},
                                                            {"/auto"},
                                                            {"/1080"},
                                                            {"/720"},
                                                            {"/async", "-3"},
                                                            {"/addvb", "2"},
                                                            {"/dlc"},
                                                            {"/x"},
                                                            {"/timer"},
                                                            {"/info", "Match"},
                                                            {"/audiolevel"},
                                                            {"/log"},
                                                            {"/log2"},
                                                            {"/log0"},
                                                            {"/reg", "Studio"},
                                                            {"/NPDELTA", "7"},
                                                            {"/fullduplex"},
                                                            {"/ntscj"},
                                                            {"/secam"},
                                                            {"/ford10"},
                                                            {"/org"},
                                                            {"/vanc"},
                                                            {"/10d"},
                                                            {"/dc0"},
                                                            {"/dc1"},
                                                            {"/pc"},
                                                            {"/test"},
                                                            {"/qt"},
                                                            {"/wi"},
                                                            {"/mf"},
                                                            {"/sf"},
                                                            {"/ef"},
                                                            {"/server", "10.0.0.5", "7000"}};

// Runs the check that precedes a start, without parsing. The program name is inserted before the
// pointers are collected, because inserting moves the strings and would leave earlier pointers
// dangling. An empty list thus arrives as a count of 1, which is the "no option given" case, not
// the count of 0 that Parse can pass.
bool Check(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "quellvane");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  return CheckCommandLine(int(argv.size()), argv.data(), error);
}

}  // namespace

// The console program's check before anything runs or is stored: one line
// that says why a command line cannot work.
TEST_F(CommandLineTest, CommandLinesThatCannotWorkAreRefusedWithTheReason) {
  const struct {
    // Each string is one word of the command line. "/if0 /if" is therefore a single unknown
    // option, as when a shell passes both inside quotes.
    std::vector<std::string> args;
    const char* refusal;  // null: accepted
  } cases[] = {
      {{"/p", "5000", "/if0"}, nullptr},
      {{"/p", "80"}, nullptr},
      {{"/p", "5000", "/rip", "127.0.0.1:6000"}, nullptr},
      {{"/server", "10.0.0.5", "7000", "/s_login", "bob", "/whatever"}, nullptr},
      {{}, "no option given (quellvane --help lists them)"},
      {{"/p", "abc"}, "Invalid command line, /p takes a port from 1 to 65535 (got \"abc\")"},
      {{"/p", "99999"}, "Invalid command line, /p takes a port from 1 to 65535 (got \"99999\")"},
      {{"/p", "0"}, "Invalid command line, /p takes a port from 1 to 65535 (got \"0\")"},
      {{"/timer", "/p"}, "Invalid command line, argument is required for /p"},
      {{"/file"}, "Invalid command line, argument is required for /file"},
      {{"/bogus"}, "Invalid command line, unknown option /bogus (quellvane --help lists the options)"},
      {{"/if0 /if"}, "Invalid command line, unknown option /if0 /if (quellvane --help lists the options)"},
      {{"demo.rvxq"}, "Invalid command line, unknown option demo.rvxq (quellvane --help lists the options)"},
      {{"/t1"}, nullptr},
      {{"/p", "5000", "/e1"}, nullptr},
      {{"/mip", "10.0.0.1"},
       "Invalid command line, /mip takes a multicast group address, 224.0.0.0 to 239.255.255.255 (got \"10.0.0.1\")"},
      {{"/rip", "host:port"},
       "Invalid command line, /rip takes the encoder's address, HOST or HOST:PORT (got "
       "\"host:port\")"},
      {{"/async", "3x"}, "Invalid command line, /async takes a whole number (got \"3x\")"},
      {{"/addvb", "-1"}, "Invalid command line, /addvb takes a number from 0 to 1000 (got \"-1\")"},
      {{"/server", "10.0.0.5"}, "Invalid command line, 2 arguments are required for /server: IP_ADDRESS IP_PORT"},
      {{"/server", "10.0.0.5", "x"}, "Invalid command line, /server takes a port from 1 to 65535 (got \"x\")"},
      {{"/tcp", "/mip", "239.1.2.3"}, "Invalid command line, a multicast group is received over UDP, not /tcp"},
      {{"/p", "5000", "/raw", "missing.raw"}, "cannot open the raw file missing.raw: No such file or directory"},
      // Raw input that cannot be played: refused, not listened for until killed.
      {{"/raw", "rawdir"}, "cannot play the raw file rawdir: it is a folder, not a raw file"},
      {{"/raw", "empty.raw"}, "cannot play the raw file empty.raw: the file is empty"},
      {{"/raw", "short.raw"}, "cannot play the raw file short.raw: it holds 12 bytes, less than its 20-byte header"},
      {{"/raw", "zero.raw"},
       "cannot play the raw file zero.raw: its 20-byte header is not valid (0 frames of 0x0 at 0.00 frames a second)"},
      {{"/raw", "garbage.raw"},
       "cannot play the raw file garbage.raw: its 20-byte header is not valid (2071052595 frames of 1440360576x8 at "
       "10066254.77 frames a second)"},
      {{"/raw", "huge.raw"},
       "cannot play the raw file huge.raw: its 20-byte header is not valid (100 frames of 16384x1080 at 29.97 frames a "
       "second)"},
      {{"/raw", "/dev/zero"}, "cannot play the raw file /dev/zero: it is not a regular file"},
      {{"/raw", "header.raw"},
       "cannot play the raw file header.raw: the file holds its 20-byte header and nothing else (no frame)"},
  };
  // The raw file of kEveryOption is there, and those above that cannot be played.
  auto writeRaw = [](const char* name, std::vector<uint32_t> values, size_t size) {
    // Writes a file of exactly size bytes: the given words first, as far as they fit completely,
    // then zeros. With size 20 the fifth word just fits (4 * 4 + 4 = 20); the bound keeps longer
    // lists from running past the buffer.
    std::vector<uint8_t> bytes(size);
    for (size_t k = 0; k < values.size() && 4 * k + 4 <= size; ++k) WriteLE32(bytes.data() + 4 * k, values[k]);
    std::FILE* f = std::fopen(name, "wb");
    // An empty vector may have no storage to write from. The file has already been created by
    // then, so size 0 leaves an empty file.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  // Accepted although 4096 bytes are far less than one 1920x1080 frame: data after the header is
  // enough here. The next file has the same header and nothing behind it, which is refused.
  writeRaw("r.raw", {0x52415731, 100, 1920, 1080, 2997}, 4096);
  writeRaw("header.raw", {0x52415731, 100, 1920, 1080, 2997}, 20);
  writeRaw("empty.raw", {}, 0);
  writeRaw("short.raw", {0x52415731, 100, 1920}, 12);
  writeRaw("zero.raw", {}, 4096);
  // The refusal prints these words in decimal: 0x7b71c133 is 2071052595 frames, 0x55da2880 is a
  // width of 1440360576, and 0x3bffe2c5 is 1006625477 hundredths, or 10066254.77 frames a second.
  writeRaw("garbage.raw", {0x9e3779b9, 0x7b71c133, 0x55da2880, 8, 0x3bffe2c5}, 4096);
  // This file also ends with its header, yet the expected refusal names the width of 16384. The
  // header values must be judged before the check that a frame follows.
  writeRaw("huge.raw", {0x52415731, 100, 16384, 1080, 2997}, 20);
  // A folder that is already there serves as well; any other failure ends the test, because the
  // "rawdir" row would then report a different reason.
  ASSERT_TRUE(mkdir("rawdir", 0700) == 0 || errno == EEXIST);
  for (const auto& c : cases) {
    std::string error;
    const bool ok = Check(c.args, &error);
    // Acceptance and refusal are both checked, and the text is compared only for a refusal. It
    // must match completely, unlike the console texts of OptionTable.
    EXPECT_EQ(ok, c.refusal == nullptr) << error;
    if (c.refusal) {
      EXPECT_EQ(error, c.refusal);
    }
  }
  // Each option must also be accepted as the only one on the line. /raw needs the r.raw written
  // above, so this loop has to come after the files are created.
  for (const auto& option : kEveryOption) {
    std::string error;
    EXPECT_TRUE(Check(option, &error)) << option[0] << ": " << error;
  }
}

// A value an option cannot use is refused before it is stored, also when
// the parse is the control listener's (whose lines are not checked first).
TEST_F(CommandLineTest, InvalidValuesAreNotStored) {
  // A valid port is stored first, so the loop shows that a bad one neither replaces nor removes
  // it.
  SetIntSetting("TargetPort", 5000);
  // Covers a text that is no number and values above, just below and further below the range 1 to
  // 65535.
  for (const char* bad : {"abc", "99999", "0", "-1"}) {
    Console().clear();
    Parse({"prog", "/p", bad});
    EXPECT_EQ(Setting("TargetPort"), "5000") << bad;
    EXPECT_NE(Console().find("Invalid command line, /p takes a port from 1 to 65535"), std::string::npos) << bad;
  }
  // Three unusable values on one line. The last two are parsed again alone below, so the result
  // does not depend on whether the parse goes on after the first refusal.
  Parse({"prog", "/mip", "1.2.3.4", "/rip", "10.0.0.7:0", "/addvb", "x"});
  EXPECT_EQ(Setting("MulticastIP"), "<none>");
  // The flag is checked as well as the address: a refused group must not leave multicast turned on
  // for the next start.
  EXPECT_EQ(Setting("EnableMulticastIP"), "<none>");
  Parse({"prog", "/rip", "10.0.0.7:0"});
  EXPECT_EQ(Setting("ReliableIP"), "<none>");
  Parse({"prog", "/addvb", "x"});
  EXPECT_EQ(Setting("AddVideoBuffer"), "<none>");
}

// --help lists every option the program takes exactly once, marks those
// stored in the settings, and says how to return to the defaults; every
// option it lists is one the parse takes.
TEST_F(CommandLineTest, UsageListsEveryOptionOnceAndTheStoredOnes) {
  Console().clear();
  PrintCommandLineUsage();
  const std::string help = Console();
  // The option list: after its heading, before the words on the settings.
  const size_t from = help.find("Options ("), to = help.find("\nThe options marked");
  // Both marks must be found before substr, which throws if the start lies beyond the end of the
  // text.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::istringstream words(help.substr(from, to - from));
  // Counts the words that start with a slash, are longer than one character and contain no second
  // slash, so a path such as /a/b is not taken for an option. In "/ip /ip2" the space makes two
  // words, and each is counted.
  std::map<std::string, int> listed;
  for (std::string w; words >> w;)
    if (w.size() > 1 && w[0] == '/' && w.find('/', 1) == std::string::npos) ++listed[w];
  // Looking up a missing option inserts it with the count 0, so the comparison with 1 catches
  // options left out as well as those listed twice.
  for (const auto& option : kEveryOption) EXPECT_EQ(listed[option[0]], 1) << option[0] << "\n" << help;
  EXPECT_EQ(listed["/t1"], 1);
  EXPECT_EQ(listed["/e1"], 1);
  // The asterisk in front is the mark for options kept in the settings. The texts include the
  // argument names, so renaming one in the help has to be repeated here.
  for (const char* stored : {"* /p PORT", "* /tcp", "* /udp", "* /mip GROUP", "* /rip HOST[:PORT]", "* /nrip",
                             "* /async FRAMES", "* /addvb FRAMES", "* /ip /ip2", "* /nip2", "* /mip2 GROUP"})
    EXPECT_NE(help.find(stored), std::string::npos) << stored;
  EXPECT_NE(help.find(SettingsFolder() + "qvn_mplayer.xml"), std::string::npos);
  // The line break is part of the expected text, so wrapping this sentence differently in the help
  // fails the test.
  EXPECT_NE(help.find("Delete that file to return to the\ndefaults."), std::string::npos);
  // The parse takes every option listed (none is an unknown one).
  for (const auto& [option, n] : listed) {
    // Refused, or a pair of /server's.
    if (option == "/t1" || option == "/e1" ||
        std::find(std::begin(ServerTextOptions), std::end(ServerTextOptions), option) != std::end(ServerTextOptions))
      continue;
    Console().clear();
    // An option is tried alone unless kEveryOption has a row for it. That row then replaces the
    // list, so that the option comes with an argument it can use.
    std::vector<std::string> args = {"prog", option};
    for (const auto& o : kEveryOption)
      if (o[0] == option) args.assign(o.begin(), o.end()), args.insert(args.begin(), "prog");
    Parse(args);
    // Only the complaint about an unknown option counts. Other messages, such as one about a file
    // that is not in this test's folder, do not matter here.
    EXPECT_EQ(Console().find("Unknown option"), std::string::npos) << option;
  }
}
