#include "codec/partitions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/codec_pool.h"

namespace {

int16_t logStorage[kLogTableEntries];
uint8_t expStorage[kExpTableEntries];

struct TablesAtStart {
  TablesAtStart() { BuildArithmeticTables(); }
} tablesAtStart;

// The decision state shared by the partition decoder and the bin decoder.
struct Coder {
  uint32_t range;
  uint32_t base;
  uint32_t value;
  uint32_t currentByte;
  int bitsLeft;
  const uint8_t* pos;
  const uint8_t* end;
  bool damaged;

  uint32_t NextByte() {
    if (pos < end) return *pos++;
    damaged = true;
    return 0;
  }

  // One binary decision with the counts c0 (symbol 0) and c1 (symbol 1).
  inline int Decide(uint8_t& c0, uint8_t& c1) {
    int x = logStorage[range] - logStorage[c0 + c1 + 2] + 68;
    int likely = c1 > c0 ? 1 : 0;
    int unlikelyCount = likely ? c0 : c1;
    uint32_t q = expStorage[logStorage[unlikelyCount + 1] + x];
    uint32_t split = base + range - q;
    int symbol;
    if (value < split) {
      symbol = likely;
      range -= q;
    } else {
      symbol = likely ^ 1;
      base = split;
      range = q;
    }
    uint8_t& mine = symbol ? c1 : c0;
    uint8_t& other = symbol ? c0 : c1;
    if (mine == 255) {
      mine = 127;
      other >>= 1;
    } else {
      ++mine;
    }
    while (range < 128) {
      range <<= 1;
      base <<= 1;
      value = value << 1 | ((currentByte >> 7) & 1);
      currentByte = (currentByte << 1) & 0xFF;
      if (--bitsLeft == 0) {
        base &= 0xFFFFFF;
        value &= 0xFFFFFF;
        currentByte = NextByte();
        bitsLeft = 8;
        if (range > 0xFFFFFF - base) range = 0xFFFFFF - base;
        if (range == 0) {
          // No encoder leaves an empty interval; stop instead of spinning.
          damaged = true;
          range = 255;
        }
      }
    }
    return symbol;
  }
};

}  // namespace

const int16_t* const LogTable = logStorage;
const uint8_t* const ExpTable = expStorage;

