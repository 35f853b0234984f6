// Network adapter configuration against fakes of the adapter list, the
// command runner and the configuration store: the argument vectors of the
// changes, the wanted state polled for, the missing tool, the time-out, the
// adapter menu. Nothing here touches the machine's network.
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panel/adapter_config.h"
#include "decoder/decoder_core.h"
#include "panel/decoder_menu.h"
#include "panel/panel_state.h"
#include "panel/power_actions.h"
#include "tests/front_panel/fake_panel_io.h"
#include "tests/front_panel/panel_fixture.h"

using panel_test::FakePanelIo;
using panel_test::PanelTest;
using Argv = std::vector<std::string>;

namespace {

class FakeLister : public AdapterLister {
 public:
  bool List(std::vector<AdapterRecord>* adapters) override {
    ++lists;
    if (fail) return false;
    *adapters = records;
    return true;
  }
  AdapterRecord* Find(const std::string& name) {
    for (AdapterRecord& r : records)
      if (r.name == name) return &r;
    return nullptr;
  }
  std::vector<AdapterRecord> records;
  bool fail = false;
  int lists = 0;
};

// Runs nothing: records each argument vector and plays what the machine
// would do with it on the fake adapter list.
class FakeRunner : public platform::CommandRunner {
 public:
  explicit FakeRunner(FakeLister* lister) : lister_(lister) {}
  platform::CommandResult Run(const Argv& argv, uint32_t) override {
    runs.push_back(argv);
    platform::CommandResult r;
    if (!Available(argv[0])) {
      r.startError = ENOENT;
      return r;
    }
    r.started = true;
    r.exitCode = failing == argv[0] ? 1 : 0;
    if (r.exitCode == 0 && applies) Apply(argv);
    return r;
  }
  platform::CommandResult Start(const Argv& argv) override { return Run(argv, 0); }
  bool Available(const std::string& name) override { return installed.count(name) != 0; }

  std::vector<Argv> runs;
  std::map<std::string, bool> installed{{"ip", true}, {"dhclient", true}};
  std::string failing;
  bool applies = true;  // false: the adapter never takes the change

 private:
  void Apply(const Argv& a) {
    AdapterRecord* r = lister_->Find(a.back());
    if (a[0] == "ip" && a[2] == "address" && a[3] == "flush" && r) {
      r->addresses = {{"0.0.0.0", "0.0.0.0"}};
      r->dhcpEnabled = false;
    } else if (a[0] == "ip" && a[2] == "address" && a[3] == "add" && r) {
      const std::string cidr = a[4];
      const int prefix = std::stoi(cidr.substr(cidr.find('/') + 1));
      const uint32_t mask = prefix ? ~0u << (32 - prefix) : 0;
      r->addresses = {{cidr.substr(0, cidr.find('/')), FormatDottedAddress(mask)}};
    } else if (a[0] == "dhclient" && r) {
      r->addresses = {{"192.168.7.50", "255.255.255.0"}};
      r->dhcpEnabled = true;
    }
  }
  FakeLister* lister_;
};

class FakeStore : public AdapterConfigStore {
 public:
  std::string Read(const std::string& adapter, const std::string& key) override { return values[adapter + "/" + key]; }
  bool Write(const std::string& adapter, const std::string& key, const std::string& value) override {
    values[adapter + "/" + key] = value;
    return true;
  }
  std::map<std::string, std::string> values;
};

class NoPower : public PowerActionDriver {
 public:
  bool Shutdown() override { return ++calls, works; }
  bool Reboot() override { return ++calls, works; }
  bool Logoff() override { return ++calls, works; }
  int calls = 0;
  bool works = true;
};

// Records the boot configurations written.
class FakeBoot : public AdapterBootConfig {
 public:
  int Write(const std::string& adapter, bool dhcp, const std::string& address, const std::string& mask,
            const std::string& gateway) override {
    writes.push_back(adapter + (dhcp ? " dhcp " : " static ") + address + " " + mask + " " + gateway);
    return 0;
  }
  std::vector<std::string> writes;
};

int sleeps = 0;
void CountSleep(uint32_t) { ++sleeps; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
int stops = 0;
void CountStop(int) { ++stops; }

class AdapterConfig : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    AdapterRecord eth;
    eth.name = "eth0";
    eth.description = "Onboard Ethernet";
    eth.addresses = {{"10.0.0.5", "255.255.255.0"}};
    eth.gateways = {"10.0.0.1"};
    lister_.records = {eth};
    Panel.NetworkConfigPortsInUse = NetworkConfigPorts{&lister_, &runner_, &store_, &CountSleep, &boot_};
    sleeps = stops = 0;
    SetPowerActionDriver(&power_);
    DecoderHooksInUse = DecoderHooks();
    DecoderHooksInUse.onStop = &CountStop;
  }
  void TearDown() override {
    Panel.NetworkConfigPortsInUse = NetworkConfigPorts();
    SetPowerActionDriver(nullptr);
    DecoderHooksInUse = DecoderHooks();
    SetPanelIo(nullptr);
    PanelTest::TearDown();
  }
  FakeLister lister_;
  FakeRunner runner_{&lister_};
  FakeStore store_;
  NoPower power_;
  FakeBoot boot_;
};

