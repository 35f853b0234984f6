// Fuzz target of the T1/E1 card's input. The input is what the card's
// driver answers: a flags byte (E1, daisy chain), the answers to the open
// sequence's calls (each command's result code, the line configuration's
// presence byte), then receive blocks led by 16-bit lengths. Each block goes
// through the receive callback (status, length, error flags, the frame's
// bound) and every frame it gives through the receive step into the jitter
// buffer and on to frames, as fuzz_receive_packets does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "transport/data_stack.h"
#include "transport/frame_stack.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "transport/test_hooks.h"
#include "transport/wan_card.h"
#include "receive_fuzz_support.h"

namespace {

void Quiet(const char*) {}

class FuzzDriver : public platform::WanDriver {
 public:
  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  int Open(const std::string&) override { return 3; }
  void Close(int) override {}
  bool Control(int, uint32_t code, uint8_t* buffer, size_t size) override {
    // Once the input is used up, every call succeeds (the close is quick).
    const int answer = pos_ < size_ ? data_[pos_++] : 1;
    if (answer == 0xFF) return false;  // the call fails
    if (code == kWanCommandCode && size > 4) buffer[4] = uint8_t(answer & 1 ? 0 : answer);
    if (code == kWanLineConfigCode && size > 12) buffer[12] = uint8_t(answer & 2 ? 0 : 0xAA);
    return true;
  }
  bool Read(int, uint8_t* buffer, size_t size) override {
    if (pos_ + 2 > size_) return false;
    size_t n = ReadLE16(data_ + pos_);
    pos_ += 2;
    if (n > size_ - pos_) n = size_ - pos_;
    if (n > size) n = size;
    std::memset(buffer, 0, 16);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool Write(int, const uint8_t*, size_t) override { return true; }
  bool More() const { return pos_ + 2 <= size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
};

FuzzDriver driver;
std::vector<uint8_t> receiveBuffer(kReceiveBufferSize);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest(&Quiet);
  SetWanDriver(&driver);
  receive_fuzz::AllocateReceiveBuffers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  receive_fuzz::ResetReceivePath();
  Rx().NETWORK_JITTER.store(data[0] >> 4 & 7);
  ResetWanCardForTest();
  Rx().DaisyChainMode = data[0] >> 1 & 3;
  driver.Reset(data + 1, size - 1);
  if (!InitWanCard(0, data[0] & 1 ? kE1Rate : kT1Rate)) return 0;
  for (int frames = 0; driver.More() && frames < 4096 && EmergencyExit.load() == 0; ++frames) {
    const int length = ReadWanFrame(receiveBuffer.data());
    if (length < 0 || length > kWanMaxFrame) __builtin_trap();  // the callback's bound
    if (length > 0 && !HandleReceivedPacket(receiveBuffer.data(), length, 0, 0)) break;
    receive_fuzz::TakeFrames();
  }
  CloseWanCard();
  return 0;
}
