// The harness run: every (table, slot, level) whose entry differs from the
// plain one must be a form the harness knows, and every form, installed or
// not, must give its twin's bytes on every input class. A failure names the
// form, the table, slot and level where it is installed, and the input.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>

#include "checkasm.h"
#include "codec/kernel_dispatch.h"
#include "filters/filter_forms.h"
#include "picture/scaler_kernels.h"
#include "transport/fec_rows.h"

namespace {

using checkasm::Form;

using checkasm::kLevels;

struct Entry {
  std::string table;
  int slot;
  const void* address;
};

// Every entry of every table as the set-up leaves it for `mask`.
std::vector<Entry> Snapshot(uint32_t mask) {
  InitKernelDispatch(mask);
  std::vector<Entry> out;
  auto add = [&out](const char* table, KernelSlot* slots, int n) {
    for (int i = 0; i < n; ++i) out.push_back({table, i, reinterpret_cast<const void*>(slots[i].load())});
  };
  add("KernelTable", KernelTable, kKernelTableSlots);
  add("ConversionTable", ConversionTable, kConversionTableSlots);
  add("InverseTransformTable", InverseTransformTable, kInverseTransformTableSlots);
  add("DeblockTable", DeblockTable, kDeblockTableSlots);
  add("OverlapTable", OverlapTable, kOverlapTableSlots);
  add("PostFilterTable", PostFilterTable, kPostFilterTableSlots);
  add("ExtraKernelTable", ExtraKernelTable, kExtraKernelTableSlots);
  for (int e = 0; e < kAuxKernelTableEntries; ++e)
    if (e != kAuxSelfTestWord)
      out.push_back({"AuxKernelTable", e, reinterpret_cast<const void*>(AuxKernelTable[e].load())});
  return out;
}

// For every form address: where it is installed ("KernelTable slot 30 at
// MMX+MMXEXT+SSE2", ...).
const std::map<const void*, std::vector<std::string>>& Installations() {
  static const std::map<const void*, std::vector<std::string>> where = [] {
    std::map<const void*, std::vector<std::string>> w;
    const std::vector<Entry> plain = Snapshot(0);
    for (uint32_t mask : kLevels) {
      const std::vector<Entry> level = Snapshot(mask);
      for (size_t i = 0; i < level.size(); ++i)
        if (level[i].address != plain[i].address)
          w[level[i].address].push_back(level[i].table + " slot " + std::to_string(level[i].slot) + " at " +
                                        checkasm::LevelName(mask));
    }
    InitKernelDispatch(0);
    return w;
  }();
  return where;
}

TEST(CheckAsm, EveryInstalledFormIsCheckedAsTheFormOfItsSlot) {
  std::map<const void*, const Form*> known;
  for (const Form& f : checkasm::Registry()) known[f.address] = &f;
  const std::vector<Entry> plain = Snapshot(0);
  size_t differing = 0;
  for (uint32_t mask : kLevels) {
    const std::vector<Entry> level = Snapshot(mask);
    for (size_t i = 0; i < level.size(); ++i) {
      if (level[i].address == plain[i].address) continue;
      ++differing;
      const std::string where =
          level[i].table + " slot " + std::to_string(level[i].slot) + " at " + checkasm::LevelName(mask);
      auto it = known.find(level[i].address);
      ASSERT_NE(it, known.end()) << "a form the harness does not know is installed in " << where;
      // The form's slot, or a slot whose plain kernel is the same (slots 4
      // and 5 share one).
      bool sameTwin = false;
      for (const Entry& e : plain)
        if (e.table == it->second->table && e.slot == it->second->slot) sameTwin = e.address == plain[i].address;
      EXPECT_TRUE(it->second->table == level[i].table && (it->second->slot == level[i].slot || sameTwin))
          << it->second->name << " (the form of " << it->second->table << " slot " << it->second->slot
          << ") installed in " << where;
    }
  }
  InitKernelDispatch(0);
  EXPECT_GT(differing, 100u);
}

// The auxiliary filters' forms sit in no table: every form their typed
// accessors hand out must be one the harness checks.
template <class Forms>
std::vector<const void*> Members(const Forms* forms) {
  using Any = void (*)();
  static_assert(sizeof(Forms) % sizeof(Any) == 0);
  std::vector<const void*> out;
  if (forms == nullptr) return out;
  const Any* slots = reinterpret_cast<const Any*>(forms);
  for (size_t i = 0; i < sizeof(Forms) / sizeof(Any); ++i) out.push_back(reinterpret_cast<const void*>(slots[i]));
  return out;
}

TEST(CheckAsm, EveryAuxiliaryFilterFormIsChecked) {
  std::set<const void*> known;
  for (const Form& f : checkasm::Registry()) known.insert(f.address);
  std::vector<const void*> forms = Members(filters::MmxFilterFormsFor(~0u));
  for (const void* f : Members(filters::MmxExtFilterFormsFor(~0u))) forms.push_back(f);
  for (size_t i = 0; i < forms.size(); ++i) EXPECT_TRUE(known.count(forms[i])) << "accessor member " << i;
}

#if defined(__SSE2__)
// Nor do the scalers' wide forms: the set each level installs must be checked.
TEST(CheckAsm, EveryWideScalerFormIsChecked) {
  std::set<const void*> known;
  for (const Form& f : checkasm::Registry()) known.insert(f.address);
  for (uint32_t mask : kLevels) {
    InitKernelDispatch(mask);
    const ScalerWideForms f = WideScalerForms();
    for (const void* form : {reinterpret_cast<const void*>(f.rows), reinterpret_cast<const void*>(f.rowsRun),
                             reinterpret_cast<const void*>(f.columns)})
      EXPECT_TRUE(known.count(form)) << "wide scaler form at " << checkasm::LevelName(mask);
  }
  InitKernelDispatch(0);
}
#endif

// Nor do the FEC rows' forms: the form each capability mask selects must be
// checked, and must need nothing the mask lacks.
TEST(CheckAsm, EveryFecRowFormIsChecked) {
  std::map<const void*, const Form*> known;
  for (const Form& f : checkasm::Registry()) known[f.address] = &f;
  const uint32_t avx2 = kLevels[std::size(kLevels) - 1];
  std::vector<uint32_t> masks(std::begin(kLevels), std::end(kLevels));
  for (uint32_t extra : {kCpuGfni, kCpuAvx512, kCpuGfni | kCpuAvx512}) masks.push_back(avx2 | extra);
  std::set<FecRowForm> chosen;
  for (uint32_t mask : masks) {
    const FecRowForm form = FastestFecRowForm(mask);
    chosen.insert(form);
    if (form == FecRowForm::kPlain) continue;
    const FecRowFunctions fn = FecRowFormFunctions(form);
    for (const void* f : {reinterpret_cast<const void*>(fn.row), reinterpret_cast<const void*>(fn.rows)}) {
      auto it = known.find(f);
      ASSERT_NE(it, known.end()) << FecRowFormName(form) << " at " << checkasm::LevelName(mask) << " is not checked";
      EXPECT_EQ(it->second->needs & ~mask, 0u) << it->second->name << " at " << checkasm::LevelName(mask);
    }
  }
  // Every form is some level's choice.
  EXPECT_EQ(chosen.size(), 5u);
}

std::vector<std::string> FormNames() {
  std::vector<std::string> names;
  for (const Form& f : checkasm::Registry()) names.push_back(f.name);
  return names;
}

class FormCheck : public testing::TestWithParam<std::string> {};

TEST_P(FormCheck, GivesTheBytesOfItsTwin) {
  const Form* form = nullptr;
  for (const Form& f : checkasm::Registry())
    if (f.name == GetParam()) form = &f;
  ASSERT_NE(form, nullptr);
  if ((form->needs & DispatchFeatureMask()) != form->needs)
    GTEST_SKIP() << form->name << " needs " << checkasm::LevelName(form->needs) << ", which this processor lacks";
  InitKernelDispatch(0);
  std::string where;
  auto it = Installations().find(form->address);
  if (it != Installations().end()) {
    for (const std::string& w : it->second) where += (where.empty() ? "" : "; ") + w;
  } else {
    where = "not installed";
    if (!form->table.empty()) where += ", the form of " + form->table + " slot " + std::to_string(form->slot);
  }
  checkasm::Report report;
  form->check(report);
  for (const std::string& f : report.failures) ADD_FAILURE() << form->name << " (" << where << "): " << f;
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Forms, FormCheck, testing::ValuesIn(FormNames()), TestName);

}  // namespace
