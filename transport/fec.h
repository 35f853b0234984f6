// FEC restoration: XOR parity groups (0xFE) rebuild one lost packet, erasure
// coded groups (0xF9, a systematic code over GF(2^8) with primitive polynomial
// x^8+x^4+x^3+x^2+1) rebuild as many lost packets as parity packets arrived.
// Also the encoder side that makes those parity packets.
#pragma once

#include <cstdint>

#include "transport/process_globals.h"
#include "transport/transport_context.h"

constexpr int kFecMaxRows = 256;
constexpr int kFecRowSize = 4096;
constexpr int kXorFecHeader = 5;      // S, k, length parity
constexpr int kErasureFecHeader = 6;  // S, k, r, B

int ModNN(int x);

void FecInitTables();
void FecReset();
void FecResetGroup();
// Adds a data row (16-bit length, bytes, zeros up to B); 0 when it does not fit.
int FecStoreData(const uint8_t* bytes, int length, int index, int B);
// Adds the coded row of a 0xF9 payload; 1 once k rows are held, 0 before,
// -1 when the packet does not fit the group storage (dropped).
int FecStoreParity(const uint8_t* payload, int length);
int FecRestoreGroup(int k);
int FecDecodeGroup(uint8_t** rows, uint8_t** outputs, int* indices, int k, int B);
int Sort_FEC_Erasure(uint8_t** rows, uint8_t** outputs, int* indices, int k);
int BuildDecoderMatrix_FEC_Erasure(uint8_t* inverse, uint8_t** rows, int* indices, int k);
int InvertMatrix_FEC_Erasure(uint8_t* inverse, uint8_t* matrix, uint8_t** rows, int* indices, int k);
// Copies rebuilt row i's packet bytes out; returns its length, 0 when the
// length does not describe a packet that fits the row.
int FEC_E_RestoreGet(uint8_t* buffer, int i);
// XORs length bytes into the FEC payload from byte 5 on; 0 (nothing done)
// when they would pass fecLength.
int XorInto(uint8_t* fecPayload, int fecLength, const uint8_t* bytes, int length);
uint64_t ReadLE64(const uint8_t* bytes);

// The two drivers called with the FEC packet's position in the buffer, under
// DataStackLock. RestoreErasureGroup returns 1 when it rebuilt, else 0.
int RestoreErasureGroup(int position, int window, const uint8_t* payload, int length, uint16_t sequence);
void RestoreXorParity(int position, uint8_t* payload, int length, uint16_t sequence);

// Rows held by the group being decoded, and the row length (tests).
int FecGroupRows();

// Encoder side. FecEncodeAdd adds one packet (header and payload, length
// bytes) to the group being protected, as FEC_P_Enable says: 1 XORs it into
// the parity buffer, 2 keeps it as a row (B = longest + 2). Returns 1 when
// the group holds FEC_Distance packets.
int FecEncodeAdd(const uint8_t* bytes, int length, uint16_t sequence);
// Parity row `index` (k + r) of the k rows of length B into out.
void FecEncodeParity(uint8_t* const* rows, int k, int B, uint8_t* out, int index);

// The group being protected, for the writer.
struct FecEncoderGroup {
  int Count = 0;
  uint16_t FirstSequence = 0;
  int Longest = 0;        // longest packet (header + payload)
  uint16_t LengthXor = 0;
  uint8_t Parity[kFecRowSize];         // XOR of the packets
  uint8_t Rows[kFecMaxRows][kFecRowSize];  // erasure rows
};
FecEncoderGroup& CurrentFecEncoderGroup();
void FecEncodeReset();
