// GF(2^8) tables and the erasure decoder against ISA-L, and the bounds of
// the FEC packet fields.
#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/cpu_info.h"
#include "foundation/byte_order.h"
#include "foundation/test_hooks.h"
#include "tools/stream_writer/fec_encoder.h"
#include "transport/data_stack.h"
#include "transport/fec.h"
#include "transport/fec_rows.h"
#include "transport/receive_state.h"

namespace {

class FecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FecReset();
    InitDataStack();
    Rx().LastRestoredGroup = -1;
    Rx().LastUnrestorableGroup = -1;
  }
};

// Random rows of B bytes; parity rows by ISA-L with the Vandermonde rows
// alpha^(i*r) that gf_gen_rs_matrix makes.
struct Group {
  int k, m, B;
  std::vector<std::vector<uint8_t>> rows;  // k data rows, then m parity rows
};

Group IsalGroup(int k, int m, int B, std::mt19937& rng) {
  Group g{k, m, B, {}};
  g.rows.assign(size_t(k + m), std::vector<uint8_t>(size_t(B)));
  for (int i = 0; i < k; i++)
    for (auto& b : g.rows[size_t(i)]) b = uint8_t(rng());
  std::vector<uint8_t> a(size_t((k + m) * k)), tables(size_t(32 * k * m));
  gf_gen_rs_matrix(a.data(), k + m, k);
  ec_init_tables(k, m, a.data() + k * k, tables.data());
  std::vector<uint8_t*> data, coding;
  for (int i = 0; i < k; i++) data.push_back(g.rows[size_t(i)].data());
  for (int i = 0; i < m; i++) coding.push_back(g.rows[size_t(k + i)].data());
  ec_encode_data(B, k, m, tables.data(), data.data(), coding.data());
  return g;
}

// Whether ISA-L can solve the group from the k received rows.
bool IsalSolvable(int k, const std::vector<int>& received) {
  int m = 0;
  for (int r : received) m = std::max(m, r - k + 1);
  std::vector<uint8_t> a(size_t((k + m) * k)), sub(size_t(k * k)), inv(size_t(k * k));
  gf_gen_rs_matrix(a.data(), k + m, k);
  for (int i = 0; i < k; i++) memcpy(&sub[size_t(i * k)], &a[size_t(received[size_t(i)] * k)], size_t(k));
  return gf_invert_matrix(sub.data(), inv.data(), k) == 0;
}

// Runs our decoder on the received rows (k of them, in arrival order) and
// compares every output row with the original data rows.
enum class Outcome { kRefused, kRight, kWrong };
Outcome Decode(const Group& g, const std::vector<int>& received) {
  static uint8_t rows[256][kFecRowSize], outs[256][kFecRowSize];
  uint8_t* rowPtr[256];
  uint8_t* outPtr[256];
  int idx[256];
  for (int i = 0; i < g.k; i++) {
    memcpy(rows[i], g.rows[size_t(received[size_t(i)])].data(), size_t(g.B));
    rowPtr[i] = rows[i];
    outPtr[i] = outs[i];
    idx[i] = received[size_t(i)];
  }
  int lost = 0;
  for (int i = 0; i < g.k; i++) lost += std::find(received.begin(), received.end(), i) == received.end();
  int rebuilt = FecDecodeGroup(rowPtr, outPtr, idx, g.k, g.B);
  if (lost > 0 && rebuilt == 0) return Outcome::kRefused;
  // Output i holds data row i.
  for (int i = 0; i < g.k; i++)
    if (memcmp(outPtr[i], g.rows[size_t(i)].data(), size_t(g.B)) != 0) return Outcome::kWrong;
  return Outcome::kRight;
}

}  // namespace

// The FEC packets' fields are little-endian at any alignment; the 64-bit
// read's low 16 bits are the group's first sequence number S.
TEST(FecFields, ReadLE64) {
  const uint8_t bytes[9] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(ReadLE64(bytes + 1), 0x8807060504030201ull);
  EXPECT_EQ(uint16_t(ReadLE64(bytes + 1)), ReadLE16(bytes + 1));
}

