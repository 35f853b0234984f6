// The binary decision of both arithmetic decoders in the form their loops run
// it: the state in registers for a whole run of decisions, the input taken
// six bytes at a time, one table read and no branch on the decided symbol.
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
// - R as the last decision selected it (1..255; the table index), its
//   renormalising shift left for the next decision to take, together with
//   the table read it does not wait for.
// Every encoder keeps V inside [B, B + R), so 0 <= D < R; each decision and
// shift keeps it so, and the cut at a byte's end changes neither D nor R
// unless the 24-bit B at that moment is 0xFFFF00 or more. Then bits 15..23 of
// B are all ones after the shifts that follow in the same byte, which is what
// a decision tests (about one decision in 512 of a random stream), and the
// cut and the cap are redone exactly. A state with D outside [0, R) comes
// from no encoder: the decoder is then damaged, as when its range empties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Inlined also where the optimiser would not (the sanitizer builds at -O1):
// called out of line, a decision is several times slower.
#define QV_BIN_INLINE inline __attribute__((always_inline))

// One adaptive binary model: the counts of the two symbols seen so far
// (count0, read as false, in the high byte of `counts`; count1 in the low
// byte) and what a decision needs of them, ModelInfo[counts].
struct BinModel {
  uint16_t counts;
  uint16_t info;
};

