// Network adapter configuration behind the front-panel menu.
#include "panel/adapter_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "panel/panel_state.h"
#include "panel/power_actions.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/profile.h"
#include "platform/sync.h"


namespace {

// ---- the system's adapters

// Interfaces with an IPv4 address the kernel does not hold as permanent:
// one a DHCP client set, with its lease time.
std::set<unsigned> InterfacesWithDynamicAddresses() {
  // Asks the kernel over rtnetlink for a dump of the IPv4 addresses and collects the interface
  // indexes. A failure returns what was gathered so far, possibly nothing, and SystemLister then
  // shows the adapters left out as not using DHCP.
  std::set<unsigned> dynamic;
  const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return dynamic;
  struct {
    nlmsghdr header;
    ifaddrmsg message;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  if (::send(s, &request, sizeof request, 0) < 0) {
    ::close(s);
    return dynamic;
  }
  alignas(nlmsghdr) char buffer[16384];
  // A dump can span several datagrams, each with several messages, so reading goes on until the
  // kernel sends NLMSG_DONE or an error, or recv yields nothing.
  for (bool done = false; !done;) {
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    int left = int(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, unsigned(left)); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWADDR) continue;
      const ifaddrmsg* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      // The header field holds only the low 8 flag bits. The IFA_FLAGS attribute, where present,
      // carries all 32 and replaces it.
      uint32_t flags = a->ifa_flags;
      int attributes = int(IFA_PAYLOAD(h));
      for (const rtattr* r = IFA_RTA(a); RTA_OK(r, attributes); r = RTA_NEXT(r, attributes))
        if (r->rta_type == IFA_FLAGS && RTA_PAYLOAD(r) >= sizeof(uint32_t))
          std::memcpy(&flags, RTA_DATA(r), sizeof flags);
      if (!(flags & IFA_F_PERMANENT)) dynamic.insert(a->ifa_index);
    }
  }
  ::close(s);
  return dynamic;
}

// Default gateways by interface, from the routing table.
std::map<std::string, std::vector<std::string>> DefaultGateways() {
  std::map<std::string, std::vector<std::string>> gateways;
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name;
    unsigned destination = 0, gateway = 0, flags = 0, mask = 0, refs = 0, use = 0, metric = 0;
    fields >> name >> std::hex >> destination >> gateway >> flags >> std::dec >> refs >> use >> metric >> std::hex >>
        mask;
    // A default route has destination 0 and mask 0. Lines that did not parse in full are dropped
    // here too.
    if (!fields || destination != 0 || mask != 0 || !(flags & 0x2)) continue;  // 0x2: through a gateway
    in_addr a;
    // The table prints the address as the raw network-order word, so it goes into s_addr without a
    // byte swap: on a little-endian machine 0101A8C0 becomes 192.168.1.1.
    a.s_addr = gateway;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text)) gateways[name].push_back(text);
  }
  return gateways;
}

// Builds one record per interface from three sources: getifaddrs for names and addresses, netlink
// for the DHCP state, the routing table for gateways. Only a getifaddrs failure makes List fail;
// the other two just leave their fields at the defaults.
class SystemLister : public AdapterLister {
 public:
  bool List(std::vector<AdapterRecord>* adapters) override {
    adapters->clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    // Maps a name to its position rather than to a pointer, because push_back may move the
    // records. For the same reason the reference that record returns is good only until the next
    // call of record.
    std::map<std::string, size_t> byName;
    auto record = [&](const char* name) -> AdapterRecord& {
      auto it = byName.find(name);
      if (it == byName.end()) {
        it = byName.emplace(name, adapters->size()).first;
        AdapterRecord r;
        r.name = r.description = name;
        adapters->push_back(r);
      }
      return (*adapters)[it->second];
    };
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK)) continue;
      // getifaddrs gives an entry per address, not per interface. The record is made before the
      // family check, so an adapter without an IPv4 address is still listed.
      AdapterRecord& r = record(a->ifa_name);
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char address[INET_ADDRSTRLEN] = "0.0.0.0", mask[INET_ADDRSTRLEN] = "0.0.0.0";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof address);
      if (a->ifa_netmask)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof mask);
      r.addresses.push_back({address, mask});
    }
    ::freeifaddrs(list);
    const std::set<unsigned> dynamic = InterfacesWithDynamicAddresses();
    const auto gateways = DefaultGateways();
    for (AdapterRecord& r : *adapters) {
      // Each record leaves with at least one address; the all-zero pair is what
      // GetAdapterAddresses takes as disconnected.
      if (r.addresses.empty()) r.addresses.push_back({"0.0.0.0", "0.0.0.0"});
      r.dhcpEnabled = dynamic.count(::if_nametoindex(r.name.c_str())) != 0;
      auto g = gateways.find(r.name);
      if (g != gateways.end()) r.gateways = g->second;
    }
    return true;
  }
};

