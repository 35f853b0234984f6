/*
 * Identifies the processor from CPUID and turns the answers into a CpuInfo record, a feature mask
 * and console text. IdentifyCpu fills the record in order: vendor, family and capability words,
 * then vendor corrections, then a fallback name; the formatting and printing functions expect a
 * record filled that way. CPUID, XCR0, the flag probe and console output each go through an atomic
 * function pointer that tests can replace. ProcessorFeatures caches its first identification, so
 * replacements must be in place before that call to affect it.
 */
#include "foundation/cpu_info.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "foundation/log.h"
#include "foundation/test_hooks.h"

namespace {

// Sub-leaf 0 is fixed, which is the one ExtendedCpuFeatures needs from leaf 7. Other architectures
// get zeros, which read as a highest leaf of 0 and so as no features.
void NativeCpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, 0, *a, *b, *c, *d);
#else
  *a = *b = *c = *d = 0;
#endif
}

int NativeFlagToggles(uint32_t mask) {
#if defined(__x86_64__)
  uint64_t before, after;
  // The first pushfq keeps the original flags for the closing popfq; the second supplies the copy
  // to flip. The flipped value is loaded into the flags and read back, so only bits the processor
  // lets change differ between before and after.
  __asm__ volatile(
      "pushfq\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor %2, %1\n\t"
      "push %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "pop %1\n\t"
      "popfq\n\t"
      : "=&r"(before), "=&r"(after)
      : "r"(uint64_t(mask))
      : "cc");
  return ((before ^ after) & mask) != 0;
#else
  (void)mask;
  return 0;
#endif
}

// xgetbv faults unless the operating system has enabled XSAVE, so callers must have seen the
// OSXSAVE bit of leaf 1 first, as ExtendedCpuFeatures does.
uint64_t NativeXcr0() {
#if defined(__x86_64__) || defined(__i386__)
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t(hi) << 32 | lo;
#else
  return 0;
#endif
}

std::atomic<CpuidQuery> cpuidQuery{&NativeCpuid};
std::atomic<Xcr0Query> xcr0Query{&NativeXcr0};
std::atomic<FlagToggleQuery> toggleQuery{&NativeFlagToggles};

void ConsolePrinter(const char* text) { ConsoleWrite(text); }
std::atomic<void (*)(const char*)> cpuPrinter{&ConsolePrinter};

// Text beyond 255 characters is cut off. The format attribute has the compiler check the arguments
// against the format string.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  cpuPrinter.load()(text);
}

// Indexed by the codes 0 to 7 that VendorCode returns, so the order here must follow its table.
const char* const kVendorNames[8] = {"Intel", "Cyrix", "AMD", "UMC", "NexGen", "Centaur", "Rise", "Transmeta"};

struct ModelName {
  uint8_t vendor, family, model;
  const char* name;
};
const ModelName kModelNames[] = {
    {0, 4, 0, "486 DX-25/33"}, {0, 4, 1, "486 DX-50"}, {0, 4, 2, "486 SX"}, {0, 4, 3, "486 DX/2"},
    {0, 4, 4, "486 SL"}, {0, 4, 5, "486 SX/2"}, {0, 4, 7, "486 DX/2-WB"}, {0, 4, 8, "486 DX/4"},
    {0, 4, 9, "486 DX/4-WB"}, {0, 5, 0, "Pentium 60/66 A-step"}, {0, 5, 1, "Pentium 60/66"},
    {0, 5, 2, "Pentium 75 - 200"}, {0, 5, 3, "OverDrive PODP5V83"}, {0, 5, 4, "Pentium MMX"},
    {0, 5, 7, "Mobile Pentium 75 - 200"}, {0, 5, 8, "Mobile Pentium MMX"}, {0, 6, 0, "Pentium Pro A-step"},
    {0, 6, 1, "Pentium Pro"}, {0, 6, 3, "Pentium II (Klamath)"}, {0, 6, 5, "Pentium II (Deschutes)"},
    {0, 6, 6, "Mobile Pentium II"}, {0, 6, 7, "Pentium III (Katmai)"}, {0, 6, 8, "Pentium III (Coppermine)"},
    {0, 6, 10, "Pentium III (Cascades)"}, {2, 4, 3, "486 DX/2"}, {2, 4, 7, "486 DX/2-WB"}, {2, 4, 8, "486 DX/4"},
    {2, 4, 9, "486 DX/4-WB"}, {2, 4, 14, "Am5x86-WT"}, {2, 4, 15, "Am5x86-WB"}, {2, 5, 0, "K5/SSA5"},
    {2, 5, 1, "K5"}, {2, 5, 2, "K5"}, {2, 5, 3, "K5"}, {2, 5, 6, "K6"}, {2, 5, 7, "K6"}, {2, 5, 8, "K6-2"},
    {2, 5, 9, "K6-3"}, {2, 6, 0, "Athlon"}, {2, 6, 1, "Athlon"}, {2, 6, 2, "Athlon"}, {2, 6, 4, "Athlon"},
    {3, 4, 1, "U5D"}, {3, 4, 2, "U5S"}, {4, 5, 0, "Nx586"}, {6, 5, 0, "iDragon"}, {6, 5, 2, "iDragon"},
    {6, 5, 8, "iDragon II"}, {6, 5, 9, "iDragon II"},
};

