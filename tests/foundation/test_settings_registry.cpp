/*
 * Checks the settings table and the typed calls that read and write the store through it. Some
 * tests look at the table alone: unique keys, defaults that lie inside their own limits, and
 * defaults and flags compared with values spelled out here. The others open a store on a temporary
 * folder, write through a setting's id and compare what comes back with the row. The round trip
 * takes its cases from the table itself, so a new row is tested without a change here, while the
 * spelled-out lists grow only by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/test_hooks.h"
#include "xml_test_util.h"

namespace {

// Each test runs on a folder and a store of its own. The folder has to be set before initXML opens
// the store on it, and TearDown closes the store before dir_ is destroyed.
class SettingsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingsFolderForTest(dir_.Path());
    initXML();
  }
  void TearDown() override { closeXML(); }
  // Reads the file from disk rather than asking the store, so it shows what was really saved.
  std::string Bytes() const { return xmltest::ReadAll(dir_.File("qvn_mplayer.xml")); }
  xmltest::TempFolder dir_;
};

// A value other than the default, inside the row's range and choices.
int OtherValue(const SettingInfo& r) {
  // A row with choices must yield one of them, because the checked read replaces anything else
  // with the default. If the default is the only choice, the range step below decides.
  if (!r.choices.empty()) {
    for (int c : r.choices)
      if (c != r.intDefault) return c;
  }
  // The comparison comes first so that a default equal to the maximum steps down instead of
  // leaving the range: 1770 under a higher maximum gives 1771.
  if (r.intDefault < r.maximum) return r.intDefault + 1;
  return r.intDefault - 1;
}

TEST(SettingsRegistryTable, EveryRowIsWholeAndFindsItself) {
  std::set<std::string> keys;
  // With as many rows as there are ids and no id used twice, no id is left without a row. The
  // later checks make no sense if this fails, so it ends the test.
  ASSERT_EQ(SettingRows().size(), size_t(Setting::kCount));
  for (const SettingInfo& r : SettingRows()) {
    SCOPED_TRACE(r.key);
    EXPECT_TRUE(keys.insert(r.key).second) << "key twice";
    // Ends the test on a missing row, since the next line dereferences the result.
    ASSERT_NE(FindSettingRow(r.key), nullptr);
    EXPECT_EQ(FindSettingRow(r.key)->id, r.id);
    // Also rules out two rows with one id: SettingKey gives one text for an id, and the keys were
    // just shown to differ.
    EXPECT_STREQ(SettingKey(r.id), r.key);
    EXPECT_NE(std::string(r.key).find_first_of(" \"<>&="), 0u);
    if (r.type == SettingType::kInt) {
      EXPECT_LE(r.minimum, r.intDefault);
      EXPECT_GE(r.maximum, r.intDefault);
      if (!r.choices.empty()) {
        EXPECT_NE(std::find(r.choices.begin(), r.choices.end(), r.intDefault), r.choices.end());
      }
    } else {
      ASSERT_NE(r.textDefault, nullptr);
      EXPECT_TRUE(r.choices.empty());
    }
  }
  EXPECT_EQ(FindSettingRow("NoSuchKey"), nullptr);
  EXPECT_EQ(SliceWidthSetting(5), Setting::SliceW5);
  EXPECT_EQ(SliceHeightSetting(7), Setting::SliceH7);
  EXPECT_EQ(ChannelNameSetting(3), Setting::channel_name_3);
  EXPECT_EQ(ChannelArgumentsSetting(6), Setting::channel_arguments_6);
}

// Every key: the default is read from an empty store; a value written is
// stored under the key's text, as the key's only attribute, and read back.
TEST_F(SettingsRegistry, EveryKeyDefaultsAndRoundTripsThroughTheFile) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";
  // Each pass relies on the removal at the end of the one before, which leaves the settings
  // element without attributes.
  for (const SettingInfo& r : SettingRows()) {
    SCOPED_TRACE(r.key);
    char text[kSettingTextSize];
    std::string stored;
    if (r.type == SettingType::kInt) {
      EXPECT_EQ(ReadIntSetting(r.id), r.intDefault);
      const int v = OtherValue(r);
      WriteIntSetting(r.id, v);
      EXPECT_EQ(ReadIntSetting(r.id), v);
      // The fallback differs from v, so a read that wrongly returned it would show.
      EXPECT_EQ(ReadIntSettingOr(r.id, v + 7), v);
      if (!r.choices.empty()) {
        EXPECT_EQ(ReadCheckedIntSetting(r.id), v);
      }
      stored = std::to_string(v);
    } else {
      EXPECT_STREQ(ReadTextSetting(r.id, text), r.textDefault);
      // While the key is absent, the caller's fallback is returned and not the row's own default.
      EXPECT_STREQ(ReadTextSettingOr(r.id, text, "fallback"), "fallback");
      stored = std::string("value of ") + r.key;
      WriteTextSetting(r.id, stored.c_str());
      EXPECT_EQ(std::string(ReadTextSetting(r.id, text)), stored);
    }
    // The key is expected exactly as the row spells it. A key with a space would fail here,
    // because the store writes the space as an underscore.
    EXPECT_EQ(Bytes(), head + "<root>\r\n    <settings " + r.key + "=\"" + stored + "\"/>\r\n</root>\r\n");
    RemoveSetting(r.id);
    // Removing the last key leaves an empty element in the file; the file itself stays.
    EXPECT_EQ(Bytes(), head + "<root>\r\n    <settings/>\r\n</root>\r\n");
    if (r.type == SettingType::kInt) {
      EXPECT_EQ(ReadIntSetting(r.id), r.intDefault);
    } else {
      EXPECT_STREQ(ReadTextSetting(r.id, text), r.textDefault);
    }
  }
}

TEST_F(SettingsRegistry, CheckedReadStoresTheDefaultInPlaceOfAValueOutsideTheChoices) {
  struct Case {
    Setting s;
    // One expected value serves both reads: a stored 3 for InvertFields is read as its default 2,
    // while 1 is a choice and stays 1.
    int stored, read;
  } const cases[] = {
      {Setting::InvertFields, 3, 2},  {Setting::InvertFields, 1, 1},   {Setting::InputStandard, 3, 0},
      {Setting::OutputStandard, 8, 8}, {Setting::Enable2Slice, 6, 0},  {Setting::ColorSpace, -1, 0},
      {Setting::TargetPort, 99999, 99999},  // no choices: any value passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SettingKey(c.s));
    WriteIntSetting(c.s, c.stored);
    EXPECT_EQ(ReadCheckedIntSetting(c.s), c.read);
    // This plain read must come after the checked one, which is what puts the default into the
    // store.
    EXPECT_EQ(ReadIntSetting(c.s), c.read) << "the value read is what is stored";
  }
}

// The transport's waits read their keys held to the row's range; nothing
// is stored back.
TEST_F(SettingsRegistry, RangedReadHoldsTheValueToTheRowsRange) {
  struct Case {
    Setting s;
    // Here the two differ on purpose: 700000 is read as 600000 but stays stored as 700000, and
    // 10000 for ReliableIPWaitMs sits on the limit and passes unchanged.
    int stored, read;
  } const cases[] = {
      {Setting::HttpTimeoutMs, 5, 100},          {Setting::HttpTimeoutMs, 700000, 600000},
      {Setting::HttpTimeoutMs, 2000, 2000},      {Setting::ReliableIPWaitMs, -1, 0},
      {Setting::ReliableIPWaitMs, 20000, 10000}, {Setting::ReliableIPWaitMs, 10000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SettingKey(c.s));
    WriteIntSetting(c.s, c.stored);
    EXPECT_EQ(ReadIntSettingInRange(c.s), c.read);
    EXPECT_EQ(ReadIntSetting(c.s), c.stored);
  }
  RemoveSetting(Setting::HttpTimeoutMs);
  // With the key gone, the row's default is what gets held to the range, and 10000 lies inside it.
  EXPECT_EQ(ReadIntSettingInRange(Setting::HttpTimeoutMs), 10000);
}

// The defaults the start-up, the geometry and the options documents give:
// one table, written from the documents rather than from the code.
TEST(SettingsRegistryTable, DefaultsAreTheDocumentedOnes) {
  struct IntCase {
    Setting s;
    int def;
  } const ints[] = {
      {Setting::EnableRebufferOnUnderflow, 0}, {Setting::EnableLatencyControl, 1},
      {Setting::NetworkTransport, 1},          {Setting::Freeze, 0},
      {Setting::E1_transport, 0},              {Setting::STREAM_TIMEOUT, 15000},
      {Setting::AUTOJITTER, 0},                {Setting::NETWORK_JITTER, 5},
      {Setting::NETWORK_JITTER2, 5},           {Setting::AUTOJITTERTIMEOUT, 10},
      {Setting::EnableMulticastIP, 0},         {Setting::EnableReliableIP, 0},
      {Setting::TargetPort, 1770},             {Setting::InvertFields, 2},
      {Setting::InputStandard, 0},             {Setting::OutputStandard, 0},
      {Setting::OutputAuto, 1},                {Setting::AutoFields, 1},
      {Setting::Fix1080i, 0},                  {Setting::Fix720p, 0},
      {Setting::UseBlackMagic, 0},             {Setting::Wide, 0},
      {Setting::MirrorPrompter, 0},            {Setting::AjaUseCh2, 0},
      {Setting::FullDuplex, 0},                {Setting::NTSCJ, 0},
      {Setting::AV_SyncAdjust, 0},             {Setting::AV_TimingRefAdjust, 0},
      {Setting::AV_TimingRefAdjustH, 0},       {Setting::AddVideoBuffer, 0},
      {Setting::EnableStandByImage, 1},        {Setting::StandbyDelayTimeSec, 10},
      {Setting::EnableCCOutput, 1},            {Setting::Enable24BitsAudio, 1},
      {Setting::SdiAudChannels, 8},            {Setting::SdiComponentLevels, 0},
      {Setting::SDI2_Mode, 0},                 {Setting::ShowTimer, 0},
      {Setting::EnableVANC, 0},                {Setting::Enable10bitDither, 0},
      {Setting::ResetAjaOnStart, 1},           {Setting::ShowAudioLevel, 0},
      {Setting::UseOpenGL, 1},                 {Setting::TCP, 0},
      {Setting::Tag_VR, 0},                    {Setting::VRMode, 0},
      {Setting::ForceFileFormat, 0},           {Setting::AudioSamplingRate, 48000},
      {Setting::ColorSpace, 0},                {Setting::ResW, 480},
      {Setting::ResH, 480},                    {Setting::Enable2Slice, 0},
      {Setting::SliceW0, 960},                 {Setting::SliceW3, 960},
      {Setting::SliceH0, 544},                 {Setting::SliceH3, 544},
      {Setting::LOG, 0},                       {Setting::current_channel, 1},
      {Setting::window_size, 1},               {Setting::HttpTimeoutMs, 10000},
      {Setting::ReliableIPWaitMs, 300},
  };
  // Looks at the rows directly, so no store has to be open.
  for (const IntCase& c : ints) EXPECT_EQ(SettingRow(c.s).intDefault, c.def) << SettingKey(c.s);
  EXPECT_STREQ(SettingRow(Setting::MulticastIP).textDefault, "224.1.1.1");
  EXPECT_STREQ(SettingRow(Setting::SecondIP).textDefault, "");
  // No encoder address is built in.
  EXPECT_STREQ(SettingRow(Setting::ReliableIP).textDefault, "");
}

TEST(SettingsRegistryTable, KeysNothingActsOnAreMarkedKept) {
  for (Setting s : {Setting::EnableRebufferOnUnderflow, Setting::Freeze, Setting::UseBlackMagic,
                    Setting::MirrorPrompter, Setting::AjaUseCh2, Setting::SdiComponentLevels,
                    Setting::ResetAjaOnStart, Setting::UseOpenGL, Setting::Tag_VR})
    EXPECT_TRUE(SettingRow(s).kept) << SettingKey(s);
  // The opposite case: a table that marked every row as kept would pass the loop above but fail
  // here.
  EXPECT_FALSE(SettingRow(Setting::TargetPort).kept);
}

}  // namespace
