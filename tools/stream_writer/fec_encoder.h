// The encoder's side of the stream's forward error correction, written from
// the format: XOR parity over a group of packets, and the systematic
// erasure code over GF(2^8) (primitive polynomial x^8 + x^4 + x^3 + x^2 + 1)
// whose parity row r is the sum over the group's rows i of alpha^(i r) x
// row i (alpha = 2; row 0 of the parity is the plain XOR). The writer's own:
// the decoder's restoring side shares nothing with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvw {

// Multiplication in GF(2^8), and alpha^e (e taken mod 255).
uint8_t GfMultiply(uint8_t a, uint8_t b);
uint8_t GfPower(int e);

// A group's data packets as the receive side holds them: header (with the
// current type codes) and payload.
using FecGroup = std::vector<std::vector<uint8_t>>;

// The payload of the XOR parity packet (type 0xFE) of a group whose first
// sequence number is first: first (16 bits), the packet count, the XOR of
// the packet lengths (16 bits), then the XOR of the packets, each
// zero-extended to the longest.
std::vector<uint8_t> XorParityPayload(const FecGroup& group, uint16_t first);

// The rows of the erasure code: each packet's length (16 bits), then the
// packet, zero-padded to the row length (the longest packet + 2).
size_t ErasureRowLength(const FecGroup& group);
std::vector<uint8_t> ErasureRow(const std::vector<uint8_t>& packet, size_t rowLength);
// Parity row r of the rows.
std::vector<uint8_t> ErasureParityRow(const std::vector<std::vector<uint8_t>>& rows, int r);
// The payload of erasure parity packet r (type 0xF9): first (16 bits), the
// packet count, r, the row length (16 bits), then parity row r.
std::vector<uint8_t> ErasureParityPayload(const FecGroup& group, uint16_t first, int r);

}  // namespace qvw