// One printable flag: word indexes CpuInfo::capability and bit counts from that word's lowest bit.
// Word 0 is leaf 1 EDX, word 1 leaf 0x80000001 EDX, word 2 leaf 0x80860001 EDX and word 4 leaf 1
// ECX.
struct CapabilityName {
  uint8_t word, bit;
  const char* name;
};
const CapabilityName kCapabilityNames[] = {
    {0, 0, "fpu"}, {0, 1, "vme"}, {0, 2, "de"}, {0, 3, "pse"}, {0, 4, "tsc"}, {0, 5, "msr"}, {0, 6, "pae"},
    {0, 7, "mce"}, {0, 8, "cx8"}, {0, 9, "apic"}, {0, 11, "sep"}, {0, 12, "mtrr"}, {0, 13, "pge"},
    {0, 14, "mca"}, {0, 15, "cmov"}, {0, 16, "pat"}, {0, 17, "pse36"}, {0, 18, "pn"}, {0, 19, "clflush"},
    {0, 21, "dts"}, {0, 22, "acpi"}, {0, 23, "mmx"}, {0, 24, "fxsr"}, {0, 25, "sse"}, {0, 26, "sse2"},
    {0, 27, "ss"}, {0, 29, "tm"}, {0, 30, "ia64"}, {1, 11, "syscall"}, {1, 22, "mmxext"}, {1, 29, "lm"},
    {1, 30, "3dnowext"}, {1, 31, "3dnow"}, {2, 0, "recovery"}, {2, 1, "longrun"}, {2, 3, "lrti"},
    {3, 0, "cxmmx"}, {3, 1, "k6_mtrr"}, {3, 2, "cyrix_arr"}, {3, 3, "centaur_mcr"}, {4, 0, "sse3"},
    {4, 3, "monitor"}, {4, 4, "ds-cpl"}, {4, 7, "enh_speed"}, {4, 8, "term2"}, {4, 10, "cont_id"},
};

// The comparison is exact over a terminated 12-character id, so the trailing space of the UMC
// entry counts. Two ids share code 7, and an id not listed gives 255, outside kVendorNames.
int VendorCode(const char* id) {
  static const struct {
    const char* id;
    int code;
  } kIds[] = {{"GenuineIntel", 0}, {"CyrixInstead", 1}, {"AuthenticAMD", 2}, {"UMC UMC UMC ", 3},
              {"NexGenDriven", 4}, {"CentaurHauls", 5}, {"RiseRiseRise", 6}, {"GenuineTMx86", 7},
              {"TransmetaCPU", 7}};
  for (const auto& v : kIds)
    if (std::strcmp(id, v.id) == 0) return v.code;
  return 255;
}

// Joins the 16 bytes of each of three leaves, in EAX, EBX, ECX, EDX order, into the 48-byte brand
// string. The caller must first know that leaf 0x80000004 exists.
void ReadBrandString(CpuInfo* info) {
  char brand[49];
  uint32_t r[4];
  for (uint32_t k = 0; k < 3; ++k) {
    Cpuid(0x80000002u + k, &r[0], &r[1], &r[2], &r[3]);
    std::memcpy(brand + 16 * k, r, 16);
  }
  // The processor may fill all 48 bytes, so the terminator is added here; it also stops the space
  // skipping below on a string of spaces.
  brand[48] = 0;
  const char* p = brand;
  while (*p == ' ') ++p;
  std::memset(info->modelName, 0, sizeof info->modelName);
  std::snprintf(info->modelName, sizeof info->modelName, "%s", p);
}

