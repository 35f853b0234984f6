// The Configure Channel dialog's form against a preset's argument list, both
// ways, with the checks of OK and their messages; the Network Jitter
// dialog's reading of a typed depth; the About box's build date.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "decoder/channel_arguments.h"
#include "player/about_dialog.h"
#include "player/channel_form.h"
#include "player/network_jitter_dialog.h"

namespace {

using namespace player;
using Args = std::vector<std::string>;

constexpr size_t kLogin = 4, kPassword = 5, kReporter = 0, kNetwork3 = 3;  // in kOptionFields

TEST(ChannelForm, RecordIntoForm) {
  const struct {
    Args arguments;
    int kind;
    const char* address;
    const char* port;
  } cases[] = {
      {{"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1"}, kKindMulticast, "224.1.1.1", "1770"},
      // Letter case does not count in the option before the address.
      {{"QuellvaneTransport", "/p", "1770", "/MIP", "224.1.1.9"}, kKindMulticast, "224.1.1.9", "1770"},
      // "/mip2" is multicast by its first four letters, but the address
      // needs the exact option.
      {{"QuellvaneTransport", "/p", "1770", "/mip2", "224.1.1.9"}, kKindMulticast, "", "1770"},
      {{"QuellvaneTransport", "/p", "1770", "/server", "10.1.1.1", "1770"}, kKindServer, "10.1.1.1", "1770"},
      {{"QuellvaneTransport", "/p", "5000"}, kKindUnicast, "", "5000"},
      {{"QuellvaneTransport", "/p", "5000", "/mip"}, kKindMulticast, "", "5000"},
      {{"QuellvaneTransport", "/p"}, kKindUnicast, "", ""},
      {{}, kKindUnicast, "", ""},
      // A preset that plays a stream file shows the file, and no port.
      {{"QuellvaneTransport", "/file", "demo.rvxq", "/if0"}, kKindFile, "demo.rvxq", ""},
      {{"QuellvaneTransport", "/p", "5000", "/file", "/srv/a b.rvxq"}, kKindFile, "/srv/a b.rvxq", ""},
  };
  for (const auto& c : cases) {
    const ChannelForm f = FormFromRecord(c.arguments, "Studio");
    const std::string what = ComposeChannelArguments(c.arguments);
    EXPECT_EQ(f.kind, c.kind) << what;
    EXPECT_EQ(f.address, c.address) << what;
    EXPECT_EQ(f.port, c.port) << what;
    EXPECT_EQ(f.name, "Studio");
  }
  // Options: the value after each, a later occurrence replacing an earlier
  // one, letter case counting; an option at the end has no value.
  const ChannelForm f = FormFromRecord(
      {"QuellvaneTransport", "/rep", "a", "/REP", "x", "/rep", "b", "/s_login", "ann", "/net3", "n3", "/s_pass"}, "");
  EXPECT_EQ(f.options[kReporter], "b");
  EXPECT_EQ(f.options[kLogin], "ann");
  EXPECT_EQ(f.options[kNetwork3], "n3");
  EXPECT_EQ(f.options[kPassword], "");
}

ChannelForm Form(int kind, const std::string& address, const std::string& port) {
  ChannelForm f;
  f.name = "Studio";
  f.kind = kind;
  f.address = address;
  f.port = port;
  return f;
}

TEST(ChannelForm, FormIntoRecord) {
  ChannelForm server = Form(kKindServer, "10.1.1.1", "1770");
  server.options[kLogin] = "John Smith";
  server.options[kPassword] = "pw";
  ChannelForm all = Form(kKindMulticast, "224.1.1.7", "1770");
  for (size_t k = 0; k < kOptionFields.size(); ++k) all.options[k] = "v" + std::to_string(k);
  const struct {
    ChannelForm form;
    Args want;
  } cases[] = {
      // The address of a unicast receiver is not used.
      {Form(kKindUnicast, "10.9.9.9", "5000"), {"QuellvaneTransport", "/p", "5000"}},
      {server,
       {"QuellvaneTransport", "/p", "1770", "/server", "10.1.1.1", "1770", "/s_login", "John Smith", "/s_pass", "pw"}},
      {Form(kKindMulticast, "224.1.1.7", "1770"), {"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.7"}},
      // The options in their order, whatever the edits' order on the form.
      {all,
       {"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.7", "/rep", "v0", "/net1", "v1", "/net2", "v2", "/net3", "v3",
        "/s_login", "v4", "/s_pass", "v5"}},
  };
  for (const auto& c : cases) {
    Args arguments{"old"};
    std::string name;
    EXPECT_EQ(RecordFromForm(c.form, &arguments, &name), "");
    EXPECT_EQ(arguments, c.want);
    EXPECT_EQ(name, "Studio");
  }
}

TEST(ChannelForm, ChecksOfOkAndTheirMessages) {
  ChannelForm noKind = Form(kKindNone, "", "");
  noKind.name = "";
  ChannelForm noName = Form(kKindServer, "", "");
  noName.name = "";
  ChannelForm longName = Form(kKindUnicast, "", "1770");
  longName.name = std::string(62, 'n') + "\xC3\xA9";  // 64 bytes: one beyond the record's 63
  ChannelForm longField = Form(kKindUnicast, "", "1770");
  longField.options[kReporter] = std::string(301, 'r');
  ChannelForm wideField = Form(kKindUnicast, "", "1770");
  wideField.options[kLogin] = std::string(300, 'l');  // 300 characters: taken
  ChannelForm longAddress = Form(kKindMulticast, std::string(301, '1'), "1770");
  ChannelForm longTotal = Form(kKindMulticast, "224.1.1.7", "1770");
  for (size_t k = 0; k < 4; ++k) longTotal.options[k] = std::string(250, 'a');  // over 1,023 bytes together
  const struct {
    ChannelForm form;
    const char* message;
  } cases[] = {
      {noKind, "Channel's type is not selected"},  // the first check wins
      {noName, "Channel's name is empty"},
      {Form(kKindServer, "", ""), "\"UDP Port\" field is empty"},
      {Form(kKindServer, "", "1770"), "\"IP Address\" field is empty"},
      {Form(kKindMulticast, "", "1770"), "\"IP Address\" field is empty"},
      {Form(kKindUnicast, "", "1770"), ""},
      {longName, "Channel's name is too long"},
      {longField, "\"Reporter\" field is too long"},
      {wideField, ""},
      {longAddress, "\"IP Address\" field is too long"},
      {longTotal, "Channel's settings are too long"},
  };
  for (const auto& c : cases) {
    Args arguments{"old"};
    std::string name = "old";
    EXPECT_EQ(RecordFromForm(c.form, &arguments, &name), c.message) << c.form.name << " " << c.form.kind;
    // A refused form changes nothing.
    if (*c.message) {
      EXPECT_EQ(arguments, Args{"old"});
      EXPECT_EQ(name, "old");
    }
  }
  EXPECT_EQ(EditCharacters("a\xC3\xA9\xF0\x9F\x8E\xA5"), 4u);  // a, e acute, a character beyond 0xFFFF (two)
}

// Whatever a field holds is one argument, stored and read back as typed.
TEST(ChannelForm, TypedValuesStayDataThroughTheStoredString) {
  ChannelForm f = Form(kKindServer, "10.1.1.1; rm -rf /", "1770 && reboot");
  f.name = "Caf\xC3\xA9 \"one\"";
  f.options[kReporter] = "$(touch /tmp/x) `id` | tee";
  f.options[kLogin] = "John \"J\" Smith";
  f.options[kPassword] = "p a\"ss\tword";
  f.options[kNetwork3] = "\"quoted\"";
  Args arguments;
  std::string name;
  ASSERT_EQ(RecordFromForm(f, &arguments, &name), "");
  const std::string stored = ComposeStoredChannelArguments(arguments);
  EXPECT_EQ(stored.find("p a\"ss"), std::string::npos) << "the password is stored protected";
  const Args back = ParseStoredChannelArguments(stored.c_str());
  EXPECT_EQ(back, arguments);
  const ChannelForm again = FormFromRecord(back, name);
  EXPECT_EQ(again.address, f.address);
  EXPECT_EQ(again.port, f.port);
  EXPECT_EQ(again.options, f.options);
  EXPECT_EQ(again.name, f.name);
}

// OK on a form in which only the name (or nothing) changed keeps what the
// form could not show: a stream file, an option it has no field for.
TEST(ChannelForm, UnchangedFormKeepsThePreset) {
  const Args file{"QuellvaneTransport", "/file", "demo.rvxq", "/if0"};
  const Args network{"QuellvaneTransport", "/p", "5000", "/if0"};
  const struct {
    Args preset;
    std::string newName;
    std::string newPort;  // "" keeps the field as shown
    Args want;
  } cases[] = {
      {file, "Demo", "", file},
      {file, "Renamed", "", file},
      // A port typed while it stays a file preset is no part of it.
      {file, "Demo", "5004", file},
      {network, "Live", "", network},
      {network, "Live", "5006", {"QuellvaneTransport", "/p", "5006"}},
  };
  for (const auto& c : cases) {
    ChannelForm f = FormFromRecord(c.preset, "Demo");
    f.name = c.newName;
    if (!c.newPort.empty()) f.port = c.newPort;
    Args arguments;
    std::string name;
    ASSERT_EQ(RecordFromEditedForm(c.preset, f, &arguments, &name), "") << c.newName;
    EXPECT_EQ(arguments, c.want) << c.newName << " " << c.newPort;
    EXPECT_EQ(name, c.newName);
  }
  // Unicast chosen in place of the file, with a port: the network preset the form shows.
  {
    ChannelForm f = FormFromRecord(file, "Demo");
    f.kind = kKindUnicast;
    f.port = "5004";
    Args arguments;
    std::string name;
    ASSERT_EQ(RecordFromEditedForm(file, f, &arguments, &name), "");
    EXPECT_EQ(arguments, (Args{"QuellvaneTransport", "/p", "5004"}));
  }
  // The checks of OK still hold.
  ChannelForm unnamed = FormFromRecord(file, "Demo");
  unnamed.name = "";
  Args arguments{"old"};
  std::string name;
  EXPECT_EQ(RecordFromEditedForm(file, unnamed, &arguments, &name), "Channel's name is empty");
  EXPECT_EQ(arguments, Args{"old"});
}

// A file preset edited as one: the path and the options change where they
// stand, the arguments the form has no field for stay.
TEST(ChannelForm, FilePresetEditedKeepsItsOtherArguments) {
  const Args preset{"QuellvaneTransport", "/file", "a.rvxq", "/if0", "/rep", "x", "/rep", "y"};
  const auto edited = [&](const std::function<void(ChannelForm&)>& change, std::string* message = nullptr) {
    ChannelForm f = FormFromRecord(preset, "Film");
    change(f);
    Args arguments{"old"};
    std::string name;
    const std::string m = RecordFromEditedForm(preset, f, &arguments, &name);
    if (message) *message = m;
    return arguments;
  };
  EXPECT_EQ(edited([](ChannelForm& f) { f.address = "/srv/b c.rvxq"; }),
            (Args{"QuellvaneTransport", "/file", "/srv/b c.rvxq", "/if0", "/rep", "x", "/rep", "y"}));
  EXPECT_EQ(edited([](ChannelForm& f) { f.options[kReporter] = "z"; }),
            (Args{"QuellvaneTransport", "/file", "a.rvxq", "/if0", "/rep", "x", "/rep", "z"}));
  EXPECT_EQ(edited([](ChannelForm& f) { f.options[kReporter] = ""; }), (Args{"QuellvaneTransport", "/file", "a.rvxq", "/if0"}));
  EXPECT_EQ(edited([](ChannelForm& f) { f.options[kLogin] = "ann"; }),
            (Args{"QuellvaneTransport", "/file", "a.rvxq", "/if0", "/rep", "x", "/rep", "y", "/s_login", "ann"}));
  std::string message;
  EXPECT_EQ(edited([](ChannelForm& f) { f.address = ""; }, &message), Args{"old"});
  EXPECT_EQ(message, "\"Stream file\" field is empty");
  // A new file preset from the form alone.
  ChannelForm f = Form(kKindFile, "clip.rvxq", "");
  Args arguments;
  std::string name;
  EXPECT_EQ(RecordFromForm(f, &arguments, &name), "");
  EXPECT_EQ(arguments, (Args{"QuellvaneTransport", "/file", "clip.rvxq"}));
}

TEST(NetworkJitter, TypedDepths) {
  const struct {
    const char* typed;
    int value;
  } cases[] = {
      {"12", 12},         {"3", 3},          {"0", 0},
      {"-4", 0},          {"abc", 0},        {"", 0},
      {"  7 packets", 7}, {"+9", 9},         {"0012", 12},
      {"12abc", 12},      {"- 5", 0},        {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},  // beyond the range: the largest, never a wrap
      {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", 0},
      {"00000000000000012", 0},  // only the first 15 characters are read
  };
  for (const auto& c : cases) EXPECT_EQ(ParseJitterValue(c.typed), c.value) << '"' << c.typed << '"';
  EXPECT_EQ(JitterMenuText(12, 3), "Network Jitter (12/3)\tAlt+J");
}

TEST(AboutBox, BuildDateInTheFormMonthDayYear) {
  EXPECT_EQ(BuildDateText("Aug 19 2016"), "BUILD DATE: Aug 19 2016");
  EXPECT_EQ(BuildDateText("Aug  9 2016"), "BUILD DATE: Aug 9 2016");
}

}  // namespace