TEST_F(FecTest, TablesMatchTheFieldAndIsal) {
  EXPECT_EQ(FecExp[8], 0x1D);
  EXPECT_EQ(FecLog[2], 1);
  EXPECT_EQ(FecLog[0], 255);
  EXPECT_EQ(FecInv[2], 0x8E);
  EXPECT_EQ(FecMul[2][0x80], 0x1D);
  for (int a = 0; a < 256; a++) {
    if (a) {
      EXPECT_EQ(FecInv[a], gf_inv(uint8_t(a))) << a;
    }
    for (int b = 0; b < 256; b++)
      if (FecMul[a][b] != gf_mul(uint8_t(a), uint8_t(b))) FAIL() << a << " x " << b;
  }
  for (int x = 0; x < 255 * 255; x++) ASSERT_EQ(ModNN(x), x % 255) << x;
}

TEST_F(FecTest, ParityRowsEqualIsalAndIsalDecodesThem) {
  std::mt19937 rng(7);
  const int k = 10, m = 4, B = 300;
  Group g = IsalGroup(k, m, B, rng);
  std::vector<uint8_t*> data;
  for (int i = 0; i < k; i++) data.push_back(g.rows[size_t(i)].data());
  std::vector<uint8_t> ours(B);
  for (int r = 0; r < m; r++) {
    FecEncodeParity(data.data(), k, B, ours.data(), k + r);
    EXPECT_EQ(0, memcmp(ours.data(), g.rows[size_t(k + r)].data(), B)) << "parity " << r;
  }
  // ISA-L rebuilds data rows 1, 4, 8 from our parity rows 0, 1, 3.
  std::vector<std::vector<uint8_t>> parity(3, std::vector<uint8_t>(B));
  const int rs[3] = {0, 1, 3};
  for (int j = 0; j < 3; j++) FecEncodeParity(data.data(), k, B, parity[size_t(j)].data(), k + rs[j]);
  std::vector<int> rowsUsed = {0, 2, 3, 5, 6, 7, 9, k + 0, k + 1, k + 3};
  std::vector<uint8_t> a(size_t((k + m) * k)), sub(size_t(k * k)), inv(size_t(k * k));
  gf_gen_rs_matrix(a.data(), k + m, k);
  for (int i = 0; i < k; i++) memcpy(&sub[size_t(i * k)], &a[size_t(rowsUsed[size_t(i)] * k)], k);
  ASSERT_EQ(gf_invert_matrix(sub.data(), inv.data(), k), 0);
  const int lost[3] = {1, 4, 8};
  std::vector<uint8_t> decodeRows(size_t(3 * k)), tables(size_t(32 * k * 3));
  for (int j = 0; j < 3; j++) memcpy(&decodeRows[size_t(j * k)], &inv[size_t(lost[j] * k)], k);
  ec_init_tables(k, 3, decodeRows.data(), tables.data());
  std::vector<uint8_t*> src;
  for (int i = 0; i < 7; i++) src.push_back(g.rows[size_t(rowsUsed[size_t(i)])].data());
  for (int j = 0; j < 3; j++) src.push_back(parity[size_t(j)].data());
  std::vector<std::vector<uint8_t>> out(3, std::vector<uint8_t>(B));
  std::vector<uint8_t*> outPtr = {out[0].data(), out[1].data(), out[2].data()};
  ec_encode_data(B, k, 3, tables.data(), src.data(), outPtr.data());
  for (int j = 0; j < 3; j++) EXPECT_EQ(out[size_t(j)], g.rows[size_t(lost[j])]) << "lost row " << lost[j];
}