// Adds up cache sizes from the leaf 2 descriptors, then uses the L2 total to tell apart family 6
// parts that share a model number. It runs after the capability words and any brand string are
// stored, because it may change both.
void IntelSteps(CpuInfo* info) {
  info->f00fBug = 0;
  if (info->family == 5) {
    info->f00fBug = 1;
    Print("Intel Pentium with F0 0F bug - workaround enabled.\n");
  }
  int l1i = 0, l1d = 0, l2 = 0, l3 = 0;
  if (info->cpuidLevel > 1) {
    int rounds = 1;
    for (int round = 0; round < rounds && round < 16; ++round) {
      uint32_t r[4];
      Cpuid(2, &r[0], &r[1], &r[2], &r[3]);
      // The low byte of the first EAX says how many times leaf 2 must be queried. The loop
      // condition caps it at 16 so that an odd answer cannot keep the loop running.
      if (round == 0) rounds = int(r[0] & 0xFF);
      for (int j = 0; j < 3; ++j)
        if (r[j] & 0x80000000u) r[j] = 0;
      uint8_t bytes[16];
      std::memcpy(bytes, r, 16);
      // Byte 0 is the low byte of EAX, the query count, and not a descriptor.
      for (int b = 1; b < 16; ++b) {
        // The high half of a descriptor picks the cache kind and the low half its size in K. For
        // example 0x43 on family 6 has h 4 and l 3, adding 128 << 2 = 512K of L2.
        int h = bytes[b] >> 4;
        int l = bytes[b] & 15;
        switch (h) {
          case 0:
            if (l == 6) l1i += 8;
            else if (l == 8) l1i += 16;
            else if (l == 10) l1d += 8;
            else if (l == 12) l1d += 16;
            break;
          case 2:
            if (l != 0) l3 += (l - 1) * 512;
            break;
          case 4:
            // The same descriptors count as L3 from family 7 up and as L2 below it.
            if (info->family >= 7) {
              if (l != 0) l3 += 128 << (l - 1);
            } else if (l != 0) {
              l2 += 128 << (l - 1);
            }
            break;
          case 6:
            // 0x66, 0x67 and 0x68 add 8K, 16K and 32K of data cache.
            if (l > 5) l1d += 8 << (l - 6);
            break;
          case 7:
            // This range is split: 0x70 adds 12K and 0x71 16K to the instruction total, while from
            // 0x78 up the size goes to L2, so 0x7A adds 64 << 2 = 256K.
            if (l < 8) l1i += l == 0 ? 12 : 16 << (l - 1);
            else l2 += 64 << (l - 8);
            break;
          case 8:
            if (l != 0) l2 += 128 << (l - 1);
            break;
          default:
            break;
        }
      }
    }
    if (l1i || l1d) Print("\nCPU: L1 I cache: %dK, L1 D cache: %dK", l1i, l1d);
    if (l2) Print("\nCPU: L2 cache: %dK", l2);
    if (l3) Print("\nCPU: L3 cache: %dK", l3);
    // L3 is only printed. If no descriptor was recognised this stores 0, not -1, so FormatCpuInfo
    // still shows a cache size line.
    info->cacheSizeKb = l2 ? l2 : l1i + l1d;
  }
  if (info->family == 6) {
    // Bit 11 is "sep". Early Pentium Pro parts report it without having usable SYSENTER support,
    // so it is withdrawn.
    if (info->model < 3 && info->stepping < 3) ClearCapability(11, info->capability);
    // A name chosen here replaces even a brand string. Without leaf 2 the L2 total stays 0, so a
    // model 5 part is then named as the one without L2.
    const char* name = nullptr;
    if (info->model == 5 && l2 == 0) name = "Celeron (Covington)";
    else if (info->model == 5 && l2 == 256) name = "Mobile Pentium II (Dixon)";
    else if (info->model == 6 && l2 == 128) name = "Celeron (Mendocino)";
    else if (info->model == 8 && l2 == 128) name = "Celeron (Coppermine)";
    if (name) std::snprintf(info->modelName, sizeof info->modelName, "%s", name);
  }
  Print("\n");
}

