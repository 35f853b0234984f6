// Partition readers and the two adaptive binary arithmetic decoders.
//
// Every reader knows where its data ends. A read past the end yields zero
// bytes and marks the reader (and a decoder over it) as overrun; the picture
// decoders treat that as a damaged picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bin_coder.h"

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

// The texture and mode decoder: 1,024 models over the bytes of a partition
// reader. Its decisions run on a local copy of the state (a BinRun) inside
// the block loops, and one at a time through DecodeBin; the reader's byte
// position and overrun flag are brought up to date by FinishBinDecoder.
struct BinDecoder {
  BinModel models[1024];
  bin_coding::DecisionState state;
  bin_coding::DecisionInput input;
  const uint8_t* data;  // where the decoder started in its reader's data
  PartitionReader* reader;

  // The counts of model i as one word (count0 high, count1 low).
  uint16_t ModelCounts(int i) const { return models[i & 1023].counts; }
  void SetModelCounts(int i, uint16_t counts);
  // Read past its data, or met a state no encoder can produce.
  bool Damaged() const { return bin_coding::Damaged(state, input); }
  void MarkDamaged() { input.damaged = true; }
  // The reader's byte position as a byte-at-a-time decoder leaves it.
  size_t BytesTaken() const { return bin_coding::BytesTaken(state, input, data); }
};

// Starts a decoder on the reader's next two bytes. A decoder over an empty
// partition is only damaged once a bin is decoded from it.
void InitBinDecoder(BinDecoder* decoder, PartitionReader* reader);
// Moves the reader to the byte position the decoder took it to and marks it
// overrun when the decoder read past its data.
void FinishBinDecoder(BinDecoder* decoder);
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
// mask: the position modes (0 not coded, 1 magnitude 1, other general), or
// null when every position is general.
int DecodeAcCoefficients(int contextBase, int count, BinDecoder* decoder, int16_t* coefficients, const int16_t* mask);
int PredictDc(const TextureBlock* record, int column, int row, int stride, int mode);

uint32_t Checksum24(const uint8_t* data, size_t length);
int HalveRoundedUp(int* cell);
extern uint8_t BitLengthTable[8192];
void BuildBitLengthTable();

// A run of decisions of one bin decoder with its state held locally; the
// state goes back to the decoder when the run ends. kShiftx: see Decide.
template <bool kShiftx>
class BinRunOf {
 public:
  QV_BIN_INLINE explicit BinRunOf(BinDecoder* d) : d_(d), s_(d->state) {}
  QV_BIN_INLINE ~BinRunOf() { d_->state = s_; }
  BinRunOf(const BinRunOf&) = delete;
  BinRunOf& operator=(const BinRunOf&) = delete;

  QV_BIN_INLINE int operator()(int modelIndex) {
    return bin_coding::Decide<kShiftx>(s_, d_->models[modelIndex & 1023], &d_->input);
  }
  QV_BIN_INLINE bool Damaged() const { return bin_coding::Damaged(s_, d_->input); }

 private:
  BinDecoder* d_;
  bin_coding::DecisionState s_;
};
using BinRun = BinRunOf<false>;

// One decision on the decoder's own state (a BinRun keeps the state locally
// over a run of decisions instead), at a level (kShiftx: see Decide).
template <bool kShiftx>
QV_BIN_INLINE int DecodeBinWith(BinDecoder* decoder, int modelIndex) {
  return bin_coding::Decide<kShiftx>(decoder->state, decoder->models[modelIndex & 1023], &decoder->input);
}
QV_BIN_INLINE int DecodeBin(BinDecoder* decoder, int modelIndex) { return DecodeBinWith<false>(decoder, modelIndex); }
