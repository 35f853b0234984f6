// The INI profile entries and the events shared between processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile.h"
#include "platform/shared_event.h"
#include "tests/support/temp_folder.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Profile, ReadsAndWritesEntriesAndKeepsTheRest) {
  const std::string path = qvtest::ProcessTempFolder() + "profile.ini";
  std::remove(path.c_str());
  EXPECT_EQ(platform::GetProfileText(path, "S", "K", "dflt"), "dflt");  // no file
  {
    std::ofstream out(path);
    // The same entry name under [Other] shows that a lookup stays in its section, and [Last] shows
    // that a new entry of [Section] goes in before the next header.
    out << "; a comment\n[Other]\nENCODER_LCD=other\n\n[Section]\n  Encoder_LCD = yes  \nKEEP=1\n[Last]\nX=2\n";
  }
  // Names compare without regard to case; blanks around the value go.
  EXPECT_EQ(platform::GetProfileText(path, "section", "ENCODER_LCD", ""), "yes");
  EXPECT_EQ(platform::GetProfileText(path, "Section", "MISSING", "d"), "d");
  // The limit counts characters of the result: 2 cuts "yes" to "ye", with no place taken for a
  // terminator.
  EXPECT_EQ(platform::GetProfileText(path, "Section", "ENCODER_LCD", "", 2), "ye");
  // The whole line is rewritten with the caller's spelling, so the indent and blanks go, but the
  // header stays [Section].
  ASSERT_TRUE(platform::WriteProfileText(path, "SECTION", "encoder_lcd", "changed"));
  ASSERT_TRUE(platform::WriteProfileText(path, "Section", "NEW", "v"));
  ASSERT_TRUE(platform::WriteProfileText(path, "Fresh", "A", "b"));
  // A line break in the value would start another line of the file, so the write is refused and
  // A=b stays, as the full text below confirms.
  EXPECT_FALSE(platform::WriteProfileText(path, "Fresh", "A", "two\nlines"));
  EXPECT_EQ(Read(path),
            "; a comment\n[Other]\nENCODER_LCD=other\n\n[Section]\nencoder_lcd=changed\nKEEP=1\nNEW=v\n[Last]\nX=2\n"
            "[Fresh]\nA=b\n");
  const std::string made = qvtest::ProcessTempFolder() + "made.ini";
  std::remove(made.c_str());
  ASSERT_TRUE(platform::WriteProfileText(made, "S", "K", "v"));
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  // The mask 077 picks the group and other bits: a file the call creates must give them no access.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

class SharedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from sharing one event.
    name_ = "SharedEventTest" + std::to_string(getpid());
    setenv("QUELLVANE_INSTANCE", "sharedeventtest", 1);
  }
  void TearDown() override {
    // Unlink comes before the variable is cleared, because the instance is part of what tells one
    // event from another.
    platform::SharedEvent::Unlink(name_);
    unsetenv("QUELLVANE_INSTANCE");
  }
  std::string name_;
};

TEST_F(SharedEventTest, ManualResetStateIsSharedByName) {
  auto a = platform::SharedEvent::Create(name_, true);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->IsSet());
  // A second open keeps the state of the event that exists.
  auto b = platform::SharedEvent::Create(name_, false);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->IsSet());
  EXPECT_TRUE(b->Wait(0));
  EXPECT_TRUE(a->IsSet());  // waiting leaves it set
  // Set twice and reset once leaves the event clear: it holds a state, not a count of sets.
  a->Set();
  a->Set();
  b->Reset();
  EXPECT_FALSE(a->IsSet());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a->Wait(100));
  // The bound is 90 ms for a 100 ms wait, which leaves some slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  b->Set();
  EXPECT_TRUE(a->Wait(1000));
  // Another instance has events of its own.
  setenv("QUELLVANE_INSTANCE", "anotherinstance", 1);
  auto other = platform::SharedEvent::Create(name_, false);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->IsSet());
  // This has to run while the other instance is still selected; TearDown unlinks under the first
  // one and would leave this event behind.
  platform::SharedEvent::Unlink(name_);
  // The semaphore is this user's alone.
  setenv("QUELLVANE_INSTANCE", "sharedeventtest", 1);
  const std::string sem = platform::PrivateSemaphoreName(name_);
  EXPECT_TRUE(platform::SemaphoreIsPrivate(sem));
  struct stat st;
  // On Linux a named semaphore appears as a file in /dev/shm, with "sem." in place of the leading
  // slash that substr(1) drops: "/x" is found as /dev/shm/sem.x.
  ASSERT_EQ(stat(("/dev/shm/sem." + sem.substr(1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
