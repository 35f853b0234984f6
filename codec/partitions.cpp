#include "codec/partitions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/codec_pool.h"

namespace {

int16_t logTable[kLogTableEntries];
uint8_t expTable[kExpTableEntries];

struct TablesAtStart {
  TablesAtStart() { BuildArithmeticTables(); }
} tablesAtStart;

}  // namespace

const int16_t* const LogTable = logTable;
const uint8_t* const ExpTable = expTable;

namespace bin_coding {

uint8_t RangeRows[kShareRows * 256];
int32_t ShareOfSmaller[256];
int32_t ShareOfTotal[511];

void BuildDecisionTables() {
  for (int row = 0; row < kShareRows; ++row) {
    const int share = row + kMinShare;
    for (int r = 0; r < 256; ++r) {
      // Index 0 is never selected (no share is empty); its entry is R = 128's.
      const int range = r == 0 ? 128 : r << (__builtin_clz(unsigned(r)) - 24);
      const uint8_t lower = uint8_t(range - expTable[logTable[range] + share]);
      if (RangeRows[row * 256 + r] != lower) RangeRows[row * 256 + r] = lower;
    }
  }
  for (int c = 0; c < 256; ++c) {
    const int32_t v = (logTable[c + 1] + 68 - kMinShare) * 256;
    if (ShareOfSmaller[c] != v) ShareOfSmaller[c] = v;
  }
  for (int t = 0; t < 511; ++t) {
    const int32_t v = logTable[t + 2] * 256;
    if (ShareOfTotal[t] != v) ShareOfTotal[t] = v;
  }
}

DecisionState StartDecisions(const uint8_t* data, DecisionInput* in) {
  const uint8_t* end = in->end;
  auto byteAt = [data, end](ptrdiff_t i) -> uint32_t { return data + i < end ? data[i] : 0u; };
  DecisionState s;
  s.window = int64_t(byteAt(0)) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3);
  s.bits = 24;
  s.index = s.range = 255;
  s.base = 0;
  in->next = data + 4;
  // D = V = the first byte; 255 is no encoder's (V < B + R). A decoder whose
  // starting bytes were missing renormalises its first decision exactly,
  // which marks the damage.
  in->guard = byteAt(0) == 255 || in->startedPastEnd ? kGuardBits : 0;
  return s;
}

DecisionState RefillNearEnd(DecisionState s, DecisionInput* in) {
  for (int k = 0; k < 3; ++k) {
    const uint32_t byte = in->next < in->end ? *in->next : 0u;
    ++in->next;
    s.window = int64_t(uint64_t(s.window) << 8 | byte);
  }
  s.bits += 24;
  return s;
}

DecisionState RenormaliseExactly(DecisionState s, uint32_t selected, int shift, DecisionInput* in) {
  if (in->startedPastEnd) {
    in->startedPastEnd = false;
    in->damaged = true;
  }
  const int bitsBefore = s.bits + shift;
  const int unread = ((bitsBefore - 1) & 7) + 1;  // bits of the current byte not yet taken
  if (shift >= unread) {
    // The shift took the current byte's last bit: at that point the format
    // cuts B and V to 24 bits and lowers R to 0xFFFFFF - B, then shifts on.
    const uint32_t baseAt = (s.base >> shift) << unread;
    const int64_t differenceAt = s.window >> (bitsBefore - unread);
    const uint32_t cutBase = baseAt & 0xFFFFFF;
    const uint32_t cutValue = uint32_t(int64_t(baseAt) + differenceAt) & 0xFFFFFF;
    uint32_t range = selected << unread;
    if (range > 0xFFFFFF - cutBase) range = 0xFFFFFF - cutBase;
    if (range == 0) {
      in->damaged = true;  // no encoder leaves an empty interval
      range = 255;
    }
    const int more = range < 128 ? __builtin_clz(range) - 24 : 0;
    // D anew from the cut values, the input bits after the byte's end below
    // it; a few more bytes when the shifts after the cap need them.
    int held = bitsBefore - unread;
    uint64_t window = uint64_t(int64_t(cutValue) - int64_t(cutBase)) << held |
                      (uint64_t(s.window) & ((uint64_t(1) << held) - 1));
    while (held < more) {
      const uint32_t byte = in->next < in->end ? *in->next : 0u;
      ++in->next;
      window = window << 8 | byte;
      held += 8;
    }
    s.window = int64_t(window);
    s.bits = held - more;
    s.index = s.range = range << more;
    s.base = cutBase << more;
  }
  const int64_t difference = s.window >> s.bits;
  in->guard = difference >= 0 && difference < int64_t(s.range) ? 0 : kGuardBits;
  return s;
}

}  // namespace bin_coding

