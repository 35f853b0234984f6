// GF(2^8) row arithmetic of the erasure code (x^8 + x^4 + x^3 + x^2 + 1):
// whole rows multiplied by one coefficient each and summed. Each form takes
// a coefficient's products in two 16-entry tables, one for the low and one
// for the high nibble of a byte (c x b = lo[b & 15] ^ hi[b >> 4]); the plain
// form looks bytes up in the coefficient's 256-entry product row instead,
// the SSSE3 and AVX2 forms look 16 and 32 bytes up at once with a byte
// shuffle. The GFNI forms multiply 32 (or, with AVX-512, 64) bytes at once
// by the coefficient's 8 x 8 bit matrix (multiplication by a constant is
// linear over GF(2)), one affine instruction a vector.
#pragma once

#include <cstdint>

// In the order of their speed; each needs the capability bits of
// FecRowFormNeeds.
enum class FecRowForm { kPlain, kSsse3, kAvx2, kGfni, kGfniAvx512 };

// out = sum over j < count of coefficients[j] x sources[j], n bytes each
// (count 0 clears out). out must not overlap a source.
void FecDotRow(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n);

// Several such sums over the same sources in one pass over them: outs[r] =
// sum over j < count of coefficients[r * count + j] x sources[j], for
// r < rows (a zero coefficient leaves its source out of that row). No out may
// overlap a source or another out.
void FecDotRows(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                int n);

// The form FecDotRow uses: the fastest the processor's capability mask
// allows (foundation/cpu_info.h: ProcessorFeatures, which a test can narrow;
// the next row follows it). Tests and benchmarks select each available form
// in turn; a selection holds while the mask allows it, and selecting an
// unavailable one changes nothing and returns false.
bool FecRowFormAvailable(FecRowForm form);
bool SelectFecRowForm(FecRowForm form);
FecRowForm SelectedFecRowForm();
// The kCpu* bits a form needs (0 for the plain form).
uint32_t FecRowFormNeeds(FecRowForm form);
// The fastest form a processor with the capability mask runs.
FecRowForm FastestFecRowForm(uint32_t mask);
// A name for logs and test output ("plain", "SSSE3", "AVX2", "GFNI",
// "GFNI+AVX-512").
const char* FecRowFormName(FecRowForm form);
// A form's two functions (the kernel harness checks each against the plain
// form's).
using FecDotRowFn = void (*)(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                             int n);
using FecDotRowsFn = void (*)(uint8_t* const* outs, int rows, const uint8_t* const* sources,
                              const uint8_t* coefficients, int count, int n);
struct FecRowFunctions {
  FecDotRowFn row;
  FecDotRowsFn rows;
};
FecRowFunctions FecRowFormFunctions(FecRowForm form);

namespace fec_rows {

// Product tables of every coefficient: nibbleProducts[c][0..15] = c x i,
// [16..31] = c x (i << 4). Built before main.
extern const uint8_t (*const nibbleProducts)[32];
// productRows[c][b] = c x b.
extern const uint8_t (*const productRows)[256];
// affineMatrices[c]: multiplication by c as the bit matrix of the affine
// instructions: byte 7 - i holds, in bit j, bit i of c x 2^j.
extern const uint64_t* const affineMatrices;

void DotRowPlain(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n);
void DotRowSsse3(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n);
void DotRowAvx2(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n);
void DotRowsPlain(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                  int n);
void DotRowsSsse3(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                  int n);
void DotRowsAvx2(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                 int n);
void DotRowGfni(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n);
void DotRowsGfni(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients, int count,
                 int n);
void DotRowGfniAvx512(uint8_t* out, const uint8_t* const* sources, const uint8_t* coefficients, int count, int n);
void DotRowsGfniAvx512(uint8_t* const* outs, int rows, const uint8_t* const* sources, const uint8_t* coefficients,
                       int count, int n);

}  // namespace fec_rows