void AmdSteps(CpuInfo* info, uint32_t extendedLevel) {
  // 3DNow is taken from bit 31 of word 1 (see CpuFeatureMask), so dropping this bit of word 0 does
  // not lose it.
  ClearCapability(31, info->capability);
  if (extendedLevel >= 0x80000004u && extendedLevel <= 0x8000FFFFu) ReadBrandString(info);
  if (info->family == 5) {
    if (info->model == 0) {
      ClearCapability(9, info->capability);
      SetCapability(13, info->capability);
    }
    if (info->model == 6 && info->stepping == 1) Print("AMD K6 stepping B detected - ");
  }
  bool extended = extendedLevel >= 0x80000000u && extendedLevel <= 0x8000FFFFu;
  if (extended && extendedLevel >= 0x80000005u) {
    uint32_t a, b, c, d;
    Cpuid(0x80000005u, &a, &b, &c, &d);
    // The top byte of each register is the size in K and the low byte the line size: 0x40020140
    // means 64K with 64-byte lines.
    int l1i = int(d >> 24), l1d = int(c >> 24);
    Print("CPU: L1 I Cache: %dK (%d bytes/line), D cache %dK (%d bytes/line)\n", l1i, int(d & 0xFF), l1d,
          int(c & 0xFF));
    // Provisional: a non-zero L2 size from the next leaf replaces it.
    info->cacheSizeKb = l1i + l1d;
  }
  if (extended && extendedLevel >= 0x80000006u) {
    uint32_t a, b, c, d;
    Cpuid(0x80000006u, &a, &b, &c, &d);
    int l2 = int(c >> 16);
    // The size reported by these early steppings is not used; the K value is fixed by model,
    // before it is tested, stored and printed.
    if (info->vendor == kVendorAmd && info->family == 6 && info->model == 3 && info->stepping == 0) l2 = 64;
    if (info->vendor == kVendorAmd && info->family == 6 && info->model == 4 && info->stepping <= 1) l2 = 256;
    if (info->vendor == kVendorCentaur && info->family == 6 && (info->model == 7 || info->model == 8)) l2 >>= 8;
    if (l2) {
      info->cacheSizeKb = l2;
      Print("CPU: L2 Cache: %dK (%d bytes/line)\n", l2, int(c & 0xFF));
    }
  }
}

}  // namespace

void SetXcr0ForTest(Xcr0Query query) { xcr0Query.store(query ? query : &NativeXcr0); }
uint64_t ReadXcr0() { return xcr0Query.load()(); }

// Each argument stands alone: a null one restores the native function for that query only.
void SetCpuidForTest(CpuidQuery query, FlagToggleQuery toggles) {
  cpuidQuery.store(query ? query : &NativeCpuid);
  toggleQuery.store(toggles ? toggles : &NativeFlagToggles);
}

void SetCpuInfoPrinterForTest(void (*printer)(const char* text)) {
  cpuPrinter.store(printer ? printer : &ConsolePrinter);
}

void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  cpuidQuery.load()(leaf, eax, ebx, ecx, edx);
}
uint32_t CpuidEax(uint32_t leaf) {
  uint32_t a, b, c, d;
  Cpuid(leaf, &a, &b, &c, &d);
  return a;
}
uint32_t CpuidEcx(uint32_t leaf) {
  uint32_t a, b, c, d;
  Cpuid(leaf, &a, &b, &c, &d);
  return c;
}
uint32_t CpuidEdx(uint32_t leaf) {
  uint32_t a, b, c, d;
  Cpuid(leaf, &a, &b, &c, &d);
  return d;
}

int FlagToggles(uint32_t mask) { return toggleQuery.load()(mask); }
// Bit 21 of the flags register can be changed only where the CPUID instruction exists.
int HasCpuid() { return FlagToggles(0x200000); }
// Bit 18, the alignment check flag, is fixed on a 386 and changeable on a 486. This matters only
// when HasCpuid is false, since otherwise leaf 1 gives the family.
void Detect386Or486(CpuInfo* info) { info->family = FlagToggles(0x40000) ? 4 : 3; }