// Built before main; a rebuild (every decoder open) finds every entry right
// and writes nothing, so decoders running meanwhile never see a write.
void BuildArithmeticTables() {
  auto keep = [](auto& cell, auto value) {
    if (cell != value) cell = value;
  };
  keep(logTable[0], int16_t(0));
  for (int i = 1; i < kLogTableEntries; ++i)
    keep(logTable[i], int16_t(std::floor(98.0L * std::log((long double)i))));
  for (int x = 0; x < kExpTableEntries; ++x)
    keep(expTable[x], uint8_t(int(std::floor(std::exp((long double)x / 98.014L) / 2.0L)) + 1));
  bin_coding::BuildDecisionTables();
}

int DecodeCodedPartition(const uint8_t* partition, const uint8_t* end, uint8_t* dst, uint8_t* model, int mode) {
  if (end - partition < 2) return 0;
  int n = 2 * ((partition[0] | partition[1] << 8) & 0x7FFF);
  if (n < 10) {
    if (end - partition < n + 2) return 0;
    std::memcpy(dst, partition + 2, size_t(n));
    return n + 2;
  }
  if (end - partition < 6) return 0;
  // The 512 bytes hold count0 of the 255 models in the first half and count1
  // in the second; decoding works on the counts with their table entries.
  const bool inPlace = mode == 1 && model != nullptr;
  BinModel models[256];
  if (mode != 0 && model != nullptr) {
    for (int i = 0; i < 256; ++i) models[i] = bin_coding::ModelWithCounts(uint32_t(model[i]) << 8 | model[256 + i]);
  } else {
    for (BinModel& m : models) m = bin_coding::ModelWithCounts(0);
  }
  const uint8_t* const data = partition + 2;
  bin_coding::DecisionInput in{nullptr, end, 0, false, false};
  bin_coding::DecisionState s = bin_coding::StartDecisions(data, &in);
  auto keepModels = [&] {
    if (!inPlace) return;
    for (int i = 0; i < 256; ++i) {
      model[i] = uint8_t(models[i].counts >> 16);
      model[256 + i] = uint8_t(models[i].counts);
    }
  };
  for (int k = 0; k < n; ++k) {
    unsigned node = 0;
    // A branch on each symbol: the next model depends on it, and predicted
    // (the bits of a partition's bytes mostly are), the next decision need
    // not wait for this one.
    for (unsigned m = 128; m != 0; m >>= 1)
      if (bin_coding::Decide(s, models[m | node], &in)) node |= m;
    dst[k] = uint8_t(node);
    if (bin_coding::Damaged(s, in)) {
      keepModels();
      return 0;
    }
  }
  keepModels();
  const int used = 2 + int(bin_coding::BytesTaken(s, in, data));
  return used < 6 ? 6 : used;
}

int OpenPartition(CodecPool* pool, PartitionReader* reader, const uint8_t* partition, const uint8_t* end, int id,
                  uint8_t* modelStore, int mode) {
  *reader = PartitionReader();
  if (end - partition < 2) return 0;
  int n = 2 * ((partition[0] | partition[1] << 8) & 0x7FFF);
  if (partition[1] & 0x80) {
    if (end - partition - 2 < n) return 0;
    reader->data = partition + 2;
    reader->size = size_t(n);
    return n + 2;
  }
  uint8_t* block = static_cast<uint8_t*>(CodecPoolAlloc(pool, size_t(n) + 9));
  if (block == nullptr) return 0;
  block[0] = 0;
  uint8_t* model = modelStore ? modelStore + (id & 63) * kPartitionModelStride : nullptr;
  int used = DecodeCodedPartition(partition, end, block, model, mode);
  if (used == 0) {
    CodecPoolFree(pool, block);
    return 0;
  }
  reader->data = block;
  reader->size = size_t(n);
  reader->owned = true;
  return used;
}

bool OpenScratchReader(CodecPool* pool, PartitionReader* reader, size_t size) {
  *reader = PartitionReader();
  uint8_t* block = static_cast<uint8_t*>(CodecPoolAlloc(pool, size + 5));
  if (block == nullptr) return false;
  block[0] = 0;
  reader->data = block;
  reader->size = size;
  reader->owned = true;
  return true;
}

