/*
 * Works in GF(2^8) to build parity payloads for groups of packets, using logarithm tables made
 * once on first use. The XOR form folds the raw packets together. The erasure form first pads each
 * packet into an equal-length row led by its size, then sums the rows with coefficients that
 * depend on row position and parity number, so the group's order matters there.
 */
#include "tools/stream_writer/fec_encoder.h"

#include <algorithm>

#include "tools/stream_writer/wire_format.h"

namespace qvw {

namespace {

struct GaloisField {
  uint8_t exp[255];
  int log[256];
  GaloisField() {
    // Powers of alpha = 2, reduced by the primitive polynomial 0x11D.
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = uint8_t(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    // Zero is no power of 2 and has no logarithm, so GfMultiply has to return before it reads this
    // entry.
    log[0] = -1;
  }
};

const GaloisField& Field() {
  static const GaloisField field;
  return field;
}

}  // namespace

uint8_t GfMultiply(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const GaloisField& f = Field();
  // Adding logarithms multiplies, and exponents wrap at 255: 2 times 0x80 has logs 1 + 7 = 8, and
  // exp[8] is 0x1D.
  return f.exp[(f.log[a] + f.log[b]) % 255];
}

// The second remainder lifts negative exponents into the table's range: -1 becomes 254.
uint8_t GfPower(int e) { return Field().exp[((e % 255) + 255) % 255]; }

std::vector<uint8_t> XorParityPayload(const FecGroup& group, uint16_t first) {
  size_t longest = 0;
  unsigned lengths = 0;
  for (const auto& p : group) {
    longest = std::max(longest, p.size());
    // XORing this with the lengths of all packets but one leaves the missing one's length, which
    // tells where its zero padding starts.
    lengths ^= unsigned(p.size());
  }
  std::vector<uint8_t> out(5 + longest, 0);
  wire::Put16(out.data(), first);
  out[2] = uint8_t(group.size());
  wire::Put16(out.data() + 3, lengths);
  for (const auto& p : group)
    for (size_t i = 0; i < p.size(); ++i) out[5 + i] ^= p[i];
  return out;
}

size_t ErasureRowLength(const FecGroup& group) {
  size_t longest = 0;
  for (const auto& p : group) longest = std::max(longest, p.size());
  return longest + 2;
}

std::vector<uint8_t> ErasureRow(const std::vector<uint8_t>& packet, size_t rowLength) {
  std::vector<uint8_t> row(rowLength, 0);
  wire::Put16(row.data(), uint32_t(packet.size()));
  std::copy(packet.begin(), packet.end(), row.begin() + 2);
  return row;
}

std::vector<uint8_t> ErasureParityRow(const std::vector<std::vector<uint8_t>>& rows, int r) {
  std::vector<uint8_t> parity(rows.empty() ? 0 : rows[0].size(), 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    // For r = 0 every coefficient is 1; for r = 1 the rows are weighted 1, 2, 4 and so on.
    const uint8_t c = GfPower(int(i) * r);
    for (size_t b = 0; b < parity.size(); ++b) parity[b] ^= GfMultiply(c, rows[i][b]);
  }
  return parity;
}

std::vector<uint8_t> ErasureParityPayload(const FecGroup& group, uint16_t first, int r) {
  const size_t length = ErasureRowLength(group);
  std::vector<std::vector<uint8_t>> rows;
  for (const auto& p : group) rows.push_back(ErasureRow(p, length));
  std::vector<uint8_t> out(6);
  wire::Put16(out.data(), first);
  out[2] = uint8_t(group.size());
  out[3] = uint8_t(r);
  wire::Put16(out.data() + 4, uint32_t(length));
  const std::vector<uint8_t> parity = ErasureParityRow(rows, r);
  out.insert(out.end(), parity.begin(), parity.end());
  return out;
}

}  // namespace qvw
