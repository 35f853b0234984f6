// Kernel dispatch set-up and the differential kernel harness: for every
// capability level, each slot's installed form is run against the plain
// kernel on the same inputs (flat, edges, extremes, random) and must give the
// same bytes. While only the plain forms exist the harness checks the set-up;
// processor-specific forms are held to it as they arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/kernel_dispatch.h"

namespace {

struct Level {
  const char* name;
  uint32_t mask;
};
const Level kLevels[] = {
    {"plain", 0},
    {"MMX", kCpuMmx},
    {"MMXEXT", kCpuMmx | kCpuMmxExt},
    {"SSE without MMXEXT", kCpuMmx | kCpuSse},
    {"SSE2", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2},
    {"SSE2 with 3DNow!", kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2 | kCpu3DNow},
};

TEST(KernelDispatch, EveryLevelFillsTheTablesAndKeepsTheSelfTestWord) {
  const int ownKernelSlots[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
                                56, 57, 58, 59, 60, 61, 62, 63, 65};
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    InitKernelDispatch(level.mask);
    for (int slot : ownKernelSlots) EXPECT_NE(KernelTable[slot].load(), nullptr) << "KernelTable " << slot;
    for (auto& slot : InverseTransformTable) EXPECT_NE(slot.load(), nullptr);
    for (auto& slot : DeblockTable) EXPECT_NE(slot.load(), nullptr);
    for (auto& slot : PostFilterTable) EXPECT_NE(slot.load(), nullptr);
    for (int e = 2; e < kAuxKernelTableEntries; ++e) EXPECT_NE(AuxKernelTable[e].load(), 0u) << "aux " << e;
    EXPECT_EQ(TransformSelfTestWord(), 1024);
  }
  InitKernelDispatch(0);
}

// ---------------------------------------------------------------------------
// Differential harness.

struct Inputs {
  std::vector<uint8_t> pixels;      // a 48 x 48 plane
  std::vector<int16_t> coefficients;  // 64 values
  std::string name;
};

std::vector<Inputs> MakeInputs() {
  std::vector<Inputs> all;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const char* names[] = {"flat", "vertical edge", "extremes", "random", "ramp"};
  for (int kind = 0; kind < 5; ++kind) {
    Inputs in;
    in.name = names[kind];
    in.pixels.resize(48 * 48);
    in.coefficients.resize(64);
    for (int i = 0; i < 48 * 48; ++i) {
      const int x = i % 48, y = i / 48;
      int v = 0;
      switch (kind) {
        case 0: v = 117; break;
        case 1: v = x < 20 ? 40 : 52; break;
        case 2: v = (x + y) & 1 ? 255 : 0; break;
        case 3: v = int(next() & 255); break;
        default: v = (3 * x + 2 * y) & 255; break;
      }
      in.pixels[i] = uint8_t(v);
    }
    for (int i = 0; i < 64; ++i) {
      int v = 0;
      switch (kind) {
        case 0: v = i == 0 ? 1024 : 0; break;
        case 1: v = i < 8 ? 300 - 80 * i : 0; break;
        case 2: v = i & 1 ? 2047 : -2048; break;
        case 3: v = int(next() % 1001) - 500; break;
        default: v = (i % 9) * 20 - 80; break;
      }
      in.coefficients[i] = int16_t(v);
    }
    all.push_back(in);
  }
  return all;
}

// One case: runs a slot (as installed now) on copies of the inputs and
// returns every byte it produced.
struct SlotCase {
  std::string slot;
  std::function<std::vector<uint8_t>(const Inputs&)> run;
};

template <class T>
std::vector<uint8_t> Bytes(const T* p, size_t count) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + count * sizeof(T));
}