TEST_F(AdapterConfig, StaticAddressWithAndWithoutGateway) {
  EXPECT_EQ(SetAdapterStatic(1, "eth0", "192.168.1.20", "255.255.255.0", "192.168.1.1"), kConfigDone);
  EXPECT_EQ(runner_.runs, (std::vector<Argv>{
                              {"ip", "-4", "address", "flush", "dev", "eth0"},
                              {"ip", "-4", "address", "add", "192.168.1.20/24", "dev", "eth0"},
                              {"ip", "-4", "route", "replace", "default", "via", "192.168.1.1", "dev", "eth0",
                               "metric", "1"},
                          }));
  EXPECT_EQ(store_.values["eth0/IPAddress"], "192.168.1.20");
  EXPECT_EQ(store_.values["eth0/DefaultGateway"], "192.168.1.1");
  EXPECT_EQ(store_.values["eth0/EnableDHCP"], "0");
  EXPECT_GE(sleeps, 1);
  runner_.runs.clear();
  // Gateway none: the default route of the adapter goes.
  EXPECT_EQ(SetAdapterStatic(1, "eth0", "172.16.0.9", "255.240.0.0", nullptr), kConfigDone);
  EXPECT_EQ(runner_.runs.back(), (Argv{"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth0"}));
  EXPECT_EQ(runner_.runs[1][4], "172.16.0.9/12");
  // A mask that is not a prefix, or no address at all: nothing runs.
  runner_.runs.clear();
  EXPECT_EQ(SetAdapterStatic(1, "eth0", "10.0.0.9", "255.0.255.0", nullptr), kConfigBadAddress);
  EXPECT_EQ(SetAdapterStatic(1, "eth0", "0.0.0.0", "255.0.0.0", nullptr), kConfigBadAddress);
  EXPECT_TRUE(runner_.runs.empty());
}

TEST_F(AdapterConfig, DhcpRunsTheInstalledClient) {
  EXPECT_EQ(SetAdapterDhcp(1, "eth0"), kConfigDone);
  EXPECT_EQ(runner_.runs, (std::vector<Argv>{{"ip", "-4", "address", "flush", "dev", "eth0"},
                                             {"dhclient", "-1", "eth0"}}));
  EXPECT_EQ(store_.values["eth0/EnableDHCP"], "1");
  EXPECT_EQ(DhcpCommands("eth1", "udhcpc")[1], (Argv{"udhcpc", "-n", "-q", "-i", "eth1"}));
  EXPECT_EQ(DhcpCommands("eth1", "dhcpcd")[1], (Argv{"dhcpcd", "-1", "eth1"}));
}

TEST_F(AdapterConfig, FailuresAreReportedAndNothingReboots) {
  // A command that fails ends the change at once.
  runner_.failing = "ip";
  EXPECT_EQ(SetAdapterStatic(1, "eth0", "10.0.0.6", "255.255.255.0", nullptr), kConfigCommandFailed);
  EXPECT_EQ(runner_.runs.size(), 1u);
  runner_.failing.clear();
  // The adapter never shows the change: after 200 polls of 100 ms the
  // change failed (it is not reported as made).
  runner_.applies = false;
  sleeps = 0;
  EXPECT_EQ(SetAdapterStatic(1, "eth0", "10.0.0.6", "255.255.255.0", nullptr), kConfigTimedOut);
  EXPECT_EQ(sleeps, kConfigPolls);
  EXPECT_TRUE(store_.values.empty());
  EXPECT_TRUE(boot_.writes.empty());
  EXPECT_EQ(power_.calls, 0);
}

