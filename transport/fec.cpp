#include "transport/fec.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "transport/data_stack.h"
#include "transport/fec_rows.h"
#include "transport/packet_header.h"
#include "transport/receive_state.h"

uint8_t FecExp[256];
uint8_t FecLog[256];
uint8_t FecInv[256];
uint8_t FecMul[256][256];

namespace {

// Group storage: received rows, rebuilt rows, and the lists the decoder sorts.
uint8_t g_rows[kFecMaxRows][kFecRowSize];
uint8_t g_out[kFecMaxRows][kFecRowSize];
uint8_t* g_rowPtr[kFecMaxRows];
uint8_t* g_outPtr[kFecMaxRows];
int g_index[kFecMaxRows];
int g_rowCount = 0;
int g_B = 0;
int g_groupK = 0;

uint8_t g_inverse[256 * 256];
// The lost rows' coefficients of the received rows they need, row by row.
uint8_t g_rowCoefficients[256 * 256];
uint8_t g_matrix[256 * 256];

FecEncoderGroup g_encoder;

}  // namespace

int ModNN(int x) {
  while (x > 254) x = ((x + 1) & 255) + ((x - 255) >> 8);
  return x;
}

namespace {

void BuildFecTables() {
  // The generator polynomial 1 + x^2 + x^3 + x^4 + x^8, coefficient of x^0 first.
  static const char kPoly[] = "101110001";
  int poly = 0;
  for (int i = 0; i < 9; i++)
    if (kPoly[i] == '1') poly |= 1 << i;
  int v = 1;
  for (int i = 0; i < 255; i++) {
    FecExp[i] = uint8_t(v);
    v <<= 1;
    if (v & 0x100) v ^= poly;
  }
  FecExp[255] = FecExp[0];
  for (int i = 0; i < 255; i++) FecLog[FecExp[i]] = uint8_t(i);
  FecLog[0] = 255;
  FecInv[0] = 0;
  FecInv[1] = 1;
  for (int a = 2; a < 256; a++) FecInv[a] = FecExp[255 - FecLog[a]];
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++)
      FecMul[a][b] = (a == 0 || b == 0) ? 0 : FecExp[ModNN(FecLog[a] + FecLog[b])];
}

}  // namespace

void FecInitTables() {
  // The tables never change: they are built once (every start asks for
  // them before its threads run).
  static std::once_flag built;
  std::call_once(built, &BuildFecTables);
}

void FecReset() {
  Rx().FEC_Packets = 1;
  FecInitTables();
  g_rowCount = 0;
  g_B = 0;
}

void FecResetGroup() {
  g_rowCount = 0;
  g_B = 0;
  if (Rx().FEC_P_Enable.load() == 1) Rx().FEC_Packets = 1;
}

int FecGroupRows() { return g_rowCount; }

int FecStoreData(const uint8_t* bytes, int length, int index, int B) {
  if (g_rowCount >= kFecMaxRows || B < 2 || B > kFecRowSize || length < 0 || length + 2 > B) {
    LogConsoleThrottled("FEC data row of %d bytes does not fit the row length %d; dropped\n", length, B);
    return 0;
  }
  uint8_t* row = g_rows[g_rowCount];
  WriteLE16(row, uint32_t(length));
  std::memcpy(row + 2, bytes, size_t(length));
  std::memset(row + 2 + length, 0, size_t(B - 2 - length));
  g_rowPtr[g_rowCount] = row;
  g_outPtr[g_rowCount] = g_out[g_rowCount];
  g_index[g_rowCount] = index;
  g_rowCount++;
  return 1;
}

int FecStoreParity(const uint8_t* payload, int length) {
  if (length < kErasureFecHeader) {
    LogConsoleThrottled("FEC packet of %d bytes is too short; dropped\n", length);
    return -1;
  }
  int k = payload[2], r = payload[3], B = ReadLE16(payload + 4);
  int coded = length - kErasureFecHeader;
  if (B == 0 || B > kFecRowSize || coded > kFecRowSize || g_rowCount >= kFecMaxRows) {
    LogConsoleThrottled("FEC packet with row length %d (%d bytes) does not fit a %d-byte row; dropped\n", B, coded,
                        kFecRowSize);
    return -1;
  }
  g_B = B;
  uint8_t* row = g_rows[g_rowCount];
  int copy = coded < B ? coded : B;
  std::memcpy(row, payload + kErasureFecHeader, size_t(copy));
  std::memset(row + copy, 0, size_t(kFecRowSize - copy));
  g_rowPtr[g_rowCount] = row;
  g_outPtr[g_rowCount] = g_out[g_rowCount];
  g_index[g_rowCount] = k + r;
  g_rowCount++;
  return g_rowCount >= k ? 1 : 0;
}