std::vector<SlotCase> Cases() {
  std::vector<SlotCase> cases;
  cases.push_back({"KernelTable 3", [](const Inputs& in) {
                     alignas(16) uint8_t window[100];
                     SlotAs<WindowLoadFn>(KernelTable[3])(window, in.pixels.data() + 48 * 16 + 16, 48);
                     return Bytes(window, 100);
                   }});
  cases.push_back({"KernelTable 10", [](const Inputs& in) {
                     std::vector<uint8_t> plane(48 * 48, 0);
                     SlotAs<StoreBlock8x8Fn>(KernelTable[10])(plane.data() + 8, in.pixels.data(), 48);
                     return plane;
                   }});
  cases.push_back({"KernelTable 29", [](const Inputs& in) {
                     std::vector<uint8_t> plane = in.pixels;
                     SlotAs<AverageBlocksFn>(KernelTable[29])(plane.data() + 50, in.pixels.data(),
                                                              in.pixels.data() + 100, 48);
                     return plane;
                   }});
  cases.push_back({"KernelTable 30", [](const Inputs& in) {
                     std::vector<uint8_t> plane = in.pixels;
                     alignas(16) int16_t c[64];
                     std::memcpy(c, in.coefficients.data(), 128);
                     SlotAs<AddResidualFn>(KernelTable[30])(plane.data() + 48 * 8 + 8, c, 48);
                     return plane;
                   }});
  cases.push_back({"KernelTable 35/38", [](const Inputs& in) {
                     alignas(16) int16_t a[64], b[64];
                     SlotAs<CopyCoefficientBlockFn>(KernelTable[35])(a, in.coefficients.data());
                     std::memcpy(b, a, 128);
                     SlotAs<ClearCoefficientBlockFn>(KernelTable[38])(b);
                     std::vector<uint8_t> out = Bytes(a, 64), cleared = Bytes(b, 64);
                     out.insert(out.end(), cleared.begin(), cleared.end());
                     return out;
                   }});
  for (int slot = 0; slot < 4; ++slot)
    cases.push_back({"InverseTransformTable " + std::to_string(slot), [slot](const Inputs& in) {
                       alignas(16) int16_t src[64], out[64];
                       std::memcpy(src, in.coefficients.data(), 128);
                       if (slot == kSlotForwardDct)  // samples within -255..255
                         for (int i = 0; i < 64; ++i) src[i] = int16_t(in.pixels[i] - (i & 1 ? 0 : 255));
                       SlotAs<TransformFn>(InverseTransformTable[slot])(src, out);
                       return Bytes(out, 64);
                     }});
  cases.push_back({"InverseTransformTable 4", [](const Inputs& in) {
                     std::vector<uint8_t> plane = in.pixels;
                     SlotAs<StoreClampedBlockFn>(InverseTransformTable[4])(in.coefficients.data(), plane.data() + 9,
                                                                           48);
                     return plane;
                   }});
  cases.push_back({"DeblockTable 0", [](const Inputs& in) {
                     std::vector<uint8_t> plane = in.pixels;
                     alignas(16) uint8_t window[112];
                     uint8_t* block = plane.data() + 48 * 16 + 16;
                     LoadBorderedBlock(window, block, 48);
                     SlotAs<DeringBlockFn>(DeblockTable[0])(window, 12, block, 48);
                     return plane;
                   }});
  for (int slot = 1; slot < 3; ++slot)
    for (int s : {4, 8, 12, 15})
      for (int luma : {0, 1})
        cases.push_back({"DeblockTable " + std::to_string(slot) + " s " + std::to_string(s) +
                             (luma ? " luma" : " chroma"),
                         [slot, s, luma](const Inputs& in) {
                           std::vector<uint8_t> plane = in.pixels;
                           SlotAs<DeblockEdgeFn>(DeblockTable[slot])(plane.data() + 48 * 20 + 20, 48, s, 0, 0, luma);
                           return plane;
                         }});
  return cases;
}

TEST(KernelHarness, EveryLevelGivesThePlainBytes) {
  const std::vector<Inputs> inputs = MakeInputs();
  const std::vector<SlotCase> cases = Cases();
  InitKernelDispatch(0);
  std::vector<std::vector<uint8_t>> plain;
  for (const SlotCase& c : cases)
    for (const Inputs& in : inputs) plain.push_back(c.run(in));
  for (const Level& level : kLevels) {
    InitKernelDispatch(level.mask);
    size_t k = 0;
    for (const SlotCase& c : cases)
      for (const Inputs& in : inputs)
        EXPECT_EQ(c.run(in), plain[k++]) << c.slot << " at level " << level.name << " on " << in.name;
  }
  InitKernelDispatch(0);
}

}  // namespace
