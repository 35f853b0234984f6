// The FEC rows' field arithmetic (transport/fec_rows.h): every processor
// form of the one-row and the several-row sums against the plain form, on
// random and extreme bytes, every coefficient, row counts on both sides of
// the forms' groups of four, source counts up to and past the forms' matrix
// tables, lengths on both sides of every vector width and odd addresses;
// no byte beside an output row may change.
#include "checkasm.h"
#include "foundation/cpu_info.h"
#include "transport/fec_rows.h"

namespace checkasm {
namespace {

using Bytes = std::vector<uint8_t>;

const int kLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 191, 192, 193, 1402};

// Sources of `count` rows of `n` bytes at odd offsets, their bytes random or
// extreme by turns.
struct Sources {
  std::vector<Bytes> rows;
  std::vector<const uint8_t*> at;
  Sources(Rng& rng, int count, int n) {
    for (int j = 0; j < count; ++j) {
      rows.emplace_back(size_t(n) + 8);
      FillPlane(rows.back().data(), rows.back().size(), 0, j % 4 == 3 ? Content::kExtremes : Content::kRandom,
                rng.Next());
      at.push_back(rows.back().data() + rng.Next() % 7);
    }
  }
};

// Output rows with a guard byte on each side, at odd offsets.
struct Outputs {
  std::vector<Bytes> rows;
  std::vector<uint8_t*> at;
  Outputs(int count, int n, uint32_t offset) {
    for (int r = 0; r < count; ++r) {
      rows.emplace_back(size_t(n) + 9, uint8_t(0xA5 + r));
      at.push_back(rows.back().data() + 1 + (offset + uint32_t(r)) % 7);
    }
  }
  Bytes Image() const {
    Bytes out;
    for (const Bytes& r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
  }
};

Bytes Coefficients(Rng& rng, size_t n, int first) {
  Bytes c(n);
  for (size_t i = 0; i < n; ++i) c[i] = rng.Next() % 5 == 0 ? 0 : uint8_t(rng.Next());
  if (n) c[0] = uint8_t(first);
  return c;
}

void CheckRows(FecDotRowsFn form, Report& report) {
  const FecDotRowsFn plain = FecRowFormFunctions(FecRowForm::kPlain).rows;
  Rng rng(11);
  for (int n : kLengths)
    for (int rows = 0; rows <= 9; ++rows)
      for (int count : {0, 1, 2, 5, 20}) {
        const Sources src(rng, count, n);
        const Bytes c = Coefficients(rng, size_t(rows * count), int(rng.Next() & 255));
        const uint32_t offset = rng.Next();
        Outputs a(rows, n, offset), b(rows, n, offset);
        form(a.at.data(), rows, src.at.data(), c.data(), count, n);
        plain(b.at.data(), rows, src.at.data(), c.data(), count, n);
        if (!report.Same(b.Image(), a.Image(),
                         std::to_string(rows) + " rows of " + std::to_string(n) + " bytes from " +
                             std::to_string(count) + " sources"))
          return;
      }
  // More sources than a group has in the largest restore (256 rows).
  for (int n : {33, 200}) {
    const int rows = 5, count = 300;
    const Sources src(rng, count, n);
    const Bytes c = Coefficients(rng, size_t(rows * count), 1);
    Outputs a(rows, n, 3), b(rows, n, 3);
    form(a.at.data(), rows, src.at.data(), c.data(), count, n);
    plain(b.at.data(), rows, src.at.data(), c.data(), count, n);
    report.Same(b.Image(), a.Image(), "5 rows of " + std::to_string(n) + " bytes from 300 sources");
  }
}

void CheckRow(FecDotRowFn form, Report& report) {
  const FecDotRowFn plain = FecRowFormFunctions(FecRowForm::kPlain).row;
  Rng rng(13);
  // Every coefficient as the first source's.
  for (int n : kLengths)
    for (int first = 0; first < 256; first += n > 200 ? 17 : 1) {
      const int count = 1 + first % 5;
      const Sources src(rng, count, n);
      const Bytes c = Coefficients(rng, size_t(count), first);
      Outputs a(1, n, uint32_t(first)), b(1, n, uint32_t(first));
      form(a.at[0], src.at.data(), c.data(), count, n);
      plain(b.at[0], src.at.data(), c.data(), count, n);
      if (!report.Same(b.Image(), a.Image(),
                       "a row of " + std::to_string(n) + " bytes, coefficient " + std::to_string(first) + " first"))
        return;
    }
  for (int count : {0, 300}) {
    const Sources src(rng, count, 100);
    const Bytes c = Coefficients(rng, size_t(count), 7);
    Outputs a(1, 100, 0), b(1, 100, 0);
    form(a.at[0], src.at.data(), c.data(), count, 100);
    plain(b.at[0], src.at.data(), c.data(), count, 100);
    report.Same(b.Image(), a.Image(), "a row from " + std::to_string(count) + " sources");
  }
}

// The restore's case: four lost rows of 1,402 bytes from twenty received.
struct BenchGroup {
  Rng rng{3};
  Sources src{rng, 20, 1402};
  Bytes c = Bytes(80, 0x53);
  Outputs out{4, 1402, 0};
};

void RunRows(FecDotRowsFn f) {
  static BenchGroup g;
  f(g.out.at.data(), 4, g.src.at.data(), g.c.data(), 20, 1402);
  Keep(g.out.at[0]);
}

void RunRow(FecDotRowFn f) {
  static BenchGroup g;
  f(g.out.at[0], g.src.at.data(), g.c.data(), 20, 1402);
  Keep(g.out.at[0]);
}

}  // namespace

void RegisterFecForms() {
  struct Named {
    FecRowForm form;
    const char* suffix;
  };
  for (const Named& f : {Named{FecRowForm::kSsse3, "Ssse3"}, Named{FecRowForm::kAvx2, "Avx2"},
                         Named{FecRowForm::kGfni, "Gfni"}, Named{FecRowForm::kGfniAvx512, "GfniAvx512"}}) {
    const FecRowFunctions fn = FecRowFormFunctions(f.form), plain = FecRowFormFunctions(FecRowForm::kPlain);
    const uint32_t needs = FecRowFormNeeds(f.form);
    Add({std::string("FecDotRows") + f.suffix, "", -1, reinterpret_cast<const void*>(fn.rows),
         [fn](Report& r) { CheckRows(fn.rows, r); }, [fn] { RunRows(fn.rows); }, [plain] { RunRows(plain.rows); },
         needs});
    Add({std::string("FecDotRow") + f.suffix, "", -1, reinterpret_cast<const void*>(fn.row),
         [fn](Report& r) { CheckRow(fn.row, r); }, [fn] { RunRow(fn.row); }, [plain] { RunRow(plain.row); },
         needs});
  }
}

}  // namespace checkasm