TEST_F(FecTest, IsalGroupsRestoreThroughOurDecoder) {
  std::mt19937 rng(11);
  // Parity rows a prefix (r = 0..): every pattern with as many parity rows as
  // losses must decode.
  for (int trial = 0; trial < 300; trial++) {
    int k = 1 + int(rng() % 40), m = 1 + int(rng() % 6), B = 8 + int(rng() % 64);
    Group g = IsalGroup(k, m, B, rng);
    std::vector<int> order(static_cast<size_t>(k));
    for (int i = 0; i < k; i++) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    int losses = int(rng() % (std::min(k, m) + 1));
    std::vector<int> received(order.begin() + losses, order.end());
    for (int r = 0; r < losses; r++) received.push_back(k + r);
    std::shuffle(received.begin(), received.end(), rng);
    ASSERT_TRUE(IsalSolvable(k, received));
    ASSERT_EQ(Decode(g, received), Outcome::kRight) << "k=" << k << " losses=" << losses;
  }
}

// Parity rows that are not a prefix (some parity packets lost too): the
// decoder pivots by swapping columns. Every pattern ISA-L can solve must
// come out right; the rare singular ones are refused, never mis-restored.
TEST_F(FecTest, NonPrefixParityRowsDecodeWhereSolvable) {
  std::mt19937 rng(12);
  int solvable = 0, singular = 0, refusedSolvable = 0, wrong = 0;
  for (int trial = 0; trial < 3000; trial++) {
    int k = 2 + int(rng() % 30), m = 2 + int(rng() % 8), B = 16;
    Group g = IsalGroup(k, m, B, rng);
    std::vector<int> data(static_cast<size_t>(k)), parity(static_cast<size_t>(m));
    for (int i = 0; i < k; i++) data[size_t(i)] = i;
    for (int r = 0; r < m; r++) parity[size_t(r)] = k + r;
    std::shuffle(data.begin(), data.end(), rng);
    std::shuffle(parity.begin(), parity.end(), rng);
    int losses = 1 + int(rng() % std::min(k, m));
    std::vector<int> received(data.begin() + losses, data.end());
    received.insert(received.end(), parity.begin(), parity.begin() + losses);
    std::shuffle(received.begin(), received.end(), rng);
    bool canSolve = IsalSolvable(k, received);
    Outcome o = Decode(g, received);
    if (canSolve) {
      solvable++;
      EXPECT_EQ(o, Outcome::kRight) << "k=" << k << " losses=" << losses;
      if (o == Outcome::kRefused) refusedSolvable++;
      if (o == Outcome::kWrong) wrong++;
    } else {
      singular++;
      EXPECT_EQ(o, Outcome::kRefused);
    }
  }
  RecordProperty("solvable", solvable);
  RecordProperty("refused_solvable", refusedSolvable);
  RecordProperty("wrongly_restored", wrong);
  EXPECT_GT(solvable, 2500);
  EXPECT_GT(singular, 0);  // the seed holds a few truly singular patterns
  RecordProperty("singular_patterns", singular);
}

// Received rows that cannot make a group: two rows naming one data row (a
// parity packet whose data count is wrong names a data row), an index past
// the largest group. The decoder refuses them in any order of arrival and
// rebuilds nothing; the look-ahead offers such a group again on every pull.
TEST_F(FecTest, RefusesRowsNamingOneDataRowTwice) {
  std::mt19937 rng(5);
  Group g = IsalGroup(6, 2, 16, rng);
  g.rows.resize(600, g.rows[0]);  // content for the out-of-range index
  const std::vector<std::vector<int>> cases = {
      {0, 1, 2, 3, 6, 0},     // parity row naming data row 0, received too
      {3, 1, 2, 0, 3, 6},     // data row 3 twice, the first out of place
      {2, 2, 2, 2, 2, 2},     // one row six times
      {5, 1, 2, 3, 4, 513},   // an index past every group
  };
  for (const auto& received : cases) {
    std::vector<int> order = received;
    for (int shuffle = 0; shuffle < 6; shuffle++) {
      EXPECT_EQ(Decode(g, order), Outcome::kRefused) << "first " << order[0];
      std::shuffle(order.begin(), order.end(), rng);
    }
  }
}

