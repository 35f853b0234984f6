#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_batch.h"
#include "foundation/xml_document.h"
#include "foundation/test_hooks.h"
#include "xml_test_util.h"

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

std::string& CapturedConsole() {
  static std::string text;
  return text;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsFolderForTest(dir_.Path()); }
  void TearDown() override { closeXML(); }
  std::string File() const { return dir_.File("qvn_mplayer.xml"); }
  std::string Bytes() const { return xmltest::ReadAll(File()); }
  void ExpectWellFormed() const {
#ifdef QV_XMLLINT
    std::string cmd = std::string(QV_XMLLINT) + " --noout '" + File() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << Bytes();
#endif
  }
  std::string Text(const char* key, const char* def) {
    char buf[kSettingTextSize];
    return GetTextSetting(key, buf, def);
  }
  xmltest::TempFolder dir_;
};

TEST_F(SettingsStore, GoldenBytesAfterASequenceOfWrites) {
  initXML();
  EXPECT_EQ(GetIntSetting("LOG", 0), 0);
  EXPECT_EQ(Text("Url", "none"), "none");
  EXPECT_FALSE(xmltest::Exists(File()));

  SetIntSetting("LOG", 2);
  EXPECT_EQ(Bytes(), kHead + "<root>\r\n    <settings LOG=\"2\"/>\r\n</root>\r\n");
  ExpectWellFormed();

  SetTextSetting("Multicast IP", "239.1.2.3");
  SetTextSetting("Url", "a&b<c>\"d'e");
  SetIntSetting("LOG", 3);  // keeps its place from the first write
  EXPECT_EQ(Bytes(), kHead +
                         "<root>\r\n    <settings LOG=\"3\" Multicast_IP=\"239.1.2.3\" "
                         "Url=\"a&amp;b&lt;c&gt;&quot;d&apos;e\"/>\r\n</root>\r\n");
  ExpectWellFormed();
  EXPECT_EQ(Text("Url", ""), "a&b<c>\"d'e");
  EXPECT_EQ(Text("Multicast_IP", ""), "239.1.2.3");

  SetTextSetting("Multicast IP", nullptr);
  EXPECT_EQ(Bytes(), kHead + "<root>\r\n    <settings LOG=\"3\" Url=\"a&amp;b&lt;c&gt;&quot;d&apos;e\"/>\r\n</root>\r\n");
  ExpectWellFormed();
  EXPECT_EQ(Text("Multicast IP", "default"), "default");

  // Nothing else is left in the folder (no temporary files).
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_.Path() + "' | wc -l) -eq 1").c_str()), 0);

  // A later process reads what was saved.
  closeXML();
  SetSettingsFolderForTest(dir_.Path());
  initXML();
  EXPECT_EQ(GetIntSetting("LOG", 0), 3);
  EXPECT_EQ(Text("Url", ""), "a&b<c>\"d'e");
}

TEST_F(SettingsStore, ReadEdgeCases) {
  xmltest::WriteAll(File(), kHead +
                                "<root>\r\n    <settings Num=\"12ab\" Letters=\"ab\" Empty=\"\" Neg=\"-5\" "
                                "Big=\"99999999999\"/>\r\n</root>\r\n");
  initXML();
  EXPECT_EQ(GetIntSetting("Num", 7), 12);
  EXPECT_EQ(GetIntSetting("Letters", 7), 0);
  EXPECT_EQ(GetIntSetting("Empty", 7), 7);
  EXPECT_EQ(Text("Empty", "def"), "");
  EXPECT_EQ(GetIntSetting("Neg", 0), -5);
  EXPECT_EQ(GetIntSetting("Big", 0), 2147483647);
  EXPECT_EQ(GetIntSetting("Missing", -3), -3);
  EXPECT_EQ(TextToInt("", 4), 4);
  EXPECT_EQ(TextToInt(nullptr, 4), 4);
  EXPECT_EQ(IntToText(-12), "-12");
  // A second initXML while the store is open changes nothing.
  initXML();
  EXPECT_EQ(GetIntSetting("Num", 7), 12);
}

TEST_F(SettingsStore, ShortFileReadsDefaultsAndIsReplacedByTheFirstWrite) {
  xmltest::WriteAll(File(), "<root><settings A=\"1\"/></root>");  // under 40 bytes
  initXML();
  EXPECT_EQ(GetIntSetting("A", 5), 5);
  SetIntSetting("B", 1);
  EXPECT_EQ(Bytes(), kHead + "<root>\r\n    <settings B=\"1\"/>\r\n</root>\r\n");
}