void ClosePartitionReader(CodecPool* pool, PartitionReader* reader) {
  if (reader->owned) CodecPoolFree(pool, const_cast<uint8_t*>(reader->data));
  reader->owned = false;
  reader->data = nullptr;
  reader->size = 0;
}

static inline uint32_t ReaderByteAt(PartitionReader* reader, size_t at) {
  if (at < reader->size) return reader->data[at];
  reader->overrun = true;
  return 0;
}

static inline void AdvanceBits(PartitionReader* reader, int n) {
  int bits = reader->bitPos + n;
  reader->bytePos += size_t(bits >> 3);
  reader->bitPos = bits & 7;
}

uint32_t ReadBitsLE8(PartitionReader* reader, int n) {
  uint32_t v = (ReaderByteAt(reader, reader->bytePos) >> reader->bitPos) & ((1u << n) - 1);
  AdvanceBits(reader, n);
  return v;
}

uint32_t ReadBitsLE16(PartitionReader* reader, int n) {
  uint32_t word = ReaderByteAt(reader, reader->bytePos) | ReaderByteAt(reader, reader->bytePos + 1) << 8;
  uint32_t v = (word >> reader->bitPos) & ((1u << n) - 1);
  AdvanceBits(reader, n);
  return v;
}

uint8_t ReadReaderByte(PartitionReader* reader) {
  uint8_t b = uint8_t(ReaderByteAt(reader, reader->bytePos));
  reader->bytePos++;
  return b;
}

void BinDecoder::SetModelCounts(int i, uint16_t counts) { models[i & 1023] = bin_coding::ModelWithCounts(counts); }

void InitBinDecoder(BinDecoder* decoder, PartitionReader* reader) {
  const BinModel fresh = bin_coding::ModelWithCounts(0);
  for (BinModel& m : decoder->models) m = fresh;
  decoder->reader = reader;
  decoder->data = reader->data + reader->bytePos;
  // Fewer than two bytes: the decoder reads zeros for the missing ones, and
  // only its first decision makes it (and the reader) damaged.
  const bool startedPastEnd = reader->size < reader->bytePos + 2;
  decoder->input = bin_coding::DecisionInput{nullptr, reader->data + reader->size, 0, false, startedPastEnd};
  decoder->state = bin_coding::StartDecisions(decoder->data, &decoder->input);
}

void FinishBinDecoder(BinDecoder* decoder) {
  PartitionReader* reader = decoder->reader;
  reader->bytePos = size_t(decoder->data - reader->data) + decoder->BytesTaken();
  if (bin_coding::ReadPastEnd(decoder->state, decoder->input)) reader->overrun = true;
}

int DecodeDcValue(int prediction, BinDecoder* decoder, int context) {
  BinRun bin(decoder);
  int base;
  int selector;
  if (bin(1023)) {
    base = 0;
    selector = 1;
  } else {
    base = prediction;
    selector = prediction < 0 ? 2 : 0;
  }
  int k = selector + 4 * context;
  int e = 0;
  while (!bin(16 * k + e)) {
    if (++e == kMaxDcExponent) {
      decoder->MarkDamaged();
      return base;
    }
  }
  int v = 1 << e;
  for (int j = 0; j < e; ++j) v += bin(512 + j) << j;
  v -= 1;
  if (v == 0) return base;
  if (bin(1022 - k)) v = -v;  // the index wraps at 1024
  return base + v;
}

