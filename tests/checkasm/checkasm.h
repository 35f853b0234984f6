// The kernel harness: every processor-specific form, installed or not, with
// its plain twin (or a scalar model of the arithmetic its form is allowed to
// differ by) and a check that runs both on the same inputs and compares
// every byte they write. The test program walks the capability levels and
// checks every (table, slot, level) whose entry differs from the plain one,
// then every form no level installs; the benchmark program times each form
// against its plain twin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/cpu_info.h"

namespace checkasm {

// Collects the mismatches of one check; each names what was run.
struct Report {
  std::vector<std::string> failures;
  void Fail(const std::string& what) {
    if (failures.size() < 20) failures.push_back(what);
  }
  // Compares two byte images; on a mismatch records the first differing byte.
  bool Same(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& form, const std::string& what);
};

struct Form {
  std::string name;   // the form's kernel name
  std::string table;  // table of the slot it replaces or equals ("" for routines without a slot)
  int slot;           // -1 without a slot
  const void* address;
  // Runs the form and its twin (or model) on every input class and compares.
  std::function<void(Report&)> check;
  // One call of the form and one of its twin on a typical input (benchmarks).
  std::function<void()> runForm, runTwin;
  // The capability the form needs to run (0: every processor of its level
  // below SSE2, which every x86-64 processor has).
  uint32_t needs = 0;
};

std::vector<Form>& Registry();
// Adds a form; returns the registry size (for static registration).
int Add(Form form);

// ---- inputs ----

// A deterministic generator.
struct Rng {
  uint32_t state;
  explicit Rng(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
};

// The classes of 8-bit picture content every check runs.
enum class Content { kFlat, kEdge, kExtremes, kRandom, kRamp, kNearFlat };
constexpr Content kContents[] = {Content::kFlat,   Content::kEdge, Content::kExtremes,
                                 Content::kRandom, Content::kRamp, Content::kNearFlat};
const char* ContentName(Content c);
// Fills n bytes of a plane of the given pitch with the content.
void FillPlane(uint8_t* p, size_t n, int pitch, Content c, uint32_t seed);

// Pitches of every class: multiples of 16 and 8, multiples of 4, odd ones,
// and the chroma pitch of 1366-wide pictures.
extern const int kPitches[];
extern const int kPitchCount;

// Keeps a benchmark's output alive.
extern const void* volatile keepSink;
inline void Keep(const void* p) { keepSink = p; }

// The capability levels of the cascade, each as a processor could report it.
inline constexpr uint32_t kLevels[] = {
    kCpuMmx,
    kCpuMmx | kCpuMmxExt,
    kCpuMmx | kCpuSse,
    kCpuMmx | kCpuMmxExt | kCpuSse,
    kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2,
    kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpu3DNow,
    kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3,
    kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpuSsse3 | kCpuAvx2,
};

// The harness's own name for a capability mask.
std::string LevelName(uint32_t mask);

}  // namespace checkasm
