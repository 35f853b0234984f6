// Channel argument strings, the stored password, the records of the
// settings and the tooltips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "decoder/channel_arguments.h"
#include "foundation/settings.h"
#include "foundation/user_protect.h"
#include "foundation/test_hooks.h"
#include "player/channel_records.h"
#include "tests/support/temp_folder.h"

namespace {

using Args = std::vector<std::string>;

// Parsing undoes what composing does. The byte \x06 stands for a quote that belongs to the value,
// so it comes back as a quote and never opens or closes an argument.
TEST(ChannelArguments, ParseTable) {
  const struct {
    const char* text;
    Args want;
  } cases[] = {
      {"", {}},
      {"    ", {}},
      {"QuellvaneTransport /p 1770 /mip 224.1.1.1", {"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1"}},
      {"  QuellvaneTransport   /p 1770  /mip 224.1.1.1 ", {"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1"}},
      {"QuellvaneTransport /file \"/srv/my clips/a b.rvxq\"", {"QuellvaneTransport", "/file", "/srv/my clips/a b.rvxq"}},
      {"a\"b c", {"a\"b", "c"}},          // a quote inside an unquoted argument
      {"\"abc\"def", {"abc", "def"}},     // the closing quote ends the argument
      {"x \"y z", {"x", "y z"}},          // an unclosed quote runs to the end
      {"x \"\" y", {"x", "", "y"}},       // two quotes: an empty argument
      {"x \"", {"x"}},                    // a lone quote at the end
      {"a\x06" "b \"c\x06\"", {"a\"b", "c\""}},
      {"tab\there", {"tab\there"}},       // only blanks separate
  };
  for (const auto& c : cases) EXPECT_EQ(ParseChannelArguments(c.text), c.want) << c.text;
  // A null string gives the same empty list as an empty string.
  EXPECT_EQ(ParseChannelArguments(nullptr), Args{});
}

TEST(ChannelArguments, ComposeTableAndTheFortyArgumentBound) {
  // An argument is wrapped in quotes when it holds a blank or is empty, since it would otherwise
  // split or vanish on reading. A blank follows each argument, the last one too.
  EXPECT_EQ(ComposeChannelArguments({"QuellvaneTransport", "/s_login", "John Smith"}),
            "QuellvaneTransport /s_login \"John Smith\" ");
  // A quote inside a value is written as \x06 whether or not the value is wrapped: x"y has no
  // blank, so it stays bare.
  EXPECT_EQ(ComposeChannelArguments({"a", "", "say \"hi\"", "x\"y"}), "a \"\" \"say \x06hi\x06\" x\x06y ");
  // 41 arguments: the first 40 are read, and the first 40 are written.
  std::string text;
  // The values run from v0 to v40, so v39 is the fortieth and v40 is the one dropped.
  for (int i = 0; i < 41; ++i) text += "v" + std::to_string(i) + " ";
  const Args parsed = ParseChannelArguments(text.c_str());
  ASSERT_EQ(parsed.size(), 40u);
  EXPECT_EQ(parsed.back(), "v39");
  Args many(41, "v");
  // Each "v" takes two bytes with its blank: 40 * 2 = 80. Writing the 41st would give 82.
  EXPECT_EQ(ComposeChannelArguments(many).size(), 80u);
}

TEST(ChannelArguments, ComposedListsParseBack) {
  // A fixed seed gives the same lists on each run, so a failure can be repeated.
  std::mt19937 rng(31);
  // Blank and quote are the characters that need wrapping or replacing. \x06 is left out because
  // it would read back as a quote and the lists would differ.
  const std::string alphabet = "ab /\"-.:_ 0";
  for (int round = 0; round < 300; ++round) {
    // The length is 0 to 40. A list of 41 would lose its last argument and could not compare
    // equal.
    Args list(rng() % 41);
    for (std::string& a : list) {
      // A length of 0 is possible, so empty arguments take part in the round trip as well.
      const size_t n = rng() % 6;
      for (size_t k = 0; k < n; ++k) a += alphabet[rng() % alphabet.size()];
    }
    EXPECT_EQ(ParseChannelArguments(ComposeChannelArguments(list).c_str()), list);
  }
}

// Gives each test a settings folder of its own, so that neither the user key nor the stored
// channels of one test reach the next.
class StoredChannels : public ::testing::Test {
 protected:
  // The folder is chosen before initXML runs, so the settings start from the test's folder. Its
  // path ends in a slash because file names are appended to it directly.
  void SetUp() override {
    dir_ = qvtest::ProcessTempFolder() + "channels-" + std::to_string(++count_) + "/";
    mkdir(dir_.c_str(), 0700);
    SetSettingsFolderForTest(dir_);
    initXML();
  }
  void TearDown() override { SetSettingsFolderForTest(""); }
  std::string FileText(const std::string& name) {
    std::ifstream in(dir_ + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  // Static because the test framework builds a new fixture object for each test; an ordinary
  // member would start again at 0 and the tests would share one folder.
  static int count_;
};
int StoredChannels::count_ = 0;

TEST_F(StoredChannels, PasswordIsStoredProtectedAndReadBack) {
  const Args list{"QuellvaneTransport", "/server", "10.1.1.1", "1770", "/s_login", "ann", "/s_pass", "pa ss\"word"};
  const std::string stored = ComposeStoredChannelArguments(list);
  // The search stops before the password's quote. Composing turns that quote into \x06, so a
  // search for the whole password would miss it even if it were stored plain.
  EXPECT_EQ(stored.find("pa ss"), std::string::npos);
  EXPECT_NE(stored.find("/s_pass qvp1:"), std::string::npos);
  EXPECT_EQ(ParseStoredChannelArguments(stored.c_str()), list);
  // A plain password of an older string is read as it stands.
  EXPECT_EQ(ParseStoredChannelArguments("Q /s_pass plain")[2], "plain");
  // Only this user's key opens it; a damaged value reads as empty.
  std::string damaged = stored;
  // The password is the last argument, so a byte this near the end belongs to its protected value.
  // Flipping one bit is enough to make it unreadable.
  damaged[damaged.size() - 4] ^= 1;
  // Index 7 is the value after /s_pass. It stays in the list as an empty argument, so the
  // positions do not shift.
  EXPECT_EQ(ParseStoredChannelArguments(damaged.c_str())[7], "");

  struct stat st;
  ASSERT_EQ(stat((dir_ + "qvn_user.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SetTextSetting("channel_arguments_1", stored.c_str());
  ASSERT_EQ(stat((dir_ + "qvn_mplayer.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the settings file is its owner's alone
}

// A stored "none" counts as no value and is replaced by the default, while a stored empty string
// is a value and stays. A missing entry also gets its default.
TEST_F(StoredChannels, LoadWritesDefaultsBackAndKeepsEmptyValues) {
  SetTextSetting("channel_name_2", "none");
  SetTextSetting("channel_name_3", "");
  SetTextSetting("channel_arguments_4", "");
  SetTextSetting("channel_name_5", std::string(70, 'x').c_str());
  SetIntSetting("current_channel", 4);
  player::ChannelRecord records[player::kChannelRecords];
  EXPECT_EQ(player::LoadChannels(records), 4);
  EXPECT_EQ(records[1].name, "Channel #1");
  EXPECT_EQ(records[1].arguments, (Args{"QuellvaneTransport", "/p", "1770", "/mip", "224.1.1.1"}));
  EXPECT_EQ(records[2].name, "Channel #2");
  char text[kSettingTextSize];
  // The "?" would come back if nothing were stored, so these reads prove that loading wrote the
  // defaults to the settings and did not merely fill the records.
  EXPECT_STREQ(GetTextSetting("channel_name_2", text, "?"), "Channel #2");
  EXPECT_STREQ(GetTextSetting("channel_arguments_5", text, "?"), "QuellvaneTransport /p 1770 /mip 224.1.1.5");
  EXPECT_EQ(records[3].name, "");
  EXPECT_EQ(records[4].Count(), 0);
  // The 70 stored bytes are cut to the 63 a record's name may have.
  EXPECT_EQ(records[5].name.size(), 63u);
  // Record 6 has no default arguments: it loads empty, and an empty string is written back for it.
  EXPECT_EQ(records[6].Count(), 0);
  EXPECT_STREQ(GetTextSetting("channel_arguments_6", text, "?"), "");
}

TEST_F(StoredChannels, CurrentChannelOutsideTheRecordsPlaysChannelOne) {
  player::ChannelRecord records[player::kChannelRecords];
  for (int stored : {-1, 7, 1000}) {
    SetIntSetting("current_channel", stored);
    EXPECT_EQ(player::LoadChannels(records), 1) << stored;
  }
  // 6 is the highest channel that is accepted; 7 above already falls back to 1.
  SetIntSetting("current_channel", 6);
  EXPECT_EQ(player::LoadChannels(records), 6);
}

TEST(ChannelNames, CutAtACharacterBoundary) {
  // A plain cut at 63 bytes would keep \xC3 without its second byte. The whole two-byte character
  // goes instead, which leaves 62.
  const std::string name = std::string(62, 'a') + "\xC3\xA9" + "z";  // 62 + 2 + 1 bytes
  EXPECT_EQ(player::FitChannelName(name), std::string(62, 'a'));
  EXPECT_EQ(player::FitChannelName("Studio"), "Studio");
}

// The text is built from the arguments: /mip in either letter case gives a group, /server a
// server, and neither gives "No server". The port is left out when there is no /p, and a record
// without a name shows as "Channel".
TEST(ChannelTooltips, Table) {
  player::ChannelRecord r[player::kChannelRecords];
  r[3].name = "Channel #3";
  r[3].arguments = ParseChannelArguments("QuellvaneTransport /p 1770 /mip 224.1.1.3");
  r[1].name = "Studio";
  r[1].arguments = ParseChannelArguments("QuellvaneTransport /p 1770 /server 10.1.1.1 1770");
  r[2].name = "Studio";
  r[2].arguments = ParseChannelArguments("QuellvaneTransport /p 5000");
  r[4].name = "Bare";
  // Set directly, past the 63 bytes that loading allows, so that the text outgrows the buffer.
  r[5].name = std::string(70, 'n');
  r[5].arguments = ParseChannelArguments("Q /p 1 /MIP 239.0.0.1");
  const struct {
    int channel;
    const char* want;
  } cases[] = {{3, "Channel #3: MULTICAST, Group: 224.1.1.3, port 1770"},
               {1, "Studio: UNICAST, Server: 10.1.1.1, port 1770"},
               {2, "Studio: UNICAST, No server, port 5000"},
               {4, "Bare: UNICAST, No server"},
               {6, "Channel: UNICAST, No server"}};
  char text[80];
  for (const auto& c : cases) {
    ASSERT_TRUE(player::ChannelTooltipText(r, c.channel, text, sizeof text));
    EXPECT_STREQ(text, c.want);
  }
  ASSERT_TRUE(player::ChannelTooltipText(r, 5, text, sizeof text));
  EXPECT_EQ(std::string(text), std::string(70, 'n') + ": MULTICA");  // 79 characters
  // A known text shows that a refused channel number leaves the caller's buffer untouched.
  std::strcpy(text, "unchanged");
  EXPECT_FALSE(player::ChannelTooltipText(r, 0, text, sizeof text));
  EXPECT_FALSE(player::ChannelTooltipText(r, 7, text, sizeof text));
  EXPECT_STREQ(text, "unchanged");
}

// A preset that plays a stream file has no port: its tooltip names the file
// (the end of a long path, where the file's name is).
TEST(ChannelTooltips, FilePresetsNameTheirFile) {
  player::ChannelRecord r[player::kChannelRecords];
  r[1].name = "Demo";
  r[1].arguments = ParseChannelArguments("QuellvaneTransport /file demo.rvxq /if0");
  r[2].name = "Clip";
  // /file decides even when /p stands before it, and the port is not shown.
  r[2].arguments = ParseChannelArguments("QuellvaneTransport /p 5000 /file http://10.1.1.1/a/clip.rvxq");
  r[3].name = "Long";
  const std::string deep = "/srv/" + std::string(90, 'd') + "/final.rvxq";
  r[3].arguments = {"QuellvaneTransport", "/file", deep};
  char text[80];
  ASSERT_TRUE(player::ChannelTooltipText(r, 1, text, sizeof text));
  EXPECT_STREQ(text, "Demo: FILE, demo.rvxq");
  ASSERT_TRUE(player::ChannelTooltipText(r, 2, text, sizeof text));
  EXPECT_STREQ(text, "Clip: FILE, http://10.1.1.1/a/clip.rvxq");
  ASSERT_TRUE(player::ChannelTooltipText(r, 3, text, sizeof text));
  const std::string shown = text;
  // The 80-byte buffer holds 79 characters and the end mark. "Long: FILE, ..." takes 15 of them,
  // which leaves the last 64 characters of the path.
  EXPECT_EQ(shown.size(), 79u);
  EXPECT_EQ(shown.rfind("Long: FILE, ...", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 11), "/final.rvxq") << shown;
}

// At the end of its file a record is emptied: its tooltip says what a click
// starts now (unicast on the port of the settings) and which file ended,
// until it gets arguments again.
TEST(ChannelTooltips, AnEndedFileSaysSo) {
  player::ChannelRecord r[player::kChannelRecords];
  r[1].name = "Demo";
  r[1].arguments = ParseChannelArguments("QuellvaneTransport /file /srv/clips/demo.rvxq /if0");
  r[2].name = "Long";
  r[2].arguments = {"QuellvaneTransport", "/file", "/srv/" + std::string(90, 'f') + ".rvxq"};
  // Emptying drops the arguments but keeps the file's name for the tooltip, without its folders.
  player::EmptyRecordAtEndOfFile(&r[1]);
  player::EmptyRecordAtEndOfFile(&r[2]);
  EXPECT_EQ(r[1].Count(), 0);
  char text[80];
  ASSERT_TRUE(player::ChannelTooltipText(r, 1, text, sizeof text, 5004));
  EXPECT_STREQ(text, "Demo: UNICAST, No server, port 5004 (demo.rvxq ended)");
  ASSERT_TRUE(player::ChannelTooltipText(r, 2, text, sizeof text, 1770));
  const std::string shown = text;
  EXPECT_EQ(shown.size(), 79u);
  // The prefix up to the dots takes 40 characters and " ended)" takes 7, so 32 remain for the end
  // of the file's name.
  EXPECT_EQ(shown.rfind("Long: UNICAST, No server, port 1770 (...", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 13), "f.rvxq ended)") << shown;
  // New arguments: the ended file is forgotten.
  player::ParseIntoRecord("", &r[1]);
  ASSERT_TRUE(player::ChannelTooltipText(r, 1, text, sizeof text, 5004));
  EXPECT_STREQ(text, "Demo: UNICAST, No server");
}

}  // namespace