class IniStore : public AdapterConfigStore {
 public:
  std::string Read(const std::string& adapter, const std::string& key) override {
    return platform::GetProfileText(File(), adapter, key, "", 255);
  }
  bool Write(const std::string& adapter, const std::string& key, const std::string& value) override {
    return platform::WriteProfileText(File(), adapter, key, value);
  }

 private:
  static std::string File() { return SettingsFolder() + "qvn_adapters.ini"; }
};

// The ports in Panel take precedence over the system's implementations. This and the next four
// functions look them up at each call, so a changed port counts from the next use on.
AdapterLister& Lister() {
  AdapterLister* l = Panel.NetworkConfigPortsInUse.lister;
  return l ? *l : SystemAdapterLister();
}
platform::CommandRunner& Runner() {
  platform::CommandRunner* r = Panel.NetworkConfigPortsInUse.runner;
  return r ? *r : platform::SystemCommandRunner();
}
AdapterConfigStore& Store() {
  AdapterConfigStore* s = Panel.NetworkConfigPortsInUse.store;
  return s ? *s : SettingsFolderAdapterStore();
}
AdapterBootConfig& Boot() {
  AdapterBootConfig* b = Panel.NetworkConfigPortsInUse.boot;
  return b ? *b : SystemAdapterBootConfig();
}
void Pause(uint32_t ms) {
  if (Panel.NetworkConfigPortsInUse.sleep)
    Panel.NetworkConfigPortsInUse.sleep(ms);
  else
    platform::SleepMs(ms);
}

// The list the menu keeps (fetched again at every refresh).
std::vector<AdapterRecord> keptList;

// The result points into the list passed in and is valid only as long as that list is neither
// changed nor destroyed.
const AdapterRecord* FindAdapter(const std::vector<AdapterRecord>& list, const std::string& name) {
  for (const AdapterRecord& r : list)
    if (r.name == name) return &r;
  return nullptr;
}

// The prefix length of a mask, -1 when its bits are not one run from the top.
int PrefixLength(uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  return (n == 32 || (mask << n) == 0) ? n : -1;
}

// ---- the boot configuration

constexpr const char* kNetworkdFolder = "/etc/systemd/network";

// A name the kernel could give an interface, and nothing that leaves the
// folder: letters, digits, '.', '_', '-' (not "." or ".."), 15 at most.
bool PlainInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  // The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
  // have.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// systemd-networkd uses the first file in name order that matches an interface, so the low number
// puts this one ahead of files that sort later.
std::string NetworkdFilePath(const std::string& folder, const std::string& adapter) {
  return folder + "/10-quellvane-" + adapter + ".network";
}

