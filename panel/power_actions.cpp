// System power actions.
#include "panel/power_actions.h"

#include <unistd.h>

#include <atomic>

#include "foundation/log.h"

namespace {

// Each command may take this long before the action counts as failed.
constexpr uint32_t kPowerCommandTimeoutMs = 30000;

// Acts on the machine through the system's commands: "systemctl poweroff"
// and "systemctl reboot" (inhibitor locks of other programs do not hold
// them back: the actions are forced), and "loginctl terminate-user" for
// this user. Shutting down and rebooting need the privilege to do so
// (root, or what the system's policy grants).
class MachinePowerActions : public PowerActionDriver {
 public:
  explicit MachinePowerActions(platform::CommandRunner& runner) : runner_(runner) {}
  bool Shutdown() override { return Act(PowerActionCommand(kPowerShutdown)); }
  bool Reboot() override { return Act(PowerActionCommand(kPowerReboot)); }
  bool Logoff() override { return Act(PowerActionCommand(kPowerLogoff)); }

 private:
  bool Act(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    LogLine("SystemPowerAction: %s\n", line.c_str());
    const platform::CommandResult r = runner_.Run(argv, kPowerCommandTimeoutMs);
    if (r.started && !r.timedOut && r.exitCode == 0) return true;
    LogConsole("SystemPowerAction: %s failed (%s)\n", line.c_str(),
               !r.started ? "it could not be started" : r.timedOut ? "it timed out" : r.output.c_str());
    return false;
  }
  platform::CommandRunner& runner_;
};

#if !defined(QV_POWER_ACTIONS)
// Logs what it would do; nothing acts on the machine in this build.
class LoggingPowerActions : public PowerActionDriver {
 public:
  bool Shutdown() override { return Log("shut the machine down"); }
  bool Reboot() override { return Log("reboot the machine"); }
  bool Logoff() override { return Log("log the user off"); }

 private:
  static bool Log(const char* what) {
    LogConsole("SystemPowerAction: would %s (forced); power actions are not enabled in this build\n", what);
    return true;
  }
};
#endif

std::atomic<PowerActionDriver*> g_driver{nullptr};

}  // namespace

std::vector<std::string> PowerActionCommand(int kind) {
  switch (kind) {
    case kPowerShutdown:
      return {"systemctl", "poweroff", "--check-inhibitors=no"};
    case kPowerReboot:
      return {"systemctl", "reboot", "--check-inhibitors=no"};
    case kPowerLogoff:
      return {"loginctl", "terminate-user", std::to_string(getuid())};
    default:
      return {};
  }
}

std::unique_ptr<PowerActionDriver> MakeMachinePowerActions(platform::CommandRunner& runner) {
  return std::make_unique<MachinePowerActions>(runner);
}

PowerActionDriver& DefaultPowerActionDriver() {
#if defined(QV_POWER_ACTIONS)
  static MachinePowerActions driver(platform::SystemCommandRunner());
#else
  static LoggingPowerActions driver;
#endif
  return driver;
}

void SetPowerActionDriver(PowerActionDriver* driver) { g_driver.store(driver); }

bool PowerActionsEnabled() {
#if defined(QV_POWER_ACTIONS)
  return true;
#else
  return false;
#endif
}

int SystemPowerAction(int kind) {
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
      return 1;
  }
}
