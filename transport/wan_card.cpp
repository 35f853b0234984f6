// The T1/E1 card: presence test, start and stop of the input, and the
// receive callbacks.
#include "transport/test_hooks.h"
#include "transport/wan_card.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "transport/transport_start.h"


// Finds a T1/E1 card, brings its interfaces up with a fixed sequence of driver commands and turns
// each received block into one packet for the transport. DetectWanCard records the variant that
// InitWanCard and CloseWanCard test first, so detection belongs before them. InitWanCard keeps the
// opened handles in handleA and handleB and publishes the receive callbacks, which then run on the
// receive threads and read those handles. All device access goes through WanDriverInUse, so a
// scripted driver sees the same calls as a real one.
const char* const kWanStreamDevice = "\\\\.\\SANGSTRM0";
const char* const kWanStreamDeviceB = "\\\\.\\SANGSTRM1";
const char* const kWanInterfaceDevice1 = "\\\\.\\WANPIPE1_IF0";
const char* const kWanInterfaceDevice3 = "\\\\.\\WANPIPE3_IF0";

namespace {

// The device files the settings name for the device names.
std::string ConfiguredDevicePath(const std::string& name) {
  // Only the part after the last backslash goes into the key: "\\\\.\\SANGSTRM0" gives
  // "WanDevice_SANGSTRM0". A name without a backslash is used whole, and a key with no settings
  // row gives an empty path.
  const size_t slash = name.rfind('\\');
  const std::string key = "WanDevice_" + (slash == std::string::npos ? name : name.substr(slash + 1));
  const SettingInfo* row = FindSettingRow(key);
  if (!row) return "";
  char path[kSettingTextSize];
  return ReadTextSetting(row->id, path);
}

// Not owned. Null means that the driver picked by Chosen() is used.
std::atomic<platform::WanDriver*> driverInUse{nullptr};

// Interface A (the stream device) and B (the second stream device, when the
// card has one).
std::atomic<int> handleA{-1};
// -1 stands for "not open" in both handles; the relay and ReadWanFrameB test for it before they
// use B.
std::atomic<int> handleB{-1};
// Data has been arriving (for the one "NO INCOMING DATA" line).
std::atomic<bool> dataArriving{false};
// A T1/E1 flag nothing sets (WanFlagValue).
std::atomic<int> unusedWanFlag{0};

// The receive callbacks' blocks (each callback runs on its own receive thread).
uint8_t receiveBlockA[kWanReceiveBlockSize];
uint8_t receiveBlockB[kWanReceiveBlockSize];

// The exchange takes the handle out in one step, so a second call finds -1 and does not close it
// twice. The close goes to the driver in use now, which therefore has to be the one that opened
// the handle.
void CloseHandle(std::atomic<int>& handle) {
  const int h = handle.exchange(-1);
  if (h >= 0) WanDriverInUse().Close(h);
}

// One receive block of interface handle into buffer; see ReadWanFrame.
int ReadFrame(int handle, uint8_t* block, uint8_t* buffer, bool primary) {
  if (WanRead(handle, block, kWanReceiveBlockSize) != 0) {
    ConsoleWrite("error DoReadCommand\n");
    // Stopping the decoder from here would wait for this very thread: the
    // decoder's loops end on the code and restart.
    EmergencyExit.store(kExitStop);
    // The exit code is stored before the wake-up, so the decoder loops find it when they run
    // again.
    WakeDecoderUp();
    return 0;
  }
  // Layout of a receive block: status in byte 0, a little-endian length in bytes 1 and 2, error
  // bits in byte 3, the frame from byte 16 on. The length counts two bytes more than the frame
  // handed on.
  const uint8_t status = block[0];
  const int length = int(ReadLE16(block + 1));
  const uint8_t errors = block[3];
  // A block with errors is counted once and dropped: bit 0 set goes to counter 0, anything else to
  // counter 1. Errors of 3 thus count in 0, errors of 2 in 1.
  if (errors != 0) {
    ++Rx().WanReceiveErrors[(errors & 1) ? 0 : 1];
    return 0;
  }
  // Clearing the flag keeps the message to one line per interruption; it can appear again only
  // after another frame has arrived on A.
  if (primary && dataArriving.load() && status != 1) {
    ConsoleWrite("NO INCOMING DATA..........\n");
    dataArriving = false;
    return 0;
  }
  if (length <= 2) return 0;
  // A length of 2050 gives a frame of 2048 bytes and passes; 2051 is refused. The limit keeps the
  // copy inside both the block and the caller's buffer, which needs 2048 + 6 bytes.
  if (length - 2 > kWanMaxFrame) {
    LogConsoleThrottled("T1/E1 frame of %d bytes refused: a frame holds at most %d\n", length - 2, kWanMaxFrame);
    return 0;
  }
  std::memcpy(buffer, block + kWanReceiveHeader, size_t(length - 2));
  // No source address or port: the receive thread reads them behind the frame.
  std::memset(buffer + kWanMaxFrame, 0, 6);
  if (primary) {
    dataArriving = true;
    // Runs on A's receive thread before the frame is returned, so a slow write to B delays the
    // reception on A.
    if (Rx().DaisyChainMode.load() && handleB.load() >= 0) RelayToInterfaceB(buffer, length - 2);
  }
  return length - 2;
}

}  // namespace

