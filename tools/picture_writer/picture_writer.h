// Picture writer: coded pictures, partitions and the arithmetic encoder that
// the decoder reads. Test and demo tooling only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvw {

// The two steps of one binary decision that coder and decoder share: the
// share of the range the less likely symbol owns, and the adaptation of the
// counts to the symbol coded (halved together at 255).
uint32_t RareShare(uint32_t range, int count0, int count1);
void AdaptCounts(int symbol, uint8_t& count0, uint8_t& count1);

// The adaptive binary arithmetic encoder: each Encode call makes the same
// decision the decoder makes with the same counts, and Finish writes exactly
// the bytes the decoder reads.
class ArithmeticEncoder {
 public:
  ArithmeticEncoder();
  void Encode(int symbol, uint8_t& count0, uint8_t& count1);
  // Appends the code to out. Returns false when the code cannot be decoded
  // (an interval that the decoder's 24-bit cap empties; the caller stores the
  // data another way).
  bool Finish(std::vector<uint8_t>* out);
  // Bytes the decoder will have read after the symbols so far (its two
  // starting bytes plus one per 8 renormalisation steps).
  size_t BytesRead() const { return 2 + cuts_; }

 private:
  uint32_t range_;
  uint64_t base_;
  int bitsTaken_;
  size_t cuts_;
  bool ok_;
  std::vector<uint8_t> out_;
};

// The texture and mode coder: 1,024 two-count models addressed by index.
class BinEncoder {
 public:
  BinEncoder();
  void Encode(int modelIndex, int bit);
  bool Finish(std::vector<uint8_t>* out) { return coder_.Finish(out); }
  size_t BytesRead() const { return coder_.BytesRead(); }

 private:
  uint8_t count0_[1024];
  uint8_t count1_[1024];
  ArithmeticEncoder coder_;
};

// The body of a coded partition for n bytes (n >= 10, even), fresh models:
// exactly the bytes the decoder reads, at least 4. False when not codable.
bool EncodePartitionBody(const uint8_t* data, size_t n, std::vector<uint8_t>* body);

// Partition writers. Data longer than 65,534 bytes cannot be stored.
// Odd-length data is padded with one zero byte.
bool AppendRawPartition(std::vector<uint8_t>& out, const uint8_t* data, size_t n);
// Arithmetic-coded; below 10 bytes the data follows plainly. Falls back to a
// raw partition when the code cannot be decoded. Returns false only for data
// that no partition can hold.
bool AppendCodedPartition(std::vector<uint8_t>& out, const uint8_t* data, size_t n);
void AppendEmptyPartition(std::vector<uint8_t>& out);

// Builds one coded picture: length field, picture header, partitions.
class CodedPictureWriter {
 public:
  // Returns false when the size has no table index (a width the table
  // holds that is not a multiple of 16 is written by its own index).
  bool Begin(int type, int width, int height, int flag = 0);
  bool AddRaw(const std::vector<uint8_t>& data) { return AppendRawPartition(body_, data.data(), data.size()); }
  bool AddCoded(const std::vector<uint8_t>& data) { return AppendCodedPartition(body_, data.data(), data.size()); }
  void AddEmpty() { AppendEmptyPartition(body_); }
  // Partition bytes as they stand (header included).
  void AddBytes(const std::vector<uint8_t>& bytes) { body_.insert(body_.end(), bytes.begin(), bytes.end()); }
  std::vector<uint8_t> Finish() const;

 private:
  uint8_t header_[3] = {};
  std::vector<uint8_t> body_;
};

// A repeat picture: 03 00 00 00 D7 and the header word.
std::vector<uint8_t> MakeRepeatPicture(int width, int height, int flag = 0);

// The writer's own copies of the coder tables, from their formulas.
int WriterLog(int i);
int WriterExp(int x);

}  // namespace qvw
