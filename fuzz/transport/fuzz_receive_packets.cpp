// Fuzz target of the receive path's packet handling. The input is a run of
// packets, each led by a 16-bit little-endian length; each packet goes
// through the receive step (wrappers, header, metadata, restart packets,
// duplicate test, jitter buffer) and everything released is parsed into
// frames (captions, ancillary words, audio decoders, picture packets and the
// depacketizer), which are taken at once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "foundation/test_hooks.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/receive_thread.h"
#include "receive_fuzz_support.h"

namespace {

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest(&Quiet);
  receive_fuzz::AllocateReceiveBuffers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  receive_fuzz::ResetReceivePath();
  Rx().NETWORK_JITTER.store(data[0] & 7);
  static const int kSlices[4] = {0, 2, 4, 8};
  Rx().Enable2Slice.store(kSlices[(data[0] >> 3) & 3]);
  Rx().EndOfFileReached.store((data[0] & 0x20) != 0);
  size_t pos = 1;
  while (pos + 2 <= size) {
    size_t len = size_t(data[pos] | data[pos + 1] << 8) % 2100;
    pos += 2;
    if (len > size - pos) len = size - pos;
    // An exact-size copy: any read past the packet is caught.
    std::vector<uint8_t> packet(data + pos, data + pos + len);
    pos += len;
    if (!HandleReceivedPacket(packet.data(), int(len), 0x0100007F, 1770)) {
      EndMetadataProcessing();
      EmergencyExit.store(0);
    }
    receive_fuzz::TakeFrames();
  }
  Rx().EndOfFileReached.store(1);
  receive_fuzz::TakeFrames();
  EmergencyExit.store(0);
  return 0;
}