namespace bin_coding {

// The smallest and largest log share of the unlikely symbol,
// LogTable[smaller count + 1] - LogTable[count0 + count1 + 2] + 68.
constexpr int kMinShare = -475;
constexpr int kShareRows = 1 - kMinShare + 1;

// The renormalisation of a selected range r (1..255): the shift that brings
// it to 128 or more, the range after it and 2^shift.
struct Renormalisation {
  uint8_t range;
  uint8_t shift;
  uint16_t scale;
};
// The arithmetic decoder's tables, built before main and read by every
// slice thread: process-wide. Reached by their own names below. One object,
// so that the decision loops keep one address for all of them, and RangeRows
// first in it: a decision's row is then that address plus the row's offset.
struct DecisionTableSet {
  uint8_t RangeRows[kShareRows * 256];
  uint32_t CountFull[2];
  uint32_t CountStep[2];
  uint16_t ModelInfo[65536];
  Renormalisation RenormalisationOf[256];
};
extern DecisionTableSet DecisionTables __attribute__((visibility("hidden")));

// RangeRows[(share - kMinShare) * 256 + r]: the likely symbol's part of the
// range R - ExpTable[LogTable[R] + share], where R is r renormalised (shifted
// left until it is 128 or more). Indexed by the range a decision selected,
// before its renormalisation, so the next decision's table read does not wait
// for the shift.
// (Hidden, so that position-independent code reaches both tables without
// an indirection.)
inline constexpr auto& RangeRows = DecisionTables.RangeRows;

// ModelInfo[count0 << 8 | count1]: bit 0 the likely symbol (1 only when
// count1 > count0), bit 1 count0 is 255, bit 2 count1 is 255, bits 3 and up
// the counts' row in RangeRows, LogTable[smaller + 1] -
// LogTable[count0 + count1 + 2] + 68 - kMinShare. Two bytes an entry: the
// counts of a model walk the table (a step of count0 is 256 entries away),
// and a smaller table misses the first-level cache less often.
inline constexpr auto& ModelInfo = DecisionTables.ModelInfo;
constexpr uint32_t kInfoLikely = 1;
constexpr int kInfoRowShift = 3;
// The offset of an info's row in RangeRows.
QV_BIN_INLINE uint32_t RowOffset(uint32_t info) { return (info << (8 - kInfoRowShift)) & ~0xFFu; }
// The bit of ModelInfo that says a symbol's count is 255 ({2, 4}), and what
// a decided symbol adds to the counts ({0x100, 1}), by symbol. Beside the
// other tables, so that a decision reaches all of them from one address.
inline constexpr auto& kCountFull = DecisionTables.CountFull;
inline constexpr auto& kCountStep = DecisionTables.CountStep;

inline constexpr auto& RenormalisationOf = DecisionTables.RenormalisationOf;

// Builds the tables from LogTable and ExpTable (done before main).
void BuildDecisionTables();

QV_BIN_INLINE BinModel ModelWithCounts(uint32_t counts) {
  return BinModel{uint16_t(counts), ModelInfo[counts & 0xFFFF]};
}

// The state one run of decisions keeps in registers.
struct DecisionState {
  int64_t window;  // D * 2^bits + the next `bits` input bits
  uint64_t range;  // as the last decision selected it, 1..254 (255 before the first), not yet renormalised
  int bits;        // input bits held below D before that renormalisation, 8..55
  uint32_t base;   // B modulo 2^32 before that renormalisation
};

// The renormalising shift a selected range (1..255) is waiting for.
QV_BIN_INLINE int PendingShift(uint64_t range) { return RenormalisationOf[range & 0xFF].shift; }

// Bits 15..23 of the base: all ones after a byte's end where the cut or the
// cap could change the state.
constexpr uint32_t kCapBits = 0xFF8000;

// What the decisions read rarely, kept in memory: the input and the damage.
struct DecisionInput {
  const uint8_t* next;      // the next input byte not yet in the window
  const uint8_t* end;       // input bytes from here on read as 0
  bool damaged;             // a state no encoder makes, or a prefix longer than any value
  bool damagedOnceDecided;  // missing starting bytes, or a first byte no encoder writes
  bool startedPastEnd;      // the two starting bytes were missing
};

// The state over input [data, end) with the first two bytes as V and the
// current byte.
DecisionState StartDecisions(const uint8_t* data, DecisionInput* in);
// What a byte-at-a-time decoder would show once the last decision's
// renormalisation is done: its byte position, whether it read past its
// data, its damage. Read off a copy of the state and the input settled so;
// most states settle with the shift alone (the exact renormalisation is out
// of line here, taken only when Decide would take it).
struct SettledDecisions {
  DecisionState s;
  DecisionInput in;
};
SettledDecisions SettleExactly(DecisionState s, DecisionInput in);
QV_BIN_INLINE bool Decided(const DecisionState& s) { return s.range != 255; }
QV_BIN_INLINE SettledDecisions Settle(const DecisionState& s, const DecisionInput& in) {
  const Renormalisation r = RenormalisationOf[s.range & 0xFF];
  if (((s.base * r.scale) & kCapBits) == kCapBits) [[unlikely]]
    return SettleExactly(s, in);
  SettledDecisions t{s, in};
  t.s.bits -= r.shift;
  return t;
}
// The byte position after the current input byte, counted from data.
QV_BIN_INLINE size_t BytesTaken(const DecisionState& s, const DecisionInput& in, const uint8_t* data) {
  const SettledDecisions t = Settle(s, in);
  return size_t(t.in.next - data) - size_t((t.s.bits + 7) >> 3) + 1;
}
// Whether the decoder has read past its input: the current byte lies at or
// past the end (for a decoder whose starting bytes were missing, once it has
// decided anything).
QV_BIN_INLINE bool ReadPastEnd(const SettledDecisions& t) {
  return t.in.next - ((t.s.bits + 7) >> 3) >= t.in.end && (!t.in.startedPastEnd || Decided(t.s));
}
QV_BIN_INLINE bool ReadPastEnd(const DecisionState& s, const DecisionInput& in) { return ReadPastEnd(Settle(s, in)); }
QV_BIN_INLINE bool Damaged(const SettledDecisions& t) {
  return t.in.damaged || (t.in.damagedOnceDecided && Decided(t.s)) || ReadPastEnd(t);
}
// The same on the state as it stands, read in place when the shift alone
// settles it (the block loops ask after every coefficient; a settled copy
// of the state and the input costs more than the test).
QV_BIN_INLINE bool Damaged(const DecisionState& s, const DecisionInput& in) {
  const Renormalisation r = RenormalisationOf[s.range & 0xFF];
  if (((s.base * r.scale) & kCapBits) == kCapBits) [[unlikely]]
    return Damaged(SettleExactly(s, in));
  const bool decided = Decided(s);
  return in.damaged || (in.damagedOnceDecided && decided) ||
         (in.next - ((s.bits - r.shift + 7) >> 3) >= in.end && (!in.startedPastEnd || decided));
}

// The same, as the block loops ask it after each coefficient. Most tests end
// after the pending shift's cap test, the two damage flags (read as one word)
// and a comparison of the next input byte with the end: while bytes are left
// to load, the current byte lies before them, so none was read past the end.
template <bool kShiftx>
QV_BIN_INLINE bool DamagedInRun(const DecisionState& s, const DecisionInput& in) {
  uint32_t base;
  if constexpr (kShiftx) {
    base = s.base << (__builtin_clz(uint32_t(s.range)) - 24);
  } else {
    base = s.base * RenormalisationOf[s.range & 0xFF].scale;
  }
  if ((base & kCapBits) == kCapBits) [[unlikely]]
    return Damaged(SettleExactly(s, in));
  uint16_t flags;
  static_assert(offsetof(DecisionInput, damagedOnceDecided) == offsetof(DecisionInput, damaged) + 1);
  std::memcpy(&flags, &in.damaged, 2);
  if (flags == 0 && in.next < in.end) [[likely]]
    return false;
  return Damaged(s, in);
}

// The format's renormalisation of the last decision, whose fast shift by
// `shift` has been applied to s (but not to s.range): redone bit-exactly
// across the byte's end that shift crossed, if any. The range it leaves is
// renormalised. (Inline on a decision's rare path: a call would make the
// loops keep their state in memory.)
QV_BIN_INLINE void RenormaliseExactly(DecisionState& s, int shift, DecisionInput* in) {
  // A decision has been made: damage that waited for one is due.
  if (in->damagedOnceDecided) in->damaged = true;
  in->startedPastEnd = false;
  const uint32_t selected = uint32_t(s.range);
  const int bitsBefore = s.bits + shift;
  const int unread = ((bitsBefore - 1) & 7) + 1;  // bits of the current byte not yet taken
  if (shift < unread) {  // no byte's end within the shift: nothing to redo
    s.range = selected << shift;
    return;
  }
  const uint32_t baseAt = (s.base >> shift) << unread;
  const int64_t differenceAt = s.window >> (bitsBefore - unread);
  const uint32_t cutBase = baseAt & 0xFFFFFF;
  // The shift took the current byte's last bit: at that point the format
  // cuts B and V to 24 bits and lowers R to 0xFFFFFF - B, then shifts on.
  const uint32_t cutValue = uint32_t(int64_t(baseAt) + differenceAt) & 0xFFFFFF;
  uint32_t range = selected << unread;
  if (range > 0xFFFFFF - cutBase) range = 0xFFFFFF - cutBase;
  if (range == 0) {
    in->damaged = true;  // no encoder leaves an empty interval
    range = 255;
  }
  const int64_t difference = int64_t(cutValue) - int64_t(cutBase);
  if (difference < 0 || difference >= int64_t(range)) in->damaged = true;  // V outside [B, B + R)
  const int more = range < 128 ? __builtin_clz(range) - 24 : 0;
  // D anew, the input bits after the byte's end below it; a byte more when
  // the shifts after the cap need it.
  int held = bitsBefore - unread;
  uint64_t window = uint64_t(difference) << held | (uint64_t(s.window) & ((uint64_t(1) << held) - 1));
  if (held < more) {
    const uint32_t byte = in->next < in->end ? *in->next : 0u;
    ++in->next;
    window = window << 8 | byte;
    held += 8;
  }
  s.window = int64_t(window);
  s.bits = held - more;
  s.range = range << more;
  s.base = cutBase << more;
}

// One binary decision with model m; returns the symbol and updates the model.
// kShiftx: the processor shifts by a register without touching the flags
// (BMI2); without it the shifts are multiplications by powers of two, since a
// shift by CL waits for the flags of whatever came before it.
template <bool kShiftx>
QV_BIN_INLINE int Decide(DecisionState& s, BinModel& m, DecisionInput* in) {
  const uint32_t info = m.info;
  const uint8_t* const row = RangeRows + RowOffset(info);
  // The last decision's renormalisation: every shift that brings R to 128 or
  // more, at once.
  uint32_t range;
  int shift;
  if constexpr (kShiftx) {
    // bits + 24 is known a decision ahead: the held bits then wait only for
    // the leading-zero count of the range, not for a subtraction after it.
    int biased = s.bits + 24;
    asm("" : "+r"(biased));
    const int zeros = __builtin_clz(uint32_t(s.range));
    shift = zeros - 24;
    range = uint32_t(s.range) << shift;
    s.base <<= shift;
    s.bits = biased - zeros;
  } else {
    const Renormalisation r = RenormalisationOf[s.range];
    shift = r.shift;
    range = r.range;
    s.base *= r.scale;
    s.bits -= shift;
  }
  if ((s.base & kCapBits) == kCapBits) [[unlikely]] {
    RenormaliseExactly(s, shift, in);
    range = uint32_t(s.range);
  }
  if (s.bits < 8) [[unlikely]] {
    if (in->end - in->next >= 8) {
      uint64_t word;
      std::memcpy(&word, in->next, 8);
      s.window = int64_t(uint64_t(s.window) << 48 | __builtin_bswap64(word) >> 16);
      s.bits += 48;
      in->next += 6;
    } else {
      for (int k = 0; k < 6; ++k) {
        const uint32_t byte = in->next < in->end ? *in->next : 0u;
        ++in->next;
        s.window = int64_t(uint64_t(s.window) << 8 | byte);
      }
      s.bits += 48;
    }
  }
  const uint32_t lower = row[s.range];
  // The likely symbol owns [B, B + lower), the unlikely one the rest of R.
  int64_t lowerScaled = int64_t(lower);
  if constexpr (kShiftx) {
    lowerScaled <<= s.bits;
  } else {
#if defined(__x86_64__)
    // The shift by CL takes its flags from the test just before it, not from
    // whatever wrote them last.
    asm("test %[v], %[v]\n\t"
        "shl %%cl, %[v]"
        : [v] "+r"(lowerScaled)
        : "c"(s.bits)
        : "cc");
#else
    lowerScaled <<= s.bits;
#endif
  }
  uint64_t selected = lower;
  uint32_t unlikely;
#if defined(__x86_64__)
  // Conditional moves: the symbol is as hard to predict as the input is
  // well compressed, and a branch on it would be mispredicted that often.
  // The window is at least lower * 2^bits exactly when D (the window shifted
  // down by bits) is at least lower. With the fast shift D is compared with
  // the table's value itself: the comparison waits for the table read alone,
  // not for the shift of its result as well.
  const int64_t compared = kShiftx ? s.window >> s.bits : s.window;
  const uint64_t likelyPart = kShiftx ? uint64_t(lower) : lowerScaled;
  int64_t reduced = s.window;
  asm("sub %[scaled], %[reduced]\n\t"
      "cmp %[part], %[compared]\n\t"
      "cmovge %[reduced], %[window]\n\t"
      "cmovge %[q], %[selected]\n\t"
      "cmovge %[raised], %[base]\n\t"
      "setge %b[unlikely]\n\t"
      : [reduced] "+&r"(reduced), [window] "+r"(s.window), [selected] "+r"(selected), [base] "+r"(s.base),
        [unlikely] "=&q"(unlikely)
      : [scaled] "r"(lowerScaled), [compared] "r"(compared), [part] "r"(likelyPart),
        [q] "r"(uint64_t(range - lower)), [raised] "r"(s.base + lower)
      : "cc");
#else
  unlikely = s.window >= lowerScaled ? 1 : 0;
  const uint32_t mask = 0u - unlikely;
  selected ^= (lower ^ (range - lower)) & mask;
  s.window = int64_t(uint64_t(s.window) - (uint64_t(lowerScaled) & (uint64_t(0) - unlikely)));
  s.base += lower & mask;
#endif
  s.range = selected;
  const uint32_t symbol = (unlikely ^ info) & 1;
  // The decided symbol's count grows by one; at 255 both counts are halved.
  uint32_t counts = m.counts;
  if (info & kCountFull[symbol]) [[unlikely]] {
    asm("" : "+r"(counts));  // a branch, taken about once in a few hundred decisions
    counts = (counts >> 1) & 0x7F7F;
  } else {
    counts += kCountStep[symbol];
  }
  m.counts = uint16_t(counts);
  m.info = ModelInfo[counts];
  return int(symbol);
}

}  // namespace bin_coding