namespace {

// The driver QUELLVANE_WAN_DEVICE chooses: "socket:PATH" a card played
// behind that socket; unset, the device files the settings name. Any
// other value finds no card.
struct ChosenDriver {
  // Owned here; the devices are reached through it for as long as Chosen()'s static lives.
  std::unique_ptr<platform::WanDriver> driver;
  std::string where;
};

ChosenDriver ChooseDriver() {
  const char* v = std::getenv("QUELLVANE_WAN_DEVICE");
  const std::string choice = v ? v : "";
  // "socket:" is 7 characters, so the size test sends a bare "socket:" without a path to the
  // refusal below.
  if (choice.rfind("socket:", 0) == 0 && choice.size() > 7)
    return {platform::MakeSocketWanDriver(choice.substr(7)), "behind the socket " + choice.substr(7)};
  // A variable that is set but empty counts as unset.
  if (choice.empty())
    return {platform::MakeDeviceFileWanDriver(&ConfiguredDevicePath),
            "at the device files the settings WanDevice_SANGSTRM0, WanDevice_WANPIPE1_IF0 and "
            "WanDevice_WANPIPE3_IF0 name (Linux has no driver for such a card)"};
  ConsolePrintf("QUELLVANE_WAN_DEVICE=%s: not socket:PATH, so no T1/E1 card\n", choice.c_str());
  return {platform::MakeDeviceFileWanDriver(nullptr), "nowhere (QUELLVANE_WAN_DEVICE=" + choice +
                                                          " is not socket:PATH)"};
}

// The environment is read once, at the first call, and the result stays for the life of the
// process; changing the variable later has no effect.
const ChosenDriver& Chosen() {
  static const ChosenDriver chosen = ChooseDriver();
  return chosen;
}

}  // namespace

// Looked up afresh at each call. While a test driver is set, Chosen() is not consulted and no
// driver is made from the environment.
platform::WanDriver& WanDriverInUse() {
  if (platform::WanDriver* d = driverInUse.load()) return *d;
  return *Chosen().driver;
}

std::string WanCardPlace() {
  if (driverInUse.load()) return "behind the driver the test installed";
  return Chosen().where;
}

// The caller keeps ownership and must keep the driver alive while it is set; null goes back to the
// chosen one. Open handles are not closed here, so run ResetWanCardForTest first, while the old
// driver can still close them.
void SetWanDriver(platform::WanDriver* driver) { driverInUse.store(driver); }

void ResetWanCardForTest() {
  CloseHandle(handleA);
  CloseHandle(handleB);
  // -1 means "not tested yet" and makes DetectWanCard probe again.
  Rx().WanCardPresent = -1;
  Rx().WanInterfaceVariant = 0;
  dataArriving = false;
  Rx().WanReceiveErrors[0] = Rx().WanReceiveErrors[1] = 0;
}

