/*
 * Arithmetic-codes binary decisions into bytes and wraps the results as partitions and whole
 * pictures. Each decision splits the current range by two adaptive counts, using table lookups in
 * place of a multiply and a divide, and the encoder keeps only the interval's low end and width.
 * Partition bodies pass bit by bit through one encoder, a size word goes in front, and
 * CodedPictureWriter gathers the partitions behind the picture header.
 */
#include "tools/picture_writer/picture_writer.h"

#include <cmath>
#include <cstring>

#include "tools/reference/format.h"

namespace qvw {

namespace {

struct CoderTables {
  int log[513];
  int exp[545];
  CoderTables() {
    log[0] = 0;
    for (int i = 1; i <= 512; ++i) log[i] = int(std::floor(98.0L * std::log((long double)i)));
    for (int x = 0; x <= 544; ++x) exp[x] = int(std::floor(std::exp((long double)x / 98.014L) / 2.0L)) + 1;
  }
};
const CoderTables& Tables() {
  static const CoderTables tables;
  return tables;
}

constexpr uint32_t kTop = 0xFFFFFF;

}  // namespace

int WriterLog(int i) { return Tables().log[i]; }
int WriterExp(int x) { return Tables().exp[x]; }

ArithmeticEncoder::ArithmeticEncoder() : range_(255), base_(0), bitsTaken_(0), cuts_(0), ok_(true) {}

// Approximates range * (rare + 1) / (count0 + count1 + 2) by adding logarithms; the 68 cancels the
// halving in exp. With both counts 0 and range 255 the index is 0 + 543 - 67 + 68 = 544, the
// table's last entry, and the share is 129. The + 1 in exp keeps the share at 1 or more.
uint32_t RareShare(uint32_t range, int count0, int count1) {
  const CoderTables& t = Tables();
  const int rare = count1 > count0 ? count0 : count1;
  return uint32_t(t.exp[t.log[rare + 1] + t.log[range] - t.log[count0 + count1 + 2] + 68]);
}

void AdaptCounts(int symbol, uint8_t& count0, uint8_t& count1) {
  uint8_t& seen = symbol ? count1 : count0;
  uint8_t& other = symbol ? count0 : count1;
  // At 255 the seen count is halved and not raised, so both counts stay in a byte and their sum
  // plus 2 stays within log's last index, 512.
  if (seen == 255) {
    seen = 127;
    other = uint8_t(other >> 1);
  } else {
    seen = uint8_t(seen + 1);
  }
}

void ArithmeticEncoder::Encode(int symbol, uint8_t& count0, uint8_t& count1) {
  // Share of the less likely symbol, as the decoder computes it.
  const int likely = count1 > count0 ? 1 : 0;
  const uint32_t q = RareShare(range_, count0, count1);
  if (symbol == likely) {
    range_ -= q;  // the likely symbol keeps the low part
  } else {
    base_ += range_ - q;
    range_ = q;
  }
  AdaptCounts(symbol, count0, count1);
  while (range_ < 128) {
    range_ <<= 1;
    base_ <<= 1;
    if (++bitsTaken_ < 8) continue;
    // The decoder moves to its next input byte here: the bits above 24 of
    // the low end are final from now on (the cap below keeps every later
    // interval under 2^24 in this frame, so nothing can carry into them).
    bitsTaken_ = 0;
    ++cuts_;
    // The low end starts 8 bits wide and grows by 8 bits per cut, so the first byte above bit 24
    // appears at the third cut.
    if (cuts_ >= 3) out_.push_back(uint8_t(base_ >> 24));
    base_ &= kTop;
    if (range_ > kTop - base_) range_ = uint32_t(kTop - base_);
    // An empty interval has no code. Clearing ok_ makes Finish fail, and the new range is needed
    // to end this loop, since doubling 0 gives 0 again.
    if (range_ == 0) {
      ok_ = false;
      range_ = 255;
    }
  }
}

bool ArithmeticEncoder::Finish(std::vector<uint8_t>* out) {
  if (!ok_) return false;
  // The decoder has read 2 + cuts bytes; the first cuts - 2 are out already.
  // The rest are the low end itself, up to and including the byte whose bits
  // it is taking (its untaken bits are 0).
  const size_t done = cuts_ >= 2 ? cuts_ - 2 : 0;
  const size_t rest = 2 + cuts_ - done;
  const uint64_t tail = base_ << (8 - bitsTaken_);
  out->insert(out->end(), out_.begin(), out_.end());
  for (size_t k = rest; k-- > 0;) out->push_back(uint8_t(tail >> (8 * k)));
  return true;
}

BinEncoder::BinEncoder() {
  std::memset(count0_, 0, sizeof count0_);
  std::memset(count1_, 0, sizeof count1_);
}

void BinEncoder::Encode(int modelIndex, int bit) {
  const int m = modelIndex & 1023;
  coder_.Encode(bit ? 1 : 0, count0_[m], count1_[m]);
}

bool EncodePartitionBody(const uint8_t* data, size_t n, std::vector<uint8_t>* body) {
  uint8_t count0[256] = {};
  uint8_t count1[256] = {};
  ArithmeticEncoder coder;
  for (size_t k = 0; k < n; ++k) {
    unsigned node = 0;
    for (unsigned m = 128; m != 0; m >>= 1) {
      const int bit = (data[k] & m) ? 1 : 0;
      const unsigned index = m | node;
      coder.Encode(bit, count0[index], count1[index]);
      if (bit) node = index;
    }
  }
  std::vector<uint8_t> code;
  if (!coder.Finish(&code)) return false;
  while (code.size() < 4) code.push_back(0);  // a coded partition takes at least 6 bytes
  body->insert(body->end(), code.begin(), code.end());
  return true;
}

bool AppendRawPartition(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
  // Five bytes are padded to 6 and stored as 03 80, the data and a 0. The limit is 2 * 0x7FFF, the
  // largest size the word's low 15 bits can give.
  const size_t padded = (n + 1) & ~size_t(1);
  if (padded > 65534) return false;
  const unsigned word = 0x8000u | unsigned(padded / 2);
  out.push_back(uint8_t(word));
  out.push_back(uint8_t(word >> 8));
  out.insert(out.end(), data, data + n);
  if (padded != n) out.push_back(0);
  return true;
}

bool AppendCodedPartition(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
  const size_t padded = (n + 1) & ~size_t(1);
  if (padded > 65534) return false;
  std::vector<uint8_t> even(data, data + n);
  even.resize(padded, 0);
  const unsigned word = unsigned(padded / 2);
  // Small data goes out uncoded but with the raw bit clear; a reader tells it from coded data by
  // its size being under 10.
  if (padded < 10) {
    out.push_back(uint8_t(word));
    out.push_back(uint8_t(word >> 8));
    out.insert(out.end(), even.begin(), even.end());
    return true;
  }
  std::vector<uint8_t> body;
  if (!EncodePartitionBody(even.data(), padded, &body)) return AppendRawPartition(out, even.data(), padded);
  out.push_back(uint8_t(word));
  out.push_back(uint8_t(word >> 8));
  out.insert(out.end(), body.begin(), body.end());
  return true;
}

void AppendEmptyPartition(std::vector<uint8_t>& out) {
  out.push_back(0x00);
  out.push_back(0x80);
}

bool CodedPictureWriter::Begin(int type, int width, int height, int flag) {
  body_.clear();
  return ref::WritePictureHeader(header_, type, width, height, flag);
}

std::vector<uint8_t> CodedPictureWriter::Finish() const {
  std::vector<uint8_t> picture(7 + body_.size());
  // The length counts the 3 header bytes and the body but not itself, so a picture without
  // partitions is 7 bytes long with length 3.
  const uint32_t length = uint32_t(3 + body_.size());
  for (int k = 0; k < 4; ++k) picture[size_t(k)] = uint8_t(length >> (8 * k));
  std::memcpy(picture.data() + 4, header_, 3);
  if (!body_.empty()) std::memcpy(picture.data() + 7, body_.data(), body_.size());
  return picture;
}

std::vector<uint8_t> MakeRepeatPicture(int width, int height, int flag) {
  CodedPictureWriter writer;
  if (!writer.Begin(ref::kRepeatPicture, width, height, flag)) return {};
  return writer.Finish();
}

}  // namespace qvw
