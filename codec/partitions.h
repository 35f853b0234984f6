// Partition readers and the two adaptive binary arithmetic decoders.
//
// Every reader knows where its data ends. A read past the end yields zero
// bytes and marks the reader (and a decoder over it) as overrun; the picture
// decoders treat that as a damaged picture.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecPool;

// floor(98 ln i) for i = 1..512, entry 0 = 0.
extern const int16_t* const LogTable;
// floor(exp(x / 98.014) / 2) + 1 for x = 0..544.
extern const uint8_t* const ExpTable;
constexpr int kLogTableEntries = 513;
constexpr int kExpTableEntries = 545;
// Builds both tables (also done before main; rebuilding gives the same bytes).
void BuildArithmeticTables();

struct PartitionReader {
  int bitPos = 0;
  size_t bytePos = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool owned = false;
  bool overrun = false;
};

// Model bytes per partition id in a context's model store.
constexpr int kPartitionModelStride = 520;
constexpr int kPartitionModelBytes = 512;

// Decodes the coded partition that starts at its 2-byte header into 2L bytes
// at dst. Reads nothing at or behind end. mode 0: fresh models; 1: the given
// 512-byte models are used and updated in place; other: a copy of them.
// Returns the bytes the partition occupies (header included, at least 6), or
// 0 when the partition runs past end or its code is damaged.
int DecodeCodedPartition(const uint8_t* partition, const uint8_t* end, uint8_t* dst, uint8_t* model, int mode);

// Opens the partition at `partition` (data up to end). A raw partition is read
// in place; a coded one is decoded into a new pool block of 2L + 9 bytes.
// Returns the bytes the partition occupies, or 0 when it is damaged, runs past
// end, or the pool has no room (reader then reads as empty).
int OpenPartition(CodecPool* pool, PartitionReader* reader, const uint8_t* partition, const uint8_t* end, int id,
                  uint8_t* modelStore, int mode);
// A reader over a new owned pool block of size + 5 bytes, first byte 0.
// Returns false when the pool has no room.
bool OpenScratchReader(CodecPool* pool, PartitionReader* reader, size_t size);
void ClosePartitionReader(CodecPool* pool, PartitionReader* reader);
inline void DisownPartitionReader(PartitionReader* reader) { reader->owned = false; }

uint32_t ReadBitsLE8(PartitionReader* reader, int n);
uint32_t ReadBitsLE16(PartitionReader* reader, int n);
uint8_t ReadReaderByte(PartitionReader* reader);

// One adaptive binary model of the bin decoder: the counts of the two
// symbols seen so far (count0, read as false, in the high byte of `counts`;
// count1 in the low byte) and, kept beside them so that a decision needs only
// the range's logarithm, the log term of the unlikely symbol's share:
// LogTable[smaller count + 1] - LogTable[count0 + count1 + 2] + 68.
struct BinModel {
  uint16_t counts;
  int16_t share;
};

// The decision state: range R (128..255 between decisions), base B and value
// V (24-bit values, shifted left by up to 8 places within a byte), the unread
// bits of the current input byte (left-aligned in its low 8 bits) and their
// count.
struct BinCoderState {
  uint32_t range;
  uint32_t base;
  uint32_t value;
  uint32_t currentByte;
  int bitsLeft;
};

struct BinDecoder {
  BinModel models[1024];
  BinCoderState state;
  PartitionReader* reader;
  bool damaged;  // read past its data, or a state no encoder can produce
  bool startedPastEnd;  // its two starting bytes were missing; damage on first use

  // The counts of model i as one word (count0 high, count1 low).
  uint16_t ModelCounts(int i) const { return models[i & 1023].counts; }
  void SetModelCounts(int i, uint16_t counts);
};

// Starts a decoder on the reader's next two bytes. A decoder over an empty
// partition is only damaged once a bin is decoded from it.
void InitBinDecoder(BinDecoder* decoder, PartitionReader* reader);
inline int DecodeBin(BinDecoder* decoder, int modelIndex);

