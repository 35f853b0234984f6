// System power actions.
#include "decoder/power_actions.h"

#include <atomic>

#include "foundation/log.h"

#if defined(QV_POWER_ACTIONS)
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

#if defined(QV_POWER_ACTIONS)
// Acts on the machine: needs the privilege to reboot (CAP_SYS_BOOT) for
// shutdown and reboot; logoff ends the user's sessions through loginctl,
// run without a shell.
class MachinePowerActions : public PowerActionDriver {
 public:
  bool Shutdown() override { return Boot(RB_POWER_OFF); }
  bool Reboot() override { return Boot(RB_AUTOBOOT); }
  // Runs loginctl in a child process and waits for it, so the calling thread blocks until loginctl
  // ends. The uid text is made before the fork, which leaves the child nothing to do but exec.
  bool Logoff() override {
    char uid[16];
    std::snprintf(uid, sizeof uid, "%u", unsigned(getuid()));
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      char* const argv[] = {const_cast<char*>("loginctl"), const_cast<char*>("terminate-user"), uid, nullptr};
      execvp(argv[0], argv);
      // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
      // from the parent, and 127 makes Logoff return false.
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static bool Boot(int command) {
    LogLine("SystemPowerAction: %s now\n", command == RB_POWER_OFF ? "shutting down" : "rebooting");
    // reboot() does not flush the file systems itself, so unwritten data would be lost without
    // this.
    sync();
    return reboot(command) == 0;
  }
};
#else
// Logs what it would do; nothing acts on the machine in this build.
class LoggingPowerActions : public PowerActionDriver {
 public:
  bool Shutdown() override { return Log("shut the machine down"); }
  bool Reboot() override { return Log("reboot the machine"); }
  bool Logoff() override { return Log("log the user off"); }

 private:
  // Returns true, so SystemPowerAction reports 1 as it does for an action carried out.
  static bool Log(const char* what) {
    LogConsole("SystemPowerAction: would %s (forced); power actions are not enabled in this build\n", what);
    return true;
  }
};
#endif

// Null selects the build's default driver. The pointer is not owned: a driver set here must
// outlive every call that may have loaded it.
std::atomic<PowerActionDriver*> g_driver{nullptr};

}  // namespace

PowerActionDriver& DefaultPowerActionDriver() {
#if defined(QV_POWER_ACTIONS)
  static MachinePowerActions driver;
#else
  static LoggingPowerActions driver;
#endif
  return driver;
}

void SetPowerActionDriver(PowerActionDriver* driver) { g_driver.store(driver); }

// Tells how the program was built, whatever driver SetPowerActionDriver has put in place.
bool PowerActionsEnabled() {
#if defined(QV_POWER_ACTIONS)
  return true;
#else
  return false;
#endif
}

int SystemPowerAction(int kind) {
  // Loaded once, so a driver swapped in meanwhile cannot change the choice halfway.
  PowerActionDriver* d = g_driver.load();
  PowerActionDriver& driver = d ? *d : DefaultPowerActionDriver();
  switch (kind) {
    case kPowerShutdown:
      return driver.Shutdown() ? 1 : 0;
    case kPowerReboot:
      return driver.Reboot() ? 1 : 0;
    case kPowerLogoff:
      return driver.Logoff() ? 1 : 0;
    default:
      // An unknown kind reaches no driver and still gives 1, the same value as success.
      return 1;
  }
}
