// Fuzz target of erasure FEC groups as the receive side restores them. The
// input makes one group: k data packets (2 to 64) of lengths and bytes it
// gives, protected with m parity rows (1 to 8) by the encoder side (as the
// writer does); it says which data packets are lost and which parity
// packets arrive, and may damage the parity packets' fields and bytes.
//
// Input: byte 0 k - 2 (mod 63), byte 1 m - 1 (mod 8), bytes 2-9 the lost
// data packets (bit i: packet i), byte 10 the parity packets that arrive
// (bit r), byte 11 damage: bit 0 rewrites the parity headers' group
// fields, bit 1 XORs the parity bytes with the input, bits 2-7 cut the
// parity packets short; then per packet a length byte and that many bytes
// (taken round the input when it ends).
//
// Checked beside the sanitizers: with undamaged parity and no more losses
// than parity rows arrived, a group restored is rebuilt byte for byte, and a
// group whose rows in use are parity rows 0 to s-1 is always restored. Parity
// row r weighs data packet j with a^(j*r): rows with a gap among them (0, 1,
// 2, 4, 5) can be singular for some losses, and such a group is left alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"
#include "transport/fec.h"
#include "transport/packet_header.h"
#include "transport/receive_state.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest([](const char*) {});
  FecInitTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  const int k = 2 + data[0] % 63, m = 1 + data[1] % 8;
  const uint64_t lost = ReadLE32(data + 2) | uint64_t(ReadLE32(data + 6)) << 32;
  const int arrive = data[10], damage = data[11];
  const uint8_t* rest = data + 12;
  const size_t restSize = size - 12;
  size_t at = 0;
  auto next = [&] { return rest[at++ % restSize]; };

  // The group: k packets with headers of consecutive sequence numbers.
  const uint16_t first = uint16_t(ReadLE16(data) * 7);
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < k; i++) {
    std::vector<uint8_t> p(size_t(kPacketHeaderSize) + next());
    TransportPacketHeader h;
    h.SequenceNumber = uint16_t(first + i);
    h.StreamId = 1;
    h.Type = PT_VIDEO_420;
    h.TimeStamp = 40u * uint32_t(i);
    WritePacketHeader(&h, p.data());
    for (size_t j = kPacketHeaderSize; j < p.size(); j++) p[j] = next();
    packets.push_back(p);
  }
  // The encoder side: rows of the packets, parity rows k..k+m-1.
  Rx().FEC_P_Enable.store(2);
  Rx().FEC_Distance.store(k);
  FecEncodeReset();
  for (const auto& p : packets) FecEncodeAdd(p.data(), int(p.size()), ReadLE16(p.data()));
  FecEncoderGroup& g = CurrentFecEncoderGroup();
  const int B = g.Longest + 2;
  uint8_t* rows[kFecMaxRows];
  for (int i = 0; i < k; i++) rows[i] = g.Rows[i];
  std::vector<std::vector<uint8_t>> parity;
  for (int r = 0; r < m; r++) {
    std::vector<uint8_t> payload(size_t(kErasureFecHeader + B));
    WriteLE16(payload.data(), first);
    payload[2] = uint8_t(k);
    payload[3] = uint8_t(r);
    WriteLE16(payload.data() + 4, uint32_t(B));
    FecEncodeParity(rows, k, B, payload.data() + kErasureFecHeader, k + r);
    if (damage & 1) {
      payload[2] = next();
      payload[3] = next();
      WriteLE16(payload.data() + 4, uint32_t(next()) << 4 | next());
    }
    if (damage & 2)
      for (size_t j = kErasureFecHeader; j < payload.size(); j++) payload[j] ^= next();
    if (damage >> 2) payload.resize(std::min(payload.size(), size_t(damage >> 2)));
    parity.push_back(payload);
  }

  // The receive side, as the restoration does it: the data rows held, then
  // the parity rows that arrived, each payload in a buffer of its own size.
  FecReset();
  int held = 0, missing = 0;
  for (int i = 0; i < k; i++) {
    if ((lost >> i) & 1) {
      missing++;
      continue;
    }
    Check(FecStoreData(packets[size_t(i)].data(), int(packets[size_t(i)].size()), i, B) == 1);
    held++;
  }
  unsigned usedRows = 0;
  for (int r = 0; r < m && held < k; r++) {
    if (!((arrive >> r) & 1)) continue;
    const std::vector<uint8_t>& payload = parity[size_t(r)];
    if (FecStoreParity(payload.data(), int(payload.size())) >= 0) {
      held++;
      usedRows |= 1u << r;
    }
  }
  const bool rowsFromZero = (usedRows & (usedRows + 1)) == 0;
  if (held < k) return 0;
  const int rebuilt = FecRestoreGroup(k);
  uint8_t out[kFecRowSize];
  for (int i = 0; i < k; i++) {
    if (!((lost >> i) & 1)) continue;
    const int n = FEC_E_RestoreGet(out, i);
    if (damage != 0) continue;
    if (rebuilt != missing) {
      Check(!rowsFromZero);
      continue;
    }
    Check(n == int(packets[size_t(i)].size()));
    Check(std::memcmp(out, packets[size_t(i)].data(), size_t(n)) == 0);
  }
  return 0;
}