// Per-block record of the texture decoding, 8 bytes.
struct TextureBlock {
  uint8_t coded;
  uint8_t plane;
  uint8_t quantIndex;
  uint8_t intra;
  uint8_t flat;
  uint8_t frameCoded;
  int16_t dcValue;
};
static_assert(sizeof(TextureBlock) == 8);

// Prefix lengths beyond which a coded value no longer fits a coefficient;
// reaching them marks the decoder damaged.
constexpr int kMaxDcExponent = 16;
constexpr int kMaxAcMagnitudeBits = 16;

int DecodeDcValue(int prediction, BinDecoder* decoder, int context);
int DecodeAcCoefficients(int contextBase, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask);
int PredictDc(const TextureBlock* record, int column, int row, int stride, int mode);

uint32_t Checksum24(const uint8_t* data, size_t length);
int HalveRoundedUp(int* cell);
extern uint8_t BitLengthTable[8192];
void BuildBitLengthTable();

// ---------------------------------------------------------------------------
// The binary decision, inline so that every decoding loop keeps the state in
// registers.
namespace bin_coding {

// Inlined also where the optimiser would not (the sanitizer builds at -O1):
// called out of line, the decision is several times slower.
#define QV_BIN_INLINE inline __attribute__((always_inline))

// The storage behind LogTable and ExpTable.
extern int16_t logTable[kLogTableEntries];
extern uint8_t expTable[kExpTableEntries];

QV_BIN_INLINE int16_t ShareOf(uint32_t counts) {
  const uint32_t c0 = counts >> 8;
  const uint32_t c1 = counts & 0xFF;
  const uint32_t unlikely = c1 > c0 ? c0 : c1;
  return int16_t(logTable[unlikely + 1] - logTable[c0 + c1 + 2] + 68);
}

QV_BIN_INLINE BinModel ModelWithCounts(uint32_t counts) { return BinModel{uint16_t(counts), ShareOf(counts)}; }

// The range after a decision is below 128 and the shifts that raise it reach
// the end of the current byte: take the byte's remaining bits, cut base and
// value to 24 bits, fetch the next byte, cap the range so that B + R stays
// within 24 bits, and finish the shifts in the new byte. `nextByte` returns
// the input byte after the current one (and notes a read past the data).
template <class NextByte>
QV_BIN_INLINE void RenormaliseAcrossByte(BinCoderState& s, NextByte&& nextByte, bool& damaged) {
  const int n = s.bitsLeft;
  s.range <<= n;
  s.base = (s.base << n) & 0xFFFFFF;
  s.value = ((s.value << n) | (s.currentByte >> (8 - n))) & 0xFFFFFF;
  s.currentByte = nextByte();
  if (s.range > 0xFFFFFF - s.base) s.range = 0xFFFFFF - s.base;
  if (s.range == 0) {
    damaged = true;  // no encoder leaves an empty interval
    s.range = 255;
  }
  // Between 1 and 255 now: at most seven more shifts, all within this byte.
  const int more = s.range < 128 ? __builtin_clz(s.range) - 24 : 0;
  s.range <<= more;
  s.base <<= more;
  s.value = (s.value << more) | (s.currentByte >> (8 - more));
  s.currentByte = (s.currentByte << more) & 0xFF;
  s.bitsLeft = 8 - more;
}

// The unlikely share from which a decision selects its symbol by masks.
constexpr uint32_t kEvenShare = 48;

// One binary decision with model m: returns the symbol and updates the
// model's counts and share. Equal to shifting one bit at a time while
// R < 128 and cutting to 24 bits after each eighth bit.
//
// The symbol is selected by a branch when the unlikely share is small: the
// processor predicts it, and the range chain stays short. When the share is
// large (about a fifth of the range or more), or the caller knows the
// symbols to be about even (kEven: signs, magnitude bits), masks select it
// instead: a branch would be mispredicted too often.
template <bool kEven = false, class NextByte>
QV_BIN_INLINE int Decide(BinCoderState& s, BinModel& m, NextByte&& nextByte, bool& damaged) {
  const BinModel model = m;
  const uint32_t q = expTable[logTable[s.range] + model.share];
  const uint32_t likely = (model.counts & 0xFF) > (model.counts >> 8) ? 1 : 0;
  // The likely symbol owns [B, B + R - q), the unlikely one the q above it.
  const uint32_t lower = s.range - q;
  uint32_t unlikelySymbol;
  if (kEven || q >= kEvenShare) {
    unlikelySymbol = s.value >= s.base + lower ? 1 : 0;
    const uint32_t mask = 0u - unlikelySymbol;
    s.base += lower & mask;
    s.range = lower ^ ((lower ^ q) & mask);
  } else if (s.value < s.base + lower) {
    unlikelySymbol = 0;
    s.range = lower;
  } else {
    unlikelySymbol = 1;
    s.base += lower;
    s.range = q;
  }
  const uint32_t symbol = likely ^ unlikelySymbol;
  // The decided symbol's count grows by one; at 255 both counts are halved
  // (the decided one becomes 127).
  uint32_t counts = model.counts;
  const uint32_t mine = symbol ? counts & 0xFF : counts >> 8;
  if (mine == 255) [[unlikely]]
    counts = (counts >> 1) & 0x7F7F;
  else
    counts += symbol ? 1u : 0x100u;
  m = ModelWithCounts(counts);
  // Renormalise: the shifts that bring R to 128 or more, taken at once.
  if (s.range < 128) {
    const int shifts = __builtin_clz(s.range) - 24;
    if (shifts < s.bitsLeft) [[likely]] {
      s.range <<= shifts;
      s.base <<= shifts;
      s.value = (s.value << shifts) | (s.currentByte >> (8 - shifts));
      s.currentByte = (s.currentByte << shifts) & 0xFF;
      s.bitsLeft -= shifts;
    } else {
      RenormaliseAcrossByte(s, nextByte, damaged);
    }
  }
  return int(symbol);
}

// The input of a bin decoder: the byte after the current one from its
// reader (0, and damage, past the reader's data).
struct ReaderBytes {
  BinDecoder* decoder;
  PartitionReader* reader;
  QV_BIN_INLINE uint32_t operator()() const {
    const size_t at = reader->bytePos++;
    if (at < reader->size) return reader->data[at];
    decoder->damaged = true;
    reader->overrun = true;
    return 0;
  }
};

// A run of decisions of one bin decoder with its state held locally; the
// state goes back to the decoder when the run ends.
class BinRun {
 public:
  __attribute__((always_inline)) explicit BinRun(BinDecoder* d)
      : d_(d), reader_(d->reader), s_(d->state), startedPastEnd_(d->startedPastEnd) {}
  __attribute__((always_inline)) ~BinRun() { d_->state = s_; }
  BinRun(const BinRun&) = delete;
  BinRun& operator=(const BinRun&) = delete;

