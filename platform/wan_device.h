// The T1/E1 card's driver: devices opened by name and driven by
// device-control calls (a command block, the line configuration, a receive
// block, a transmit block, the status). There is no such driver on Linux:
// the device-file driver below opens the device files a resolver names (so
// detection finds a card only where one is configured) and fails every
// control, read and write call. The socket driver hands every call to a
// process that plays the card behind a local socket (a test's scripted
// card, or a bridge to a card of another kind). Tests install a scripted
// driver in the process as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class WanDriver {
 public:
  virtual ~WanDriver() = default;
  // Opens the device of that name ("\\\\.\\SANGSTRM0", ...); a handle of 0
  // or more, or -1.
  virtual int Open(const std::string& name) = 0;
  virtual void Close(int handle) = 0;
  // One device-control call: `size` bytes of buffer go in and the answer
  // comes back in the same bytes. False when the call failed.
  virtual bool Control(int handle, uint32_t code, uint8_t* buffer, size_t size) = 0;
  // Reads one receive block into buffer (at most size bytes).
  virtual bool Read(int handle, uint8_t* buffer, size_t size) = 0;
  // Writes one transmit block.
  virtual bool Write(int handle, const uint8_t* buffer, size_t size) = 0;
};

// The device-file driver: resolve gives the path of a device name ("" when
// none is configured).
std::unique_ptr<WanDriver> MakeDeviceFileWanDriver(std::function<std::string(const std::string&)> resolve);

// The socket driver: connects to the Unix sequenced-packet socket at path
// at its first call, and sends each call there as one message, answered by
// one message (ServeWanDriverCalls speaks the other end). Calls from
// several threads take turns. A call fails when the socket cannot be
// reached, or its answer is malformed or does not come within 10 seconds.
std::unique_ptr<WanDriver> MakeSocketWanDriver(const std::string& path);
// Answers the calls of one connected socket driver (fd: the accepted
// connection) through driver, until the connection ends.
void ServeWanDriverCalls(int fd, WanDriver& driver);

}  // namespace platform
