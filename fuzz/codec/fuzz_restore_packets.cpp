// Feeds arbitrary packet sets to the depacketizer: the input is split into
// packets at 16-bit little-endian sizes that precede each packet.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/depacketizer.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    SetConsoleSinkForTest([](const char*) {});
    return true;
  }();
  (void)quiet;
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 0;
  while (at + 2 <= size && packets.size() < 300) {
    size_t n = size_t(data[at] | data[at + 1] << 8) % 2048;
    at += 2;
    if (n > size - at) n = size - at;
    packets.emplace_back(data + at, data + at + n);  // exact-size buffers
    at += n;
  }
  if (packets.empty()) return 0;
  std::vector<const uint8_t*> pointers;
  std::vector<int> sizes;
  for (auto& p : packets) {
    pointers.push_back(p.data());
    sizes.push_back(int(p.size()));
  }
  // A destination sized from the input, as the transport's frame slot is.
  const size_t capacity = (size % 4096) + 7;
  std::vector<uint8_t> out(capacity);
  RestorePictureFromPackets(int(packets.size()), out.data(), out.size(), pointers.data(), sizes.data());
  JoinPicturePackets(int(packets.size()), out.data(), out.size(), pointers.data(), sizes.data());
  return 0;
}