  QV_BIN_INLINE int operator()(int modelIndex) { return Bin<false>(modelIndex); }
  // A decision whose symbols are about even.
  QV_BIN_INLINE int Even(int modelIndex) { return Bin<true>(modelIndex); }
  bool Damaged() const { return d_->damaged; }

 private:
  template <bool kEven>
  QV_BIN_INLINE int Bin(int modelIndex) {
    if (startedPastEnd_) [[unlikely]] {
      d_->damaged = true;
      reader_->overrun = true;
    }
    return Decide<kEven>(s_, d_->models[modelIndex & 1023], ReaderBytes{d_, reader_}, d_->damaged);
  }

  BinDecoder* d_;
  PartitionReader* reader_;
  BinCoderState s_;
  bool startedPastEnd_;
};

}  // namespace bin_coding

// One decision on the decoder's own state (a BinRun keeps the state locally
// over a run of decisions instead).
QV_BIN_INLINE int DecodeBin(BinDecoder* decoder, int modelIndex) {
  PartitionReader* reader = decoder->reader;
  if (decoder->startedPastEnd) [[unlikely]] {
    decoder->damaged = true;
    reader->overrun = true;
  }
  return bin_coding::Decide(decoder->state, decoder->models[modelIndex & 1023],
                            bin_coding::ReaderBytes{decoder, reader}, decoder->damaged);
}
