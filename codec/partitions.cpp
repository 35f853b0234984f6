/*
 * Builds the arithmetic decoder's tables, opens length-prefixed partitions for reading, and
 * connects their readers to the binary decoder. A raw partition is read in place, while a coded
 * one is first decoded into a pool block that the reader owns until it is closed. Bit and byte
 * reads share one bounds-checked fetch that supplies zeros past the end. A decoder starts at its
 * reader's byte position and leaves that position unchanged until FinishBinDecoder, so the reader
 * must not be read in between. A static object fills the tables before main, because decoding
 * depends on them.
 */
#include "codec/partitions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/bin_decoders.h"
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

DecisionTableSet DecisionTables;


void BuildDecisionTables() {
  const uint32_t full[2] = {2, 4}, step[2] = {0x100, 1};
  for (int symbol = 0; symbol < 2; ++symbol) {
    if (kCountFull[symbol] != full[symbol]) kCountFull[symbol] = full[symbol];
    if (kCountStep[symbol] != step[symbol]) kCountStep[symbol] = step[symbol];
  }
  // Shifting out the leading zeros brings a range into 128..255: range 50 is stored as 200 with
  // shift 2 and scale 4.
  for (int r = 0; r < 256; ++r) {
    // Range 0 is never selected; its entry is that of 128.
    const int shift = r == 0 ? 0 : __builtin_clz(unsigned(r)) - 24;
    const Renormalisation v{uint8_t(r == 0 ? 128 : r << shift), uint8_t(shift), uint16_t(1u << shift)};
    if (std::memcmp(&RenormalisationOf[r], &v, sizeof v) != 0) RenormalisationOf[r] = v;
  }

  for (int row = 0; row < kShareRows; ++row) {
    const int share = row + kMinShare;
    for (int r = 0; r < 256; ++r) {
      // Index 0 is never selected (no share is empty); its entry is R = 128's.
      const int range = r == 0 ? 128 : r << (__builtin_clz(unsigned(r)) - 24);
      // Adding logarithms multiplies the range by the share, and the halving inside expTable
      // cancels the 68 (about 98 ln 2) that every share carries. Two zero counts give share 0 - 67
      // + 68 = 1, so range 128 yields 128 - expTable[476] = 128 - 65 = 63.
      const uint8_t lower = uint8_t(range - expTable[logTable[range] + share]);
      if (RangeRows[row * 256 + r] != lower) RangeRows[row * 256 + r] = lower;
    }
  }
  // The index is a model's count word, count 0 in the high byte. The share belongs to the smaller
  // count, and the 1 added to each count keeps a zero count from having no share. Bits 2 and 4
  // mark a count that stands at 255.
  for (uint32_t counts = 0; counts < 65536; ++counts) {
    const uint32_t c0 = counts >> 8, c1 = counts & 0xFF;
    const int share = logTable[(c1 < c0 ? c1 : c0) + 1] - logTable[c0 + c1 + 2] + 68;
    const uint16_t info = uint16_t(uint32_t(share - kMinShare) << kInfoRowShift | (c1 > c0 ? kInfoLikely : 0u) |
                                   (c0 == 255 ? 2u : 0u) | (c1 == 255 ? 4u : 0u));
    if (ModelInfo[counts] != info) ModelInfo[counts] = info;
  }
}

DecisionState StartDecisions(const uint8_t* data, DecisionInput* in) {
  const uint8_t* end = in->end;
  auto byteAt = [data, end](ptrdiff_t i) -> uint64_t { return data + i < end ? data[i] : 0u; };
  DecisionState s;
  // Seven bytes are loaded, the first into bits 48 to 55 and the last into bits 0 to 7.
  s.window = int64_t(byteAt(0) << 48);
  for (int k = 1; k <= 6; ++k) s.window |= int64_t(byteAt(k) << (48 - 8 * k));
  s.bits = 48;
  s.range = 255;
  s.base = 0;
  in->next = data + 7;
  // D = V = the first byte; 255 is no encoder's (V < B + R).
  in->damagedOnceDecided = in->startedPastEnd || byteAt(0) == 255;
  return s;
}

// Both arguments are copies, so the pending renormalisation is carried out without moving the
// caller's decoder.
SettledDecisions SettleExactly(DecisionState s, DecisionInput in) {
  SettledDecisions t{s, in};
  const Renormalisation r = RenormalisationOf[t.s.range & 0xFF];
  t.s.bits -= r.shift;
  t.s.base *= r.scale;
  RenormaliseExactly(t.s, r.shift, &t.in);
  return t;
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
  // Has to come last, since the range rows and shares are computed from the two tables above.
  bin_coding::BuildDecisionTables();
}