TEST_F(SettingsStore, ValueTooLongForTheBufferReadsAsTheDefault) {
  initXML();
  std::string longValue(kSettingTextSize, '7');  // 1,024 characters
  SetTextSetting("Long", longValue.c_str());
  char buf[kSettingTextSize];
  std::strcpy(buf, "earlier contents");
  EXPECT_STREQ(GetTextSetting("Long", buf, "def"), "def");
  EXPECT_EQ(GetIntSetting("Long", 42), 42);
  longValue.pop_back();  // 1,023 fit
  SetTextSetting("Long", longValue.c_str());
  EXPECT_EQ(Text("Long", "def"), longValue);
}

TEST_F(SettingsStore, ClosedStoreReturnsTheDefaultPointerAndWritesNothing) {
  char buf[kSettingTextSize] = "untouched";
  const char* def = "default";
  EXPECT_EQ(GetTextSetting("LOG", buf, def), def);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(GetIntSetting("LOG", 9), 9);
  SetIntSetting("LOG", 1);
  SetTextSetting("X", "y");
  EXPECT_FALSE(xmltest::Exists(File()));
}

TEST_F(SettingsStore, OtherContentOfTheFileIsKept) {
  const std::string original =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!-- managed by hand -->\r\n<config>\r\n"
      "  <other name=\"x\">text</other>\r\n  <settings First=\"1\" />\r\n</config>\r\n";
  xmltest::WriteAll(File(), original);
  initXML();
  EXPECT_EQ(GetIntSetting("First", 0), 1);
  SetTextSetting("Second", "2");
  EXPECT_EQ(Bytes(), kHead +
                         "<!-- managed by hand -->\r\n<config>\r\n    <other name=\"x\">text</other>\r\n"
                         "    <settings First=\"1\" Second=\"2\"/>\r\n</config>\r\n");
  ExpectWellFormed();
}

// Without the XML declaration, a file that is otherwise a whole XML document
// (as Python's ElementTree writes one) is read and written back with the
// declaration, everything in it kept.
TEST_F(SettingsStore, AFileWithoutDeclarationIsWrittenBackWithOne) {
  xmltest::WriteAll(File(), "<root><other>kept</other><settings LOG=\"2\" A=\"x&amp;y\" /></root>");
  initXML();
  EXPECT_EQ(GetIntSetting("LOG", 0), 2);
  SetIntSetting("LOG", 5);
  EXPECT_EQ(Bytes(), kHead + "<root>\r\n    <other>kept</other>\r\n    <settings LOG=\"5\" A=\"x&amp;y\"/>\r\n</root>\r\n");
  ExpectWellFormed();
}

// A snapshot put back: the file as it was, byte for byte (absent when it
// was), and the open store reads what it holds again.
TEST_F(SettingsStore, ASnapshotPutBackRestoresTheFileAndTheStore) {
  const SettingsSnapshot none = TakeSettingsSnapshot();
  initXML();
  SetIntSetting("TargetPort", 5000);
  ASSERT_TRUE(xmltest::Exists(File()));
  EXPECT_TRUE(RestoreSettingsSnapshot(none));
  EXPECT_FALSE(xmltest::Exists(File()));
  EXPECT_EQ(GetIntSetting("TargetPort", 1770), 1770);

  const std::string original = "<?xml version=\"1.0\"?>\n<config>\n <settings TargetPort=\"6000\" />\n</config>\n";
  xmltest::WriteAll(File(), original);
  const SettingsSnapshot before = TakeSettingsSnapshot();
  SetIntSetting("TargetPort", 5001);  // the store's document still held no file: it is written anew
  SetTextSetting("MulticastIP", "239.1.2.3");
  ASSERT_NE(Bytes(), original);
  EXPECT_TRUE(RestoreSettingsSnapshot(before));
  EXPECT_EQ(Bytes(), original);
  EXPECT_EQ(GetIntSetting("TargetPort", 1770), 6000);
  EXPECT_EQ(Text("MulticastIP", "none"), "none");
  // Unchanged: nothing is written.
  struct stat st1, st2;
  ASSERT_EQ(stat(File().c_str(), &st1), 0);
  EXPECT_TRUE(RestoreSettingsSnapshot(before));
  ASSERT_EQ(stat(File().c_str(), &st2), 0);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
}