// Every row form this processor offers: sums of whole rows, each multiplied by
// one coefficient, equal ISA-L's field product byte for byte, for every
// coefficient, at lengths on both sides of the vector widths and at odd
// addresses, one row or several at once; and random groups encode and
// restore through each form.
TEST_F(FecTest, RowFormsAgreeWithIsal) {
  std::mt19937 rng(31);
  const FecRowForm chosen = SelectedFecRowForm();
  int forms = 0;
  for (FecRowForm form : {FecRowForm::kPlain, FecRowForm::kSsse3, FecRowForm::kAvx2, FecRowForm::kGfni,
                          FecRowForm::kGfniAvx512}) {
    if (!SelectFecRowForm(form)) continue;
    forms++;
    std::vector<std::vector<uint8_t>> src(5, std::vector<uint8_t>(1500));
    for (auto& row : src)
      for (auto& b : row) b = uint8_t(rng());
    for (int n : {0, 1, 15, 16, 17, 63, 64, 65, 80, 127, 1402}) {
      for (int c = 0; c < 256; c++) {
        const int count = 1 + c % 5;
        const uint8_t coefficients[5] = {uint8_t(c), uint8_t(rng()), uint8_t(rng()), 0, uint8_t(rng())};
        const uint8_t* sources[5];
        for (int j = 0; j < count; j++) sources[j] = src[size_t(j)].data() + (c + j) % 7;
        std::vector<uint8_t> out(size_t(n) + 3, 0xEE);
        FecDotRow(out.data() + 1, sources, coefficients, count, n);
        for (int b = 0; b < n; b++) {
          uint8_t expected = 0;
          for (int j = 0; j < count; j++) expected ^= gf_mul(coefficients[j], sources[j][b]);
          ASSERT_EQ(out[size_t(b) + 1], expected) << "form " << int(form) << " n " << n << " c " << c << " at " << b;
        }
        ASSERT_EQ(out[0], 0xEE);
        ASSERT_EQ(out[size_t(n) + 1], 0xEE);
      }
    }
    // Several rows over the same sources at once: one to nine rows (groups
    // of four and the rest), zero coefficients among them, no source at all,
    // lengths on both sides of the vector widths; each row equals its sum
    // and no byte beside a row is touched.
    for (int n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1402}) {
      for (int trial = 0; trial < 24; trial++) {
        const int rows = 1 + trial % 9, count = trial % 7 == 6 ? 0 : 1 + int(rng() % 5);
        std::vector<uint8_t> coefficients(size_t(rows * count));
        for (auto& c : coefficients) c = rng() % 4 == 0 ? 0 : uint8_t(rng());
        const uint8_t* sources[5];
        for (int j = 0; j < count; j++) sources[j] = src[size_t(j)].data() + (trial + j) % 7;
        std::vector<std::vector<uint8_t>> out(size_t(rows), std::vector<uint8_t>(size_t(n) + 2, 0xEE));
        std::vector<uint8_t*> outs;
        for (auto& o : out) outs.push_back(o.data() + 1);
        FecDotRows(outs.data(), rows, sources, coefficients.data(), count, n);
        for (int r = 0; r < rows; r++) {
          for (int b = 0; b < n; b++) {
            uint8_t expected = 0;
            for (int j = 0; j < count; j++) expected ^= gf_mul(coefficients[size_t(r * count + j)], sources[j][b]);
            ASSERT_EQ(outs[size_t(r)][b], expected)
                << "form " << int(form) << " rows " << rows << " row " << r << " n " << n << " at " << b;
          }
          ASSERT_EQ(out[size_t(r)][0], 0xEE);
          ASSERT_EQ(out[size_t(r)][size_t(n) + 1], 0xEE);
        }
      }
    }
    // Random groups (row lengths across the vector widths, odd ones too):
    // our parity rows equal ISA-L's and every loss pattern with enough
    // parity rows restores, through this form.
    for (int trial = 0; trial < 60; trial++) {
      const int k = 1 + int(rng() % 24), m = 1 + int(rng() % 6);
      const int B = trial == 0 ? 1402 : 2 + int(rng() % 200);
      Group g = IsalGroup(k, m, B, rng);
      std::vector<uint8_t*> data;
      for (int i = 0; i < k; i++) data.push_back(g.rows[size_t(i)].data());
      std::vector<uint8_t> parity(static_cast<size_t>(B));
      for (int r = 0; r < m; r++) {
        FecEncodeParity(data.data(), k, B, parity.data(), k + r);
        ASSERT_EQ(parity, g.rows[size_t(k + r)]) << "form " << int(form) << " k " << k << " B " << B << " parity " << r;
      }
      std::vector<int> order(static_cast<size_t>(k));
      for (int i = 0; i < k; i++) order[size_t(i)] = i;
      std::shuffle(order.begin(), order.end(), rng);
      const int losses = int(rng() % (std::min(k, m) + 1));
      std::vector<int> received(order.begin() + losses, order.end());
      for (int r = 0; r < losses; r++) received.push_back(k + r);
      std::shuffle(received.begin(), received.end(), rng);
      ASSERT_EQ(Decode(g, received), Outcome::kRight) << "form " << int(form) << " k " << k << " B " << B;
    }
  }
  SelectFecRowForm(chosen);
  EXPECT_GE(forms, 1);
  RecordProperty("row_forms_tested", forms);
}