int FecRestoreGroup(int k) {
  if (k <= 0 || k > g_rowCount) return 0;
  g_groupK = k;
  return FecDecodeGroup(g_rowPtr, g_outPtr, g_index, k, g_B);
}

// Moves every received data row to the place of its index (parity rows stay
// where they are). Each exchange puts one row in its place for good, so the
// sort ends after at most k of them; a row whose place already holds its own
// index is a second copy of that row, and the group cannot be decoded.
int Sort_FEC_Erasure(uint8_t** rows, uint8_t** outputs, int* indices, int k) {
  (void)outputs;
  for (int i = 0; i < k; i++)
    if (indices[i] < 0 || indices[i] > 512) {
      ConsolePrintf("Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", indices[i], 0);
      return 1;
    }
  int swaps = 0;
  for (int i = 0; i < k; i++) {
    for (int j = indices[i]; j < k && j != i; j = indices[i]) {
      if (indices[j] == j) {
        ConsolePrintf("Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", j, swaps);
        return 1;
      }
      std::swap(rows[i], rows[j]);
      std::swap(indices[i], indices[j]);
      swaps++;
    }
  }
  return 0;
}

int BuildDecoderMatrix_FEC_Erasure(uint8_t* inverse, uint8_t** rows, int* indices, int k) {
  if (k <= 0 || k > kFecMaxRows) return 1;
  // Only the first k rows of the two 256 x 256 matrices take part.
  std::memset(inverse, 0, size_t(k) * 256);
  for (int i = 0; i < k; i++) inverse[i * 256 + i] = 1;
  std::memset(g_matrix, 0, size_t(k) * 256);
  for (int i = 0; i < k; i++) {
    uint8_t* row = g_matrix + i * 256;
    if (indices[i] < k) {
      if (indices[i] != i) {
        ConsolePrintf("BuildDecoderMatrix_FEC_Erasure ERROR: %d should not be at %d\n", indices[i], i);
        return 1;
      }
      row[i] = 1;
    } else {
      int r = indices[i] - k;
      for (int j = 0; j < k; j++) row[j] = FecExp[ModNN(j * r)];
    }
  }
  return InvertMatrix_FEC_Erasure(inverse, g_matrix, rows, indices, k);
}

int InvertMatrix_FEC_Erasure(uint8_t* inverse, uint8_t* matrix, uint8_t** rows, int* indices, int k) {
  (void)rows;
  (void)indices;
  for (int i = 0; i < k; i++) {
    uint8_t* mi = matrix + i * 256;
    uint8_t* vi = inverse + i * 256;
    if (mi[i] == 0) {
      // Pivot by exchanging rows: a later row with a non-zero element in
      // column i takes the place of row i in both matrices. (Exchanging
      // columns together with the received-row list, as the decoder once
      // did, leaves the inverse belonging to other unknowns and rebuilds
      // wrong rows without an error.) Only parity rows ever move: a data
      // row j holds a unit vector with its one at j. The received-row list
      // stays as it is: the inverse maps it to the data rows in order.
      int j = i + 1;
      while (j < k && matrix[j * 256 + i] == 0) j++;
      if (j == k) {
        ConsolePrintf("InvertMatrix_FEC_Erasure ERROR: diagonal element %d = 0\n", i);
        return 1;
      }
      std::swap_ranges(mi, mi + k, matrix + j * 256);
      std::swap_ranges(vi, vi + k, inverse + j * 256);
    }
    if (mi[i] != 1) {
      const uint8_t* m = FecMul[FecInv[mi[i]]];
      for (int c = 0; c < k; c++) {
        mi[c] = m[mi[c]];
        vi[c] = m[vi[c]];
      }
    }
    for (int j = 0; j < k; j++) {
      if (j == i) continue;
      uint8_t c = matrix[j * 256 + i];
      if (!c) continue;
      const uint8_t* m = FecMul[c];
      uint8_t* mj = matrix + j * 256;
      uint8_t* vj = inverse + j * 256;
      for (int col = 0; col < k; col++) {
        mj[col] ^= m[mi[col]];
        vj[col] ^= m[vi[col]];
      }
    }
  }
  return 0;
}