// Writes the adapter's .network file and enables systemd-networkd for the next start, leaving the
// running network alone. The runner is held by reference and must outlive the object.
class NetworkdBootConfig : public AdapterBootConfig {
 public:
  NetworkdBootConfig(std::string folder, platform::CommandRunner& runner) : folder_(std::move(folder)), runner_(runner) {}
  int Write(const std::string& adapter, bool dhcp, const std::string& address, const std::string& mask,
            const std::string& gateway) override {
    const std::string text = NetworkdAdapterFile(adapter, dhcp, address, mask, gateway);
    // The name becomes part of a path and the text is empty for unusable addresses, so both are
    // checked before anything touches the disk.
    if (!PlainInterfaceName(adapter) || text.empty()) return EINVAL;
    if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    // The text goes into a file beside the target, is flushed to disk and then renamed over it, so
    // the target name holds either the old or the new configuration, not a half-written one. The
    // .new ending keeps networkd from reading the temporary file.
    const std::string path = NetworkdFilePath(folder_, adapter), fresh = path + ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
      ::unlink(fresh.c_str());
      return written ? EIO : error;
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
      const int renameError = errno;
      ::unlink(fresh.c_str());
      return renameError;
    }
    LogConsole("Network configuration: %s written for the next start\n", path.c_str());
    // systemd-networkd applies it at the next start only when it runs then.
    const std::vector<std::string> enable = {"systemctl", "enable", "systemd-networkd.service"};
    const platform::CommandResult r = runner_.Run(enable, kConfigCommandTimeoutMs);
    if (r.started && !r.timedOut && r.exitCode == 0) return 0;
    LogConsole("Network configuration: systemctl enable systemd-networkd.service %s\n",
               !r.started ? "could not be started" : r.timedOut ? "did not end in time" : r.output.c_str());
    return kConfigCommandFailed;
  }

 private:
  std::string folder_;
  platform::CommandRunner& runner_;
};

// Logs what it would write; nothing on the machine changes in this build.
class LoggingBootConfig : public AdapterBootConfig {
 public:
  int Write(const std::string& adapter, bool dhcp, const std::string& address, const std::string& mask,
            const std::string&) override {
    LogConsole("Network configuration: would write %s (%s) and enable systemd-networkd; changes that reboot the "
               "machine are not enabled in this build\n",
               NetworkdFilePath(kNetworkdFolder, adapter).c_str(),
               dhcp ? "DHCP" : (address + " " + mask).c_str());
    // Reporting success lets SetAdapterByRegistry go on as after a real write: it remembers the
    // values and asks for the reboot.
    return 0;
  }
};

// Runs the commands in turn, then polls the adapter until it is configured.
int RunConfigurationAndWait(const std::vector<std::vector<std::string>>& commands, const std::string& name,
                            bool dhcp, const char* address, const char* mask) {
  // The order of the commands matters, so the first one that fails ends the run. The joined line
  // is only for the log; the runner gets the separate arguments.
  for (const auto& argv : commands) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    LogConsole("Network configuration: %s\n", line.c_str());
    const platform::CommandResult r = Runner().Run(argv, kConfigCommandTimeoutMs);
    if (!r.started) {
      LogConsole("Network configuration: %s cannot be started (%s)\n", argv[0].c_str(), std::strerror(r.startError));
      // ENOENT means that the program was not found. It gets a code of its own because the callers
      // answer it by writing the boot configuration instead.
      return r.startError == ENOENT ? kConfigToolMissing : r.startError;
    }
    if (r.timedOut || r.exitCode != 0) {
      LogConsole("Network configuration: %s %s: %s\n", argv[0].c_str(),
                 r.timedOut ? "did not end in time" : ("ended with " + std::to_string(r.exitCode)).c_str(),
                 r.output.c_str());
      return kConfigCommandFailed;
    }
  }
  // A command that ended well does not prove that the adapter has its address yet, so the system
  // is asked again after each pause, up to kConfigPolls times.
  for (int k = 0; k < kConfigPolls; ++k) {
    Pause(kConfigPollMs);
    if (IsAdapterConfigured(name, dhcp, address, mask)) return kConfigDone;
  }
  LogConsole("Network configuration: %s did not reach the new settings in %d s\n", name.c_str(),
             int(kConfigPolls * kConfigPollMs / 1000));
  return kConfigTimedOut;
}

// The configuration made here, for an adapter that later shows no address.
void Remember(const std::string& name, bool dhcp, const char* address, const char* mask, const char* gateway) {
  // Null pointers are stored as empty text. GetAdapterAddresses reads the address, mask and
  // gateway back under these same keys, so a key renamed here must be renamed there.
  AdapterConfigStore& s = Store();
  s.Write(name, "EnableDHCP", dhcp ? "1" : "0");
  s.Write(name, "IPAddress", address ? address : "");
  s.Write(name, "SubnetMask", mask ? mask : "");
  s.Write(name, "DefaultGateway", gateway ? gateway : "");
}

}  // namespace