// Built before main; a rebuild (every decoder open) finds every entry right
// and writes nothing, so decoders running meanwhile never see a write.
void BuildArithmeticTables() {
  auto keep = [](auto& cell, auto value) {
    if (cell != value) cell = value;
  };
  keep(logStorage[0], int16_t(0));
  for (int i = 1; i < kLogTableEntries; ++i)
    keep(logStorage[i], int16_t(std::floor(98.0L * std::log((long double)i))));
  for (int x = 0; x < kExpTableEntries; ++x)
    keep(expStorage[x], uint8_t(int(std::floor(std::exp((long double)x / 98.014L) / 2.0L)) + 1));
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
  uint8_t local[kPartitionModelBytes];
  uint8_t* models = local;
  if (mode == 1 && model != nullptr) {
    models = model;
  } else if (mode != 0 && model != nullptr) {
    std::memcpy(local, model, sizeof local);
  } else {
    std::memset(local, 0, sizeof local);
  }
  Coder c;
  c.range = 255;
  c.base = 0;
  c.value = partition[2];
  c.currentByte = partition[3];
  c.bitsLeft = 8;
  c.pos = partition + 4;
  c.end = end;
  c.damaged = false;
  uint8_t* count0 = models;
  uint8_t* count1 = models + 256;
  for (int k = 0; k < n; ++k) {
    unsigned node = 0;
    for (unsigned m = 128; m != 0; m >>= 1) {
      unsigned index = m | node;
      if (c.Decide(count0[index], count1[index])) node = index;
    }
    dst[k] = uint8_t(node);
    if (c.damaged) return 0;
  }
  int used = int(c.pos - partition);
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

void InitBinDecoder(BinDecoder* decoder, PartitionReader* reader) {
  for (uint16_t& m : decoder->models) m = 0;
  decoder->reader = reader;
  decoder->range = 255;
  decoder->base = 0;
  const bool overrunBefore = reader->overrun;
  decoder->value = ReadReaderByte(reader);
  decoder->currentByte = ReadReaderByte(reader);
  decoder->bitsLeft = 8;
  decoder->damaged = false;
  decoder->startedPastEnd = reader->overrun && !overrunBefore;
  if (decoder->startedPastEnd) reader->overrun = false;
}

int DecodeBin(BinDecoder* decoder, int modelIndex) {
  PartitionReader* reader = decoder->reader;
  if (decoder->startedPastEnd) {
    decoder->damaged = true;
    reader->overrun = true;
  }
  // The decision of Coder::Decide, on the decoder's own fields.
  uint16_t& model = decoder->models[modelIndex & 1023];
  unsigned c0 = model >> 8;
  unsigned c1 = model & 0xFF;
  uint32_t range = decoder->range;
  const int x = logStorage[range] - logStorage[c0 + c1 + 2] + 68;
  const int likely = c1 > c0 ? 1 : 0;
  const uint32_t q = expStorage[logStorage[(likely ? c0 : c1) + 1] + x];
  const uint32_t split = decoder->base + range - q;
  int symbol;
  if (decoder->value < split) {
    symbol = likely;
    range -= q;
  } else {
    symbol = likely ^ 1;
    decoder->base = split;
    range = q;
  }
  if (symbol) {
    if (c1 == 255) c1 = 127, c0 >>= 1;
    else ++c1;
  } else {
    if (c0 == 255) c0 = 127, c1 >>= 1;
    else ++c0;
  }
  model = uint16_t(c0 << 8 | c1);
  if (range < 128) {
    uint32_t base = decoder->base;
    uint32_t value = decoder->value;
    uint32_t current = decoder->currentByte;
    int bitsLeft = decoder->bitsLeft;
    do {
      range <<= 1;
      base <<= 1;
      value = value << 1 | ((current >> 7) & 1);
      current = (current << 1) & 0xFF;
      if (--bitsLeft == 0) {
        base &= 0xFFFFFF;
        value &= 0xFFFFFF;
        if (reader->bytePos < reader->size) {
          current = reader->data[reader->bytePos];
        } else {
          current = 0;
          decoder->damaged = true;
          reader->overrun = true;
        }
        reader->bytePos++;
        bitsLeft = 8;
        if (range > 0xFFFFFF - base) range = 0xFFFFFF - base;
        if (range == 0) {
          decoder->damaged = true;  // no encoder leaves an empty interval
          range = 255;
        }
      }
    } while (range < 128);
    decoder->base = base;
    decoder->value = value;
    decoder->currentByte = current;
    decoder->bitsLeft = bitsLeft;
  }
  decoder->range = range;
  return symbol;
}

int DecodeDcValue(int prediction, BinDecoder* decoder, int context) {
  int base;
  int selector;
  if (DecodeBin(decoder, 1023)) {
    base = 0;
    selector = 1;
  } else {
    base = prediction;
    selector = prediction < 0 ? 2 : 0;
  }
  int k = selector + 4 * context;
  int e = 0;
  while (!DecodeBin(decoder, 16 * k + e)) {
    if (++e == kMaxDcExponent) {
      decoder->damaged = true;
      return base;
    }
  }
  int v = 1 << e;
  for (int j = 0; j < e; ++j) {
    if (DecodeBin(decoder, 512 + j)) v += 1 << j;
  }
  v -= 1;
  if (v == 0) return base;
  if (DecodeBin(decoder, ((1022 - k) % 1024 + 1024) % 1024)) v = -v;
  return base + v;
}

int DecodeAcCoefficients(int b, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  int n = count > 64 ? 64 : count;
  if (n < 2) return 1;
  const int runLimit = n < 37 ? 3 : 2;
  int p = 1;
  int i = 1;
  for (;;) {
    while (i < n && mask[i] == 0) ++i;
    if (i >= n) return i;
    if (DecodeBin(decoder, (b + 128 + p) & 1023)) return i;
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
        int model = r < runLimit ? (t + 1) & 1023 : t & 1023;
        if (DecodeBin(decoder, model)) break;
        ++r;
        t += 2;
        ++j;
      }
      i = j;
    }
    int magnitude;
    if (mask[i] == 1) {
      magnitude = 1;
    } else {
      magnitude = 0;
      int k = 0;
      for (;;) {
        if (DecodeBin(decoder, 8 * i + 256 + k)) {
          magnitude += 1 << k;
          break;
        }
        if (DecodeBin(decoder, 1000 + k)) magnitude += 1 << k;
        if (++k == kMaxAcMagnitudeBits) {
          decoder->damaged = true;
          return i;
        }
      }
    }
    int value = DecodeBin(decoder, 1023) ? -magnitude : magnitude;
    coefficients[i] = int16_t(value);
    i = p = i + 1;
    if (i >= n) return i;
    if (decoder->damaged) return i;
  }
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