int FecDecodeGroup(uint8_t** rows, uint8_t** outputs, int* indices, int k, int B) {
  if (k <= 0 || k > kFecMaxRows || B <= 0 || B > kFecRowSize) return 0;
  if (Sort_FEC_Erasure(rows, outputs, indices, k)) return 0;
  if (BuildDecoderMatrix_FEC_Erasure(g_inverse, rows, indices, k)) return 0;
  // The lost data rows, each the sum of the received rows its row of the
  // inverse names, rebuilt together in one pass over those rows.
  uint8_t* lost[kFecMaxRows];
  int lostIndex[kFecMaxRows];
  int count = 0;
  for (int i = 0; i < k; i++) {
    uint8_t* out = outputs[i];
    if (!out) continue;
    if (indices[i] == i) {
      std::memcpy(out, rows[i], size_t(B));
      continue;
    }
    lost[count] = out;
    lostIndex[count++] = i;
  }
  if (count == 0) return 0;
  // The received rows some lost row needs, then each lost row's coefficients
  // of them (zero where that row does not need one).
  const uint8_t* sources[kFecMaxRows];
  int columns[kFecMaxRows];
  int used = 0;
  for (int j = 0; j < k; j++)
    for (int l = 0; l < count; l++)
      if (g_inverse[lostIndex[l] * 256 + j]) {
        sources[used] = rows[j];
        columns[used++] = j;
        break;
      }
  for (int l = 0; l < count; l++)
    for (int u = 0; u < used; u++) g_rowCoefficients[l * used + u] = g_inverse[lostIndex[l] * 256 + columns[u]];
  FecDotRows(lost, count, sources, g_rowCoefficients, used, B);
  return count;
}

int FEC_E_RestoreGet(uint8_t* buffer, int i) {
  if (i < 0 || i >= g_groupK) return 0;
  const uint8_t* row = g_outPtr[i];
  int len = ReadLE16(row);
  // A packet needs its 8-byte header and must lie within the row.
  if (len < kPacketHeaderSize || len > 1998 || len + 2 > g_B) {
    ConsolePrintf("FEC_E_RestoreGet error, len=%d\n", len);
    return 0;
  }
  std::memcpy(buffer, row + 2, size_t(len));
  return len;
}

int XorInto(uint8_t* fecPayload, int fecLength, const uint8_t* bytes, int length) {
  if (length < 0 || kXorFecHeader + length > fecLength) return 0;
  uint8_t* d = fecPayload + kXorFecHeader;
  for (int i = 0; i < length; i++) d[i] ^= bytes[i];
  return 1;
}

uint64_t ReadLE64(const uint8_t* b) {
  return uint64_t(ReadLE32(b)) | uint64_t(ReadLE32(b + 4)) << 32;
}

namespace {

// Whether sequence number q is one of the k numbers from S on.
bool InGroup(uint16_t q, uint16_t S, int k) {
  uint16_t end = uint16_t(S + k);
  return (q == S || IsSeqBefore(S, q)) && IsSeqBefore(q, end);
}

}  // namespace