// The form a capability mask selects: the fastest whose instructions it has
// all of; the program starts with the processor's own choice, and only
// forms the processor has can be selected.
TEST(FecRowDispatch, TakesTheFastestFormTheCapabilitiesAllow) {
  const uint32_t sse2 = kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2, avx2 = sse2 | kCpuSsse3 | kCpuAvx2;
  const struct {
    uint32_t mask;
    FecRowForm form;
  } cases[] = {
      {0, FecRowForm::kPlain},
      {sse2, FecRowForm::kPlain},
      {sse2 | kCpuSsse3, FecRowForm::kSsse3},
      {avx2, FecRowForm::kAvx2},
      {avx2 | kCpuGfni, FecRowForm::kGfni},
      {avx2 | kCpuAvx512, FecRowForm::kAvx2},  // AVX-512 without GFNI: the byte shuffles stay on 256 bits
      {avx2 | kCpuGfni | kCpuAvx512, FecRowForm::kGfniAvx512},
      {sse2 | kCpuSsse3 | kCpuGfni | kCpuAvx512, FecRowForm::kSsse3},  // no GFNI form without AVX2
  };
  for (const auto& c : cases)
    EXPECT_EQ(int(FastestFecRowForm(c.mask)), int(c.form)) << "mask " << c.mask;

  const uint32_t here = ProcessorFeatures();
  EXPECT_EQ(int(SelectedFecRowForm()), int(FastestFecRowForm(here)));
  const FecRowForm chosen = SelectedFecRowForm();
  for (FecRowForm form : {FecRowForm::kPlain, FecRowForm::kSsse3, FecRowForm::kAvx2, FecRowForm::kGfni,
                          FecRowForm::kGfniAvx512}) {
    const bool has = (FecRowFormNeeds(form) & here) == FecRowFormNeeds(form);
    EXPECT_EQ(FecRowFormAvailable(form), has) << FecRowFormName(form);
    EXPECT_EQ(SelectFecRowForm(form), has) << FecRowFormName(form);
    EXPECT_EQ(int(SelectedFecRowForm()), int(has ? form : chosen)) << FecRowFormName(form);
    SelectFecRowForm(chosen);
  }
}

