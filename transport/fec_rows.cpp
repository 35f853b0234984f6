#include "transport/fec_rows.h"

#include <atomic>
#include <cstring>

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
  Tables() {
    for (int c = 0; c < 256; c++) {
      for (int b = 0; b < 256; b++) rows[c][b] = Multiply(uint8_t(c), uint8_t(b));
      for (int i = 0; i < 16; i++) {
        nibbles[c][i] = rows[c][i];
        nibbles[c][16 + i] = rows[c][i << 4];
      }
    }
  }
};
const Tables tables;

using DotRowFn = void (*)(uint8_t*, const uint8_t* const*, const uint8_t*, int, int);
using DotRowsFn = void (*)(uint8_t* const*, int, const uint8_t* const*, const uint8_t*, int, int);

struct Form {
  FecRowForm form;
  DotRowFn fn;
  DotRowsFn rows;
};
const Form kForms[] = {{FecRowForm::kPlain, &DotRowPlain, &DotRowsPlain},
                       {FecRowForm::kSsse3, &DotRowSsse3, &DotRowsSsse3},
                       {FecRowForm::kAvx2, &DotRowAvx2, &DotRowsAvx2}};

bool Available(const Form& f) {
  __builtin_cpu_init();
  switch (f.form) {
    case FecRowForm::kSsse3: return __builtin_cpu_supports("ssse3");
    case FecRowForm::kAvx2: return __builtin_cpu_supports("avx2");
    default: return true;
  }
}

const Form* Fastest() {
  const Form* best = &kForms[0];
  for (const Form& f : kForms)
    if (Available(f)) best = &f;
  return best;
}

std::atomic<const Form*> selected{Fastest()};

}  // namespace

const uint8_t (*const nibbleProducts)[32] = tables.nibbles;
const uint8_t (*const productRows)[256] = tables.rows;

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
  fec_rows::selected.load(std::memory_order_relaxed)->fn(out, sources, coefficients, count, n);
}

void FecDotRows(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                int n) {
  fec_rows::selected.load(std::memory_order_relaxed)->rows(outs, rows, sources, coefficients, count, n);
}

bool FecRowFormAvailable(FecRowForm form) {
  for (const fec_rows::Form& f : fec_rows::kForms)
    if (f.form == form) return fec_rows::Available(f);
  return false;
}

bool SelectFecRowForm(FecRowForm form) {
  for (const fec_rows::Form& f : fec_rows::kForms)
    if (f.form == form && fec_rows::Available(f)) {
      fec_rows::selected.store(&f);
      return true;
    }
  return false;
}

FecRowForm SelectedFecRowForm() {
  return fec_rows::selected.load()->form;
}
