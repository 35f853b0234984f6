// Processor identification against scripted CPUID answers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "foundation/cpu_info.h"
#include "foundation/test_hooks.h"

namespace {

struct Regs {
  uint32_t a, b, c, d;
};
std::map<uint32_t, Regs> answers;
bool hasCpuidFlag = true;
bool acToggles = true;
std::string printed;

void Scripted(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
  Regs r = answers.count(leaf) ? answers[leaf] : Regs{0, 0, 0, 0};
  *a = r.a, *b = r.b, *c = r.c, *d = r.d;
}
int Toggles(uint32_t mask) { return mask == 0x200000 ? hasCpuidFlag : acToggles; }

Regs VendorLeaf(const char* id, uint32_t level) {
  Regs r{level, 0, 0, 0};
  std::memcpy(&r.b, id, 4);
  std::memcpy(&r.d, id + 4, 4);
  std::memcpy(&r.c, id + 8, 4);
  return r;
}
uint32_t Signature(int family, int model, int stepping) { return uint32_t(family << 8 | model << 4 | stepping); }

struct CpuFixture : ::testing::Test {
  void SetUp() override {
    answers.clear();
    hasCpuidFlag = acToggles = true;
    printed.clear();
    SetCpuidForTest(&Scripted, &Toggles);
    SetCpuInfoPrinterForTest([](const char* t) { printed += t; });
  }
  void TearDown() override {
    SetCpuidForTest(nullptr, nullptr);
    SetCpuInfoPrinterForTest(nullptr);
  }
};

TEST_F(CpuFixture, IntelCeleronNameWinsOverBrandString) {
  answers[0] = VendorLeaf("GenuineIntel", 2);
  answers[1] = {Signature(6, 8, 3), 0, 0, (1u << 23) | (1u << 25) | (1u << 26)};
  answers[2] = {0x00000001, 0, 0, 0x00000041};  // descriptor 0x41: 128 KB of L2
  answers[0x80000000u] = {0x80000004u, 0, 0, 0};
  const char brand[49] = "   Some Brand Processor                         ";
  for (uint32_t k = 0; k < 3; ++k) {
    Regs r;
    std::memcpy(&r, brand + 16 * k, 16);
    answers[0x80000002u + k] = r;
  }
  CpuInfo info;
  IdentifyCpu(&info);
  EXPECT_STREQ(info.vendorId, "GenuineIntel");
  EXPECT_EQ(info.vendor, kVendorIntel);
  EXPECT_EQ(info.family, 6);
  EXPECT_EQ(info.model, 8);
  EXPECT_EQ(info.cacheSizeKb, 128);
  EXPECT_STREQ(info.modelName, "Celeron (Coppermine)");
  EXPECT_NE(printed.find("CPU: L2 cache: 128K"), std::string::npos);
  EXPECT_EQ(CpuFeatureMask(info), kCpuMmx | kCpuSse | kCpuSse2);
  char text[1024];
  const int n = FormatCpuInfo(text, sizeof text, &info);
  EXPECT_EQ(n, int(strlen(text)));
  EXPECT_NE(std::string(text).find("model name\t: Celeron (Coppermine)\n"), std::string::npos);
  EXPECT_NE(std::string(text).find("cache size\t: 128 KB\n"), std::string::npos);
  EXPECT_NE(std::string(text).find("flags\t\t: mmx sse sse2"), std::string::npos);
  // A short buffer is filled, never overrun.
  char small[20];
  EXPECT_EQ(FormatCpuInfo(small, sizeof small, &info), 19);
}

TEST_F(CpuFixture, UnknownVendorAndMissingCpuid) {
  answers[0] = VendorLeaf("SomeoneElse!", 1);
  answers[1] = {Signature(6, 8, 0), 0, 0, 0};
  CpuInfo info;
  IdentifyCpu(&info);
  EXPECT_EQ(info.vendor, kVendorUnknown);
  EXPECT_STREQ(info.modelName, "ff/08");

  hasCpuidFlag = false;
  IdentifyCpu(&info);
  EXPECT_EQ(info.family, 4);
  EXPECT_EQ(info.cpuidLevel, -1);
  EXPECT_STREQ(info.modelName, "486");
  EXPECT_EQ(CpuFeatureMask(info), 0u);
  char text[512];
  FormatCpuInfo(text, sizeof text, &info);
  EXPECT_NE(std::string(text).find("vendor_id\t: unknown\n"), std::string::npos);
  EXPECT_NE(std::string(text).find("stepping\t: unknown\n"), std::string::npos);
}

// The single queries answer from the one CPUID query, and the CPUID test
// from the ID flag alone.
TEST_F(CpuFixture, SingleQueries) {
  answers[7] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(CpuidEax(7), 0x11u);
  EXPECT_EQ(CpuidEcx(7), 0x33u);
  EXPECT_EQ(CpuidEdx(7), 0x44u);
  EXPECT_EQ(CpuidEcx(8), 0u);
  for (bool id : {true, false})
    for (bool ac : {true, false}) {
      hasCpuidFlag = id, acToggles = ac;
      EXPECT_EQ(HasCpuid() != 0, id) << id << ac;
    }
}

// The name line: the vendor's name (the vendor id for an unknown vendor
// with CPUID, nothing without CPUID) unless the model name begins with it,
// the model name or the family as "%d86", and the stepping.
TEST_F(CpuFixture, NameLine) {
  struct Case {
    uint8_t vendor, family, stepping;
    int32_t level;
    const char *vendorId, *modelName, *line;
  } cases[] = {
      {kVendorIntel, 6, 3, 2, "GenuineIntel", "Celeron (Coppermine)", "Intel Celeron (Coppermine) stepping 03\n"},
      {kVendorAmd, 6, 2, 1, "AuthenticAMD", "AMD Athlon(tm) Processor", "AMD Athlon(tm) Processor stepping 02\n"},
      {kVendorUnknown, 6, 0, 1, "SomeoneElse!", "", "SomeoneElse! 686 stepping 00\n"},
      {kVendorUnknown, 4, 0, -1, "", "486", "486\n"},
      {kVendorCyrix, 5, 10, 1, "CyrixInstead", "", "Cyrix 586 stepping 0a\n"},
  };
  for (const Case& k : cases) {
    CpuInfo info{};
    info.vendor = k.vendor, info.family = k.family, info.stepping = k.stepping, info.cpuidLevel = k.level;
    std::strcpy(info.vendorId, k.vendorId);
    std::strcpy(info.modelName, k.modelName);
    printed.clear();
    PrintCpuName(&info);
    EXPECT_EQ(printed, k.line);
  }
}

TEST_F(CpuFixture, DescriptorNibbleRulesApplyToEveryByte) {
  answers[0] = VendorLeaf("GenuineIntel", 2);
  answers[1] = {Signature(6, 10, 0), 0, 0, 0};
  answers[2] = {0x2C000001, 0, 0, 0};  // one byte 0x2C: (12 - 1) x 512 KB of L3
  CpuInfo info;
  IdentifyCpu(&info);
  EXPECT_NE(printed.find("CPU: L3 cache: 5632K"), std::string::npos);
  EXPECT_STREQ(info.modelName, "Pentium III (Cascades)");
}

TEST_F(CpuFixture, AmdExtendedCapabilities) {
  answers[0] = VendorLeaf("AuthenticAMD", 1);
  answers[1] = {Signature(6, 4, 1), 0, 0, 1u << 23};
  answers[0x80000000u] = {0x80000006u, 0, 0, 0};
  answers[0x80000001u] = {0, 0, 0, (1u << 22) | (1u << 31)};
  answers[0x80000005u] = {0, 0, (64u << 24) | 64, (64u << 24) | 64};
  answers[0x80000006u] = {0, 0, (512u << 16) | 64, 0};
  CpuInfo info;
  IdentifyCpu(&info);
  EXPECT_EQ(info.vendor, kVendorAmd);
  EXPECT_EQ(info.cacheSizeKb, 256);  // family 6 model 4 stepping 1 reports 256
  EXPECT_EQ(CpuFeatureMask(info), kCpuMmx | kCpuMmxExt | kCpu3DNow);
  EXPECT_NE(printed.find("CPU: L1 I Cache: 64K (64 bytes/line), D cache 64K (64 bytes/line)\n"), std::string::npos);
}

// The vendor steps that mend capability word 0, fed from a table of
// processors: an AMD K5 of model 0 reports its page-global bit in the place
// of the local APIC bit (SetCapability 13, ClearCapability 9), every AMD
// processor loses bit 31 of word 0, and an early Intel family 6 processor
// (model and stepping below 3) loses the fast system call bit (11). The
// listing names the bits that remain.
TEST_F(CpuFixture, VendorStepsMendCapabilityWordZero) {
  constexpr uint32_t kApic = 1u << 9, kSep = 1u << 11, kPge = 1u << 13, kMmx = 1u << 23, kBit31 = 1u << 31;
  const struct {
    const char* vendorId;
    int family, model, stepping;
    uint32_t edx, expected;
    const char* name;
    const char* flags;
  } cases[] = {
      {"AuthenticAMD", 5, 0, 1, kApic | kMmx | kBit31, kPge | kMmx, "K5/SSA5", "flags\t\t: pge mmx"},
      {"AuthenticAMD", 5, 0, 2, kApic | kPge, kPge, "K5/SSA5", "flags\t\t: pge"},
      {"AuthenticAMD", 5, 6, 1, kApic | kMmx, kApic | kMmx, "K6", "flags\t\t: apic mmx"},
      {"GenuineIntel", 6, 1, 2, kSep | kPge, kPge, "Pentium Pro", "flags\t\t: pge"},
      {"GenuineIntel", 6, 3, 3, kSep | kPge | kBit31, kSep | kPge | kBit31, "Pentium II (Klamath)",
       "flags\t\t: sep pge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vendorId << " " << c.family << "/" << c.model << "/" << c.stepping);
    answers.clear();
    answers[0] = VendorLeaf(c.vendorId, 1);
    answers[1] = {Signature(c.family, c.model, c.stepping), 0, 0, c.edx};
    CpuInfo info;
    IdentifyCpu(&info);
    EXPECT_EQ(info.capability[0], c.expected);
    EXPECT_STREQ(info.modelName, c.name);
    char text[1024];
    FormatCpuInfo(text, sizeof text, &info);
    const std::string listing(text);
    EXPECT_EQ(listing.substr(listing.find("flags\t\t:")), c.flags);  // bit 31 has no name
  }
  // The bit routines address bit (bit mod 32) of word (bit / 32).
  uint32_t words[5] = {};
  SetCapability(32 + 22, words);
  SetCapability(4 * 32, words);
  SetCapability(31, words);
  EXPECT_EQ(words[1], 1u << 22);
  EXPECT_EQ(words[4], 1u);
  EXPECT_EQ(words[0], 1u << 31);
  EXPECT_EQ(TestCapability(32 + 22, words), 1);
  EXPECT_EQ(TestCapability(32 + 21, words), 0);
  ClearCapability(31, words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 1u << 22);
}

// The levels beyond the capability words: SSSE3 from leaf 1, AVX2 only with
// every instruction that comes with it and the operating system saving the
// 256-bit registers.
uint64_t xcr0 = 0;
TEST_F(CpuFixture, ExtendedLevelsNeedEveryPartAndTheOperatingSystem) {
  SetXcr0ForTest([] { return xcr0; });
  constexpr uint32_t kLeaf1 = 1u << 9 | 1u << 12 | 1u << 19 | 1u << 20 | 1u << 22 | 1u << 23 | 1u << 27 | 1u << 28;
  answers[0] = VendorLeaf("GenuineIntel", 7);
  answers[1] = {0, 0, kLeaf1, 0};
  answers[7] = {0, 1u << 3 | 1u << 5 | 1u << 8, 0, 0};
  answers[0x80000000u] = {0x80000001u, 0, 0, 0};
  answers[0x80000001u] = {0, 0, 1u << 5, 0};
  xcr0 = 7;
  EXPECT_EQ(ExtendedCpuFeatures(), kCpuSsse3 | kCpuAvx2);
  xcr0 = 3;  // no AVX state saved
  EXPECT_EQ(ExtendedCpuFeatures(), kCpuSsse3);
  xcr0 = 7;
  answers[7].b &= ~(1u << 8);  // no BMI2
  EXPECT_EQ(ExtendedCpuFeatures(), kCpuSsse3);
  answers[7].b |= 1u << 8;
  answers[0x80000001u].c = 0;  // no LZCNT
  EXPECT_EQ(ExtendedCpuFeatures(), kCpuSsse3);
  answers[0x80000001u].c = 1u << 5;
  answers[1].c &= ~(1u << 9);  // AVX2 without SSSE3 still reports AVX2; the cascade stops before it
  EXPECT_EQ(ExtendedCpuFeatures(), kCpuAvx2);
  answers[0] = VendorLeaf("GenuineIntel", 1);  // no leaf 7
  answers[1].c = kLeaf1;
  EXPECT_EQ(ExtendedCpuFeatures(), kCpuSsse3);
  SetXcr0ForTest(nullptr);
}

// GFNI (leaf 7 ECX bit 8) counts only beside AVX2; AVX-512 needs its
// foundation, byte and word and vector-length parts and the operating system
// saving the mask and 512-bit registers (XCR0 bits 5 to 7).
TEST_F(CpuFixture, GfniAndAvx512NeedAvx2AndTheirRegisterState) {
  SetXcr0ForTest([] { return xcr0; });
  constexpr uint32_t kLeaf1 = 1u << 9 | 1u << 12 | 1u << 19 | 1u << 20 | 1u << 22 | 1u << 23 | 1u << 27 | 1u << 28;
  constexpr uint32_t kAvx2Parts = 1u << 3 | 1u << 5 | 1u << 8, kAvx512Parts = 1u << 16 | 1u << 30 | 1u << 31;
  constexpr uint32_t kBase = kCpuSsse3 | kCpuAvx2;
  answers[0] = VendorLeaf("GenuineIntel", 7);
  answers[1] = {0, 0, kLeaf1, 0};
  answers[0x80000000u] = {0x80000001u, 0, 0, 0};
  answers[0x80000001u] = {0, 0, 1u << 5, 0};
  const struct {
    uint32_t leaf7b, leaf7c;
    uint64_t xcr0;
    uint32_t expected;
  } cases[] = {
      {kAvx2Parts | kAvx512Parts, 1u << 8, 0xE7, kBase | kCpuGfni | kCpuAvx512},
      {kAvx2Parts | kAvx512Parts, 0, 0xE7, kBase | kCpuAvx512},
      {kAvx2Parts, 1u << 8, 0xE7, kBase | kCpuGfni},
      {kAvx2Parts | kAvx512Parts, 1u << 8, 0x67, kBase | kCpuGfni},        // the upper 16 registers not saved
      {kAvx2Parts | (kAvx512Parts & ~(1u << 30)), 0, 0xE7, kBase},         // no byte and word instructions
      {kAvx2Parts | (kAvx512Parts & ~(1u << 31)), 0, 0xE7, kBase},         // no vector lengths
      {(kAvx2Parts & ~(1u << 5)) | kAvx512Parts, 1u << 8, 0xE7, kCpuSsse3},  // no AVX2
      {kAvx2Parts | kAvx512Parts, 1u << 8, 0x3, kCpuSsse3},                 // no AVX state saved
  };
  for (const auto& c : cases) {
    answers[7] = {0, c.leaf7b, c.leaf7c, 0};
    xcr0 = c.xcr0;
    EXPECT_EQ(ExtendedCpuFeatures(), c.expected) << std::hex << c.leaf7b << " " << c.leaf7c << " " << c.xcr0;
  }
  SetXcr0ForTest(nullptr);
}

TEST(CpuNative, ThisMachineHasSse2) {
  CpuInfo info;
  IdentifyCpu(&info);
  EXPECT_GE(info.cpuidLevel, 1);
  EXPECT_EQ(CpuFeatureMask(info) & (kCpuMmx | kCpuSse | kCpuSse2), kCpuMmx | kCpuSse | kCpuSse2);
}

}  // namespace
