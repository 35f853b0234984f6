// Network adapter configuration behind the front-panel menu: the machine's
// adapters with their IPv4 addresses, and switching one to DHCP or giving
// it a static address, mask and gateway.
//
// Five interfaces keep the machine out of every test: the adapter list (the
// system's from getifaddrs), the command runner (argument vectors, no
// shell, a time-out) that runs `ip` from iproute2 and a DHCP client, the
// adapter configuration store (an INI file beside the settings: the last
// configuration made here), the adapter's boot configuration (what the
// system applies when it starts: systemd-networkd's file of the adapter) and
// the power actions (panel/power_actions.h).
// A change is made with `ip`. When `ip` or a DHCP client is missing, the
// change is written into the adapter's boot configuration and the machine
// is rebooted (a power action); systemd-networkd configures the adapter at
// boot without either tool. A failing command or an adapter that does not
// reach the wanted state within about 20 s is reported as failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "panel/menu_engine.h"
#include "platform/command_runner.h"

struct AdapterAddress {
  std::string address;
  std::string mask;
};

struct AdapterRecord {
  std::string name;         // the interface name, which `ip` takes
  std::string description;  // shown in the menu
  bool dhcpEnabled = false;
  std::vector<AdapterAddress> addresses;  // "0.0.0.0" twice when it has none
  std::vector<std::string> gateways;
};

class AdapterLister {
 public:
  virtual ~AdapterLister() = default;
  // The adapters (not the loopback); false when the list cannot be fetched.
  virtual bool List(std::vector<AdapterRecord>* adapters) = 0;
};
// The system's adapters: getifaddrs for the addresses, the routing table for
// the default gateways, and the kernel's address flags (an address that is
// not permanent came from a DHCP client) for the DHCP flag.
AdapterLister& SystemAdapterLister();

class AdapterConfigStore {
 public:
  virtual ~AdapterConfigStore() = default;
  // "IPAddress", "SubnetMask", "DefaultGateway", "EnableDHCP" of an
  // adapter; "" when none is stored.
  virtual std::string Read(const std::string& adapter, const std::string& key) = 0;
  virtual bool Write(const std::string& adapter, const std::string& key, const std::string& value) = 0;
};
// The file "qvn_adapters.ini" in the settings folder, one section per adapter.
AdapterConfigStore& SettingsFolderAdapterStore();

// The configuration the system applies to an adapter when it starts, in
// place of the adapter's TCP/IP values in the registry.
class AdapterBootConfig {
 public:
  virtual ~AdapterBootConfig() = default;
  // DHCP, or the address, mask and gateway ("" for none); 0, or why not
  // (an errno, or kConfigCommandFailed).
  virtual int Write(const std::string& adapter, bool dhcp, const std::string& address, const std::string& mask,
                    const std::string& gateway) = 0;
};
// systemd-networkd's: the file "10-quellvane-NAME.network" in folder
// (replaced at once), then systemd-networkd enabled through the runner
// ("systemctl enable systemd-networkd.service"), so that it configures the
// adapter at the next start. An adapter name that is not a plain interface
// name is refused (EINVAL).
std::unique_ptr<AdapterBootConfig> MakeNetworkdBootConfig(const std::string& folder, platform::CommandRunner& runner);
// The file's text; "" when the mask is not a prefix or the address not one.
std::string NetworkdAdapterFile(const std::string& adapter, bool dhcp, const std::string& address,
                                const std::string& mask, const std::string& gateway);
// The build's: systemd-networkd's in /etc/systemd/network when the build
// enables power actions (cmake -DQV_POWER_ACTIONS=ON), else one that only
// logs what it would write.
AdapterBootConfig& SystemAdapterBootConfig();

// What the configuration uses; tests install fakes. Null members take the
// system's (and platform::SleepMs).
struct NetworkConfigPorts {
  AdapterLister* lister = nullptr;
  platform::CommandRunner* runner = nullptr;
  AdapterConfigStore* store = nullptr;
  void (*sleep)(uint32_t ms) = nullptr;
  AdapterBootConfig* boot = nullptr;
};