// Bits are numbered across the words: 32 + 22 = 54 is bit 22 of word 1. The number is not range
// checked, so it must lie within the caller's array.
void SetCapability(int bit, uint32_t* words) { words[bit / 32] |= 1u << (bit % 32); }
void ClearCapability(int bit, uint32_t* words) { words[bit / 32] &= ~(1u << (bit % 32)); }
int TestCapability(int bit, const uint32_t* words) { return (words[bit / 32] >> (bit % 32)) & 1; }

const char* LookupModelName(const CpuInfo* info) {
  if (info->model > 15) return nullptr;
  for (const ModelName& m : kModelNames)
    if (m.vendor == info->vendor && m.family == info->family && m.model == info->model) return m.name;
  return nullptr;
}

// Overwrites the whole record, so nothing needs to be set beforehand. Vendor steps print as they
// go, so calling it again repeats the console lines.
void IdentifyCpu(CpuInfo* info) {
  std::memset(info, 0, sizeof *info);
  // -1 records that CPUID gave no answer; the default case below and both text functions test for
  // it. The -1 cache size likewise means unknown and suppresses its line.
  info->cpuidLevel = -1;
  info->delayConstant = 4096;
  info->cacheSizeKb = -1;
  info->vendor = kVendorUnknown;
  uint32_t extendedLevel = 0;
  if (!FlagToggles(0x200000)) {
    Detect386Or486(info);
  } else {
    uint32_t a, b, c, d;
    Cpuid(0, &a, &b, &c, &d);
    info->cpuidLevel = int32_t(a);
    // The vendor id is spread over EBX, EDX and ECX in that order, not in register order.
    std::memcpy(info->vendorId, &b, 4);
    std::memcpy(info->vendorId + 4, &d, 4);
    std::memcpy(info->vendorId + 8, &c, 4);
    info->vendorId[12] = 0;
    info->vendor = uint8_t(VendorCode(info->vendorId));
    if (info->cpuidLevel < 1) {
      // Without leaf 1 there is no signature to decode, so the family is set to 4 while model and
      // stepping stay 0.
      info->family = 4;
    } else {
      Cpuid(1, &a, &b, &c, &d);
      // Only the 4-bit base fields are used; extended family and model bits are ignored. EAX
      // 0x0683 gives family 6, model 8, stepping 3, which kModelNames lists as "Pentium III
      // (Coppermine)".
      info->family = uint8_t((a >> 8) & 15);
      info->model = uint8_t((a >> 4) & 15);
      info->stepping = uint8_t(a & 15);
      info->capability[0] = d;
      info->capability[4] = c;
    }
    extendedLevel = CpuidEax(0x80000000u);
    // A processor without extended leaves may answer with unrelated data, so the value counts only
    // if it lies in the extended range itself. The 0x8086 range below is tested the same way.
    if (extendedLevel >= 0x80000000u && extendedLevel <= 0x8000FFFFu) {
      if (extendedLevel > 0x80000000u) info->capability[1] = CpuidEdx(0x80000001u);
      if (extendedLevel >= 0x80000004u) ReadBrandString(info);
    }
    uint32_t transmeta = CpuidEax(0x80860000u);
    if (transmeta >= 0x80860001u && transmeta <= 0x8086FFFFu) info->capability[2] = CpuidEdx(0x80860001u);
  }
  // This must follow the capability reads, since the Intel and AMD steps clear bits in them, and
  // precede the fallback name, which fills in only what they left empty.
  switch (info->vendor) {
    case kVendorIntel: IntelSteps(info); break;
    case kVendorAmd: AmdSteps(info, extendedLevel); break;
    case kVendorCyrix: Print("\nCyrix currently not supported"); break;
    case kVendorNexGen: info->cacheSizeKb = 256; break;
    case kVendorCentaur: Print("\nCentaur currently not supported"); break;
    case kVendorRise:
      Print("\nCPU: Rise iDragon");
      if (info->model > 2) Print(" II");
      Print("  currently not supported");
      break;
    case kVendorTransmeta: Print("\nTransmeta currently not supported"); break;
    default:
      if (info->cpuidLevel == -1) {
        if (info->family == 4) std::snprintf(info->modelName, sizeof info->modelName, "486");
        else if (info->family == 3) std::snprintf(info->modelName, sizeof info->modelName, "386");
      }
      break;
  }
  if (info->modelName[0] == 0) {
    const char* name = LookupModelName(info);
    // If the table has no match either, the name becomes vendor code and model in hex, such as
    // "02/05" for vendor 2, model 5.
    if (name) std::snprintf(info->modelName, sizeof info->modelName, "%s", name);
    else std::snprintf(info->modelName, sizeof info->modelName, "%02x/%02x", info->vendor, info->model);
  }
}

