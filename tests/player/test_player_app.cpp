// The player's application start: its profile key in the key store beside
// the settings, and the end with the sockets message when this process can
// have no socket.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/key_store_file.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"
#include "platform/key_store.h"
#include "platform/ui/app.h"
#include "platform/ui/test_hooks.h"
#include "player/player_app.h"
#include "tests/support/temp_folder.h"

namespace {

// Forbids this process IPv4 sockets, as a sandbox may: socket(AF_INET, ...)
// fails with EAFNOSUPPORT from now on; every other call goes through.
bool ForbidIpv4Sockets() {
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                          const_cast<sock_filter*>(program)};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Runs the start in a process that may have no IPv4 socket and reports on
// stderr what it showed and where it left off.
void StartWithoutSockets(const std::string& folder) {
  SetSettingsFolderForTest(folder);
  ui::SetMessageBoxSinkForTest([](const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "box [%s] [%s]\n", text.c_str(), caption.c_str());
    return ui::kIdOk;
  });
  if (!ForbidIpv4Sockets()) {
    std::fprintf(stderr, "cannot forbid sockets\n");
    std::exit(2);
  }
  player::CQuellvaneMPApp app;
  const bool result = app.InitInstance();
  std::fprintf(stderr, "result %d window %d profile [%s]\n", int(result), app.PlayerWindow() != nullptr,
               app.AppRegistryPath().c_str());
  std::exit(0);
}

TEST(PlayerAppDeathTest, SocketsThatCannotStartShowTheMessageAndEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = qvtest::ProcessTempFolder() + "app-sockets/";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  EXPECT_EXIT(StartWithoutSockets(folder), ::testing::ExitedWithCode(0),
              "box \\[Windows sockets initialization failed\\.\\] \\[Quellvane Media Player\\]\n"
              "result 0 window 0 profile \\[Software\\\\Quellvane\\\\Quellvane Media Player\\]");
}

// The profile lives under the application's key in the key store file
// beside the settings, and is there for the next start.
TEST(PlayerApp, ProfileEntriesLiveUnderTheApplicationsKey) {
  const std::string folder = qvtest::ProcessTempFolder() + "app-profile/";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  SetSettingsFolderForTest(folder);
  {
    player::CQuellvaneMPApp app;
    EXPECT_EQ(app.AppRegistryPath(), "");  // no key yet: no profile
    EXPECT_FALSE(app.WriteProfileString("Window", "x", "1"));
    app.SetAppName("Quellvane Media Player");
    app.SetRegistryKey("Quellvane");
    app.SetProfileStore(&SettingsFolderKeyStore());
    EXPECT_EQ(app.AppRegistryPath(), "Software\\Quellvane\\Quellvane Media Player");
    EXPECT_TRUE(app.WriteProfileString("Window", "left", "120"));
    EXPECT_TRUE(app.WriteProfileString("Window", "title", "a \"quoted\"\ttext\\"));
  }
  platform::KeyStore reloaded(folder + "qvn_registry.txt");
  std::string value;
  ASSERT_TRUE(reloaded.GetValue("Software\\Quellvane\\Quellvane Media Player\\Window", "left", &value));
  EXPECT_EQ(value, "120");
  ASSERT_TRUE(reloaded.GetValue("software\\QUELLVANE\\quellvane media player\\window", "TITLE", &value));
  EXPECT_EQ(value, "a \"quoted\"\ttext\\");
  player::CQuellvaneMPApp next;
  next.SetAppName("Quellvane Media Player");
  next.SetRegistryKey("Quellvane");
  next.SetProfileStore(&reloaded);
  EXPECT_EQ(next.GetProfileString("Window", "left", "0"), "120");
  EXPECT_EQ(next.GetProfileString("Window", "missing", "dflt"), "dflt");
}

}  // namespace