// Without `ip` or a DHCP client the change goes into systemd-networkd's file
// of the adapter, which it applies at boot without them, and the machine
// reboots: the file, the enabling of systemd-networkd and the reboot
// through the command runner.
TEST_F(AdapterConfig, AMissingToolWritesTheBootConfigurationAndReboots) {
  const std::string folder = dir_ + "/network";
  const std::unique_ptr<AdapterBootConfig> networkd = MakeNetworkdBootConfig(folder, runner_);
  const std::unique_ptr<PowerActionDriver> machine = MakeMachinePowerActions(runner_);
  Panel.NetworkConfigPortsInUse.boot = networkd.get();
  SetPowerActionDriver(machine.get());
  runner_.installed["systemctl"] = true;
  const std::string head =
      "# The configuration of eth0 made on the decoder's front panel, which systemd-networkd\n"
      "# applies when the machine starts.\n[Match]\nName=eth0\n\n[Network]\n";
  const struct {
    const char* what;
    const char* missing;
    int (*change)();
    std::string file;
    const char* gateway;  // as the store keeps it
  } cases[] = {
      {"static without ip", "ip", [] { return SetAdapterStatic(1, "eth0", "192.168.1.20", "255.255.255.0", "192.168.1.1"); },
       head + "Address=192.168.1.20/24\nGateway=192.168.1.1\n", "192.168.1.1"},
      {"static without ip or gateway", "ip", [] { return SetAdapterStatic(1, "eth0", "172.16.0.9", "255.240.0.0", nullptr); },
       head + "Address=172.16.0.9/12\n", ""},
      {"DHCP without ip", "ip", [] { return SetAdapterDhcp(1, "eth0"); }, head + "DHCP=ipv4\n", ""},
      {"DHCP without a client", "dhclient", [] { return SetAdapterDhcp(1, "eth0"); }, head + "DHCP=ipv4\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runner_.installed = {{"ip", true}, {"dhclient", true}, {"systemctl", true}};
    runner_.installed.erase(c.missing);
    runner_.runs.clear();
    store_.values.clear();
    EXPECT_EQ(c.change(), kConfigRebooting);
    ASSERT_GE(runner_.runs.size(), 2u);
    EXPECT_EQ(runner_.runs[runner_.runs.size() - 2], (Argv{"systemctl", "enable", "systemd-networkd.service"}));
    EXPECT_EQ(runner_.runs.back(), (Argv{"systemctl", "reboot", "--check-inhibitors=no"}));
    EXPECT_EQ(ReadText(folder + "/10-quellvane-eth0.network"), c.file);
    EXPECT_EQ(store_.values["eth0/DefaultGateway"], c.gateway);
    EXPECT_EQ(store_.values["eth0/EnableDHCP"], c.file.find("DHCP") != std::string::npos ? "1" : "0");
  }
  // systemd-networkd cannot be enabled: no reboot, the failure reported.
  runner_.installed.erase("ip");
  runner_.failing = "systemctl";
  runner_.runs.clear();
  EXPECT_EQ(SetAdapterDhcp(1, "eth0"), kConfigCommandFailed);
  EXPECT_EQ(runner_.runs.back(), (Argv{"systemctl", "enable", "systemd-networkd.service"}));
  runner_.failing.clear();
  // The reboot fails: the change waits for the next start.
  SetPowerActionDriver(&power_);
  power_.works = false;
  EXPECT_EQ(SetAdapterDhcp(1, "eth0"), kConfigRebootNeeded);
  EXPECT_EQ(power_.calls, 1);
  // A name that is not an interface's writes nothing anywhere.
  runner_.runs.clear();
  EXPECT_EQ(SetAdapterByRegistry(1, "../../etc/x", true, "0.0.0.0", "0.0.0.0", nullptr), EINVAL);
  EXPECT_TRUE(runner_.runs.empty());
  EXPECT_EQ(power_.calls, 1);
  // This build's own boot configuration only says what it would write.
  if (!PowerActionsEnabled()) {
    panel_test::Console().clear();
    EXPECT_EQ(SystemAdapterBootConfig().Write("eth0", true, "", "", ""), 0);
    EXPECT_NE(panel_test::Console().find("would write /etc/systemd/network/10-quellvane-eth0.network (DHCP)"),
              std::string::npos)
        << panel_test::Console();
  }
}

TEST_F(AdapterConfig, MenuShowsFailuresAndTheFallbackReboots) {
  FakePanelIo io;
  SetPanelIo(&io);
  BuildAdapterMenu();
  BuildAdapterDetailMenu(0);
  runner_.failing = "ip";
  MenuAction(7005);
  EXPECT_EQ(io.Line(0), "NETWORK SETUP   ");
  EXPECT_EQ(io.Line(1), "COMMAND FAILED  ");
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(power_.calls, 0);
  runner_.failing.clear();
  // No ip: the boot configuration and the reboot; the decoder is not
  // restarted for a machine on its way down.
  runner_.installed.erase("ip");
  MenuAction(7005);
  EXPECT_EQ(io.Line(1), "REBOOTING       ");
  EXPECT_EQ(boot_.writes, (std::vector<std::string>{"eth0 static 10.0.0.5 255.255.255.0 10.0.0.1"}));
  EXPECT_EQ(power_.calls, 1);
  EXPECT_EQ(stops, 0);
  // Made: the decoder restarts.
  runner_.installed["ip"] = true;
  MenuAction(7005);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(runner_.runs.back(),
            (Argv{"ip", "-4", "route", "replace", "default", "via", "10.0.0.1", "dev", "eth0", "metric", "1"}));
  // DHCP from the menu.
  MenuAction(7006);
  EXPECT_EQ(stops, 2);
  EXPECT_TRUE(lister_.records[0].dhcpEnabled);
}

TEST_F(AdapterConfig, AdapterMenuEntries) {
  AdapterRecord longName;
  longName.name = "enp3s0";
  longName.description = "Intel Gigabit 82574L";  // 20 characters
  longName.dhcpEnabled = true;
  longName.addresses = {{"0.0.0.0", "0.0.0.0"}};  // disconnected
  lister_.records.push_back(longName);
  store_.values["enp3s0/IPAddress"] = "192.168.5.5";
  store_.values["enp3s0/SubnetMask"] = "255.255.0.0";
  BuildAdapterMenu();
  EXPECT_STREQ(Panel.AdapterMenu[0].text, "Onboard Ethernet");
  EXPECT_EQ(Panel.AdapterMenu[0].id, 7100);
  EXPECT_STREQ(Panel.AdapterMenu[1].text, "Intel Gigabi..4L");
  EXPECT_EQ(Panel.AdapterMenu[1].id, 7101);
  EXPECT_EQ(Panel.AdapterMenu[1].submenu, Panel.AdapterDetailMenu);
  EXPECT_EQ(Panel.AdapterMenu[2].text, nullptr);
  EXPECT_EQ(CountAdapters(), 2);
  char text[64];
  // A static adapter: its address, mask and gateway, DHCP offered.
  BuildAdapterDetailMenu(0);
  EXPECT_STREQ(AdapterValueText(7002, text, sizeof text), "10.0.0.5");
  EXPECT_STREQ(AdapterValueText(7003, text, sizeof text), "255.255.255.0");
  EXPECT_STREQ(AdapterValueText(7004, text, sizeof text), "10.0.0.1");
  std::vector<std::string> entries;
  for (const MenuItem* m = Panel.AdapterDetailMenu; m->text; ++m) entries.push_back(m->text);
  EXPECT_EQ(entries, (std::vector<std::string>{"IP", "MSK", "GW", "ENABLE DHCP", "CHANGE STATIC"}));
  // A disconnected DHCP adapter: what was configured here stands in.
  BuildAdapterDetailMenu(1);
  EXPECT_EQ(SelectedAdapterName(), "enp3s0");
  EXPECT_STREQ(AdapterValueText(7002, text, sizeof text), "192.168.5.5");
  EXPECT_STREQ(AdapterValueText(7004, text, sizeof text), "0.0.0.0");
  entries.clear();
  for (const MenuItem* m = Panel.AdapterDetailMenu; m->text; ++m) entries.push_back(m->text);
  EXPECT_EQ(entries, (std::vector<std::string>{"IP", "MSK", "GW", "SET STATIC"}));
  // An adapter index past the list changes nothing.
  BuildAdapterDetailMenu(5);
  EXPECT_EQ(SelectedAdapterName(), "enp3s0");
  // No adapters, or no list at all.
  lister_.records.clear();
  BuildAdapterMenu();
  EXPECT_STREQ(Panel.AdapterMenu[0].text, "NO ADAPTERS");
  EXPECT_EQ(Panel.AdapterMenu[0].submenu, nullptr);
  EXPECT_EQ(Panel.AdapterMenu[1].text, nullptr);
  lister_.fail = true;
  BuildAdapterMenu();
  EXPECT_STREQ(Panel.AdapterMenu[0].text, "NO ADAPTERS");
  EXPECT_EQ(CountAdapters(), 0);
}

TEST(DottedAddress, ParseAndFormat) {
  EXPECT_EQ(ParseDottedAddress("10.1.2.3", 7), 0x0A010203u);
  EXPECT_EQ(ParseDottedAddress("10.1.2", 7), 7u);
  EXPECT_EQ(ParseDottedAddress("", 7), 7u);
  EXPECT_EQ(FormatDottedAddress(0xC0A80101u), "192.168.1.1");
}

// The system's adapter list reads this machine (without changing it): the
// loopback is never listed, every adapter has an address entry.
TEST(SystemAdapters, ListWithoutTheLoopback) {
  std::vector<AdapterRecord> list;
  ASSERT_TRUE(SystemAdapterLister().List(&list));
  for (const AdapterRecord& r : list) {
    EXPECT_NE(r.name, "lo");
    EXPECT_FALSE(r.addresses.empty()) << r.name;
  }
}

}  // namespace
