// Processor identification through CPUID, and the one capability mask every
// layer chooses its processor-specific forms by (ProcessorFeatures).
#pragma once

#include <cstddef>
#include <cstdint>

// Capability mask handed to the kernel set-up.
constexpr uint32_t kCpuMmx = 1;
constexpr uint32_t kCpuMmxExt = 2;
constexpr uint32_t kCpuSse = 4;
constexpr uint32_t kCpuSse2 = 8;
constexpr uint32_t kCpu3DNow = 16;  // keeps two kernels on their earlier forms
// Levels beyond those the capability words name, for wider forms of the
// kernels a profile shows hot: supplemental SSE3, and AVX2 with the
// instructions that come with it (BMI1, BMI2, LZCNT, FMA, MOVBE) where the
// operating system keeps the 256-bit registers.
constexpr uint32_t kCpuSsse3 = 32;
constexpr uint32_t kCpuAvx2 = 64;
// Beside the AVX2 level, for the FEC rows' field arithmetic: the Galois-field
// instructions (GFNI, reported only with AVX2: their forms use the 256-bit
// encoding), and AVX-512 (foundation, byte and word, vector length) where
// the operating system keeps the 512-bit and mask registers. The codec's
// cascade ignores both.
constexpr uint32_t kCpuGfni = 128;
constexpr uint32_t kCpuAvx512 = 256;

enum CpuVendor : uint8_t {
  kVendorIntel = 0,
  kVendorCyrix = 1,
  kVendorAmd = 2,
  kVendorUmc = 3,
  kVendorNexGen = 4,
  kVendorCentaur = 5,
  kVendorRise = 6,
  kVendorTransmeta = 7,
  kVendorUnknown = 255,
};

struct CpuInfo {
  uint8_t family;
  uint8_t vendor;
  uint8_t model;
  uint8_t stepping;
  uint8_t writeProtectWorks;
  uint8_t haltWorks;
  uint8_t hardwareFpu;
  int32_t cpuidLevel;
  uint32_t capability[5];
  char vendorId[16];
  char modelName[64];
  int32_t cacheSizeKb;
  int32_t fdivBug;
  int32_t f00fBug;
  int32_t comaBug;
  int32_t delayConstant;
};

// The kCpu* levels every choice of a processor-specific form reads: the
// processor's own (CpuFeatureMask | ExtendedCpuFeatures, identified at the
// first call, which prints the identification's console lines once), or the
// mask a test narrowed them to (foundation/test_hooks.h).
uint32_t ProcessorFeatures();

void IdentifyCpu(CpuInfo* info);
// The kCpu* mask of an identified processor (the levels of its capability
// words).
uint32_t CpuFeatureMask(const CpuInfo& info);
// kCpuSsse3, kCpuAvx2, kCpuGfni and kCpuAvx512 as the processor reports them
// (CPUID leaves 1, 7 and 0x80000001, and the register state the operating
// system saves).
uint32_t ExtendedCpuFeatures();
int FormatCpuInfo(char* text, size_t size, const CpuInfo* info);
void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
uint32_t CpuidEax(uint32_t leaf);
uint32_t CpuidEcx(uint32_t leaf);
uint32_t CpuidEdx(uint32_t leaf);
int FlagToggles(uint32_t mask);
int HasCpuid();
void Detect386Or486(CpuInfo* info);
void SetCapability(int bit, uint32_t* words);
void ClearCapability(int bit, uint32_t* words);
int TestCapability(int bit, const uint32_t* words);
void PrintCpuName(const CpuInfo* info);
const char* LookupModelName(const CpuInfo* info);

// XCR0 (the register state the operating system saves): read only when the
// processor reports OSXSAVE.
uint64_t ReadXcr0();