AdapterLister& SystemAdapterLister() {
  static SystemLister lister;
  return lister;
}

std::string NetworkdAdapterFile(const std::string& adapter, bool dhcp, const std::string& address,
                                const std::string& mask, const std::string& gateway) {
  std::string text = "# The configuration of " + adapter +
                     " made on the decoder's front panel, which systemd-networkd\n"
                     "# applies when the machine starts.\n"
                     "[Match]\nName=" + adapter + "\n\n[Network]\n";
  if (dhcp) return text + "DHCP=ipv4\n";
  const uint32_t a = ParseDottedAddress(address.c_str(), 0), m = ParseDottedAddress(mask.c_str(), 0);
  const int prefix = PrefixLength(m);
  if (a == 0 || prefix <= 0) return "";
  text += "Address=" + FormatDottedAddress(a) + "/" + std::to_string(prefix) + "\n";
  if (!gateway.empty()) {
    const uint32_t g = ParseDottedAddress(gateway.c_str(), 0);
    if (g == 0) return "";
    text += "Gateway=" + FormatDottedAddress(g) + "\n";
  }
  return text;
}

// The runner must live as long as the returned object, which keeps a reference to it.
std::unique_ptr<AdapterBootConfig> MakeNetworkdBootConfig(const std::string& folder, platform::CommandRunner& runner) {
  return std::make_unique<NetworkdBootConfig>(folder, runner);
}

AdapterBootConfig& SystemAdapterBootConfig() {
  // The choice is made at the first call and kept for the life of the process; a later change of
  // PowerActionsEnabled has no effect here.
  static const std::unique_ptr<AdapterBootConfig> config =
      PowerActionsEnabled() ? MakeNetworkdBootConfig(kNetworkdFolder, platform::SystemCommandRunner())
                            : std::unique_ptr<AdapterBootConfig>(std::make_unique<LoggingBootConfig>());
  return *config;
}

AdapterConfigStore& SettingsFolderAdapterStore() {
  static IniStore store;
  return store;
}

// Lists the adapters afresh, apart from keptList, so the count can differ from the menu until that
// is rebuilt. A failed listing counts as 0.
int CountAdapters() {
  std::vector<AdapterRecord> list;
  return Lister().List(&list) ? int(list.size()) : 0;
}

// Without an entry the record's first address is used. Address and mask must be valid pointers;
// gateway may be null when it is not wanted.
void GetAdapterAddresses(const AdapterRecord& record, const AdapterAddress* entry, std::string* address,
                         std::string* mask, std::string* gateway) {
  const AdapterAddress none{"0.0.0.0", "0.0.0.0"};
  const AdapterAddress& e = entry ? *entry : (record.addresses.empty() ? none : record.addresses[0]);
  *address = e.address;
  *mask = e.mask;
  if (gateway) *gateway = record.gateways.empty() ? "" : record.gateways[0];
  // Both must be zero for the stored values to step in, and then the gateway comes from the store
  // as well, so that the three belong together.
  if (*address == "0.0.0.0" && *mask == "0.0.0.0") {
    // Disconnected: what was configured here stands in.
    *address = Store().Read(record.name, "IPAddress");
    *mask = Store().Read(record.name, "SubnetMask");
    if (gateway) *gateway = Store().Read(record.name, "DefaultGateway");
  }
}

// Checks the live system, not keptList. Without an address and mask, matching the DHCP state is
// enough: for DHCP that means the adapter holds a leased address. Otherwise one of its addresses
// must match both, compared as text, so callers must pass the form that FormatDottedAddress
// produces.
int IsAdapterConfigured(const std::string& name, bool dhcp, const char* address, const char* mask) {
  std::vector<AdapterRecord> list;
  if (!Lister().List(&list)) return 0;
  const AdapterRecord* r = FindAdapter(list, name);
  if (!r || r->dhcpEnabled != dhcp) return 0;
  if (!address || !mask) return 1;
  for (const AdapterAddress& a : r->addresses)
    if (a.address == address && a.mask == mask) return 1;
  return 0;
}

