#include "codec/partitions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/codec_pool.h"

namespace bin_coding {
int16_t logTable[kLogTableEntries];
uint8_t expTable[kExpTableEntries];
}  // namespace bin_coding

namespace {

using bin_coding::expTable;
using bin_coding::logTable;

struct TablesAtStart {
  TablesAtStart() { BuildArithmeticTables(); }
} tablesAtStart;

}  // namespace

const int16_t* const LogTable = logTable;
const uint8_t* const ExpTable = expTable;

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
  // in the second; decoding works on the counts with their log terms.
  const bool inPlace = mode == 1 && model != nullptr;
  BinModel models[256];
  if (mode != 0 && model != nullptr) {
    for (int i = 0; i < 256; ++i) models[i] = bin_coding::ModelWithCounts(uint32_t(model[i]) << 8 | model[256 + i]);
  } else {
    for (BinModel& m : models) m = bin_coding::ModelWithCounts(0);
  }
  BinCoderState s{255, 0, partition[2], partition[3], 8};
  const uint8_t* pos = partition + 4;
  bool damaged = false;
  auto nextByte = [&pos, end, &damaged]() __attribute__((always_inline)) -> uint32_t {
    if (pos < end) return *pos++;
    damaged = true;
    return 0;
  };
  auto keepModels = [&] {
    if (!inPlace) return;
    for (int i = 0; i < 256; ++i) {
      model[i] = uint8_t(models[i].counts >> 8);
      model[256 + i] = uint8_t(models[i].counts);
    }
  };
  for (int k = 0; k < n; ++k) {
    unsigned node = 0;
    for (unsigned m = 128; m != 0; m >>= 1) {
      const unsigned index = m | node;
      node |= m * unsigned(bin_coding::Decide(s, models[index], nextByte, damaged));
    }
    dst[k] = uint8_t(node);
    if (damaged) {
      keepModels();
      return 0;
    }
  }
  keepModels();
  const int used = int(pos - partition);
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
  const bool overrunBefore = reader->overrun;
  const uint32_t value = ReadReaderByte(reader);
  const uint32_t current = ReadReaderByte(reader);
  decoder->state = BinCoderState{255, 0, value, current, 8};
  decoder->damaged = false;
  decoder->startedPastEnd = reader->overrun && !overrunBefore;
  if (decoder->startedPastEnd) reader->overrun = false;
}

int DecodeDcValue(int prediction, BinDecoder* decoder, int context) {
  bin_coding::BinRun bin(decoder);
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
      decoder->damaged = true;
      return base;
    }
  }
  int v = 1 << e;
  for (int j = 0; j < e; ++j) v += bin.Even(512 + j) << j;
  v -= 1;
  if (v == 0) return base;
  if (bin.Even(1022 - k)) v = -v;  // the index wraps at 1024
  return base + v;
}

int DecodeAcCoefficients(int b, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask) {
  int n = count > 64 ? 64 : count;
  if (n < 2) return 1;
  bin_coding::BinRun bin(decoder);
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
    int magnitude;
    if (mask[i] == 1) {
      magnitude = 1;
    } else {
      magnitude = 0;
      int k = 0;
      for (;;) {
        if (bin(8 * i + 256 + k)) {
          magnitude += 1 << k;
          break;
        }
        magnitude += bin.Even(1000 + k) << k;
        if (++k == kMaxAcMagnitudeBits) {
          decoder->damaged = true;
          return i;
        }
      }
    }
    const int value = bin.Even(1023) ? -magnitude : magnitude;
    coefficients[i] = int16_t(value);
    i = p = i + 1;
    if (i >= n) return i;
    if (bin.Damaged()) return i;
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
