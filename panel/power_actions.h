// Forced shutdown, reboot and logoff, used behind the front-panel menu.
//
// The actions go through a driver. The one that acts on the machine runs
// the system's commands (PowerActionCommand) through a command runner; it is
// the default only when the build enables it (cmake -DQV_POWER_ACTIONS=ON),
// otherwise the default driver only logs what it would do. Tests install a
// fake driver that records the calls, or the machine's driver over a fake
// command runner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/command_runner.h"

enum PowerActionKind { kPowerShutdown = 1, kPowerReboot = 2, kPowerLogoff = 3 };

class PowerActionDriver {
 public:
  virtual ~PowerActionDriver() = default;
  // Each returns true when the action was carried out (or, for the logging
  // driver, logged).
  virtual bool Shutdown() = 0;
  virtual bool Reboot() = 0;
  virtual bool Logoff() = 0;
};

// The command the machine's driver runs for a kind (empty for other kinds).
std::vector<std::string> PowerActionCommand(int kind);
// The driver that acts on the machine, running its commands through runner:
// an action succeeds when its command ends with 0 within 30 seconds.
std::unique_ptr<PowerActionDriver> MakeMachinePowerActions(platform::CommandRunner& runner);

// The driver this build uses by default.
PowerActionDriver& DefaultPowerActionDriver();
// Replaces the driver (null: the default).
void SetPowerActionDriver(PowerActionDriver* driver);
// Whether the default driver acts on the machine in this build.
bool PowerActionsEnabled();

// kind 1 forced shutdown, 2 forced reboot, 3 forced logoff: 1 when the
// action succeeded, 0 when it failed; any other kind returns 1 and does
// nothing.
int SystemPowerAction(int kind);
