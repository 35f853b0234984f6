// A serial port through termios: raw bytes at a fixed speed, with the
// read and write time-outs a Windows communications port takes
// (an interval between bytes, and a total of multiplier x bytes + constant).
//
// Open saves the device's settings and Close puts them back. Tests open the
// slave side of a pseudo-terminal pair and play the device on the master.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct SerialTimeouts {
  uint32_t readIntervalMs = 0;      // longest gap between two received bytes (0: none)
  uint32_t readMultiplierMs = 0;    // per byte asked for
  uint32_t readConstantMs = 0;
  uint32_t writeMultiplierMs = 0;   // per byte written
  uint32_t writeConstantMs = 0;
};

class SerialPort {
 public:
  // Results of Open.
  enum OpenResult {
    kOpened = 0,
    kOpenFailed = 1,       // no such device, or it is in use
    kGetSettingsFailed = 2,
    kSetSettingsFailed = 3,
    kPurgeFailed = 6,
  };

  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens an existing device for reading and writing, exclusively (a second
  // open of the same device fails until this one closes), saves its
  // settings, sets raw 8-bit bytes at `baud` (a termios speed constant such
  // as B2400), no parity, one stop bit, no flow control, DTR and RTS on, and
  // drops whatever waits in either direction.
  int Open(const std::string& device, speed_t baud, const SerialTimeouts& timeouts);
  // Puts the saved settings back and closes the device.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Waits until the output queue is empty (at most maxMs); false when it
  // did not empty in time.
  bool WaitOutputDrained(uint32_t maxMs);
  // Drops the bytes received and not yet read.
  bool PurgeInput();
  // Writes count bytes within the write time-out; returns the number
  // written (fewer when the time-out passed) or -1 on an error.
  int Write(const uint8_t* bytes, size_t count);
  // Reads up to count bytes within the read time-outs; returns the number
  // read (0 when nothing came) or -1 on an error.
  int Read(uint8_t* bytes, size_t count);

 private:
  int fd_ = -1;
  termios saved_{};
  SerialTimeouts timeouts_{};
};

}  // namespace platform