namespace {

// The magnitude at position i of a general position: a unary prefix of
// terminating decisions with the bits of the value between them.
QV_BIN_INLINE int DecodeMagnitude(BinRun& bin, BinDecoder* decoder, int i, bool* damaged) {
  int magnitude = 0;
  for (int k = 0;; ++k) {
    if (bin(8 * i + 256 + k)) return magnitude + (1 << k);
    magnitude += bin(1000 + k) << k;
    if (k + 1 == kMaxAcMagnitudeBits) {
      decoder->MarkDamaged();
      *damaged = true;
      return magnitude;
    }
  }
}

// Every position general (the usual texture header): the position after the
// last coefficient is always the current one, so the end-of-block model is
// b + 128 + i and the run models 2j + 1 for the first kRunLimit positions of
// a run and 2j after.
template <int kRunLimit>
__attribute__((noinline)) int DecodeGeneralCoefficients(int b, int n, BinDecoder* decoder, int16_t* coefficients) {
  BinRun bin(decoder);
  for (int i = 1;;) {
    if (bin(b + 128 + i)) return i;
    // The next significant position; the last one needs no decision.
    int j = i;
    while (j < n - 1 && !bin(2 * j + (j - i < kRunLimit ? 1 : 0))) ++j;
    bool damaged = false;
    const int magnitude = DecodeMagnitude(bin, decoder, j, &damaged);
    if (damaged) return j;
    const int sign = bin(1023);
    coefficients[j] = int16_t((magnitude ^ -sign) + sign);
    i = j + 1;
    if (i >= n || bin.Damaged()) return i;
  }
}

// Positions with modes: uncoded positions are skipped, positions of mode 1
// carry magnitude 1 without decisions.
__attribute__((noinline)) int DecodeMaskedCoefficients(int b, int n, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  BinRun bin(decoder);
  const int runLimit = n < 37 ? 3 : 2;
  int p = 1;
  int i = 1;
  for (;;) {
    while (i < n && mask[i] == 0) ++i;
    if (i >= n) return i;
    if (bin(b + 128 + p)) return i;
    if (i != n - 1) {
      int t = 2 * p;
      int r = 0;
      int j = i;
      for (;;) {
        if (j >= n - 1) {
          j = n - 1;
          break;
        }
        if (mask[j] == 0) {
          ++j;
          continue;
        }
        if (bin(r < runLimit ? t + 1 : t)) break;
        ++r;
        t += 2;
        ++j;
      }
      i = j;
    }
    int magnitude = 1;
    if (mask[i] != 1) {
      bool damaged = false;
      magnitude = DecodeMagnitude(bin, decoder, i, &damaged);
      if (damaged) return i;
    }
    const int sign = bin(1023);
    coefficients[i] = int16_t((magnitude ^ -sign) + sign);
    i = p = i + 1;
    if (i >= n) return i;
    if (bin.Damaged()) return i;
  }
}

}  // namespace

int DecodeAcCoefficients(int b, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  const int n = count > 64 ? 64 : count;
  if (n < 2) return 1;
  if (mask != nullptr) return DecodeMaskedCoefficients(b, n, decoder, coefficients, mask);
  return n < 37 ? DecodeGeneralCoefficients<3>(b, n, decoder, coefficients)
                : DecodeGeneralCoefficients<2>(b, n, decoder, coefficients);
}

int PredictDc(const TextureBlock* record, int column, int row, int stride, int mode) {
  int left;
  int up;
  if (mode == 1) {
    left = column > 0 ? record[-1].dcValue : 0;
    up = row > 0 ? record[-stride].dcValue : left;
    if (column == 0) left = up;
  } else {
    const int cls = record->intra;
    int dl = 0;
    int du = 0;
    bool haveLeft = false;
    bool haveUp = false;
    left = 0;
    up = 0;
    for (int d = 1; d <= column; ++d) {
      const TextureBlock& r = record[-d];
      if (r.coded && r.intra == cls) {
        left = r.dcValue;
        dl = d;
        haveLeft = true;
        break;
      }
    }
    for (int d = 1; d <= row; ++d) {
      const TextureBlock& r = record[-ptrdiff_t(d) * stride];
      if (r.coded && r.intra == cls) {
        up = r.dcValue;
        du = d;
        haveUp = true;
        break;
      }
    }
    if (!haveLeft) left = up;
    if (!haveUp) up = left;
    int s = 2 * (up + left);
    if (haveLeft && haveUp) {
      if (du + 2 < dl) s = left + 3 * up;
      else if (dl + 2 < du) s = up + 3 * left;
    }
    int q = s / 4;
    return q < 0 ? -(-q & ~3) : (q & ~3);
  }
  int s = 2 * (up + left);
  int q = s / 4;
  return q < 0 ? -(-q & ~3) : (q & ~3);
}

uint32_t Checksum24(const uint8_t* data, size_t length) {
  uint32_t s = 0;
  for (size_t i = 0; i < length; ++i) {
    s = (s + data[i]) & 0xFFFFFF;
    s = ((s << 1) | (s >> 23)) & 0xFFFFFF;
  }
  return s;
}

int HalveRoundedUp(int* cell) {
  if (*cell & 1) *cell += 1;
  return *cell / 2;
}

uint8_t BitLengthTable[8192];

void BuildBitLengthTable() {
  BitLengthTable[0] = 0;
  for (int i = 1; i < 8192; ++i) {
    int v = i;
    int bits = 0;
    while (v > 1) {
      v >>= 1;
      ++bits;
    }
    BitLengthTable[i] = uint8_t(bits);
  }
}
