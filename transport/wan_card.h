// The T1/E1 card: the presence test and the input, one transport packet per
// HDLC frame, through the card's driver (platform/wan_device.h).
//
// On Linux there is no driver for the card: the device-file driver finds a
// card only at the device files the settings name ("WanDevice_SANGSTRM0",
// "WanDevice_WANPIPE1_IF0", "WanDevice_WANPIPE3_IF0", "WanDevice_SANGSTRM1")
// and its control calls fail, so such an input does not start. A card can
// be played behind a socket (QUELLVANE_WAN_DEVICE=socket:PATH); tests play
// it with a scripted driver, in the process or behind such a socket, and
// "/t1" and "/e1" then play through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wan_device.h"
#include "transport/transport_context.h"

// The device names.
extern const char* const kWanStreamDevice;      // "\\\\.\\SANGSTRM0"
extern const char* const kWanStreamDeviceB;     // "\\\\.\\SANGSTRM1"
extern const char* const kWanInterfaceDevice1;  // "\\\\.\\WANPIPE1_IF0"
extern const char* const kWanInterfaceDevice3;  // "\\\\.\\WANPIPE3_IF0"

// Driver control codes.
constexpr uint32_t kWanCommandCode = 0x220028;
constexpr uint32_t kWanLineConfigCode = 0x220038;
constexpr uint32_t kWanReadCode = 0x220031;
constexpr uint32_t kWanWriteCode = 0x22002E;
constexpr uint32_t kWanStatusCode = 0x22003C;
// Commands.
constexpr uint8_t kWanDisableHdlc = 0x25;
constexpr uint8_t kWanEnableHdlc = 0x24;
constexpr uint8_t kWanSetHdlcConfig = 0x22;
constexpr uint8_t kWanReadFt1Config = 0x19;
constexpr uint8_t kWanSetFt1Config = 0x18;
constexpr uint8_t kWanCallFailed = 0x7D;  // the result of a failed driver call
// Block sizes.
constexpr int kWanCommandHeader = 16;
constexpr int kWanLineConfigSize = 16;
constexpr int kWanReceiveBlockSize = 15000;
constexpr int kWanReceiveHeader = 16;
constexpr int kWanTransmitBlockSize = 15358;
constexpr int kWanStatusSize = 2048;
constexpr int kWanMaxFrame = 2048;
constexpr int kE1Rate = 2048000;
constexpr int kT1Rate = 1544000;

// The driver in use: the one a test set, else the one the environment
// variable QUELLVANE_WAN_DEVICE chooses ("socket:PATH": a card played
// behind that Unix socket, see platform::MakeSocketWanDriver), else the
// device-file driver.
platform::WanDriver& WanDriverInUse();
void SetWanDriver(platform::WanDriver* driver);
// Where the card is looked for, for messages ("at the device files ...").
std::string WanCardPlace();

// The blocks, byte for byte.
std::vector<uint8_t> WanCommandBlock(uint8_t command);  // with the command's data
std::vector<uint8_t> WanLineConfigBlock(bool e1, int daisyChainMode);
std::vector<uint8_t> WanTransmitBlock(const uint8_t* frame, int length);

int DetectWanCard();
// Starts interface A, the input (ReceiveCallbackA), and interface B when the
// card has the second stream device: the second input (ReceiveCallbackB),
// or in daisy-chain mode where A's frames are passed on.
int InitWanCard(int network, int rate);
int CloseWanCard();
// Receive callbacks of interfaces A and B: the frame into buffer (at most
// 2,048 bytes, then a source address and port of 0), its length or 0.
// ReadWanFrameB waits 10 ms in daisy-chain mode and 1 ms without interface
// B, and reads nothing then.
int ReadWanFrame(uint8_t* buffer);
int ReadWanFrameB(uint8_t* buffer);

int OpenWanDevice(int interfaceNumber, const char* name, int network, int rate);
int WanCommand(int handle, uint8_t* block);
void WanSetLineConfig(int handle, uint8_t* block);
int WanRead(int handle, uint8_t* buffer, int size);
int WanWrite(int handle, const uint8_t* block);
void WanGetStatus(int handle, uint8_t* block);
void ResetWanDevices();
void RelayToInterfaceB(const uint8_t* frame, int length);
void PrintWanResult(const uint8_t* block);
int WanFlagValue(int any, int value);