uint32_t CpuFeatureMask(const CpuInfo& info) {
  uint32_t mask = 0;
  if (TestCapability(23, info.capability)) mask |= kCpuMmx;
  // Only the extended bit in word 1 sets this; having SSE does not imply it here.
  if (TestCapability(32 + 22, info.capability)) mask |= kCpuMmxExt;
  if (TestCapability(25, info.capability)) mask |= kCpuSse;
  if (TestCapability(26, info.capability)) mask |= kCpuSse2;
  if (TestCapability(32 + 31, info.capability)) mask |= kCpu3DNow;
  return mask;
}

// Queries CPUID afresh instead of using a CpuInfo, because leaf 7 is not kept there. Features come
// in tiers: SSSE3 stands alone, AVX2 needs the full set tested below, and GFNI and AVX-512 are
// granted only on top of AVX2. Each early return keeps what was already proved.
uint32_t ExtendedCpuFeatures() {
  uint32_t a, b, c, d;
  Cpuid(0, &a, &b, &c, &d);
  const uint32_t maxLeaf = a;
  if (maxLeaf < 1) return 0;
  Cpuid(1, &a, &b, &c, &d);
  uint32_t mask = 0;
  if (c & (1u << 9)) mask |= kCpuSsse3;
  // FMA, SSE4.1, SSE4.2, MOVBE, POPCNT, OSXSAVE, AVX.
  constexpr uint32_t kLeaf1 = 1u << 12 | 1u << 19 | 1u << 20 | 1u << 22 | 1u << 23 | 1u << 27 | 1u << 28;
  // This must come before ReadXcr0: bit 27 (OSXSAVE) in the set guarantees that xgetbv is allowed.
  if (maxLeaf < 7 || (c & kLeaf1) != kLeaf1) return mask;
  Cpuid(7, &a, &b, &c, &d);
  // The extended leaf queries below reuse b and c, so the leaf 7 words needed later are saved
  // first.
  const uint32_t leaf7b = b, leaf7c = c;
  const bool bmi1 = (b & (1u << 3)) != 0, avx2 = (b & (1u << 5)) != 0, bmi2 = (b & (1u << 8)) != 0;
  Cpuid(0x80000000u, &a, &b, &c, &d);
  bool lzcnt = false;
  if (a >= 0x80000001u) {
    Cpuid(0x80000001u, &a, &b, &c, &d);
    lzcnt = (c & (1u << 5)) != 0;
  }
  // One missing member withholds kCpuAvx2 altogether, so code chosen by that flag may use BMI1,
  // BMI2, LZCNT and the leaf 1 set too.
  if (!bmi1 || !avx2 || !bmi2 || !lzcnt) return mask;
  // The operating system saves the SSE and AVX register state (XCR0 bits 1, 2).
  const uint64_t xcr0 = ReadXcr0();
  // An XCR0 of 7 passes here but fails the AVX-512 test below; 0xE7 passes both.
  if ((xcr0 & 6) != 6) return mask;
  mask |= kCpuAvx2;
  if (leaf7c & (1u << 8)) mask |= kCpuGfni;
  // AVX-512 F, BW and VL, with the mask, upper-256 and upper-16 register
  // state saved (XCR0 bits 5 to 7).
  constexpr uint32_t kAvx512 = 1u << 16 | 1u << 30 | 1u << 31;
  if ((leaf7b & kAvx512) == kAvx512 && (xcr0 & 0xE0) == 0xE0) mask |= kCpuAvx512;
  return mask;
}