// The mask a test narrows the processor to reaches the row form at once,
// a form selected beyond it included; restoring the mask restores the
// processor's choice.
TEST(FecRowDispatch, FollowsTheNarrowedCapabilityMask) {
  const FecRowForm fastest = FastestFecRowForm(ProcessorFeatures());
  const uint32_t narrowed[] = {0, kCpuSse2, kCpuSse2 | kCpuSsse3, kCpuSsse3 | kCpuAvx2};
  for (uint32_t mask : narrowed) {
    SCOPED_TRACE(mask);
    const uint32_t allowed = mask & ProcessorFeatures();
    SelectFecRowForm(fastest);
    SetProcessorFeaturesForTest(allowed);
    EXPECT_EQ(int(SelectedFecRowForm()), int(FastestFecRowForm(allowed)));
    EXPECT_FALSE(FecRowFormAvailable(FecRowForm::kGfni));
    // A row still adds up through the narrowed form.
    uint8_t a[40], b[40], out[40];
    for (int i = 0; i < 40; i++) a[i] = uint8_t(i * 7 + 1), b[i] = uint8_t(i * 13 + 5);
    const uint8_t* sources[] = {a, b};
    const uint8_t coefficients[] = {1, 1};
    FecDotRow(out, sources, coefficients, 2, 40);
    for (int i = 0; i < 40; i++) ASSERT_EQ(out[i], uint8_t(a[i] ^ b[i])) << i;
    SetProcessorFeaturesForTest(-1);
    EXPECT_EQ(int(SelectedFecRowForm()), int(fastest));
  }
}