// Results of the configuration calls.
constexpr int kConfigDone = 0;
constexpr int kConfigToolMissing = 2;      // `ip` or a DHCP client is not installed
constexpr int kConfigCommandFailed = 31;   // a command ended with an error
constexpr int kConfigTimedOut = 1460;      // the adapter did not reach the wanted state
constexpr int kConfigNoAdapter = 1168;     // no adapter of that name, or no adapter selected
constexpr int kConfigBadAddress = 87;      // a mask that is not a prefix, an address that is not one
// The fallback of a missing tool: the boot configuration was written and
// the machine is rebooting; or it was written and the reboot failed (the
// change takes effect at the next start).
constexpr int kConfigRebooting = 1641;
constexpr int kConfigRebootNeeded = 3010;
// Each command may run this long, and the adapter is polled this often
// (every 100 ms) for the wanted state afterwards.
constexpr uint32_t kConfigCommandTimeoutMs = 20000;
constexpr int kConfigPolls = 200;
constexpr uint32_t kConfigPollMs = 100;

int CountAdapters();
// The texts of the given address entry (else the record's first), and the
// first gateway when gateway is not null. When both address and mask read
// "0.0.0.0", the store's values of the adapter stand in.
void GetAdapterAddresses(const AdapterRecord& record, const AdapterAddress* entry, std::string* address,
                         std::string* mask, std::string* gateway);
// 1 when the adapter exists with that DHCP flag and, when an address and a
// mask are given, one of its entries has exactly them.
int IsAdapterConfigured(const std::string& name, bool dhcp, const char* address, const char* mask);
void FreeAdapterList();
// "%d.%d.%d.%d" fields, the first octet in the high byte; the default when
// fewer than four fields parse.
uint32_t ParseDottedAddress(const char* text, uint32_t defaultValue);
std::string FormatDottedAddress(uint32_t value);

// The commands of the two changes (what the runner is given).
std::vector<std::vector<std::string>> StaticAddressCommands(const std::string& name, const std::string& address,
                                                            int prefix, const char* gateway);
std::vector<std::vector<std::string>> DhcpCommands(const std::string& name, const std::string& client);
// The DHCP client installed ("dhclient", "dhcpcd" or "udhcpc"), "" when none.
std::string FindDhcpClient();

// kConfigDone or one of the results above (the first argument is ignored,
// as the system's callers pass 1). A missing tool takes the fallback below.
int SetAdapterStatic(int ignored, const std::string& name, const char* address, const char* mask,
                     const char* gateway);
int SetAdapterDhcp(int ignored, const std::string& name);
// The fallback: writes the adapter's boot configuration and the
// configuration store, then reboots the machine (SystemPowerAction 2):
// kConfigRebooting, kConfigRebootNeeded when the reboot failed, or the boot
// configuration's failure (nothing rebooted then). The DHCP form writes DHCP
// with "0.0.0.0" as address and mask and no gateway.
int SetAdapterByRegistry(int ignored, const std::string& name, bool dhcp, const char* address, const char* mask,
                         const char* gateway);
int SetAdapterDhcpByRegistry(int ignored, const std::string& name);
// A few words for the panel about a failure ("NO IP TOOL", "TIMED OUT", ...).
const char* DescribeConfigResult(int result);

// The menu's side: the adapter menu (7001), the detail menu of adapter k
// (7100 + k), the selected adapter's values and their editors, the two
// changes and the value texts.
void BuildAdapterMenu();
void BuildAdapterDetailMenu(int index);
const std::string& SelectedAdapterName();
int EditAdapterAddress();
int EditAdapterMask();
int EditAdapterGateway();
int ApplyStaticAddress();
int EnableDhcpOnSelected();
// Value texts of 7001 to 7004 (into out, returned).
const char* AdapterValueText(int id, char* out, size_t size);

// The forced reboot of the menu's "SYSTEM" restart (a power action: it
// only logs unless the build enables power actions).
int RebootSystem();
