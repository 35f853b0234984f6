// The binary decision of both arithmetic decoders in the form their loops run
// it: the state in registers for a whole run of decisions, the input taken
// three bytes at a time, one table read and no branch on the decided symbol.
//
// The decision as the format defines it keeps a range R (128..255 between
// decisions), a low end B and a value V (24-bit values, doubled by every
// renormalising shift, V taking the next input bit), and cuts B and V to 24
// bits and lowers R to 0xFFFFFF - B whenever the eighth bit of an input byte
// has been taken. Here the decoder keeps instead:
// - D = V - B, the only thing a decision compares, inside a 64-bit window
//   that also holds the next `bits` input bits below it (a shift then costs
//   nothing but `bits -= shift`);
// - B modulo 2^32, whose low 24 + (bits taken of the current byte) bits are
//   those of the format's B;
// - R twice: as the last decision selected it (1..255; the table index) and
//   renormalised.
// While 0 <= D < R (every state an encoder makes), every decision keeps it so
// and the cut at a byte's end changes neither D nor R unless the 24-bit B at
// that moment is 0xFFFF00 or more; then bits 15..23 of B are all ones after
// the shifts that follow in the same byte, which is what the decision tests
// (about one decision in 512 of a random stream). That case, and every
// decision while D is outside [0, R) (input no encoder made), go through the
// exact renormalisation, so any input decodes exactly as the format says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Inlined also where the optimiser would not (the sanitizer builds at -O1):
// called out of line, a decision is several times slower.
#define QV_BIN_INLINE inline __attribute__((always_inline))

// One adaptive binary model: the counts of the two symbols seen so far
// (count0, read as false, in bits 16..23 of `counts`; count1 in bits 0..7;
// the bits between them catch a count that passes 255) and what a decision
// needs of them (`info`, see ModelInfoOf).
struct BinModel {
  uint32_t counts;
  uint32_t info;
};

