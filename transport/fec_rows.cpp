#include "transport/fec_rows.h"

#include <atomic>
#include <cstring>

#include "foundation/cpu_info.h"

namespace fec_rows {
namespace {

// c x b by shift and add, reducing by the field polynomial.
uint8_t Multiply(uint8_t c, uint8_t b) {
  unsigned product = 0, a = c;
  for (int bit = 0; bit < 8; bit++) {
    if (b & (1 << bit)) product ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x11D;
  }
  return uint8_t(product);
}

struct Tables {
  uint8_t rows[256][256];
  alignas(16) uint8_t nibbles[256][32];
  uint64_t matrices[256];
  Tables() {
    for (int c = 0; c < 256; c++) {
      for (int b = 0; b < 256; b++) rows[c][b] = Multiply(uint8_t(c), uint8_t(b));
      for (int i = 0; i < 16; i++) {
        nibbles[c][i] = rows[c][i];
        nibbles[c][16 + i] = rows[c][i << 4];
      }
      uint64_t m = 0;
      for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
          if (rows[c][1 << j] & (1 << i)) m |= uint64_t(1) << (8 * (7 - i) + j);
      matrices[c] = m;
    }
  }
};
const Tables tables;

struct Form {
  FecRowForm form;
  FecDotRowFn fn;
  FecDotRowsFn rows;
  uint32_t needs;
  const char* name;
};
// Slowest first.
const Form kForms[] = {
    {FecRowForm::kPlain, &DotRowPlain, &DotRowsPlain, 0, "plain"},
    {FecRowForm::kSsse3, &DotRowSsse3, &DotRowsSsse3, kCpuSsse3, "SSSE3"},
    {FecRowForm::kAvx2, &DotRowAvx2, &DotRowsAvx2, kCpuAvx2, "AVX2"},
    {FecRowForm::kGfni, &DotRowGfni, &DotRowsGfni, kCpuAvx2 | kCpuGfni, "GFNI"},
    {FecRowForm::kGfniAvx512, &DotRowGfniAvx512, &DotRowsGfniAvx512, kCpuAvx2 | kCpuGfni | kCpuAvx512,
     "GFNI+AVX-512"},
};

bool Allows(uint32_t mask, const Form& f) { return (f.needs & mask) == f.needs; }

const Form* Fastest(uint32_t mask) {
  const Form* best = &kForms[0];
  for (const Form& f : kForms)
    if (Allows(mask, f)) best = &f;
  return best;
}

const Form* Find(FecRowForm form) {
  for (const Form& f : kForms)
    if (f.form == form) return &f;
  return nullptr;
}

// The form a caller selected, as its index in kForms plus one (0: none); it
// holds while the capability mask allows it.
std::atomic<uint32_t> selected{0};

// The last choice with what it was made for, in one word so that a row
// reads it whole: the capability mask (bits 32 to 63), the selection (bits 8
// to 15) and the index of the form chosen (bits 0 to 7). The word 0 holds
// for the plain form chosen for an empty mask without a selection, which is
// a choice like any other.
std::atomic<uint64_t> choice{0};

uint64_t ChoiceKey(uint32_t mask, uint32_t selection) { return uint64_t(mask) << 32 | uint64_t(selection) << 8; }

// The form in use: the one selected, or the fastest the mask allows. The
// mask is ProcessorFeatures(), which a test can narrow at any time: each row
// compares it with the mask of the last choice, and chooses again only when
// it (or the selection) changed, so a narrowed mask reaches the next row.
const Form* Current() {
  const uint32_t mask = ProcessorFeatures();
  const uint32_t selection = selected.load(std::memory_order_relaxed);
  const uint64_t key = ChoiceKey(mask, selection);
  const uint64_t last = choice.load(std::memory_order_relaxed);
  if ((last & ~uint64_t(0xFF)) == key) return &kForms[last & 0xFF];
  const Form* f = selection != 0 ? &kForms[selection - 1] : nullptr;
  const Form* chosen = f && Allows(mask, *f) ? f : Fastest(mask);
  choice.store(key | uint64_t(chosen - kForms), std::memory_order_relaxed);
  return chosen;
}

}  // namespace

const uint8_t (*const nibbleProducts)[32] = tables.nibbles;
const uint8_t (*const productRows)[256] = tables.rows;
const uint64_t* const affineMatrices = tables.matrices;

void DotRowPlain(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n) {
  if (count == 0) {
    std::memset(out, 0, size_t(n));
    return;
  }
  // The first source writes the row, the others add to it while it is in
  // the cache.
  const uint8_t* first = tables.rows[coefficients[0]];
  for (int b = 0; b < n; b++) out[b] = first[sources[0][b]];
  for (int j = 1; j < count; j++) {
    const uint8_t* m = tables.rows[coefficients[j]];
    const uint8_t* src = sources[j];
    for (int b = 0; b < n; b++) out[b] ^= m[src[b]];
  }
}

void DotRowsPlain(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                  int n) {
  for (int r = 0; r < rows; r++) DotRowPlain(outs[r], sources, coefficients + r * count, count, n);
}

}  // namespace fec_rows

void FecDotRow(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n) {
  fec_rows::Current()->fn(out, sources, coefficients, count, n);
}

void FecDotRows(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                int n) {
  fec_rows::Current()->rows(outs, rows, sources, coefficients, count, n);
}

bool FecRowFormAvailable(FecRowForm form) {
  const fec_rows::Form* f = fec_rows::Find(form);
  return f && fec_rows::Allows(ProcessorFeatures(), *f);
}

bool SelectFecRowForm(FecRowForm form) {
  if (!FecRowFormAvailable(form)) return false;
  fec_rows::selected.store(uint32_t(fec_rows::Find(form) - fec_rows::kForms) + 1);
  return true;
}

FecRowForm SelectedFecRowForm() { return fec_rows::Current()->form; }

uint32_t FecRowFormNeeds(FecRowForm form) {
  const fec_rows::Form* f = fec_rows::Find(form);
  return f ? f->needs : 0;
}

FecRowForm FastestFecRowForm(uint32_t mask) { return fec_rows::Fastest(mask)->form; }

FecRowFunctions FecRowFormFunctions(FecRowForm form) {
  const fec_rows::Form* f = fec_rows::Find(form);
  return f ? FecRowFunctions{f->fn, f->rows} : FecRowFunctions{nullptr, nullptr};
}

const char* FecRowFormName(FecRowForm form) {
  const fec_rows::Form* f = fec_rows::Find(form);
  return f ? f->name : "?";
}