TEST_F(FecTest, RefusesRowsThatDoNotFitTheGroupStorage) {
  uint8_t payload[kErasureFecHeader + 16] = {};
  WriteLE16(payload, 100);
  payload[2] = 4;
  WriteLE16(payload + 4, 5000);  // B above the 4,096-byte rows
  EXPECT_EQ(FecStoreParity(payload, sizeof payload), -1);
  WriteLE16(payload + 4, 16);
  EXPECT_EQ(FecStoreParity(payload, 5), -1);  // shorter than its own fields
  EXPECT_EQ(FecGroupRows(), 0);
  EXPECT_EQ(FecStoreParity(payload, sizeof payload), 0);
  EXPECT_EQ(FecGroupRows(), 1);

  uint8_t bytes[40] = {};
  EXPECT_EQ(FecStoreData(bytes, 40, 0, 30), 0);  // 2 + 40 bytes in a 30-byte row
  EXPECT_EQ(FecStoreData(bytes, 28, 0, 30), 1);

  uint8_t fec[5 + 10] = {};
  const uint8_t ones[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(XorInto(fec, sizeof fec, ones, 11), 0);  // would pass the end
  EXPECT_EQ(fec[5 + 9], 0);
  EXPECT_EQ(XorInto(fec, sizeof fec, ones, 10), 1);
  EXPECT_EQ(fec[5 + 9], 1);
}

namespace {

void StoreRaw(uint16_t seq, uint8_t type, const std::vector<uint8_t>& payload, const PacketSource* src = nullptr) {
  TransportPacketHeader h;
  h.SequenceNumber = seq;
  h.Type = type;
  h.TimeStamp = 50;
  platform::CsGuard guard(Rx().DataStackLock);
  StoreReceivedPacket(&h, payload.data(), src, int(payload.size()), 0);
}

std::vector<uint8_t> PacketRow(uint16_t seq, int payloadLength, int B) {
  std::vector<uint8_t> row(size_t(B), 0);
  WriteLE16(row.data(), uint32_t(8 + payloadLength));
  TransportPacketHeader h;
  h.SequenceNumber = seq;
  h.Type = 0x32;
  h.TimeStamp = 50;
  WritePacketHeader(&h, row.data() + 2);
  for (int i = 0; i < payloadLength; i++) row[size_t(10 + i)] = uint8_t(seq + i);
  return row;
}

// The erasure group 10..12 of three rows of B bytes (20-byte payloads): its
// first two packets and its parity packet 13 are stored, the last row lost.
void StoreGroupLosingItsLastRow(std::vector<std::vector<uint8_t>>& rows, int B) {
  uint8_t* ptrs[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
  std::vector<uint8_t> fec(size_t(kErasureFecHeader + B));
  WriteLE16(fec.data(), 10);
  fec[2] = 3;
  fec[3] = 0;
  WriteLE16(fec.data() + 4, uint32_t(B));
  FecEncodeParity(ptrs, 3, B, fec.data() + kErasureFecHeader, 3);
  StoreRaw(10, 0x32, std::vector<uint8_t>(rows[0].begin() + 10, rows[0].begin() + 30));
  StoreRaw(11, 0x32, std::vector<uint8_t>(rows[1].begin() + 10, rows[1].begin() + 30));
  StoreRaw(13, 0xF9, fec);
}

}  // namespace

// A rebuilt row whose length field cannot hold a packet header is dropped,
// not stored with a negative payload length.
TEST_F(FecTest, RebuiltRowsShorterThanAHeaderAreDropped) {
  const int B = 40;
  std::vector<std::vector<uint8_t>> rows = {PacketRow(10, 20, B), PacketRow(11, 20, B), std::vector<uint8_t>(B, 0)};
  WriteLE16(rows[2].data(), 4);  // the lost row claims 4 bytes
  StoreGroupLosingItsLastRow(rows, B);
  platform::CsGuard guard(Rx().DataStackLock);
  EXPECT_EQ(RestoreErasureGroup(2, 3, StackPayload(2), StackLength(2), 13), 1);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 3);  // nothing stored
  EXPECT_EQ(RestoreErasureGroup(2, 3, StackPayload(2), 5, 13), 0);  // too short to read
}

// Rows that do not belong together (the parity was made over a packet other
// than the one received) rebuild a packet that names a sequence number
// outside its place in the group: nothing is stored and the group is not
// tried again. Stored, it left the stack and came back on every pull.
TEST_F(FecTest, RebuiltPacketNamingAnotherSequenceIsNotStored) {
  const int B = 40;
  for (const uint16_t named : {uint16_t(99), uint16_t(11), uint16_t(12)}) {
    InitDataStack();
    Rx().LastRestoredGroup = -1;
    // The group 10..12 as the sender saw it, its lost last row naming `named`.
    std::vector<std::vector<uint8_t>> rows = {PacketRow(10, 20, B), PacketRow(11, 20, B), PacketRow(named, 20, B)};
    StoreGroupLosingItsLastRow(rows, B);
    platform::CsGuard guard(Rx().DataStackLock);
    const int restored = RestoreErasureGroup(2, 3, StackPayload(2), StackLength(2), 13);
    if (named == 12) {  // the right packet: rebuilt and stored in its place
      EXPECT_EQ(restored, 1);
      ASSERT_EQ(Rx().ThreadedIndex.load(), 4);
      EXPECT_EQ(StackHeader(2).SequenceNumber, 12);
      continue;
    }
    EXPECT_EQ(restored, 0) << named;
    EXPECT_EQ(Rx().ThreadedIndex.load(), 3) << named;  // nothing stored
    EXPECT_EQ(Rx().LastRestoredGroup, 10) << named;
  }
}

// An XOR parity shorter than a present packet of its group would have been
// overrun into the block's tail (the stored source address): the group is
// dropped and the FEC packet stays as it arrived.
TEST_F(FecTest, XorParityShorterThanItsPacketsIsDropped) {
  std::vector<uint8_t> present(100, 0x33);
  std::vector<uint8_t> fec(5 + 20, 0);
  WriteLE16(fec.data(), 20);
  fec[2] = 2;
  WriteLE16(fec.data() + 3, uint32_t((100 + 8) ^ (10 + 8)));  // the lost packet: 10 bytes
  PacketSource src{0x04030201, 555};
  StoreRaw(20, 0x32, present);
  StoreRaw(22, 0xFE, fec, &src);
  platform::CsGuard guard(Rx().DataStackLock);
  RestoreXorParity(1, StackPayload(1), StackLength(1), 22);
  EXPECT_EQ(Rx().ThreadedIndex.load(), 2);
  EXPECT_EQ(0, memcmp(StackPayload(1), fec.data(), fec.size()));
  EXPECT_EQ(StackSource(1).Address, src.Address);
  EXPECT_EQ(StackSource(1).Port, src.Port);
  // With the parity as long as the group's longest packet it is rebuilt.
  InitDataStack();
  Rx().LastRestoredGroup = -1;
  std::vector<uint8_t> lost(10, 0x44);
  std::vector<uint8_t> good(5 + 108, 0);
  WriteLE16(good.data(), 20);
  good[2] = 2;
  WriteLE16(good.data() + 3, uint32_t((100 + 8) ^ (10 + 8)));
  TransportPacketHeader h{20, 0, 0x32, 50}, l{21, 0, 0x32, 50};
  uint8_t hb[8];
  WritePacketHeader(&h, hb);
  for (int i = 0; i < 8; i++) good[size_t(5 + i)] ^= hb[i];
  for (int i = 0; i < 100; i++) good[size_t(13 + i)] ^= present[size_t(i)];
  WritePacketHeader(&l, hb);
  for (int i = 0; i < 8; i++) good[size_t(5 + i)] ^= hb[i];
  for (int i = 0; i < 10; i++) good[size_t(13 + i)] ^= lost[size_t(i)];
  Rx().DataStackLock.Leave();
  StoreRaw(20, 0x32, present);
  StoreRaw(22, 0xFE, good);
  Rx().DataStackLock.Enter();
  RestoreXorParity(1, StackPayload(1), StackLength(1), 22);
  ASSERT_EQ(Rx().ThreadedIndex.load(), 3);
  EXPECT_EQ(StackHeader(1).SequenceNumber, 21);
  EXPECT_EQ(StackLength(1), 10);
  EXPECT_EQ(0, memcmp(StackPayload(1), lost.data(), 10));
}

// The encoder's XOR parity (FEC_P_Enable 1) over a group of three packets of
// different lengths is the writer's parity payload, and it brings back the
// group's lost middle packet on the receive side.
TEST_F(FecTest, EncodersXorParityRestoresALostPacket) {
  const int oldEnable = Rx().FEC_P_Enable.load(), oldDistance = Rx().FEC_Distance.load();
  Rx().FEC_P_Enable = 1;
  Rx().FEC_Distance = 3;
  FecEncodeReset();
  qvw::FecGroup packets;
  std::vector<std::vector<uint8_t>> payloads;
  int ends = 0;
  for (int i = 0; i < 3; i++) {
    const uint16_t seq = uint16_t(30 + i);
    std::vector<uint8_t> payload(size_t(i == 1 ? 17 : 40 - 15 * i));
    for (size_t j = 0; j < payload.size(); j++) payload[j] = uint8_t(seq * 7 + j * 13);
    TransportPacketHeader h{seq, 0, 0x32, 50};
    std::vector<uint8_t> packet(kPacketHeaderSize);
    WritePacketHeader(&h, packet.data());
    packet.insert(packet.end(), payload.begin(), payload.end());
    ends += FecEncodeAdd(packet.data(), int(packet.size()), seq);
    packets.push_back(packet);
    payloads.push_back(payload);
  }
  EXPECT_EQ(ends, 1) << "the third packet completes the group";
  const FecEncoderGroup& g = CurrentFecEncoderGroup();
  std::vector<uint8_t> fec(kXorFecHeader);
  WriteLE16(fec.data(), g.FirstSequence);
  fec[2] = uint8_t(g.Count);
  WriteLE16(fec.data() + 3, g.LengthXor);
  fec.insert(fec.end(), g.Parity, g.Parity + g.Longest);
  EXPECT_EQ(fec, qvw::XorParityPayload(packets, 30));

  StoreRaw(30, 0x32, payloads[0]);
  StoreRaw(32, 0x32, payloads[2]);
  StoreRaw(33, 0xFE, fec);
  {
    platform::CsGuard guard(Rx().DataStackLock);
    RestoreXorParity(2, StackPayload(2), StackLength(2), 33);
  }
  ASSERT_EQ(Rx().ThreadedIndex.load(), 4);
  EXPECT_EQ(StackHeader(1).SequenceNumber, 31) << "in its place in the sequence";
  ASSERT_EQ(StackLength(1), 17);
  EXPECT_EQ(0, memcmp(StackPayload(1), payloads[1].data(), 17));
  Rx().FEC_P_Enable = oldEnable;
  Rx().FEC_Distance = oldDistance;
}