// Another instance sharing the folder (a process of its own, with its own
// store) stores its keys while a snapshot of this one is out: putting the
// snapshot back reverts only the keys this process wrote since, and not
// those the other one changed after it; a file this process did not write
// since the snapshot is left as the other one made it.
TEST_F(SettingsStore, ASnapshotPutBackKeepsWhatAnotherProcessStored) {
  auto anotherProcess = [this](void (*writes)()) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetSettingsFolderForTest(dir_.Path());  // its own store, opened on the file as it is
      initXML();
      writes();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  xmltest::WriteAll(File(), kHead + "<root>\r\n    <settings TargetPort=\"6000\" Custom=\"x\"/>\r\n</root>\r\n");
  initXML();
  const SettingsSnapshot before = TakeSettingsSnapshot();
  SetIntSetting("TargetPort", 5001);
  SetIntSetting("AddVideoBuffer", 3);
  SetIntSetting("AV_SyncAdjust", 2);
  SetTextSetting("Custom", nullptr);
  anotherProcess([] {
    SetIntSetting("TargetPort", 6200);
    SetIntSetting("AddVideoBuffer", 9);
    SetTextSetting("Other", "b");
  });
  ASSERT_EQ(Bytes(), kHead + "<root>\r\n    <settings TargetPort=\"6200\" AddVideoBuffer=\"9\" AV_SyncAdjust=\"2\" "
                             "Other=\"b\"/>\r\n</root>\r\n");
  EXPECT_TRUE(RestoreSettingsSnapshot(before));
  // AV_SyncAdjust goes (the file had none), Custom comes back; the other's
  // values stay, also where they replaced this process's.
  EXPECT_EQ(Bytes(), kHead + "<root>\r\n    <settings TargetPort=\"6200\" AddVideoBuffer=\"9\" Other=\"b\" "
                             "Custom=\"x\"/>\r\n</root>\r\n");
  EXPECT_EQ(GetIntSetting("TargetPort", 1770), 6200);
  EXPECT_EQ(Text("Custom", "none"), "x");
  ExpectWellFormed();

  // Nothing written here since the snapshot: the other's file stays.
  const SettingsSnapshot again = TakeSettingsSnapshot();
  anotherProcess([] { SetIntSetting("AddVideoBuffer", 4); });
  const std::string theirs = Bytes();
  EXPECT_TRUE(RestoreSettingsSnapshot(again));
  EXPECT_EQ(Bytes(), theirs);
}

TEST_F(SettingsStore, FilesThatDoNotParseAreNeverOverwritten) {
  // No declaration, and text before the first element: not a document this
  // store writes back. Read as far as it goes, never written, and said once.
  SetConsoleSinkForTest([](const char* text) { CapturedConsole() += text; });
  CapturedConsole().clear();
  const std::string noDecl = "notes: LOG=2\r\n<root>\r\n    <settings LOG=\"2\"/>\r\n</root>\r\n";
  xmltest::WriteAll(File(), noDecl);
  initXML();
  SetConsoleSinkForTest(nullptr);
  EXPECT_EQ(GetIntSetting("LOG", 0), 2);
  SetIntSetting("LOG", 5);
  EXPECT_EQ(GetIntSetting("LOG", 0), 5);
  EXPECT_EQ(Bytes(), noDecl);
  EXPECT_NE(CapturedConsole().find("is not an XML document (no XML declaration, and no element that reads whole); it "
                                   "will not be overwritten, and options are not stored\n"),
            std::string::npos)
      << CapturedConsole();
  closeXML();
  // The root's end tag missing: defaults, and the file is left alone.
  const std::string broken = kHead + "<root>\r\n    <settings LOG=\"2\"/>\r\n";
  xmltest::WriteAll(File(), broken);
  SetSettingsFolderForTest(dir_.Path());
  initXML();
  EXPECT_EQ(GetIntSetting("LOG", 0), 0);
  SetIntSetting("LOG", 1);
  EXPECT_EQ(GetIntSetting("LOG", 0), 1);
  EXPECT_EQ(Bytes(), broken);
  closeXML();
  // A root tag whose quotes leave a '/' outside them: read as an empty
  // element, it would be written back as a tag that reads as empty again,
  // and the settings saved under it would be lost. Left alone instead.
  const std::string slash = kHead + "<root\" a=\"/x>\r\n";
  xmltest::WriteAll(File(), slash);
  SetSettingsFolderForTest(dir_.Path());
  initXML();
  SetIntSetting("LOG", 1);
  EXPECT_EQ(GetIntSetting("LOG", 0), 1);
  EXPECT_EQ(Bytes(), slash);
}