namespace bin_coding {

// The smallest and largest log share of the unlikely symbol,
// LogTable[smaller count + 1] - LogTable[count0 + count1 + 2] + 68.
constexpr int kMinShare = -475;
constexpr int kShareRows = 1 - kMinShare + 1;

// RangeRows[(share - kMinShare) * 256 + r]: the likely symbol's part of the
// range R - ExpTable[LogTable[R] + share], where R is r renormalised (shifted
// left until it is 128 or more). Indexed by the range a decision selected,
// before its renormalisation, so the next decision's table read does not wait
// for the shift.
// (Hidden, so that position-independent code reaches both tables without
// an indirection.)
extern uint8_t RangeRows[kShareRows * 256] __attribute__((visibility("hidden")));

// What a decision needs of a model's counts: bit 0 the likely symbol (1 only
// when count1 > count0), bits 8 and up the offset of the counts' row in
// RangeRows, LogTable[smaller + 1] - LogTable[count0 + count1 + 2] + 68 -
// kMinShare rows in, read from two small tables:
// ShareOfSmaller[c] = (LogTable[c + 1] + 68 - kMinShare) * 256 and
// ShareOfTotal[t] = LogTable[t + 2] * 256.
extern int32_t ShareOfSmaller[256] __attribute__((visibility("hidden")));
extern int32_t ShareOfTotal[511] __attribute__((visibility("hidden")));
constexpr uint32_t kInfoLikely = 1;
constexpr uint32_t kInfoRowMask = ~0xFFu;
// A count that passed 255 in `counts`.
constexpr uint32_t kCountOverflow = 0x01000100;

QV_BIN_INLINE uint32_t ModelInfoOf(uint32_t counts) {
  const uint32_t c0 = counts >> 16, c1 = counts & 0xFF;
  const uint32_t smaller = c1 < c0 ? c1 : c0;
  const uint32_t likely = c1 > c0 ? 1u : 0u;
  return uint32_t(ShareOfSmaller[smaller] - ShareOfTotal[c0 + c1]) | likely;
}

// Builds the tables from LogTable and ExpTable (done before main).
void BuildDecisionTables();

// A model with count0 in the high and count1 in the low byte of `counts`.
QV_BIN_INLINE BinModel ModelWithCounts(uint32_t counts) {
  const uint32_t spread = (counts & 0xFF00) << 8 | (counts & 0xFF);
  return BinModel{spread, ModelInfoOf(spread)};
}
QV_BIN_INLINE uint16_t CountsOf(const BinModel& m) { return uint16_t(m.counts >> 8 | (m.counts & 0xFF)); }

// The state one run of decisions keeps in registers.
struct DecisionState {
  int64_t window;  // D * 2^bits + the next `bits` input bits
  uint32_t index;  // the range as the last decision selected it, 1..255
  uint32_t range;  // index renormalised, 128..255
  int bits;        // input bits held below D, 8..31 between decisions
  uint32_t base;   // B modulo 2^32
};

// Bits 15..23 of the base: all ones after a byte's end where the cut or the
// cap could change the state.
constexpr uint32_t kGuardBits = 0xFF8000;

// What the decisions read rarely, kept in memory: the input, the guard and
// the damage.
struct DecisionInput {
  const uint8_t* next;  // the next input byte not yet in the window
  const uint8_t* end;   // input bytes from here on read as 0
  uint32_t guard;       // kGuardBits while D is outside [0, R): every decision renormalises exactly
  bool damaged;         // a state no encoder makes, or a prefix longer than any value
  bool startedPastEnd;  // the two starting bytes were missing: damage at the first decision
};

// The state over input [data, end) with the first two bytes as V and the
// current byte.
DecisionState StartDecisions(const uint8_t* data, DecisionInput* in);
// The format's renormalisation of the decision whose selected range was
// `selected` and whose fast shift by `shift` has been applied to s: redone
// bit-exactly across the byte's end that shift crossed, if any.
DecisionState RenormaliseExactly(DecisionState s, uint32_t selected, int shift, DecisionInput* in);
// Three more input bytes into the window, those past the end as 0.
DecisionState RefillNearEnd(DecisionState s, DecisionInput* in);

// The byte position after the current input byte, counted from data (the
// position a byte-at-a-time reader would stand at).
QV_BIN_INLINE size_t BytesTaken(const DecisionState& s, const DecisionInput& in, const uint8_t* data) {
  return size_t(in.next - data) - size_t((s.bits + 7) >> 3) + 1;
}
// Whether the decoder has read past its input: the current byte lies at or
// past the end (not yet for a decoder whose starting bytes were missing and
// that has decided nothing).
QV_BIN_INLINE bool ReadPastEnd(const DecisionState& s, const DecisionInput& in) {
  return !in.startedPastEnd && in.next - ((s.bits + 7) >> 3) >= in.end;
}
QV_BIN_INLINE bool Damaged(const DecisionState& s, const DecisionInput& in) { return in.damaged || ReadPastEnd(s, in); }

// One binary decision with model m; returns the symbol and updates the model.
QV_BIN_INLINE int Decide(DecisionState& s, BinModel& m, DecisionInput* in) {
  const uint32_t info = m.info;
  const uint32_t lower = RangeRows[(info & kInfoRowMask) + s.index];
  // The likely symbol owns [B, B + lower), the unlikely one the rest of R.
  const int64_t lowerScaled = int64_t(lower) << s.bits;
  uint32_t selected = lower;
  uint32_t unlikely;
#if defined(__x86_64__)
  // Conditional moves: the symbol is as hard to predict as the input is
  // well compressed, and a branch on it would be mispredicted that often.
  int64_t reduced = s.window;
  asm("sub %[scaled], %[reduced]\n\t"
      "cmovge %[reduced], %[window]\n\t"
      "cmovge %[q], %[selected]\n\t"
      "cmovge %[raised], %[base]\n\t"
      "setge %b[unlikely]\n\t"
      : [reduced] "+&r"(reduced), [window] "+r"(s.window), [selected] "+r"(selected), [base] "+r"(s.base),
        [unlikely] "=&q"(unlikely)
      : [scaled] "r"(lowerScaled), [q] "r"(s.range - lower), [raised] "r"(s.base + lower)
      : "cc");
  unlikely &= 1;
#else
  unlikely = s.window >= lowerScaled ? 1 : 0;
  const uint32_t mask = 0u - unlikely;
  selected ^= (lower ^ (s.range - lower)) & mask;
  s.window -= lowerScaled & int64_t(int32_t(mask));
  s.base += lower & mask;
#endif
  const uint32_t symbol = unlikely ^ (info & kInfoLikely);
  // The decided symbol's count grows by one; at 255 both counts are halved.
  uint32_t counts = m.counts + (symbol ? 1u : 0x10000u);
  if (counts & kCountOverflow) [[unlikely]]
    counts = (m.counts >> 1) & 0x7F007F;
  m.counts = counts;
  m.info = ModelInfoOf(counts);
  // Renormalise: every shift that brings R to 128 or more, at once.
  const int shift = __builtin_clz(selected) - 24;
  s.index = selected;
  s.range = selected << shift;
  s.bits -= shift;
  s.base <<= shift;
  if (((s.base | in->guard) & kGuardBits) == kGuardBits) [[unlikely]]
    s = RenormaliseExactly(s, selected, shift, in);
  if (s.bits < 8) [[unlikely]] {
    if (in->end - in->next >= 4) {
      uint32_t word;
      std::memcpy(&word, in->next, 4);
      s.window = int64_t(uint64_t(s.window) << 24 | __builtin_bswap32(word) >> 8);
      s.bits += 24;
      in->next += 3;
    } else {
      s = RefillNearEnd(s, in);
    }
  }
  return int(symbol);
}

}  // namespace bin_coding