// A command block is a 16-byte header and the command's data: command in byte 1, data length in
// bytes 2 and 3, result in byte 4. The total is 64 bytes for kWanSetHdlcConfig, 28 for the two FT1
// commands and 16 for the others.
std::vector<uint8_t> WanCommandBlock(uint8_t command) {
  int dataLength = 0;
  if (command == kWanSetHdlcConfig) dataLength = 48;
  if (command == kWanReadFt1Config || command == kWanSetFt1Config) dataLength = 12;
  std::vector<uint8_t> block(size_t(kWanCommandHeader + dataLength), 0);
  block[1] = command;
  // WanCommand reads this length back to size the driver call, so it must match the bytes
  // allocated.
  WriteLE16(&block[2], uint32_t(dataLength));
  uint8_t* data = block.data() + kWanCommandHeader;
  if (command == kWanSetHdlcConfig) {
    WriteLE32(data + 0, 2750000);
    WriteLE16(data + 4, 0);
    WriteLE32(data + 12, 0x328007);
    WriteLE16(data + 18, 2000);
  } else if (command == kWanSetFt1Config) {
    WriteLE32(data + 0, 0);
    WriteLE32(data + 4, 0x10000);
    WriteLE32(data + 8, 0x600);
  }
  return block;
}

std::vector<uint8_t> WanLineConfigBlock(bool e1, int daisyChainMode) {
  std::vector<uint8_t> block(kWanLineConfigSize, 0);
  WriteLE32(&block[0], e1 ? 0x1050302 : 0x1010201);
  // Only T1 in daisy-chain mode 2 gets a 2; E1 gets 1 in every mode.
  block[4] = (!e1 && daisyChainMode == 2) ? 2 : 1;
  WriteLE32(&block[8], 0xFFFFFFFFu);
  block[12] = 0xAA;  // the driver clears it when the framer is there
  return block;
}

std::vector<uint8_t> WanTransmitBlock(const uint8_t* frame, int length) {
  std::vector<uint8_t> block(kWanTransmitBlockSize, 0);
  // The empty vector tells the caller that the frame was refused. Otherwise the block has its full
  // fixed size whatever the frame's length: 100 bytes fill bytes 4 to 103 and the rest stays 0.
  if (length < 1 || length > kWanMaxFrame) return {};
  WriteLE16(&block[2], uint32_t(length));
  std::memcpy(&block[4], frame, size_t(length));
  return block;
}

int DetectWanCard() {
  const int known = Rx().WanCardPresent.load();
  // Both answers are remembered, "no card" included, so the devices are probed once until the
  // value is set back to -1.
  if (known != -1) return known;
  const char* const names[] = {kWanStreamDevice, kWanInterfaceDevice1, kWanInterfaceDevice3};
  for (int k = 0; k < 3; ++k) {
    const int h = WanDriverInUse().Open(names[k]);
    if (h < 0) continue;
    WanDriverInUse().Close(h);
    // The first name that opens decides. The stream device gives variant 0; the other two give
    // variant 1, for which the card counts as present but InitWanCard returns 0.
    Rx().WanInterfaceVariant = k == 0 ? 0 : 1;
    Rx().WanCardPresent = 1;
    return 1;
  }
  Rx().WanCardPresent = 0;
  return 0;
}

int WanCommand(int handle, uint8_t* block) {
  const size_t size = size_t(kWanCommandHeader + ReadLE16(block + 2));
  // A failed call is turned into a non-zero result, because byte 4 starts as 0 and would otherwise
  // read as success.
  if (!WanDriverInUse().Control(handle, kWanCommandCode, block, size)) block[4] = kWanCallFailed;
  return block[4];
}

// The driver's return value is not passed on; the caller judges by byte 12 of the block, which
// still holds 0xAA if the call did nothing.
void WanSetLineConfig(int handle, uint8_t* block) {
  WanDriverInUse().Control(handle, kWanLineConfigCode, block, kWanLineConfigSize);
}

int WanRead(int handle, uint8_t* buffer, int size) {
  return WanDriverInUse().Read(handle, buffer, size_t(size)) ? 0 : 1;
}

// Sends kWanTransmitBlockSize bytes every time, so block must be a full one from WanTransmitBlock.
int WanWrite(int handle, const uint8_t* block) {
  return WanDriverInUse().Write(handle, block, kWanTransmitBlockSize) ? 0 : kWanCallFailed;
}

void WanGetStatus(int handle, uint8_t* block) { WanDriverInUse().Control(handle, kWanStatusCode, block, kWanStatusSize); }