int DecodeCodedPartition(const uint8_t* partition, const uint8_t* end, uint8_t* dst, uint8_t* model, int mode) {
  return bin_coding::DecodeCodedPartitionWith<false>(partition, end, dst, model, mode);
}

int OpenPartition(CodecPool* pool, PartitionReader* reader, const uint8_t* partition, const uint8_t* end, int id,
                  uint8_t* modelStore, int mode) {
  *reader = PartitionReader();
  if (end - partition < 2) return 0;
  // The low 15 header bits count pairs of bytes and the top bit marks raw data: header bytes 03 80
  // announce 6 raw bytes, so the partition occupies 8.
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
  // The reader still has its default state here, so closing it after a failure frees nothing.
  if (used == 0) {
    CodecPoolFree(pool, block);
    return 0;
  }
  reader->data = block;
  // The size leaves out the block's 9 extra bytes, so reads that reach them count as overrun.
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

// Clearing owned makes a second close harmless, and with size 0 a later read yields zero and marks
// the overrun.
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

// Fetches a single byte, so bitPos + n must not exceed 8; a field crossing into the next byte
// would lose its upper bits although the position still advances by n.
uint32_t ReadBitsLE8(PartitionReader* reader, int n) {
  uint32_t v = (ReaderByteAt(reader, reader->bytePos) >> reader->bitPos) & ((1u << n) - 1);
  AdvanceBits(reader, n);
  return v;
}

// Room for bitPos + n up to 16, which lets a field of 9 bits start at any bit position. Both bytes
// are fetched whatever n is.
uint32_t ReadBitsLE16(PartitionReader* reader, int n) {
  uint32_t word = ReaderByteAt(reader, reader->bytePos) | ReaderByteAt(reader, reader->bytePos + 1) << 8;
  uint32_t v = (word >> reader->bitPos) & ((1u << n) - 1);
  AdvanceBits(reader, n);
  return v;
}

// Ignores bitPos and leaves it as it is, so the reader should stand on a byte boundary.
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
  decoder->input = bin_coding::DecisionInput{nullptr, reader->data + reader->size, false, false, startedPastEnd};
  // StartDecisions reads the end and startedPastEnd from the input, which must therefore be filled
  // first.
  decoder->state = bin_coding::StartDecisions(decoder->data, &decoder->input);
}

void FinishBinDecoder(BinDecoder* decoder) {
  PartitionReader* reader = decoder->reader;
  // The window is loaded ahead of the decisions, so the position comes from BytesTaken and not
  // from the next byte to load.
  reader->bytePos = size_t(decoder->data - reader->data) + decoder->BytesTaken();
  if (bin_coding::ReadPastEnd(decoder->state, decoder->input)) reader->overrun = true;
}

int DecodeDcValue(int prediction, BinDecoder* decoder, int context) {
  return bin_coding::DecodeDcValueWith<false>(prediction, decoder, context);
}

int DecodeAcCoefficients(int b, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  return bin_coding::DecodeAcCoefficientsWith<false>(b, count, decoder, coefficients, mask);
}

// In mode 1 the direct neighbours are used; otherwise the nearest coded blocks of the same intra
// class to the left and above. A missing side takes the other's value, and with neither the
// prediction is 0.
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
      // A side more than two blocks nearer gets three quarters of the weight: left 40 at distance
      // 5 and up 20 at distance 2 give s = 100, which is returned as 24.
      if (du + 2 < dl) s = left + 3 * up;
      else if (dl + 2 < du) s = up + 3 * left;
    }
    int q = s / 4;
    return q < 0 ? -(-q & ~3) : (q & ~3);
  }
  int s = 2 * (up + left);
  int q = s / 4;
  // Rounds towards zero to a multiple of 4, with the sign taken out first: 15 becomes 12 and -15
  // becomes -12.
  return q < 0 ? -(-q & ~3) : (q & ~3);
}

// The rotation after each byte makes the sum depend on byte order: 1, 2 gives 8, but 2, 1 gives
// 10.
uint32_t Checksum24(const uint8_t* data, size_t length) {
  uint32_t s = 0;
  for (size_t i = 0; i < length; ++i) {
    s = (s + data[i]) & 0xFFFFFF;
    s = ((s << 1) | (s >> 23)) & 0xFFFFFF;
  }
  return s;
}

// The rounded even value is also stored back: a cell of 7 becomes 8 and 4 is returned.
int HalveRoundedUp(int* cell) {
  if (*cell & 1) *cell += 1;
  return *cell / 2;
}

uint8_t BitLengthTable[8192];

// Stores the position of the highest set bit, so 1 gives 0, 5 gives 2 and 8191 gives 12. The table
// is all zero until this has run.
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