int RestoreErasureGroup(int position, int window, const uint8_t* payload, int length, uint16_t sequence) {
  (void)sequence;
  if (length < kErasureFecHeader) return 0;
  uint16_t S = ReadLE16(payload);
  int k = payload[2];
  int B = ReadLE16(payload + 4);
  if (S == Rx().LastRestoredGroup) return 0;
  // Data of the group held before the FEC packet.
  int data = 0;
  for (int i = 0; i < position; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    if (StackLength(i) != 0 && h.Type != PT_FEC_ERASURE && InGroup(h.SequenceNumber, S, k)) data++;
  }
  if (data >= k) {
    Rx().LastRestoredGroup = S;
    return 0;
  }
  // Matching FEC packets from the position on.
  int fec = 0;
  for (int i = position; i < window; i++) {
    const uint8_t* p = StackPayload(i);
    if (StackHeader(i).Type != PT_FEC_ERASURE || StackLength(i) < kErasureFecHeader) break;
    if (ReadLE16(p) != S || ReadLE16(p + 4) != B) break;
    fec++;
  }
  if (data + fec < k) {
    if (Rx().LastUnrestorableGroup != S && LogLevel.load() > 1)
      LogLine("NOT RESTORED YET   (seq#%5d): data=%d, fec=%d total=%d, index=%d max=%d\n", S, data, fec, data + fec,
              position, window);
    Rx().LastUnrestorableGroup = S;
    return 0;
  }
  if (B < 2 + kPacketHeaderSize || B > kFecRowSize) {
    LogConsoleThrottled("FEC group seq#%d: row length %d does not fit a %d-byte row; not restored\n", S, B,
                        kFecRowSize);
    Rx().LastRestoredGroup = S;
    return 0;
  }
  Rx().FEC_P_Enable = 2;
  FecResetGroup();
  static uint8_t packet[kStackBlockSize + kPacketHeaderSize];
  for (int i = 0; i < position; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    int len = StackLength(i);
    if (len == 0 || h.Type == PT_FEC_ERASURE || !InGroup(h.SequenceNumber, S, k)) continue;
    WritePacketHeader(&h, packet);
    std::memcpy(packet + kPacketHeaderSize, StackPayload(i), size_t(len));
    if (!FecStoreData(packet, len + kPacketHeaderSize, uint16_t(h.SequenceNumber - S), B)) {
      Rx().LastRestoredGroup = S;  // the group does not match its own row length
      return 0;
    }
  }
  for (int i = position; i < window && g_rowCount < k; i++) {
    if (StackHeader(i).Type != PT_FEC_ERASURE) break;
    const uint8_t* p = StackPayload(i);
    if (StackLength(i) < kErasureFecHeader || ReadLE16(p) != S || ReadLE16(p + 4) != B) break;
    if (FecStoreParity(p, StackLength(i)) < 0) break;
  }
  if (FecRestoreGroup(k) == 0) {
    if (LogLevel.load() > 1) LogLine("FEC ERASURE-ERROR\n");
    return 0;
  }
  // Row o holds the packet S + o. A rebuilt row naming another sequence
  // number comes from rows that do not belong together (a damaged packet
  // among them): nothing of the group is stored. (Stored, such a packet
  // left the stack again and the group was rebuilt on the next pull, for
  // ever when another group's look-ahead came in between.)
  for (int o = 0; o < k; o++) {
    const uint8_t* row = g_outPtr[o];
    const int len = ReadLE16(row);
    if (len < kPacketHeaderSize || len + 2 > g_B) continue;  // refused below
    TransportPacketHeader h;
    ReadPacketHeader(&h, row + 2);
    if (h.SequenceNumber != uint16_t(S + o)) {
      LogConsoleThrottled("FEC group seq#%d: rebuilt row %d names seq#%d; group not restored\n", S, o,
                          h.SequenceNumber);
      Rx().LastRestoredGroup = S;
      return 0;
    }
  }
  char line[1100];
  int used = std::snprintf(line, sizeof line, "RESTORED           (seq#%5d): idx=", S);
  int stored = 0;
  for (int o = 0; o < k; o++) {
    int len = FEC_E_RestoreGet(packet, o);
    if (len == 0) continue;
    TransportPacketHeader h;
    ReadPacketHeader(&h, packet);
    bool found = false;
    for (int i = Rx().ThreadedIndex.load() - 1; i >= 0; i--) {
      uint16_t q = StackHeader(i).SequenceNumber;
      if (q == h.SequenceNumber) {
        found = true;
        break;
      }
      if (IsSeqBefore(q, h.SequenceNumber)) break;
    }
    if (found) continue;
    StoreReceivedPacket(&h, packet + kPacketHeaderSize, nullptr, len - kPacketHeaderSize, 1);
    stored++;
    Rx().LastRestoredGroup = S;
    if (used < 1000) used += std::snprintf(line + used, sizeof line - size_t(used), "%2d ", uint16_t(h.SequenceNumber - S));
  }
  if (LogLevel.load() > 1) LogLine("%s(%d packets) %s\n", line, stored, stored ? "OK" : "ERROR!!!!");
  return 1;
}

