/*
 * Holds the harness's list of forms and the tools its checks share: byte comparison, test pictures
 * and readable names. The list fills itself on first use through the Register functions, and Add
 * appends to that same list. Test pictures depend on nothing but their arguments, so a failing
 * input can be produced again.
 */
#include "checkasm.h"

#include <cstdio>

#include "foundation/cpu_info.h"

namespace checkasm {

// The pointer itself is volatile, so the compiler must perform each store made by Keep and cannot
// discard the result as unused.
const void* volatile keepSink = nullptr;

void RegisterCodecForms();
void RegisterTransformForms();
void RegisterFilterForms();
void RegisterMetricForms();
void RegisterPictureForms();
void RegisterScalerForms();
void RegisterAuxFilterForms();
void RegisterEntropyForms();
void RegisterFecForms();

std::vector<Form>& Registry() {
  static std::vector<Form> forms;
  static bool filled = false;
  if (!filled) {
    // Set before the calls below because Add comes back through Registry; setting it afterwards
    // would start the registration again without end.
    filled = true;
    RegisterCodecForms();
    RegisterTransformForms();
    RegisterFilterForms();
    RegisterMetricForms();
    RegisterPictureForms();
    RegisterScalerForms();
    RegisterAuxFilterForms();
    RegisterEntropyForms();
    RegisterFecForms();
  }
  return forms;
}

// Appending may move the stored forms, so pointers to them should be taken after the last Add.
int Add(Form form) {
  std::vector<Form>& forms = Registry();
  forms.push_back(std::move(form));
  return int(forms.size());
}

bool Report::Same(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& form, const std::string& what) {
  if (plain == form) return true;
  // A size difference is reported on its own, since the loop below indexes both images by the
  // plain one's length.
  if (plain.size() != form.size()) {
    Fail(what + ": " + std::to_string(form.size()) + " bytes, the twin " + std::to_string(plain.size()));
    return false;
  }
  for (size_t i = 0; i < plain.size(); ++i)
    if (plain[i] != form[i]) {
      char text[160];
      std::snprintf(text, sizeof text, ": byte %zu is %d, the twin's %d", i, form[i], plain[i]);
      Fail(what + text);
      break;
    }
  return false;
}

const char* ContentName(Content c) {
  switch (c) {
    case Content::kFlat: return "flat";
    case Content::kEdge: return "edge";
    case Content::kExtremes: return "extremes";
    case Content::kRandom: return "random";
    case Content::kRamp: return "ramp";
    case Content::kNearFlat: return "near-flat";
  }
  return "?";
}

void FillPlane(uint8_t* p, size_t n, int pitch, Content c, uint32_t seed) {
  Rng rng(seed);
  // The base lies between 20 and 219, so its complement (35 to 236) and the near-flat values (18
  // to 221) never wrap around a byte.
  const int base = int(rng.Next() % 200) + 20;
  for (size_t i = 0; i < n; ++i) {
    // Without a positive pitch the whole buffer counts as one row.
    const int x = pitch > 0 ? int(i % size_t(pitch)) : int(i), y = pitch > 0 ? int(i / size_t(pitch)) : 0;
    int v = 0;
    switch (c) {
      case Content::kFlat: v = base; break;
      // Blocks of 4 by 4 alternate like a chessboard, putting an edge at every fourth column and
      // row.
      case Content::kEdge: v = ((x % 8) < 4) == ((y % 8) < 4) ? base : 255 - base; break;
      case Content::kExtremes: v = ((x + y) & 1) ? 255 : 0; break;
      case Content::kRandom: v = int(rng.Next() & 255); break;
      case Content::kRamp: v = (3 * x + 5 * y + base) & 255; break;
      case Content::kNearFlat: v = base + int(rng.Next() % 5) - 2; break;
    }
    p[i] = uint8_t(v);
  }
}

const int kPitches[] = {16, 24, 32, 36, 48, 683, 720, 1366};
const int kPitchCount = int(sizeof kPitches / sizeof kPitches[0]);

std::string LevelName(uint32_t mask) {
  if (mask == 0) return "plain";
  std::string s;
  auto add = [&s](const char* n) { s += s.empty() ? n : std::string("+") + n; };
  if (mask & kCpuMmx) add("MMX");
  if (mask & kCpuMmxExt) add("MMXEXT");
  if (mask & kCpuSse) add("SSE");
  if (mask & kCpuSse2) add("SSE2");
  if (mask & kCpu3DNow) add("3DNow!");
  if (mask & kCpuSsse3) add("SSSE3");
  if (mask & kCpuAvx2) add("AVX2");
  if (mask & kCpuGfni) add("GFNI");
  if (mask & kCpuAvx512) add("AVX-512");
  return s;
}

}  // namespace checkasm