void PrintWanResult(const uint8_t* block) {
  if (block[4] == 0)
    ConsoleWrite(" Success\n");
  else
    ConsolePrintf(" Failure,code=, 0x%02X\n", unsigned(block[4]));
}

// Order of the start: disable HDLC, configure the line, fall back to FT1 if needed, configure
// HDLC, enable HDLC. On success the caller owns the returned handle; each failure after the open
// closes it and returns -1.
int OpenWanDevice(int interfaceNumber, const char* name, int, int rate) {
  platform::WanDriver& driver = WanDriverInUse();
  const bool e1 = rate == kE1Rate;
  const int h = driver.Open(name);
  if (h < 0) {
    ConsolePrintf("Unable to open %s!\n", name);
    return -1;
  }
  ConsolePrintf("Handle tp %s is opened !\n", name);
  ConsoleWrite("DISABLE_CHDLC_COMMUNICATIONS:");
  std::vector<uint8_t> block = WanCommandBlock(kWanDisableHdlc);
  // The result is printed but does not end the start.
  WanCommand(h, block.data());
  PrintWanResult(block.data());

  // InitWanCard stores handleA before it opens B, so this line appears for the second interface
  // only.
  if (Rx().DaisyChainMode.load() && handleA.load() >= 0) ConsoleWrite("Daisy chaning inteface (B)!\n");
  ConsoleWrite(Rx().DaisyChainMode.load() == 2 ? "Master mode, (telco)!\n" : "Slave clock mode, (telco)!\n");
  SetStatusLine1("Starting");
  if (e1) {
    SetStatusLine2("E1 interface %d", interfaceNumber);
    ConsoleWrite("E1 mode __________________________________\n");
  } else {
    SetStatusLine2("T1 interface %d", interfaceNumber);
    ConsoleWrite("T1 mode __________________________________\n");
  }
  std::vector<uint8_t> line = WanLineConfigBlock(e1, Rx().DaisyChainMode.load());
  WanSetLineConfig(h, line.data());

  if (line[12] != 0) {
    ConsoleWrite("ET1 not present, trying FT1 config\n");
    // The block is built anew for each command, so the set command sends WanCommandBlock's fixed
    // values and not what the read returned. Either one failing ends the start.
    for (uint8_t command : {kWanReadFt1Config, kWanSetFt1Config}) {
      block = WanCommandBlock(command);
      if (WanCommand(h, block.data()) != 0) {
        ConsoleWrite(command == kWanReadFt1Config ? "READ_FT1_CONFIGURATION failed\n" : "SET_FT1_CONFIGURATION failed\n");
        ConsoleWrite("trying to reboot the system\n");
        driver.Close(h);
        return -1;
      }
    }
  }

  ConsoleWrite("\nConfigure for 'r's-232 or 'v'.35? ");
  ConsoleWrite("Performing SET_CHDLC_CONFIGURATION\n");
  block = WanCommandBlock(kWanSetHdlcConfig);
  if (WanCommand(h, block.data()) != 0) {
    driver.Close(h);
    return -1;
  }
  ConsolePrintf("Rcode = %02X, blength = %u\n", 0u, unsigned(ReadLE16(block.data() + 2)));
  ConsoleWrite("DEACTIVATE_LINELB_MODE:");
  PrintWanResult(block.data());

  ConsoleWrite("ENABLE_CHDLC_COMMUNICATIONS:");
  block = WanCommandBlock(kWanEnableHdlc);
  WanCommand(h, block.data());
  PrintWanResult(block.data());
  if (block[4] != 0) {
    ConsoleWrite("ENABLE_CHDLC_COMMUNICATIONS failed\n");
    driver.Close(h);
    return -1;
  }
  return h;
}