// Leaves no valid index for BuildAdapterDetailMenu until BuildAdapterMenu fills the list again.
void FreeAdapterList() { keptList.clear(); }

uint32_t ParseDottedAddress(const char* text, uint32_t defaultValue) {
  int a = 0, b = 0, c = 0, d = 0;
  if (!text || std::sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return defaultValue;
  return uint32_t(a & 0xFF) << 24 | uint32_t(b & 0xFF) << 16 | uint32_t(c & 0xFF) << 8 | uint32_t(d & 0xFF);
}

std::string FormatDottedAddress(uint32_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", value >> 24, value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
  return text;
}

std::vector<std::vector<std::string>> StaticAddressCommands(const std::string& name, const std::string& address,
                                                            int prefix, const char* gateway) {
  // The old addresses go first, or the new one would only be added beside them. The route comes
  // last because the kernel accepts a gateway only once it can be reached through the new
  // address's subnet.
  std::vector<std::vector<std::string>> commands = {
      {"ip", "-4", "address", "flush", "dev", name},
      {"ip", "-4", "address", "add", address + "/" + std::to_string(prefix), "dev", name},
  };
  if (gateway)
    commands.push_back({"ip", "-4", "route", "replace", "default", "via", gateway, "dev", name, "metric", "1"});
  else
    commands.push_back({"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", name});
  return commands;
}

std::string FindDhcpClient() {
  // The order is the preference: the first client found is used.
  for (const char* client : {"dhclient", "dhcpcd", "udhcpc"})
    if (Runner().Available(client)) return client;
  return "";
}

std::vector<std::vector<std::string>> DhcpCommands(const std::string& name, const std::string& client) {
  std::vector<std::string> ask;
  // With udhcpc, -n gives up when no lease comes and -q exits once one is there, so the command
  // ends either way and its exit code can be judged.
  if (client == "udhcpc")
    ask = {"udhcpc", "-n", "-q", "-i", name};
  else
    ask = {client, "-1", name};  // one try, then give up
  return {{"ip", "-4", "address", "flush", "dev", name}, ask};
}

int SetAdapterStatic(int, const std::string& name, const char* address, const char* mask, const char* gateway) {
  // Everything is checked before the first command, so bad input leaves the adapter as it was. A
  // null gateway means none, while one that reads as 0 is refused.
  const uint32_t a = ParseDottedAddress(address, 0), m = ParseDottedAddress(mask, 0);
  const int prefix = PrefixLength(m);
  if (a == 0 || prefix <= 0 || (gateway && ParseDottedAddress(gateway, 0) == 0)) return kConfigBadAddress;
  const int result =
      RunConfigurationAndWait(StaticAddressCommands(name, FormatDottedAddress(a), prefix, gateway), name, false,
                              FormatDottedAddress(a).c_str(), FormatDottedAddress(m).c_str());
  // Without the ip tool the change cannot be made on the running system; it goes into the boot
  // configuration and takes a restart.
  if (result == kConfigToolMissing) return SetAdapterByRegistry(1, name, false, address, mask, gateway);
  if (result == kConfigDone) Remember(name, false, address, mask, gateway);
  return result;
}

int SetAdapterDhcp(int, const std::string& name) {
  // Both tools are looked for before anything runs, because the first DHCP command removes the
  // adapter's addresses; with no client to fetch a new one it would be left without any. If either
  // is missing, the boot configuration is used.
  if (!Runner().Available("ip")) {
    LogConsole("Network configuration: ip (iproute2) is not installed\n");
    return SetAdapterDhcpByRegistry(1, name);
  }
  const std::string client = FindDhcpClient();
  if (client.empty()) {
    LogConsole("Network configuration: no DHCP client (dhclient, dhcpcd, udhcpc) is installed\n");
    return SetAdapterDhcpByRegistry(1, name);
  }
  const int result = RunConfigurationAndWait(DhcpCommands(name, client), name, true, nullptr, nullptr);
  if (result == kConfigToolMissing) return SetAdapterDhcpByRegistry(1, name);
  // Zeros replace an earlier static address in the store, so a disconnected DHCP adapter does not
  // show outdated values.
  if (result == kConfigDone) Remember(name, true, "0.0.0.0", "0.0.0.0", nullptr);
  return result;
}

// Writes the boot configuration, remembers the values and reboots, in that order: a failed write
// must not cause a restart, and the store must be up to date before the machine goes down. Returns
// the write's error, kConfigRebooting, or kConfigRebootNeeded when the reboot was refused and the
// change waits for the next start.
int SetAdapterByRegistry(int, const std::string& name, bool dhcp, const char* address, const char* mask,
                         const char* gateway) {
  const int written = Boot().Write(name, dhcp, address ? address : "", mask ? mask : "", gateway ? gateway : "");
  if (written != 0) {
    LogConsole("Network configuration: the boot configuration of %s cannot be written (%s)\n", name.c_str(),
               written == kConfigCommandFailed ? "systemd-networkd cannot be enabled" : std::strerror(written));
    return written;
  }
  Remember(name, dhcp, address, mask, gateway);
  LogConsole("Network configuration: rebooting for the new configuration of %s\n", name.c_str());
  if (SystemPowerAction(kPowerReboot)) return kConfigRebooting;
  LogConsole("Network configuration: the reboot failed; %s takes the change at the next start\n", name.c_str());
  return kConfigRebootNeeded;
}

int SetAdapterDhcpByRegistry(int, const std::string& name) {
  return SetAdapterByRegistry(1, name, true, "0.0.0.0", "0.0.0.0", nullptr);
}

// Returns string literals, which the caller need not free. Any result outside these codes, such as
// an errno value from a command that could not be started, reads as FAILED.
const char* DescribeConfigResult(int result) {
  switch (result) {
    case kConfigDone: return "DONE";
    case kConfigToolMissing: return "NO TOOL";
    case kConfigCommandFailed: return "COMMAND FAILED";
    case kConfigTimedOut: return "TIMED OUT";
    case kConfigNoAdapter: return "NO ADAPTER";
    case kConfigBadAddress: return "BAD ADDRESS";
    case kConfigRebooting: return "REBOOTING";
    case kConfigRebootNeeded: return "REBOOT NEEDED";
    default: return "FAILED";
  }
}

// ---- the menu's side

namespace {
// Static storage, so a label pointer handed to a menu item stays good after BuildAdapterMenu
// returns. The next build overwrites the texts.
char adapterTexts[kAdapterMenuEntries][32];
// A copy of the name rather than an index or pointer, so the selection survives a refresh of
// keptList.
std::string selectedName;
}  // namespace


void BuildAdapterMenu() {
  FreeAdapterList();
  if (!Lister().List(&keptList)) keptList.clear();
  int k = 0;
  // Adapters beyond kAdapterMenuEntries are not shown. The closing null item follows the last
  // entry, so the menu array needs one slot more than that.
  for (; k < int(keptList.size()) && k < kAdapterMenuEntries; ++k) {
    const std::string& d = keptList[size_t(k)].description;
    // Long descriptions are cut to 16 characters, keeping the end, where similar adapters often
    // differ: "Gigabit Ethernet Adapter" becomes "Gigabit Ethe..er".
    const std::string shown = d.size() <= 16 ? d : d.substr(0, 12) + ".." + d.substr(d.size() - 2);
    std::snprintf(adapterTexts[k], sizeof adapterTexts[k], "%s", shown.c_str());
    // All adapters share one detail menu, so BuildAdapterDetailMenu has to fill it for the adapter
    // chosen. The id less 7100 is the position in keptList.
    Panel.AdapterMenu[k] = MenuItem{adapterTexts[k], Panel.AdapterDetailMenu, 7100 + k};
  }
  if (k == 0) Panel.AdapterMenu[k++] = MenuItem{"NO ADAPTERS", nullptr, 0};
  Panel.AdapterMenu[k] = MenuItem{nullptr, nullptr, 0};
}

void BuildAdapterDetailMenu(int index) {
  // An index outside the kept list changes nothing: the earlier selection and its menu remain.
  if (index < 0 || index >= int(keptList.size())) return;
  const AdapterRecord& r = keptList[size_t(index)];
  selectedName = r.name;
  std::string address, mask, gateway;
  GetAdapterAddresses(r, nullptr, &address, &mask, &gateway);
  // The Panel values are the working copy that the edit functions change and ApplyStaticAddress
  // reads. An empty or unreadable text becomes 0.
  Panel.SelectedAddress = ParseDottedAddress(address.c_str(), 0);
  Panel.SelectedMask = ParseDottedAddress(mask.c_str(), 0);
  Panel.SelectedGateway = ParseDottedAddress(gateway.c_str(), 0);
  int k = 0;
  Panel.AdapterDetailMenu[k++] = MenuItem{"IP", nullptr, 7002};
  Panel.AdapterDetailMenu[k++] = MenuItem{"MSK", nullptr, 7003};
  Panel.AdapterDetailMenu[k++] = MenuItem{"GW", nullptr, 7004};
  // Both labels for a static address carry id 7005 and so stand for the same action; only the
  // wording follows the current DHCP state.
  if (r.dhcpEnabled) {
    Panel.AdapterDetailMenu[k++] = MenuItem{"SET STATIC", nullptr, 7005};
  } else {
    Panel.AdapterDetailMenu[k++] = MenuItem{"ENABLE DHCP", nullptr, 7006};
    Panel.AdapterDetailMenu[k++] = MenuItem{"CHANGE STATIC", nullptr, 7005};
  }
  Panel.AdapterDetailMenu[k] = MenuItem{nullptr, nullptr, 0};
}

const std::string& SelectedAdapterName() { return selectedName; }

// The three edit functions work on the Panel values alone; the adapter is configured from them in
// ApplyStaticAddress.
int EditAdapterAddress() { return EditIpAddress(&Panel.SelectedAddress, nullptr); }
int EditAdapterMask() { return EditIpAddress(&Panel.SelectedMask, nullptr); }
int EditAdapterGateway() { return EditIpAddress(&Panel.SelectedGateway, nullptr); }

int ApplyStaticAddress() {
  if (selectedName.empty()) return kConfigNoAdapter;
  const std::string address = FormatDottedAddress(Panel.SelectedAddress), mask = FormatDottedAddress(Panel.SelectedMask);
  const std::string gateway = FormatDottedAddress(Panel.SelectedGateway);
  // A gateway of 0 is passed as null, meaning none, since SetAdapterStatic would refuse the text
  // 0.0.0.0. An address or mask of 0 is refused there with kConfigBadAddress.
  return SetAdapterStatic(1, selectedName, address.c_str(), mask.c_str(),
                          Panel.SelectedGateway ? gateway.c_str() : nullptr);
}

int EnableDhcpOnSelected() {
  if (selectedName.empty()) return kConfigNoAdapter;
  return SetAdapterDhcp(1, selectedName);
}

// Writes into the caller's buffer and returns it. The size must be at least 1, as an unknown id
// stores an empty string without checking; 16 bytes hold any address. Id 7001 lists the system's
// adapters at each call, while the others only format Panel values.
const char* AdapterValueText(int id, char* out, size_t size) {
  switch (id) {
    case 7001: std::snprintf(out, size, "%d", CountAdapters()); break;
    case 7002: std::snprintf(out, size, "%s", FormatDottedAddress(Panel.SelectedAddress).c_str()); break;
    case 7003: std::snprintf(out, size, "%s", FormatDottedAddress(Panel.SelectedMask).c_str()); break;
    case 7004: std::snprintf(out, size, "%s", FormatDottedAddress(Panel.SelectedGateway).c_str()); break;
    default: out[0] = '\0'; break;
  }
  return out;
}

int RebootSystem() { return SystemPowerAction(kPowerReboot); }