void RestoreXorParity(int position, uint8_t* payload, int length, uint16_t sequence) {
  (void)sequence;
  if (length < kXorFecHeader) return;
  uint16_t S = ReadLE16(payload);
  int k = payload[2];
  int lengthParity = ReadLE16(payload + 3);
  Rx().FEC_P_Enable = 1;
  if (S == Rx().LastRestoredGroup) return;
  int data = 0;
  for (int i = 0; i < position; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    if (StackLength(i) != 0 && h.Type != PT_FEC_XOR && InGroup(h.SequenceNumber, S, k)) {
      data++;
      lengthParity ^= (StackLength(i) + kPacketHeaderSize) & 0xFFFF;
    }
  }
  if (data >= k) {
    Rx().LastRestoredGroup = S;
    return;
  }
  if (data < k - 1) return;
  // One missing: first check every present packet fits the parity, so the
  // payload is left untouched when the group does not match it.
  int missing = lengthParity;
  if (missing < kPacketHeaderSize + 1 || missing > kPacketHeaderSize + 1992 || kXorFecHeader + missing > length) {
    LogConsoleThrottled("XOR FEC group seq#%d: rebuilt length %d does not fit the FEC packet (%d); dropped\n", S,
                        missing, length);
    Rx().LastRestoredGroup = S;
    return;
  }
  for (int i = 0; i < position; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    int len = StackLength(i);
    if (len == 0 || h.Type == PT_FEC_XOR || !InGroup(h.SequenceNumber, S, k)) continue;
    if (kXorFecHeader + kPacketHeaderSize + len > length) {
      LogConsoleThrottled("XOR FEC group seq#%d: packet of %d bytes is longer than the parity; dropped\n", S, len);
      Rx().LastRestoredGroup = S;
      return;
    }
  }
  uint8_t header[kPacketHeaderSize];
  for (int i = 0; i < position; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    int len = StackLength(i);
    if (len == 0 || h.Type == PT_FEC_XOR || !InGroup(h.SequenceNumber, S, k)) continue;
    WritePacketHeader(&h, header);
    XorInto(payload, length, header, kPacketHeaderSize);
    // The payload continues after the header in the parity.
    XorInto(payload + kPacketHeaderSize, length - kPacketHeaderSize, StackPayload(i), len);
  }
  Rx().LastRestoredGroup = S;
  TransportPacketHeader h;
  ReadPacketHeader(&h, payload + kXorFecHeader);
  static uint8_t rebuilt[kMaxPacketSize];
  std::memcpy(rebuilt, payload + kXorFecHeader + kPacketHeaderSize, size_t(missing - kPacketHeaderSize));
  StoreReceivedPacket(&h, rebuilt, nullptr, missing - kPacketHeaderSize, 1);
}

FecEncoderGroup& CurrentFecEncoderGroup() { return g_encoder; }

void FecEncodeReset() {
  g_encoder.Count = 0;
  g_encoder.Longest = 0;
  g_encoder.LengthXor = 0;
  std::memset(g_encoder.Parity, 0, sizeof g_encoder.Parity);
}

int FecEncodeAdd(const uint8_t* bytes, int length, uint16_t sequence) {
  FecEncoderGroup& g = g_encoder;
  if (length <= 0 || length + 2 > kFecRowSize || g.Count >= kFecMaxRows) return 0;
  if (g.Count == 0) {
    g.FirstSequence = sequence;
    g.Longest = 0;
    g.LengthXor = 0;
    std::memset(g.Parity, 0, sizeof g.Parity);
  }
  if (Rx().FEC_P_Enable.load() == 1) {
    for (int i = 0; i < length; i++) g.Parity[i] ^= bytes[i];
    g.LengthXor ^= uint16_t(length);
  } else {
    uint8_t* row = g.Rows[g.Count];
    WriteLE16(row, uint32_t(length));
    std::memcpy(row + 2, bytes, size_t(length));
    std::memset(row + 2 + length, 0, size_t(kFecRowSize - 2 - length));
  }
  if (length > g.Longest) g.Longest = length;
  g.Count++;
  return g.Count >= Rx().FEC_Distance.load() ? 1 : 0;
}

void FecEncodeParity(uint8_t* const* rows, int k, int B, uint8_t* out, int index) {
  const int r = index - k;
  uint8_t coefficients[kFecMaxRows];
  const int count = k < kFecMaxRows ? k : kFecMaxRows;
  for (int i = 0; i < count; i++) coefficients[i] = FecExp[ModNN(i * r)];
  FecDotRow(out, rows, coefficients, count, B);
}