namespace {

// The card's second interface (the stream device "\\\\.\\SANGSTRM1"), when the
// card has one. In daisy-chain mode ("/dc0", "/dc1") the frames of interface
// A are passed on to it; otherwise it is a second input, which the second
// receive thread reads through ReadWanFrameB. A card without it plays on
// interface A alone.
void OpenInterfaceB(int network, int rate) {
  platform::WanDriver& driver = WanDriverInUse();
  // The trial open lets a card without a second interface pass quietly: OpenWanDevice would print
  // an error for it.
  const int probe = driver.Open(kWanStreamDeviceB);
  if (probe < 0) {
    if (Rx().DaisyChainMode.load())
      ConsolePrintf("No second T1/E1 interface (%s): the frames are not passed on\n", kWanStreamDeviceB);
    return;
  }
  driver.Close(probe);
  const int h = OpenWanDevice(2, kWanStreamDeviceB, network, rate);
  if (h < 0) return;  // the open said at which step it failed; interface A plays on
  // Stored before the callback is published, so ReadWanFrameB finds an open handle from its first
  // call.
  handleB = h;
  Rx().ReceiveCallbackB.store(&ReadWanFrameB);
}

}  // namespace

// Returns 1 once interface A runs, whether or not B could be started.
int InitWanCard(int network, int rate) {
  if (Rx().WanInterfaceVariant.load() == 1) return 0;
  ConsoleWrite("================  INITIALIZAING T1/E1 interfaces ==================\n");
  ConsolePrintf("Network=%d\n", network);
  const int h = OpenWanDevice(1, kWanStreamDevice, network, rate);
  if (h < 0) return 0;
  handleA = h;
  dataArriving = false;
  Rx().ReceiveCallbackA.store(&ReadWanFrame);
  OpenInterfaceB(network, rate);
  ConsoleWrite("================  INITIALIZAING T1/E1 DONE ==================\n");
  // Set after B is opened, since OpenWanDevice puts "Starting" in the same status line.
  SetStatusLine1(rate == kE1Rate ? "E1 interface" : "T1 interface");
  return 1;
}

int CloseWanCard() {
  if (Rx().WanInterfaceVariant.load() == 1) return 0;
  for (int which = 0; which < 2; ++which) {
    std::atomic<int>& handle = which == 0 ? handleA : handleB;
    const int h = handle.load();
    if (h < 0) continue;
    // Up to 21 attempts to disable HDLC, with a short pause after each failure. The handle is
    // closed afterwards even if none succeeded.
    for (int k = 0; k < 21; ++k) {
      std::vector<uint8_t> block = WanCommandBlock(kWanDisableHdlc);
      const int result = WanCommand(h, block.data());
      ConsolePrintf("Disable HDLC-%c, rcode = %02X.\n", which == 0 ? 'A' : 'B', unsigned(result));
      if (result == 0) break;
      if (which == 0)
        platform::SleepMs(1);
      else
        std::this_thread::yield();
    }
    CloseHandle(handle);
  }
  ResetWanDevices();
  return 1;
}

// Opens each device under a handle of its own, so it also works after handleA and handleB are
// closed. Devices that do not open are skipped and the command's result is ignored.
void ResetWanDevices() {
  for (const char* name : {kWanStreamDevice, kWanStreamDeviceB}) {
    const int h = WanDriverInUse().Open(name);
    if (h < 0) continue;
    std::vector<uint8_t> block = WanCommandBlock(kWanDisableHdlc);
    WanCommand(h, block.data());
    WanDriverInUse().Close(h);
  }
}

int ReadWanFrame(uint8_t* buffer) {
  // Pulsed on every call, whether or not a frame comes out of it.
  PulseSystemTimer();
  return ReadFrame(handleA.load(), receiveBlockA, buffer, true);
}

int ReadWanFrameB(uint8_t* buffer) {
  // In daisy-chain mode B only sends, so there is nothing to read; the sleep keeps the polling
  // thread from spinning.
  if (Rx().DaisyChainMode.load()) {
    platform::SleepMs(10);
    return 0;
  }
  const int h = handleB.load();
  if (h < 0) {
    platform::SleepMs(1);
    return 0;
  }
  // With primary false, B's frames neither touch dataArriving nor get relayed.
  return ReadFrame(h, receiveBlockB, buffer, false);
}

void RelayToInterfaceB(const uint8_t* frame, int length) {
  const std::vector<uint8_t> block = WanTransmitBlock(frame, length);
  // A refused or failed frame leaves one "e" on the console and is not retried; ReadFrame still
  // returns it to the receive thread.
  if (block.empty() || WanWrite(handleB.load(), block.data()) != 0) ConsoleWrite("e");
}

int WanFlagValue(int, int value) { return unusedWanFlag.load() ? value : 0; }