namespace {
void AppendText(char* text, size_t size, size_t* used, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Appends at *used, which counts characters without the terminator and stays below size. Once the
// buffer is full, further calls do nothing.
void AppendText(char* text, size_t size, size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text + *used, size - *used, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what fitted. With size 16, 10 used and 9 wanted,
  // only 5 characters fit and *used becomes 15.
  if (n > 0) *used += size_t(n) < size - *used ? size_t(n) : size - *used - 1;
}
}  // namespace

// Returns the number of characters stored, so a listing that was cut short reports size - 1. A
// null or zero-sized buffer gives 0 and is not written.
int FormatCpuInfo(char* text, size_t size, const CpuInfo* info) {
  if (text == nullptr || size == 0) return 0;
  text[0] = 0;
  size_t used = 0;
#define append(...) AppendText(text, size, &used, __VA_ARGS__)
  append("processor\t: %d\nvendor_id\t: %s\ncpu family\t: %d\nmodel\t\t: %d\nmodel name\t: %s\n", 0,
         info->vendorId[0] ? info->vendorId : "unknown", int(info->family), int(info->model),
         info->modelName[0] ? info->modelName : "unknown");
  if (info->stepping == 0 && info->cpuidLevel < 0) append("stepping\t: unknown\n");
  else append("stepping\t: %d\n", int(info->stepping));
  if (info->cacheSizeKb != -1) append("cache size\t: %d KB\n", int(info->cacheSizeKb));
  auto yes = [](bool b) { return b ? "yes" : "no"; };
  append("fdiv_bug\t: %s\nhlt_bug\t\t: %s\nf00f_bug\t: %s\ncoma_bug\t: %s\nfpu\t\t: %s\ncpuid level\t: %d\nwp\t\t: %s\nflags\t\t:",
         yes(info->fdivBug), yes(!info->haltWorks), yes(info->f00fBug), yes(info->comaBug), yes(info->hardwareFpu),
         int(info->cpuidLevel), yes(info->writeProtectWorks));
  // Flags come out in word and bit order whatever the order of kCapabilityNames; set bits without
  // an entry are left out.
  for (int word = 0; word < 5; ++word)
    for (int bit = 0; bit < 32; ++bit)
      if ((info->capability[word] >> bit) & 1)
        for (const CapabilityName& c : kCapabilityNames)
          if (c.word == word && c.bit == bit) append(" %s", c.name);
#undef append
  return int(used);
}

void PrintCpuName(const CpuInfo* info) {
  const char* vendor = nullptr;
  if (info->vendor < 8) vendor = kVendorNames[info->vendor];
  else if (info->cpuidLevel >= 0) vendor = info->vendorId;
  // The vendor is left out when the model name already starts with it: "Pentium Pro" prints as
  // "Intel Pentium Pro", but a brand string beginning with "Intel" gets no second one.
  if (vendor && std::strncmp(info->modelName, vendor, std::strlen(vendor)) != 0) Print("%s ", vendor);
  if (info->modelName[0]) Print("%s", info->modelName);
  else Print("%d86", int(info->family));
  if (info->stepping == 0 && info->cpuidLevel < 0) Print("\n");
  else Print(" stepping %02x\n", int(info->stepping));
}

namespace {
// The mask a test narrows the forms to (negative: the processor's own).
std::atomic<int64_t> testFeatureMask{-1};

// The processor is identified once (its console lines printed once).
uint32_t IdentifiedFeatures() {
  // Initialising a function-local static is thread-safe, so concurrent first callers wait for one
  // identification. The mask is fixed from then on.
  static const uint32_t mask = [] {
    CpuInfo info;
    IdentifyCpu(&info);
    char listing[1024];
    FormatCpuInfo(listing, sizeof listing, &info);
    return CpuFeatureMask(info) | ExtendedCpuFeatures();
  }();
  return mask;
}
}  // namespace

// A test mask of 0 is a valid override meaning no features. While an override is set,
// identification is not triggered and prints nothing.
uint32_t ProcessorFeatures() {
  const int64_t mask = testFeatureMask.load(std::memory_order_acquire);
  return mask >= 0 ? uint32_t(mask) : IdentifiedFeatures();
}

// Unlike the CPUID hooks, this takes effect at the next ProcessorFeatures call even after
// identification, and a negative value returns to the cached mask.
void SetProcessorFeaturesForTest(int64_t mask) { testFeatureMask.store(mask, std::memory_order_release); }