TEST_F(SettingsStore, AFileNestedTooDeepIsReadAsDamagedWithOneLogLine) {
  // 20,000 levels once overflowed the stack when the store saved the file.
  std::string deep = kHead + "<root>\r\n    <settings LOG=\"2\"/>\r\n";
  for (int i = 0; i < 20000; ++i) deep += "<d>";
  for (int i = 0; i < 20000; ++i) deep += "</d>";
  deep += "\r\n</root>\r\n";
  xmltest::WriteAll(File(), deep);
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  std::FILE* previous = LogFile.exchange(log);
  initXML();
  EXPECT_EQ(GetIntSetting("LOG", 0), 2);
  SetIntSetting("LOG", 3);
  LogFile.exchange(previous);
  EXPECT_EQ(GetIntSetting("LOG", 0), 3);  // in memory only
  EXPECT_EQ(Bytes(), deep);
  std::rewind(log);
  std::vector<std::string> lines;
  char line[1024];
  while (std::fgets(line, sizeof line, log)) lines.emplace_back(line);
  std::fclose(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("is damaged (elements nested deeper than 256 levels); it will not be overwritten"),
            std::string::npos)
      << lines[0];
}

TEST_F(SettingsStore, FailedSaveIsLoggedWithoutTheValueAndKeepsTheOldFile) {
  initXML();
  SetIntSetting("LOG", 1);
  const std::string before = Bytes();
  // Block the temporary file's name so the save cannot create it.
  std::string temp = File() + "." + std::to_string(getpid()) + ".tmp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  std::FILE* previous = LogFile.exchange(log);
  SetTextSetting("s_pass", "secret-password");
  LogFile.exchange(previous);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(Text("s_pass", ""), "secret-password");  // kept in memory for the next save
  std::rewind(log);
  std::string logged;
  char line[512];
  while (std::fgets(line, sizeof line, log)) logged += line;
  std::fclose(log);
  EXPECT_NE(logged.find("Settings not saved"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-password"), std::string::npos) << logged;
  ASSERT_EQ(rmdir(temp.c_str()), 0);
  SetIntSetting("LOG", 2);  // the next successful save writes both
  EXPECT_NE(Bytes().find("s_pass=\"secret-password\""), std::string::npos);
}

// Every save writes the whole file and waits for the disk: a value the file
// holds already is not saved again (unless a save of the store failed
// since), and the writes of a batch are saved once, at its end.
TEST_F(SettingsStore, HeldValuesAreNotSavedAgainAndABatchSavesOnce) {
  auto inode = [&] {
    struct stat st {};
    return ::stat(File().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  initXML();
  SetIntSetting("ResW", 1280);
  const ino_t first = inode();
  ASSERT_NE(first, ino_t(0));
  SetIntSetting("ResW", 1280);
  SetTextSetting("ResW", "1280");
  EXPECT_EQ(inode(), first) << "the file was written again";

  const std::string before = Bytes();
  {
    SettingsWriteBatch batch;
    SetIntSetting("ResW", 1920);
    SetIntSetting("ResH", 1080);
    {
      SettingsWriteBatch inner;
      SetIntSetting("Enable2Slice", 4);
    }
    EXPECT_EQ(Bytes(), before) << "saved before the batch ended";
    EXPECT_EQ(GetIntSetting("ResH", 0), 1080) << "read back from the store meanwhile";
  }
  EXPECT_EQ(Bytes(), kHead + "<root>\r\n    <settings ResW=\"1920\" ResH=\"1080\" Enable2Slice=\"4\"/>\r\n</root>\r\n");
  ExpectWellFormed();

  // A save that failed: the same value written again is saved then.
  const std::string temp = File() + "." + std::to_string(getpid()) + ".tmp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  SetIntSetting("ResH", 720);
  ASSERT_EQ(rmdir(temp.c_str()), 0);
  EXPECT_EQ(Bytes().find("ResH=\"720\""), std::string::npos);
  SetIntSetting("ResH", 720);
  EXPECT_NE(Bytes().find("ResH=\"720\""), std::string::npos) << Bytes();
}

TEST_F(SettingsStore, SaveKeepsPermissionsAndWritesThroughALink) {
  xmltest::WriteAll(dir_.File("real.xml"), kHead + "<root>\r\n    <settings A=\"1\"/>\r\n</root>\r\n");
  ASSERT_EQ(chmod(dir_.File("real.xml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real.xml", File().c_str()), 0);
  initXML();
  EXPECT_EQ(GetIntSetting("A", 0), 1);
  SetIntSetting("B", 2);
  struct stat st;
  ASSERT_EQ(lstat(File().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir_.File("real.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(xmltest::ReadAll(dir_.File("real.xml")),
            kHead + "<root>\r\n    <settings A=\"1\" B=\"2\"/>\r\n</root>\r\n");
}

// The temporary files saves left beside the settings file.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind("qvn_mplayer.xml.", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// The id of a process that has ended.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(SettingsStore, OpeningRemovesTheTemporaryFilesOfEndedSaves) {
  const std::string ended = "qvn_mplayer.xml." + std::to_string(EndedProcess()) + ".tmp";
  const std::string running = "qvn_mplayer.xml." + std::to_string(getppid()) + ".tmp";  // a save in progress
  for (const std::string& name : {ended, running, std::string("qvn_mplayer.xml.12x.tmp"), std::string("other.1.tmp")})
    xmltest::WriteAll(dir_.File(name), "<root");
  initXML();
  EXPECT_NE(access(dir_.File(ended).c_str(), F_OK), 0);
  for (const char* kept : {"qvn_mplayer.xml.12x.tmp", "other.1.tmp"}) EXPECT_EQ(access(dir_.File(kept).c_str(), F_OK), 0);
  EXPECT_EQ(access(dir_.File(running).c_str(), F_OK), 0);
}

// A process that saves over and over is killed at random moments, 30 times:
// each time the file reads as a whole one holding the values of a finished
// save (the counter, then a long value made from it, so a kill between the
// two leaves the new counter with the old value), never an older save than
// the last one seen, and the next opening removes what the killed save left.
TEST_F(SettingsStore, KillsDuringSavesLeaveTheOldOrTheNewValues) {
  auto block = [](long n) {
    std::string b;
    while (b.size() < 900) b += std::to_string(n) + ";";
    return b;
  };
  std::mt19937 random(41);
  long seen = -1;
  int killedInASave = 0;
  for (int round = 0; round < 30; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      initXML();  // removes what the last killed save left
      for (long n = seen + 1;; ++n) {
        SetIntSetting("Counter", int(n));
        SetTextSetting("Block", block(n).c_str());
        if (n == seen + 1) (void)!write(ready[1], "x", 1);
      }
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    close(ready[1]);
    usleep(useconds_t(random() % 20000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    XmlDocument d(File().c_str(), kXmlLoadPath);
    ASSERT_EQ(d.errorCode, 0) << "round " << round << ": " << Bytes();
    char counter[64] = "", value[kSettingTextSize] = "";
    ASSERT_GE(d.ReadValue("settings", "Counter", counter, sizeof counter), 0) << Bytes();
    ASSERT_GE(d.ReadValue("settings", "Block", value, sizeof value), 0) << Bytes();
    const long n = std::strtol(counter, nullptr, 10);
    ASSERT_TRUE(value == block(n) || value == block(n - 1)) << "round " << round << ": " << Bytes();
    EXPECT_GE(n, seen);
    seen = n;
    const size_t left = TemporaryFiles(dir_.Path()).size();
    EXPECT_LE(left, 1u);
    killedInASave += int(left);
    ExpectWellFormed();
  }
  initXML();
  EXPECT_TRUE(TemporaryFiles(dir_.Path()).empty());
  std::printf("kills during a save: %d of 30 (counter at %ld)\n", killedInASave, seen);
}

TEST_F(SettingsStore, ConcurrentReadersAndWriters) {
  initXML();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::string key = "Key" + std::to_string(t);
      char buf[kSettingTextSize];
      for (int i = 0; i < 15; ++i) {
        SetIntSetting(key.c_str(), i);
        EXPECT_EQ(GetIntSetting(key.c_str(), -1), i);
        GetTextSetting("Key0", buf, "");
      }
    });
  for (auto& th : threads) th.join();
  ExpectWellFormed();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(GetIntSetting(("Key" + std::to_string(t)).c_str(), -1), 14);
}

TEST_F(SettingsStore, ReopeningAfterCloseEndsTheProgram) {
  // Under a test folder the store may be reopened; it reads the file again.
  initXML();
  SetIntSetting("Kept", 4);
  closeXML();
  initXML();
  EXPECT_EQ(GetIntSetting("Kept", 0), 4);
  // The program's own folder: a second initXML after closeXML ends it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // This process ends inside: it removes its own copy of the folder.
        (void)std::system(("rm -rf '" + dir_.Path() + "'").c_str());
        SetSettingsFolderForTest("");
        initXML();
        closeXML();
        initXML();
      },
      ::testing::ExitedWithCode(255), "Second call to initXML");
}

}  // namespace
